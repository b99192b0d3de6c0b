// The application's backup services as the store's file import uses them.
#include "backup/VelloraBackupAppServices.h"

#include "app/MacPreferencePanes.h"
#include "platform/foundation/UserDefaults.h"

#include "store/CVNFileImport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A failed open is reported with EXPECT because ASSERT macros cannot be used in a function that
// returns a value. The file is flushed and closed when `file` goes out of scope, after which the
// URL can be read for as long as `dir` lives.
QUrl writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
}

// Looks at the local folder on disk, whatever folder the service is using, so it turns empty once
// the backups have moved elsewhere.
QStringList userBackups() {
    return QDir(VelloraBackupAppServices::localBackupFolder()).entryList({QStringLiteral("ucb_*")}, QDir::Files);
}

} // namespace

TEST(BackupAppServices, AnImportedSettingsFileBecomesANamedUserBackupAndHandsBackItsSongs) {
    QTemporaryDir files;
    // This folder lies outside the test's temporary one and can hold files of earlier tests, so it
    // is emptied to let the counts below start from zero.
    QDir(VelloraBackupAppServices::localBackupFolder()).removeRecursively();
    auto services = std::make_shared<VelloraBackupAppServices>();
    const auto importer = services->backupUserConfigImporter();
    ASSERT_NE(importer, nullptr);

    const QUrl settings = writeFile(files, QStringLiteral("Gig Night.vlcfg"),
                                    R"({"version": 1, "trackData": [{"persistentIDAsString": "42", "title": "Reel",
                                        "loopPositionA": 3.5}]})");
    platform::Error error;
    const auto songs = importer->importUserConfig(settings, QStringLiteral("Gig Night"), &error);
    ASSERT_TRUE(songs.has_value()) << error.toString().toStdString();
    ASSERT_EQ(songs->size(), 1);
    EXPECT_EQ(songs->first().value(QStringLiteral("title")).toString(), QStringLiteral("Reel"));
    EXPECT_EQ(songs->first().value(QStringLiteral("loopPositionA")).toDouble(), 3.5);
    ASSERT_EQ(userBackups().size(), 1);
    EXPECT_EQ(services->backupService().availableConfigBackups().first()->backupName(), QStringLiteral("Gig Night"));

    // A damaged file is reported and stores nothing.
    platform::Error damaged;
    // The text breaks off inside a key and is not valid JSON. The import returns no songs and
    // fills the error, and the count stays at one.
    EXPECT_FALSE(importer->importUserConfig(writeFile(files, QStringLiteral("Cut.vlcfg"), R"({"version": 1, "trac)"),
                                            QStringLiteral("Cut"), &damaged));
    EXPECT_TRUE(damaged.isValid());
    EXPECT_EQ(userBackups().size(), 1);

    // The services gone (the application quitting), the store's importer refuses instead of crashing.
    services.reset();
    platform::Error refused;
    // The same file was imported without trouble above, so the refusal comes from the missing
    // services and not from the settings.
    EXPECT_FALSE(importer->importUserConfig(settings, QStringLiteral("Again"), &refused));
}

// The backup folder chosen in Preferences ▸ Advanced: the backups move there, the choice is kept for the next
// start, and choosing the local folder again brings them back and forgets the choice.
TEST(BackupAppServices, TheBackupFolderChosenInPreferencesTakesTheBackupsAlong) {
    QTemporaryDir elsewhere;
    QDir(VelloraBackupAppServices::localBackupFolder()).removeRecursively();
    auto services = std::make_shared<VelloraBackupAppServices>();
    // The pane below is not handed the services, so they are installed before it is built.
    AppServices::install(services);
    auto& service = services->backupService();
    ASSERT_TRUE(service.waitForListing(std::chrono::seconds(30)));
    const QUrl settings = writeFile(elsewhere, QStringLiteral("Set.vlcfg"),
                                    R"({"version": 1, "trackData": [{"persistentIDAsString": "7", "title": "Reel"}]})");
    ASSERT_TRUE(services->backupUserConfigImporter()->importUserConfig(settings, QStringLiteral("Set"), nullptr));
    ASSERT_EQ(userBackups().size(), 1);

    const auto pane = std::make_shared<MacAdvancedPreferencesViewController>();
    QWidget* view = pane->view();
    // Both widgets are found by object name, so renaming them in the pane breaks this test at the
    // null checks.
    auto* where = view->findChild<QLabel*>(QStringLiteral("backupFolderTextField"));
    auto* choose = view->findChild<QPushButton*>(QStringLiteral("backupFolderChooseButton"));
    ASSERT_NE(where, nullptr);
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(where->text(), QDir::toNativeSeparators(VelloraBackupAppServices::localBackupFolder()));

    // Nothing in the test creates this nested folder, so the move itself has to make it.
    const QString synced = elsewhere.filePath(QStringLiteral("Synced/Vellora Backups"));
    QString offered;
    // This static hook answers in place of a folder dialog. It refers to local variables of the
    // test, so it must be replaced or cleared before they go out of scope.
    MacAdvancedPreferencesViewController::s_chooseBackupFolder = [&](const QString& current) {
        offered = current;
        return synced;
    };
    // A click runs directly connected slots before it returns, so label, service, files and stored
    // choice are checked at once, without an event loop.
    choose->click();
    EXPECT_EQ(offered, VelloraBackupAppServices::localBackupFolder());
    EXPECT_EQ(where->text(), QDir::toNativeSeparators(synced));
    EXPECT_EQ(service.backupFolder(), synced);
    EXPECT_TRUE(userBackups().isEmpty()) << "the backups moved";
    EXPECT_EQ(QDir(synced).entryList({QStringLiteral("ucb_*")}, QDir::Files).size(), 1);
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(VelloraBackupAppServices::kBackupFolderDefaultsKey),
              synced);
    // The listing is waited for separately: the files have moved by now, but the list of backups
    // may still be being read.
    ASSERT_TRUE(service.waitForListing(std::chrono::seconds(30)));
    ASSERT_EQ(service.availableConfigBackups().size(), 1);
    EXPECT_EQ(service.availableConfigBackups().first()->backupName(), QStringLiteral("Set"));

    // Going back means picking the local folder itself. The stored choice is then empty instead of
    // holding that path, as for someone who never chose a folder.
    MacAdvancedPreferencesViewController::s_chooseBackupFolder = [](const QString&) {
        return VelloraBackupAppServices::localBackupFolder();
    };
    choose->click();
    EXPECT_EQ(userBackups().size(), 1) << "back in the local folder";
    EXPECT_TRUE(
        platform::UserDefaults::standard().stringForKey(VelloraBackupAppServices::kBackupFolderDefaultsKey).isEmpty());
    // The hook and the installed services outlive a test, so both are taken back for the tests
    // that follow, the services after the last listing has ended.
    MacAdvancedPreferencesViewController::s_chooseBackupFolder = {};
    ASSERT_TRUE(service.waitForListing(std::chrono::seconds(30)));
    AppServices::install(nullptr);
}
