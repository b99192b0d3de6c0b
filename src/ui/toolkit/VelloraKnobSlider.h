#pragma once

#include "utilities/CVNBindingManager.h"

#include <QColor>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>

// The drawing half of the knob: dial geometry, colours and the face drawings.
class VelloraKnobSliderCell {
public:
    static constexpr double kDefaultGapArcSize = 2.1707963267948966; // pi/2 + 0.6

    double gapArcSize() const { return m_gapArcSize; }
    void setGapArcSize(double size) { m_gapArcSize = size; }
    double rotation() const { return m_rotation; }
    void setRotation(double rotation) { m_rotation = rotation; }

    // Unset colours read as their defaults.
    QColor bezelEnabledColor() const { return m_bezelEnabledColor; }
    void setBezelEnabledColor(const std::optional<QColor>& color);
    QColor bezelDisabledColor() const { return m_bezelDisabledColor; }
    void setBezelDisabledColor(const std::optional<QColor>& color);
    QColor handleEnabledColor() const { return m_handleEnabledColor; }
    void setHandleEnabledColor(const std::optional<QColor>& color);
    QColor handleAdjustedColor() const { return m_handleAdjustedColor; }
    void setHandleAdjustedColor(const std::optional<QColor>& color);
    QColor handleDisabledColor() const { return m_handleDisabledColor; }
    void setHandleDisabledColor(const std::optional<QColor>& color);

    std::optional<double> valueDefault() const { return m_valueDefault; }
    void setValueDefault(std::optional<double> value) { m_valueDefault = value; }
    // 1 "pan", 2 "gain", 0 anything else; the string itself is not kept.
    int knobSliderTypeEnum() const { return m_knobSliderTypeEnum; }
    void setKnobSliderType(const QString& type);

    static QSizeF cellSizeForBounds(const QRectF&) { return {50, 50}; }
    static QRectF trackRect() { return {0, 0, 50, 50}; }
    double valueToRadians(double value, double minValue, double maxValue) const;
    // The angle of tick i of n (n >= 2); one tick has no defined place and none is drawn.
    double tickAngle(int index, int count) const;
    bool isAdjusted(double value, double minValue, double maxValue) const;

    void drawBarInside(QPainter& painter, const QRectF& rect, double value, double minValue, double maxValue,
                       int numberOfTickMarks, bool enabled) const;

private:
    double m_gapArcSize = kDefaultGapArcSize;
    double m_rotation = 0;
    QColor m_bezelEnabledColor, m_bezelDisabledColor, m_handleEnabledColor, m_handleAdjustedColor,
        m_handleDisabledColor;
    std::optional<double> m_valueDefault;
    int m_knobSliderTypeEnum = 0;

public:
    VelloraKnobSliderCell();
};

// The floating value tip that a knob shows while it changes. The tip belongs to a higher folder, which installs
// it; without one nothing is shown.
class CVNValueTipPresenter {
public:
    virtual ~CVNValueTipPresenter() = default;
    virtual const QObject* sender() const = 0;
    virtual void setString(const QString& text, const QObject* sender) = 0;
    virtual void updateWithString(const QString& text, const QObject* sender) = 0;
    virtual void closeNow() = 0;
    virtual void closeAfterDelay(double seconds) = 0;

    static void setShared(std::shared_ptr<CVNValueTipPresenter> presenter);
    static std::shared_ptr<CVNValueTipPresenter> shared();
};

// The 50 x 50 rotary knob for pan and gain: dragged around (the value follows the angle) or, pressed near the
// centre, in a straight line; snaps to one value, a double click toggles the default, the arrow keys step it.
class VelloraKnobSlider : public QWidget {
    Q_OBJECT
public:
    enum MouseState { Idle = 0, PressedNearCentre = 1, StraightHorizontal = 2, StraightVertical = 3, Angle = 4 };

    explicit VelloraKnobSlider(QWidget* parent = nullptr);
    ~VelloraKnobSlider() override;

    VelloraKnobSliderCell& cell() { return m_cell; }
    const VelloraKnobSliderCell& cell() const { return m_cell; }

