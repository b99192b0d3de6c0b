#pragma once

#include "utilities/CVNBindingManager.h"

#include <QPointer>
#include <QWidget>
#include <limits>

class CVNMacUIView;
class VelloraMacButton;

// An up-and-down stepper of two styled buttons in a 12 x 23 column. Value, limits and steps are plain numbers that
// can each be bound; a press writes the new value back through the "value" binding.
class CVNMacStepper : public QWidget {
    Q_OBJECT
public:
    explicit CVNMacStepper(QWidget* parent = nullptr);
    ~CVNMacStepper() override;

    double value() const { return m_value; }
    void setValue(double value) { m_value = value; }
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value) { m_maxValue = value; }
    double minValue() const { return m_minValue; }
    void setMinValue(double value) { m_minValue = value; }
    double increment() const { return m_increment; }
    void setIncrement(double value) { m_increment = value; }
    double decrement() const { return m_decrement; }
    void setDecrement(double value) { m_decrement = value; }
    bool snap() const { return m_snap; }
    void setSnap(bool snap) { m_snap = snap; }

    VelloraMacButton* incrementButton() const { return m_incrementButton; }
    VelloraMacButton* decrementButton() const { return m_decrementButton; }
    CVNMacUIView* buttonContainer() const { return m_buttonContainer; }

    // The action is a method of the target taking the stepper (as QObject*), sent after each press.
    void setTarget(QObject* target) { m_target = target; }
    void setAction(const QByteArray& action) { m_action = action; }
    void notifyValueChanged();

    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;
    static QStringList exposedBindings();
    // A bound change lands in the property of the same name; nil resets it.
    void setValueForKey(const QVariant& value, const QString& key);
    void setNilValueForKey(const QString& key);

    void setEnabled(bool enabled);

    void incrementButtonPressed();
    void decrementButtonPressed();

    // The next value up or down from v by the step, snapped to its multiples when asked; v itself when the step is
    // 0 or not finite.
    static double nextValueUp(double v, double step, bool snap);
    static double nextValueDown(double v, double step, bool snap);

private:
    double clamped(double v) const;
    void write(double v, bool inPerformBlock);

    double m_value = 0;
    double m_maxValue = std::numeric_limits<double>::max();
    double m_minValue = -std::numeric_limits<double>::max();
    double m_increment = 1.0, m_decrement = 1.0;
    bool m_snap = true;
    QPointer<QObject> m_target;
    QByteArray m_action;
    CVNBindingManager::Ptr m_bindingManager;
    CVNBindingManager::Ptr m_enabledBinding;
    CVNMacUIView* m_buttonContainer = nullptr;
    VelloraMacButton* m_incrementButton = nullptr;
    VelloraMacButton* m_decrementButton = nullptr;
};
