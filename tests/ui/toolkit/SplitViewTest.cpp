/*
 * Checks how a two-pane splitter treats a first pane left narrower than its minimum of 150. The
 * fixture puts the divider at 200; the tests then move it and step a virtual clock through the
 * pause and the animation that follow. Widths are read between steps, so the results depend on the
 * order of the advances and not on real time.
 */
#include "ui/toolkit/CVNSplitView.h"

#include "platform/appkit/RunLoopClock.h"

#include <gtest/gtest.h>

namespace {

struct SplitViewTest : ::testing::Test {
    // Declared before the view, so virtual time is in force when the view is built and outlasts
    // it, as members are destroyed in reverse order.
    appkit::VirtualClockScope clock;
    CVNSplitView split;
    QWidget* first = new QWidget;
    QWidget* second = new QWidget;
    void SetUp() override {
        split.addWidget(first);
        split.addWidget(second);
        split.resize(601, 300);
        split.show();
        split.setMinSplitterPosition(150);
        split.setSplitterPosition(200);
        split.splitViewDidResizeSubviews();
    }
    void dragTo(double width) {
        // The sizes add up to 600 of the 601 points; the one left over is for the divider.
        split.setSizes({int(width), 600 - int(width)});
        split.splitViewDidResizeSubviews();
    }
};

TEST_F(SplitViewTest, APaneLeftBelowTheMinimumSnapsByTheDragsDirection) {
    const struct {
        double start, stop, snapped;
        bool hidden;
    } rows[] = {{200, 100, 0, true}, {0, 100, 150, false}};
    for (const auto& row : rows) {
        split.setSplitterPosition(row.start);
        split.splitViewDidResizeSubviews();
        dragTo(row.stop);
        // At 0.09 the pane is still where the drag left it; the pause ends between there and 0.11.
        clock.advance(0.09);
        EXPECT_EQ(split.firstPaneWidth(), row.stop);
        clock.advance(0.02); // the pause ends: the move animates
        EXPECT_TRUE(split.isMoveAnimating());
        clock.advance(0.2);
        EXPECT_FALSE(split.isMoveAnimating());
        EXPECT_EQ(split.firstPaneWidth(), row.snapped) << row.stop;
        EXPECT_EQ(split.isFirstPaneCollapsed(), row.hidden);
    }
}

TEST_F(SplitViewTest, OnlyTheLaterOfTwoAnimatedMovesFinishes) {
    split.setSplitterPosition(300, true);
    split.setSplitterPosition(0, true);
    clock.advance(0.3);
    EXPECT_EQ(split.dividerPosition(), 0);
    EXPECT_TRUE(split.isFirstPaneCollapsed());
}

TEST_F(SplitViewTest, HiddenDividerAndTheMinimumConstraint) {
    split.setShouldHideDivider([](int index) { return index == 0; });
    split.setSplitterPosition(0);
    EXPECT_EQ(split.dividerPosition(), -1);
    split.setEnforceMinSplitterPosition(true); // collapsed: the constraint starts at 0
    EXPECT_TRUE(split.hasMinSizeConstraint());
    EXPECT_EQ(split.minSizeConstant(), 0);
    split.setEnforceMinSplitterPosition(false);
    EXPECT_FALSE(split.hasMinSizeConstraint());
    const int32_t moves = split.splitterResizeInstance();
    split.setSplitterPosition(split.firstPaneWidth()); // the current width: no move
    EXPECT_EQ(split.splitterResizeInstance(), moves);
}

TEST_F(SplitViewTest, AWindowResizeThatLeavesThePaneTooNarrowSnapsItToo) {
    split.setStretchFactor(0, 1); // the first pane takes its share of a resize
    split.setStretchFactor(1, 1);
    split.setSplitterPosition(160);
    split.splitViewDidResizeSubviews();
    split.resize(401, 300); // the window shrinks: the first pane goes below the minimum
    // Only the range is pinned, not the exact share: at 0 or above the minimum, the snap checked
    // below would prove nothing.
    const double after = split.firstPaneWidth();
    ASSERT_GT(after, 0);
    ASSERT_LT(after, 150);
    clock.advance(0.11);
    clock.advance(0.2);
    EXPECT_FALSE(split.isMoveAnimating());
    EXPECT_EQ(split.firstPaneWidth(), 0); // it was shrinking: collapsed
    EXPECT_TRUE(split.isFirstPaneCollapsed());
}

} // namespace
