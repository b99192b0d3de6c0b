#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>

namespace platform {
class ManagedObjectContext;
}
class CVNIMediaItem;
class CVNIMediaLibrary;
class CVNMediaController;
class CVNMediaAsset;
class CVNMediaItemLocalData;

// The small services the media store controller asks of the layers around it. Each has a default that the
// application replaces at start and tests replace with fakes.

// Alerts of the store (a failed save, a library kept aside). The default only logs and answers at once.
class CVNStoreAlertPresenter {
public:
    using Completion = std::function<void(int buttonIndex)>;
    virtual ~CVNStoreAlertPresenter() = default;
    // Buttons are numbered from 0 in the order given; the completion runs once, on the main thread.
    virtual void showAlert(const QString& title, const QString& message, const QStringList& buttons,
                           Completion completion);
};

// One-shot delayed calls on the main thread, cancellable by token (the library-change debounce).
class CVNDelayScheduler {
public:
    using Token = quint64;
    virtual ~CVNDelayScheduler() = default;
    virtual Token schedule(std::chrono::milliseconds delay, std::function<void()> block);
    virtual void cancel(Token token);

private:
    struct State;
    std::shared_ptr<State> state();
    std::shared_ptr<State> m_state;
};

// The store's library repairs against the files on disk. The default changes nothing and answers NO; the
// application installs CVNStoreLibraryMaintenance.
class CVNLibraryMaintenance {
public:
    using ContextPtr = std::shared_ptr<platform::ManagedObjectContext>;
    virtual ~CVNLibraryMaintenance() = default;
    // The controller the repairs work for, given once it exists.
    virtual void setMediaController(const std::weak_ptr<CVNMediaController>&) {}
    virtual bool detectMildWithDuplicateAudioDataAndCorrectInContext(const ContextPtr&) { return false; }
    // The same for the records of one cached location (as stored, the URL's text) only.
    virtual bool detectMildWithDuplicateAudioDataAtLocationAndCorrectInContext(const QString& /*cachedAudioDataURL*/,
                                                                               const ContextPtr& context) {
        return detectMildWithDuplicateAudioDataAndCorrectInContext(context);
    }
    virtual bool cleanupObjectsWithNoRelationshipsInContext(const ContextPtr&) { return false; }
    virtual bool addMildForApplicableFilesRelativeToPath(const QString& /*base*/, const QString& /*subPath*/,
                                                         bool /*treatCAFasRecording*/, const ContextPtr&) {
        return false;
    }
    virtual bool cleanupStaleObjectsInContext(const ContextPtr&) { return false; }
};

// What the store asks of the music library. Until the library bridge is built it knows no song.
class CVNMusicLibraryBridge {
public:
    virtual ~CVNMusicLibraryBridge() = default;
    virtual std::shared_ptr<CVNIMediaItem> mpMediaItemFromPersistentID(const QVariant& /*persistentID*/) { return {}; }
    virtual void loadBPMFromMPMediaItem(const CVNIMediaItem&, CVNMediaItemLocalData&) {}
    virtual void loadBPMFromAVAsset(const QString& /*path*/, CVNMediaItemLocalData&) {}
    // The same from a file opened already (its path() is the file's).
    virtual void loadBPMFromOpenedAsset(const CVNMediaAsset& asset, CVNMediaItemLocalData& song);
    // Connects the store to the music library's change notifications (start-up maintenance, on the main queue).
    virtual void connectLibraryChanges(std::function<void()> /*onChange*/) {}
    // The library that queries of the store run over; none until the bridge is installed.
    virtual std::shared_ptr<CVNIMediaLibrary> mediaLibrary() { return {}; }
};
