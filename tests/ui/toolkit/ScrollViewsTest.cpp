/*
 * Checks how a scrolled document reports what happens to it: wheel events are handed on without
 * moving the scroll bar, and scrolls are published as visible rectangles. The fixture collects
 * those rectangles in a list, and the tests compare its length before and after a move. A layout
 * pass makes the document keep the next adjustment to itself, so the order of layout and scroll
 * decides what is published. The last test covers the room a scroller takes in each style.
 */
#include "ui/toolkit/CVNMacScrollViews.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

struct ScrollViewsTest : ::testing::Test {
    CVNMacScrollView scrollView;
    CVNMacScrollableView* document = new CVNMacScrollableView;
    std::vector<QRectF> published;
    void SetUp() override {
        scrollView.resize(200, 100);
        // Ten times as wide as the view and less high, which leaves ample horizontal range for the
        // values 100 to 300 used below.
        document->resize(2000, 80);
        scrollView.setWidget(document);
        scrollView.show();
        QObject::connect(document, &CVNMacScrollableView::newVisibleRectChanged,
                         [this](const QRectF& r) { published.push_back(r); });
        // The move by 1 point matters, because a proposal with an unchanged origin is not
        // published in any case. The list is emptied afterwards so that the tests count from zero.
        document->adjustScroll(document->visibleRect().translated(1, 0)); // clears the flag of the first layout
        published.clear();
    }
};

TEST_F(ScrollViewsTest, WheelEventsArePublishedAndDoNotScroll) {
    int events = 0;
    QObject::connect(document, &CVNMacScrollableView::scrollingEventChanged, [&] { ++events; });
    const int before = scrollView.horizontalScrollBar()->value();
    QWheelEvent wheel(QPointF(10, 10), scrollView.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(-120, 0),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(document, &wheel);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(document->scrollingEvent().angleDelta, QPoint(-120, 0));
    EXPECT_EQ(scrollView.horizontalScrollBar()->value(), before);
}

TEST_F(ScrollViewsTest, ScrollsArePublishedExceptTheFirstAfterALayoutAndSameOriginProposals) {
    scrollView.horizontalScrollBar()->setValue(100);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].x(), 100);

    // Arms the skip again: the scroll to 200 goes unpublished and uses it up, so the scroll to 300
    // is reported and the count goes from 1 to 2.
    document->layout();
    scrollView.horizontalScrollBar()->setValue(200); // the first adjustment after a layout pass
    EXPECT_EQ(published.size(), 1u);
    scrollView.horizontalScrollBar()->setValue(300);
    EXPECT_EQ(published.size(), 2u);

    const QRectF current = document->visibleRect();
    document->adjustScroll(QRectF(current.topLeft(), QSizeF(50, 50))); // same origin, another size
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(ScrollViewsTest, OverlayScrollersTakeNoRoomAndOnlyThePreferredStyleIsTaken) {
    CVNMacScroller* scroller = scrollView.horizontalScroller();
    ASSERT_NE(scroller, nullptr);
    const double legacy = scroller->scrollerHeight();
    EXPECT_GT(legacy, 0);
    int changes = 0;
    QObject::connect(scroller, &CVNMacScroller::scrollerHeightChanged, [&] { ++changes; });
    scroller->setScrollerStyle(CVNScrollerStyleOverlay);
    // Setting the same style a second time must not signal again, hence the single change counted
    // below.
    scroller->setScrollerStyle(CVNScrollerStyleOverlay);
    EXPECT_EQ(scroller->scrollerHeight(), 0);
    EXPECT_EQ(changes, 1);
    scroller->setScrollerStyle(CVNScrollerStyleLegacy);
    EXPECT_EQ(scroller->scrollerHeight(), legacy);

    CVNMacScrollView::setPreferredScrollerStyle(CVNScrollerStyleLegacy);
    scrollView.setScrollerStyle(CVNScrollerStyleOverlay);
    EXPECT_EQ(scrollView.scrollerStyle(), CVNScrollerStyleLegacy);
}

} // namespace
