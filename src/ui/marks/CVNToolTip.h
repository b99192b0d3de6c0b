#pragma once

#include "platform/appkit/RunLoopClock.h"
#include "ui/marks/CVNToolTipTextField.h"
#include "ui/toolkit/VelloraKnobSlider.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <mutex>
#include <optional>

class QMouseEvent;
class QWidget;

// The one floating value tip of the application: a control shows its value text next to the pointer while it
// drags, updates it, and closes it at once or after a delay. Any thread may call; the window and timer work runs
// on the main queue. The sender is held weakly and only compared for identity.
class CVNToolTip : public CVNValueTipPresenter, public std::enable_shared_from_this<CVNToolTip> {
public:
    // Where the tip lies around the point (screen coordinates, y down).
    enum CursorPosition : int32_t {
        AboveLeft = 0,
        Above = 1, // centred; the offset is not applied
        AboveRight = 2,
        Right = 3,
        BelowRight = 4,
        Below = 5,
        BelowLeft = 6,
        Left = 7,
    };
    // A screen point meaning "keep the window where it is".
    static constexpr double kNoPoint = -100000;
    static constexpr double kDefaultCloseTimeout = 60;
    static constexpr double kFadeOutSeconds = 0.2;
    static constexpr double kShownAlpha = 0.9;

    static std::shared_ptr<CVNToolTip> sharedToolTip();
    // Makes the shared tip the one the knobs show their values in.
    static void install();
    // Drops the window and the timer at once (the application quits).
    void tearDown();

    static QPointF cursorScreenPositionFromEvent(const QMouseEvent* event);
    static QPointF cursorScreenPositionFromPoint(const QPointF& point, const QWidget* view);

    CVNToolTip();
    ~CVNToolTip() override;

    // Show with a reset size (the default placement and offset unless given).
    void setString(const QString& text, const QPointF& screenPoint, QObject* sender);
    void setString(const QString& text, const QPointF& screenPoint, int32_t cursorPosition, const QPointF& cursorOffset,
                   QObject* sender);
    void setString(const QString& text, const QPointF& screenPoint, bool resetSize, int32_t cursorPosition,
                   const QPointF& cursorOffset, QObject* sender);
    // Only while the tip is visible for this sender: new text and place, the size kept unless it must grow.
    void updateWithString(const QString& text, const QPointF& screenPoint, QObject* sender);
    void moveForCursorScreenPosition(const QPointF& screenPoint);
    // 0: close now with the fade; otherwise the delay becomes the timeout until the next window.
    void closeAfterDelay(double seconds) override;
    // Asks for a close with the fade; a show that runs before the close itself cancels it.
    void requestClose();
    // Hides the window at once, without the fade; the sender and the timer stay, and the timer's close finishes.
    void closeNow() override;

    // The knobs' form: at the pointer.
    const QObject* sender() const override;
    void setString(const QString& text, const QObject* sender) override;
    void updateWithString(const QString& text, const QObject* sender) override;

    void setDefaultCloseTimeout(double seconds);
    double defaultCloseTimeout() const { return m_defaultCloseTimeout; }
    double closeTimeout() const { return m_closeTimeout; }
    void setDefaultCursorPosition(int32_t position) { m_defaultCursorPosition = position; }
    void setDefaultCursorOffset(const QPointF& offset) { m_defaultCursorOffset = offset; }
    void setBackgroundColor(const std::optional<QColor>& color);
    void setOutlineColor(const std::optional<QColor>& color);
    void setTextColor(const std::optional<QColor>& color);

    // State, main thread.
    QWidget* window() const { return m_window.data(); }
    CVNToolTipTextField* textField() const { return m_textField.data(); }
    bool isVisible() const;
    QSizeF windowContentSize() const { return m_windowContentSize; }
    QSizeF textSize() const { return m_textSize; }
    int32_t cursorPosition() const { return m_cursorPosition; }
    QPointF cursorOffset() const { return m_cursorOffset; }
    bool hasCloseTimer() const { return m_closeTimer && m_closeTimer->isValid(); }
    // The window's top-left corner for a point, with the current size, placement and offset.
    QPointF originFromPointInScreen(const QPointF& point) const;
    // The origin moved, when the tip would leave the screen of the point, to the other side of the point or at
    // least inside that screen's available area.
    QPointF originKeptOnScreen(const QPointF& origin, const QPointF& point) const;

    // The main-queue halves (public for the shell's and the tests' direct use on the main thread).
    void doSetString(const QString& text, const QPointF& screenPoint, bool resetSize, int32_t cursorPosition,
                     const QPointF& cursorOffset, QObject* sender);
    void doClose();

private:
    void setupWindowForSender(QObject* sender);
    void setupCloseTimer();
    void closeTimerExpired();

    mutable std::mutex m_lock;
    bool m_closeWindow = false;
    QPointer<QWidget> m_window;
    QPointer<CVNToolTipTextField> m_textField;
    QFont m_font;
    QPointer<QObject> m_sender;
    int32_t m_cursorPosition = AboveLeft, m_defaultCursorPosition = AboveLeft;
    QPointF m_cursorOffset{15, -15}, m_defaultCursorOffset{15, -15};
    QSizeF m_windowContentSize, m_textSize;
    appkit::RunLoopTimerPtr m_closeTimer;
    double m_closeTimeout = kDefaultCloseTimeout, m_defaultCloseTimeout = kDefaultCloseTimeout;
    QColor m_backgroundColor, m_textColor;
    std::optional<QColor> m_outlineColor;
};
