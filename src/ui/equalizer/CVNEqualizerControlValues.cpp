/*
 * Presents one equalizer filter as a flat store of named values that can be read and observed by
 * key, and passes edits back to the filter. Setting a filter decides which of two generic slots,
 * param2 or param3, holds the gain and which the resonance; it then starts observing the filter
 * and copies its state into the store. Edits travel the other way: a keyed write reaches a setter,
 * the setter changes the filter, and the new value returns to the store through the observation.
 * The filter is held weakly, so every path locks it first and does nothing once it is gone.
 */
#include "ui/equalizer/CVNEqualizerControlValues.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/LocalizedString.h"
#include "ui/equalizer/CVNEqualizerControlHelper.h"
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"
#include "utilities/CVNKVOManager.h"

#include <QStringList>

namespace {

QString loc(const char* text) {
    return platform::localizedString(QString::fromLatin1(text));
}

// The filter keys whose changes the slots mirror.
const QStringList& observedFilterKeys() {
    // These are the filter's own key names, not the store's: "gain" here ends up under param2Value
    // or param3Value. A filter property missing from this list is refreshed only when some listed
    // key changes.
    static const QStringList keys{QStringLiteral("type"),
                                  QStringLiteral("frequency"),
                                  QStringLiteral("frequencyRange"),
                                  QStringLiteral("frequencyIncrement"),
                                  QStringLiteral("frequencyDecrement"),
                                  QStringLiteral("bandwidthUnits"),
                                  QStringLiteral("bandwidth"),
                                  QStringLiteral("bandwidthRange"),
                                  QStringLiteral("bandwidthIncrement"),
                                  QStringLiteral("bandwidthDecrement"),
                                  QStringLiteral("gain"),
                                  QStringLiteral("gainRange"),
                                  QStringLiteral("gainIncrement"),
                                  QStringLiteral("gainDecrement"),
                                  QStringLiteral("resonance"),
                                  QStringLiteral("resonanceRange"),
                                  QStringLiteral("bypass"),
                                  QStringLiteral("nameBypassed")};
    return keys;
}

// Builds a slot's store key, so slot 2 with "Value" gives "param2Value". The result must match the
// literal keys used elsewhere in this class, such as those in setValueForUndefinedKey.
QString key(int slot, const char* suffix) {
    return QStringLiteral("param%1%2").arg(slot).arg(QLatin1String(suffix));
}

} // namespace

const platform::ClassInfo& CVNEqualizerControlValues::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNEqualizerControlValues>(QStringLiteral("CVNEqualizerControlValues"),
                                                              platform::Object::staticClassInfo())
            .build();
    return info;
}

std::shared_ptr<CVNEqualizerControlValues> CVNEqualizerControlValues::create() {
    return std::make_shared<CVNEqualizerControlValues>();
}

CVNEqualizerControlValues::CVNEqualizerControlValues() : m_kvoManager(CVNKVOManager::kvoManager()) {
    // A new control starts with every slot disabled.
    for (const char* k : {"bandwidthEnabled", "param2Enabled", "param3Enabled", "gainParam2"})
        m_values.insert(QString::fromLatin1(k), false);
    // The unit names do not depend on the filter, so they are stored once here and filterChanged
    // leaves them alone.
    m_values.insert(QStringLiteral("bandwidthUnitsStrings"),
                    QStringList{CVNEqualizerControlHelper::parameterToString(CVNEqualizerParameterBandwidth),
                                CVNEqualizerControlHelper::parameterToString(CVNEqualizerParameterOctaves),
                                CVNEqualizerControlHelper::parameterToString(CVNEqualizerParameterQ)});
}

// Ends the filter observations together with the object that registered them.
CVNEqualizerControlValues::~CVNEqualizerControlValues() {
    m_kvoManager->removeAllKvos();
}

// Serves reads of the stored keys. A key that was never stored gives an invalid QVariant, not an
// error.
QVariant CVNEqualizerControlValues::valueForUndefinedKey(const QString& key) const {
    return m_values.value(key);
}

