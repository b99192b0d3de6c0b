// The handles of the close view in the real window: a mark relabelled from its menu shows its new short label on
// its handle, "Edit Mark" opens the marks editor, and loop B dragged past the view's right edge takes the view
// along; after a restart the loop is there again, and the Morphcue switch of the marks list turns Morphcue on.
#include "ScenarioSupport.h"

#include <QRegularExpression>
#include <QSize>
#include <algorithm>

using namespace scenario;

namespace {

constexpr unsigned long kMarkKey = 0x6d, kDownKey = 0xff54, kRightKey = 0xff53;
constexpr double kCloseSecondsPerPoint = 0.009;

std::optional<QSize> markHandlesLastSize(const QString& output, const QString& prefix) {
    const QRegularExpression re(QRegularExpression::escape(prefix) +
                                QStringLiteral(" -?[0-9]+,-?[0-9]+ size ([0-9]+)x([0-9]+)"));
    std::optional<QSize> found;
    for (auto it = re.globalMatch(output); it.hasNext();) {
        const auto match = it.next();
        found = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return found;
}

// The grey levels of a box of the screen, row by row.
std::vector<int> markHandlesBox(XScreen& screen, const QPoint& centre, int half) {
    std::vector<int> levels;
    for (int y = centre.y() - half; y <= centre.y() + half; y += 2) {
        const std::vector<int> row = screen.row(centre.x() - half, y, 2 * half);
        levels.insert(levels.end(), row.begin(), row.end());
    }
    return levels;
}

} // namespace

TEST(ScenarioMarkHandles, ARelabelledMarkShowsItsLabelAndLoopBDraggedPastTheEdgeTakesTheCloseViewAlong) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    XScreen screen(x.display());
    ASSERT_TRUE(screen.isOpen()) << x.display().toStdString();
    const QString song = home.filePath(QStringLiteral("Handles Song.wav"));
    ASSERT_TRUE(home.makeTremolo(song, 40, 330, 1.7));
    double loopB = 0;
    {
        VelloraProcess app(home.environment(x.display()), {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Handles Song"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Close waveform shows waveform peaks:"))) << app.output().toStdString();
        for (const char* control : {"loopAButton", "loopBButton"})
            ASSERT_TRUE(app.waitFor(QStringLiteral("%1 shown at").arg(QLatin1String(control))))
                << control << app.output().toStdString();
        const auto at = [&](const QString& line) {
            const auto point = app.lastPoint(line);
            EXPECT_TRUE(point) << line.toStdString() << app.output().toStdString();
            return point.value_or(QPoint());
        };

        // While the song plays: a mark at 2 s (the Add Mark key), A at 3 s and B at 5 s from the loop panel.
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes 2 s"))) << app.output().toStdString();
        keyboard.press({kMarkKey});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes 3 s"))) << app.output().toStdString();
        int loopLines = app.count(QStringLiteral("Loop from "));
        mouse.click(at(QStringLiteral("loopAButton shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLines + 1)) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes 5 s"))) << app.output().toStdString();
        loopLines = app.count(QStringLiteral("Loop from "));
        mouse.click(at(QStringLiteral("loopBButton shown at")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLines + 1)) << app.output().toStdString();
        keyboard.press({XKeyboard::kSpace});
        ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
        const double firstB = app.lastNumber(QStringLiteral("Loop from [0-9.]+ s to ([0-9.]+) s")).value_or(0);

