/*
 * Writes seconds as days, hours, minutes and seconds, and reads such text back. Display and
 * editing share one layout routine and differ in the unit. The public formatting calls record the
 * time they were given, and parsing falls back to it when no numeric editing value is passed, so
 * an empty entry keeps the last formatted time. That record is shared state: a formatter serving
 * several fields needs the editing value passed in.
 */
#include "ui/marks/CVNTimeIntervalFormatter.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "ui/marks/CVNTextScanner.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace {
constexpr double kSecondsPerDay = 86400;
constexpr double kSecondsPerHour = 3600;

QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}
} // namespace

// Decides by stored type, not by convertibility: the text "12" is no number here, while a bool is.
bool cvnIsNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

CVNTimeIntervalFormatter::CVNTimeIntervalFormatter() {
    // Starts with the full range, so turning on the range check alone alters no finite time.
    m_range = {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    m_dayString = platform::localizedString(QStringLiteral("d"), QStringLiteral("Localizable"), QStringLiteral("d"));
    m_secondsUnit = platform::localizedString(QStringLiteral("s"), QStringLiteral("Localizable"), QStringLiteral("s"));
    setupPrecision();
}

std::unique_ptr<CVNTimeIntervalFormatter> CVNTimeIntervalFormatter::marksAndPlayback() {
    auto formatter = std::make_unique<CVNTimeIntervalFormatter>();
    formatter->setPrecision(uint64_t(3));
    formatter->setShowZeroMinutes(true);
    return formatter;
}

std::unique_ptr<CVNTimeIntervalFormatter> CVNTimeIntervalFormatter::withTenths() {
    auto formatter = std::make_unique<CVNTimeIntervalFormatter>();
    formatter->setPrecision(uint64_t(1));
    return formatter;
}

void CVNTimeIntervalFormatter::installAsRecordFormatter() {
    // The factory makes a new formatter on each call, so callers do not share a last formatted
    // time.
    CVNTimeIntervalFormatting::setFactory([] { return std::make_unique<CVNTimeIntervalFormatter>(); });
}

void CVNTimeIntervalFormatter::setPrecision(uint64_t digits) {
    m_precision = digits;
    setupPrecision();
}

// Has to run after each change of m_precision; 3 gives "%1.3f".
void CVNTimeIntervalFormatter::setupPrecision() {
    m_secondsFormat = QStringLiteral("%1.") + QString::number(m_precision) + QStringLiteral("f");
}

QString CVNTimeIntervalFormatter::stringForTimeInterval(double seconds) const {
    return stringForTimeInterval(seconds, m_showAsNegative);
}

QString CVNTimeIntervalFormatter::stringForTimeInterval(double seconds, bool showAsNegative) const {
    m_lastFormattedTime = seconds;
    return simpleStringForTimeValue(seconds, true, showAsNegative);
}

// With three digits and no zero fields forced, 3725.5 leaves 5.5 seconds, padded to "05.500", then
// 2 minutes and 1 hour, giving "1:02:05.500" with a point as decimal separator. Infinite and NaN
// values give an empty text.
QString CVNTimeIntervalFormatter::simpleStringForTimeValue(double v, bool showUnits, bool showAsNegative) const {
    if (!std::isfinite(v))
        return {};
    // The cap is applied before the cast, so a huge precision cannot overflow the int or the power
    // of ten.
    const int digits = int(std::min<uint64_t>(m_precision, 15));
    double a = std::abs(v);
    // Round to the shown digits first, so that 59.9996 s reads as a minute rather than as "60.000" seconds.
    if (digits > 0) {
        const double scale = std::pow(10.0, digits);
        const double rounded = std::round(a * scale) / scale;
        // For very large times a * scale can overflow to infinity; the unrounded value is kept
        // then.
        if (std::isfinite(rounded))
            a = rounded;
    }
    const bool minutesShown = m_showZeroMinutes || m_showZeroHours || m_showZeroDays;
    const bool hoursShown = m_showZeroHours || m_showZeroDays;

    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString secondsText;
    double larger = a;
    // From one day on the seconds are hidden unless asked for, so the time is rounded to whole
    // minutes: 86430 becomes 86460 and reads "1d 00:01" with "d" as the day text.
    if (a >= kSecondsPerDay && !m_showSecondsWhenDaysVisible) {
        larger = std::round(a / 60) * 60;
    } else {
        double r = std::fmod(a, 60);
        // Without decimals the seconds are cut, not rounded, since formatting 59.9 with no digits
        // would show "60".
        if (digits == 0)
            r = std::floor(r);
        secondsText = locale.toString(r, 'f', digits);
    }
    const QString sign = showAsNegative || v < 0 ? QStringLiteral("-") : QString();

    // The only place that adds the seconds unit: 5.25 reads "5.250s", while texts with colons
    // carry none.
    if (larger < 60 && !minutesShown)
        return sign + secondsText + (showUnits ? m_secondsUnit : QString());

    const QString point = locale.decimalPoint();
    // A single digit before the decimal point, or alone, gets a leading zero, as in "1:05.250".
    if (secondsText.size() == 1 || secondsText.mid(1, point.size()) == point)
        secondsText.prepend(QLatin1Char('0'));
    const auto minutes = qint64(std::fmod(larger, kSecondsPerHour) / 60);
    // The leading field stays unpadded unless zero fields are forced; minutes get two digits once
    // hours stand before them.
    QString text = minutesShown || larger >= kSecondsPerHour ? twoDigits(minutes) : QString::number(minutes);
    if (!secondsText.isEmpty())
        text += QLatin1Char(':') + secondsText;
    if (larger >= kSecondsPerHour || hoursShown) {
        const auto hours = qint64(std::fmod(larger, kSecondsPerDay) / kSecondsPerHour);
        text.prepend((hoursShown || larger >= kSecondsPerDay ? twoDigits(hours) : QString::number(hours)) +
                     QLatin1Char(':'));
    }
    if (a >= kSecondsPerDay || m_showZeroDays) {
        const auto days = qint64(larger / kSecondsPerDay);
        text.prepend(QString::number(days) + m_dayString + QLatin1Char(' '));
    }
    return sign + text;
}

// Null formats as zero, where the number formatter gives an empty text.
QString CVNTimeIntervalFormatter::stringForObjectValue(const QVariant& value) const {
    return stringForTimeInterval(platform::isNilOrNull(value) ? 0.0 : value.toDouble());
}

QString CVNTimeIntervalFormatter::editingStringForObjectValue(const QVariant& value) const {
    const double seconds = platform::isNilOrNull(value) ? 0.0 : value.toDouble();
    m_lastFormattedTime = seconds;
    // Leaves the unit off because parse does not accept it: "5.250s" would be refused.
    return simpleStringForTimeValue(seconds, false, m_showAsNegative);
}

QString CVNTimeIntervalFormatter::parseErrorText() {
    return platform::localizedString(
        QStringLiteral("Could not understand the entered time value. Use a format like: '#d HH:MM:SS.sss' (#d, "
                       "hours, and minutes are optional). Examples: 12:30 (twelve minutes 30 seconds); 1:01:01.01 (1 "
                       "hour, 1 minute, 1.01 seconds)."));
}

// Sets *result to the fallback first, so it is defined on every path. An empty text counts as
// success and returns that fallback.
bool CVNTimeIntervalFormatter::parse(const QString& text, double fallback, double* result) const {
    *result = fallback;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    CVNTextScanner scanner(trimmed);
    QList<double> fields;
    bool hasDays = false;
    bool ok = false;
    for (;;) {
        // Stops at three fields, or four after a day count, which also keeps the indexes into the
        // scale tables in bounds. "1:2:3:4" ends here with ok still false.
        if (fields.size() == (hasDays ? 4 : 3))
            break;
        // Reached after a separator, so a text may end there: "2d" is complete and means 172800
        // seconds.
        if (scanner.isAtEnd()) {
            ok = true;
            break;
        }
        double number = 0;
        if (!scanner.scanDouble(&number))
            break;
        fields.append(number);
        if (scanner.isAtEnd()) {
            ok = true;
            break;
        }
        // The day text is accepted only after the first number, and it raises the field limit to
        // four.
        if (fields.size() == 1 && scanner.scanString(m_dayString)) {
            hasDays = true;
            continue;
        }
        if (scanner.scanString(QStringLiteral(":")))
            continue;
        break;
    }
    if (!ok || fields.isEmpty())
        return ok;
    double seconds = 0;
    if (hasDays) {
        // After a day count the fields align from the left, so "1d 2:30" is 86400 + 7200 + 1800 =
        // 95400: hours and minutes, not minutes and seconds.
        static constexpr double kScales[] = {kSecondsPerDay, kSecondsPerHour, 60, 1};
        for (qsizetype i = 0; i < fields.size(); ++i)
            seconds += fields[i] * kScales[i];
    } else {
        // Without days they align from the right: "12:30" is 30 + 12 * 60 = 750.
        static constexpr double kScales[] = {1, 60, kSecondsPerHour};
        for (qsizetype i = 0; i < fields.size(); ++i)
            seconds += fields[fields.size() - 1 - i] * kScales[i];
    }
    // A sum that overflows keeps the fallback but still counts as understood.
    if (std::isfinite(seconds))
        *result = seconds;
    return true;
}

bool CVNTimeIntervalFormatter::getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const {
    return getObjectValue(value, text, errorDescription, QVariant());
}

bool CVNTimeIntervalFormatter::getObjectValue(QVariant* value, const QString& text, QString* errorDescription,
                                              const QVariant& editingValue) const {
    const double fallback = cvnIsNumber(editingValue) ? editingValue.toDouble() : m_lastFormattedTime;
    double seconds = fallback;
    const bool ok = parse(text, fallback, &seconds);
    // The fallback is clamped too, so an empty entry can also return a limit.
    if (m_rangeCheck) {
        if (seconds > m_range.max)
            seconds = m_range.max;
        else if (seconds < m_range.min)
            seconds = m_range.min;
    }
    // Written even when parsing failed, with the clamped fallback, so callers must check the
    // returned flag before taking the value as entered.
    if (value)
        *value = seconds;
    if (!ok && errorDescription)
        *errorDescription = parseErrorText();
    return ok;
}
