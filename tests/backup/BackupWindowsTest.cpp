// The user-backup sheet and the restore sheet over a backup service in a temporary folder, with a store and a
// playback controller of their own.
#include "backup/BackupNotices.h"
#include "backup/CloudBackupWindowController.h"
#include "backup/CloudRestoreWindowController.h"
#include "backup/VelloraCloudSyncController.h"
#include "playback/PlaybackFixture.h"

#include "platform/appkit/Alert.h"
#include "support/TestSupport.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// The id is a string because playlists name their songs by it: "22" inside a list means the song
// made here with id "22".
QVariantMap song(const QString& id, const QString& title, const QString& artist = {}) {
    return {{QStringLiteral("persistentIDAsString"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("artist"), artist},
            {QStringLiteral("audioMarks"), QVariantList{}}};
}
// Type 0 is a plain list and carries song ids under mediaItems.
QVariantMap list(const QString& id, const QString& name, const QStringList& songs, int sortIndex) {
    return {{QStringLiteral("persistentIDAsString"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("playlistType"), 0},
            {QStringLiteral("sortIndex"), sortIndex},
            {QStringLiteral("mediaItems"), QVariant(songs)}};
}
// Type 1 is a folder: it nests whole playlist maps under children and has no mediaItems of its
// own.
QVariantMap folder(const QString& id, const QString& name, const QVariantList& children, int sortIndex) {
    return {{QStringLiteral("persistentIDAsString"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("playlistType"), 1},
            {QStringLiteral("sortIndex"), sortIndex},
            {QStringLiteral("children"), children}};
}

// A configuration of three songs, a plain list, a folder holding a list, and two equalizer presets.
QVariantMap configuration() {
    // The two presets are empty maps, since the tests only look at how many there are. The ids 11,
    // 22 and 33 are spread over the lists without overlap.
    return {{QStringLiteral("trackData"),
             QVariantList{song(QStringLiteral("11"), QStringLiteral("Intro"), QStringLiteral("Band")),
                          song(QStringLiteral("22"), QStringLiteral("Verse"), QStringLiteral("Band")),
                          song(QStringLiteral("33"), QStringLiteral("Coda"), QStringLiteral("Other"))}},
            {QStringLiteral("configData"),
             QVariantMap{{QStringLiteral("equalizerPresets"), QVariantList{QVariantMap{}, QVariantMap{}}}}},
            {QStringLiteral("playlists"),
             QVariantList{list(QStringLiteral("1"), QStringLiteral("Warm-up"), {QStringLiteral("11")}, 0),
                          folder(QStringLiteral("2"), QStringLiteral("Gigs"),
                                 {list(QStringLiteral("3"), QStringLiteral("Set"),
                                       {QStringLiteral("22"), QStringLiteral("33")}, 0)},
                                 1)}}};
}

// Gives each test a fresh folder, key-value store and backup service. The service reads config and
// clock through callbacks, so a test may change either between two backups without building the
// service again.
struct BackupWindows : PlaybackFixture {
    // Declared before the store, whose file path is made from it during construction.
    QTemporaryDir root;
    platform::CloudKeyValueStore store{root.filePath(QStringLiteral("kvs.json"))};
    std::unique_ptr<VelloraCloudSyncController> service;
    QVariantMap config = configuration();
    // The only time the service is given. It stands still except when backup() moves it on.
    double clock = 473385600.25;

    void SetUp() override {
        PlaybackFixture::SetUp();
        make();
        makeService();
    }
    void TearDown() override {
        // The service goes before the base fixture is torn down, because its callbacks reach for
        // the controller that belongs there.
        service.reset();
        PlaybackFixture::TearDown();
    }
    void makeService() {
        // An earlier service is destroyed before the next is built, so two never work on the same
        // folder and store at once.
        service.reset();
        VelloraCloudSyncController::Settings s;
        s.backupFolder = root.filePath(QStringLiteral("Config Export"));
        QDir().mkpath(s.backupFolder);
        s.quarantineFolder = root.filePath(QStringLiteral("Quarantine"));
        s.places = {root.filePath(QStringLiteral("cache")), root.filePath(QStringLiteral("critical"))};
        s.machine.hostName = QStringLiteral("studio");
        // Called when the service wants the configuration, so it hands over what config holds at
        // that moment, not what it held in SetUp.
        s.currentConfiguration = [this] { return config; };
        s.keyValueStore = &store;
        s.now = [this] { return clock; };
        s.mediaController = [this] { return controller; };
        service = std::make_unique<VelloraCloudSyncController>(s);
    }
    VelloraCloudBackupDataPtr backup(const QString& name) {
        // A minute passes before each backup, so their times differ and creation order can be
        // told: the third is 120 seconds later than the first.
        clock += 60;
        return service->createUserConfigBackupWithName(name);
    }
    void listAll() {
        service->updateAvailableConfigBackups();
        // A failed assertion here returns from this helper only; the calling test carries on, with
        // the failure recorded.
        ASSERT_TRUE(service->waitForListing(std::chrono::seconds(60)));
        drainMain();
    }
    std::unique_ptr<CloudRestoreWindowController> restoreWindow() {
        auto w = std::make_unique<CloudRestoreWindowController>(service.get());
        w->window()->show();
        drainMain();
        return w;
    }
    // Selecting rows and letting the outline open what it opens on a later turn.
    static void select(CloudRestoreWindowController& w, const QList<QModelIndex>& rows) {
        w.selectOutlineRows(rows);
        drainMain();
    }
    static QStringList titles(const QList<VelloraCloudBackupItemPtr>& items) {
        QStringList out;
        for (const auto& item : items)
            out.append(item->title());
        return out;
    }
    // Compares the whole button text and returns null when nothing matches.
    static QPushButton* buttonOf(QWidget* alert, const QString& title) {
        for (auto* button : alert->findChildren<QPushButton*>())
            if (button->text() == title)
                return button;
        return nullptr;
    }
};

} // namespace

// Walks one sheet through one backup, the other, both and then none, checking after each step that
// the current backup, the opened row and the song table moved together.
TEST_F(BackupWindows, SelectingOneBackupOpensItAnotherClosesItBothCloseBoth) {
    const auto first = backup(QStringLiteral("First"));
    const auto second = backup(QStringLiteral("Second"));
    ASSERT_TRUE(first && second);
    auto w = restoreWindow();
    ASSERT_EQ(w->backupsTreeContent().size(), 2);
    EXPECT_FALSE(w->canDeleteBackups());

    select(*w, {w->indexOfBackup(first)});
    EXPECT_EQ(w->backupData(), first);
    EXPECT_TRUE(first->selected());
    EXPECT_EQ(first->needRestorableStatus(), 1) << "the current backup wants its songs' status";
    EXPECT_TRUE(w->backupsOutlineView()->isExpanded(w->indexOfBackup(first)));
    // Choosing the backup's own row counts as choosing its all-songs list, which is why the three
    // titles below appear without a playlist being clicked.
    EXPECT_EQ(w->selectedPlaylists(), QList<VelloraCloudBackupPlaylistPtr>{first->allTunesPlaylist()});
    EXPECT_EQ(titles(w->arrangedBackupItems()), (QStringList{"Intro", "Verse", "Coda"}));
    EXPECT_TRUE(w->canDeleteBackups());
    EXPECT_TRUE(w->backupItemsAllowSelection());

    select(*w, {w->indexOfBackup(second)});
    EXPECT_EQ(w->backupData(), second);
    EXPECT_FALSE(first->selected());
    // The former backup must give up its request for song status along with the selection, or it
    // would keep counting as wanted.
    EXPECT_EQ(first->needRestorableStatus(), 0);
    EXPECT_FALSE(w->backupsOutlineView()->isExpanded(w->indexOfBackup(first)));
    EXPECT_TRUE(w->backupsOutlineView()->isExpanded(w->indexOfBackup(second)));

    select(*w, {w->indexOfBackup(first), w->indexOfBackup(second)});
    // With two rows chosen there is no single backup to restore from, so none is current and the
    // song table empties.
    EXPECT_EQ(w->backupData(), nullptr);
    EXPECT_FALSE(first->selected() || second->selected());
    EXPECT_FALSE(w->backupsOutlineView()->isExpanded(w->indexOfBackup(second)));
    EXPECT_TRUE(w->arrangedBackupItems().isEmpty());
    EXPECT_TRUE(w->canDeleteBackups()) << "both can still be deleted";

    // The disclosure of a backup that is not current selects it, which opens it.
    select(*w, {});
    // Expands through the view instead of select(), to take the path a click on the disclosure
    // triangle takes. The selection follows on a later turn, hence the drain.
    w->backupsOutlineView()->expand(w->indexOfBackup(first));
    drainMain();
    EXPECT_EQ(w->backupData(), first);
    // Backups are top-level rows, so the parent index is the empty one.
    EXPECT_TRUE(w->backupsOutlineView()->selectionModel()->isRowSelected(w->indexOfBackup(first).row(), {}));
}

// Runs a table of selections over one open sheet and checks that message, button, check box and
// veil agree in each. The cases share the sheet, so every choose function sets the complete
// selection it needs and does not build on the case before.
TEST_F(BackupWindows, TheRestoreButtonFollowsTheSelectionTable) {
    const auto data = backup(QStringLiteral("Gig"));
    ASSERT_TRUE(data);
    auto w = restoreWindow();
    const QString intoLists = QStringLiteral("All songs listed above will be restored into the selected playlist(s).");
    // Returns the row of the backup itself, which stands for its all-songs list.
    const auto allTunes = [&] { return w->indexOfBackup(data); };
    // Looks at the top level and one level below, enough to find "Set" inside "Gigs". An unknown
    // name gives an invalid index.
    const auto named = [&](const QString& name) {
        for (const auto& top : data->backupPlaylists()) {
            if (top->name() == name)
                return w->indexOfPlaylist(top);
            for (const auto& child : top->children())
                if (child->name() == name)
                    return w->indexOfPlaylist(child);
        }
        return QModelIndex();
    };
    // An empty message does not imply a disabled button: with nothing chosen but presets on, the
    // button is enabled while the message stays empty.
    struct Case {
        const char* what;
        std::function<void()> choose;
        bool presets;
        QString message;
        // The option to remove extra songs is shown whenever the backup is open: Restore All takes it.
        bool enabled, hideExtraSongs, veiled;
    };
    // The song table is veiled when nothing, a folder or more than one list is chosen. A single
    // list or all songs leaves it open, and there a chosen song changes the message: "Warm-up"
    // alone restores into the list, "Warm-up" with row 0 restores songs and their playlists.
    const Case cases[] = {
        {"nothing chosen", [&] { select(*w, {}); }, false, {}, false, false, true},
        {"nothing chosen, presets on", [&] { select(*w, {}); }, true, {}, true, false, true},
        {"all songs, none selected", [&] { select(*w, {allTunes()}); }, false, {}, false, false, false},
        {"all songs, none selected, presets on", [&] { select(*w, {allTunes()}); }, true,
         QStringLiteral("Restore the equalizer presets only."), true, false, false},
        {"all songs, one selected",
         [&] {
             select(*w, {allTunes()});
             w->selectSongRows({1});
         },
         false, QStringLiteral("Restore the selected song(s)."), true, false, false},
        {"a plain list, no song selected", [&] { select(*w, {named(QStringLiteral("Warm-up"))}); }, false, intoLists,
         true, false, false},
        {"a plain list, a song selected",
         [&] {
             select(*w, {named(QStringLiteral("Warm-up"))});
             w->selectSongRows({0});
         },
         false, QStringLiteral("Restore the selected songs and their playlists."), true, false, false},
        {"a folder", [&] { select(*w, {named(QStringLiteral("Gigs"))}); }, false, intoLists, true, false, true},
        {"two lists",
         [&] {
             select(*w, {named(QStringLiteral("Warm-up")), named(QStringLiteral("Set"))});
         },
         false, intoLists, true, false, true},
    };
    // Opened once; the cases then choose among its rows.
    select(*w, {w->indexOfBackup(data)});
    ASSERT_EQ(w->backupData(), data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        // Set in each round, after the choice, so that a value left by the previous case cannot
        // decide this one.
        w->setRestoreEqualizerPresets(c.presets);
        EXPECT_EQ(w->restoreMessage(), c.message);
        EXPECT_EQ(w->openButton()->isEnabled(), c.enabled);
        EXPECT_EQ(w->hideRemoveExtraSongs(), c.hideExtraSongs);
        // Checks the widget as well as the controller's value above, so a broken link between the
        // two shows up.
        EXPECT_EQ(w->removeExtraSongsCheckBox()->isHidden(), c.hideExtraSongs);
        EXPECT_EQ(w->backupItemsObscuringView()->isVisible(), c.veiled);
        // Veil and selectability are opposites: songs under the veil cannot be picked.
        EXPECT_EQ(w->backupItemsAllowSelection(), !c.veiled);
    }
}

TEST_F(BackupWindows, TwoListsVeilTheSongsAndClearTheirFilter) {
    const auto data = backup(QStringLiteral("Gig"));
    auto w = restoreWindow();
    select(*w, {w->indexOfBackup(data)});
    select(*w, {w->indexOfPlaylist(data->allTunesPlaylist())});
    // "intr" is found only in "Intro", so one title of three remains and the filter counts as
    // active.
    w->songsFilterSearchField()->setText(QStringLiteral("intr"));
    EXPECT_EQ(titles(w->arrangedBackupItems()), QStringList{"Intro"});
    EXPECT_TRUE(w->songsFilterActive());

    const auto lists = data->backupPlaylists();
    // The all-songs list is at 0, so 1 is "Warm-up" and 2 is the folder "Gigs", whose first child
    // is "Set".
    select(*w, {w->indexOfPlaylist(lists.at(1)), w->indexOfPlaylist(lists.at(2)->children().at(0))});
    EXPECT_TRUE(w->songsFilterSearchField()->text().isEmpty());
    EXPECT_FALSE(w->songsFilterActive());
    // The two lists hold songs 11, 22 and 33 between them, so all three titles are expected once
    // the filter text no longer narrows them.
    EXPECT_EQ(titles(w->arrangedBackupItems()), (QStringList{"Intro", "Verse", "Coda"}));
    EXPECT_EQ(w->selectedPlaylistName(), QStringLiteral("(Multiple)"));
    // Calls the command directly, so the refusal has to come from the command and not just from
    // the veil covering the table.
    w->selectAllBackupItemsButtonPressed();
    EXPECT_TRUE(w->selectedBackupItems().isEmpty()) << "songs cannot be chosen one by one";
}

TEST_F(BackupWindows, RestoreAllWithoutPlaylistsRestoresOnlyThePresetsAndOnlyWhenAsked) {
    // Changed before backup() is called, since the backup takes the configuration as it is at that
    // moment.
    config.insert(QStringLiteral("trackData"), QVariantList{});
    config.remove(QStringLiteral("playlists"));
    // An empty song list is no automatic backup, but a user backup may be one.
    const auto data = backup(QStringLiteral("Presets only"));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->backupPlaylists().size(), 1) << "the all-songs list alone, without songs";
    auto w = restoreWindow();
    select(*w, {w->indexOfBackup(data)});
    ASSERT_EQ(w->backupData(), data);
    EXPECT_EQ(w->equalizerPresetRestoreTitle(), QStringLiteral("2 Equalizer Presets"));

    // The last alert may come from an earlier test in the same process, so the checks compare with
    // this pointer and not with null.
    appkit::Alert* before = PRPAlertView::lastAlert();
    w->restoreAllButtonPressed();
    drainMain();
    EXPECT_EQ(PRPAlertView::lastAlert(), before) << "with the option off nothing happens";
    EXPECT_FALSE(w->restoreInProgress());

    // Goes through the check box, and the next line reads the controller, which proves that a
    // click reaches the option.
    w->equalizerPresetRestoreCheckBox()->setChecked(true);
    EXPECT_TRUE(w->restoreEqualizerPresets());
    w->restoreAllButtonPressed();
    drainMain();
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_NE(alert, before);
    EXPECT_FALSE(w->restoreInProgress()) << "no playlist restore started";
    EXPECT_EQ(alert->messageText(), QStringLiteral("Vellora Config Import Results"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Equalizer Presets: 2"));
    // Continue leaves the sheet as it was.
    ASSERT_NE(buttonOf(alert, QStringLiteral("Continue")), nullptr);
    buttonOf(alert, QStringLiteral("Continue"))->click();
    drainMain();
    EXPECT_EQ(w->backupData(), data);
}

// Moves from a backup with two presets to one without any while the option is on; the option must
// not stay on for presets that are not there.
TEST_F(BackupWindows, ABackupWithoutPresetsSwitchesTheOptionOff) {
    const auto with = backup(QStringLiteral("With"));
    // The first backup is already written and keeps its two presets; only the one made next lacks
    // them.
    config.insert(QStringLiteral("configData"), QVariantMap{});
    const auto without = backup(QStringLiteral("Without"));
    auto w = restoreWindow();
    select(*w, {w->indexOfBackup(with)});
    w->setRestoreEqualizerPresets(true);
    select(*w, {w->indexOfBackup(without)});
    EXPECT_EQ(w->backupData(), without);
    EXPECT_FALSE(w->restoreEqualizerPresets());
    EXPECT_FALSE(w->equalizerPresetRestoreCheckBox()->isChecked());
    // Without presets the title drops its number instead of reading zero.
    EXPECT_EQ(w->equalizerPresetRestoreTitle(), QStringLiteral("Equalizer Presets"));
}

TEST_F(BackupWindows, DeletingAsksWithTheFirstNameAndHowManyMore) {
    const auto a = backup(QStringLiteral("Alpha"));
    const auto b = backup(QStringLiteral("Beta"));
    const auto c = backup(QStringLiteral("Gamma"));
    listAll();
    auto w = restoreWindow();
    // The clock moved on by a minute per backup, so Gamma is the latest and Alpha the earliest.
    ASSERT_EQ(w->backupsTreeContent(), (QList<VelloraCloudBackupDataPtr>{c, b, a})) << "newest first";
    struct Case {
        QList<VelloraCloudBackupDataPtr> chosen;
        QString question;
        bool confirm;
        qsizetype left;
    };
    // The number left follows from the cases in order: refusing to delete Gamma keeps 3, then
    // confirming Gamma and Beta leaves 1. The question names the first chosen backup and counts
    // the others, so two rows give "and 1 more".
    const Case cases[] = {
        {{c}, QStringLiteral("Do you want to delete 'Gamma'?"), false, 3},
        {{c, b}, QStringLiteral("Do you want to delete 'Gamma' and 1 more?"), true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.question.toStdString());
        // Row indexes are looked up anew in each round, because a deletion moves the rows.
        QList<QModelIndex> rows;
        for (const auto& data : k.chosen)
            rows.append(w->indexOfBackup(data));
        select(*w, rows);
        w->deleteBackupButtonPressed();
        drainMain();
        appkit::Alert* alert = w->deleteAlert();
        ASSERT_NE(alert, nullptr);
        // A deletion for good: the default button, the one Return presses, is Cancel.
        ASSERT_NE(buttonOf(alert, QStringLiteral("Cancel")), nullptr);
        EXPECT_TRUE(buttonOf(alert, QStringLiteral("Cancel"))->isDefault());
        EXPECT_FALSE(buttonOf(alert, QStringLiteral("Delete"))->isDefault());
        EXPECT_EQ(alert->messageText(), QStringLiteral("Deleting a Backup from the Backup Folder"));
        EXPECT_EQ(alert->informativeText(), k.question);
        QPushButton* button = buttonOf(alert, k.confirm ? QStringLiteral("Delete") : QStringLiteral("Cancel"));
        ASSERT_NE(button, nullptr);
        button->click();
        // After a confirmation the rows may go on a later turn, so the loop runs until the number
        // fits. After Cancel the number already fits.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return w->backupsTreeContent().size() == k.left; }));
        EXPECT_EQ(service->availableConfigBackups().size(), k.left);
    }
    EXPECT_EQ(w->backupsTreeContent(), QList<VelloraCloudBackupDataPtr>{a});
    EXPECT_EQ(w->backupData(), nullptr);
}

// "cafe" has to find "Café set", and "MAC" has to find "Mac Automatic Backup (studio)"; emptying
// the field brings both rows back.
TEST_F(BackupWindows, TheBackupFilterMatchesNameIgnoringCaseAndDiacritics) {
    const auto a = backup(QStringLiteral("Mac Automatic Backup (studio)"));
    const auto b = backup(QStringLiteral("Café set"));
    auto w = restoreWindow();
    w->backupsFilterSearchField()->setText(QStringLiteral("cafe"));
    EXPECT_EQ(w->backupsTreeContent(), QList<VelloraCloudBackupDataPtr>{b});
    w->backupsFilterSearchField()->setText(QStringLiteral("MAC"));
    EXPECT_EQ(w->backupsTreeContent(), QList<VelloraCloudBackupDataPtr>{a});
    w->backupsFilterSearchField()->clear();
    EXPECT_EQ(w->backupsTreeContent().size(), 2);
    // An empty search gives no predicate, meaning no filtering, as opposed to one that matches
    // nothing.
    EXPECT_FALSE(VelloraCloudSyncController::backupDataFilterPredicateForString({}).has_value());
}

// The proposed name uses the number of user backups plus one: three exist, so the sheet offers #4.
TEST_F(BackupWindows, TheDefaultNameCountsUserBackupsAndTheCurrentSongGivesItsTitle) {
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(backup(QStringLiteral("Earlier %1").arg(k)));
    ASSERT_EQ(service->numUserConfigBackups(), 3);
    const SongPtr tune = addSong(QStringLiteral("Blue Tune"));
    cvnPerformBlockAndWait(tune, [&] {
        tune->setValueForKey(QStringLiteral("Quartet"), QStringLiteral("artist"));
        // The album is cleared so that the caption consists of title and artist alone.
        tune->setValueForKey(QVariant(), QStringLiteral("albumTitle"));
    });
    apc->setCurrentItemLocalData(tune);
    drainMain();

    CloudBackupWindowController sheet(service.get());
    sheet.setAudioPlaybackController(apc);
    sheet.window();
    EXPECT_EQ(sheet.saveNameTextField()->text(), QStringLiteral("Linux User Backup #4"));
    EXPECT_EQ(sheet.saveAsTextField()->text(), QStringLiteral("Save As:"));
    EXPECT_EQ(sheet.whereTextField()->text(), QStringLiteral("Where:"));
    EXPECT_TRUE(sheet.iCloudTextField()->text().endsWith(QStringLiteral("Config Export")))
        << "the backup folder, not a cloud service: " << sheet.iCloudTextField()->text().toStdString();
    EXPECT_EQ(sheet.currentItemCheckboxString(), QStringLiteral("Blue Tune - Quartet")) << "artist, no album";
    // Type 1 exports the current song and proposes its title; going back to type 0 must bring the
    // numbered name back.
    sheet.setExportType(1);
    EXPECT_EQ(sheet.saveNameTextField()->text(), QStringLiteral("Blue Tune"));
    sheet.setExportType(0);
    EXPECT_EQ(sheet.saveNameTextField()->text(), QStringLiteral("Linux User Backup #4"));

    // The sheet follows the controller while it is open, so taking the song away changes the
    // caption after a turn of the main loop.
    apc->setCurrentItemLocalData(nullptr);
    drainMain();
    EXPECT_EQ(sheet.currentItemCheckboxString(), QStringLiteral("No Song Selected"));
}

// Runs the sheet modally three times against one service. The expected totals therefore add up
// over the cases: 0, 1 and 2 backups, of which 0, 1 and 1 count as user backups.
TEST_F(BackupWindows, ReturnSavesANamedBackupAndCancelWritesNone) {
    struct Case {
        const char* what;
        int exportType;
        bool cancel;
        int response;
        qsizetype backups;
        qint64 counted;
    };
    const SongPtr tune = addSong(QStringLiteral("Blue Tune"));
    apc->setCurrentItemLocalData(tune);
    drainMain();
    auto main = std::make_unique<appkit::Window>();
    main->resize(700, 500);
    main->show();
    const Case cases[] = {
        {"cancel", 0, true, CVNWidget::kModalResponseAbort, 0, 0},
        {"the whole configuration", 0, false, CVNWidget::kModalResponseStop, 1, 1},
        {"the current song", 1, false, CVNWidget::kModalResponseStop, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudBackupWindowController sheet(service.get());
        sheet.setAudioPlaybackController(apc);
        // The modal call further down does not return until the sheet ends, so the input is queued
        // beforehand and runs inside the sheet's own loop.
        QTimer::singleShot(0, main.get(), [&] {
            // The type comes before the name, because changing the type writes a proposed name
            // into the field and would replace the one typed here.
            sheet.setExportType(c.exportType);
            sheet.saveNameTextField()->setText(QStringLiteral("Named %1").arg(c.exportType));
            if (c.cancel)
                sheet.cancelButtonPressed();
            else
                QTest::keyClick(sheet.saveNameTextField(), Qt::Key_Return);
            // If Return did not end the sheet, it is cancelled here. The case then fails on its
            // response instead of hanging in the modal loop.
            if (!sheet.endRequested())
                sheet.cancelButtonPressed();
        });
        EXPECT_EQ(sheet.showWindowAsModalSheetFromWindow(main.get()), c.response);
        drainMain();
        EXPECT_EQ(service->availableConfigBackups().size(), c.backups);
        EXPECT_EQ(service->numUserConfigBackups(), c.counted) << "a song's backup is not counted";
    }
    const auto newest = service->availableConfigBackups();
    QStringList names;
    for (const auto& data : newest)
        names.append(data->backupName());
    EXPECT_TRUE(names.contains(QStringLiteral("Named 1")));
    EXPECT_TRUE(names.contains(QStringLiteral("Named 0")));
    for (const auto& data : newest)
        if (data->backupName() == QStringLiteral("Named 1"))
            EXPECT_EQ(titles(data->backupItems()), QStringList{"Blue Tune"}) << "the current song only";
}

// Makes a backup of a real mark, deletes the mark and restores it through the sheet, with Cancel
// and a second Restore All pressed while the first is running.
TEST_F(BackupWindows, RestoreAllBringsTheMarksBackOnceAndReportsWhatItDid) {
    const SongPtr tune = addSong(QStringLiteral("Blue Tune"));
    controller->addAudioMarkToMediaItemLocalData(tune, 1.5, {});
    saveSync();
    const auto storeConfiguration = [this] {
        QVariantMap d;
        // Qualified because the fixture's own config member hides the base function of that name.
        const auto record = PlaybackFixture::config();
        cvnPerformBlockAndWait(record, [&] { record->addConfigExportToDictionary(d); });
        return d;
    };
    // Replaces the sample configuration with what the store exports, so the backup describes the
    // song that really exists here. It has to be taken while the mark is still present.
    config = storeConfiguration();
    const auto data = backup(QStringLiteral("With the mark"));
    ASSERT_TRUE(data);
    for (const auto& mark : tune->audioMarks())
        controller->deleteAudioMark(mark);
    saveSync();
    ASSERT_TRUE(tune->audioMarks().isEmpty());

    auto w = restoreWindow();
    select(*w, {w->indexOfBackup(data)});
    ASSERT_EQ(w->backupData(), data);
    // Capturing starts just before the restore, so the count below covers this restore and nothing
    // logged earlier.
    vtest::LogCapture log;
    appkit::Alert* before = PRPAlertView::lastAlert();
    EXPECT_TRUE(w->removeExtraSongsCheckBox()->isVisibleTo(w->window()))
        << "Restore All obeys the option: it is shown while a backup is open";
    w->restoreAllButtonPressed();
    EXPECT_TRUE(w->restoreInProgress());
    EXPECT_FALSE(w->openButton()->isEnabled()) << "one restore at a time";
    // Cancel does not hide a restore that carries on: the sheet stays with its progress until the end.
    EXPECT_FALSE(w->cancelButton()->isEnabled());
    // Calls the handler itself although the button is disabled: the handler must refuse too, not
    // only the button.
    w->cancelButtonPressed();
    EXPECT_TRUE(w->window()->isVisible());
    // A second press during the restore. It must start nothing, which the single "Restoring " line
    // in the log confirms.
    w->restoreAllButtonPressed();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !w->restoreInProgress(); }, std::chrono::seconds(60)));
    EXPECT_EQ(log.count(QStringLiteral("Restoring ")), 1);
    // Exactly one mark: none would mean it was not restored, two that it was restored twice.
    EXPECT_EQ(tune->audioMarks().size(), 1) << "the mark is back";
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_NE(alert, before);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Vellora Config Import Results"));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Songs: ")))
        << alert->informativeText().toStdString();
    EXPECT_FALSE(w->progressIndicator()->isVisibleTo(w->window())) << "hidden once complete";
    EXPECT_TRUE(w->cancelButton()->isEnabled());
}

