// The waveforms in the real window: the analyzer's peaks of an imported song reach the whole-song pane while the
// song plays on the null device and stay through a pause; the close view glides under its fixed playhead, and
// dragging the whole-song playhead seeks the song, a quick drag of many steps included.
#include "ScenarioSupport.h"

#include <QRegularExpression>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace scenario;

namespace {

// The shift (in pixels, leftwards) that best lines `later` up with `earlier`, leaving out the columns of the
// fixed playhead; the second value is the mean grey difference left at that shift.
std::pair<int, double> bestShift(const std::vector<int>& earlier, const std::vector<int>& later, int playhead,
                                 int maximum) {
    std::pair<int, double> best{0, 1e9};
    const int width = int(std::min(earlier.size(), later.size()));
    for (int shift = 0; shift <= maximum && shift < width / 2; ++shift) {
        long sum = 0, n = 0;
        for (int x = 0; x + shift < width; ++x) {
            if (std::abs(x - playhead) < 4 || std::abs(x + shift - playhead) < 4)
                continue;
            sum += std::abs(earlier[size_t(x + shift)] - later[size_t(x)]);
            ++n;
        }
        const double mean = n ? double(sum) / double(n) : 1e9;
        if (mean < best.second)
            best = {shift, mean};
    }
    return best;
}

std::optional<QSize> lastSize(const QString& output, const QString& prefix) {
    const QRegularExpression re(QRegularExpression::escape(prefix) +
                                QStringLiteral(" -?[0-9]+,-?[0-9]+ size ([0-9]+)x([0-9]+)"));
    std::optional<QSize> found;
    for (auto it = re.globalMatch(output); it.hasNext();) {
        const auto match = it.next();
        found = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return found;
}

} // namespace

TEST(ScenarioWaveform, TheImportedSongsPeaksReachTheWholeSongView) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Waveform Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));
    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Waveform Song"))) << app.output().toStdString();
    // 20 s at one value per 396 frames of 44.1 kHz.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Whole-song waveform shows waveform peaks:"))) << app.output().toStdString();
    const auto values = app.lastNumber(QStringLiteral("Whole-song waveform shows waveform peaks: ([0-9]+) values"));
    ASSERT_TRUE(values);
    EXPECT_NEAR(*values, 20 * 44100.0 / 396.0, 3);
    const auto points =
        app.lastNumber(QStringLiteral("Whole-song waveform shows waveform peaks: [0-9]+ values in ([0-9]+) points"));
    ASSERT_TRUE(points);
    EXPECT_GT(*points, 100); // fitted to the window's width, not the song's length
    EXPECT_LT(*points, 3000);
    // Playing and pausing keeps the peaks: no second reading clears them.
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}

