/*
 * Checks the ruler's conversion between x positions and seconds in three places: the list of ticks
 * it computes, the times it reports for mouse input, and the pixels it paints. Most of it uses one
 * zoomed and scrolled ruler, where time = (x + 600) * 0.009. The expected positions follow from
 * that formula, so a change to the zoom or to either offset shifts the numbers in the tests that
 * use it.
 */
#include "ui/toolkit/VelloraSecondsRulerView.h"

#include <gtest/gtest.h>

namespace {

// Writes delegate calls down as text, so that one comparison covers the kind of call, its times
// and the order. QString::arg prints six significant digits, which turns 10.0 into "10" and keeps
// 10.002 readable.
struct Reports : VelloraSecondsRulerViewDelegate {
    QStringList lines;
    bool showCursor = true;
    void velloraRulerMouseDownAtTimeDraggedToTime(double down, double now, QMouseEvent*) override {
        lines << QString("drag %1 %2").arg(down).arg(now);
    }
    void velloraRulerMouseDownAtTimeUpAtTime(double down, double up) override {
        lines << QString("up %1 %2").arg(down).arg(up);
    }
    void velloraRulerDidDoubleClickAtTime(double down) override { lines << QString("double %1").arg(down); }
    bool velloraRulerShouldShowCursor() override { return showCursor; }
};

// The visible origin of 1000 less the offset of 400 puts x 0 at 600 points, which is 5.4 s. Second
// 5 is then at 5 / 0.009 - 600 = -44.44 and second 6 at 66.67. The caller owns the ruler.
VelloraSecondsRulerView* zoomedRuler() {
    auto* ruler = new VelloraSecondsRulerView;
    ruler->setMeasurementUnits(VelloraSecondsRulerView::kSecondsUnit);
    ruler->setSecondsPerPoint(0.009);
    ruler->setVisibleOriginX(1000);
    ruler->setOriginOffset(400);
    return ruler;
}

// A tenth tick that is not on a whole second, in the middle of the ruler.
double tenthX(const VelloraSecondsRulerView& ruler) {
    // Adding 44.5 measures from the tick of second 5, and the remainder by 111, the rounded points
    // per second, is the distance past the latest whole second. The tick at 110.5 gives 155 and a
    // remainder of 44, so it is clear of the second at 66.5.
    for (const CVNRulerTick& t : ruler.tickWalk(300, 20))
        if (!t.isSecond && t.x > 100 && std::fmod(t.x + 44.5, 111) > 20)
            return t.x;
    return 0;
}

} // namespace

TEST(SecondsRuler, TickWalkStartsLeftOfTheViewAndLabelsWholeSeconds) {
    std::unique_ptr<VelloraSecondsRulerView> ruler(zoomedRuler());
    EXPECT_TRUE(ruler->useCustomDrawing());
    EXPECT_EQ(ruler->labelFont().family(), "Helvetica Neue");
    EXPECT_NEAR(ruler->pointsPerSecond(), 111.111, 0.001);
    const QList<CVNRulerTick> ticks = ruler->tickWalk(300, 20);
    QList<CVNRulerTick> seconds, tenths;
    for (const CVNRulerTick& t : ticks)
        (t.isSecond ? seconds : tenths).append(t);
    ASSERT_EQ(seconds.size(), 4); // -44.44, 66.67, 177.78, 288.89
    // Positions are rounded and then moved back half a point, so a line one point wide fills a
    // single pixel column: 66.67 becomes 66.5, which is column 66.
    EXPECT_EQ(seconds[0].x, std::round(-44.444) - 0.5);
    EXPECT_EQ(seconds[0].labelSeconds, 5);
    EXPECT_EQ(seconds[1].x, std::round(66.667) - 0.5);
    EXPECT_EQ(seconds[1].labelSeconds, 6);
    EXPECT_EQ(seconds[0].y0, 4);
    EXPECT_EQ(seconds[0].y1, 20);
    EXPECT_EQ(tenths[0].y0, 17);
    EXPECT_NEAR(tenths[1].x - tenths[0].x, 11.11, 0.6); // rounded positions, 11.11 apart
    EXPECT_EQ(tenths.size(), 28); // from the phase at about 0 up to the right edge
    EXPECT_EQ(ruler->labelForSeconds(6), "0:06");
    EXPECT_EQ(ruler->labelForSeconds(75), "1:15");
}