// Routes the editable keys to their setters, which change the filter and not the store. Other
// keys, such as the ranges, labels and enabled flags, are refused with false, so they cannot be
// overwritten from outside by this route.
bool CVNEqualizerControlValues::setValueForUndefinedKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("frequency"))
        setFrequency(value);
    else if (key == QLatin1String("bandwidth"))
        setBandwidth(value);
    else if (key == QLatin1String("param2Value"))
        setParam2Value(value);
    else if (key == QLatin1String("param3Value"))
        setParam3Value(value);
    else if (key == QLatin1String("bandwidthUnits"))
        setBandwidthUnits(value.toInt());
    else if (key == QLatin1String("param2Parameter"))
        setParam2Parameter(value.toInt());
    else if (key == QLatin1String("param3Parameter"))
        setParam3Parameter(value.toInt());
    else
        return false;
    return true;
}

void CVNEqualizerControlValues::put(const QString& key, const QVariant& value) {
    // An equal value sends no notification, which is what lets filterChanged rewrite everything on
    // each change. The contains test separates a missing key from a stored invalid value, since
    // value() returns an invalid QVariant for both.
    if (m_values.contains(key) && m_values.value(key) == value)
        return;
    willChangeValueForKey(key);
    m_values.insert(key, value);
    didChangeValueForKey(key);
}

// Switches to another filter, or to none with null. Setting the current filter again does nothing.
// After null the last values stay in the store, but edits no longer reach a filter.
void CVNEqualizerControlValues::setFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) {
    if (filter == m_filter.lock() && (filter || m_filter.expired()))
        return;
    doSetFilter(filter);
    if (!filter)
        return;
    // The labels come after doSetFilter because they need the new slot assignment. A filter with
    // bandwidth and gain has gainParam2 false, so "Gain" goes to param3Label.
    if (filter->gainSupported())
        put(gainParam2() ? QStringLiteral("param2Label") : QStringLiteral("param3Label"),
            CVNEqualizerControlHelper::parameterToString(CVNEqualizerParameterGain));
    if (filter->resonanceSupported())
        put(gainParam2() ? QStringLiteral("param3Label") : QStringLiteral("param2Label"),
            CVNEqualizerControlHelper::parameterToString(CVNEqualizerParameterResonance));
}

void CVNEqualizerControlValues::doSetFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) {
    // The old filter's observations must go before m_filter is replaced, or its changes would
    // still trigger refreshes. A filter that has already died fails the lock and needs no removal
    // here.
    if (const auto old = m_filter.lock())
        m_kvoManager->removeAllKvosForObject(old.get());
    m_filter = filter;
    if (!filter)
        return;
    const bool bandwidth = filter->bandwidthSupported(), gain = filter->gainSupported(),
               resonance = filter->resonanceSupported();
    // Bandwidth filters keep the gain in the third slot; the others lead with the gain unless they have a
    // resonance and no gain.
    const bool gainParam2 = !bandwidth && !(resonance && !gain);
    // Stored ahead of the slot parameters and values, because slot() and writeSlot() choose
    // between gain and resonance by gainParam2().
    put(QStringLiteral("gainParam2"), gainParam2);
    put(QStringLiteral("bandwidthEnabled"), bandwidth);
    // Slot 2 is off for a bandwidth filter. With gain and resonance but no bandwidth, both slots
    // are on, gain first; with resonance alone, slot 2 holds the resonance and slot 3 is off; with
    // none of the three, both are off.
    put(QStringLiteral("param2Enabled"), bandwidth ? false : (gainParam2 ? gain : resonance));
    put(QStringLiteral("param3Enabled"), gainParam2 ? resonance : gain);
    setSlotParameter(2, gainParam2 ? CVNEqualizerParameterGain : CVNEqualizerParameterResonance);
    setSlotParameter(3, gainParam2 ? CVNEqualizerParameterResonance : CVNEqualizerParameterGain);
    // The block captures a weak pointer, so it does not keep this object alive and does nothing
    // after its destruction. shared_from_this() needs an object already owned by a shared_ptr, as
    // create() returns, so a filter cannot be set from the constructor.
    const std::weak_ptr<CVNEqualizerControlValues> weak =
        std::static_pointer_cast<CVNEqualizerControlValues>(shared_from_this());
    m_kvoManager->addKvoWithObject(filter, shared_from_this(), observedFilterKeys(),
                                   platform::KeyValueObservingOptionNew, CVNKeyValueObserverBlockMethodMainAsync,
                                   nullptr,
                                   [weak](const platform::ObjectPtr&, const QString& keyPath,
                                          const platform::ObjectPtr&, const platform::KeyValueChange&) {
                                       if (const auto me = weak.lock())
                                           me->filterChanged(keyPath);
                                   });
    // Fills the store at once instead of waiting for the filter's first change.
    filterChanged({});
}

