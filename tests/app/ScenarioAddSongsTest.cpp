// Songs added through the add-songs panel as a new user would: a folder of songs chosen in the panel comes in, its
// first song ready to play, and the library button's hint shows once; then the panel's choice to play songs where
// they are, clicked, leaves the next folder's songs out of the library's own folder. The choice lasts to the next
// start, which shows no hint.
#include "ScenarioSupport.h"

#include <QDirIterator>

using namespace scenario;

namespace {
constexpr unsigned long kAddSongsAlt = 0xffe9;

// Whether a file of that name lies anywhere under the folder (the library keeps its copies in the data folder).
bool addSongsFileUnder(const QString& folder, const QString& name) {
    QDirIterator files(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return files.hasNext();
}

// Types the path into the panel's name field and confirms it; the field's completion may take the first Return.
bool addSongsChoose(VelloraProcess& app, XKeyboard& keyboard, const QString& path, int times) {
    keyboard.type(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        keyboard.press({XKeyboard::kReturn});
        if (app.waitFor(QStringLiteral("The open panel chose 1 files"), times, attempt < 2 ? 5000 : kEventTimeoutMs))
            return true;
    }
    return false;
}
// Without a window manager nothing may hand the main window the keys back when a panel or an alert goes: a click
// into its waveform does, as a desktop's would. `before`: how often it had become key before the panel or alert.
void addSongsKeysBack(VelloraProcess& app, XMouse& pointer, int before) {
    const QString became = QStringLiteral("The main window became key");
    if (!app.waitFor(became, before + 1, 5000)) {
        const auto waveform = app.lastPoint(QStringLiteral("MacZoomedWaveformViewController shown at"));
        ASSERT_TRUE(waveform) << app.output().toStdString();
        pointer.click(*waveform);
    }
    ASSERT_TRUE(app.waitFor(became, before + 1)) << app.output().toStdString();
}

// Confirms the import results with Return and waits for the main window to hold the keys again. Without a window
// manager the X focus may reach the alert a moment after it is shown: the key is pressed again, and the alert's own
// default button (where it was last shown) clicked, until it closes.
void addSongsCloseResults(VelloraProcess& app, XKeyboard& keyboard, XMouse& pointer, int times) {
    ASSERT_TRUE(app.waitForImportResultsKey()) << app.output().toStdString();
    const int before = app.count(QStringLiteral("The main window became key"));
    const QString closed = QStringLiteral("Closed the import results");
    const QString button = QStringLiteral("Alert \"cvnAlert\" default button at");
    bool done = false;
    for (int attempt = 0; attempt < 4 && !done; ++attempt) {
        keyboard.press({XKeyboard::kReturn});
        done = app.waitFor(closed, times, 3000);
        if (!done && app.count(button) >= times) {
            pointer.click(*app.lastPoint(button));
            done = app.waitFor(closed, times, 3000);
        }
    }
    ASSERT_TRUE(done || app.waitFor(closed, times)) << app.output().toStdString();
    addSongsKeysBack(app, pointer, before);
}
} // namespace

TEST(ScenarioAddSongs, AFolderChosenInThePanelComesInCopiedOrPlayedWhereItIs) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString copied = home.filePath(QStringLiteral("Practice Set"));
    const QString linked = home.filePath(QStringLiteral("Linked Set"));
    ASSERT_TRUE(QDir().mkpath(copied) && QDir().mkpath(linked));
    ASSERT_TRUE(home.makeSine(copied + QStringLiteral("/Scale One.wav"), 3, 440));
    ASSERT_TRUE(home.makeSine(copied + QStringLiteral("/Scale Two.wav"), 3, 550));
    ASSERT_TRUE(home.makeSine(linked + QStringLiteral("/Linked One.wav"), 3, 660));
    ASSERT_TRUE(home.makeSine(linked + QStringLiteral("/Linked Two.wav"), 3, 770));
    const QString data = home.filePath(QStringLiteral(".local/share"));
    const QProcessEnvironment env = home.environment(x.display());
    {
        VelloraProcess app(env, {});
        ASSERT_TRUE(app.waitForMainWindowKeys()) << app.output().toStdString();
        // File > Add to Vellora… with a folder: both its songs come in, copied into the library.
        keyboard.press({XKeyboard::kControl, XKeyboard::key('o')});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The open panel became key"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The open panel offers to play songs where they are: off")))
            << app.output().toStdString();
        ASSERT_TRUE(addSongsChoose(app, keyboard, copied, 1)) << app.output().toStdString();
        ASSERT_NO_FATAL_FAILURE(addSongsCloseResults(app, keyboard, pointer, 1));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Scale One\""))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();
        // The first song ready after none: the library button says where the songs are, once.
        ASSERT_TRUE(app.waitFor(QStringLiteral("The tunes button hint shows"))) << app.output().toStdString();
        EXPECT_TRUE(addSongsFileUnder(data, QStringLiteral("Scale One.wav")));
        EXPECT_TRUE(addSongsFileUnder(data, QStringLiteral("Scale Two.wav")));

        // Again, with the panel's choice clicked on: the songs play from their folder.
        keyboard.press({XKeyboard::kControl, XKeyboard::key('o')});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The open panel became key"), 2)) << app.output().toStdString();
        ASSERT_TRUE(app.pollUntil([&] {
            return app.count(QStringLiteral("linkToAddToVelloraSongsCheckBox shown at")) > 0 &&
                   app.count(QStringLiteral("The open panel offers to play songs where they are")) >= 2;
        })) << app.output().toStdString();
        const auto box = app.lastPoint(QStringLiteral("linkToAddToVelloraSongsCheckBox shown at"));
        ASSERT_TRUE(box) << app.output().toStdString();
        pointer.click(*box);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Songs added through the panel play where they are")))
            << app.output().toStdString();
        // The name field's mnemonic gives it the keys back.
        keyboard.press({kAddSongsAlt, XKeyboard::key('n')});
        ASSERT_TRUE(addSongsChoose(app, keyboard, linked, 2)) << app.output().toStdString();
        ASSERT_NO_FATAL_FAILURE(addSongsCloseResults(app, keyboard, pointer, 2));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Linked One\""))) << app.output().toStdString();
        EXPECT_EQ(app.count(QStringLiteral("The tunes button hint shows")), 1) << app.output().toStdString();
        EXPECT_FALSE(addSongsFileUnder(data, QStringLiteral("Linked One.wav")));
        EXPECT_FALSE(addSongsFileUnder(data, QStringLiteral("Linked Two.wav")));
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }
    {
        // The next start: the choice is still on, and a restored window gives no hint.
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Linked One\""))) << next.output().toStdString();
        ASSERT_TRUE(next.waitForMainWindowKeys()) << next.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::key('o')});
        ASSERT_TRUE(next.waitFor(QStringLiteral("The open panel offers to play songs where they are: on")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("The open panel became key"))) << next.output().toStdString();
        EXPECT_EQ(next.count(QStringLiteral("The tunes button hint shows")), 0) << next.output().toStdString();
        // A quit with the panel open ends it and the run.
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
        EXPECT_FALSE(next.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << next.output().toStdString();
    }
}
