/*
 * A round knob for a number, split into a cell that paints and a widget that holds the value, the
 * range and the input state. Mouse and keyboard input is turned into a new value, which goes to
 * the bound object if "value" is bound and straight to setDoubleValue if not. A bound value comes
 * back through setValueForKey, which ends in setDoubleValue too. The widget keeps its look as
 * optional settings, and setupCell copies them to the cell. One value tip presenter serves all
 * knobs, so each checks whether it is the tip's sender.
 */
#include "ui/toolkit/VelloraKnobSlider.h"

#include "platform/appkit/Responder.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Bindings.h"
#include "ui/toolkit/CVNAccessibility.h"
#include "ui/toolkit/CVNKnobFaceDrawings.h"
#include "ui/toolkit/CVNToolkitTransformers.h"
#include "utilities/CVNPerformBlock.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The usable arc of angle dragging and where it starts; fixed, they do not follow the gap size.
constexpr double kAngleStart = 1.0853981633974483;  // pi/4 + 0.3
// Start plus range is 5.198, which is 2 pi less the start, so the dead zone at the bottom reaches
// 1.085 radians to either side.
constexpr double kAngleRange = 4.11238898038469;    // 3 pi/2 - 0.6
constexpr double kStraightLineRange = 75.0;         // points for the whole range
constexpr double kCentreRadius = 14.0;

QColor knobBlue(double alpha) { return QColor::fromRgbF(0.244f, 0.512f, 0.999f, float(alpha)); }
QColor invisibleGrey() { return QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.0f); }

// Guards the pointer below, not the presenter's own calls.
std::mutex g_tipMutex;
std::shared_ptr<CVNValueTipPresenter> g_tip;

// A binding info without the key gives a null pointer, which callers take to mean unbound.
platform::ObjectPtr boundObject(const QVariantMap& info) {
    return info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
}

} // namespace

void CVNValueTipPresenter::setShared(std::shared_ptr<CVNValueTipPresenter> presenter) {
    std::lock_guard lock(g_tipMutex);
    g_tip = std::move(presenter);
}

// Returns its own strong reference, so a presenter replaced during a call lives until the caller
// is done with it.
std::shared_ptr<CVNValueTipPresenter> CVNValueTipPresenter::shared() {
    std::lock_guard lock(g_tipMutex);
    return g_tip;
}

// Cell

VelloraKnobSliderCell::VelloraKnobSliderCell() {
    setBezelEnabledColor({});
    setBezelDisabledColor({});
    setHandleEnabledColor({});
    setHandleAdjustedColor({});
    setHandleDisabledColor({});
}

void VelloraKnobSliderCell::setBezelEnabledColor(const std::optional<QColor>& c) {
    m_bezelEnabledColor = c.value_or(knobBlue(0.8));
}
void VelloraKnobSliderCell::setBezelDisabledColor(const std::optional<QColor>& c) {
    m_bezelDisabledColor = c.value_or(invisibleGrey());
}
void VelloraKnobSliderCell::setHandleEnabledColor(const std::optional<QColor>& c) {
    m_handleEnabledColor = c.value_or(knobBlue(0.6));
}
void VelloraKnobSliderCell::setHandleAdjustedColor(const std::optional<QColor>& c) {
    m_handleAdjustedColor = c.value_or(knobBlue(1.0));
}
void VelloraKnobSliderCell::setHandleDisabledColor(const std::optional<QColor>& c) {
    m_handleDisabledColor = c.value_or(invisibleGrey());
}

void VelloraKnobSliderCell::setKnobSliderType(const QString& type) {
    // Any other name, including a null one, gives 0: a face without a symbol.
    m_knobSliderTypeEnum = type == QLatin1String("pan") ? 1 : type == QLatin1String("gain") ? 2 : 0;
}

// Angles run clockwise from the top, so pi is the bottom. The minimum lies half a gap past the
// bottom and the maximum half a gap before it. A value midway gives 2 pi, the top, whatever the
// gap.
double VelloraKnobSliderCell::valueToRadians(double value, double minValue, double maxValue) const {
    return m_gapArcSize / 2 + kPi + (2 * kPi - m_gapArcSize) * (float(value) - minValue) / std::abs(maxValue - minValue);
}