// Returns the key prefix of the slot holding the gain, or the resonance when gain is false. With
// gainParam2 false, slot(true) is "param3" and slot(false) is "param2".
QString CVNEqualizerControlValues::slot(bool gain) const {
    return QStringLiteral("param%1").arg(gain == gainParam2() ? 2 : 3);
}

// Copies the whole filter state whichever key changed, because one change can affect others: new
// bandwidth units, for example, may come with a different bandwidth value and range.
void CVNEqualizerControlValues::filterChanged(const QString&) {
    const auto f = m_filter.lock();
    if (!f)
        return;
    put(QStringLiteral("typeString"), CVNEqualizerFilterTypeObject::typeToString(f->type()));
    put(QStringLiteral("frequency"), f->frequency());
    put(QStringLiteral("frequencyMax"), f->frequencyRange().max);
    put(QStringLiteral("frequencyMin"), f->frequencyRange().min);
    put(QStringLiteral("frequencyIncrement"), f->frequencyIncrement());
    put(QStringLiteral("frequencyDecrement"), f->frequencyDecrement());
    put(QStringLiteral("frequencyDefault"), f->frequencyDefault());
    const int units = f->bandwidthUnits();
    put(QStringLiteral("bandwidthUnits"), units);
    // The sum relies on the bandwidth parameter constants being consecutive and in the same order
    // as the units. Units outside the range leave the previous bandwidthParameter in place.
    if (units >= CVNEqualizerBandwidthUnitsHz && units <= CVNEqualizerBandwidthUnitsQ)
        put(QStringLiteral("bandwidthParameter"), CVNEqualizerParameterBandwidth + units);
    put(QStringLiteral("bandwidth"), f->bandwidth());
    put(QStringLiteral("bandwidthMin"), f->bandwidthRange().min);
    put(QStringLiteral("bandwidthMax"), f->bandwidthRange().max);
    put(QStringLiteral("bandwidthIncrement"), f->bandwidthIncrement());
    put(QStringLiteral("bandwidthDecrement"), f->bandwidthDecrement());
    put(QStringLiteral("bandwidthDefault"), f->bandwidthDefault());
    // Both slots are filled even if one is disabled. For a gain-only filter g is "param2" and r is
    // "param3", so the gain lands in param2Value and the resonance in the disabled param3Value.
    const QString g = slot(true), r = slot(false);
    put(g + QStringLiteral("Value"), f->gain());
    put(g + QStringLiteral("Max"), f->gainRange().max);
    put(g + QStringLiteral("Min"), f->gainRange().min);
    put(g + QStringLiteral("Increment"), f->gainIncrement());
    put(g + QStringLiteral("Decrement"), f->gainDecrement());
    put(g + QStringLiteral("Default"), f->gainDefault());
    put(r + QStringLiteral("Value"), f->resonance());
    put(r + QStringLiteral("Max"), f->resonanceRange().max);
    put(r + QStringLiteral("Min"), f->resonanceRange().min);
    put(r + QStringLiteral("Increment"), f->resonanceIncrement());
    put(r + QStringLiteral("Decrement"), f->resonanceDecrement());
    put(r + QStringLiteral("Default"), f->resonanceDefault());
    put(QStringLiteral("nameString"), f->nameBypassed());
}

