/*
 * Turns presses on two arrow buttons into a stepped, limited number. A press gets the next number
 * from nextValueUp or nextValueDown, limits it with clamped and gives it to write, which stores it
 * locally or sends it to the object bound to "value". Bound changes arrive through setValueForKey.
 * The target's action is sent after the write, even if the number did not move.
 */
#include "ui/toolkit/CVNMacStepper.h"

#include "platform/foundation/Bindings.h"
#include "ui/toolkit/CVNAccessibility.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNToolkitTransformers.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "utilities/CVNPerformBlock.h"

#include <QMetaObject>
#include <cmath>

CVNMacStepper::CVNMacStepper(QWidget* parent) : QWidget(parent) {
    CVNAccessibility::install();
    m_bindingManager = CVNBindingManager::bindingManagerForParent(
        this, exposedBindings(), {},
        [this](QObject*, const QString& key, const QVariant& value) { setValueForKey(value, key); });
    // The control's own "enabled" binding: followed for as long as it is bound (nil reads as enabled off).
    m_enabledBinding = CVNBindingManager::bindingManagerForParent(
        this, {QStringLiteral("enabled")}, {},
        [this](QObject*, const QString&, const QVariant& value) {
            setEnabled(!platform::isNilOrNull(value) && value.toBool());
        });
    m_buttonContainer = new CVNMacUIView(this);
    m_buttonContainer->setGeometry(0, 0, 12, 23);
    m_incrementButton = new VelloraMacButton(m_buttonContainer);
    m_incrementButton->setGeometry(0, 0, 12, 11);
    m_incrementButton->setVelloraButtonType(QStringLiteral("stepperInc"));
    connect(m_incrementButton, &QAbstractButton::clicked, this, &CVNMacStepper::incrementButtonPressed);
    // The two halves overlap by one point.
    m_decrementButton = new VelloraMacButton(m_buttonContainer);
    // Increment covers y 0 to 11 and decrement y 10 to 23, together the full height. In the shared
    // row the decrement button takes the click, because Qt stacks later siblings on top.
    m_decrementButton->setGeometry(0, 10, 12, 13);
    m_decrementButton->setVelloraButtonType(QStringLiteral("stepperDec"));
    connect(m_decrementButton, &QAbstractButton::clicked, this, &CVNMacStepper::decrementButtonPressed);
    setMinimumSize(12, 23);
    // The halves show only arrows: say what they do.
    m_incrementButton->setAccessibleName(tr("Increment"));
    m_decrementButton->setAccessibleName(tr("Decrement"));
}

CVNMacStepper::~CVNMacStepper() {
    // The callbacks of both managers capture this, so the bindings are dropped while the stepper
    // is still whole.
    m_bindingManager->unbindAll();
    m_enabledBinding->unbindAll();
}

// "enabled" is not listed: bind, unbind and infoForBinding send that name to its own manager. A
// new numeric binding needs an entry here and a branch in both setValueForKey and
// setNilValueForKey.
QStringList CVNMacStepper::exposedBindings() {
    return {QStringLiteral("value"), QStringLiteral("maxValue"), QStringLiteral("minValue"), QStringLiteral("increment"),
            QStringLiteral("decrement")};
}

bool CVNMacStepper::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                         const QVariantMap& options) {
    ensureToolkitValueTransformers(); // an interface file's binding may name one
    if (binding == QLatin1String("enabled"))
        return m_enabledBinding->bind(binding, object, keyPath, options);
    return m_bindingManager->bind(binding, object, keyPath, options);
}

bool CVNMacStepper::unbind(const QString& binding) {
    if (binding == QLatin1String("enabled"))
        return m_enabledBinding->unbind(binding);
    return m_bindingManager->unbind(binding);
}

QVariantMap CVNMacStepper::infoForBinding(const QString& binding) const {
    if (binding == QLatin1String("enabled"))
        return m_enabledBinding->infoForBinding(binding);
    return m_bindingManager->infoForBinding(binding);
}

void CVNMacStepper::setValueForKey(const QVariant& value, const QString& key) {
    if (platform::isNilOrNull(value)) {
        setNilValueForKey(key);
        return;
    }
    // Text that is not a number becomes 0. Nothing is limited on the way in: a value of 50 with a
    // maximum of 10 stays 50 until the next press.
    const double number = value.toDouble();
    if (key == QLatin1String("value"))
        m_value = number;
    else if (key == QLatin1String("maxValue"))
        m_maxValue = number;
    else if (key == QLatin1String("minValue"))
        m_minValue = number;
    else if (key == QLatin1String("increment"))
        m_increment = number;
    else if (key == QLatin1String("decrement"))
        m_decrement = number;
    else if (key == QLatin1String("enabled"))
        setEnabled(value.toBool());
}

