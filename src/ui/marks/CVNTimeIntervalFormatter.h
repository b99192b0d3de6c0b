#pragma once

#include "model/CVNRange.h"
#include "model/CVNTimeIntervalFormatting.h"
#include "ui/marks/CVNFormatter.h"

#include <cstdint>
#include <memory>

// Times and durations in seconds: an optional minus, an optional day count, then hours, minutes and seconds
// separated by ":" with a fixed number of fraction digits, or a short seconds form under a minute. Entries are
// read back in the same grammar and clamped to the range, never refused for being out of it.
class CVNTimeIntervalFormatter : public CVNFormatter, public CVNTimeIntervalFormatting {
public:
    CVNTimeIntervalFormatter();

    // Precision 3 with minutes always shown: mark and playback times.
    static std::unique_ptr<CVNTimeIntervalFormatter> marksAndPlayback();
    // Precision 1.
    static std::unique_ptr<CVNTimeIntervalFormatter> withTenths();
    // Makes the records format their times with this formatter.
    static void installAsRecordFormatter();

    bool showAsNegative() const { return m_showAsNegative; }
    void setShowAsNegative(bool on) { m_showAsNegative = on; }
    bool showZeroMinutes() const { return m_showZeroMinutes; }
    void setShowZeroMinutes(bool on) { m_showZeroMinutes = on; }
    bool showZeroHours() const { return m_showZeroHours; }
    void setShowZeroHours(bool on) { m_showZeroHours = on; }
    bool showZeroDays() const { return m_showZeroDays; }
    void setShowZeroDays(bool on) { m_showZeroDays = on; }
    bool showSecondsWhenDaysVisible() const { return m_showSecondsWhenDaysVisible; }
    void setShowSecondsWhenDaysVisible(bool on) { m_showSecondsWhenDaysVisible = on; }
    uint64_t precision() const { return m_precision; }
    void setPrecision(uint64_t digits);
    void setPrecision(int digits) override { setPrecision(uint64_t(digits < 0 ? 0 : digits)); }
    // The printf form of the seconds field, "%1.3f" for precision 3.
    QString secondsFormat() const { return m_secondsFormat; }
    QString dayString() const { return m_dayString; }
    QString secondsUnit() const { return m_secondsUnit; }
    CVNRange range() const { return m_range; }
    void setRange(const CVNRange& range) { m_range = range; }
    bool rangeCheck() const { return m_rangeCheck; }
    void setRangeCheck(bool on) { m_rangeCheck = on; }
    double lastFormattedTime() const { return m_lastFormattedTime; }

    QString stringForTimeInterval(double seconds) const;
    QString stringForTimeInterval(double seconds, bool showAsNegative) const;
    QString simpleStringForTimeValue(double seconds, bool showUnits, bool showAsNegative) const;

    QString stringForObjectValue(const QVariant& value) const override;
    QString editingStringForObjectValue(const QVariant& value) const override;
    // An empty or unreadable entry gives the last value this formatter displayed.
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const override;
    // An empty or unreadable entry gives the field's value at the start of its editing (when it has one), so a
    // formatter shared by the rows of a column never hands one row's time to another.
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription,
                        const QVariant& editingValue) const override;

    static QString parseErrorText();

private:
    void setupPrecision();
    bool parse(const QString& text, double fallback, double* result) const;

    bool m_showAsNegative = false;
    bool m_showZeroMinutes = false;
    bool m_showZeroHours = false;
    bool m_showZeroDays = false;
    bool m_showSecondsWhenDaysVisible = false;
    uint64_t m_precision = 0;
    QString m_secondsFormat;
    QString m_dayString;
    QString m_secondsUnit;
    CVNRange m_range;
    bool m_rangeCheck = true;
    mutable double m_lastFormattedTime = 0;
};
