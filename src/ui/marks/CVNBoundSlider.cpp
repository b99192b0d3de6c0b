/*
 * Maps a range of doubles onto the whole-number positions of a slider and ties the number to a
 * bound key path. Values from the model enter through setDoubleValue, which moves the slider under
 * a guard flag; a move made without that flag is sent back to the model by userMoved.
 */
#include "ui/marks/CVNBoundSlider.h"

#include "platform/foundation/Bindings.h"
#include "platform/foundation/KeyValueChange.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>

CVNBoundSlider::CVNBoundSlider(double minimum, double maximum, int steps, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_minimum(minimum), m_maximum(maximum), m_steps(std::max(1, steps)) {
    setRange(0, m_steps);
    m_binding = CVNBindingManager::bindingManagerForParent(
        this, {"value"}, {}, [this](QObject*, const QString&, const QVariant& value) {
            setDoubleValue(platform::isNilOrNull(value) ? 0.0 : value.toDouble());
        });
    connect(this, &QSlider::valueChanged, this, &CVNBoundSlider::userMoved);
}

CVNBoundSlider::~CVNBoundSlider() {
    // The binding handler captures this, so the bindings go before the slider does.
    m_binding->unbindAll();
}

double CVNBoundSlider::doubleValue() const {
    return m_minimum + (m_maximum - m_minimum) * value() / m_steps;
}

void CVNBoundSlider::setDoubleValue(double v) {
    if (!std::isfinite(v) || m_maximum == m_minimum)
        return;
    // setValue emits valueChanged at once, so without the flag a value just read from the model
    // would be written back, rounded to a step.
    m_settingFromModel = true;
    // With a range of 0.5 to 2 in 150 steps, 1.0 gives 0.5 / 1.5 * 150 = 50, and doubleValue turns
    // 50 back into 1.0.
    setValue(int(std::lround((v - m_minimum) / (m_maximum - m_minimum) * m_steps)));
    m_settingFromModel = false;
}

void CVNBoundSlider::userMoved(int) {
    if (m_settingFromModel)
        return;
    const QVariantMap info = m_binding->infoForBinding(QStringLiteral("value"));
    const platform::ObjectPtr object = info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (!object || keyPath.isEmpty())
        return;
    const double v = doubleValue();
    const std::weak_ptr<platform::Object> weak = object;
    cvnPerformBlock(object, [weak, keyPath, v] {
        if (const auto strong = weak.lock())
            strong->setValueForKeyPath(v, keyPath);
    });
}

bool CVNBoundSlider::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                          const QVariantMap& options) {
    return m_binding->bind(binding, object, keyPath, options);
}

bool CVNBoundSlider::unbind(const QString& binding) {
    return m_binding->unbind(binding);
}

QVariantMap CVNBoundSlider::infoForBinding(const QString& binding) const {
    return m_binding->infoForBinding(binding);
}
