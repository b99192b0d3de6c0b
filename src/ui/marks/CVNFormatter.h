#pragma once

#include <QString>
#include <QVariant>

// A formatter turns an object value into a display text and an editing text and reads an edited text back.
class CVNFormatter {
public:
    virtual ~CVNFormatter() = default;

    // No text (a null string) for a value the formatter does not show.
    virtual QString stringForObjectValue(const QVariant& value) const = 0;
    virtual QString editingStringForObjectValue(const QVariant& value) const { return stringForObjectValue(value); }
    // True with the value; false with the error text (a value may still be delivered, as the formatter says).
    virtual bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const = 0;
    // The form a text field uses: where an entry gives no value of its own, the value the field held when its
    // editing began stands in.
    virtual bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription,
                                const QVariant& editingValue) const {
        Q_UNUSED(editingValue);
        return getObjectValue(value, text, errorDescription);
    }
};

// True for the variant types that hold a plain number.
bool cvnIsNumber(const QVariant& value);
