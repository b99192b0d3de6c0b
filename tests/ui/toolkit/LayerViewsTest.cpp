/*
 * Checks the layered views and the helpers that animate, swap, reorder and resize them. Time comes
 * from a virtual clock that moves only when a test advances it, so a test can look at the state
 * just before, during and just after an animation without waiting. The usual path is to start an
 * animation, check what changed at once, advance the clock, and then check the final state and the
 * completion. Tests that depend on real layout or focus also show a parent widget.
 */
#include "ui/toolkit/CVNColoredNSView.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNMacUIImageView.h"
#include "ui/toolkit/CVNViewEnhancements.h"

#include "platform/appkit/Animation.h"
#include "platform/appkit/RunLoopClock.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <optional>

using appkit::AnimationContext;
using appkit::TimingFunction;

namespace {

struct LayerViewsTest : ::testing::Test {
    // The scope lives as long as the fixture, so each test runs under its own virtual clock, and
    // nothing timed by it moves until advance is called.
    appkit::VirtualClockScope clock;
};

// Two layered views sharing their parent's whole area, as the mode pane's panes do.
struct TwoViews {
    // The parent deletes both views. A test that detaches one has to delete that view itself.
    QWidget parent;
    CVNMacUIView* from = nullptr;
    CVNMacUIView* to = nullptr;
    TwoViews() {
        parent.resize(200, 100);
        from = new CVNMacUIView(&parent);
        to = new CVNMacUIView(&parent);
        from->setGeometry(parent.rect());
        to->setGeometry(parent.rect());
    }
};

// The animation block runs inside the call, so the timing can be read from the current context
// there and checked right afterwards. 0x30000 has both timing bits set, and the lower one,
// 0x10000, wins with EaseIn. With neither bit set the timing is Default.
TEST_F(LayerViewsTest, BlockAnimationTimingComesFromTheFirstOptionBitSetAndCompletesWithYes) {
    const struct {
        uint64_t options;
        TimingFunction timing;
    } rows[] = {{0x10000, TimingFunction::EaseIn},
                {0x20000, TimingFunction::EaseOut},
                {0x30000, TimingFunction::EaseIn},
                {0, TimingFunction::Default}};
    for (const auto& row : rows) {
        std::optional<TimingFunction> seen;
        std::optional<bool> finished;
        CVNMacUIView::animateWithDuration(
            0.2, 0, row.options, [&] { seen = AnimationContext::current()->timingFunction(); },
            [&](bool f) { finished = f; });
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, row.timing) << row.options;
        // The completion has to wait for the whole 0.2 s, although the block itself has already
        // run.
        EXPECT_FALSE(finished.has_value());
        clock.advance(0.2);
        EXPECT_EQ(finished, std::optional<bool>(true));
    }
}

TEST_F(LayerViewsTest, DelayedBlockAnimationStartsLaterWithTheSameOptions) {
    int started = 0;
    std::optional<TimingFunction> seen;
    CVNMacUIView::animateWithDuration(0.2, 0.5, 0x20000, [&] {
        ++started;
        seen = AnimationContext::current()->timingFunction();
    }, {});
    clock.advance(0.49);
    EXPECT_EQ(started, 0);
    clock.advance(0.02);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(seen, TimingFunction::EaseOut);
    // A negative delay counts as none, so the block runs before the call returns.
    CVNMacUIView::animateWithDuration(0.2, -1, 0, [&] { ++started; }, {});
    EXPECT_EQ(started, 2);
}

// A view has two alphas: the one that was set and the one currently presented. Only the second
// moves with the clock, from 1 through values in between to 0 at 0.2 s.
TEST_F(LayerViewsTest, AnimatedAlphaMovesOverTheGroupAndLandsOnTheTarget) {
    CVNMacUIView view;
    view.setAnimateAlphaChanges(true);
    CVNMacUIView::animateWithDuration(0.2, [&] { view.setAlpha(0.0); });
    EXPECT_DOUBLE_EQ(view.alpha(), 0.0); // the model value changes at once
    EXPECT_DOUBLE_EQ(view.presentedAlpha(), 1.0);
    clock.advance(0.1);
    EXPECT_GT(view.presentedAlpha(), 0.0);
    EXPECT_LT(view.presentedAlpha(), 1.0);
    clock.advance(0.1);
    EXPECT_DOUBLE_EQ(view.presentedAlpha(), 0.0);
    // Passing false skips the animation even though animated changes are switched on for this
    // view.
    view.setAlpha(0.5, false);
    EXPECT_DOUBLE_EQ(view.presentedAlpha(), 0.5);
}

