/*
 * Checks how waveform samples become lines, colour runs, repaint strips and cached tiles. The
 * planning tests set fields of a fake source, which the helper reads through its two data source
 * pointers, and compare the plan for a dirty rectangle with exact columns and coordinates. Tests
 * that change the samples, offset or drawing type call refreshFromDataSourceAndView before
 * planning again, whereas changed loop settings take effect without it. The strip tests run on a
 * virtual clock and drain the main queue by hand, so deferred steps happen at known moments. The
 * last tests compare rendered pixels.
 */
#include "ui/waveform/ScrollableWaveFormHelper.h"
#include "ui/waveform/MacScrollableWaveformView.h"

#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// A data source with a fixed buffer and loop.
struct FixedSource : CVNScrollableWaveFormDataSource, CVNScrollableWaveFormDynamicDataSource {
    QByteArray data;
    // Reported as it stands and held apart from data, so a test can claim more samples than the
    // buffer holds.
    uint64_t count = 0;
    // yScale multiplies the length of the lines; offset moves sample 0 to the right by that many
    // points.
    double yScale = 1.0, offset = 0;
    // 0 centres the lines on the middle of the view, 1 makes them rise from its bottom edge.
    int64_t type = 0;
    bool loop = false;
    double loopStart = 0, loopEnd = 0;
    explicit FixedSource(const std::vector<uint16_t>& values) {
        data = QByteArray(qsizetype(values.size() * 2), Qt::Uninitialized);
        std::memcpy(data.data(), values.data(), values.size() * 2);
        count = values.size();
    }
    QByteArray dataForWaveFormDisplayAndNumSamples(uint64_t* n, const QWidget*) override {
        *n = count;
        return data;
    }
    double maxDataValueForYScaleForView(const QWidget*) override { return yScale; }
    double drawingOffsetForView(const QWidget*) override { return offset; }
    double drawingOffsetForMarkSpaceInView(const QWidget*) override { return 0; }
    int64_t scrollableWaveformDrawingType() override { return type; }
    double secondsPerPointForView(const QWidget*) override { return 0.009; }
    QSizeF contentSizeForView(const QWidget*) override { return {}; }
    bool loopEnabledForView(const QWidget*) override { return loop; }
    double loopStartOffsetForView(const QWidget*) override { return loopStart; }
    double loopEndOffsetForView(const QWidget*) override { return loopEnd; }
    double scrollOffsetForView(const QWidget*) override { return 0; }
    QPointF contentOffsetForView(const QWidget*) override { return {}; }
};

struct DrawerTest : ::testing::Test {
    // One full-scale sample for each point of the usual 400-point width. The drawer keeps a
    // pointer to this member, so it is declared first and outlives the drawer when the fixture is
    // destroyed.
    FixedSource source{std::vector<uint16_t>(400, 65535)};
    ScrollableWaveFormHelper drawer;
    void SetUp() override {
        drawer.setDataSource(&source);
        drawer.setDynamicDataSource(&source);
    }
    // The data indices of each run, and whether it is a loop run.
    std::vector<std::pair<bool, std::pair<int64_t, int64_t>>> runs(const QRectF& dirty, double width = 400) {
        const auto plan = drawer.planForRect(nullptr, QSizeF(width, 100), dirty);
        std::vector<std::pair<bool, std::pair<int64_t, int64_t>>> out;
        qsizetype column = 0;
        for (const auto& run : plan.runs) {
            // The plan numbers its columns in one list across the runs, so a run's indices start
            // where the lines of the earlier runs end. This relies on a run having at least one
            // line; an empty one would look up column - 1.
            out.push_back({run.loop, {plan.indices[column], plan.indices[column + run.lines.size() - 1]}});
            column += run.lines.size();
        }
        return out;
    }
};

TEST_F(DrawerTest, TheDirtyRectangleChoosesTheColumns) {
    const auto plan = drawer.planForRect(nullptr, QSizeF(400, 100), QRectF(10.4, 0, 20.2, 100));
    ASSERT_FALSE(plan.indices.isEmpty());
    // The left edge 10.4 rounds down to 10. The right edge 30.6 rounds up to 31 and one more
    // column is taken, giving 32, so lines that reach into the rectangle from its borders are
    // included.
    EXPECT_EQ(plan.indices.first(), 10);
    EXPECT_EQ(plan.indices.last(), 32);
    // Clipped to the width of the view.
    const auto clipped = drawer.planForRect(nullptr, QSizeF(400, 100), QRectF(390, 0, 50, 100));
    EXPECT_EQ(clipped.indices.last(), 399);
    // With a drawing offset of 25 the first 25 columns stay empty.
    source.offset = 25;
    drawer.refreshFromDataSourceAndView(nullptr);
    const auto offset = drawer.planForRect(nullptr, QSizeF(400, 100), QRectF(0, 0, 30, 100));
    EXPECT_EQ(offset.indices.first(), 0);
    // Sample i is drawn at x = offset + i - 0.5, so sample 0 lands on 25 - 0.5 = 24.5.
    EXPECT_EQ(offset.runs.first().lines.first().x1(), 24.5);
}