// Common path of the value setters. The store is not updated here; it follows when the filter's
// change notification reaches filterChanged, so it shows what the filter holds and not what was
// typed.
void CVNEqualizerControlValues::write(const QString& key, const QVariant& value,
                                      const std::function<void(CVNEqualizerFilter&, double)>& setter) {
    const auto f = m_filter.lock();
    if (!f)
        return;
    // The will/did pair changes nothing in the store but makes observers read the key again, which
    // replaces an emptied field with the current value.
    if (platform::isNilOrNull(value)) {
        // No value: the filter's own is shown again.
        willChangeValueForKey(key);
        didChangeValueForKey(key);
        return;
    }
    setter(*f, value.toDouble());
}

void CVNEqualizerControlValues::setFrequency(const QVariant& value) {
    write(QStringLiteral("frequency"), value, [](CVNEqualizerFilter& f, double v) { f.setFrequency(v); });
}

void CVNEqualizerControlValues::setBandwidth(const QVariant& value) {
    write(QStringLiteral("bandwidth"), value, [](CVNEqualizerFilter& f, double v) { f.setBandwidth(v); });
}

void CVNEqualizerControlValues::writeSlot(int slotNumber, const QVariant& value) {
    // Gain is in slot 2 exactly when gainParam2 is true, so comparing the two flags covers both
    // slots. With gainParam2 false, slot 2 gives false and writes the resonance, and slot 3 gives
    // true and writes the gain.
    const bool gain = (slotNumber == 2) == gainParam2();
    write(key(slotNumber, "Value"), value, [gain](CVNEqualizerFilter& f, double v) {
        if (gain)
            f.setGain(v);
        else
            f.setResonance(v);
    });
}

void CVNEqualizerControlValues::setParam2Value(const QVariant& value) {
    writeSlot(2, value);
}

void CVNEqualizerControlValues::setParam3Value(const QVariant& value) {
    writeSlot(3, value);
}

void CVNEqualizerControlValues::setBandwidthUnits(int units) {
    if (const auto f = m_filter.lock())
        f->setBandwidthUnits(units);
}

void CVNEqualizerControlValues::setSlotParameter(int slotNumber, int parameter) {
    const QString k = key(slotNumber, "Parameter");
    // The help texts depend only on the parameter, so an unchanged one needs no work. Without the
    // contains test, a key not yet stored would read as 0 and could be taken for a parameter whose
    // value is 0.
    if (m_values.contains(k) && m_values.value(k).toInt() == parameter)
        return;
    put(k, parameter);
    QString fieldTip, fieldDescription, stepperTip, stepperDescription;
    setFieldToolTipAndDescription(true, &fieldTip, &fieldDescription, parameter);
    setFieldToolTipAndDescription(false, &stepperTip, &stepperDescription, parameter);
    put(key(slotNumber, "FieldToolTip"), fieldTip);
    put(key(slotNumber, "FieldDescription"), fieldDescription);
    put(key(slotNumber, "StepperToolTip"), stepperTip);
    put(key(slotNumber, "StepperDescription"), stepperDescription);
}

// Picks texts for the edit field when field is true, otherwise for the stepper. Both pointers must
// be valid. Parameters other than gain and resonance leave the strings as the caller passed them.
void CVNEqualizerControlValues::setFieldToolTipAndDescription(bool field, QString* toolTip, QString* description,
                                                              int parameter) {
    if (parameter == CVNEqualizerParameterGain) {
        *toolTip = field ? loc("Set the gain for the current filter.")
                         : loc("Increase or decrease the gain with rounded increments.");
        *description = field ? loc("Gain Field") : loc("Gain Stepper");
    } else if (parameter == CVNEqualizerParameterResonance) {
        *toolTip = field ? loc("Set the resonance for the current filter.")
                         : loc("Increase or decrease the resonance with rounded increments.");
        *description = field ? loc("Resonance Field") : loc("Resonance Stepper");
    }
}

// Joins separately localized sentences with spaces: two for a filter without gain, three for one
// with it, the gain sentence in the middle.
QString CVNEqualizerControlValues::centerHandleToolTip(const CVNEqualizerFilter& filter) {
    QString tip = loc("Drag this control left or right to change the frequency for this equalizer filter.");
    if (filter.gainSupported())
        tip += QStringLiteral(" %1").arg(loc("Drag this control up or down to change the gain."));
    return tip + QStringLiteral(" %1").arg(loc("Double click to bypass or activate this filter."));
}
