#pragma once

#include "platform/appkit/RunLoopClock.h"

#include <QSplitter>
#include <functional>

// Two panes side by side whose first pane is either at least `minSplitterPosition` wide or collapsed. A drag that
// leaves it narrower snaps, 0.1 s after the last resize, shut or open depending on the drag's direction. The
// divider is one point in the toolbar line colour.
class CVNSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit CVNSplitView(QWidget* parent = nullptr);
    ~CVNSplitView() override;

    bool enforceMinSplitterPosition() const { return m_enforceMinSplitterPosition; }
    void setEnforceMinSplitterPosition(bool enforce);
    double minSplitterPosition() const { return m_minSplitterPosition; }
    void setMinSplitterPosition(double position);
    bool splitterWasShrinking() const { return m_splitterWasShrinking; }
    int32_t splitterResizeInstance() const { return m_splitterResizeInstance; }
    double splitterLastPosition() const { return m_splitterLastPosition; }
    bool hasMinSizeConstraint() const { return m_hasMinSizeConstraint; }
    double minSizeConstant() const { return m_minSizeConstant; }
    bool isMoveAnimating() const { return m_resizeAnimating; }
    // Collapsed to width 0; the pane stays in the splitter so a drag can open it again.
    bool isFirstPaneCollapsed() const { return m_firstPaneCollapsed; }
    bool isSnapPending() const { return m_splitterResizeTimer != nullptr; }

    // The divider position last set (−1 when the delegate hid the divider itself).
    double dividerPosition() const { return m_dividerPosition; }
    double firstPaneWidth() const;
    static constexpr int dividerThickness() { return 1; }

    // Answers whether the divider hides with a collapsed first pane.
    void setShouldHideDivider(std::function<bool(int index)> delegate) { m_shouldHideDivider = std::move(delegate); }

    void setSplitterPosition(double position) { setSplitterPosition(position, false); }
    void setSplitterPosition(double position, bool animated);
    // The check after every resize of the panes (a drag reports here).
    void splitViewDidResizeSubviews();
    void setupMinSplitterPositionConstraint();

protected:
    QSplitterHandle* createHandle() override;
    // A window resize changes the panes too: the same check runs after it.
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyWidth(double width);
    void setDividerPosition(double position);
    void splitterResizeTimerStart();
    void splitterResizeTimerCancel();
    void splitterResizeTimerExpired();

    bool m_enforceMinSplitterPosition = false;
    bool m_splitterWasShrinking = false;
    int32_t m_splitterResizeInstance = 0;
    double m_minSplitterPosition = 0;
    bool m_hasMinSizeConstraint = false;
    double m_minSizeConstant = 0;
    bool m_resizeAnimating = false;
    bool m_firstPaneCollapsed = false;
    appkit::RunLoopTimerPtr m_splitterResizeTimer;
    double m_splitterLastPosition = 0;
    double m_dividerPosition = 0;
    std::function<bool(int)> m_shouldHideDivider;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