// Nil restores the member's initial default, so a nil step means 1. "enabled" has no branch here
// and is left as it is.
void CVNMacStepper::setNilValueForKey(const QString& key) {
    if (key == QLatin1String("value"))
        m_value = 0;
    else if (key == QLatin1String("maxValue"))
        m_maxValue = std::numeric_limits<double>::max();
    else if (key == QLatin1String("minValue"))
        m_minValue = -std::numeric_limits<double>::max();
    else if (key == QLatin1String("increment"))
        m_increment = 1.0;
    else if (key == QLatin1String("decrement"))
        m_decrement = 1.0;
}

void CVNMacStepper::setEnabled(bool enabled) {
    QWidget::setEnabled(enabled);
    // QWidget::setEnabled is not virtual, so a call through a QWidget pointer skips these two
    // lines. Buttons disabled explicitly stay off when just their parent is enabled, so turn the
    // stepper back on through this method.
    m_incrementButton->setEnabled(enabled);
    m_decrementButton->setEnabled(enabled);
}

double CVNMacStepper::nextValueUp(double v, double i, bool snap) {
    // fmod by 0 gives NaN. Returning v unchanged makes the press write nothing, as the callers
    // compare the result with m_value.
    if (i == 0 || !std::isfinite(i) || !std::isfinite(v))
        return v;
    double s = i;
    if (snap) {
        // fmod keeps the sign of v. With step 5, 7 leaves 2 and goes to 10, but 9 leaves 4, above
        // 3.75, and skips the nearby 10 for 15. Below zero, -2 goes to 0, while -1 is within 1.25
        // of 0 and goes on to 5.
        const double r = std::fmod(v, i);
        if (r >= -0.25 * i && r <= 0.75 * i)
            s = i - r;
        else if (r < -0.25 * i)
            s = -r;
        else
            s = (i - r) + i;
    }
    return v + s;
}

double CVNMacStepper::nextValueDown(double v, double d, bool snap) {
    if (d == 0 || !std::isfinite(d) || !std::isfinite(v))
        return v;
    double s = d;
    if (snap) {
        // The mirror of nextValueUp. With step 5, 7 goes down to 5, but 6 is within 1.25 of 5 and
        // goes on to 0. Below zero, -2 goes to -5, and -4 is so near -5 that it goes to -10.
        const double r = std::fmod(v, d);
        if (r >= -0.75 * d && r <= 0.25 * d)
            s = r + d;
        else if (r < -0.75 * d)
            s = r + 2 * d;
        else
            s = r;
    }
    return v - s;
}

double CVNMacStepper::clamped(double v) const {
    // std::clamp is undefined when its low bound is above its high one, so the limits are ordered
    // first: minimum 10 and maximum 0 act as the range 0 to 10.
    return std::clamp(v, std::min(m_minValue, m_maxValue), std::max(m_minValue, m_maxValue));
}

void CVNMacStepper::write(double v, bool inPerformBlock) {
    const QVariantMap info = m_bindingManager->infoForBinding(QStringLiteral("value"));
    const platform::ObjectPtr object = info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (!object || keyPath.isEmpty()) {
        m_value = v;
        return;
    }
    // With a bound object m_value is not touched here; it changes when the binding calls back into
    // setValueForKey.
    if (!inPerformBlock) {
        object->setValueForKeyPath(v, keyPath);
        return;
    }
    // The block holds a weak reference, so a waiting write does not keep the object alive and is
    // dropped if the object has gone.
    std::weak_ptr<platform::Object> weak = object;
    cvnPerformBlock(object, [weak, keyPath, v] {
        if (auto strong = weak.lock())
            strong->setValueForKeyPath(v, keyPath);
    });
}

void CVNMacStepper::incrementButtonPressed() {
    const double next = nextValueUp(m_value, m_increment, m_snap);
    // The comparison comes before the limiting, so a press at the limit still writes: at 10 with
    // maximum 10 and step 1, next is 11 and 10 is written again.
    if (next != m_value)
        write(clamped(next), true);
    notifyValueChanged();
}

void CVNMacStepper::decrementButtonPressed() {
    const double next = nextValueDown(m_value, m_decrement, m_snap);
    if (next != m_value)
        write(clamped(next), false);
    notifyValueChanged();
}

void CVNMacStepper::notifyValueChanged() {
    if (!m_target || m_action.isEmpty())
        return;
    // An action named "stepped" is looked up as "stepped(QObject*)". A target without that
    // invokable method is passed over silently.
    const QByteArray signature = QMetaObject::normalizedSignature(m_action + "(QObject*)");
    if (m_target->metaObject()->indexOfMethod(signature.constData()) < 0)
        return;
    QMetaObject::invokeMethod(m_target, m_action.constData(), Qt::DirectConnection, Q_ARG(QObject*, this));
}
