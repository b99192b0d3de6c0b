// Where the data lives: a song with a mark and a user backup made in the real window are in the XDG places (the
// store, songs and backups in the data folder, caches in the cache folder, the log in the state folder, settings
// in the config folder). Put back into the group-container tree older versions used, they move to those places at
// the next start, once, and the song comes back with its mark and the backup with it.
#include "ScenarioSupport.h"

#include <QDirIterator>

using namespace scenario;

namespace {
constexpr unsigned long kDataFoldersM = 0x6d, kDataFoldersAlt = 0xffe9, kDataFoldersF = 0x66, kDataFoldersUp = 0xff52;
const QString kDataFoldersMainKey = QStringLiteral("The main window became key");

// Every file below the home, as paths relative to it.
QStringList filesBelow(const QString& home) {
    QStringList files;
    QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(home).relativeFilePath(it.next()));
    files.sort();
    return files;
}

bool moveInto(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    return QFile::rename(from, to);
}
} // namespace

TEST(ScenarioDataFolders, TheDataIsInTheXdgPlacesAndAnOldTreeMovesThereOnce) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Moving Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 12, 440));
    const QProcessEnvironment env = home.environment(x.display());
    const QString data = home.filePath(QStringLiteral(".local/share/Vellora"));
    const QString oldRoot = home.filePath(QStringLiteral(".local/share/Group Containers/.com.corvanetech.Vellora"));
    QString backupName;
    {
        VelloraProcess app(env, {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Moving Song"))) << app.output().toStdString();
        // Counted as if the window had taken the keys once more, as it did after the import results' alert.
        int key = app.count(kDataFoldersMainKey) - 1;
        keyboard.press({kDataFoldersM});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 1 rows"))) << app.output().toStdString();
        // File ▸ Back Up Settings…, the fifth item from the bottom; Return saves the backup under its numbered name.
        keyboard.press({kDataFoldersAlt, kDataFoldersF});
        for (int i = 0; i < 5; ++i)
            keyboard.press({kDataFoldersUp});
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"CloudBackupWindowController\" became key")))
            << app.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"CloudBackupWindowController\" (Done)")))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(kDataFoldersMainKey, key + 2)) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("Moved the data from"))) << app.output().toStdString();
    }
    // Only XDG places: nothing of another desktop's tree, the log where state belongs.
    const QStringList files = filesBelow(home.path());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(file == QFileInfo(song).fileName() || file.startsWith(QLatin1String(".local/share/Vellora/")) ||
                    file.startsWith(QLatin1String(".cache/Vellora/")) || file.startsWith(QLatin1String(".config/")) ||
                    file.startsWith(QLatin1String(".local/state/Vellora/")) || file.startsWith(QLatin1String("run/")));
    }
    EXPECT_TRUE(files.contains(QStringLiteral(".local/share/Vellora/Tessalin.sqlite")))
        << files.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral(".local/state/Vellora/vellora.log")))
        << files.join(QLatin1Char('\n')).toStdString();
    for (const QString& file : files)
        if (file.startsWith(QLatin1String(".local/share/Vellora/Private Documents/Config Export/")))
            backupName = QFileInfo(file).fileName();
    ASSERT_FALSE(backupName.isEmpty()) << files.join(QLatin1Char('\n')).toStdString();

    // The tree as older versions kept it.
    for (const QString& name : QDir(data).entryList({QStringLiteral("Tessalin.sqlite*")}, QDir::Files))
        ASSERT_TRUE(
            moveInto(data + QLatin1Char('/') + name, oldRoot + QStringLiteral("/Library/Application Support/") + name));
    ASSERT_TRUE(
        moveInto(data + QStringLiteral("/Private Documents"), oldRoot + QStringLiteral("/Library/Private Documents")));
    if (QFileInfo::exists(data + QStringLiteral("/Documents")))
        ASSERT_TRUE(moveInto(data + QStringLiteral("/Documents"), oldRoot + QStringLiteral("/Documents")));

    // And the settings, the window state and the caches one level deeper, as the first versions here kept them.
    for (const QString& folder :
         {home.filePath(QStringLiteral(".config/Vellora")), data, home.filePath(QStringLiteral(".cache/Vellora"))})
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            ASSERT_TRUE(moveInto(folder + QLatin1Char('/') + name, folder + QStringLiteral("/Vellora/") + name));
    ASSERT_TRUE(QFileInfo::exists(data + QStringLiteral("/Vellora/SavedState.plist")));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the start that moves the old tree" : "the start after");
        VelloraProcess app(env, {});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Moving Song\""))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 1 rows"))) << app.output().toStdString();
        EXPECT_EQ(app.count(QStringLiteral("Moved the data from ") + oldRoot), run == 0 ? 1 : 0)
            << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(kDataFoldersMainKey)) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("Created new Vellora database.")))
            << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Private Documents/Config Export/") + backupName));
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Group Containers"))));
        for (const char* nested : {".config/Vellora/Vellora", ".local/share/Vellora/Vellora", ".cache/Vellora/Vellora"})
            EXPECT_FALSE(QFileInfo::exists(home.filePath(QString::fromLatin1(nested)))) << nested;
    }
}
