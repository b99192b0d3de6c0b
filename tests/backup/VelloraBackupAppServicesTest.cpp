// The application's backup services as the store's file import uses them.
#include "backup/VelloraBackupAppServices.h"

#include "store/CVNFileImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QUrl writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
}

QStringList userBackups() {
    return QDir(VelloraBackupAppServices::localBackupFolder()).entryList({QStringLiteral("ucb_*")}, QDir::Files);
}

} // namespace

TEST(BackupAppServices, AnImportedSettingsFileBecomesANamedUserBackupAndHandsBackItsSongs) {
    QTemporaryDir files;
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
    EXPECT_FALSE(importer->importUserConfig(writeFile(files, QStringLiteral("Cut.vlcfg"), R"({"version": 1, "trac)"),
                                            QStringLiteral("Cut"), &damaged));
    EXPECT_TRUE(damaged.isValid());
    EXPECT_EQ(userBackups().size(), 1);

    // The services gone (the application quitting), the store's importer refuses instead of crashing.
    services.reset();
    platform::Error refused;
    EXPECT_FALSE(importer->importUserConfig(settings, QStringLiteral("Again"), &refused));
}