TEST_F(DrawerTest, LoopColourRunsHandTheChangingColumnToTheRunThatEnds) {
    source.loop = true;
    source.loopStart = 100;
    source.loopEnd = 200;
    // Index 99 closes the normal run, 199 closes the loop run: the loop colour covers 100 to 199.
    using R = std::vector<std::pair<bool, std::pair<int64_t, int64_t>>>;
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(runs(QRectF(0, 0, 400, 100)), (R{{false, {0, 99}}, {true, {100, 199}}, {false, {200, 399}}}));
    // A dirty rectangle that starts inside the loop strokes its first column in the waveform colour.
    EXPECT_EQ(runs(QRectF(150, 0, 20, 100)), (R{{false, {150, 150}}, {true, {151, 171}}}));
    // A loop that is off: one run in the waveform colour.
    source.loop = false;
    EXPECT_EQ(runs(QRectF(0, 0, 400, 100)), (R{{false, {0, 399}}}));
}

TEST_F(DrawerTest, LinesAreCentredOrRiseFromTheBottomAndSilenceShowsATick) {
    // The assignment replaces the contents of the same object, so the pointers held by the drawer
    // stay valid. The refresh that follows makes it take in the two new samples.
    source = FixedSource(std::vector<uint16_t>{0, 65535});
    drawer.refreshFromDataSourceAndView(nullptr);
    auto plan = drawer.planForRect(nullptr, QSizeF(2, 100), QRectF(0, 0, 1, 100));
    ASSERT_EQ(plan.indices.size(), 2);
    const QLineF tick = plan.runs.first().lines[0];
    // A zero sample would give a line of no length, so a flat one of two points is drawn instead,
    // one point to either side of x = -0.5.
    EXPECT_EQ(tick, QLineF(-1.5, 50.5, 0.5, 50.5));
    const QLineF full = plan.runs.first().lines[1];
    // (H - m) * yScale / 65535 * value = 90 points, centred on 50.
    EXPECT_EQ(full, QLineF(0.5, 95, 0.5, 5));
    source.type = 1;
    drawer.refreshFromDataSourceAndView(nullptr);
    // With type 1 no margin is taken off the height, so the full-scale sample spans all 100 points
    // instead of 90, and silence becomes a line of no length at the bottom rather than a tick.
    EXPECT_EQ(drawer.markDrawingYScaleOffset(), 0.0);
    plan = drawer.planForRect(nullptr, QSizeF(2, 100), QRectF(0, 0, 1, 100));
    EXPECT_EQ(plan.runs.first().lines[0], QLineF(-0.5, 100, -0.5, 100));
    EXPECT_EQ(plan.runs.first().lines[1], QLineF(0.5, 100, 0.5, 0));
}

TEST_F(DrawerTest, ALoopChangeInvalidatesOnlyTheStripItMoved) {
    source.loop = true;
    source.loopStart = 100;
    source.loopEnd = 200;
    // The first call makes the offsets 100 and 200 known to the drawer; the later calls report the
    // difference from the previous ones. Its result is of no interest here.
    drawer.rectForRefreshLoopOffsetsForView(nullptr, QRectF(0, 0, 400, 100));
    source.loopStart = 120;
    // The strip runs from two points left of the smaller offset to the larger one: 100 - 2 = 98 up
    // to 120, so 22 wide. Moving the end from 200 to 150 likewise gives 148 to 200, so 52 wide.
    EXPECT_EQ(drawer.rectForRefreshLoopOffsetsForView(nullptr, QRectF(0, 0, 400, 100)), QRectF(98, 0, 22, 100));
    source.loopEnd = 150;
    EXPECT_EQ(drawer.rectForRefreshLoopOffsetsForView(nullptr, QRectF(0, 0, 400, 100)), QRectF(148, 0, 52, 100));
    source.loop = false;
    source.loopEnd = 300;
    // With the loop off, a moved end changes no colour on screen, so there is nothing to repaint.
    EXPECT_TRUE(drawer.rectForRefreshLoopOffsetsForView(nullptr, QRectF(0, 0, 400, 100)).isEmpty());
}