// A damaged file dropped beside the backups: the listing sets it aside, the notices tell it once, naming it and
// the folder it was kept in (files set aside together share one notice), and the restore sheet names it too.
TEST_F(BackupWindows, AnUnreadableBackupIsToldOnceInANoticeAndInTheRestoreSheet) {
    // A readable backup stands beside the damaged files, to show that they do not keep it out of
    // the list.
    ASSERT_TRUE(backup(QStringLiteral("Good")));
    QStringList shown;
    BackupNotices notices([&](const QString& text) { shown.append(text); });
    // The sheet is already open when the damaged files appear, so its text has to show up without
    // reopening it.
    const auto w = restoreWindow();
    EXPECT_TRUE(w->setAsideTextField()->isHidden());

    const QString folder = root.filePath(QStringLiteral("Config Export"));
    for (const QString& name : {QStringLiteral("ucb_000000000001.00_other.vlcfgdata"),
                                QStringLiteral("ucb_000000000002.00_other.vlcfgdata")}) {
        QFile damaged(QDir(folder).filePath(name));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("\x1f\x8b\x08\x00 not a backup");
    }
    listAll();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !shown.isEmpty(); }));
    // A further turn gives a second notice the chance to arrive, so that the count of one below
    // means something.
    drainMain();
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    const QString where = QDir::toNativeSeparators(service->quarantineFolder());
    EXPECT_EQ(shown.first(), QStringLiteral("2 backups could not be read: “ucb_000000000001.00_other.vlcfgdata”, "
                                            "“ucb_000000000002.00_other.vlcfgdata”. They were set aside in “%1”.")
                                 .arg(where));
    // The sheet shows its line on its own schedule, not together with the notice, so it gets a
    // wait of its own.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return w->setAsideTextField()->isVisible(); }));
    EXPECT_TRUE(w->setAsideTextField()->text().contains(QStringLiteral("“ucb_000000000002.00_other.vlcfgdata”")));
    EXPECT_TRUE(w->setAsideTextField()->text().contains(where));
    EXPECT_EQ(service->availableConfigBackups().size(), 1);

    // Listed again: nothing new is told.
    listAll();
    drainMain();
    // The files were moved out of the backup folder by the first listing, so a second one has
    // nothing new to tell and the count stays at one.
    EXPECT_EQ(shown.size(), 1);
    // The wording for a single file differs from that for several: no number, "It was" in place of
    // "They were".
    EXPECT_EQ(BackupNotices::textForSetAsideFiles({QStringLiteral("a.vlcfgdata")}, QStringLiteral("/b")),
              QStringLiteral("The backup “a.vlcfgdata” could not be read. It was set aside in “/b”."));
}

