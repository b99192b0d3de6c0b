#pragma once

#include "utilities/CVNBindingManager.h"

#include <QSlider>

// A linear slider over a range of doubles whose "value" binding follows a key path; a user's move writes at the
// key path inside the bound object's perform block, and the slider follows when the value comes back.
class CVNBoundSlider : public QSlider {
    Q_OBJECT
public:
    CVNBoundSlider(double minimum, double maximum, int steps, QWidget* parent = nullptr);
    ~CVNBoundSlider() override;

    double doubleValue() const;
    void setDoubleValue(double value);

    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;

private:
    void userMoved(int position);

    double m_minimum, m_maximum;
    int m_steps;
    bool m_settingFromModel = false;
    CVNBindingManager::Ptr m_binding;
};
