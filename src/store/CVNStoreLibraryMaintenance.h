#pragma once

#include "store/CVNStoreServices.h"

#include <QStringList>
#include <memory>
#include <optional>

// The repairs that keep song records in step with the audio files on disk: records sharing one cached file get
// copies of their own, audio files found in the data folders get records, records whose cached file moved are
// pointed at it again (or sent back to import), and missing asset locations and unknown album or artist names are
// filled in from the music library or the file's tags. Each answers whether it changed anything; the caller saves.
//
// Files are created, moved or removed only inside the application's own folders, and a scan does not follow
// symbolic links.
class CVNStoreLibraryMaintenance : public CVNLibraryMaintenance {
public:
    void setMediaController(const std::weak_ptr<CVNMediaController>& controller) override { m_controller = controller; }

    bool detectMildWithDuplicateAudioDataAndCorrectInContext(const ContextPtr& context) override;
    bool detectMildWithDuplicateAudioDataAtLocationAndCorrectInContext(const QString& cachedAudioDataURL,
                                                                       const ContextPtr& context) override;
    bool addMildForApplicableFilesRelativeToPath(const QString& base, const QString& subPath, bool treatCAFasRecording,
                                                 const ContextPtr& context) override;
    bool cleanupStaleObjectsInContext(const ContextPtr& context) override;
    bool cleanupObjectsWithNoRelationshipsInContext(const ContextPtr& context) override;

    // The folders whose files are the application's own.
    QStringList ownFolders() const;

private:
    // All records, or those of one cached location, sorted by location; every further record of a run of equal
    // locations gets a copy of its own.
    bool detectDuplicates(const ContextPtr& context, const std::optional<QString>& location);
    std::weak_ptr<CVNMediaController> m_controller;
};
