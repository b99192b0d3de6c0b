/*
 * Keeps the first pane of a splitter either collapsed or at least a minimum width. Drags and
 * outside resizes reach splitViewDidResizeSubviews(), which notes the direction and starts or
 * cancels a short timer; when that expires, setSplitterPosition() animates the pane shut or open.
 * Widths are set through applyWidth(), both for animation steps and for final positions. Delayed
 * callbacks check m_alive before touching the view, and m_splitterResizeInstance lets a newer move
 * overrule the completion of an older one.
 */
#include "ui/toolkit/CVNSplitView.h"

#include "platform/appkit/Animation.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNMacUIView.h"

#include <QPainter>

namespace {
// The one-point divider line.
class CVNSplitHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // Does not call the base class, so the style's own grip is not drawn over the line.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height()), AppColors::velloraMacToolbarLineColor());
    }
};
} // namespace

CVNSplitView::CVNSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(dividerThickness());
    // Lets a drag take a pane to width 0 even while it has a minimum width.
    setChildrenCollapsible(true);
    // QSplitter emits this for handle moves, not for setSizes(), so the widths set by applyWidth()
    // do not come back as drags.
    connect(this, &QSplitter::splitterMoved, this, [this] { splitViewDidResizeSubviews(); });
    setupMinSplitterPositionConstraint();
}

// Callbacks still queued hold only a weak reference to m_alive, so they find it false or gone and
// return without using the view.
CVNSplitView::~CVNSplitView() {
    *m_alive = false;
    if (m_splitterResizeTimer)
        m_splitterResizeTimer->invalidate();
}

QSplitterHandle* CVNSplitView::createHandle() { return new CVNSplitHandle(orientation(), this); }

void CVNSplitView::resizeEvent(QResizeEvent* event) {
    // The base class lays out the panes first, so the check below reads the new widths.
    QSplitter::resizeEvent(event);
    // An animated move sets the widths itself; only a resize from outside is checked.
    if (!m_resizeAnimating)
        splitViewDidResizeSubviews();
}

double CVNSplitView::firstPaneWidth() const {
    QWidget* first = count() > 0 ? widget(0) : nullptr;
    if (!first)
        return 0;
    const QList<int> s = sizes();
    return s.isEmpty() ? 0 : s.first();
}

void CVNSplitView::setMinSplitterPosition(double position) {
    m_minSplitterPosition = position;
    setupMinSplitterPositionConstraint();
}

void CVNSplitView::setEnforceMinSplitterPosition(bool enforce) {
    m_enforceMinSplitterPosition = enforce;
    setupMinSplitterPositionConstraint();
}

void CVNSplitView::setupMinSplitterPositionConstraint() {
    QWidget* first = count() > 0 ? widget(0) : nullptr;
    if (!m_enforceMinSplitterPosition) {
        // The minimum is cleared only if this class had set one, which leaves a pane's own minimum
        // width alone.
        if (m_hasMinSizeConstraint && first)
            first->setMinimumWidth(0);
        m_hasMinSizeConstraint = false;
        m_minSizeConstant = 0;
        return;
    }
    // A collapsed pane stays collapsed.
    const double wanted = firstPaneWidth() != 0 ? m_minSplitterPosition : 0;
    m_hasMinSizeConstraint = true;
    m_minSizeConstant = wanted;
    if (first)
        first->setMinimumWidth(int(wanted));
}

void CVNSplitView::setDividerPosition(double position) {
    m_dividerPosition = position;
    // The stored position may be -1 for a hidden divider, while the pane width stops at 0.
    applyWidth(std::max(0.0, position));
}

void CVNSplitView::applyWidth(double width) {
    if (count() < 2)
        return;
    // The panes share what the handle leaves: 601 points with a 1-point handle give 600, so a
    // width of 200.4 becomes 200 and 400.
    const int total = std::max(0, (orientation() == Qt::Horizontal ? this->width() : height()) - handleWidth());
    const int first = std::clamp(int(std::lround(width)), 0, total);
    setSizes({first, total - first});
}

