// The two backup sheets over three backups made on two machines: the restore sheet with the newest backup opened
// and its songs listed, and the user-backup sheet with its numbered default name.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "backup/BackupNotices.h"
#include "backup/CloudBackupWindowController.h"
#include "backup/CloudRestoreWindowController.h"
#include "backup/VelloraCloudSyncController.h"
#include "model/CVNConfigData.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

// Fills a temporary folder with backups through two cloud sync controllers that stand for a laptop
// and a studio machine, then pictures the windows that show them. The controllers read library
// data and time through callbacks onto two locals of the screen function, so each backup is
// prepared by changing those locals before it is asked for. Both use the same folder, which is why
// the studio's listing also finds the laptop's backup. Later steps depend on earlier ones: the
// backups come first, then a finished listing, then the windows. Failed steps are counted into the
// return value.
QVariantMap song(int id, const QString& title, const QString& artist, const QString& album, double lastPlayed) {
    return {{QStringLiteral("persistentIDAsString"), QString::number(id)},
            {QStringLiteral("title"), title},
            {QStringLiteral("artist"), artist},
            {QStringLiteral("albumTitle"), album},
            {QStringLiteral("lastAccessedDate"), lastPlayed},
            {QStringLiteral("audioMarks"), QVariantList{}}};
}

// A practice library as another machine backed it up: songs, a folder of set lists, and presets.
QVariantMap otherMachine(double now) {
    static const char* const titles[] = {"Autumn Leaves", "Blue Bossa",  "Cantaloupe Island", "Donna Lee",
                                         "Footprints",    "Giant Steps", "Hot House",         "Just Friends"};
    // Four artists serve eight titles through i % 4, so i = 5, "Giant Steps", goes to artists[1],
    // "Lena Ford".
    static const char* const artists[] = {"The Quartet", "Lena Ford", "Marco Vale", "Trio Azul"};
    QVariantList tracks;
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        // Each song was last played one day before the previous one: i = 0 gives now - 86400 and i
        // = 7 gives now - 691200.
        tracks.append(song(9000 + i, QString::fromLatin1(titles[i]), QString::fromLatin1(artists[i % 4]),
                           QStringLiteral("Standards Vol. 1"), now - 86400.0 * (i + 1)));
        // Playlists refer to songs by these strings, so they must match the ids that song()
        // writes, here "9000" to "9007".
        ids.append(QString::number(9000 + i));
    }
    // Builds a plain list, type 0, which names its songs. The folder below is type 1 and holds
    // children instead, and backupScreens() tells the two apart by that type.
    const auto list = [](const QString& id, const QString& name, const QStringList& songs, int sortIndex) {
        return QVariantMap{{QStringLiteral("persistentIDAsString"), id},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("playlistType"), 0},
                           {QStringLiteral("sortIndex"), sortIndex},
                           {QStringLiteral("mediaItems"), QVariant(songs)}};
    };
    // "Warm-ups" takes songs 9000 to 9002 and "Friday Set" 9002 to 9006, so 9002 is in both lists
    // and 9007 in neither.
    return {{QStringLiteral("trackData"), tracks},
            {QStringLiteral("configData"), QVariantMap{{QStringLiteral("equalizerPresets"),
                                                        QVariantList{QVariantMap{}, QVariantMap{}, QVariantMap{}}}}},
            {QStringLiteral("playlists"),
             QVariantList{list(QStringLiteral("801"), QStringLiteral("Warm-ups"), ids.mid(0, 3), 0),
                          QVariantMap{{QStringLiteral("persistentIDAsString"), QStringLiteral("802")},
                                      {QStringLiteral("name"), QStringLiteral("Gigs")},
                                      {QStringLiteral("playlistType"), 1},
                                      {QStringLiteral("sortIndex"), 1},
                                      {QStringLiteral("children"),
                                       QVariantList{list(QStringLiteral("803"), QStringLiteral("Friday Set"),
                                                         ids.mid(2, 5), 0)}}}}}};
}

