/*
 * Drives a horizontal wheel whose scroll position stands for a number in a range. Drags, wheel
 * turns, keys and step buttons end in doSetValue, which clamps the number and writes it to the
 * bound object, or stores it when nothing is bound. Bound values return through applyBoundValue
 * and the setters, and updateDisplayForValueChange then refreshes label, strip, fill and buttons.
 * Because placing the strip itself causes scroll notifications, flags separate the controller's
 * own scrolling and running gestures from scrolling that should change the number. makeView builds
 * the widgets and loadView connects them.
 */
#include "ui/marks/CVNMacScrollSliderViewController.h"

#include "platform/foundation/Bindings.h"
#include "platform/foundation/KeyValueChange.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNColoredNSView.h"
#include "ui/toolkit/CVNNSButton.h"
#include "ui/toolkit/CVNReadoutLabel.h"
#include "utilities/CVNPerformBlock.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace {

// One list serves both the binding manager and exposedBindings. A name added here also needs a
// branch in applyBoundValue, or its values are dropped, and one in setNilValueForKey if null is to
// have an effect.
const QStringList kBindingKeys = {QStringLiteral("value"),
                                  QStringLiteral("valueRange"),
                                  QStringLiteral("valueDefault"),
                                  QStringLiteral("incrementValue"),
                                  QStringLiteral("enabled"),
                                  QStringLiteral("enabled2"),
                                  QStringLiteral("numberDisabledColor"),
                                  QStringLiteral("numberColor"),
                                  QStringLiteral("numberDefaultColor")};

// Rounding lands on the step a value already sits on, whatever the last bits of the division say.
constexpr double kRoundingTolerance = 1e-9;

// The strip: the document view painted with the tiled wheel pattern.
class StripView : public CVNMacScrollableView {
public:
    using CVNMacScrollableView::CVNMacScrollableView;

protected:
    void drawRect(QPainter& painter, const QRectF& dirty) override {
        painter.fillRect(dirty, XXAppColors::scrollSliderContentViewBackgroundColor());
    }
};

// The glass laid over the strip: darkens both ends so the strip reads as a wheel seen edge-on.
class FrontGlass : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient shade(0, 0, width(), 0);
        shade.setColorAt(0.0, QColor(0, 0, 0, 200));
        shade.setColorAt(0.18, QColor(0, 0, 0, 40));
        shade.setColorAt(0.5, QColor(0, 0, 0, 0));
        shade.setColorAt(0.82, QColor(0, 0, 0, 40));
        shade.setColorAt(1.0, QColor(0, 0, 0, 200));
        painter.fillRect(rect(), shade);
    }
};

// Runs `f` whenever the watched widget changes size.
class ResizeWatcher : public QObject {
public:
    // The watched object is also the parent, so Qt deletes the watcher together with it and the
    // creator need not keep the pointer.
    ResizeWatcher(QObject* watched, std::function<void()> f) : QObject(watched), m_f(std::move(f)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_f();
        // False lets the event go on to the widget itself.
        return false;
    }

private:
    std::function<void()> m_f;
};

// A value that holds no valid colour yields the fallback; applyBoundValue passes the colour in
// use, so such a value changes nothing.
QColor colorFrom(const QVariant& value, const QColor& fallback) {
    const QColor color = value.value<QColor>();
    return color.isValid() ? color : fallback;
}

} // namespace

// ----- fill view

CVNMacScrollSliderFillView::CVNMacScrollSliderFillView(QWidget* parent) : CVNMacUIView(parent) {
    // The fill lies above the strip, so it has to let mouse events through to what is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CVNMacScrollSliderFillView::setFillMode(int mode) {
    m_fillMode = mode;
    update();
}
void CVNMacScrollSliderFillView::setFillColor(const QColor& color) {
    m_fillColor = color;
    update();
}
void CVNMacScrollSliderFillView::setFillSize(double size) {
    m_fillSize = size;
    update();
}
void CVNMacScrollSliderFillView::setFillPosition(double position) {
    m_fillPosition = position;
    update();
}

// The marker is centred on the position and shifted to a half-point edge: at width 200, position
// 0.5 and size 3, p is 100, ceil(98.5) - 0.5 gives 98.5, and the marker runs to 101.5. The bar for
// the same position covers 0 to 100.
QRectF CVNMacScrollSliderFillView::fillRect() const {
    const double p = width() * m_fillPosition;
    if (m_fillMode == FillMarker)
        return QRectF(std::ceil(p - m_fillSize * 0.5) - 0.5, 0, m_fillSize, height());
    if (m_fillMode == FillBar)
        return QRectF(0, 0, p, height());
    return {};
}

