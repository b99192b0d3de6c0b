/*
 * Checks the graph helper's conversions between values and points, its change notifications, and
 * what it samples and draws. A fake source supplies the response and a counting delegate records
 * redraw requests, so no widget is needed and drawing goes to images. The common setup leaves an
 * inner area of 600 × 300 points with uneven insets, so mixing up two sides would change the
 * results. Mappings are tested in both directions with the same pairs.
 */
#include "EqualizerGraphTestSupport.h"

#include <QPainter>
#include <cmath>

using namespace eqgraph;

namespace {

struct Geometry : ::testing::Test {
    std::shared_ptr<FakeGraphSource> source = std::make_shared<FakeGraphSource>();
    // Declared before the helper and so destroyed after it, which keeps the helper's pointer to it
    // valid for the helper's whole life.
    CountingGraphDelegate delegate;
    CVNEqualizerGraphHelper helper;
    // The false arguments suppress the notification, so every test starts with a redraw count of
    // 0.
    void SetUp() override {
        helper.setDataSource(source);
        helper.setDelegate(&delegate);
        helper.setGraphEdgeInsets(QMarginsF(10, 20, 30, 40), false); // left 10, top 20, right 30, bottom 40
        helper.setGraphSize(QSizeF(640, 360), false);                // inner 600 × 300
    }
};

struct AxisCase {
    double value;
    double point;
};

} // namespace

TEST_F(Geometry, DerivesTheDisplayRangeFromTheGainRange) {
    EXPECT_EQ(helper.gainDivisor(), 24);
    // The range is in units of the square root of |gain| / 24: 24 dB gives 1 and -96 dB gives -2.
    EXPECT_EQ(helper.displayGainRange().min, -2);
    EXPECT_EQ(helper.displayGainRange().max, 1);
    EXPECT_EQ(helper.graphSizeMinusInsets(), QSizeF(600, 300));
}

TEST_F(Geometry, MapsFrequencyToPointsAndBack) {
    // Logarithmic: the geometric mean of the ends lies in the middle.
    const AxisCase cases[] = {
        {20, 10}, {22040, 610}, {std::sqrt(20.0 * 22040.0), 310}, {40, 10 + 600 / std::log2(1102.0)}};
    for (const AxisCase& c : cases) {
        EXPECT_NEAR(helper.pointForFrequency(c.value), c.point, 1e-9) << c.value;
        EXPECT_NEAR(helper.frequencyForPoint(c.point), c.value, 1e-9 * c.value) << c.point;
    }
}

TEST_F(Geometry, MapsGainToPointsAndBack) {
    // Square root of |g| / 24, from +1 at the top to −2 at the bottom.
    const AxisCase cases[] = {{24, 20}, {0, 120}, {-96, 320}, {-24, 220}, {6, 70}, {-6, 170}, {-54, 270}};
    for (const AxisCase& c : cases) {
        EXPECT_NEAR(helper.pointForGain(c.value), c.point, 1e-9) << c.value;
        EXPECT_NEAR(helper.gainForPoint(c.point), c.value, 1e-9) << c.point;
    }
}

TEST_F(Geometry, GuardsTheEdgesOfTheMappings) {
    helper.setGraphSize(QSizeF(40, 360), false); // no inner width
    // With no width to divide by, the mapping falls back to the lowest frequency, and without
    // height the gain falls back to 0 dB.
    EXPECT_EQ(helper.frequencyForPoint(300), 20);
    helper.setGraphSize(QSizeF(640, 60), false); // no inner height
    EXPECT_EQ(helper.gainForPoint(30), 0);
    helper.setGraphSize(QSizeF(640, 360), false);
    // Minus infinity, the level of silence, is held at the bottom edge, 20 + 300. A value that is
    // not a number goes to the top edge, so no invalid coordinate reaches the painter.
    EXPECT_EQ(helper.pointForGain(-std::numeric_limits<double>::infinity()), 320);
    EXPECT_EQ(helper.pointForGain(std::nan("")), 20);
}

TEST_F(Geometry, ResonanceHandleLengthRunsToAThirdOfTheInnerHeight) {
    EXPECT_DOUBLE_EQ(helper.lengthForResonance(0.05), 0);
    // A third of the inner height of 300 points.
    EXPECT_DOUBLE_EQ(helper.lengthForResonance(5.0), 100);
    EXPECT_DOUBLE_EQ(helper.resonanceForLength(100), 5.0);
    EXPECT_DOUBLE_EQ(helper.resonanceForLength(helper.lengthForResonance(1.0)), 1.0);
}

TEST_F(Geometry, SizeAndInsetsTellTheDelegateOnlyWhenTheyChange) {
    helper.setGraphSize(QSizeF(640, 360));
    helper.setGraphEdgeInsets(QMarginsF(10, 20, 30, 40));
    EXPECT_EQ(delegate.redraws, 0);
    helper.setGraphSize(QSizeF(700, 360));
    EXPECT_EQ(delegate.redraws, 1);
    EXPECT_EQ(helper.graphSizeMinusInsets(), QSizeF(660, 300));
    helper.setGraphEdgeInsets(QMarginsF(500, 500, 500, 500));
    // Insets larger than the graph give an empty inner area and not a negative one.
    EXPECT_EQ(helper.graphSizeMinusInsets(), QSizeF(0, 0));
}