// Divides by the number of spaces between ticks, so the first and last tick fall on the ends of
// the arc. Of five ticks, index 2 is at the top. The count must be at least 2, which drawBarInside
// checks first.
double VelloraKnobSliderCell::tickAngle(int index, int count) const {
    return m_gapArcSize / 2 + kPi + index * (2 * kPi - m_gapArcSize) / (count - 1);
}

// Differences under one hundredth of the range count as unadjusted: with a range of 0 to 100 and a
// default of 50, 50.9 is unadjusted and 51 is adjusted. Without a default every value is adjusted.
bool VelloraKnobSliderCell::isAdjusted(double value, double minValue, double maxValue) const {
    return !m_valueDefault || !(std::abs(value - *m_valueDefault) / (maxValue - minValue) < 0.01);
}

void VelloraKnobSliderCell::drawBarInside(QPainter& painter, const QRectF& rect, double value, double minValue,
                                          double maxValue, int numberOfTickMarks, bool enabled) const {
    // Fixed coordinates, matching the 50 by 50 size the widget gives itself. Changing that size
    // means changing the centre and the tick radii too.
    const QPointF centre(25, 25);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One tick has no place of its own on the dial: only two or more are drawn.
    if (numberOfTickMarks >= 2) {
        painter.save();
        painter.translate(centre);
        // The ticks turn with the knob's rotation but not with its value. QPainter takes degrees,
        // hence the conversion.
        painter.rotate(m_rotation * 180 / kPi);
        painter.translate(-centre);
        QPainterPath ticks;
        for (int i = 0; i < numberOfTickMarks; ++i) {
            const double a = tickAngle(i, numberOfTickMarks);
            ticks.moveTo(25 + 18 * std::sin(a), 25 - 18 * std::cos(a));
            ticks.lineTo(25 + 22 * std::sin(a), 25 - 22 * std::cos(a));
        }
        painter.strokePath(ticks, QPen(QColor::fromRgbF(0.427f, 0.427f, 0.427f, 1.0f), 1.0));
        painter.restore();
    }
    // The face and its symbol are painted upright, outside both rotations. The handle comes after
    // them so that it lies on top.
    DrawKnobFace(painter, rect);
    if (m_knobSliderTypeEnum == 1)
        DrawPanKnobSymbol(painter, rect);
    else if (m_knobSliderTypeEnum == 2)
        DrawGainKnobSymbol(painter, rect);
    painter.save();
    painter.translate(centre);
    // Value angle and rotation add up, so the handle stays lined up with the ticks when the whole
    // dial is turned.
    painter.rotate((valueToRadians(value, minValue, maxValue) + m_rotation) * 180 / kPi);
    painter.translate(-centre);
    const bool adjusted = isAdjusted(value, minValue, maxValue);
    const QColor bezel = enabled ? m_bezelEnabledColor : m_bezelDisabledColor;
    const QColor handle = enabled ? (adjusted ? m_handleAdjustedColor : m_handleEnabledColor) : m_handleDisabledColor;
    DrawKnobBezelAndHandle(painter, bezel, handle, rect);
    painter.restore();
    painter.restore();
}

// Knob

VelloraKnobSlider::VelloraKnobSlider(QWidget* parent) : QWidget(parent) {
    CVNAccessibility::install();
    setFixedSize(50, 50);
    setFocusPolicy(Qt::StrongFocus);
    const QStringList keys = {"editable", "handleEnabledColor", "handleAdjustedColor", "handleDisabledColor",
                              "bezelEnabledColor", "bezelDisabledColor", "valueDefault"};
    // Both managers deliver through setValueForKey, so a bound change and a direct call by key
    // take the same path.
    auto set = [this](QObject*, const QString& key, const QVariant& value) { setValueForKey(value, key); };
    m_bindingManager = CVNBindingManager::bindingManagerForParent(this, keys, {}, set);
    // The value has a manager of its own, which doSetValue and didSnapForValueUpdate ask for the
    // object to write to.
    m_valueBinding = CVNBindingManager::bindingManagerForParent(this, {"value"}, {}, set);
    setupCell();
}

