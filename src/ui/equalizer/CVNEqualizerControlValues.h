#pragma once

#include "platform/foundation/Object.h"

#include <QVariantMap>
#include <functional>
#include <memory>

class CVNEqualizerFilter;
class CVNKVOManager;

// The value-panel half of an on-graph filter control: the filter's parameters arranged into fixed slots
// (frequency, bandwidth, a second and a third value), mirrored from the filter as observable keys, with the
// texts that go with them. Writing a slot's value goes to the filter; the shown value changes when the filter's
// own change comes back, so the panel always shows the clamped and stepped value. Main thread.
//
// Keys: nameString, typeString, frequency, frequencyMin/Max/Increment/Decrement/Default, bandwidthUnits,
// bandwidthUnitsStrings, bandwidthParameter, bandwidth, bandwidthMin/Max/Increment/Decrement/Default,
// bandwidthEnabled, param2Parameter, param2Value, param2Min/Max/Increment/Decrement/Default, param2Enabled,
// param2Label, param2FieldToolTip, param2FieldDescription, param2StepperToolTip, param2StepperDescription (and the
// same for param3), gainParam2.
class CVNEqualizerControlValues : public platform::Object {
    VELLORA_OBJECT(CVNEqualizerControlValues)
public:
    static std::shared_ptr<CVNEqualizerControlValues> create();
    CVNEqualizerControlValues();
    ~CVNEqualizerControlValues() override;

    std::shared_ptr<CVNEqualizerFilter> filter() const { return m_filter.lock(); }
    // Binds the slots to the filter; the filter already bound changes nothing.
    void setFilter(const std::shared_ptr<CVNEqualizerFilter>& filter);

    QVariant value(const QString& key) const { return m_values.value(key); }
    QString string(const QString& key) const { return m_values.value(key).toString(); }
    double number(const QString& key) const { return m_values.value(key).toDouble(); }
    bool flag(const QString& key) const { return m_values.value(key).toBool(); }
    int integer(const QString& key) const { return m_values.value(key).toInt(); }
    bool gainParam2() const { return flag(QStringLiteral("gainParam2")); }

    // Panel writes: a number goes to the filter, none shows the filter's value again.
    void setFrequency(const QVariant& value);
    void setBandwidth(const QVariant& value);
    void setParam2Value(const QVariant& value);
    void setParam3Value(const QVariant& value);
    void setBandwidthUnits(int units);
    void setParam2Parameter(int parameter) { setSlotParameter(2, parameter); }
    void setParam3Parameter(int parameter) { setSlotParameter(3, parameter); }

    // The centre handle's tool tip for the filter.
    static QString centerHandleToolTip(const CVNEqualizerFilter& filter);
    // The localized tool tip and description of a slot's field or stepper; other parameters leave both alone.
    static void setFieldToolTipAndDescription(bool field, QString* toolTip, QString* description, int parameter);

protected:
    QVariant valueForUndefinedKey(const QString& key) const override;
    bool setValueForUndefinedKey(const QVariant& value, const QString& key) override;

private:
    void doSetFilter(const std::shared_ptr<CVNEqualizerFilter>& filter);
    void put(const QString& key, const QVariant& value);
    void setSlotParameter(int slot, int parameter);
    void writeSlot(int slot, const QVariant& value);
    void write(const QString& key, const QVariant& value,
               const std::function<void(CVNEqualizerFilter&, double)>& setter);
    void filterChanged(const QString& keyPath);
    QString slot(bool gain) const;

    std::weak_ptr<CVNEqualizerFilter> m_filter;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QVariantMap m_values;
};
