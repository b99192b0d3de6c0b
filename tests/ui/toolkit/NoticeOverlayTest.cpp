/*
 * Drives one notice panel through showing, waiting, fading and hiding on a virtual clock, so that
 * seconds pass by calling advance() instead of sleeping. The fixture builds the notice at alpha 0
 * inside a shown host; the timed tests then show it, move the clock to either side of a boundary
 * and compare its state. blockRuns counts runs of the block that belongs to the end of a fade,
 * which tells a finished fade from one that was interrupted.
 */
#include "ui/toolkit/CVNColoredBorderView.h"

#include "platform/appkit/RunLoopClock.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {

struct NoticeOverlayTest : ::testing::Test {
    appkit::VirtualClockScope clock;
    QWidget host;
    // Created with host as its parent, so Qt deletes it together with host and the tests must not.
    CVNColoredBorderView* notice = nullptr;
    int blockRuns = 0;

    void SetUp() override {
        host.resize(300, 200);
        notice = new CVNColoredBorderView(&host);
        notice->setGeometry(50, 50, 200, 60);
        notice->setAlpha(0);
        host.show();
    }
    CVNColoredBorderView::Block countingBlock() {
        return [this] { ++blockRuns; };
    }
    // Sends the two halves of a click separately, so that a test can leave one out or change a
    // setting between them. sendEvent delivers at once: the notice has handled the press before
    // the release is built.
    void click(bool press, bool release) {
        if (press) {
            QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(notice, &down);
        }
        if (release) {
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
            QCoreApplication::sendEvent(notice, &up);
        }
    }
};

TEST_F(NoticeOverlayTest, ShowsEasesInStaysItsDurationThenFadesAndRunsTheBlockOnce) {
    EXPECT_FALSE(notice->showing());
    EXPECT_TRUE(notice->isHidden());
    notice->showForDuration(5, countingBlock());
    EXPECT_TRUE(notice->showing());
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->willFade());
    EXPECT_GT(notice->durationRemaining(), 4.9);
    EXPECT_LE(notice->durationRemaining(), 5.0);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(notice->presentedAlpha(), 1.0);
    // 4.9 s have now passed since the show, just short of 5 s: the 0.2 s of easing in count as
    // part of the duration.
    clock.advance(4.7);
    EXPECT_TRUE(notice->showing());
    clock.advance(0.1); // the timer fires: the fade begins
    EXPECT_FALSE(notice->showing());
    EXPECT_FALSE(notice->willFade());
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(blockRuns, 0);
    clock.advance(0.2);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(blockRuns, 1);
    EXPECT_DOUBLE_EQ(notice->durationRemaining(), -1);
    notice->fadeView(); // already faded: no animation, no block
    clock.advance(1);
    EXPECT_EQ(blockRuns, 1);
}

TEST_F(NoticeOverlayTest, ExtendingRestartsTheCountAndKeepsTheBlock) {
    notice->showForDuration(5, countingBlock());
    clock.advance(4);
    notice->extendDuration(3);
    EXPECT_TRUE(notice->willExecuteBlockAfterFading());
    // The count restarts with 3 s at the 4 s mark, so it ends at 7 s, not at 8 s as it would if
    // the 3 s were added to the 1 s left. At 6.9 s the notice still shows; at 7.3 s the 0.2 s fade
    // is over too.
    clock.advance(2.9);
    EXPECT_TRUE(notice->showing());
    clock.advance(0.4);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(blockRuns, 1);
}

TEST_F(NoticeOverlayTest, ZeroDurationStaysUntilFaded) {
    notice->showForDuration(0);
    clock.advance(100);
    EXPECT_TRUE(notice->showing());
    EXPECT_FALSE(notice->willFade());
    notice->fadeView();
    clock.advance(0.2);
    EXPECT_TRUE(notice->isHidden());
}

TEST_F(NoticeOverlayTest, ShowingAgainDuringTheFadeKeepsThePanelAndDropsTheOldBlock) {
    notice->showForDuration(0);
    clock.advance(0.2);
    notice->fadeViewAndExecuteBlock(countingBlock());
    // Halfway through the 0.2 s fade, so the next show has to stop a running animation whose end
    // would hide the panel and run the block.
    clock.advance(0.1);
    notice->showForDuration(0);
    clock.advance(1);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->showing());
    EXPECT_EQ(blockRuns, 0);
}

TEST_F(NoticeOverlayTest, TapToFadeNeedsAPressAndARelease) {
    notice->showForDuration(0);
    clock.advance(0.2);
    notice->setEnableTapToFade(true);
    click(false, true); // a release alone
    clock.advance(0.3);
    EXPECT_TRUE(notice->showing());
    click(true, false);
    notice->setEnableTapToFade(false); // turning it off in between cancels
    click(false, true);
    clock.advance(0.3);
    EXPECT_TRUE(notice->showing());
    notice->setEnableTapToFade(true);
    click(true, true);
    clock.advance(0.3);
    EXPECT_TRUE(notice->isHidden());
}

TEST_F(NoticeOverlayTest, AlphaDecidesShowingAndHiding) {
    notice->setAlpha(0.5);
    EXPECT_TRUE(notice->showing());
    EXPECT_FALSE(notice->isHidden());
    notice->setAlpha(0);
    EXPECT_FALSE(notice->showing());
    EXPECT_TRUE(notice->isHidden());
}

TEST_F(NoticeOverlayTest, BordersFollowTheCornerRadius) {
    EXPECT_DOUBLE_EQ(notice->cornerRadius(), 10);
    const QRectF bounds(0, 0, 200, 60);
    const QRectF outer = CVNColoredBorderView::roundedRectPath(bounds, 10, 0.5).boundingRect();
    // The inner border lies 2 points further in and its radius shrinks by the same 2. The last
    // argument insets the path by half a point: 2 + 0.5 = 2.5 for the origin, 196 - 1 = 195 for
    // the width.
    const QRectF inner = CVNColoredBorderView::roundedRectPath(bounds.adjusted(2, 2, -2, -2), 8, 0.5).boundingRect();
    EXPECT_EQ(outer, QRectF(0.5, 0.5, 199, 59));
    EXPECT_EQ(inner, QRectF(2.5, 2.5, 195, 55));
    notice->setEnableShadows(true);
    EXPECT_EQ(notice->shadowOffset(), QPointF(1, 2));
    EXPECT_DOUBLE_EQ(notice->shadowOpacity(), 0.5);
}

} // namespace