// The managers' setter captures this widget, so the bindings are released before its members go.
VelloraKnobSlider::~VelloraKnobSlider() {
    m_bindingManager->unbindAll();
    m_valueBinding->unbindAll();
}

bool VelloraKnobSlider::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                             const QVariantMap& options) {
    ensureToolkitValueTransformers(); // an interface file's binding may name one
    // The value's manager is tried only when the first one reports failure.
    return m_bindingManager->bind(binding, object, keyPath, options) ||
           m_valueBinding->bind(binding, object, keyPath, options);
}

bool VelloraKnobSlider::unbind(const QString& binding) {
    return m_bindingManager->unbind(binding) || m_valueBinding->unbind(binding);
}

QVariantMap VelloraKnobSlider::infoForBinding(const QString& binding) const {
    // Names the first manager does not list are looked up in the value's manager.
    if (m_bindingManager->bindingKeys().contains(binding))
        return m_bindingManager->infoForBinding(binding);
    return m_valueBinding->infoForBinding(binding);
}

void VelloraKnobSlider::setValueForKey(const QVariant& value, const QString& key) {
    // Null has a meaning for each key: the value becomes 0 before clamping, the knob is disabled,
    // the default is removed and a colour returns to the cell's own. A key that is not listed
    // changes nothing.
    const bool isNil = platform::isNilOrNull(value);
    auto colour = [&]() -> std::optional<QColor> {
        if (isNil)
            return std::nullopt;
        return value.value<QColor>();
    };
    if (key == QLatin1String("value"))
        setDoubleValue(isNil ? 0.0 : value.toDouble());
    else if (key == QLatin1String("editable") || key == QLatin1String("enabled"))
        setEnabled(!isNil && value.toBool());
    else if (key == QLatin1String("valueDefault"))
        setValueDefault(isNil ? std::nullopt : std::optional<double>(value.toDouble()));
    else if (key == QLatin1String("handleEnabledColor"))
        setHandleEnabledColor(colour());
    else if (key == QLatin1String("handleAdjustedColor"))
        setHandleAdjustedColor(colour());
    else if (key == QLatin1String("handleDisabledColor"))
        setHandleDisabledColor(colour());
    else if (key == QLatin1String("bezelEnabledColor"))
        setBezelEnabledColor(colour());
    else if (key == QLatin1String("bezelDisabledColor"))
        setBezelDisabledColor(colour());
}

// Copies the optional settings to the cell, where an empty one becomes the default. The setters
// for colours, gap and rotation call it after storing their member; otherwise the cell would go on
// painting the old look.
void VelloraKnobSlider::setupCell() {
    m_cell.setBezelEnabledColor(m_bezelEnabledColor);
    m_cell.setBezelDisabledColor(m_bezelDisabledColor);
    m_cell.setHandleEnabledColor(m_handleEnabledColor);
    m_cell.setHandleAdjustedColor(m_handleAdjustedColor);
    m_cell.setHandleDisabledColor(m_handleDisabledColor);
    m_cell.setGapArcSize(m_gapArcSize.value_or(VelloraKnobSliderCell::kDefaultGapArcSize));
    m_cell.setRotation(m_rotation.value_or(0.0));
}

// Writes one colour setter. The optional itself is stored, so passing none later brings back the
// cell's default.
#define CVN_KNOB_COLOUR_SETTER(setter, member)                                                                         \
    void VelloraKnobSlider::setter(const std::optional<QColor>& c) {                                                   \
        member = c;                                                                                                    \
        setupCell();                                                                                                   \
        update();                                                                                                      \
    }
