/*
 * Null-aware comparison, character checks, percent coding, cutting at visible characters and
 * integer parsing for QString. Cutting and counting rely on Qt's grapheme boundaries, so a base
 * letter and its combining mark stay together although offsets are in UTF-16 units. The percent
 * decoder gathers consecutive escaped bytes and turns them into text as one run. No function keeps
 * state between calls, and several give null and empty results different meanings.
 */
#include "utilities/CVNStringEnhancements.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <limits>

namespace CVNString {

namespace {
const QString kLeaveEscaped = QStringLiteral("!*'();:@&=+$,/?%#[]");

// End of the grapheme cluster that contains position, or text.size().
qsizetype clusterEnd(const QString& text, qsizetype position) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Looking from position + 1 finds the end of the cluster, not its start: for "e", U+0301, "x"
    // and position 0, offset 1 is no boundary, so the next one, 2, is returned.
    finder.setPosition(position + 1 > text.size() ? text.size() : position + 1);
    if (finder.isAtBoundary())
        return finder.position();
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? text.size() : next;
}
} // namespace

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool stringIsEqualToString(const QString& a, const QString& b) {
    // QString's == treats null and empty as equal, so null has to be told apart first.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

bool containsString(const QString& text, const QString& part, Qt::CaseSensitivity options) {
    // QString::contains finds an empty part in every text; here it is never found.
    return !part.isEmpty() && text.contains(part, options);
}

bool isHexNumber(const QString& text) {
    for (QChar c : text)
        if (!QStringLiteral("xXabcdefABCDEF0123456789").contains(c))
            return false;
    return true;
}

bool isDecimalNumber(const QString& text) {
    for (QChar c : text)
        if (!QStringLiteral("-+0123456789").contains(c))
            return false;
    return true;
}

QString stringByTrimmingWhiteSpace(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

// "é" becomes "%C3%A9". This is not a full round trip: decodedURLString leaves the "%2F" made from
// "/" as it is.
QString encodedURLString(const QString& text) { return QString::fromLatin1(text.toUtf8().toPercentEncoding()); }

QString decodedURLString(const QString& text) {
    if (text.isNull())
        return {};
    QString out;
    QByteArray pending; // decoded bytes not yet turned into text
    // Bytes are decoded as a run because one character can span several: "%C3%A9" is one letter,
    // while "%C3x" fails, its sequence still incomplete when "x" forces the flush.
    auto flush = [&]() {
        if (pending.isEmpty())
            return true;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder does its work when the result is converted to QString, so hasError has to be
        // asked after this line.
        const QString part = decoder.decode(pending);
        if (decoder.hasError())
            return false;
        out += part;
        pending.clear();
        return true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            if (!flush())
                return {};
            out += c;
            continue;
        }
        if (i + 2 >= text.size() || hexDigitValue(text.at(i + 1)) < 0 || hexDigitValue(text.at(i + 2)) < 0)
            return {};
        const char byte = char((hexDigitValue(text.at(i + 1)) << 4) | hexDigitValue(text.at(i + 2)));
        // A kept escape is copied as written, so "%2f" stays lower-case and "100%25" comes back
        // unchanged.
        if (uchar(byte) < 0x80 && kLeaveEscaped.contains(QLatin1Char(byte))) {
            if (!flush())
                return {};
            out += text.mid(i, 3);
        } else {
            pending.append(byte);
        }
        i += 2;
    }
    if (!flush())
        return {};
    // An empty input gives empty text, since null means that decoding failed.
    return out.isNull() ? QString(QLatin1String("")) : out;
}

QString unicodeSafeSubstringToIndex(const QString& text, qsizetype index) {
    if (index <= 0)
        return text.isNull() ? QString() : QString(QLatin1String(""));
    if (index >= text.size())
        return text;
    // Widened so that the character at index - 1 is whole.
    return text.left(clusterEnd(text, index - 1));
}

QString unicodeSafeSubstringAtIndex(const QString& text, qsizetype index) {
    if (index < 0 || index >= text.size())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(index);
    qsizetype start = index;
    // An index inside a cluster moves back to its start, so index 1 of "e", U+0301 gives both
    // units.
    if (!finder.isAtBoundary())
        start = finder.toPreviousBoundary();
    return text.mid(start, clusterEnd(text, index) - start);
}

qsizetype numberOfVisibleCharacters(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString unicodeSafeSubstringToVisibleCharacterIndex(const QString& text, qsizetype count) {
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // A count below 1 is taken as 1, so text that is not empty gives at least one cluster.
    const qsizetype wanted = count < 1 ? 1 : count;
    for (qsizetype n = 0; n < wanted; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

qint64 integerValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    bool clamped = false;
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9')
            break;
        if (!clamped) {
            // Tests magnitude * 10 + digit against the limit without overflowing. With the
            // positive limit and magnitude 922337203685477580, digit 7 is accepted and gives
            // 9223372036854775807; digit 8 clamps, and later digits are then skipped.
            if (magnitude > (limit - (u - '0')) / 10) {
                magnitude = limit;
                clamped = true;
            } else {
                magnitude = magnitude * 10 + (u - '0');
            }
        }
    }
    // A magnitude of 2^63 does not fit in qint64, so the lowest value is returned directly instead
    // of being negated.
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

} // namespace CVNString
