#pragma once

#include "platform/foundation/Error.h"
#include "store/CVNFileImport.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class CVNMediaController;

// The song-settings file: UTF-8 JSON, pretty-printed, whose top level holds "version" 1 and the songs' settings
// under "trackData" (and, for a whole library, the configuration and the playlists).
namespace SongSettingsFile {

inline const QString kExtension = QStringLiteral("vlcfg");
// Files larger than this are not settings files a person made; they are refused unread.
constexpr qint64 kMaximumFileSize = 256LL * 1024 * 1024;

// The name proposed when every song is exported on `date`.
QString exportAllFileName(const QDate& date);
QByteArray serialize(const QVariantMap& topLevel);
// Writes next to the destination and renames over it, so that a failed or interrupted write leaves the file that
// was there as it was. The error holds the system's description.
bool write(const QByteArray& data, const QString& path, QString* errorDescription);
// The top level of a settings file, checked: an object with "version" 1 and, when present, an array of objects
// under "trackData".
std::optional<QVariantMap> read(const QString& path, platform::Error* error);

} // namespace SongSettingsFile

// Applies a settings file's song data to the songs of the store that match its entries (by identifier, else by
// title, artist, album and duration); the entries are handed back. Songs without a match are left alone.
class SongSettingsImporter : public CVNUserConfigImporter {
public:
    explicit SongSettingsImporter(std::weak_ptr<CVNMediaController> store) : m_store(std::move(store)) {}
    std::optional<QList<QVariantMap>> importUserConfig(const QUrl& url, const QString& name,
                                                       platform::Error* error) override;
    int songsUpdated() const { return m_songsUpdated; }

private:
    std::weak_ptr<CVNMediaController> m_store;
    int m_songsUpdated = 0;
};