CVN_KNOB_COLOUR_SETTER(setBezelEnabledColor, m_bezelEnabledColor)
CVN_KNOB_COLOUR_SETTER(setBezelDisabledColor, m_bezelDisabledColor)
CVN_KNOB_COLOUR_SETTER(setHandleEnabledColor, m_handleEnabledColor)
CVN_KNOB_COLOUR_SETTER(setHandleAdjustedColor, m_handleAdjustedColor)
CVN_KNOB_COLOUR_SETTER(setHandleDisabledColor, m_handleDisabledColor)
#undef CVN_KNOB_COLOUR_SETTER

void VelloraKnobSlider::setGapArcSize(std::optional<double> size) {
    m_gapArcSize = size;
    setupCell();
    update();
}

void VelloraKnobSlider::setRotation(std::optional<double> rotation) {
    m_rotation = rotation;
    setupCell();
    update();
}

void VelloraKnobSlider::setValueDefault(std::optional<double> value) {
    // Setting the same default again must not wipe the value remembered for the next double click.
    if (value && m_valueDefault && *value == *m_valueDefault)
        return;
    m_valueDefault = value;
    m_cell.setValueDefault(value);
    // Until a double click has moved the knob to the default, there is nothing older to go back
    // to, so the default itself is remembered, or 0 without one.
    m_valueBeforeResetToDefault = value.value_or(0.0);
    update();
}

void VelloraKnobSlider::setKnobSliderType(const QString& type) {
    // QString treats null and empty as equal, so nullness is compared as well.
    if (type == m_knobSliderType && type.isNull() == m_knobSliderType.isNull())
        return;
    m_knobSliderType = type;
    m_cell.setKnobSliderType(type);
    update();
}

double VelloraKnobSlider::clamped(double value) const {
    // Sorting the ends first meets std::clamp's demand that the low bound not exceed the high one,
    // even when the range is given in reverse.
    return std::clamp(value, std::min(m_minValue, m_maxValue), std::max(m_minValue, m_maxValue));
}

void VelloraKnobSlider::setDoubleValue(double value) {
    // An infinite or NaN value is dropped and the old one stays. Nothing is written to a bound
    // object here, since this is where bound changes arrive.
    m_value = std::isfinite(value) ? clamped(value) : m_value;
    update();
    showValueTip(false);
}

QString VelloraKnobSlider::formattedString() const {
    return m_formatter ? m_formatter(m_value) : QString::number(m_value);
}

// When bound, the value goes to the object and m_value is left alone; it changes when the binding
// reports back through setValueForKey. Code after this call should therefore not count on m_value
// being the new value.
void VelloraKnobSlider::doSetValue(double value) {
    const QVariantMap info = m_valueBinding->infoForBinding(QStringLiteral("value"));
    const platform::ObjectPtr object = boundObject(info);
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (object && !keyPath.isEmpty()) {
        // Weak, so a block still waiting to run does not keep the object alive.
        std::weak_ptr<platform::Object> weak = object;
        cvnPerformBlock(object, [weak, keyPath, value] {
            if (auto strong = weak.lock())
                strong->setValueForKeyPath(value, keyPath);
        });
        return;
    }
    setDoubleValue(value);
}

// Pulls a value near the snap point onto it, then stores it. The bounds are exclusive: with a snap
// point of 50 and a threshold of 3, 47.5 becomes 50 while 47 stays. Unlike doSetValue it writes to
// the bound object directly, within the call. The result tells a straight drag whether to keep its
// starting point.
bool VelloraKnobSlider::didSnapForValueUpdate(double value) {
    bool snapped = false;
    if (m_valueToSnapTo) {
        const double s = *m_valueToSnapTo, t = m_valueToSnapThreshold.width();
        if (s - t < value && value < s + t) {
            value = s;
            snapped = true;
        }
    }
    const QVariantMap info = m_valueBinding->infoForBinding(QStringLiteral("value"));
    const platform::ObjectPtr object = boundObject(info);
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (object && !keyPath.isEmpty())
        object->setValueForKeyPath(value, keyPath);
    else
        setDoubleValue(value);
    return snapped;
}