void CVNSplitView::setSplitterPosition(double p, bool animated) {
    const bool hide = p <= 0;
    double divider = p;
    if (p <= 0 && m_shouldHideDivider && m_shouldHideDivider(0))
        divider = -double(dividerThickness()); // moves the divider itself out of view
    // The minimum must go before the pane shrinks, as setSizes() raises a non-zero size below it
    // back up to the minimum and the pane could not slide shut.
    if (m_enforceMinSplitterPosition && p <= 0) {
        m_minSizeConstant = 0;
        if (count() > 0)
            widget(0)->setMinimumWidth(0);
    }
    QWidget* first = count() > 0 ? widget(0) : nullptr;
    // Compares with the actual width, not the stored divider position, so a pane already in place
    // skips the animation and only the records below are updated.
    if (firstPaneWidth() != p) {
        // Immediate moves count too, so that the completion of an animation they interrupt sees
        // another number and does nothing.
        const int32_t instance = ++m_splitterResizeInstance;
        if (animated) {
            const double from = firstPaneWidth();
            // Set before the first step, so that resizes during the animation do not start the
            // snap timer.
            m_resizeAnimating = true;
            // An opening pane counts as open from the start, a closing one as collapsed only once
            // the animation has completed.
            if (!hide)
                m_firstPaneCollapsed = false;
            std::weak_ptr<bool> alive = m_alive;
            CVNMacUIView::animateWithDuration(
                0.2,
                [this, from, p] {
                    appkit::AnimationContext::animate(this, "splitterPosition", from, std::max(0.0, p),
                                                      [this](double w) { applyWidth(w); });
                },
                [this, alive, instance, hide, divider](bool) {
                    if (auto a = alive.lock(); !a || !*a)
                        return;
                    if (instance != m_splitterResizeInstance)
                        return; // a later move took over
                    if (m_enforceMinSplitterPosition && !hide) {
                        m_minSizeConstant = m_minSplitterPosition;
                        if (count() > 0)
                            widget(0)->setMinimumWidth(int(m_minSplitterPosition));
                    }
                    m_resizeAnimating = false;
                    // Sets the exact end position and stores the raw divider value, which the
                    // animation steps leave untouched.
                    setDividerPosition(divider);
                    m_firstPaneCollapsed = hide;
                    // The direction of the next drag is measured from this width.
                    m_splitterLastPosition = firstPaneWidth();
                });
            return;
        }
        // A running animation would overwrite the width set below. Its completion then returns
        // early on the instance check, so the animating flag has to be cleared here.
        appkit::AnimationContext::cancel(this, "splitterPosition");
        m_resizeAnimating = false;
    }
    if (m_enforceMinSplitterPosition && p > 0) {
        m_minSizeConstant = m_minSplitterPosition;
        if (first)
            first->setMinimumWidth(int(m_minSplitterPosition));
    }
    setDividerPosition(divider);
    m_firstPaneCollapsed = hide;
}

void CVNSplitView::splitViewDidResizeSubviews() {
    const double w = firstPaneWidth();
    // An unchanged width keeps the last known direction. With a minimum of 180, going from 200 to
    // 120 will snap shut, and going from 0 to 90 will snap open to 180.
    if (w != m_splitterLastPosition)
        m_splitterWasShrinking = m_splitterLastPosition > w;
    m_splitterLastPosition = w;
    // Width 0 and widths from the minimum up are valid resting states, so they cancel a pending
    // snap.
    if (w > 0 && w < m_minSplitterPosition)
        splitterResizeTimerStart();
    else
        splitterResizeTimerCancel();
}

void CVNSplitView::splitterResizeTimerStart() {
    auto start = [this] {
        // Each resize replaces the pending timer, so the snap waits until the resizing pauses.
        if (m_splitterResizeTimer)
            m_splitterResizeTimer->invalidate();
        std::weak_ptr<bool> alive = m_alive;
        m_splitterResizeTimer = appkit::RunLoopClock::main().schedule(0.1, [this, alive] {
            if (auto a = alive.lock(); a && *a)
                splitterResizeTimerExpired();
        });
    };
    if (platform::isMainThread()) {
        start();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The timer belongs to the main run loop, so a call from another thread is passed over to it.
    platform::DispatchQueue::main()->async([alive, start] {
        if (auto a = alive.lock(); a && *a)
            start();
    });
}

void CVNSplitView::splitterResizeTimerCancel() {
    if (m_splitterResizeTimer) {
        m_splitterResizeTimer->invalidate();
        m_splitterResizeTimer.reset();
    }
}

void CVNSplitView::splitterResizeTimerExpired() {
    // Cleared first, so that isSnapPending() is already false while the snap runs.
    m_splitterResizeTimer.reset();
    // The width is read again because it may have changed since the timer was started.
    if (firstPaneWidth() < m_minSplitterPosition)
        setSplitterPosition(m_splitterWasShrinking ? 0 : m_minSplitterPosition, true);
}
