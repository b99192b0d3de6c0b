/*
 * Tests the model that turns raw 16-bit peaks into one value per drawn point and converts times
 * into offsets. The static reduce is checked directly with tables and hand-placed peaks. The other
 * tests drive the model through its setters while a recording delegate logs the calls it receives
 * and supplies the drawing width. Times become offsets by division by the seconds per point, which
 * start at 0.009, so 0.9 s lies at 100 points.
 */
#include "ui/waveform/WaveFormScrollViewHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Packs the values as raw two-byte numbers in the machine's own byte order, the layout reduce
// reads. The buffer can start uninitialised because the copy fills all of it.
QByteArray peaks(const std::vector<uint16_t>& values) {
    QByteArray data(qsizetype(values.size() * 2), Qt::Uninitialized);
    std::memcpy(data.data(), values.data(), values.size() * 2);
    return data;
}

// The data must hold at least count * 2 bytes, since the copy does not check; callers compare the
// count first.
std::vector<uint16_t> values(const QByteArray& data, uint64_t count) {
    std::vector<uint16_t> out(count);
    std::memcpy(out.data(), data.constData(), count * 2);
    return out;
}

// Records what the model tells its owner.
struct RecordingDelegate : CVNWaveFormScrollViewHelperDelegateProtocol {
    QStringList calls;
    // The one input among these fields: the model asks for it when fitting the song and when the
    // loop runs to the end of the drawing.
    double width = 650;
    // Starts at a value that none of the tests expects, so a missing updateCenterOffset call shows
    // up.
    double lastCenterOffset = -1;
    void refreshDataSourceForAllViews(bool) override { calls << "dataSource"; }
    void refreshDisplayForAllViews(bool) override { calls << "display"; }
    void refreshLoopOffsetsForAllViews(bool) override { calls << "loopOffsets"; }
    void refreshAllViewsRollingBackwards(bool) override { calls << "rolling"; }
    void refreshAudioMarks() override { calls << "marks"; }
    void refreshForDurationUpdate() override { calls << "duration"; }
    void refreshForWaveFormDataUpdate() override { calls << "data"; }
    void updateFitDataToBounds(bool) override { calls << "fit"; }
    void updateForSecondsPerPointChange(double) override { calls << "scale"; }
    void updateForDrawingOffsetChange() override { calls << "offset"; }
    void updateCenterOffset(double offset, bool) override {
        calls << "centre";
        lastCenterOffset = offset;
    }
    double drawingWidth() override { return width; }
};

// For rows marked empty the yScale is not compared, so their 0 is only a filler.
struct ReductionCase {
    const char* name;
    QByteArray data;
    double secondsPerPoint;
    bool empty;
    uint32_t count;
    double yScale;
};