void VelloraKnobSlider::updateValueBasedOnPercent(double percent) {
    // The fraction runs from 0 to 1, not to 100: for a range of -12 to 12, 0.75 gives 6.
    didSnapForValueUpdate(m_minValue + std::abs(m_maxValue - m_minValue) * percent);
}

// Gives the direction with 0 to the left, pi/2 up and pi to the right, growing clockwise on
// screen. asin covers half a circle, so points right of the centre are mirrored and those at the
// lower left are moved up by a full turn.
double VelloraKnobSlider::angleOfLineFrom(const QPointF& from, const QPointF& to) {
    const double dx = from.x() - to.x(), dy = from.y() - to.y();
    const double length = std::hypot(dx, dy);
    // A point on the centre has no direction.
    if (length == 0)
        return std::numeric_limits<double>::quiet_NaN();
    double a = std::asin(dy / length);
    if (dx < 0)
        a = kPi - a;
    else if (dx > 0 && dy < 0)
        a = a + 2 * kPi;
    return a;
}

double VelloraKnobSlider::mousePointToPercent(const QPointF& point) const {
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The quarter turn makes 0 point straight down. NaN from a point on the centre passes through
    // and is returned to the caller.
    double e = angleOfLineFrom(centre, point) + kPi / 2;
    if (std::isnan(e))
        return e;
    if (e < 0)
        e += 2 * kPi;
    else if (e > 2 * kPi)
        e -= 2 * kPi;
    // Angles in the dead zone stick to the nearer end: just left of the bottom gives 0 and just
    // right of it gives 1. Straight up is pi, and (3.142 - 1.085) / 4.112 gives 0.5.
    e = std::max(0.0, e - kAngleStart);
    return e > kAngleRange ? 1.0 : e / kAngleRange;
}

void VelloraKnobSlider::updateValueFromMouse(const QPointF& point) {
    const double percent = mousePointToPercent(point);
    // A point exactly on the centre leaves the value as it is.
    if (!std::isnan(percent))
        updateValueBasedOnPercent(percent);
}

void VelloraKnobSlider::updateValueFromStraightLineMovement(const QPointF& point) {
    const double dx = point.x() - m_mouseDragStartPoint.x();
    const double dy = point.y() - m_mouseDragStartPoint.y();
    // Widgets are flipped: moving up (smaller y) increases.
    double delta = 0;
    // The first movement of 2 points picks the axis, which then holds until the release.
    // Horizontal is tested first, so it wins a diagonal move of 2 by 2.
    if (m_mouseState == PressedNearCentre) {
        if (std::abs(dx) >= 2)
            m_mouseState = StraightHorizontal;
        else if (std::abs(dy) >= 2)
            m_mouseState = StraightVertical;
        else
            return;
    }
    if (m_mouseState == StraightHorizontal)
        delta = dx;
    else if (m_mouseState == StraightVertical)
        delta = -dy;
    else
        return;
    // Each step adds to the current value: over a range of 0 to 100, 15 points up or to the right
    // add 20.
    const double value =
        std::clamp(m_value + (m_maxValue - m_minValue) * delta / kStraightLineRange, m_minValue, m_maxValue);
    // After a snap the start stays put, so movement adds up until it leaves the snap zone. At 50
    // with a threshold of 3 and a range of 0 to 100, 2 points give 52.67 and snap back, while 3
    // points give 54 and get away. Moving the start each time would swallow slow drags.
    if (!didSnapForValueUpdate(value))
        m_mouseDragStartPoint = point;
}

