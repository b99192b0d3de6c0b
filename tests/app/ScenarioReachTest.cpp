// Every feature within reach of the real window: the marks list shown from its View menu key and its toolbar
// button, the song's Morphcue switched on from the Marks menu, Preferences opened from its menu key on the tab
// used last, and Ctrl+Q from the preferences window; the next start shows the lists as they were.
#include "ScenarioSupport.h"

#include "platform/foundation/PropertyList.h"

#include <QDirIterator>

using namespace scenario;

namespace {
constexpr unsigned long kReachM = 0x6d, kReachU = 0x75, kReachComma = 0x2c, kReachAlt = 0xffe9, kReachUp = 0xff52;

// The first song shown after none brings its switches along: the status line announces none of them.
void expectNoSwitchAnnounced(const VelloraProcess& app) {
    for (const char* text : {"Music EQ Bypassed", "Input EQ Bypassed", "Auto Loop Between Marks Disabled"})
        EXPECT_FALSE(app.output().contains(QStringLiteral("The status shows \"%1\"").arg(QLatin1String(text))))
            << text << app.output().toStdString();
}

QString reachStateFile(const Home& home) {
    QDirIterator files(home.path(), {QStringLiteral("SavedState.plist")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}
} // namespace

TEST(ScenarioReach, TheSideBarListsMorphcueAndPreferencesAreReachedFromTheirControls) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString song = home.filePath(QStringLiteral("Reach Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 12, 440));
    const QProcessEnvironment env = home.environment(x.display());
    {
        VelloraProcess app(env, {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Reach Song"))) << app.output().toStdString();
        // The View menu's key shows the marks list; the toolbar's button shows the up-next list, and hides it again.
        keyboard.press({XKeyboard::kControl, kReachM});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 0")))
            << app.output().toStdString();
        const auto button = app.lastPoint(QStringLiteral("upNextListButton shown at"));
        ASSERT_TRUE(button) << app.output().toStdString();
        pointer.click(*button);
        ASSERT_TRUE(app.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 1")))
            << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, kReachU});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The side bar shows the marks list 1, the up-next list 0")))
            << app.output().toStdString();

        // The Marks menu from its mnemonic; its last item is the song's Morphcue switch.
        keyboard.press({kReachAlt, kReachM});
        keyboard.press({kReachUp});
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Morphcue on for the current song"))) << app.output().toStdString();
        // A switch the user changed is announced in the status line.
        EXPECT_TRUE(app.waitFor(QStringLiteral("The status shows \"Morphcue Enabled\""))) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        expectNoSwitchAnnounced(app);
    }
    // The preferences were last left on the Advanced tab.
    const QString file = reachStateFile(home);
    ASSERT_FALSE(file.isEmpty());
    {
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QVariantMap state = platform::plist::read(in.readAll()).value_or(QVariant()).toMap();
        in.close();
        state.insert(QStringLiteral("prefsWindow"),
                     QVariantMap{{QStringLiteral("selectedTabIdentifier"), QStringLiteral("advanced")}});
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(*platform::plist::write(state, platform::PropertyListFormat::Binary));
    }
    {
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Reach Song\""))) << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("The main window became key"))) << next.output().toStdString();
        keyboard.press({XKeyboard::kControl, kReachComma});
        ASSERT_TRUE(next.waitFor(QStringLiteral("The preferences show the advanced tab")))
            << next.output().toStdString();
        // The tab the window loads with comes first; the one used last is what it shows.
        EXPECT_GT(next.output().lastIndexOf(QStringLiteral("The preferences show the advanced tab")),
                  next.output().lastIndexOf(QStringLiteral("The preferences show the playback tab")))
            << next.output().toStdString();
        EXPECT_TRUE(next.pollUntil([&] { return windowsTitled(x.display(), QStringLiteral("Advanced")) == 1; }));
        // The marks list came back shown, and Ctrl+Q quits from the preferences window too.
        EXPECT_TRUE(next.output().contains(QStringLiteral("Side bar controls: marks list 1, up-next list 0")))
            << next.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Saved the window state"))) << next.output().toStdString();
        expectNoSwitchAnnounced(next);
    }
}
