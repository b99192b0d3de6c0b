/*
 * Moves a cursor through one text, with each call skipping white space before it looks for its
 * part. A match advances the cursor; a miss leaves it just after the white space, so callers can
 * try alternatives at the same spot. They finish with isAtEnd to learn whether anything was left
 * unread.
 */
#include "ui/marks/CVNTextScanner.h"

void CVNTextScanner::skipWhiteSpace() {
    while (m_position < m_text.size() && m_text.at(m_position).isSpace())
        ++m_position;
}

bool CVNTextScanner::isAtEnd() {
    skipWhiteSpace();
    return m_position >= m_text.size();
}

bool CVNTextScanner::scanDouble(double* value) {
    skipWhiteSpace();
    const QString point = m_locale.decimalPoint();
    qsizetype i = m_position;
    QString number;
    if (i < m_text.size() && (m_text.at(i) == QLatin1Char('-') || m_text.at(i) == QLatin1Char('+') ||
                              m_text.at(i) == m_locale.negativeSign() || m_text.at(i) == m_locale.positiveSign())) {
        number += m_text.at(i) == QLatin1Char('+') || m_text.at(i) == m_locale.positiveSign() ? QLatin1Char('+')
                                                                                              : QLatin1Char('-');
        ++i;
    }
    qsizetype digits = 0;
    while (i < m_text.size() && m_text.at(i).isDigit()) {
        // digitValue() turns decimal digits of other scripts into ASCII ones.
        number += QChar(QLatin1Char('0' + m_text.at(i).digitValue()));
        ++i;
        ++digits;
    }
    // The locale's separator, or a point, which every keyboard has and the program shows in the C locale.
    qsizetype separator = 0;
    if (!point.isEmpty() && m_text.mid(i, point.size()) == point)
        separator = point.size();
    else if (i < m_text.size() && m_text.at(i) == QLatin1Char('.'))
        separator = 1;
    if (separator > 0) {
        qsizetype fraction = 0;
        QString tail;
        qsizetype j = i + separator;
        while (j < m_text.size() && m_text.at(j).isDigit()) {
            tail += QChar(QLatin1Char('0' + m_text.at(j).digitValue()));
            ++j;
            ++fraction;
        }
        // A separator is consumed only with a digit on at least one side: ".5" and "5." pass,
        // while a lone "." is left unread.
        if (digits + fraction > 0) {
            number += QLatin1Char('.') + tail;
            digits += fraction;
            i = j;
        }
    }
    if (digits == 0)
        return false;
    bool ok = false;
    const double parsed = number.toDouble(&ok);
    if (!ok)
        return false;
    *value = parsed;
    // The cursor moves only now, after the conversion has succeeded.
    m_position = i;
    return true;
}

bool CVNTextScanner::scanString(const QString& word) {
    skipWhiteSpace();
    // An empty word counts as no match, so success always means that the cursor advanced.
    if (word.isEmpty() || m_text.mid(m_position, word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    m_position += word.size();
    return true;
}

bool CVNTextScanner::scanCharactersFrom(const QString& characters) {
    skipWhiteSpace();
    const qsizetype start = m_position;
    // Case matters here, unlike in scanString, so a caller lists both forms, as in "kK".
    while (m_position < m_text.size() && characters.contains(m_text.at(m_position)))
        ++m_position;
    return m_position > start;
}