// The centre of a 100 by 50 view at (10, 20) is (10 + 50, 20 + 25) = (60, 45). Moving it to (100,
// 100) puts the corner at (100 - 50, 100 - 25) = (50, 75).
TEST_F(LayerViewsTest, CentreIsTheFrameMiddleAndMovingItKeepsTheSize) {
    CVNMacUIView view;
    view.setGeometry(10, 20, 100, 50);
    EXPECT_EQ(view.center(), QPointF(60, 45));
    view.setCenter(QPointF(100, 100));
    EXPECT_EQ(view.geometry(), QRect(50, 75, 100, 50));
    // Opacity follows the alpha of the background: 128 lets the parent show through, while solid
    // black covers it.
    view.setBackgroundColor(QColor(10, 10, 10, 128));
    EXPECT_FALSE(view.isOpaque());
    view.setBackgroundColor(Qt::black);
    EXPECT_TRUE(view.isOpaque());
}

// The views change places at the start: the old one is hidden and the new one shown as soon as the
// call returns. Only the end of the running transition and the completion wait for the 0.3 s.
TEST_F(LayerViewsTest, TransitionsFinishAndReportCompletion) {
    const appkit::TransitionType types[] = {appkit::TransitionType::MoveIn, appkit::TransitionType::Reveal,
                                            appkit::TransitionType::Push, appkit::TransitionType::Fade};
    TwoViews views;
    QWidget& parent = views.parent;
    CVNMacUIView* from = views.from;
    CVNMacUIView* to = views.to;
    parent.show();
    for (auto type : types) {
        int completions = 0;
        CVNViewEnhancements::transitionWithType(type, from, to, appkit::TransitionSubtype::FromRight, 0.3,
                                                [&] { ++completions; });
        EXPECT_TRUE(from->isHidden());
        EXPECT_FALSE(to->isHidden());
        EXPECT_TRUE(appkit::hasRunningTransition(to));
        clock.advance(0.29);
        EXPECT_EQ(completions, 0);
        clock.advance(0.02);
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(to->isHidden());
        EXPECT_FALSE(appkit::hasRunningTransition(to));
        // The view just shown becomes the outgoing one, so the next type again starts with a
        // visible and a hidden view.
        std::swap(from, to);
    }
    // Without layers the views switch and the completion runs at once.
    QWidget plainA(&parent), plainB(&parent);
    int completions = 0;
    CVNViewEnhancements::transitionWithType(appkit::TransitionType::Fade, &plainA, &plainB,
                                            appkit::TransitionSubtype::FromTop, 0.3, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(plainA.isHidden());
}

// A switch without animation that overtakes an animated one takes the incoming view out of its container; the
// animation's end must not show it again, or the parentless view becomes a window of its own over the main one.
TEST_F(LayerViewsTest, AnOvertakenTransitionNeverShowsAViewTakenOutOfItsContainer) {
    TwoViews views;
    QWidget& parent = views.parent;
    CVNMacUIView* from = views.from;
    CVNMacUIView* to = views.to;
    parent.show();
    int completions = 0;
    CVNViewEnhancements::transitionWithType(appkit::TransitionType::MoveIn, from, to,
                                            appkit::TransitionSubtype::FromTop, 0.3, [&] { ++completions; });
    // The later switch: `to` goes away at once, detached as the mode pane does.
    to->hide();
    // Without a parent the widget counts as a top-level window, so showing it now would open it on
    // its own.
    to->setParent(nullptr);
    clock.advance(0.31);
    // The completion still runs exactly once, so a caller waiting for it is not left hanging.
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(to->isVisible()) << "a detached view was shown as a window";
    EXPECT_FALSE(to->isWindow() && !to->isHidden());
    // The parent no longer owns the detached view, so it has to be deleted here.
    delete to;
}

// A name editor opened in the incoming view while it comes in (a new playlist from the library brought back) keeps
// the keyboard when the transition ends: what is typed next goes into it, and it is neither closed nor committed.
TEST_F(LayerViewsTest, TheEndOfATransitionLeavesTheKeyboardFocusInTheIncomingView) {
    TwoViews views;
    QWidget& parent = views.parent;
    CVNMacUIView* from = views.from;
    CVNMacUIView* to = views.to;
    auto* editor = new QLineEdit(to);
    parent.show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    // The view is hidden first so that the transition is what brings it, and the editor inside it,
    // on screen.
    to->hide();
    int completions = 0;
    CVNViewEnhancements::transitionWithType(appkit::TransitionType::MoveIn, from, to,
                                            appkit::TransitionSubtype::FromRight, 0.3, [&] { ++completions; });
    editor->setFocus();
    ASSERT_TRUE(editor->hasFocus());
    // Counts focus losses and hides as they happen. Checking the focus only at the end would miss
    // a view that was hidden, shown again and given its focus back. Returning false lets the
    // events go on to the editor.
    struct FocusWatch : QObject {
        int losses = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            losses += event->type() == QEvent::FocusOut || event->type() == QEvent::Hide;
            return false;
        }
    } watch;
    // Installed after the editor has the focus, so the hide and show at the start are not counted.
    editor->installEventFilter(&watch);
    clock.advance(0.31);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(appkit::hasRunningTransition(to));
    EXPECT_TRUE(editor->hasFocus()) << "the focus went to " << (QApplication::focusWidget() ? "another widget" : "none");
    EXPECT_EQ(watch.losses, 0);
}

