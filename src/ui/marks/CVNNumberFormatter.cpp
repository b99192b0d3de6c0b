/*
 * Turns numbers into text and typed text back into numbers, with optional blocks that replace each
 * conversion. Parsing starts from the value of an empty entry, then reads the number, the optional
 * suffix and the end of the text, clamps the result and converts it last. Bound values arrive
 * through the binding manager's callback, which sends nulls to setNilValueForKey and the rest to
 * setValueForKey. Both are virtual, so a subclass can add keys and pass the remaining ones on.
 */
#include "ui/marks/CVNNumberFormatter.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "ui/marks/CVNTextScanner.h"
#include "ui/toolkit/CVNToolkitTransformers.h"

#include <QLocale>
#include <limits>

CVNNumberFormatter::CVNNumberFormatter(QObject* parent) : QObject(parent), m_range(fullRange()) {
    auto set = [this](QObject*, const QString& key, const QVariant& value) {
        if (platform::isNilOrNull(value))
            setNilValueForKey(key);
        else
            setValueForKey(value, key);
    };
    m_bindingManager =
        CVNBindingManager::bindingManagerForParent(this, {"range", "valueDefault", "unitsString"}, {}, set);
}

CVNNumberFormatter::~CVNNumberFormatter() {
    // The manager's callback captures this object by plain pointer, so the bindings are cut while
    // the members it writes still exist.
    m_bindingManager->unbindAll();
}

CVNRange CVNNumberFormatter::fullRange() {
    // The lower end is -max(), because numeric_limits<double>::min() is the smallest positive
    // normal number.
    return {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
}

QString CVNNumberFormatter::noNumberErrorText() {
    return platform::localizedString(QStringLiteral("Could not find a numeric value."));
}

QString CVNNumberFormatter::trailingTextErrorText() {
    return platform::localizedString(QStringLiteral("Unexpected trailing text in numeric value."));
}

QString CVNNumberFormatter::stringForObjectValue(const QVariant& value) const {
    // Tested before the block runs, so a block is only ever called with a number; other values
    // give an empty text.
    if (!cvnIsNumber(value))
        return {};
    if (m_stringForValueBlock)
        return m_stringForValueBlock(value);
    QLocale locale;
    // Group separators are left out because scanDouble stops at them: "1,234.5" would come back as
    // 1 with trailing text.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value.toDouble(), 'f', 6);
}

QString CVNNumberFormatter::editingStringForObjectValue(const QVariant& value) const {
    if (!cvnIsNumber(value))
        return {};
    return m_editingStringForValueBlock ? m_editingStringForValueBlock(value) : stringForObjectValue(value);
}

// On failure returns false and leaves *value as it was. An empty text succeeds with the default,
// which is still clamped and converted like a typed number.
bool CVNNumberFormatter::getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const {
    double number = platform::isNilOrNull(m_valueDefault) ? 0.0 : m_valueDefault.toDouble();
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        CVNTextScanner scanner(trimmed);
        if (!scanner.scanDouble(&number)) {
            if (errorDescription)
                *errorDescription = noNumberErrorText();
            return false;
        }
        // With units "Hz" and kilo on, "1.5 kHz" reads 1.5, the "k" makes it 1500 and "Hz" ends
        // the text. The suffix may be absent, and without units a "k" is trailing text.
        if (!m_unitsString.isEmpty()) {
            for (int pass = 0; pass < 2; ++pass) {
                bool found = false;
                if (m_supportsKilo && scanner.scanCharactersFrom(QStringLiteral("kK"))) {
                    number *= 1000;
                    found = true;
                }
                if (scanner.scanString(m_unitsString))
                    found = true;
                if (found)
                    break;
            }
        }
        if (!scanner.isAtEnd()) {
            if (errorDescription)
                *errorDescription = trailingTextErrorText();
            return false;
        }
    }
    // An entry out of range is moved to the nearest limit, not refused. This comes before the
    // value block, so the limits apply to the number as typed.
    if (m_rangeCheck) {
        if (number > m_range.max)
            number = m_range.max;
        else if (number < m_range.min)
            number = m_range.min;
    }
    // A null value pointer makes the call a plain check of the text.
    if (value)
        *value = m_valueForDoubleBlock ? m_valueForDoubleBlock(number) : QVariant(number);
    return true;
}

bool CVNNumberFormatter::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                              const QVariantMap& options) {
    return m_bindingManager->bind(binding, object, keyPath, options);
}

bool CVNNumberFormatter::unbind(const QString& binding) {
    return m_bindingManager->unbind(binding);
}

QVariantMap CVNNumberFormatter::infoForBinding(const QString& binding) const {
    return m_bindingManager->infoForBinding(binding);
}

QStringList CVNNumberFormatter::exposedBindings() const {
    const QStringList none;
    return m_bindingManager->exposedBindingsWithSuperBindings(&none);
}

// Also takes "supportsKilo" and "rangeCheck", which the constructor does not list as bindable.
// Keys without a branch are ignored.
void CVNNumberFormatter::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("range")) {
        // A packed range sets it; anything else gives the full range.
        if (value.canConvert<CVNRange>() && value.metaType() == QMetaType::fromType<CVNRange>())
            setRange(value.value<CVNRange>());
        else
            setRange(fullRange());
    } else if (key == QLatin1String("valueDefault")) {
        setValueDefault(value);
    } else if (key == QLatin1String("unitsString")) {
        setUnitsString(value.toString());
    } else if (key == QLatin1String("supportsKilo")) {
        setSupportsKilo(value.toBool());
    } else if (key == QLatin1String("rangeCheck")) {
        setRangeCheck(value.toBool());
    }
}

// Only the three bindable keys react to null; the two switches keep their state.
void CVNNumberFormatter::setNilValueForKey(const QString& key) {
    if (key == QLatin1String("range"))
        setRange(fullRange());
    else if (key == QLatin1String("valueDefault"))
        setValueDefault({});
    else if (key == QLatin1String("unitsString"))
        setUnitsString({});
}