int backupScreens(ScreensContext& c) {
    // Declared before the controllers so that it is destroyed after them: the folder is removed
    // only once nothing works in it.
    QTemporaryDir root;
    const auto store = c.delegate->cvnMediaController();
    // Counts in seconds. The callbacks hold references to this and to the configuration, so both
    // must outlive the controllers made below.
    double clock = 473385600.0;
    QVariantMap configuration;
    const auto make = [&](const QString& host) {
        VelloraCloudSyncController::Settings s;
        s.backupFolder = QDir(root.path()).filePath(QStringLiteral("Config Export"));
        QDir().mkpath(s.backupFolder);
        s.quarantineFolder = QDir(root.path()).filePath(QStringLiteral("Quarantine"));
        s.places = {QDir(root.path()).filePath(QStringLiteral("cache")),
                    QDir(root.path()).filePath(QStringLiteral("critical"))};
        s.machine.hostName = host;
        // Reads the local at the time of the call, so a configuration changed later reaches the
        // next backup without new settings.
        s.currentConfiguration = [&configuration] { return configuration; };
        s.now = [&clock] { return clock; };
        return std::make_unique<VelloraCloudSyncController>(s);
    };
    // One backup of another machine, then two of this machine's store (one automatic, one named).
    auto laptop = make(QStringLiteral("laptop"));
    configuration = otherMachine(clock);
    laptop->createUserConfigBackupWithName(QStringLiteral("Linux User Backup #1"));
    // The laptop's controller is gone before the studio's is made, so the two are not at work in
    // the shared folder together.
    laptop.reset();
    clock += 86400 * 3;
    auto studio = make(QStringLiteral("studio"));
    configuration.clear();
    // The block fills the configuration by reference and the next statement reads it, so the call
    // has to wait for the block to finish.
    if (const auto config = store ? store->configData() : nullptr)
        cvnPerformBlockAndWait(config, [&] { config->addConfigExportToDictionary(configuration); });
    // Without a store, or with one that has no tracks, the sample library stands in so that the
    // studio's backups still have songs to list.
    if (configuration.value(QStringLiteral("trackData")).toList().isEmpty())
        configuration = otherMachine(clock);
    studio->createAutomatedConfigBackup();
    // Sets the named backup five hours after the automatic one: 473644800 becomes 473662800.
    clock += 3600 * 5;
    studio->createUserConfigBackupWithName(QStringLiteral("Before the concert"));
    studio->updateAvailableConfigBackups();
    // Without a listing there is nothing to picture, so the run ends before a window is made.
    if (!studio->waitForListing(std::chrono::seconds(60)))
        return 2;

    int failures = 0;
    {
        CloudRestoreWindowController restore(studio.get());
        restore.window()->show();
        const auto backups = restore.backupsTreeContent();
        // One from the laptop and two from the studio. Another number is a failure, but the
        // pictures are still tried, hence the checks for an empty list below.
        if (backups.size() != 3)
            ++failures;
        // The newest backup opened, its songs' status worked out; then a list of the other machine's backup.
        const auto open = [&](const VelloraCloudBackupDataPtr& data) {
            // Selecting comes first, then a wait until the window holds this backup, then one
            // until its status progress is exactly 1. A wait that times out is not counted; the
            // picture is taken anyway.
            restore.selectOutlineRows({restore.indexOfBackup(data)});
            ScreensContext::runUntil([&] { return restore.backupData() == data; }, 10000);
            ScreensContext::runUntil([&] { return data->restorableStatusUpdateProgress() == 1.0f; }, 10000);
        };
        if (!backups.isEmpty())
            open(backups.first());
        if (!c.save(restore.window(), QStringLiteral("backup-restore-window.png")))
            ++failures;
        if (!backups.isEmpty()) {
            open(backups.last());
            for (const auto& top : backups.last()->backupPlaylists())
                if (top->playlistType() == 0) {
                    // Only the first top-level list of type 0 is opened. In the sample library
                    // that is "Warm-ups", since "Gigs" is a folder.
                    restore.selectOutlineRows({restore.indexOfPlaylist(top)});
                    restore.selectSongRows({0});
                    break;
                }
        }
        if (!c.save(restore.window(), QStringLiteral("backup-restore-window-playlist.png")))
            ++failures;
        restore.window()->hide();
    }
    {
        // A damaged file dropped into the backup folder: set aside at the next listing, told in the main window's
        // notice and named in the restore window.
        BackupNotices notices([&c](const QString& text) {
            if (c.controller)
                c.controller->setWarningNoticeText(text, 0);
        });
        QFile damaged(QDir(studio->backupFolder()).filePath(QStringLiteral("ucb_000473385700.00_laptop.vlcfgdata")));
        if (damaged.open(QIODevice::WriteOnly))
            damaged.write("\x1f\x8b\x08\x00 torn in a copy");
        // Closing flushes the bytes to disk before the listing reads the folder.
        damaged.close();
        studio->updateAvailableConfigBackups();
        if (!studio->waitForListing(std::chrono::seconds(60)))
            return failures + 1;
        ScreensContext::runUntil([&] { return c.controller && !c.controller->warningNoticeText().isEmpty(); }, 10000);
        // The notice fades in: the picture is taken once it is shown whole.
        QWidget* notice = c.window->findChild<QWidget*>(QStringLiteral("warningNoticeColoredBorderView"));
        ScreensContext::runUntil([&] { return notice && notice->isVisible(); }, 10000);
        // The condition never holds, so this wait lasts its full 600 ms.
        ScreensContext::runUntil([] { return false; }, 600);
        if (!c.save(c.window, QStringLiteral("backup-set-aside-notice.png")))
            ++failures;
        // Cleared so that the notice does not stay in the main window for later pictures.
        if (c.controller)
            c.controller->setWarningNoticeText(QString());
        CloudRestoreWindowController restore(studio.get());
        restore.window()->show();
        if (!c.save(restore.window(), QStringLiteral("backup-restore-window-set-aside.png")))
            ++failures;
        restore.window()->hide();
    }
    {
        CloudBackupWindowController user(studio.get());
        user.window()->show();
        if (!c.save(user.window(), QStringLiteral("backup-user-backup-window.png")))
            ++failures;
        user.window()->hide();
    }
    return failures;
}

const ScreensRegistration backups("backup", backupScreens);

} // namespace