TEST_F(DrawerTest, WithoutDataNothingIsDrawnAndNothingIsReadOutsideTheBuffer) {
    source.count = 1000; // a count the buffer cannot back
    drawer.refreshFromDataSourceAndView(nullptr);
    // The buffer holds 800 bytes, which is 400 samples of two bytes, and the claimed 1000 is cut
    // down to that.
    EXPECT_EQ(drawer.numSamplesForDisplay(), 400u);
    drawer.setDataSource(nullptr);
    drawer.setDynamicDataSource(nullptr);
    drawer.refreshFromDataSourceAndView(nullptr);
    EXPECT_TRUE(drawer.planForRect(nullptr, QSizeF(400, 100), QRectF(0, 0, 400, 100)).runs.isEmpty());
}

// Records the strips a view is asked to repaint.
class StripRecorder : public QWidget {
public:
    QList<QRect> strips;
};

TEST(WaveformStripRefresh, RunsAtMostOncePerThirtiethOfASecondInFourTurns) {
    appkit::VirtualClockScope clock;
    StripRecorder view;
    view.resize(400, 50);
    auto drawer = std::make_shared<ScrollableWaveFormHelper>();
    // The invalidator takes the place of a real repaint request, so the strips can be compared in
    // the order they were asked for.
    drawer->setInvalidator([&](QWidget*, const QRect& rect) { view.strips << rect; });

    drawer->rollingRefreshBackwards(false, &view, drawer);
    // The first strip at once, the others one turn of the main queue each.
    EXPECT_EQ(view.strips, QList<QRect>{QRect(0, 0, 100, 50)});
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(view.strips, (QList<QRect>{{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}, {300, 0, 100, 50}}));
    EXPECT_FALSE(drawer->refreshRequestPending());

    // Within 1/30 s: deferred once by 66.7 ms; a third request meanwhile is dropped.
    view.strips.clear();
    clock.advance(0.01);
    drawer->rollingRefreshBackwards(true, &view, drawer);
    drawer->rollingRefreshBackwards(true, &view, drawer);
    EXPECT_TRUE(drawer->refreshRequestPending());
    EXPECT_TRUE(view.strips.isEmpty());
    // The deferred request came at 0.01 s and is due near 0.0767 s. This step reaches 0.07 s, just
    // short of it, and the next reaches 0.08 s.
    clock.advance(0.06);
    EXPECT_TRUE(view.strips.isEmpty());
    clock.advance(0.01);
    platform::DispatchQueue::drainMainQueue();
    // Backwards: right to left, once.
    EXPECT_EQ(view.strips, (QList<QRect>{{300, 0, 100, 50}, {200, 0, 100, 50}, {100, 0, 100, 50}, {0, 0, 100, 50}}));
    EXPECT_FALSE(drawer->refreshRequestPending());
}

TEST(WaveformStripRefresh, AViewThatIsGoneStopsTheSteps) {
    appkit::VirtualClockScope clock;
    auto drawer = std::make_shared<ScrollableWaveFormHelper>();
    int invalidated = 0;
    drawer->setInvalidator([&](QWidget*, const QRect&) { ++invalidated; });
    auto* view = new QWidget;
    view->resize(400, 50);
    drawer->rollingRefreshBackwards(false, view, drawer);
    // Three strips are still queued when the view is destroyed. They must notice that it is gone;
    // otherwise they would hand a dangling pointer to the invalidator and the count would pass 1.
    delete view;
    platform::DispatchQueue::drainMainQueue();
    EXPECT_EQ(invalidated, 1);
}

TEST(WaveformView, PaintsFromCachedTilesAndRendersATileOnce) {
    FixedSource source(std::vector<uint16_t>(2000, 30000));
    MacScrollableWaveformView view;
    view.helper()->setDataSource(&source);
    view.helper()->setDynamicDataSource(&source);
    view.resize(1000, 80);
    QImage first(view.size(), QImage::Format_ARGB32_Premultiplied);
    first.fill(Qt::transparent);
    // Empty render flags leave out the window background, which the default flags would paint.
    // Pixels without a line therefore stay transparent, and the alpha checks below depend on that.
    view.render(&first, QPoint(), QRegion(), QWidget::RenderFlags());
    const int rendered = view.renderedTileCount();
    EXPECT_EQ(rendered, 4); // 1000 points in tiles of 256
    QImage second(view.size(), QImage::Format_ARGB32_Premultiplied);
    second.fill(Qt::transparent);
    view.render(&second, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(view.renderedTileCount(), rendered);
    EXPECT_EQ(first, second);
    // The line at column 300 is drawn in the waveform colour, silence above and below the peak.
    const QColor drawn = QColor::fromRgba(qUnpremultiply(first.pixel(300, 40)));
    const QColor stroke = view.waveFormStrokeColor();
    // The image stores premultiplied channels, so the pixel was converted back before this
    // comparison. Rounding in that round trip accounts for the small tolerances.
    EXPECT_NEAR(drawn.alpha(), stroke.alpha(), 1);
    EXPECT_NEAR(drawn.red(), stroke.red(), 2);
    // A sample of 30000 in 80 points gives a line of at most 80 * 30000 / 65535, about 37 points,
    // centred on 40. Its top is near 22, well below row 2.
    EXPECT_EQ(qAlpha(first.pixel(300, 2)), 0);
    // New data drops every tile.
    view.refreshFromDataSource();
    EXPECT_EQ(view.cachedTileCount(), 0);
}

} // namespace

