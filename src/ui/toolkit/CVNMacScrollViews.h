#pragma once

#include "ui/toolkit/CVNMacUIView.h"

#include <QPointer>
#include <QPointF>
#include <QScrollArea>
#include <QScrollBar>

// The last scroll-wheel event, as the document view's owner reads it.
struct CVNScrollWheelEvent {
    QPoint angleDelta;
    QPoint pixelDelta;
    Qt::ScrollPhase phase = Qt::NoScrollPhase;
    QPointF position;
};

// A document view that never scrolls itself on wheel events but publishes them, and publishes each proposed
// change of its visible rectangle that a layout pass did not cause.
class CVNMacScrollableView : public CVNMacUIView {
    Q_OBJECT
public:
    explicit CVNMacScrollableView(QWidget* parent = nullptr);

    QRectF newVisibleRect() const { return m_newVisibleRect; }
    CVNScrollWheelEvent scrollingEvent() const { return m_scrollingEvent; }
    bool layoutJustRan() const { return m_layoutJustRan; }

    // Asked before the scroll view scrolls; answers the proposal unchanged.
    QRectF adjustScroll(const QRectF& proposedVisibleRect);
    // A layout pass of the view.
    void layout();
    // The part of the view its scroll view shows now.
    QRectF visibleRect() const;

signals:
    void newVisibleRectChanged(const QRectF& rect);
    void scrollingEventChanged();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF m_newVisibleRect;
    CVNScrollWheelEvent m_scrollingEvent;
    bool m_layoutJustRan = false;
};

enum CVNScrollerStyle { CVNScrollerStyleLegacy = 0, CVNScrollerStyleOverlay = 1 };

// A scroller that tells whether the user drags it and publishes the thickness it takes in its scroll view.
class CVNMacScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit CVNMacScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
    static bool isCompatibleWithOverlayScrollers() { return false; }

    bool userIsScrolling() const { return m_userIsScrolling; }
    double scrollerHeight() const { return m_scrollerHeight; }
    int scrollerStyle() const { return m_style; }
    void setScrollerStyle(int style);

signals:
    void userIsScrollingChanged(bool scrolling);
    void scrollerHeightChanged(double height);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_userIsScrolling = false;
    double m_scrollerHeight = 0;
    int m_style = CVNScrollerStyleLegacy;
};

// The scroll view that holds such content; it asks the document view before every scroll.
class CVNMacScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit CVNMacScrollView(QWidget* parent = nullptr);
    bool isFlipped() const { return true; }
    static bool isCompatibleWithResponsiveScrolling() { return true; }

    // The system's preferred style; only that style is passed on.
    static int preferredScrollerStyle();
    static void setPreferredScrollerStyle(int style);
    void setScrollerStyle(int style);
    int scrollerStyle() const { return m_style; }
    CVNMacScroller* horizontalScroller() const;

protected:
    void scrollContentsBy(int dx, int dy) override;

private:
    int m_style = CVNScrollerStyleLegacy;
};

// The wheel slider's face: hands its mouse and key events to the wheel slider's view controller, when it has one,
// takes the keyboard focus (with a ring around it while it has it), and is what screen readers see of the wheel.
class CVNMacScrollSliderContentView : public CVNMacUIView {
    Q_OBJECT
public:
    // What the wheel slider's controller answers.
    struct MouseReceiver {
        virtual ~MouseReceiver() = default;
        virtual void mouseDown(QMouseEvent* event) = 0;
        virtual void mouseDragged(QMouseEvent* event) = 0;
        virtual void mouseUp(QMouseEvent* event) = 0;
        // The arrows step, Page Up and Down take bigger steps, Home and End go to the ends; false: not a wheel key.
        virtual bool keyPressed(const QKeyEvent& event) = 0;
        virtual double wheelValue() const = 0;
        virtual double wheelMinimum() const = 0;
        virtual double wheelMaximum() const = 0;
        virtual double wheelStep() const = 0;
        // The value as the wheel shows it ("1.25x").
        virtual QString wheelValueText() const = 0;
        // As if the user had set it.
        virtual void setWheelValue(double value) = 0;
        virtual bool wheelEnabled() const = 0;
    };
    explicit CVNMacScrollSliderContentView(QWidget* parent = nullptr);
    void setScrollSliderViewController(std::weak_ptr<MouseReceiver> controller) { m_controller = std::move(controller); }
    std::shared_ptr<MouseReceiver> scrollSliderViewController() const { return m_controller.lock(); }
    // Tells screen readers that the value changed.
    void announceValueChange();
    // The keys the wheel takes before any window shortcut: the arrows, Page Up and Down, Home and End.
    static bool isWheelKey(const QKeyEvent& event);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::weak_ptr<MouseReceiver> m_controller;
    QPointer<QWidget> m_focusRing;
};
