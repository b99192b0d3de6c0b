#pragma once

#include <QLocale>
#include <QString>

// Reads an entered text from the left: numbers in the user's locale, literal words, white space skipped
// before each part.
class CVNTextScanner {
public:
    explicit CVNTextScanner(const QString& text, const QLocale& locale = QLocale()) : m_text(text), m_locale(locale) {}

    bool isAtEnd();
    // An optional sign, digits and the locale's decimal separator (or a point) with more digits.
    bool scanDouble(double* value);
    // The word, matched without regard to case.
    bool scanString(const QString& word);
    // A run of any of the characters; false when none is there.
    bool scanCharactersFrom(const QString& characters);
    qsizetype position() const { return m_position; }

private:
    void skipWhiteSpace();

    QString m_text;
    QLocale m_locale;
    qsizetype m_position = 0;
};