TEST(SecondsRuler, TicksBeforeTimeZeroGetNoLabel) {
    VelloraSecondsRulerView ruler;
    ruler.setMeasurementUnits(VelloraSecondsRulerView::kSecondsUnit);
    ruler.setSecondsPerPoint(0.01); // 100 points a second
    ruler.setVisibleOriginX(-150);  // the walk starts at x 50, time -1 s
    const QList<CVNRulerTick> ticks = ruler.tickWalk(300, 10);
    ASSERT_GE(ticks.size(), 3);
    EXPECT_EQ(ticks[0].x, 49.5);
    EXPECT_FALSE(ticks[0].hasLabel);
    // Time zero is at x 150, one second or 100 points after the first tick, and zero itself
    // already gets a label.
    EXPECT_TRUE(ticks[1].hasLabel);
    EXPECT_EQ(ticks[1].labelSeconds, 0);
    EXPECT_EQ(ruler.labelForSeconds(ticks[1].labelSeconds), "0:00");
    ruler.setSecondsPerPoint(0);
    EXPECT_TRUE(ruler.tickWalk(50, 10).isEmpty()); // no spacing, nothing to walk
}

TEST(SecondsRuler, ClicksAndDragsReportTimes) {
    std::unique_ptr<VelloraSecondsRulerView> ruler(zoomedRuler());
    Reports reports;
    ruler->setVelloraSecondsRulerViewDelegate(&reports);
    const double ten = 10.0 / 0.009 - 600; // ruler x of 10 s
    ruler->mouseDownAt(ten);
    EXPECT_NEAR(ruler->mouseDownTime(), 10.0, 1e-9);
    ruler->mouseUpAt(ten + 0.0005 / 0.009, 1); // 10.0005 s: too close
    EXPECT_TRUE(reports.lines.isEmpty());
    ruler->mouseUpAt(ten + 0.002 / 0.009, 1);
    ASSERT_EQ(reports.lines.size(), 1);
    EXPECT_TRUE(reports.lines[0].startsWith("up 10 10.002"));
    reports.lines.clear();
    // The press at 10 s still counts as the start, so the drag reads 10 to 11. A release with
    // click count 2 reports a double click at the press time instead of an "up", and click count 3
    // reports nothing.
    ruler->mouseDraggedTo(ten + 1 / 0.009);
    ruler->mouseUpAt(ten + 1 / 0.009, 2);
    ruler->mouseUpAt(ten + 1 / 0.009, 3);
    EXPECT_EQ(reports.lines, QStringList({"drag 10 11", "double 10"}));
}

TEST(SecondsRuler, DrawsTicksOnTheSubToolbarBackground) {
    std::unique_ptr<VelloraSecondsRulerView> ruler(zoomedRuler());
    ruler->resize(300, 20);
    const QImage image = ruler->grab().toImage();
    // Column 105 lies between ticks and row 2 above the second ticks, which begin at y 4, so
    // nothing but the background is read here.
    const QColor background = QColor::fromRgba(image.pixel(105, 2));
    EXPECT_NEAR(background.red(), 217, 2); // grey 0.85
    const QColor secondTick = QColor::fromRgba(image.pixel(66, 18));
    EXPECT_LT(secondTick.red(), 90);
    // Row 19 is inside the tenth ticks, which reach from y 17 to the bottom at 20.
    const QColor tenthTick = QColor::fromRgba(image.pixel(int(tenthX(*ruler)), 19));
    EXPECT_LT(tenthTick.red(), 120);
    // Tenth ticks are short: above them the background shows.
    EXPECT_NEAR(QColor::fromRgba(image.pixel(int(tenthX(*ruler)), 12)).red(), 217, 2);
}
