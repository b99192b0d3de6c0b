/*
 * Holds the value, range and geometry of a line slider and paints its line and handle. Values
 * arrive in two ways: bindings push them in through setValueForKey, while moveToValue clamps a
 * requested position and hands it to doSetCurrentValue. With currentValue bound, that request is
 * written to the observed object and the cell's own value is left alone; unbound, it goes straight
 * to setCurrentValue, which tells listeners. Drawing uses the rects last set and the blocks chosen
 * by setHandleType.
 */
#include "ui/waveform/MacLineSliderCell.h"

#include "platform/foundation/Bindings.h"
#include "utilities/CVNBindingManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QPainter>
#include <cmath>

namespace {
bool finite(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}
} // namespace

MacLineSliderCell::MacLineSliderCell() {
    // The setter captures a raw this, so the bindings must not outlive the cell; the destructor
    // drops them first.
    auto set = [this](QObject*, const QString& key, const QVariant& value) { setValueForKey(value, key); };
    m_bindingManager = CVNBindingManager::bindingManagerForParent(
        this, {QStringLiteral("currentValue"), QStringLiteral("minValue"), QStringLiteral("maxValue")}, {}, set);
}

MacLineSliderCell::~MacLineSliderCell() {
    m_bindingManager->unbindAll();
}

void MacLineSliderCell::setValueForKey(const QVariant& value, const QString& key) {
    const double number = platform::isNilOrNull(value) ? 0.0 : value.toDouble();
    if (key == QLatin1String("currentValue"))
        setCurrentValue(number);
    else if (key == QLatin1String("minValue"))
        setMinValue(number);
    else if (key == QLatin1String("maxValue"))
        setMaxValue(number);
}

void MacLineSliderCell::setCurrentValue(double value) {
    // A NaN always counts as a change.
    if (value == m_currentValue)
        return;
    // Stored before anyone is told, so listeners read the new value, and one that sets the same
    // number again stops at the check above. The range is not applied here; only moveToValue
    // clamps.
    m_currentValue = value;
    emit currentValueChanged(value);
    if (m_action)
        m_action(this);
}

void MacLineSliderCell::setMinValue(double value) {
    m_minValue = value;
}

void MacLineSliderCell::setMaxValue(double value) {
    m_maxValue = value;
}

// With a range of 0 to 10, 12 becomes 10 and -3 becomes 0. A NaN fails both comparisons and passes
// through unchanged, to be dropped by doSetCurrentValue.
void MacLineSliderCell::moveToValue(double value) {
    if (value < m_minValue)
        value = m_minValue;
    else if (value > m_maxValue)
        value = m_maxValue;
    doSetCurrentValue(value);
}

void MacLineSliderCell::doSetCurrentValue(double value) {
    // A value that is not a number is no position: nothing is written.
    if (!std::isfinite(value))
        return;
    const QVariantMap info = m_bindingManager->infoForBinding(QStringLiteral("currentValue"));
    const auto object = info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (object && !keyPath.isEmpty()) {
        // The block holds the object only weakly: if it is gone by the time the block runs, the
        // write is dropped.
        const std::weak_ptr<platform::Object> weak = object;
        // Rounds to single precision, so the object receives 0.1 as about 0.1000000015.
        const double single = double(float(value));
        cvnPerformBlock(object, [weak, keyPath, single] {
            if (const auto strong = weak.lock())
                strong->setValueForKeyPath(single, keyPath);
        });
        return;
    }
    setCurrentValue(value);
}

bool MacLineSliderCell::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                             const QVariantMap& options) {
    return m_bindingManager->bind(binding, object, keyPath, options);
}

bool MacLineSliderCell::unbind(const QString& binding) {
    return m_bindingManager->unbind(binding);
}

QVariantMap MacLineSliderCell::infoForBinding(const QString& binding) const {
    return m_bindingManager->infoForBinding(binding);
}

void MacLineSliderCell::setHandleType(int32_t type) {
    m_handleType = type;
    m_drawHandleBlock = VelloraLineSliderDrawing::handleDrawingBlockForType(type);
    m_drawLineBlock = VelloraLineSliderDrawing::lineDrawingBlockForType(type);
    m_handlePosition = VelloraLineSliderDrawing::handlePositionForType(type);
    // Asked for last, so a delegate that draws at once already gets the new blocks and handle
    // position.
    if (m_delegate)
        m_delegate->macLineSliderCellNeedsRedraw(this);
}

void MacLineSliderCell::setHandleRect(const QRectF& rect) {
    if (rect == m_handleRect)
        return;
    m_handleRect = rect;
    m_dirtyAreaRect = m_lineRect.united(m_handleRect);
}

void MacLineSliderCell::setLineRect(const QRectF& rect) {
    if (rect == m_lineRect)
        return;
    m_lineRect = rect;
    m_dirtyAreaRect = m_lineRect.united(m_handleRect);
}

// Sets both rects in one step and returns their union, or an empty rect when neither changed. A
// handle at (0, 0) sized 10 by 10 and a line at (4, 0) sized 2 by 50 give (0, 0) sized 10 by 50.
QRectF MacLineSliderCell::setHandleRectAndLineRect(const QRectF& handle, const QRectF& line) {
    bool changed = false;
    if (handle != m_handleRect) {
        m_handleRect = handle;
        changed = true;
    }
    if (line != m_lineRect) {
        m_lineRect = line;
        changed = true;
    }
    if (!changed)
        return QRectF();
    m_dirtyAreaRect = m_lineRect.united(m_handleRect);
    return m_dirtyAreaRect;
}

void MacLineSliderCell::drawSlider(QPainter& painter) {
    // One NaN or infinite coordinate in either rect skips the whole drawing, line and handle
    // alike.
    if (!finite(m_handleRect) || !finite(m_lineRect))
        return;
    drawSliderWithContext(painter, m_handleRect, m_lineRect,
                          m_highlighted ? m_strokeWidthHandleHighlighted : m_strokeWidthHandleNormal,
                          m_highlighted ? m_strokeWidthLineHighlighted : m_strokeWidthLineNormal);
}

void MacLineSliderCell::drawSliderWithContext(QPainter& painter, const QRectF& handleRect, const QRectF& lineRect,
                                              double handleWidth, double lineWidth) {
    // The line goes first so that the handle is painted over it. An empty block leaves out just
    // its own part.
    if (m_drawLineBlock)
        m_drawLineBlock(painter, nullptr, lineRect, lineWidth);
    if (m_drawHandleBlock)
        m_drawHandleBlock(painter, nullptr, handleRect, handleWidth);
}