TEST_F(Geometry, MarkedListsAreComparedByContents) {
    std::vector<double> list{100, 1000, 10000};
    helper.setGraphMarkedFrequencies(list, 0);
    EXPECT_EQ(delegate.redraws, 1);
    list[0] = 100; // the caller's array may change or go; the helper kept its own copy
    const std::vector<double> same{100, 1000, 10000};
    // Equal contents end the call before the index is stored, so the 2 is dropped and the index
    // stays 0.
    helper.setGraphMarkedFrequencies(same, 2);
    EXPECT_EQ(delegate.redraws, 1) << "the same contents with another unit index change nothing";
    EXPECT_EQ(helper.graphIndexOfHzText(), 0u);
    // An empty list brings back the 11 built-in frequencies together with their own index of 1;
    // the 5 is not used.
    helper.setGraphMarkedFrequencies({}, 5);
    EXPECT_EQ(helper.graphMarkedFrequencies().size(), 11u);
    EXPECT_EQ(helper.graphIndexOfHzText(), 1u);
    EXPECT_EQ(delegate.redraws, 2);
    helper.setGraphMarkedGains({}, 0);
    EXPECT_EQ(delegate.redraws, 2) << "already the built-in gains";
}

TEST_F(Geometry, SamplesOncePerFourPointsAndOnlyWhenTheSizeChanges) {
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    helper.drawCurve(painter, false);
    ASSERT_EQ(helper.numberOfFrequencies(), 150u);
    const AudioUnitFrequencyResponseBin* bins = helper.responseBins();
    EXPECT_NEAR(helper.pointForFrequency(bins[0].mFrequency), 10, 1e-9);
    // The last of 150 samples lies 149 × 4 = 596 points after the first, at 10 + 596 = 606.
    EXPECT_NEAR(helper.pointForFrequency(bins[149].mFrequency), 606, 1e-9) << "4 points short of the right edge";
    // A frequency of -1 after the last sample marks the end of the list for the source.
    EXPECT_EQ(bins[150].mFrequency, -1.0);
    helper.drawCurve(painter, false);
    EXPECT_EQ(source->responses, 2) << "one question per draw";
    EXPECT_EQ(helper.prevSizeInsideInsets(), QSizeF(600, 300));
}

TEST_F(Geometry, DrawsNoCurveWithFewerThanTwoSamples) {
    // The insets take 40 of the 46 points, and the remaining 6 hold just one step of 4. One sample
    // makes no line, so the source is not even asked.
    helper.setGraphSize(QSizeF(46, 360), false); // inner width 6: one sample
    QImage image(46, 360, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    helper.drawEqualizerGraph(painter, true, false);
    EXPECT_LT(helper.numberOfFrequencies(), 2u);
    EXPECT_EQ(source->responses, 0);
}

TEST_F(Geometry, WithoutADataSourceDrawsOnlyTheGrid) {
    CVNEqualizerGraphHelper bare;
    bare.setGraphSize(QSizeF(100, 100));
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Without a source there is no range or response to ask for, and drawing has to get through
    // without either.
    bare.drawRect(painter);
    EXPECT_EQ(bare.numberOfFrequencies(), 0u);
}

TEST_F(Geometry, DrawsGridLinesAtTheMarksAndTheUnityLineAtZero) {
    source->frequencies = {30, 20000};
    CVNEqualizerGraphHelper h;
    h.setDataSource(source);
    h.setGraphSize(QSizeF(600, 300));
    // Pure red for grid lines and pure blue for the unity line let a single colour channel tell
    // which line was drawn.
    h.setGraphLineColor(QColor(255, 0, 0));
    // Transparent text keeps the labels from colouring the pixels that are checked.
    h.setGraphTextColor(QColor(0, 0, 0, 0));
    h.setGraphUnityGainLineColor(QColor(0, 0, 255));
    QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    h.drawGrid(painter, true);
    painter.end();
    const int x440 = int(std::round(h.pointForFrequency(440)));
    // The line's position is rounded to a pixel here, so its neighbours on both sides are accepted
    // too.
    EXPECT_GT(
        std::max({qRed(image.pixel(x440 - 1, 150)), qRed(image.pixel(x440, 150)), qRed(image.pixel(x440 + 1, 150))}),
        100)
        << "440 Hz has its line";
    EXPECT_EQ(qAlpha(image.pixel((x440 + int(std::round(h.pointForFrequency(880)))) / 2, 150)), 0)
        << "nothing between two lines";
    const int y0 = int(std::round(h.pointForGain(0)));
    EXPECT_GT(std::max(qBlue(image.pixel(300, y0)), qBlue(image.pixel(300, y0 - 1))), 100) << "0 dB is the unity line";
    // Looks at both rows that the unity line may touch, so a red grid line beneath it would be
    // noticed.
    EXPECT_EQ(qRed(image.pixel(300, y0)) + qRed(image.pixel(300, y0 - 1)), 0) << "0 dB gets no grid line";
}