void CVNMacScrollSliderFillView::drawRect(QPainter& painter, const QRectF&) {
    if (m_fillMode == FillNone)
        painter.fillRect(rect(), Qt::transparent);
    else
        painter.fillRect(fillRect(), m_fillColor);
}

// ----- scroller

CVNMacScrollSliderScroller::CVNMacScrollSliderScroller(QWidget* parent) : CVNMacScroller(Qt::Horizontal, parent) {}

void CVNMacScrollSliderScroller::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(),
                     scrollerStyle() == CVNScrollerStyleOverlay ? QColor(Qt::transparent) : CVNColor::darkGray());
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The style works out the knob from the bar's current range, page and value, so the custom
    // painting follows the scroll position without arithmetic of its own.
    const QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 200, 200, 170));
    painter.drawRoundedRect(QRectF(knob).adjusted(1, 1, -1, -1), 2, 2);
}

// ----- controller

CVNMacScrollSliderViewController::Ptr CVNMacScrollSliderViewController::make() {
    // Shared ownership is required: loadView calls shared_from_this, which needs a controller
    // already held by a shared pointer.
    return std::make_shared<CVNMacScrollSliderViewController>();
}

CVNMacScrollSliderViewController::CVNMacScrollSliderViewController() {
    setTitle(QStringLiteral("CVNMacScrollSliderViewController"));
    // Bound values arrive through the control's own setters; the weak link keeps a late delivery harmless.
    m_bindingManager = CVNBindingManager::bindingManagerForParent(
        nullptr, kBindingKeys, {},
        [this](QObject*, const QString& binding, const QVariant& value) { applyBoundValue(binding, value); });
}

CVNMacScrollSliderViewController::~CVNMacScrollSliderViewController() {
    // The binding handler captures this as a plain pointer, so the bindings are dropped before the
    // members go.
    m_bindingManager->unbindAll();
}

void CVNMacScrollSliderViewController::applyBoundValue(const QString& binding, const QVariant& value) {
    if (platform::isNilOrNull(value)) {
        setNilValueForKey(binding);
        return;
    }
    // A valueRange that cannot be converted to CVNRange matches none of the later branches either,
    // so the range in use stays.
    if (binding == QStringLiteral("value"))
        setValue(value.toDouble());
    else if (binding == QStringLiteral("valueRange") && value.canConvert<CVNRange>())
        setValueRange(value.value<CVNRange>());
    else if (binding == QStringLiteral("valueDefault"))
        setValueDefault(value.toDouble());
    else if (binding == QStringLiteral("incrementValue"))
        setIncrementValue(value.toDouble());
    else if (binding == QStringLiteral("enabled"))
        setEnabled(value.toBool());
    else if (binding == QStringLiteral("enabled2"))
        setEnabled2(value.toBool());
    else if (binding == QStringLiteral("numberDisabledColor"))
        setNumberDisabledColor(colorFrom(value, m_numberDisabledColor));
    else if (binding == QStringLiteral("numberColor"))
        setNumberColor(colorFrom(value, m_numberColor));
    else if (binding == QStringLiteral("numberDefaultColor"))
        setNumberDefaultColor(colorFrom(value, m_numberDefaultColor));
}

void CVNMacScrollSliderViewController::setNilValueForKey(const QString& key) {
    // Null falls back to the default value if one is set, else to 0. For valueDefault itself only
    // the flag is cleared; the stored number stays. The colour keys have no branch, so null leaves
    // the colours alone.
    if (key == QStringLiteral("value"))
        setValue(m_valueDefaultIsSet ? m_valueDefault : 0.0);
    else if (key == QStringLiteral("valueRange"))
        setValueRange({0, 1});
    else if (key == QStringLiteral("valueDefault"))
        m_valueDefaultIsSet = false;
    else if (key == QStringLiteral("incrementValue"))
        m_incrementValue = 1;
    else if (key == QStringLiteral("enabled"))
        setEnabled(true);
    else if (key == QStringLiteral("enabled2"))
        setEnabled2(true);
}

bool CVNMacScrollSliderViewController::bind(const QString& binding, const platform::ObjectPtr& object,
                                            const QString& keyPath, const QVariantMap& options) {
    return m_bindingManager->bind(binding, object, keyPath, options);
}

bool CVNMacScrollSliderViewController::unbind(const QString& binding) {
    return m_bindingManager->unbind(binding);
}

QVariantMap CVNMacScrollSliderViewController::infoForBinding(const QString& binding) const {
    return m_bindingManager->infoForBinding(binding);
}