        // The close view at rest, its playhead in the middle.
        const QString close = QStringLiteral("MacZoomedWaveformViewController shown at");
        const auto centre = app.lastPoint(close);
        const auto size = markHandlesLastSize(app.output(), close);
        ASSERT_TRUE(centre && size) << app.output().toStdString();
        const int right = centre->x() + size->width() / 2;
        const QString markHandle = QStringLiteral("closeWaveFormControl mark 1 handle shown at");
        const QString bHandle = QStringLiteral("closeWaveFormControl loop B handle shown at");
        ASSERT_TRUE(app.waitFor(markHandle)) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(bHandle)) << app.output().toStdString();
        // The view comes to rest a moment after a stop or a drag: its handles stop moving (fifteen looks alike).
        const auto settle = [&] {
            int alike = 0, seen = -1;
            return app.pollUntil([&] {
                const int now = app.count(QStringLiteral("closeWaveFormControl"));
                alike = now == seen ? alike + 1 : 0;
                seen = now;
                return alike >= 15;
            });
        };
        ASSERT_TRUE(settle());

        // Loop B dragged past the right edge of the close view, the pointer held there and moved a little: the
        // view scrolls along, so B goes well past what the view showed, and its handle stays in sight.
        const QPoint b = at(bHandle);
        const double shownUpTo = firstB + (right - b.x()) * kCloseSecondsPerPoint;
        loopLines = app.count(QStringLiteral("Loop from "));
        const QString scrolled = QStringLiteral("closeWaveFormControl scrolled its view by");
        mouse.moveTo(b.x(), b.y());
        mouse.press(true);
        const int atStart = app.count(scrolled);
        for (int k = 1; k <= 10; ++k)
            mouse.moveTo(b.x() + (right + 30 - b.x()) * k / 10, b.y());
        EXPECT_TRUE(app.waitFor(scrolled, atStart + 1)) << "the edge" << app.output().toStdString();
        // Each move past the edge scrolls once it has been seen (the server folds moves it has not delivered yet).
        for (int k = 0; k < 6; ++k) {
            const int scrolls = app.count(scrolled);
            mouse.moveTo(right + (k % 2 ? 30 : 40), b.y());
            EXPECT_TRUE(app.waitFor(scrolled, scrolls + 1)) << "move " << k << app.output().toStdString();
        }
        mouse.press(false);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Loop from "), loopLines + 1)) << app.output().toStdString();
        ASSERT_TRUE(app.pollUntil([&] {
            loopB = app.lastNumber(QStringLiteral("Loop from [0-9.]+ s to ([0-9.]+) s")).value_or(0);
            return loopB > shownUpTo + 0.8;
        })) << "B reached only "
            << loopB << " s, the view showed up to " << shownUpTo << " s (B was " << firstB << " s)\n"
            << app.output().toStdString();
        EXPECT_TRUE(app.pollUntil([&] {
            const auto shown = app.lastPoint(bHandle);
            return shown && shown->x() <= right && shown->x() > centre->x();
        })) << "the view did not follow the handle\n"
            << app.output().toStdString();

        ASSERT_TRUE(settle());

        // Relabelled from its menu (Label, the first preset: Intro, "I"): the handle shows the new short label.
        const QPoint mark = at(markHandle);
        const std::vector<int> before = markHandlesBox(screen, mark, 12);
        const QString menu = QStringLiteral("audioMarkContextMenu opened at");
        int menus = app.count(menu);
        mouse.rightClick(mark);
        ASSERT_TRUE(app.waitFor(menu, menus + 1)) << app.output().toStdString();
        keyboard.press({kDownKey});
        keyboard.press({kDownKey});
        keyboard.press({kRightKey});
        ASSERT_TRUE(app.waitFor(QStringLiteral("labelMenu shown at"))) << app.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        EXPECT_TRUE(app.pollUntil([&] { return markHandlesBox(screen, mark, 12) != before; }))
            << "the handle kept its old label\n"
            << app.output().toStdString();

        // "Edit Mark" in the mark's menu opens the marks editor.
        ASSERT_TRUE(settle());
        menus = app.count(menu);
        mouse.rightClick(at(markHandle));
        ASSERT_TRUE(app.waitFor(menu, menus + 1)) << app.output().toStdString();
        keyboard.press({kDownKey});
        keyboard.press({XKeyboard::kReturn});
        EXPECT_TRUE(app.waitFor(QStringLiteral("MacMarksEditorWindowController shown at")))
            << app.output().toStdString();

        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
        // Where B ended when the run did.
        loopB = app.lastNumber(QStringLiteral("Loop from [0-9.]+ s to ([0-9.]+) s")).value_or(0);
    }

    // Started again: the loop comes back with its B.
    VelloraProcess again(home.environment(x.display()), {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("The main window became key"))) << again.output().toStdString();
    ASSERT_TRUE(again.waitFor(QStringLiteral("Loop from "))) << again.output().toStdString();
    EXPECT_TRUE(again.pollUntil([&] {
        const double b = again.lastNumber(QStringLiteral("Loop from [0-9.]+ s to ([0-9.]+) s")).value_or(0);
        return std::abs(b - loopB) < 0.01;
    })) << again.output().toStdString();

    // The marks list (View > Marks List), its Morphcue panel from the list's button, and the song's Morphcue
    // switched on at the head of the panel.
    // The side bar and the panel slide in: a control is clicked once it has stopped moving (fifteen looks alike).
    const auto restingPoint = [&](const QString& line) {
        int alike = 0, seen = -1;
        EXPECT_TRUE(again.pollUntil([&] {
            const int now = again.count(line);
            alike = now > 0 && now == seen ? alike + 1 : 0;
            seen = now;
            return alike >= 15;
        })) << line.toStdString()
            << again.output().toStdString();
        return again.lastPoint(line).value_or(QPoint());
    };
    keyboard.press({XKeyboard::kControl, kMarkKey});
    mouse.click(restingPoint(QStringLiteral("morphcueEditorButton shown at")));
    mouse.click(restingPoint(QStringLiteral("morphcueSwitch shown at")));
    EXPECT_TRUE(again.waitFor(QStringLiteral("Morphcue on from the marks list's switch")))
        << again.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