TEST(ScenarioWaveform, TheCloseViewGlidesUnderAFixedPlayheadAndDraggingThePlayheadSeeks) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    XScreen screen(x.display());
    ASSERT_TRUE(screen.isOpen()) << x.display().toStdString();
    const QString song = home.filePath(QStringLiteral("Gliding Song.wav"));
    ASSERT_TRUE(home.makeTremolo(song, 60, 330, 1.7));
    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Gliding Song"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Close waveform shows waveform peaks:"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("waveFormControl playhead handle shown at"))) << app.output().toStdString();
    const auto handleAtStart = app.lastPoint(QStringLiteral("waveFormControl playhead handle shown at"));
    const QString close = QStringLiteral("MacZoomedWaveformViewController shown at");
    ASSERT_TRUE(app.waitFor(close)) << app.output().toStdString();
    const auto centre = app.lastPoint(close);
    const auto size = lastSize(app.output(), close);
    ASSERT_TRUE(centre && size);
    // A row through the lower lobe of the waveform, across the close view but for its edges (the screen is
    // 1280 points wide).
    const int left = std::max(0, centre->x() - size->width() / 2 + 4), y = centre->y() + size->height() / 6;
    const int width = std::min(centre->x() + size->width() / 2 - 4, 1280) - left;
    const int playhead = centre->x() - left;
    const auto sample = [&] { return screen.row(left, y, width); };
    // The picture once it has come to rest: fifteen samples in a row alike.
    const auto settled = [&] {
        std::vector<int> before = sample(), now;
        int alike = 0;
        EXPECT_TRUE(app.pollUntil([&] {
            now = sample();
            alike = now == before ? alike + 1 : 0;
            before = now;
            return alike >= 15;
        }));
        return now;
    };

    // The picture before playing, with the start of the song under the playhead: every later picture is this one
    // moved left by the time played, under the playhead that stayed.
    const std::vector<int> initial = settled();
    ASSERT_EQ(int(initial.size()), width);
    EXPECT_GT(*std::max_element(initial.begin(), initial.end()) - *std::min_element(initial.begin(), initial.end()), 40)
        << "the row crosses the waveform";
    // 0.009 s of the song per point. The view comes to rest a moment after the pause is logged (its last move
    // comes through the main queue after it), and the player's last positions may come after the pause too (they
    // are logged as the song's rest): the picture is watched until it shows the time logged last.
    std::pair<int, double> shown;
    double rest = 0;
    const auto restsAt = [&] {
        return app.pollUntil([&] {
            rest =
                app.lastNumber(QStringLiteral("(?:Playback stopped|The playhead rests) at ([0-9.]+) s")).value_or(-1);
            shown = bestShift(initial, sample(), playhead, width / 2);
            return std::abs(shown.first - rest / 0.009) <= 6 && shown.second < 12.0;
        });
    };

    // Play a moment and pause.
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
    EXPECT_TRUE(restsAt()) << "at " << rest << " s the picture moved " << shown.first
                           << " points, with a mean difference of " << shown.second << app.output().toStdString();
    const double first = rest;

    // Play on until the picture has moved well along, then pause again.
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback running at"), 2)) << app.output().toStdString();
    ASSERT_TRUE(app.pollUntil([&] {
        return bestShift(initial, sample(), playhead, width / 2).first > first / 0.009 + 120;
    })) << "the close view does not glide";
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"), 2)) << app.output().toStdString();
    EXPECT_TRUE(restsAt()) << "at " << rest << " s the picture moved " << shown.first
                           << " points, with a mean difference of " << shown.second << app.output().toStdString();
    const double second = rest;

    // Drag the whole-song playhead to the middle of the song: playing again starts there. The handle stands where
    // the time puts it along the view less its margins (it stood at the left margin at the start).
    const QString whole = QStringLiteral("MacScrubberWaveformViewController shown at");
    const auto wholeCentre = app.lastPoint(whole);
    const auto wholeSize = lastSize(app.output(), whole);
    ASSERT_TRUE(wholeCentre && wholeSize && handleAtStart) << app.output().toStdString();
    const int margin = handleAtStart->x() - (wholeCentre->x() - wholeSize->width() / 2);
    const double track = wholeSize->width() - 2.0 * margin;
    const QPoint handle(handleAtStart->x() + int(std::lround(second / 60.0 * track)), handleAtStart->y());
    mouse.drag(handle, QPoint(wholeCentre->x(), handle.y()));
    ASSERT_TRUE(app.pollUntil([&] {
        const auto now = app.lastPoint(QStringLiteral("waveFormControl playhead handle shown at"));
        return now && std::abs(now->x() - wholeCentre->x()) < 6;
    })) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"), 3)) << app.output().toStdString();
    const auto started = app.lastNumber(QStringLiteral("Playback started at ([0-9.]+) s"));
    ASSERT_TRUE(started);
    EXPECT_NEAR(*started, 30.0, 3.0) << "the drag seeked the song";
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"), 3)) << app.output().toStdString();

    // A quick drag of many small steps back to a quarter of the song: the seeks wait for the display's frames,
    // and the playhead ends where the pointer let go.
    const auto dragged = app.lastPoint(QStringLiteral("waveFormControl playhead handle shown at"));
    ASSERT_TRUE(dragged);
    const QPoint quarter(handleAtStart->x() + int(std::lround(track / 4)), handle.y());
    mouse.drag(QPoint(dragged->x(), handle.y()), quarter, 60);
    ASSERT_TRUE(app.pollUntil([&] {
        const auto now = app.lastPoint(QStringLiteral("waveFormControl playhead handle shown at"));
        return now && std::abs(now->x() - quarter.x()) < 3;
    })) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"), 4)) << app.output().toStdString();
    const auto restarted = app.lastNumber(QStringLiteral("Playback started at ([0-9.]+) s"));
    ASSERT_TRUE(restarted);
    EXPECT_NEAR(*restarted, 15.0, 0.5) << "the last seek went where the pointer let go";
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"), 4)) << app.output().toStdString();

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}