// A backup needs a name: with none, Save is off and Return keeps the sheet; a saved one says where it went.
TEST_F(BackupWindows, AnEmptyNameIsRefusedAndASavedBackupSaysWhereItWent) {
    auto main = std::make_unique<appkit::Window>();
    main->resize(700, 500);
    main->show();
    QStringList told;
    BackupNotices notices([&](const QString& text) { told.append(text); });
    CloudBackupWindowController sheet(service.get());
    // Filled in while the sheet runs and checked after it has closed, so a refusal that failed is
    // reported once the modal loop is over.
    bool stayed = false;
    QTimer::singleShot(0, main.get(), [&] {
        // Spaces alone count as no name, so the field need not be empty for Save to be off.
        sheet.saveNameTextField()->setText(QStringLiteral("   "));
        EXPECT_FALSE(sheet.doneButton()->isEnabled());
        QTest::keyClick(sheet.saveNameTextField(), Qt::Key_Return);
        // Tries the handler directly after Return, since it can be reached without the button and
        // must refuse a blank name by itself.
        sheet.doneButtonPressed();
        stayed = !sheet.endRequested();
        sheet.saveNameTextField()->setText(QStringLiteral("Before the gig"));
        EXPECT_TRUE(sheet.doneButton()->isEnabled());
        QTest::keyClick(sheet.saveNameTextField(), Qt::Key_Return);
        // Ends the sheet if Return did not, so that the modal call below comes back with a wrong
        // response instead of waiting on.
        if (!sheet.endRequested())
            sheet.cancelButtonPressed();
    });
    EXPECT_EQ(sheet.showWindowAsModalSheetFromWindow(main.get()), CVNWidget::kModalResponseStop);
    drainMain();
    EXPECT_TRUE(stayed) << "an empty name closed the sheet";
    // Exactly one backup: the refused attempts must not have written anything before the named one
    // was saved.
    ASSERT_EQ(service->availableConfigBackups().size(), 1);
    EXPECT_EQ(service->availableConfigBackups().first()->backupName(), QStringLiteral("Before the gig"));
    // Compares the whole list, so the refused attempts must not have produced a notice either.
    EXPECT_EQ(told, QStringList{QStringLiteral("Backed up “Before the gig” to “%1”.")
                                    .arg(QDir::toNativeSeparators(service->backupFolder()))});
}