QStringList CVNMacScrollSliderViewController::exposedBindings() {
    return kBindingKeys;
}

// ----- values

void CVNMacScrollSliderViewController::setValue(double value) {
    // This is the incoming side: the value is neither clamped nor written to the bound object,
    // which keeps a value from the model from bouncing back to it. User input goes through
    // doSetValue instead.
    if (value == m_value)
        return;
    m_value = value;
    updateDisplayForValueChange();
}

// The outgoing side, for input from the user. It limits the value to the range and then either
// asks the bound object to change or, unbound, changes m_value itself.
void CVNMacScrollSliderViewController::doSetValue(double value) {
    if (value > m_valueRange.max)
        value = m_valueRange.max;
    else if (value < m_valueRange.min)
        value = m_valueRange.min;
    // Compared after clamping, so pushing on at an end writes nothing: in a range of 0 to 10 with
    // the value at 10, a request for 12 becomes 10 and stops here.
    if (value == m_value)
        return;
    const QVariantMap info = infoForBinding(QStringLiteral("value"));
    const platform::ObjectPtr object = info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (object && !keyPath.isEmpty()) {
        // The strip moves when the model's change comes back through the binding.
        const std::weak_ptr<platform::Object> weak = object;
        // The block holds the object weakly, so it does not prolong the object's life; if the
        // object is gone when the block runs, the write is dropped.
        cvnPerformBlock(object, [weak, keyPath, value] {
            if (const auto strong = weak.lock())
                strong->setValueForKeyPath(QVariant(value), keyPath);
        });
        return;
    }
    m_value = value;
    updateDisplayForValueChange();
}

void CVNMacScrollSliderViewController::setValueRange(const CVNRange& range) {
    if (range.min == m_valueRange.min && range.max == m_valueRange.max)
        return;
    m_valueRange = range;
    m_rangeLength = range.max - range.min;
    // The strip's length depends on m_rangeLength, so that is set first. updateDocumentWidth
    // leaves early while there is no laid-out view, hence the separate display refresh after it.
    // The value is not clamped to the new range here.
    updateDocumentWidth();
    updateDisplayForValueChange();
}

void CVNMacScrollSliderViewController::setIndentPrecision(double precision) {
    // The precision is the amount of value that takes three points of travel, so a smaller number
    // makes a longer strip and a finer drag.
    m_indentPrecision = precision;
    updateDocumentWidth();
}

void CVNMacScrollSliderViewController::setValueDefault(double value) {
    m_valueDefault = value;
    // Seeding the remembered value with the default makes a double-click at the default do nothing
    // until an earlier reset has stored something to return to.
    m_valueBeforeResetToDefault = value;
    m_valueDefaultIsSet = true;
    updateDisplayForValueChange();
}

void CVNMacScrollSliderViewController::setNumberFormatted(std::function<QString(double)> block) {
    m_numberFormatted = std::move(block);
    // The label is rewritten at once, because the value has not changed and no other refresh would
    // follow. An empty function brings back the plain %f text.
    updateTextLabelForValue(m_value);
}

void CVNMacScrollSliderViewController::setNumberColor(const QColor& color) {
    m_numberColor = color;
    updateDisplayForValueChange();
}
void CVNMacScrollSliderViewController::setNumberDefaultColor(const QColor& color) {
    m_numberDefaultColor = color;
    updateDisplayForValueChange();
}
void CVNMacScrollSliderViewController::setNumberDisabledColor(const QColor& color) {
    m_numberDisabledColor = color;
    updateDisplayForValueChange();
}

void CVNMacScrollSliderViewController::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    enabledChanged();
}

void CVNMacScrollSliderViewController::setEnabled2(bool enabled) {
    if (enabled == m_enabled2)
        return;
    m_enabled2 = enabled;
    enabledChanged();
}

void CVNMacScrollSliderViewController::enabledChanged() {
    // The two switches are independent, so that two conditions can be bound separately; the wheel
    // works only while both are on.
    m_enabledAll = m_enabled && m_enabled2;
    m_sliderFrontMenu = m_enabledAll ? m_rightClickMenu : nullptr;
    updateDisplayForValueChange();
    if (m_scrollingContentView) {
        // Coming back is eased in; going away is at once, so a disabled wheel never looks usable.
        m_scrollingContentView->setAlpha(m_enabledAll ? 1.0 : 0.5, m_enabledAll);
    }
}

