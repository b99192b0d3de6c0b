#pragma once

#include "StoreFixture.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"

// An opened store with helpers that grow its playlist tree and its songs the way the browser and the import do.
struct PlaylistTreeFixture : StoreFixture {
    using NodePtr = CVNMediaController::NodePtr;
    using NodeList = CVNMediaController::NodeList;
    using SongPtr = CVNMediaController::SongPtr;
    using SongList = CVNMediaController::SongList;

    void SetUp() override {
        StoreFixture::SetUp();
        open();
    }

    std::shared_ptr<CVNConfigData> record() { return controller->configData(); }
    NodePtr tunesRoot() { return record()->tunes(); }
    NodePtr playlistsRoot() { return record()->playlists(); }
    NodePtr libraryRoot() { return record()->iTunesLists(); }
    NodePtr allTunes() { return controller->mediaPlaylistAllTunes(); }
    NodePtr marked() { return controller->mediaPlaylistAllTunesWithMarks(); }

    NodePtr playlist(const QString& name, const NodePtr& parent = {}) {
        return controller->mediaPlaylistCreateWithName(name, parent);
    }
    NodePtr folder(const QString& name, const NodePtr& parent = {}) {
        return controller->mediaPlaylistCreateFolderWithName(name, parent);
    }
    // A song in the list of all songs and All Tunes, of the origin given (1 an imported file, 2 music library).
    SongPtr song(const QString& title, int mildType = CVNMildTypeImportedFile) {
        auto s = CVNMediaItemLocalData::createInContext(context());
        s->setTitle(title);
        s->setMildTypeAsEnum(mildType);
        s->getUniquePersistentID();
        controller->addMediaItemLocalDataToMediaItems(s);
        return s;
    }
    SongList songs(const QStringList& titles, int mildType = CVNMildTypeImportedFile) {
        SongList out;
        for (const QString& t : titles)
            out.append(song(t, mildType));
        return out;
    }
    static QStringList titlesOf(const SongList& list) {
        QStringList out;
        for (const auto& s : list)
            out.append(s->title().toString());
        return out;
    }
    static SongList typedSongs(const QList<platform::ManagedObjectPtr>& records) {
        SongList out;
        for (const auto& r : records)
            if (auto s = std::dynamic_pointer_cast<CVNMediaItemLocalData>(r))
                out.append(s);
        return out;
    }
    static QStringList namesOf(const NodeList& list) {
        QStringList out;
        for (const auto& n : list)
            out.append(n->name());
        return out;
    }
    // What the context queue has been asked to do since (queued edits, saves).
    void drain() {
        platform::DispatchQueue::drainMainQueue();
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
    }
};