// Moves to a multiple of the step, counted from 0, and passes over one that is less than a quarter
// step away. With a step of 10, increasing takes 42 to 50 but 48 to 60, and decreasing takes 42 to
// 30 but 48 to 40.
void VelloraKnobSlider::changeValueWithIncrement(double i, bool increase) {
    const double v = m_value;
    // fmod keeps the sign of the value, so negative values need their own cases: with a step of
    // 10, -17 leaves -7 and increases to -10, while -12 leaves -2 and increases to 0.
    const double r = std::fmod(v, i);
    double next = v;
    if (increase) {
        if (r >= -0.25 * i && r <= 0.75 * i)
            next = v + (i - r);
        else if (r < -0.25 * i)
            next = v - r;
        else
            next = v + (i - r) + i;
    } else {
        if (r >= -0.75 * i && r <= 0.25 * i)
            next = v - (r + i);
        else if (r < -0.75 * i)
            next = v - (r + 2 * i);
        else
            next = v - r;
    }
    // A step of 0 gives no next value; an infinite one (a single tick mark) goes to the range's end.
    if (std::isnan(next))
        return;
    doSetValue(clamped(next));
    // A key press has no release to close the tip, so it is shown and its delayed closing is
    // started together.
    showValueTip(true);
    hideValueTipNow(false);
}

void VelloraKnobSlider::changeValueToNextTickIncrease(bool increase) {
    const double range = std::abs(m_maxValue - m_minValue);
    // One tick mark gives an infinite step, so the value goes to the end of the range.
    const double increment = m_numberOfTickMarks == 0 ? range / 10 : range / (m_numberOfTickMarks - 1);
    changeValueWithIncrement(increment, increase);
}

// Switches between the default and the value before it: with a default of 50, a knob at 70 goes to
// 50 and the next double click takes it back to 70. Without a default nothing happens.
void VelloraKnobSlider::doubleClickAction() {
    if (!m_valueDefault)
        return;
    if (m_value != *m_valueDefault) {
        m_valueBeforeResetToDefault = m_value;
        doSetValue(*m_valueDefault);
    } else {
        doSetValue(m_valueBeforeResetToDefault);
    }
}

void VelloraKnobSlider::pressAt(const QPointF& point) {
    if (!isEnabled())
        return;
    setFocus(Qt::MouseFocusReason);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // A press near the centre changes nothing yet, because it may become a straight drag or a
    // double click. Farther out, the value jumps to the pressed angle at once.
    if (std::hypot(point.x() - centre.x(), point.y() - centre.y()) <= kCentreRadius) {
        m_mouseState = PressedNearCentre;
        m_mouseDragStartPoint = point;
    } else {
        m_mouseState = Angle;
        updateValueFromMouse(point);
    }
    showValueTip(true);
}

void VelloraKnobSlider::dragTo(const QPointF& point) {
    if (!isEnabled())
        return;
    // Relies on the order of the enumerators: PressedNearCentre and both straight states must lie
    // within these bounds, and Angle outside them.
    if (m_mouseState >= PressedNearCentre && m_mouseState <= StraightVertical)
        updateValueFromStraightLineMovement(point);
    else if (m_mouseState == Angle)
        updateValueFromMouse(point);
    showValueTip(true);
}

void VelloraKnobSlider::releaseAt(const QPointF& point, int clickCount) {
    if (!isEnabled())
        return;
    // A state still at PressedNearCentre means no drag reached 2 points on either axis, so the
    // press counts as a click, and an even click count as a double click.
    if (m_mouseState == StraightHorizontal || m_mouseState == StraightVertical)
        updateValueFromStraightLineMovement(point);
    else if (m_mouseState == Angle)
        updateValueFromMouse(point);
    else if (m_mouseState == PressedNearCentre && clickCount > 0 && clickCount % 2 == 0)
        doubleClickAction();
    m_mouseState = Idle;
    showValueTip(true);
    hideValueTipNow(false);
}

void VelloraKnobSlider::showValueTip(bool showIfNotShowing) {
    const auto tip = CVNValueTipPresenter::shared();
    if (!tip)
        return;
    // A tip that belongs to this knob is updated in place. Another sender's tip is taken over only
    // on request, so a bound value changing in the background does not steal it.
    if (tip->sender() == this)
        tip->updateWithString(formattedString(), this);
    else if (showIfNotShowing)
        tip->setString(formattedString(), this);
}

// Closes the tip at once, or leaves it readable for a moment after the last change.
void VelloraKnobSlider::hideValueTipNow(bool now) {
    if (const auto tip = CVNValueTipPresenter::shared())
        now ? tip->closeNow() : tip->closeAfterDelay(1.0);
}

void VelloraKnobSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_cell.drawBarInside(painter, rect(), m_value, m_minValue, m_maxValue, m_numberOfTickMarks, isEnabled());
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2.0));
        // The inset of 1 keeps the 2-wide outline inside the widget, where its outer half would
        // otherwise be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

// Only the primary button turns the knob; the secondary one opens its menu.
void VelloraKnobSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Qt reports the second press of a double click through mouseDoubleClickEvent, so a press here
    // counts as the first. The number is kept for the release, where releaseAt tests it.
    m_clickCount = 1;
    m_tracking = true;
    pressAt(event->position());
}

void VelloraKnobSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The second press still starts an ordinary drag; the reset to the default waits for the
    // release.
    m_clickCount = 2;
    m_tracking = true;
    pressAt(event->position());
}

void VelloraKnobSlider::mouseMoveEvent(QMouseEvent* event) {
    if (m_tracking && (event->buttons() & Qt::LeftButton))
        dragTo(event->position());
}

void VelloraKnobSlider::mouseReleaseEvent(QMouseEvent* event) {
    // Without a press that started tracking here, the release is passed on.
    if (event->button() != Qt::LeftButton || !m_tracking) {
        event->ignore();
        return;
    }
    m_tracking = false;
    releaseAt(event->position(), m_clickCount);
}

void VelloraKnobSlider::setMenu(QMenu* menu) { m_menu = menu; }

QMenu* VelloraKnobSlider::menuForEvent() {
    // The tip is closed even when a disabled knob then offers no menu.
    hideValueTipNow(true);
    return isEnabled() ? m_menu.data() : nullptr;
}

bool VelloraKnobSlider::event(QEvent* event) {
    // Qt asks the focused widget with this event before it tries shortcuts; accepting it brings
    // the key to keyPressEvent instead.
    if (event->type() == QEvent::ShortcutOverride && isEnabled()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt is let through because it selects the other step size, and the keypad flag because
        // some platforms set it for arrow keys. With Shift or Control the key is left to QWidget.
        const bool plain = !(key->modifiers() & ~(Qt::KeypadModifier | Qt::AltModifier));
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            if (plain) {
                key->accept(); // the knob's key, not the window's shortcut
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void VelloraKnobSlider::keyPressEvent(QKeyEvent* event) {
    // There is no return after this branch: the space key runs on to the default case below, which
    // ignores the event.
    if (event->text() == QLatin1String(" ")) {
        // Play or pause is the main window's; the knob gives up the focus and the key goes on to the window.
        appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, this);
        if (auto* w = qobject_cast<appkit::Window*>(window()))
            w->makeFirstResponder(nullptr);
        else
            clearFocus();
    }
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        alt ? changeValueByAltIncrementIncrease(true) : changeValueToNextTickIncrease(true);
        return;
    case Qt::Key_Down:
    case Qt::Key_Left:
        alt ? changeValueByAltIncrementIncrease(false) : changeValueToNextTickIncrease(false);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // A quarter of the range per page.
        const double quarter = std::abs(m_maxValue - m_minValue) / 4;
        // An empty range gives no step and is skipped. Over 0 to 100 the page is 25, so Page Up
        // takes 40 to 50, but 45 to 75 because 50 is less than a quarter page away.
        if (quarter > 0)
            changeValueWithIncrement(quarter, event->key() == Qt::Key_PageUp);
        return;
    }
    case Qt::Key_Home:
        // Home goes to the smaller end and End to the larger one, even when the range is given in
        // reverse.
        doSetValue(std::min(m_minValue, m_maxValue));
        return;
    case Qt::Key_End:
        doSetValue(std::max(m_minValue, m_maxValue));
        return;
    default:
        event->ignore(); // to the window
    }
}

void VelloraKnobSlider::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted even when no menu follows, so the request does not travel on to the parent widget.
    event->accept();
    if (QMenu* menu = menuForEvent())
        menu->popup(event->globalPos());
}
