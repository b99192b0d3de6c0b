/*
 * Converts between titles and storable file names, and screens typed names for control characters.
 * Both conversions are plain character swaps, so a ":" that was already in a title comes back as
 * "/" when displayed.
 */
#include "utilities/CVNFileNameFormatter.h"

#include "platform/foundation/LocalizedString.h"

bool CVNFileNameFormatter::isControlCharacter(QChar c) {
    // The platform's control set: the Cc and Cf categories.
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool CVNFileNameFormatter::containsControlCharacter(const QString& text) {
    for (QChar c : text)
        if (isControlCharacter(c))
            return true;
    return false;
}

// Either output pointer may be null. A refusal leaves the value untouched, and a "/" passes
// through unchanged because only control characters are checked here.
bool CVNFileNameFormatter::getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const {
    if (containsControlCharacter(text)) {
        if (errorDescription)
            *errorDescription = platform::localizedString(
                QStringLiteral("A file name should not contain control characters."), QStringLiteral("Localizable"));
        return false;
    }
    if (value)
        *value = text;
    return true;
}

// Each character is replaced by exactly one other, so the length stays the same: "AC/DC", a tab
// and "Live" give "AC:DC Live".
QString CVNFileNameFormatter::validFileNameFromString(const QString& text) {
    QString name = text;
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    for (QChar& c : name)
        if (isControlCharacter(c))
            c = QLatin1Char(' ');
    return name;
}

QString CVNFileNameFormatter::displayFileNameFromFileName(const QString& fileName) {
    QString name = fileName;
    name.replace(QLatin1Char(':'), QLatin1Char('/'));
    return name;
}
