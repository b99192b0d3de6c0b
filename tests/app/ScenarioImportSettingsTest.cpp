// A settings file imported in the real window: File ▸ Import Settings… opens its panel, the chosen file is stored as
// a user backup by the importer the application installs, the import results say so, and their OK opens the
// restore sheet, which lists the stored file.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kImportSettingsShift = 0xffe1, kImportSettingsAlt = 0xffe9, kImportSettingsUp = 0xff52;

// Types text as a hand would: capitals with Shift held (the X server's keysym of a letter is its lower-case key).
void typeImportSettingsText(XKeyboard& keyboard, const QString& text) {
    for (QChar c : text) {
        const char ascii = c.toLatin1();
        if (c.isUpper())
            keyboard.press({kImportSettingsShift, XKeyboard::key(char(c.toLower().toLatin1()))});
        else
            keyboard.press({XKeyboard::key(ascii)});
    }
}
} // namespace

TEST(ScenarioImportSettings, ImportSettingsStoresTheFileAndOpensTheRestoreSheetOnIt) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Settings Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 6, 440));
    // A settings file as another computer's Vellora exports it: one song's marks.
    const QString settings = home.filePath(QStringLiteral("shared.vlcfg"));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"version": 1, "trackData": [{"title": "Elsewhere", "artist": "Someone", "albumTitle": "",
                      "persistentID": "1234", "audioMarks": [{"time": 1.5, "label": "Verse"}]}]})");
    }
    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Settings Song"))) << app.output().toStdString();

    // The File menu opens on its first item; Up wraps round to Quit, and Import Settings… is the fifth above it
    // (Preferences…, Get Info, Restore from Backup… and Back Up Settings… come between).
    keyboard.press({kImportSettingsAlt, XKeyboard::key('f')});
    for (int i = 0; i < 6; ++i)
        keyboard.press({kImportSettingsUp});
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The panel \"settingsImportPanel\" became key")))
        << app.output().toStdString();
    typeImportSettingsText(keyboard, settings);
    const int shown = app.count(QStringLiteral("Showing the import results"));
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Stored the settings file shared.vlcfg as the user backup \"shared\"")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the import results"), shown + 1)) << app.output().toStdString();
    EXPECT_TRUE(app.waitFor(QStringLiteral("Import results: Successfully imported 1 configuration file.")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitForImportResultsKey()) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    // The results' OK opens the restore sheet, with the stored file among its backups.
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"CloudRestoreWindowController\" became key (1 backups")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
