// A mark's scheduled tempo change in the real window: a mark added and opened in the mark editor, its tempo change
// set with the editor's box and field, the song's Morphcue switched on from the Marks menu, and the change heard
// where the song passes the mark; left standing past the mark and started again, the song comes back at the mark's
// tempo without a word about Morphcue, Morphcue is still on for the song and the mark changes the tempo once more.
#include "ScenarioSupport.h"

#include <cmath>

using namespace scenario;

namespace {

constexpr unsigned long kMorphcueAlt = 0xffe9;

// A change of the tempo heard (in per cent), and where the song was heard then.
struct MorphcueHeard {
    double change = 0;
    double at = -1;
};

std::vector<MorphcueHeard> morphcueHeardChanges(const QString& output) {
    std::vector<MorphcueHeard> heard;
    const QRegularExpression re(QStringLiteral("The song is heard at tempo change (-?[0-9.]+) from (-?[0-9.]+) s"));
    for (auto it = re.globalMatch(output); it.hasNext();) {
        const auto m = it.next();
        heard.push_back({m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return heard;
}

// Once the song is heard at its own tempo again (set back by the jump before the mark, when `changedByTheJump`),
// plays from where it stands (the transport's button at `play`) until it is heard at half speed (a tempo change of
// -50 %): the change comes where the song passes the mark, not before it. (The position is read as the change is
// told on the main thread: it may lag what is heard, never lead it.)
void morphcuePlayAndHearTheMark(VelloraProcess& app, XMouse& pointer, QPoint play, double markAt,
                                bool changedByTheJump = true) {
    ASSERT_TRUE(app.pollUntil([&] {
        const auto heard = morphcueHeardChanges(app.output());
        return !heard.empty() && std::abs(heard.back().change) < 0.01;
    })) << "not back at its own tempo\n"
        << app.output().toStdString();
    const auto before = morphcueHeardChanges(app.output());
    if (changedByTheJump)
        EXPECT_LT(before.back().at, markAt - 0.1) << app.output().toStdString();
    pointer.click(play);
    ASSERT_TRUE(app.pollUntil([&] {
        const auto heard = morphcueHeardChanges(app.output());
        return heard.size() > before.size() && std::abs(heard.back().change + 50.0) < 0.01;
    })) << "no tempo change heard\n"
        << app.output().toStdString();
    const auto heard = morphcueHeardChanges(app.output());
    // Nothing else was heard on the way to the mark.
    EXPECT_EQ(heard.size(), before.size() + 1) << app.output().toStdString();
    EXPECT_GT(heard.back().at, markAt - 0.1) << app.output().toStdString();
}

// Opens the Marks menu from its mnemonic and clicks its Morphcue item where the menu shows it.
void morphcueSwitchFromMenu(VelloraProcess& app, XKeyboard& keyboard, XMouse& pointer) {
    const QString item = QStringLiteral("morphcueMenuItem item shown at");
    const int shown = app.count(item);
    keyboard.press({kMorphcueAlt, XKeyboard::key('m')});
    ASSERT_TRUE(app.waitFor(item, shown + 1)) << app.output().toStdString();
    pointer.click(*app.lastPoint(item));
}

} // namespace

TEST(ScenarioMorphcue, AMarksTempoChangeSetInTheEditorIsHeardAtTheMarkOnceMorphcueIsOnAndAfterARestart) {
    VELLORA_SCENARIO_DESK(keyboard, pointer);
    const QString song = home.filePath(QStringLiteral("Morphcue Song.wav"));
    ASSERT_TRUE(home.makeTremolo(song, 16, 330, 2.0));
    const QProcessEnvironment env = home.environment(x.display());
    double markAt = 0;
    {
        VelloraProcess app(env, {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Morphcue Song"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("playButton shown at"))) << app.output().toStdString();
        const QPoint play = *app.lastPoint(QStringLiteral("playButton shown at"));

        // A mark at 2 s, opened in the editor (Add Mark and Edit) while the song stands there.
        jumpWithThePositionSheet(app, keyboard, 2);
        ASSERT_TRUE(app.waitFor(QStringLiteral("The position sheet sets 2 s"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitForMainWindowKeys()) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::key('e')});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 1 rows"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("MacMarksEditorWindowController shown at")))
            << app.output().toStdString();
        markAt = 2.0;

        // The tempo change: its box ticked, then half speed typed into its field and ended with Return, which the
        // field keeps (the song does not start).
        ASSERT_TRUE(app.waitFor(QStringLiteral("changeFlagTempoCheckBox shown at"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("tempoTextField shown at"))) << app.output().toStdString();
        // The first click brings the editor's window forward; the field is clicked once the window has the
        // keyboard (else the window gives the keyboard to its first field), and again until what is typed reads
        // there.
        pointer.click(*app.lastPoint(QStringLiteral("changeFlagTempoCheckBox shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("The mark editor became key"))) << app.output().toStdString();
        const QString focused = QStringLiteral("The tempoTextField has the keyboard");
        const QString reads = QStringLiteral("The tempoTextField reads \"0.5\"");
        bool typed = false;
        for (int attempt = 0; attempt < 4 && !typed; ++attempt) {
            const int focus = app.count(focused), before = app.count(reads);
            pointer.click(*app.lastPoint(QStringLiteral("tempoTextField shown at")));
            if (!app.waitFor(focused, focus + 1, attempt < 3 ? 3000 : kEventTimeoutMs))
                continue;
            keyboard.press({XKeyboard::kControl, XKeyboard::key('a')});
            keyboard.type(QStringLiteral("0.5"));
            typed = app.waitFor(reads, before + 1, attempt < 3 ? 3000 : kEventTimeoutMs);
        }
        ASSERT_TRUE(typed) << app.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        // The field shows the value it took, as a speed factor.
        ASSERT_TRUE(app.waitFor(QStringLiteral("The tempoTextField reads \"0.50x\""))) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("Playback started at"))) << app.output().toStdString();

        // With Morphcue off the song plays through the mark at its own tempo.
        const int heardOff = int(morphcueHeardChanges(app.output()).size());
        pointer.click(play);
        ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes 3 s"))) << app.output().toStdString();
        pointer.click(play);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
        EXPECT_EQ(int(morphcueHeardChanges(app.output()).size()), heardOff) << app.output().toStdString();

        // Morphcue on from the Marks menu of the main window; from 1 s the song plays through the mark.
        ASSERT_TRUE(app.waitForMainWindowKeys()) << app.output().toStdString();
        morphcueSwitchFromMenu(app, keyboard, pointer);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Morphcue on for the current song"))) << app.output().toStdString();
        jumpWithThePositionSheet(app, keyboard, 1);
        morphcuePlayAndHearTheMark(app, pointer, play, markAt);
        // Paused past the mark, where its change holds, and left standing there.
        const QString third = QStringLiteral("The playhead passes 3 s");
        ASSERT_TRUE(app.waitFor(third, app.count(third) + 1)) << app.output().toStdString();
        const int stops = app.count(QStringLiteral("Playback stopped at"));
        pointer.click(play);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"), stops + 1)) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    }

    // Started again: the mark changes the tempo again where the song passes it, and the Marks menu shows
    // Morphcue on for the song (and switches it off, which is told).
    VelloraProcess next(env, {});
    ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Morphcue Song\""))) << next.output().toStdString();
    ASSERT_TRUE(next.waitFor(QStringLiteral("The play button is enabled"))) << next.output().toStdString();
    ASSERT_TRUE(next.waitFor(QStringLiteral("playButton shown at"))) << next.output().toStdString();
    ASSERT_TRUE(next.waitForMainWindowKeys()) << next.output().toStdString();
    const QPoint playAgain = *next.lastPoint(QStringLiteral("playButton shown at"));
    // The song comes back standing past the mark, at the mark's tempo (as a jump there gives it), and plays on at
    // it; the musician did nothing to Morphcue, so nothing announces it.
    ASSERT_TRUE(next.pollUntil([&] {
        const auto heard = morphcueHeardChanges(next.output());
        return !heard.empty() && std::abs(heard.back().change + 50.0) < 0.01;
    })) << "not back at the mark's tempo\n"
        << next.output().toStdString();
    const int heardBefore = int(morphcueHeardChanges(next.output()).size());
    pointer.click(playAgain);
    ASSERT_TRUE(next.waitFor(QStringLiteral("The playhead passes 4 s"))) << next.output().toStdString();
    EXPECT_EQ(int(morphcueHeardChanges(next.output()).size()), heardBefore) << next.output().toStdString();
    pointer.click(playAgain);
    ASSERT_TRUE(next.waitFor(QStringLiteral("Playback stopped at"))) << next.output().toStdString();
    EXPECT_FALSE(next.output().contains(QStringLiteral("The status shows \"Morphcue"))) << next.output().toStdString();
    ASSERT_TRUE(next.waitForMainWindowKeys()) << next.output().toStdString();
    jumpWithThePositionSheet(next, keyboard, 1);
    morphcuePlayAndHearTheMark(next, pointer, playAgain, markAt);
    const int stops = next.count(QStringLiteral("Playback stopped at"));
    pointer.click(playAgain);
    ASSERT_TRUE(next.waitFor(QStringLiteral("Playback stopped at"), stops + 1)) << next.output().toStdString();
    ASSERT_TRUE(next.waitForMainWindowKeys()) << next.output().toStdString();
    const QString item = QStringLiteral("morphcueMenuItem item shown at");
    keyboard.press({kMorphcueAlt, XKeyboard::key('m')});
    ASSERT_TRUE(next.waitFor(item)) << next.output().toStdString();
    const QString shown = next.output().mid(next.output().lastIndexOf(item)).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" checked"))) << shown.toStdString();
    pointer.click(*next.lastPoint(item));
    ASSERT_TRUE(next.waitFor(QStringLiteral("Morphcue off for the current song"))) << next.output().toStdString();
    EXPECT_TRUE(next.waitFor(QStringLiteral("The status shows \"Morphcue Disabled\""))) << next.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
    EXPECT_FALSE(next.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << next.output().toStdString();
}