void CVNMacScrollSliderViewController::setRightClickMenu(QMenu* menu) {
    m_rightClickMenu = menu;
    // enabledChanged applies the same rule, so whichever of menu and enabled state changes last,
    // the front menu is null while the wheel is disabled.
    m_sliderFrontMenu = m_enabledAll ? m_rightClickMenu : nullptr;
}

// The fill settings live in the fill view. Before makeView has run they read as 0 or an invalid
// colour and the setters do nothing, so they are to be set once the view is loaded.
int CVNMacScrollSliderViewController::fillMode() const {
    return m_fillView ? m_fillView->fillMode() : 0;
}
void CVNMacScrollSliderViewController::setFillMode(int mode) {
    if (m_fillView)
        m_fillView->setFillMode(mode);
}
QColor CVNMacScrollSliderViewController::fillColor() const {
    return m_fillView ? m_fillView->fillColor() : QColor();
}
void CVNMacScrollSliderViewController::setFillColor(const QColor& color) {
    if (m_fillView)
        m_fillView->setFillColor(color);
}
double CVNMacScrollSliderViewController::fillSize() const {
    return m_fillView ? m_fillView->fillSize() : 0;
}
void CVNMacScrollSliderViewController::setFillSize(double size) {
    if (m_fillView)
        m_fillView->setFillSize(size);
}

// ----- step buttons

void CVNMacScrollSliderViewController::incrementButtonPressed() {
    // With snapping the button goes to a multiple of the increment, but skips one that is less
    // than a quarter step away. With an increment of 10, 23 goes to 30, while 28 goes to 40
    // because 30 is too near.
    const double v = m_value, i = m_incrementValue;
    double step = i;
    if (m_incrementValueButtonSnap && i != 0) {
        // fmod keeps the sign of its first operand, so negative values need their own case: -23
        // leaves -3 and goes to -20, while -21 leaves -1 and goes to -10.
        const double r = std::fmod(v, i);
        if (r >= -0.25 * i && r <= 0.75 * i)
            step = i - r;
        else if (r < -0.25 * i)
            step = -r;
        else
            step = 2 * i - r;
    }
    doSetValue(v + step);
}

void CVNMacScrollSliderViewController::decrementButtonPressed() {
    // The mirror image of the increment: with an increment of 10, 23 goes to 20 and 22 to 10,
    // since 20 is less than a quarter step away. Below zero, -23 goes to -30 and -28 to -40.
    const double v = m_value, i = m_incrementValue;
    double step = i;
    if (m_incrementValueButtonSnap && i != 0) {
        const double r = std::fmod(v, i);
        if (r >= -0.75 * i && r <= 0.25 * i)
            step = r + i;
        else if (r < -0.75 * i)
            step = r + 2 * i;
        else
            step = r;
    }
    doSetValue(v - step);
}

void CVNMacScrollSliderViewController::setToolTipForScrollView(const QString& toolTip) {
    if (m_scrollView)
        m_scrollView->setToolTip(toolTip);
    if (m_documentView)
        m_documentView->setToolTip(toolTip);
}

QString CVNMacScrollSliderViewController::toolTipForScrollView() const {
    return m_scrollView ? m_scrollView->toolTip() : QString();
}

// ----- mapping

double CVNMacScrollSliderViewController::travelLength() const {
    // The distance in points the strip moves from one end of the range to the other: a range of 0
    // to 100 with a precision of 1 gives 300.
    return m_rangeLength / m_indentPrecision * 3.0;
}

double CVNMacScrollSliderViewController::xPositionToValue(double position, double delta) const {
    // The axis is reversed: position 0 is the maximum and the full travel is the minimum. With a
    // range of 0 to 100 over 300 points, position 75 gives 75 and position 270 gives 10.
    double value = (1.0 - position * m_valuePerPoint) * m_rangeLength + m_valueRange.min;
    if (std::isnan(value))
        return value;
    // Rounding follows the movement, so a small move still reaches the next step: with a rounding
    // of 5, a raw 73 becomes 75 going up and 70 going down. Steps are counted from zero, not from
    // the range minimum. A delta of 0 means no direction and no rounding.
    if (m_valueRounding != 0 && delta != 0) {
        const double steps = value / m_valueRounding;
        value = (delta < 0 ? std::floor(steps + kRoundingTolerance) : std::ceil(steps - kRoundingTolerance)) *
                m_valueRounding;
    }
    return value;
}

double CVNMacScrollSliderViewController::valueToXPosition(double value) const {
    // The inverse of xPositionToValue without its rounding: in a range of 0 to 100 over 300
    // points, 90 lies at 0.1 * 300 = 30.
    return (1.0 - (value - m_valueRange.min) / m_rangeLength) / m_valuePerPoint;
}

