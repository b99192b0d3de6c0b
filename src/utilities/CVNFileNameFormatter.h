#pragma once

#include <QString>
#include <QVariant>

// Keeps file names valid: a "/" is stored as ":" (the way the file system shows it) and control characters
// are refused in a field, or replaced by a blank when a name is made from a title.
class CVNFileNameFormatter {
public:
    static bool isControlCharacter(QChar c);
    static bool containsControlCharacter(const QString& text);

    QString stringForObjectValue(const QVariant& value) const { return value.toString(); }
    // Accepts a text without control characters as the value; refuses others with the localized message.
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const;

    static QString validFileNameFromString(const QString& text);
    static QString displayFileNameFromFileName(const QString& fileName);
};
