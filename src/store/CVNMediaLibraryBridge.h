#pragma once

#include "media-library/CVNIMediaQuery.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/CVNMediaAsset.h"
#include "store/CVNStoreServices.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CVNIMediaLibrary;
class CVNMediaItemLocalData;
namespace platform {
class Object;
class UserDefaults;
} // namespace platform

// The setting that holds the support forum's base address; its pages are linked from import warnings.
inline const QString kCVNSupportForumBaseURLKey = QStringLiteral("com.corvanetech.Vellora.supportForumBaseURL");
inline const QString kCVNSupportForumDefaultBaseURL = QStringLiteral("https://forum.corvanetech.com");

// Why a music-library item cannot be imported, and the forum page that explains it.
struct CVNImportWarning {
    QString title;
    QString message;
    QString explainPath;
};

// The store's bridge to the music library as the media-library framework presents it: finds items by persistent
// identifier, finds (and re-links) the item behind a song record, tells whether an item can be imported, and reads
// a song's tempo and lyrics from its item or its audio file. Installed at start-up as the store's music library.
//
// Every call into framework objects holds the store's media-library lock; the lock is let go before each wait for
// a record's context (context first, lock second).
class CVNMediaLibraryBridge : public CVNMusicLibraryBridge {
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using ItemPtr = std::shared_ptr<CVNIMediaItem>;

    struct Options {
        std::shared_ptr<CVNIMediaLibrary> library;              // the shared library when empty
        std::shared_ptr<CVNStoreAlertPresenter> alertPresenter; // the "Explain" alert
        std::function<bool(const QUrl&)> openURL;               // the default browser
        platform::UserDefaults* defaults = nullptr;             // the forum setting; the standard defaults when null
        // The lock that serializes framework use; the store controller's when empty (CVNMediaStoreLookup).
        std::recursive_mutex* lock = nullptr;
        // Whether a media file can be exported; FFmpeg decides when empty.
        std::function<bool(const QUrl&)> isExportable;
    };
    CVNMediaLibraryBridge() : CVNMediaLibraryBridge(Options()) {}
    explicit CVNMediaLibraryBridge(Options options);
    ~CVNMediaLibraryBridge() override;

    std::shared_ptr<CVNIMediaLibrary> mediaLibrary() override { return m_library; }
    std::recursive_mutex& mpMediaLibraryLock();

    // ----- importability
    static const CVNImportWarning& warningForCase(int row); // 0 stream, 1 match, 2 unsupported, 3 unavailable
    std::optional<CVNImportWarning> importWarningForItem(const ItemPtr& item);
    QString warningMessageForMPMediaItem(const ItemPtr& item, QString* warningTitle, QString* explainURLString);
    bool isMPMediaItemImportable(const std::shared_ptr<platform::Object>& object, bool showAlert);
    // The forum page at the path below the base address of the setting; empty unless it is an https address.
    QUrl supportForumURL(const QString& path) const;
    static inline const QString kExplainPagePath = QStringLiteral("/discussion/293/vellora-mac-and-itunes-match-songs");

    // ----- items by persistent identifier
    static CVNIMediaPropertyPredicatePtr mpMediaPropertyPredicateForPersistendID(const QVariant& persistentID);
    CVNIMediaQueryPtr mpMediaQuerySearchingForPersistentID(const QVariant& persistentID);
    ItemPtr mpMediaItemFromPersistentID(const QVariant& persistentID) override;
    ItemPtr mpMediaItemFromPersistentID(const QVariant& persistentID, CVNIMediaQueryPtr* query);

    // ----- the item behind a song record
    static constexpr double kRelinkThreshold = 1.5; // seconds; a candidate must be strictly nearer
    ItemPtr mpMediaItemForMild(const SongPtr& song, bool* didUpdatePersistentID);
    ItemPtr mpMediaItemFromMild(const SongPtr& song) { return mpMediaItemForMild(song, nullptr); }
    bool checkMildPersistentID(const SongPtr& song);
    // Asks the system player for its now-playing item; there is no player, so none.
    SongPtr mediaItemLocalDataFromIpod(bool, ItemPtr* outItem);

    // ----- tempo
    static QVariant bpmFromAVMetadataItem(const CVNMetadataItem& item, const QString& format);
    static bool loadBPMFromAVAsset(const std::optional<CVNMediaAsset>& asset, const SongPtr& song);
    bool loadBPMFromMPMediaItem(const ItemPtr& item, const SongPtr& song);
    bool loadBPMFromFileForMild(const SongPtr& song);

    // ----- lyrics
    QString lyricsFromFileForMild(const SongPtr& song);
    void reloadLyricsFromFileForMild(const SongPtr& song);

    // ----- the seam the store controller calls
    void loadBPMFromMPMediaItem(const CVNIMediaItem& item, CVNMediaItemLocalData& song) override;
    void loadBPMFromAVAsset(const QString& path, CVNMediaItemLocalData& song) override;
    void loadBPMFromOpenedAsset(const CVNMediaAsset& asset, CVNMediaItemLocalData& song) override;
    void connectLibraryChanges(std::function<void()> onChange) override;

private:
    bool isExportable(const QUrl& url) const;

    Options m_options;
    std::shared_ptr<CVNIMediaLibrary> m_library;
    std::recursive_mutex m_ownLock;
    platform::NotificationCenter::TokenPtr m_changeToken;
};