void CVNMacScrollSliderViewController::updateDocumentWidth() {
    if (!m_scrollView || !m_documentView)
        return;
    const QSize content = m_scrollView->viewport()->size();
    // An empty viewport has not been laid out yet; the resize watcher calls again once it has a
    // size.
    if (content.width() == 0 && content.height() == 0)
        return;
    const double travel = travelLength();
    // The strip is one viewport wider than the travel, so the scroll bar covers just the travel: a
    // viewport of 120 and a travel of 300 make 420, and the bar runs from 0 to 300.
    const int width = int(std::ceil(content.width() + travel));
    m_documentView->setGeometry(0, 0, width, content.height());
    // The scroller's range follows the document at once, so the strip can be placed before the next layout.
    m_scrollView->horizontalScrollBar()->setRange(0, width - content.width());
    // The scale has to be in place before the refresh, which uses it to turn the value into a
    // strip position.
    m_valuePerPoint = 1.0 / travel;
    updateDisplayForValueChange();
}

int CVNMacScrollSliderViewController::visibleOrigin() const {
    return m_scrollView ? m_scrollView->horizontalScrollBar()->value() : 0;
}

void CVNMacScrollSliderViewController::scrollStripTo(double position) {
    // A range of zero length makes the position NaN or infinite, which cannot be rounded to a
    // scroll bar value, so the strip stays where it is.
    if (!m_scrollView || !std::isfinite(position))
        return;
    QScrollBar* bar = m_scrollView->horizontalScrollBar();
    // The bar holds whole points only, while m_value keeps its exact number. If the echo were read
    // back, 33.4 in a range of 0 to 100 over 300 points would go to 199.8, round to 200 and return
    // as 33.33.
    const int target = int(std::lround(position));
    if (bar->value() == target)
        return;
    // The echo of this scroll arrives at once, from inside setValue.
    m_ignoreNextScrollRectUpdate = true;
    bar->setValue(target);
    // newVisibleRect clears the flag when the echo comes. Clearing it here as well covers a scroll
    // that gives no echo, for instance when the bar clamps the target to where it already is, so
    // the next real scroll is not swallowed.
    m_ignoreNextScrollRectUpdate = false;
}

void CVNMacScrollSliderViewController::updateTextLabelForValue(double value) {
    if (!m_valueTextField)
        return;
    m_valueTextField->setText(m_numberFormatted ? m_numberFormatted(value) : QString::asprintf("%f", value));
}

void CVNMacScrollSliderViewController::updateDisplayForValueChange() {
    updateTextLabelForValue(m_value);
    scrollStripTo(valueToXPosition(m_value));
    // The fill position is the value's share of the range: 25 in a range of 0 to 100 gives 0.25.
    if (m_fillView && m_fillView->fillMode() != 0)
        m_fillView->setFillPosition((m_value - m_valueRange.min) / m_rangeLength);
    if (m_incrementButton && m_decrementButton) {
        // A button is on only if its direction has room left. The comparisons also cover a value
        // outside the range, since setValue does not clamp.
        if (!m_enabledAll) {
            m_incrementButton->setEnabled(false);
            m_decrementButton->setEnabled(false);
        } else if (m_value <= m_valueRange.min) {
            m_decrementButton->setEnabled(false);
            m_incrementButton->setEnabled(true);
        } else {
            m_incrementButton->setEnabled(m_value < m_valueRange.max);
            m_decrementButton->setEnabled(true);
        }
    }
    if (m_scrollingContentView)
        m_scrollingContentView->announceValueChange();
    // Disabled takes precedence over default, and default over the normal colour. The match with
    // the default is exact, so a value that differs in the last bits gets the normal colour.
    m_valueTextColor =
        !m_enabledAll ? m_numberDisabledColor : (m_value == m_valueDefault ? m_numberDefaultColor : m_numberColor);
    if (m_valueTextField)
        m_valueTextField->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: rgba(20, 20, 20, 210); border-radius: 3px; "
                           "padding: 1px 6px; }")
                .arg(m_valueTextColor.name(QColor::HexArgb)));
}

// ----- gestures