// The order of the children is the stacking order, with the last one in front. It goes from a, b
// to a, b, stranger and then to b, a, stranger. A view from another parent is moved into the
// receiver first.
TEST_F(LayerViewsTest, ZOrderMovesOnlyWhatIsNotAlreadyInPlace) {
    QWidget receiver, other;
    auto* a = new QWidget(&receiver);
    auto* b = new QWidget(&receiver);
    auto* stranger = new QWidget(&other);
    CVNViewEnhancements::bringSubviewToFront(&receiver, b);
    EXPECT_EQ(receiver.children().last(), b);
    CVNViewEnhancements::bringSubviewToFront(&receiver, stranger);
    EXPECT_EQ(stranger->parentWidget(), &receiver);
    EXPECT_EQ(receiver.children().last(), stranger);
    CVNViewEnhancements::sendSubviewToBack(&receiver, b);
    EXPECT_EQ(receiver.children().first(), b);
    (void)a;
}

TEST_F(LayerViewsTest, ColouredViewNotifiesOnlyARealChange) {
    CVNColoredNSView view;
    int changes = 0;
    QObject::connect(&view, &CVNColoredNSView::backgroundColorDidChange, [&] { ++changes; });
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::transparent));
    view.setBackgroundColor(Qt::red);
    // The same colour set again must not send the signal, which is why the count stays at 1.
    view.setBackgroundColor(QColor(Qt::red));
    EXPECT_EQ(changes, 1);
    CVNNSBox box;
    box.resize(100, 50);
    box.setBoxType(CVNNSBox::Primary);
    // The 100 by 50 box is inset by 3 on the left and right, 4 at the top and 2 at the bottom: 100
    // - 6 = 94 and 50 - 6 = 44.
    EXPECT_EQ(box.customFillRect(), QRectF(3, 4, 94, 44));
    box.setBoxType(CVNNSBox::Separator);
    EXPECT_TRUE(box.customFillRect().isNull());
}

// The ring goes round the drawn image and not the whole view, unless the image fills it. For a 20
// by 10 image in a 100 by 50 view, placement 7 gives (100 - 20, 50 - 10) = (80, 40), and placement
// 3 gives half of that, (40, 20).
TEST_F(LayerViewsTest, FocusRingFollowsTheImagePlacement) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::black);
    CVNMacUIImageView view(image);
    view.resize(100, 50);
    const struct {
        int64_t placement;
        QRectF rect;
    } rows[] = {{7, {80, 40, 20, 10}}, {3, {40, 20, 20, 10}}, {11, {0, 0, 20, 10}}, {1, {0, 0, 100, 50}}};
    for (const auto& row : rows) {
        view.setContentMode(row.placement);
        EXPECT_EQ(view.focusRingMaskBounds(), row.rect) << row.placement;
    }
}

// An empty colour list leaves the red background in place. A real gradient makes the background
// fully transparent.
TEST_F(LayerViewsTest, GradientClearsTheBackgroundAndToolbarIsOpaque) {
    CVNMacGradientView view;
    view.setBackgroundColor(Qt::red);
    view.setGradientWithColors({});
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::red));
    view.setGradientWithColors({Qt::black, Qt::white});
    EXPECT_EQ(view.backgroundColor().alpha(), 0);
    CVNMacToolbarView toolbar;
    EXPECT_TRUE(toolbar.isOpaque());
}

// The panel's height is fixed at 100, and a layout respects that limit. Changing only the geometry
// would be undone at the next layout pass, so the animation has to move the fixed height itself.
TEST_F(LayerViewsTest, AnAnimatedHeightHoldsInsideALayout) {
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* panel = new QWidget;
    panel->setFixedHeight(100);
    layout->addWidget(panel);
    layout->addWidget(new QWidget, 1); // takes whatever the panel leaves
    container.resize(200, 300);
    container.show();
    layout->activate();
    ASSERT_EQ(panel->height(), 100);

    CVNViewEnhancements::animateViewToHeight(panel, 40);
    clock.advance(0.1);
    // Applies the pending layout now instead of waiting for the event loop, so the heights below
    // are the ones the layout settled on.
    layout->activate();
    EXPECT_GT(panel->height(), 40); // part way, and kept there by the layout too
    EXPECT_LT(panel->height(), 100);
    clock.advance(0.2);
    layout->activate();
    EXPECT_EQ(panel->height(), 40);
    container.resize(220, 500); // a later layout pass keeps it
    layout->activate();
    EXPECT_EQ(panel->height(), 40);

    // Growing checks the other direction: 120 is above the 40 the panel was just held to, so the
    // upper limit has to rise as well.
    CVNViewEnhancements::animateViewToHeight(panel, 120);
    clock.advance(0.3); // past the 0.2 s animation
    container.resize(200, 300);
    layout->activate();
    EXPECT_EQ(panel->height(), 120);
}

} // namespace