namespace {

struct TileCase {
    const char* what;
    // Device pixels per point of the tile image.
    double dpr;
    int64_t type;
    bool loop;
};

} // namespace

// A tile written straight into its image must look as the antialiased stroking of the same lines does: whole
// columns, partly covered ends, the quiet stretch's flat line and the loop colour.
TEST(WaveformTile, WrittenStraightIntoTheImageItLooksAsTheStrokedLinesDo) {
    std::vector<uint16_t> values(300);
    // Five of every 37 samples are nearly silent: 37 to 41 become 1, 2, 0, 1, 2, far less than a
    // pixel high. The multiplication scatters the rest, so neighbouring lines end at different
    // heights.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % 37 < 5 ? uint16_t(i % 3) : uint16_t((i * 7919) % 65535); // loud, with quiet stretches
    const TileCase cases[] = {{"bars at 1", 1, 0, false},
                              {"bars at 2", 2, 0, false},
                              {"bars with a loop", 1, 0, true},
                              {"from the bottom", 1, 1, true},
                              {"from the bottom at 3", 3, 1, false}};
    const QColor stroke = QColor::fromRgbF(0.75, 0.75, 0.75, 0.85), loop = QColor::fromRgbF(0.73, 0.47, 0.1, 0.9);
    for (const TileCase& k : cases) {
        SCOPED_TRACE(k.what);
        FixedSource source(values);
        source.type = k.type;
        source.loop = k.loop;
        // The loop begins before the tile's left edge at 128 and ends inside it between two
        // columns, so the tile starts in the middle of a loop run and also contains a colour
        // change.
        source.loopStart = 90;
        source.loopEnd = 170.5;
        ScrollableWaveFormHelper drawer;
        drawer.setDataSource(&source);
        drawer.setDynamicDataSource(&source);
        const QSizeF view(300, 101);
        const QPointF origin(128, 0); // the second tile of 128 points
        // One point more than the tile on either side, because a flat tick is two points wide and
        // one belonging to a column outside can reach over the border.
        const QRectF columns(origin.x() - 1, 0, 130, view.height());
        const auto blank = [&] {
            QImage image(int(128 * k.dpr), int(101 * k.dpr), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(k.dpr);
            image.fill(Qt::transparent);
            return image;
        };
        QImage ours = blank(), stroked = blank();
        ASSERT_TRUE(drawer.drawLineWaveFormIntoImage(nullptr, view, columns, ours, origin, stroke, loop));
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read. It is shifted by the origin, which the direct method takes as an
            // argument instead.
            QPainter painter(&stroked);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(-origin);
            drawer.drawLineWaveFormInView(nullptr, view, columns, painter, stroke, loop);
        }
        int worst = 0, drawn = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                const QRgb a = ours.pixel(x, y), b = stroked.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                drawn += qAlpha(b) > 0;
            }
        // Guards against a hollow pass: two blank images would also be equal, so at least a
        // quarter of the stroked pixels must carry colour.
        EXPECT_GT(drawn, ours.width() * ours.height() / 4);
        EXPECT_LE(worst, 5) << "no pixel differs by more than rounding";
    }
    // A ratio that puts lines between pixels is left to the painter.
    FixedSource source(values);
    ScrollableWaveFormHelper drawer;
    drawer.setDataSource(&source);
    QImage image(192, 150, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.5);
    image.fill(Qt::transparent);
    // The false result tells the caller that it has to stroke the lines itself, so the image must
    // come back untouched. The pixel checked next lies at mid-height, where a centred line would
    // have crossed it.
    EXPECT_FALSE(
        drawer.drawLineWaveFormIntoImage(nullptr, QSizeF(300, 100), QRectF(0, 0, 128, 100), image, {}, stroke, loop));
    EXPECT_EQ(qAlpha(image.pixel(20, 75)), 0) << "and nothing drawn";
}