void CVNMacScrollSliderViewController::mouseDown(QMouseEvent* event) {
    // An ignored event goes on to the parent widget instead of being swallowed by a disabled
    // wheel.
    if (!m_enabledAll) {
        event->ignore();
        return;
    }
    event->accept();
    if (event->button() == Qt::RightButton || (event->modifiers() & Qt::ControlModifier)) {
        // Control-click counts as a request for the menu. Either pointer gives the same menu here,
        // as the front menu equals m_rightClickMenu while the wheel is enabled. The return leaves
        // the drag state untouched.
        QMenu* menu = event->button() == Qt::RightButton ? m_sliderFrontMenu.data() : m_rightClickMenu.data();
        if (menu)
            menu->popup(event->globalPosition().toPoint());
        return;
    }
    // The double-click is only noted on the press; mouseUp carries it out.
    m_doubleClick = event->type() == QEvent::MouseButtonDblClick;
    m_lastMouseX = event->globalPosition().x();
    // While this is set, newVisibleRect does not turn strip movement into a value, because the
    // gesture already writes the value through moveStripBy.
    m_userIsSwipingDraggingWithMouse = true;
}

void CVNMacScrollSliderViewController::mouseDragged(QMouseEvent* event) {
    if (!m_enabledAll || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    const double x = event->globalPosition().x();
    const double delta = x - m_lastMouseX;
    // Each event contributes only the distance since the one before, so the reference moves on
    // even when the delta turns out to be 0.
    m_lastMouseX = x;
    if (delta == 0)
        return;
    moveStripBy(delta);
}

bool CVNMacScrollSliderViewController::keyPressed(const QKeyEvent& event) {
    // The result tells the caller whether the key was used. Steps and pages past an end are
    // limited in doSetValue, so no range check is needed here.
    if (!m_enabledAll)
        return false;
    const double page = m_incrementValue * kStepsPerPage;
    switch (event.key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        incrementButtonPressed();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Down:
        decrementButtonPressed();
        return true;
    case Qt::Key_PageUp:
        doSetValue(m_value + page);
        return true;
    case Qt::Key_PageDown:
        doSetValue(m_value - page);
        return true;
    case Qt::Key_Home:
        doSetValue(m_valueRange.min);
        return true;
    case Qt::Key_End:
        doSetValue(m_valueRange.max);
        return true;
    default:
        return false;
    }
}

QString CVNMacScrollSliderViewController::wheelValueText() const {
    // Without a formatter this uses the short number form, so 0.5 reads as 0.5 here while the
    // label, formatted with %f, shows 0.500000.
    return m_numberFormatted ? m_numberFormatted(m_value) : QString::number(m_value);
}

void CVNMacScrollSliderViewController::setWheelValue(double value) {
    // NaN has to be stopped here: the clamp in doSetValue would let it pass, as comparisons with
    // NaN are false.
    if (m_enabledAll && std::isfinite(value))
        doSetValue(value);
}

void CVNMacScrollSliderViewController::moveStripBy(double delta) {
    // The kept position is valid only while the value is the one the last move left behind. After
    // any other change the movement starts again from the current value; the negated comparison
    // also restarts when either side is NaN.
    if (!(m_value == m_travelValue))
        m_travelPosition = valueToXPosition(m_value);
    // Moving right lowers the position and raises the value. The clamp keeps a push beyond the end
    // from building up distance that would have to be undone before the strip turns back.
    m_travelPosition = std::clamp(m_travelPosition - delta, 0.0, travelLength());
    // The value is rounded in the direction of the movement, from the position with its fractions kept.
    doSetValue(xPositionToValue(m_travelPosition, delta));
    // Remembering the value lets the next move go on from the unrounded position. On an unbound
    // wheel of 0 to 100 over 300 points with a rounding of 5, moving 4 from 50 gives position 146
    // and 55; 4 more gives 142 and still 55. Starting from 55 each time would jump a whole step
    // per move.
    m_travelValue = m_value;
}

void CVNMacScrollSliderViewController::mouseUp(QMouseEvent* event) {
    if (!m_enabledAll) {
        event->ignore();
        return;
    }
    event->accept();
    // A double-click toggles between the default and the value before it: with a default of 0, 30
    // goes to 0 and the next double-click returns to 30. Without a default it has no effect.
    if (m_doubleClick && m_valueDefaultIsSet) {
        if (m_value != m_valueDefault) {
            // Saved before doSetValue, which may replace m_value with the default.
            m_valueBeforeResetToDefault = m_value;
            doSetValue(m_valueDefault);
        } else {
            doSetValue(m_valueBeforeResetToDefault);
        }
    }
    m_doubleClick = false;
    m_userIsSwipingDraggingWithMouse = false;
}

void CVNMacScrollSliderViewController::scrollWheelEvent(const CVNScrollWheelEvent& event) {
    if (!m_enabledAll)
        return;
    // The begin and end phases only mark the gesture; deltas that come with them are not used. A
    // wheel that reports no phases goes straight on to the movement below.
    if (event.phase == Qt::ScrollBegin) {
        m_userIsSwipingDraggingWithMouse = true;
        return;
    }
    if (event.phase == Qt::ScrollEnd) {
        m_userIsSwipingDraggingWithMouse = false;
        return;
    }
    // Precise (pixel) deltas from trackpads, else wheel notches; a wheel that only turns vertically moves the strip
    // too, up to the right.
    double delta = 0;
    // A horizontal delta wins and the vertical one stands in when it is 0. Angle deltas count 120
    // per notch, so 240 moves the strip by two notches' worth of points.
    if (!event.pixelDelta.isNull())
        delta = event.pixelDelta.x() != 0 ? event.pixelDelta.x() : event.pixelDelta.y();
    else
        delta =
            (event.angleDelta.x() != 0 ? event.angleDelta.x() : event.angleDelta.y()) / 120.0 * kPointsPerWheelNotch;
    if (delta == 0)
        return;
    moveStripBy(delta);
}

void CVNMacScrollSliderViewController::newVisibleRect(const QRectF& rect) {
    // The first notification shows the strip at its initial place, not at a choice of the user;
    // reading it would turn position 0 into the maximum. The strip is put at the value instead.
    // The flag is set first because that scroll can call this method again.
    if (!m_hasInitialized) {
        m_hasInitialized = true;
        updateDisplayForValueChange();
        return;
    }
    // This is the echo of scrollStripTo, whose value is already known and more exact than the
    // whole-point position.
    if (m_ignoreNextScrollRectUpdate) {
        m_ignoreNextScrollRectUpdate = false;
        return;
    }
    // What remains is scrolling from elsewhere, such as the scroller's knob. It has no delta to
    // give a direction, so 0 is passed and the value stays unrounded.
    if (!m_userIsSwipingDraggingWithMouse)
        doSetValue(xPositionToValue(rect.x(), 0));
}

// ----- view

QWidget* CVNMacScrollSliderViewController::makeView() {
    // Only creates and arranges the widgets and stores the pointers the other methods use; signals
    // and initial state follow in loadView.
    auto* content = new CVNMacUIView;
    content->setObjectName(QStringLiteral("CVNMacScrollSliderViewController"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto button = [content](const QString& name) {
        auto* b = new CVNNSButton(content);
        b->setObjectName(name);
        b->setFixedSize(22, 22);
        return b;
    };
    m_decrementButton = button(QStringLiteral("decrementButton"));
    m_incrementButton = button(QStringLiteral("incrementButton"));

    m_scrollingContentView = new CVNMacScrollSliderContentView(content);
    m_scrollingContentView->setObjectName(QStringLiteral("scrollingContentView"));
    m_scrollingContentView->setAccessibleName(QStringLiteral("Wheel"));
    m_scrollingContentView->setMinimumSize(90, 24);
    // The layers share one grid cell. Siblings created later lie on top, so the order of creation
    // gives background, strip, fill, glass and value from back to front.
    auto* stack = new QGridLayout(m_scrollingContentView);
    stack->setContentsMargins(0, 0, 0, 0);
    m_blackBackgroundView = new CVNBlackDividerLineView(m_scrollingContentView);
    m_blackBackgroundView->setObjectName(QStringLiteral("blackBackgroundView"));
    m_blackBackgroundView->setAccessibleName(QStringLiteral("Wheel Background"));
    m_scrollView = new CVNMacScrollView(m_scrollingContentView);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setAccessibleName(QStringLiteral("Wheel"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    // The face takes the keyboard focus for the whole wheel.
    m_scrollView->setFocusPolicy(Qt::NoFocus);
    m_horizontalScroller = new CVNMacScrollSliderScroller(m_scrollView);
    m_horizontalScroller->setObjectName(QStringLiteral("horizontalScroller"));
    m_horizontalScroller->setAccessibleName(QStringLiteral("Wheel Scroller"));
    m_scrollView->setHorizontalScrollBar(m_horizontalScroller);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // updateDocumentWidth sets the strip's size itself; a resizable widget would be fitted by the
    // scroll view and lose its travel.
    m_scrollView->setWidgetResizable(false);
    m_documentView = new StripView;
    m_documentView->setObjectName(QStringLiteral("documentView"));
    m_documentView->setAccessibleName(QStringLiteral("Wheel Pattern"));
    m_scrollView->setWidget(m_documentView);
    m_fillView = new CVNMacScrollSliderFillView(m_scrollingContentView);
    m_fillView->setObjectName(QStringLiteral("fillView"));
    m_fillView->setAccessibleName(QStringLiteral("Wheel Fill"));
    auto* front = new FrontGlass(m_scrollingContentView);
    front->setObjectName(QStringLiteral("sliderFrontImageView"));
    front->setAccessibleName(QStringLiteral("Wheel Front"));
    // Like the fill and the value label, the glass lets the mouse through, or it would catch the
    // presses meant for the wheel below.
    front->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sliderFrontImageView = front;
    m_valueTextField = new CVNReadoutLabel(QStringLiteral("Value"), m_scrollingContentView);
    m_valueTextField->setObjectName(QStringLiteral("valueTextField"));
    m_valueTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_valueTextField->setAlignment(Qt::AlignCenter);
    m_valueTextField->setMinimumWidth(64);
    // The dark background style: the value reads on a dark plate over the middle of the strip.
    QFont font = m_valueTextField->font();
    font.setBold(true);
    m_valueTextField->setFont(font);
    stack->addWidget(m_blackBackgroundView, 0, 0);
    stack->addWidget(m_scrollView, 0, 0);
    stack->addWidget(m_fillView, 0, 0);
    stack->addWidget(front, 0, 0);
    stack->addWidget(m_valueTextField, 0, 0, Qt::AlignCenter);

    row->addWidget(m_decrementButton);
    // The stretch gives spare width to the wheel, while the buttons keep their fixed size.
    row->addWidget(m_scrollingContentView, 1);
    row->addWidget(m_incrementButton);
    m_contentView = content;
    return content;
}

void CVNMacScrollSliderViewController::loadView() {
    // This has to come first, as the widgets used below exist only after makeView has run.
    appkit::ViewController::loadView();
    m_horizontalScroller->setFixedHeight(5);
    // Loading starts with no fill and with the standard number colours, replacing colours set
    // earlier, so an owner's own choices belong after this call.
    m_fillView->setFillMode(0);
    m_numberDisabledColor = QColor(Qt::lightGray);
    m_numberDefaultColor = AppColors::scrollSliderNumberColor();
    m_numberColor = AppColors::sliderBlueBackgroundColor();
    setRightClickMenu(m_rightClickMenu);
    // The handlers below hold the controller weakly: the view does not keep it alive, and a signal
    // that arrives after it is gone does nothing.
    const std::weak_ptr<CVNMacScrollSliderViewController> weak =
        std::static_pointer_cast<CVNMacScrollSliderViewController>(shared_from_this());
    m_scrollingContentView->setScrollSliderViewController(
        std::static_pointer_cast<CVNMacScrollSliderContentView::MouseReceiver>(weak.lock()));
    // m_contentView is the context object of the connection, so Qt ends the connection when the
    // view is deleted.
    QObject::connect(m_incrementButton, &QAbstractButton::clicked, m_contentView, [weak] {
        if (auto me = weak.lock())
            me->incrementButtonPressed();
    });
    QObject::connect(m_decrementButton, &QAbstractButton::clicked, m_contentView, [weak] {
        if (auto me = weak.lock())
            me->decrementButtonPressed();
    });
    // A range the scroll view sets later (a layout pass) moves the strip back to the value.
    QObject::connect(m_horizontalScroller, &QScrollBar::rangeChanged, m_contentView, [weak] {
        // During a gesture the strip is left alone, so that a layout pass does not pull it out
        // from under the user's hand.
        if (auto me = weak.lock(); me && !me->m_userIsSwipingDraggingWithMouse)
            me->scrollStripTo(me->valueToXPosition(me->m_value));
    });
    // The viewport owns the watcher. Its first resize is often what gives the strip its real
    // width, since updateDocumentWidth skips an empty viewport.
    new ResizeWatcher(m_scrollView->viewport(), [weak] {
        if (auto me = weak.lock())
            me->updateDocumentWidth();
    });
    QObject::connect(m_documentView, &CVNMacScrollableView::newVisibleRectChanged, m_contentView,
                     [weak](const QRectF& rect) {
                         if (auto me = weak.lock())
                             me->newVisibleRect(rect);
                     });
    // The signal is handled without an argument, so the event is fetched from the document view
    // while the signal is being delivered.
    QObject::connect(m_documentView, &CVNMacScrollableView::scrollingEventChanged, m_contentView, [weak] {
        if (auto me = weak.lock())
            me->scrollWheelEvent(me->m_documentView->scrollingEvent());
    });
    updateDocumentWidth();
    // Needed in its own right: with the viewport still empty the call above returns early, and
    // label, colours and buttons would keep their initial look.
    updateDisplayForValueChange();
}
