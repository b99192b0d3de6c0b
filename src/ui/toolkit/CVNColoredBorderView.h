/*
 * Keeps a panel's look, its visibility and one planned fade in a single object. Every show and
 * fade overload ends in the three-argument version of its kind, and those two share one timer, one
 * pending block and one flag for whether the fade is animated. A new show or fade therefore
 * replaces the plan made before it.
 */
#pragma once

#include "platform/appkit/RunLoopClock.h"
#include "ui/toolkit/CVNMacGradientView.h"

#include <QSizeF>
#include <functional>
#include <memory>

class QPainterPath;

// The translucent rounded panel on which short notices float: a dark gradient with a coloured border, optional
// black borders and shadow. It can be shown for a while and then fade by itself, run a block once it has faded,
// and be dismissed with a click.
class CVNColoredBorderView : public CVNMacGradientView {
    Q_OBJECT
public:
    using Block = std::function<void()>;

    explicit CVNColoredBorderView(QWidget* parent = nullptr);
    ~CVNColoredBorderView() override;

    static QList<QColor> defaultGradientColors();
    static QColor defaultBorderColor();
    static constexpr double defaultCornerRadius = 10;

    // True from the start of showing; an animated fade turns it false as it begins, while the view
    // can still be seen.
    bool showing() const { return m_showing; }
    // True only while the timer is armed, so it is already false while the view fades.
    bool willFade() const { return m_willFade; }
    bool enableShadows() const { return m_enableShadows; }
    void setEnableShadows(bool enable);
    bool enableTapToFade() const { return m_enableTapToFade; }
    void setEnableTapToFade(bool enable);
    bool hideInnerBlackBorder() const { return m_hideInnerBlackBorder; }
    void setHideInnerBlackBorder(bool hide);
    bool hideOuterBlackBorder() const { return m_hideOuterBlackBorder; }
    void setHideOuterBlackBorder(bool hide);
    // When set, showForDuration calls layoutSubviews before the view appears.
    bool sizeHeightToTextLabel() const { return m_sizeHeightToTextLabel; }
    void setSizeHeightToTextLabel(bool size) { m_sizeHeightToTextLabel = size; }
    bool mouseDownReceived() const { return m_mouseDownReceived; }
    bool fadeIsAnimated() const { return m_fadeIsAnimated; }
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    // This class only stores the height limits and the text inset; its own layoutSubviews does no
    // sizing with them.
    double maxHeight() const { return m_maxHeight; }
    void setMaxHeight(double h) { m_maxHeight = h; }
    double minHeight() const { return m_minHeight; }
    void setMinHeight(double h) { m_minHeight = h; }
    QSizeF textLabelInset() const { return m_textLabelInset; }
    void setTextLabelInset(const QSizeF& inset) { m_textLabelInset = inset; }
    bool willExecuteBlockAfterFading() const { return m_fadeBlock != nullptr; }
    // The shadow as configured (offset, radius, opacity).
    QPointF shadowOffset() const { return m_shadowOffset; }
    double shadowRadius() const { return m_shadowRadius; }
    double shadowOpacity() const { return m_shadowOpacity; }

    void setupAsHelpBubble();
    void setGradientWithColors(const QList<QColor>& colors) override;
    void configureShadows();

    // The animated flag governs both the appearance now and the timed fade later.
    void showForDuration(double duration, Block block, bool animated);
    void showForDuration(double duration, Block block) { showForDuration(duration, std::move(block), true); }
    void showForDuration(double duration, bool animated) { showForDuration(duration, nullptr, animated); }
    void showForDuration(double duration) { showForDuration(duration, nullptr, true); }

    // Fades at once when the duration is 0 or less, which is what the shorter fade calls below
    // build on.
    void fadeViewAfterDuration(double duration, Block block, bool animated);
    void fadeViewAfterDuration(double duration, Block block) { fadeViewAfterDuration(duration, std::move(block), true); }
    void fadeViewAfterDuration(double duration) { fadeViewAfterDuration(duration, nullptr, true); }
    void fadeViewAfterDuration(double duration, bool animated) { fadeViewAfterDuration(duration, nullptr, animated); }
    void fadeViewAndExecuteBlock(Block block) { fadeViewAfterDuration(0, std::move(block), true); }
    void fadeViewAndExecuteBlock(Block block, bool animated) { fadeViewAfterDuration(0, std::move(block), animated); }
    void fadeViewAnimated(bool animated) { fadeViewAfterDuration(0, nullptr, animated); }
    void fadeView() { fadeViewAfterDuration(0, nullptr, true); }

    void extendDuration(double seconds);
    double durationRemaining() const;
    // Leaves the timer alone: the view still fades, but nothing runs afterwards.
    void clearFadeBlock() { m_fadeBlock.reset(); }

    void setAlpha(double alpha) override;
    // Goes by the alpha alone, so even 0.01 counts as showing, whether or not the widget is
    // hidden.
    void updateShowing() { m_showing = alpha() != 0; }
    // Sizes the panel to its text in subclasses; nothing here.
    virtual void layoutSubviews() {}

    // The rounded outline used for the borders: x and y rounded down, then inset by the drawing offset.
    static QPainterPath roundedRectPath(const QRectF& rect, double radius, double drawOffset);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    using BlockPtr = std::shared_ptr<Block>;
    void commonInitWithFrame();
    // Takes the shared pointer, not a plain Block, so that extendDuration can start again with the
    // very same block.
    void fadeTimerStartWithDuration(double duration, BlockPtr block, bool animated);
    void fadeTimerStop();
    void fadeTimerExpired();
    void doFadeViewAndExecuteBlock();
    void executeFadeBlock(const BlockPtr& block);
    void onMainThread(std::function<void()> work);

    bool m_showing = false;
    bool m_willFade = false;
    bool m_enableShadows = false;
    bool m_enableTapToFade = false;
    bool m_hideInnerBlackBorder = false;
    bool m_hideOuterBlackBorder = false;
    bool m_sizeHeightToTextLabel = false;
    bool m_mouseDownReceived = false;
    bool m_fadeIsAnimated = false;
    QColor m_borderColor;
    double m_cornerRadius = 0;
    double m_maxHeight = 0;
    double m_minHeight = 0;
    // Null once it has fired or been stopped; a new duration invalidates the old timer and
    // replaces it.
    appkit::RunLoopTimerPtr m_fadeTimer;
    // The pending block's lasting owner. A fade holds it weakly and executeFadeBlock compares the
    // pointer, so resetting or replacing it is what cancels a block.
    BlockPtr m_fadeBlock;
    QSizeF m_textLabelInset;
    QPointF m_shadowOffset;
    double m_shadowRadius = 0;
    double m_shadowOpacity = 0;
    // Callbacks hold this weakly: the lock fails once the view is gone, and the destructor sets
    // the flag to false for the time before that.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
