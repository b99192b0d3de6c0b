/*
 * Runs the library tests over a real store: the fixture opens the store, then installs the pane
 * and app services through their global install points, where the pane finds them. A pane from
 * makePane hands its play queues and imports to closures that record them in handed and imports,
 * so a test reads what was asked for and finishes an import itself. Tests assign the pane to the
 * pane field, which the showing and selecting helpers dereference unchecked. Helpers that cause
 * queued work drain the main queue before returning, so results can be checked at once.
 */
#pragma once

#include "../../store/StoreFixture.h"
#include "app/AppServices.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/appkit/Alert.h"
#include "ui/library/MacTunesOutlineViewController.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QApplication>
#include <QFile>

// The pane talks to the fixture's store; there is no playback controller.
class LibraryServices : public CVNPaneServices {
public:
    // Weak, so the installed services do not keep a closed store alive: the getters below then
    // return null. A test that reopens the store must assign the new controller here again.
    std::weak_ptr<CVNMediaController> store;
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store.lock(); }
    std::shared_ptr<CVNConfigData> configData() override {
        auto s = store.lock();
        return s ? s->configData() : nullptr;
    }
    platform::ManagedObjectContextPtr managedObjectContext() override {
        auto s = store.lock();
        return s ? s->managedObjectContext() : nullptr;
    }
    platform::ObjectPtr current; // the player's current song, as a switch sets it
    platform::ObjectPtr currentItemLocalData() override { return current; }
};

// Counts the automatic backups the pane asks for.
class CountingBackups : public AppServices {
public:
    int backups = 0;
    // Runs inside the backup request, after the count is raised, so a test can check that a song
    // or list still exists at that moment.
    std::function<void()> onBackup;
    void backupCreateAutomatedConfigBackup() override {
        ++backups;
        if (onBackup)
            onBackup();
    }
};

struct LibraryFixture : StoreFixture {
    using SongPtr = CVNMediaController::SongPtr;
    using PlaylistPtr = CVNMediaController::NodePtr;
    // One play queue as the pane handed it over. An index of -1 comes with a queue provided again
    // after a song was removed, and summaries is invalid when the queue is empty.
    struct Handed {
        QVariantList items;
        PlaylistPtr playlist;
        qint64 index;
        QVariant summaries;
    };
    std::shared_ptr<LibraryServices> services = std::make_shared<LibraryServices>();
    std::shared_ptr<CountingBackups> backups = std::make_shared<CountingBackups>();
    std::shared_ptr<MacTunesOutlineViewController> pane;
    QList<Handed> handed;
    struct Import {
        QList<QUrl> urls;
        PlaylistPtr playlist;
        quint32 mildType;
        quint64 flags;
        // Kept uncalled: the import stays open until the test calls this with the songs it should
        // yield.
        std::function<void(const QList<SongPtr>&)> completion;
    };
    QList<Import> imports;
    // Numbers the file names (s0.m4a, s1.m4a), so songs with equal titles still get different
    // paths.
    int songCounter = 0;

    void SetUp() override {
        StoreFixture::SetUp();
        open();
        // Must follow open(), which sets controller.
        services->store = controller;
        CVNPaneServices::install(services);
        AppServices::install(backups);
    }
    void TearDown() override {
        // The pane goes first, while its services and the store are still there.
        closePane();
        CVNPaneServices::install(nullptr);
        AppServices::install(nullptr);
        StoreFixture::TearDown();
    }
    void closePane() {
        // An open question is answered with its cancel code before the pane goes, so nothing is
        // deleted by it.
        if (auto* alert = PRPAlertView::lastAlert(); alert && alert->isVisible())
            alert->endWithReturnCode(alert->cancelReturnCode());
        pane.reset();
        // Runs what closing queued now, before a caller closes the store.
        platform::DispatchQueue::drainMainQueue();
    }
    // Returns the pane already shown, without storing it. A test that restores state before the
    // view shows has to make its pane directly. The closures capture the fixture, so the pane must
    // not outlive it.
    std::shared_ptr<MacTunesOutlineViewController> makePane() {
        auto p = MacAudioBaseViewController::make<MacTunesOutlineViewController>();
        p->playbackQueueSink = [this](const QVariantList& items, const platform::ObjectPtr&,
                                      const PlaylistPtr& playlist, const QString&, qint64 index,
                                      const QVariant& summaries) {
            handed.append({items, playlist, index, summaries});
        };
        p->importHandler = [this](const QList<QUrl>& urls, const PlaylistPtr& playlist, quint32 type, quint64 flags,
                                  std::function<void(const QList<SongPtr>&)> completion) {
            imports.append({urls, playlist, type, flags, std::move(completion)});
        };
        // Agrees to each drop; a test of Cancel replaces this with one returning false.
        p->dragAndDropQuestion = [] { return true; };
        p->view()->resize(1000, 600);
        p->view()->show();
        platform::DispatchQueue::drainMainQueue();
        return p;
    }
    SongPtr song(const QString& title, const QString& artist = QStringLiteral("Artist")) {
        auto s = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("s%1.m4a").arg(songCounter++)),
                                                        true, true, context());
        s->setTitle(title);
        s->setArtist(artist);
        // Imported songs have editable titles; tests of music-library songs set the other type
        // afterwards.
        s->setMildTypeAsEnum(CVNMildTypeImportedFile);
        return s;
    }
    // An empty file in the fixture's folder, as a dragged file's URL (empty when it could not be made).
    QUrl emptyFile(const QString& name) const {
        QFile file(dir.filePath(name));
        // Opening creates the file or empties an existing one, and the local QFile closes it on
        // return.
        return file.open(QIODevice::WriteOnly) ? QUrl::fromLocalFile(file.fileName()) : QUrl();
    }
    PlaylistPtr playlist(const QString& name, const QList<SongPtr>& songs, const PlaylistPtr& parent = {}) {
        auto p = controller->mediaPlaylistCreateWithName(name, parent);
        // The order given becomes the list's manual order.
        for (const auto& s : songs)
            p->addMediaItemsObject(s);
        return p;
    }
    PlaylistPtr folder(const QString& name, const PlaylistPtr& parent = {}) {
        return controller->mediaPlaylistCreateFolderWithName(name, parent);
    }
    QStringList shownTitles() const {
        QStringList titles;
        // Reads the arranged list after sort and filter, so hidden songs are left out.
        for (const auto& s : pane->mediaItemsArrangedObjects())
            titles.append(s->title().toString());
        return titles;
    }
    QStringList namesUnder(const PlaylistPtr& parent) const {
        QStringList names;
        // A parent without a node in the tree gives an empty list, just as one without children
        // does.
        if (CVNTreeNode* node = pane->playlistTreeController()->nodeForObject(parent.get()))
            for (const auto& child : node->childNodes())
                names.append(child->representedObject()->valueForKey(QStringLiteral("name")).toString());
        return names;
    }
    void select(const PlaylistPtr& p) {
        pane->selectMediaPlaylist(p);
        platform::DispatchQueue::drainMainQueue();
    }
    // Presses a button of the alert shown last (1000 the default, 1001 the next).
    bool pressAlertButton(int code) {
        appkit::Alert* alert = PRPAlertView::lastAlert();
        // False means no question was showing, so asserting the result also proves that one was
        // asked.
        if (!alert || !alert->isVisible())
            return false;
        alert->endWithReturnCode(code);
        platform::DispatchQueue::drainMainQueue();
        return true;
    }
};