    double doubleValue() const { return m_value; }
    void setDoubleValue(double value);
    double minValue() const { return m_minValue; }
    void setMinValue(double value) { m_minValue = value; update(); }
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value) { m_maxValue = value; update(); }
    int numberOfTickMarks() const { return m_numberOfTickMarks; }
    void setNumberOfTickMarks(int count) { m_numberOfTickMarks = count; update(); }
    double altIncrementValue() const { return m_altIncrementValue; }
    void setAltIncrementValue(double value) { m_altIncrementValue = value; }

    std::optional<double> gapArcSize() const { return m_gapArcSize; }
    void setGapArcSize(std::optional<double> size);
    std::optional<double> rotation() const { return m_rotation; }
    void setRotation(std::optional<double> rotation);
    std::optional<double> valueToSnapTo() const { return m_valueToSnapTo; }
    void setValueToSnapTo(std::optional<double> value) { m_valueToSnapTo = value; }
    std::optional<double> valueDefault() const { return m_valueDefault; }
    void setValueDefault(std::optional<double> value);
    QSizeF valueToSnapThreshold() const { return m_valueToSnapThreshold; }
    void setValueToSnapThreshold(const QSizeF& threshold) { m_valueToSnapThreshold = threshold; }
    void setBezelEnabledColor(const std::optional<QColor>& c);
    void setBezelDisabledColor(const std::optional<QColor>& c);
    void setHandleEnabledColor(const std::optional<QColor>& c);
    void setHandleAdjustedColor(const std::optional<QColor>& c);
    void setHandleDisabledColor(const std::optional<QColor>& c);
    const QString& knobSliderType() const { return m_knobSliderType; }
    void setKnobSliderType(const QString& type);
    int mouseState() const { return m_mouseState; }
    QPointF mouseDragStartPoint() const { return m_mouseDragStartPoint; }
    double valueBeforeResetToDefault() const { return m_valueBeforeResetToDefault; }
    // The text of the value tip; the value's plain text when unset.
    void setValueFormatter(std::function<QString(double)> formatter) { m_formatter = std::move(formatter); }
    QString formattedString() const;

    // The "value" binding and the manager's keys ("editable", the five colours, "valueDefault").
    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;
    void setValueForKey(const QVariant& value, const QString& key);

    // Writes through the "value" binding inside the bound object's perform block, else sets the value.
    void doSetValue(double value);
    bool didSnapForValueUpdate(double value);
    void updateValueBasedOnPercent(double percent);
    double mousePointToPercent(const QPointF& point) const;
    static double angleOfLineFrom(const QPointF& from, const QPointF& to);
    void updateValueFromMouse(const QPointF& point);
    void updateValueFromStraightLineMovement(const QPointF& point);
    void changeValueWithIncrement(double increment, bool increase);
    void changeValueByAltIncrementIncrease(bool increase) { changeValueWithIncrement(m_altIncrementValue, increase); }
    void changeValueToNextTickIncrease(bool increase);
    void doubleClickAction();

    // Mouse steps by position in the knob's coordinates (the event handlers call these).
    void pressAt(const QPointF& point);
    void dragTo(const QPointF& point);
    void releaseAt(const QPointF& point, int clickCount);

    QSize sizeHint() const override { return {50, 50}; }

    // The knob's menu (a pan or gain knob sets one); shown for the secondary button while enabled. Not owned.
    QMenu* menu() const { return m_menu.data(); }
    void setMenu(QMenu* menu);
    // Closes the value tip at once; the menu when enabled, else none.
    QMenu* menuForEvent();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setupCell();
    void showValueTip(bool showIfNotShowing);
    void hideValueTipNow(bool now);
    double clamped(double value) const;

    VelloraKnobSliderCell m_cell;
    double m_value = 0, m_minValue = 0, m_maxValue = 1, m_altIncrementValue = 0;
    int m_numberOfTickMarks = 0;
    std::optional<double> m_gapArcSize, m_rotation, m_valueToSnapTo, m_valueDefault;
    QSizeF m_valueToSnapThreshold;
    std::optional<QColor> m_bezelEnabledColor, m_bezelDisabledColor, m_handleEnabledColor, m_handleAdjustedColor,
        m_handleDisabledColor;
    QString m_knobSliderType;
    int m_mouseState = Idle;
    QPointF m_mouseDragStartPoint;
    double m_valueBeforeResetToDefault = 0;
    int m_clickCount = 0;
    std::function<QString(double)> m_formatter;
    CVNBindingManager::Ptr m_bindingManager;
    CVNBindingManager::Ptr m_valueBinding;
    QPointer<QMenu> m_menu;
    bool m_tracking = false;
};
