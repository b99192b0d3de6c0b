#pragma once

#include "platform/objectstore/ManagedObjectID.h"

#include <QUrl>
#include <functional>
#include <memory>

class CVNMediaItemLocalData;

// A song waiting for the waveform and tempo analysis. The store's per-song import tracker implements it (the
// store sits above the audio engine) and installs its factory at start-up; the analyzer only queues items,
// reads their files and reports status and progress through them.
class CVNAudioAnalysisItem {
public:
    using Ptr = std::shared_ptr<CVNAudioAnalysisItem>;
    using Factory = std::function<Ptr(const std::shared_ptr<CVNMediaItemLocalData>& mild)>;

    virtual ~CVNAudioAnalysisItem() = default;

    // The song record; none once it has gone.
    virtual std::shared_ptr<CVNMediaItemLocalData> mild() const = 0;
    // The record's object identifier: two items for the same song are equal and hash alike.
    virtual platform::ManagedObjectID songObjectID() const = 0;

    // The song's import status as last mirrored from the record.
    virtual int importStatus() const = 0;
    // Write the record's status or progress synchronously in the record's context (from the analyzer's thread).
    virtual void setImportStatus(int status) = 0;
    virtual void setImportProgress(float percent) = 0;

    // The song's local audio file, and its waveform cache ("waveformdata" in the cached-data folder).
    virtual QUrl outputURL() const = 0;
    virtual QUrl analysisURL() const = 0;

    // The detected tempo replaces a stored one.
    virtual bool overwriteBpmValue() const = 0;
    virtual void setOverwriteBpmValue(bool overwrite) = 0;

    // A security-scoped URL whose access the analyzer started; the item stops accessing it when released.
    virtual QUrl securityURL() const { return {}; }
    virtual void setSecurityURL(const QUrl&) {}

    bool isEqual(const CVNAudioAnalysisItem& other) const { return songObjectID() == other.songObjectID(); }
    size_t hash() const { return platform::qHash(songObjectID()); }

    // The store installs this at start-up (null uninstalls it).
    static void setFactory(Factory factory);
    // A new item bound to the song; none without an installed factory or a song.
    static Ptr importTrackerForMild(const std::shared_ptr<CVNMediaItemLocalData>& mild);
};