TEST(WaveFormScrollViewHelper, ReducesPeaksToOneValuePerPoint) {
    std::vector<uint16_t> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint16_t(i * 10);
    // A source value lasts 396 / 44100 s, about 0.00898 s. So 1000 values last 8.98 s, which at
    // 0.009 s per point is 997.7, rounded to 998 points. The yScale brings the largest value to 90
    // % of full scale; the ramp peaks at 9990. Silence counts as a peak of 1, giving 65535 * 0.9 =
    // 58981.5. A single byte is half a value, so it yields no points yet is not reported as empty.
    const std::vector<ReductionCase> cases = {
        {"no bytes", QByteArray(""), 0.009, true, 0, 0},
        {"one byte", QByteArray("x", 1), 0.009, false, 0, 58981.5},
        {"all zeros", peaks(std::vector<uint16_t>(500, 0)), 0.009, false, 499, 58981.5},
        {"below the finest scale", peaks(ramp), 0.00005, true, 0, 0},
        {"the finest scale", peaks(ramp), 0.0001, false, 89796, double(65535.0f / 9990.0f) * 0.9},
        {"n = 1000 at 0.009", peaks(ramp), 0.009, false, 998, double(65535.0f / 9990.0f) * 0.9},
        {"non-finite scale", peaks(ramp), std::nan(""), true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = WaveFormScrollViewHelper::reduce(c.data, c.secondsPerPoint);
        EXPECT_EQ(r.empty, c.empty);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(uint64_t(r.values.size()), uint64_t(c.count) * 2);
        if (!c.empty) {
            EXPECT_DOUBLE_EQ(r.yScale, c.yScale);
        }
    }
}

TEST(WaveFormScrollViewHelper, EachPointIsTheLargestOfTheSourceValuesItCovers) {
    std::vector<uint16_t> source(1000, 0);
    source[0] = 7;
    source[1] = 9; // point 0 sees values 0 and 1
    source[500] = 300;
    source[999] = 42; // the last value still reaches the last point
    // The 1000 values shrink to 998 points, so a step is slightly longer than one value. Looking
    // at two neighbours per point keeps a lone peak from falling between steps.
    const auto r = WaveFormScrollViewHelper::reduce(peaks(source), 0.009);
    ASSERT_EQ(r.count, 998u);
    const auto out = values(r.values, r.count);
    EXPECT_EQ(out[0], 9);
    // g = 1000/998: point i looks at floor(i*g) and floor(i*g)+1.
    const float g = 1000.0f / 998.0f;
    // Point 499 lands on 500 on paper, where float rounding may give 499 or 500. Both count as
    // covering value 500, since the neighbour above is read too.
    const auto at = [&](uint32_t i) { return uint32_t(std::floor(float(double(i) * double(g)))); };
    uint32_t seen500 = 0;
    for (uint32_t i = 0; i < r.count; ++i)
        if (at(i) == 500 || at(i) + 1 == 500) {
            EXPECT_EQ(out[i], 300) << i;
            ++seen500;
        }
    // Without this the loop could pass by never finding a point that covers the peak.
    EXPECT_GE(seen500, 1u);
    // 997 * g is about 998.998, so the last point reads values 998 and 999 and stays within the
    // source.
    EXPECT_EQ(out[997], 42);
    EXPECT_DOUBLE_EQ(r.yScale, double(65535.0f / 300.0f) * 0.9);
}

TEST(WaveFormScrollViewHelper, AHugeCountFromHostileDataGivesTheEmptyResult) {
    // 2^30 bytes at the finest scale would ask for about 48 million points per megabyte: refused, not allocated.
    QByteArray large(64 * 1024 * 1024, '\0');
    const auto r = WaveFormScrollViewHelper::reduce(large, 0.0001);
    EXPECT_TRUE(r.empty);
    EXPECT_EQ(r.count, 0u);
}

TEST(WaveFormScrollViewHelper, SettersActOnlyOnChangeAndKeepTheReducedDataConsistent) {
    WaveFormScrollViewHelper model;
    RecordingDelegate delegate;
    model.setDelegate(&delegate);
    const QByteArray data = peaks(std::vector<uint16_t>(1000, 1000));
    model.setWaveFormData(data);
    EXPECT_EQ(delegate.calls, (QStringList{"data", "dataSource"}));
    uint64_t count = 0;
    EXPECT_EQ(model.dataForWaveFormDisplayAndNumSamples(&count).size(), 998 * 2);
    EXPECT_EQ(count, 998u);

    delegate.calls.clear();
    // Equal data and values that match the current ones, here the defaults for scale, loop start
    // and duration, must not reach the delegate, or views would be refreshed for nothing.
    model.setWaveFormData(data); // the same bytes
    model.setSecondsPerPoint(0.009);
    model.setLoopStartTime(0);
    model.setDuration(0);
    EXPECT_TRUE(delegate.calls.isEmpty()) << delegate.calls.join(",").toStdString();

    // No peaks: the previous reduction stays until the scale changes.
    model.setWaveFormData(QByteArray());
    EXPECT_EQ(model.numSamplesForDisplay(), 998u);
    // The changed scale forces a new reduction, and without peaks that one is empty. Reading it
    // with a null count pointer is allowed and returns a null array.
    model.setSecondsPerPoint(0.018);
    EXPECT_EQ(model.numSamplesForDisplay(), 0u);
    EXPECT_TRUE(model.dataForWaveFormDisplayAndNumSamples(nullptr).isNull());
}

TEST(WaveFormScrollViewHelper, LoopOffsetsAndTheCentreFollowTheScale) {
    WaveFormScrollViewHelper model;
    RecordingDelegate delegate;
    model.setDelegate(&delegate);
    model.setLoopStartTime(0.9);
    model.setLoopEndTime(1.8);
    EXPECT_DOUBLE_EQ(model.loopStartOffset(), 100.0);
    EXPECT_DOUBLE_EQ(model.loopEndOffset(), 200.0);
    model.setLoopEndTime(-1); // the end of the drawing
    // A negative end time stands for no fixed end, so the offset comes from the delegate's drawing
    // width of 650 rather than from a division.
    EXPECT_DOUBLE_EQ(model.loopEndOffset(), 650.0);
    model.setCenterTime(9.0);
    EXPECT_DOUBLE_EQ(delegate.lastCenterOffset, 1000.0);
    // A scale that is no number is stored as 0: nothing divides by it.
    model.setSecondsPerPoint(std::numeric_limits<double>::infinity());
    EXPECT_EQ(model.secondsPerPoint(), 0.0);
    EXPECT_EQ(model.centerOffsetForTime(5), 0.0);
    EXPECT_EQ(model.loopStartOffset(), 0.0);
}

TEST(WaveFormScrollViewHelper, FittingDerivesTheScaleFromTheDurationAndWidth) {
    WaveFormScrollViewHelper model;
    RecordingDelegate delegate;
    model.setDelegate(&delegate);
    model.setWaveFormData(peaks(std::vector<uint16_t>(20045, 5))); // 180 s of peaks
    model.setFitDataToBounds(true);
    model.setFitDataDrawingOffset(25);
    model.setDuration(180);
    // The margin of 25 is taken off both sides: 180 / (650 - 2 * 25) = 0.3 seconds per point. The
    // 20045 peaks last just under 180 s, which gives 600 points.
    EXPECT_DOUBLE_EQ(model.secondsPerPoint(), 0.3);
    EXPECT_EQ(model.numSamplesForDisplay(), 600u);
    // A width of twice the margin or less: no usable scale, nothing to draw.
    delegate.width = 50;
    // The width less both margins is 0 here. The call returns true because the scale changed, even
    // though the new one is unusable; the last call below returns false because the width is still
    // 650.
    EXPECT_TRUE(model.recalculateSecondsPerPointIfNecessary());
    EXPECT_EQ(model.numSamplesForDisplay(), 0u);
    delegate.width = 650;
    EXPECT_TRUE(model.recalculateSecondsPerPointIfNecessary());
    EXPECT_EQ(model.numSamplesForDisplay(), 600u);
    EXPECT_FALSE(model.recalculateSecondsPerPointIfNecessary());
}

TEST(WaveFormScrollViewHelper, PullingTheCentreReadsTheLiveTime) {
    WaveFormScrollViewHelper model;
    RecordingDelegate delegate;
    model.setDelegate(&delegate);
    // Without a time block there is no live time to read, so the result is 0 and the delegate is
    // not told to move.
    EXPECT_EQ(model.pullCenterOffset(), 0.0);
    EXPECT_TRUE(delegate.calls.isEmpty());
    model.setCurrentTimeBlock([] { return 4.5; });
    // 4.5 s at 0.009 s per point is 500. Pulling also stores the time as the new centre and tells
    // the delegate once, just as setting it would.
    EXPECT_DOUBLE_EQ(model.pullCenterOffset(), 500.0);
    EXPECT_DOUBLE_EQ(model.centerTime(), 4.5);
    EXPECT_EQ(delegate.calls, QStringList{"centre"});
}

} // namespace
