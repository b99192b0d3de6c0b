/*
 * Checks how times and numbers are turned into text and read back, mostly with tables of inputs
 * and expected results. Display rows go straight to the formatter's string methods, while typed
 * text goes through parse(), which gathers the success flag, the value and the error message in
 * one result. A CLocale guard stands at the top of the tests because the expected decimal
 * separators depend on the process-wide default locale. A formatter also remembers the last time
 * it showed, so in the time tests the order of display and parse calls affects what an empty or
 * refused entry yields.
 */
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNNumberFormatter.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"

#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Swaps the process-wide default locale for the life of a scope. The saved member is built before
// the constructor body runs, so it copies the default that was in force until then, and the
// destructor puts it back. Guards can be nested, since C++ destroys locals in reverse order and
// each one restores what it found.
struct CLocale {
    QLocale saved;
    explicit CLocale(const QLocale& locale = QLocale::c()) { QLocale::setDefault(locale); }
    ~CLocale() { QLocale::setDefault(saved); }
};

struct Parsed {
    bool ok;
    double value;
    QString error;
};

// A value that was never delivered becomes NaN, which compares equal to nothing, so a missing
// value cannot pass for 0 in a later comparison. The value is kept even when the entry is refused,
// because the time formatter hands back a fallback in that case.
Parsed parse(const CVNFormatter& formatter, const QString& text) {
    QVariant value;
    QString error;
    const bool ok = formatter.getObjectValue(&value, text, &error);
    return {ok, value.isValid() ? value.toDouble() : std::nan(""), error};
}

} // namespace

TEST(TimeFormatter, DisplaysEachPresetAsTheTableSays) {
    CLocale c;
    const auto marks = CVNTimeIntervalFormatter::marksAndPlayback();
    const auto tenths = CVNTimeIntervalFormatter::withTenths();
    const CVNTimeIntervalFormatter plain;
    struct Row {
        double seconds;
        const char *marks, *tenths, *plain;
    };
    // The columns differ in precision and padding. 59.9996 rounds to 60.000 at three decimals and
    // to 60.0 at one, and both carry into the minutes, whereas the plain formatter cuts it to 59.
    // 90061.5 is 86400 + 3600 + 60 + 1.5, and once there is a day the seconds are left out, so the
    // three presets agree.
    const Row rows[] = {
        {0, "00:00.000", "0.0s", "0s"},
        {5.3, "00:05.300", "5.3s", "5s"},
        {59.4, "00:59.400", "59.4s", "59s"},
        {65.52, "01:05.520", "1:05.5", "1:05"},
        {600, "10:00.000", "10:00.0", "10:00"},
        {3725.125, "1:02:05.125", "1:02:05.1", "1:02:05"},
        {86399, "23:59:59.000", "23:59:59.0", "23:59:59"},
        {90061.5, "1d 01:01", "1d 01:01", "1d 01:01"},
        {129600, "1d 12:00", "1d 12:00", "1d 12:00"},
        {-65.52, "-01:05.520", "-1:05.5", "-1:05"},
        {59.9, "00:59.900", "59.9s", "59s"}, // precision 0 cuts the seconds
        {-0.0, "00:00.000", "0.0s", "0s"},   // no sign for minus zero
        {59.9996, "01:00.000", "1:00.0", "59s"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(marks->stringForTimeInterval(r.seconds), QString::fromLatin1(r.marks));
        EXPECT_EQ(tenths->stringForTimeInterval(r.seconds), QString::fromLatin1(r.tenths));
        EXPECT_EQ(plain.stringForTimeInterval(r.seconds), QString::fromLatin1(r.plain));
    }
    // Editing strings are the same without the seconds unit.
    EXPECT_EQ(tenths->editingStringForObjectValue(5.3), QStringLiteral("5.3"));
    // The unit is dropped only where there was one: marks text has no trailing "s", so its editing
    // string equals the displayed one.
    EXPECT_EQ(marks->editingStringForObjectValue(65.52), QStringLiteral("01:05.520"));
    EXPECT_EQ(marks->secondsFormat(), QStringLiteral("%1.3f"));
}

TEST(TimeFormatter, TheShowSwitchesForceSignSecondsAndDays) {
    CLocale c;
    auto f = CVNTimeIntervalFormatter::marksAndPlayback();
    f->setShowAsNegative(true);
    EXPECT_EQ(f->stringForTimeInterval(65.52), QStringLiteral("-01:05.520"));
    // The second argument overrides the forced sign for a single call, although the switch is
    // still on.
    EXPECT_EQ(f->stringForTimeInterval(65.52, false), QStringLiteral("01:05.520"));
    f->setShowAsNegative(false);
    f->setShowSecondsWhenDaysVisible(true);
    EXPECT_EQ(f->stringForTimeInterval(90061.5), QStringLiteral("1d 01:01:01.500"));
    f->setShowSecondsWhenDaysVisible(false);
    // A forced day also brings in the hours, giving "0d 00:". The seconds stay visible although
    // their switch was just turned off, so a day count of zero does not hide them.
    f->setShowZeroDays(true);
    EXPECT_EQ(f->stringForTimeInterval(5.3), QStringLiteral("0d 00:00:05.300"));
    CVNTimeIntervalFormatter hours;
    // Showing zero hours pads the minutes as well: 65 seconds is "00:01:05" here, where the plain
    // preset starts with a single minute digit.
    hours.setShowZeroHours(true);
    EXPECT_EQ(hours.stringForTimeInterval(65), QStringLiteral("00:01:05"));
}

TEST(TimeFormatter, ParsesTheGrammarAndRefusesTheRest) {
    CLocale c;
    CVNTimeIntervalFormatter f;
    f.stringForTimeInterval(7); // the value an unreadable entry falls back to
    struct Row {
        const char* text;
        bool ok;
        double seconds;
    };
    // Without a day the fields are read from the right as seconds, minutes and hours, and a field
    // may exceed 59: "1:75" is 60 + 75 = 135. After a day they start at the hours: "1d 2:30" is
    // 86400 + 7200 + 1800 = 95400, and "2d3" is 172800 + 10800 = 183600. A leading minus belongs
    // to the first field alone, so "-1:30" is -60 + 30 = -30. Blank text succeeds with the
    // remembered 7.
    const Row rows[] = {
        {"12:30", true, 750},      {"1:01:01.01", true, 3661.01},
        {"90", true, 90},          {"1:75", true, 135},
        {"12:", true, 12},         {"1d 2:30", true, 95400},
        {"1d", true, 86400},       {"1D 2:30", true, 95400},
        {"1d 01:01", true, 90060}, {"  -1:30 ", true, -30},
        {"1 : 30", true, 90},      {"", true, 7},
        {"   ", true, 7},          {"1:2:3:4", false, 7},
        {"1d 1:2:3:4", false, 7},  {"1:2:3:", false, 7},
        {"1:2x", false, 7},        {"abc", false, 7},
        {"2d3", true, 183600},     {":30", false, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const Parsed p = parse(f, QString::fromLatin1(r.text));
        EXPECT_EQ(p.ok, r.ok);
        // The value is compared for refused rows too, because a refusal still delivers the
        // remembered 7.
        EXPECT_DOUBLE_EQ(p.value, r.seconds);
        // The message must be present exactly when the entry is refused, so a success may not
        // leave one behind.
        EXPECT_EQ(p.error.isEmpty(), r.ok);
    }
    EXPECT_TRUE(parse(f, QStringLiteral("1:2x")).error.startsWith(QStringLiteral("Could not understand")));
}

TEST(TimeFormatter, EntriesAreClampedToTheRangeAndReadInTheUsersLocale) {
    CLocale c;
    CVNTimeIntervalFormatter f;
    // Setting the range is enough here: this formatter clamps without a call to setRangeCheck(),
    // unlike the number formatter below.
    f.setRange({0, 30});
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("45")).value, 30);
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("-3")).value, 0);
    f.stringForTimeInterval(50); // a fallback out of range is clamped too
    const Parsed refused = parse(f, QStringLiteral("x"));
    EXPECT_FALSE(refused.ok);
    EXPECT_DOUBLE_EQ(refused.value, 30);
    // Switching the check off keeps the range but stops applying it, so 45 comes through
    // unchanged.
    f.setRangeCheck(false);
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("45")).value, 45);

    // This guard nests inside the first one and is destroyed before it, so the C locale returns
    // first and the original default after that.
    CLocale german(QLocale(QLocale::German, QLocale::Germany));
    const auto tenths = CVNTimeIntervalFormatter::withTenths();
    EXPECT_EQ(tenths->stringForTimeInterval(65.52), QStringLiteral("1:05,5"));
    EXPECT_DOUBLE_EQ(parse(*tenths, QStringLiteral("1:05,5")).value, 65.5);
}

// One formatter serves every row of a column; an emptied field must keep its own row's time, not the time of the
// row drawn last.
TEST(TimeFormatter, AnEmptiedFieldKeepsItsOwnValueWhenTheFormatterIsShared) {
    CLocale c;
    // Both fields hold the same object, so drawing either one changes the time that the formatter
    // remembers.
    const std::shared_ptr<CVNTimeIntervalFormatter> shared = CVNTimeIntervalFormatter::marksAndPlayback();
    CVNFormattedTextField first, second;
    first.setFormatter(shared);
    second.setFormatter(shared);
    first.setObjectValue(10.0);
    first.selectAll();
    QTest::keyClick(&first, Qt::Key_Backspace); // the user empties the field
    // The formatter now remembers 20. If the empty entry were resolved from that memory, the
    // commit below would give 20 instead of the field's own 10.
    second.setObjectValue(20.0);                // another row draws with the same formatter
    EXPECT_TRUE(first.commitEditing());
    EXPECT_DOUBLE_EQ(first.objectValue().toDouble(), 10.0);
    EXPECT_EQ(first.text(), QStringLiteral("00:10.000"));

    // An unreadable entry is refused and the field shows its value again.
    first.selectAll();
    // The selection made just before lets the first key replace the old text; otherwise the keys
    // would be added to "00:10.000".
    QTest::keyClicks(&first, QStringLiteral("1:2x"));
    second.setObjectValue(30.0);
    QString refused;
    QObject::connect(&first, &CVNFormattedTextField::entryRefused, [&](const QString& e) { refused = e; });
    EXPECT_FALSE(first.commitEditing());
    EXPECT_DOUBLE_EQ(first.objectValue().toDouble(), 10.0);
    EXPECT_FALSE(refused.isEmpty());
}

TEST(NumberFormatter, ParsesNumbersWithOptionalKiloAndUnits) {
    CLocale c;
    CVNNumberFormatter f;
    f.setUnitsString(QStringLiteral("Hz"));
    f.setSupportsKilo(true);
    struct Row {
        const char* text;
        bool ok;
        double value;
        const char* error;
    };
    // The k multiplies by 1000 and must come before the units, so "1.5kHz" is 1500 but "1.5Hzk" is
    // refused. Letter case and spaces between the parts do not matter. Blank text succeeds with 0,
    // as no default was set. Refused rows distinguish text without a number from text left over
    // after one.
    const Row rows[] = {
        {"1.5k", true, 1500, ""},
        {"1.5kHz", true, 1500, ""},
        {"1.5 K hz", true, 1500, ""},
        {"1.5 hz", true, 1.5, ""},
        {"-12.5", true, -12.5, ""},
        {"+3", true, 3, ""},
        {".5", true, 0.5, ""},
        {"", true, 0, ""},
        {"  ", true, 0, ""},
        {"2 Hz x", false, 0, "Unexpected trailing text in numeric value."},
        {"1.5Hzk", false, 0, "Unexpected trailing text in numeric value."},
        {"abc", false, 0, "Could not find a numeric value."},
        {"-", false, 0, "Could not find a numeric value."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const Parsed p = parse(f, QString::fromLatin1(r.text));
        EXPECT_EQ(p.ok, r.ok);
        if (r.ok) {
            EXPECT_DOUBLE_EQ(p.value, r.value);
        }
        EXPECT_EQ(p.error, QString::fromLatin1(r.error));
    }
    // Without a units text neither "k" nor units are accepted.
    CVNNumberFormatter bare;
    // Kilo support is on, yet the k counts as trailing text, because it is accepted only together
    // with a units text.
    bare.setSupportsKilo(true);
    EXPECT_EQ(parse(bare, QStringLiteral("1.5k")).error, QStringLiteral("Unexpected trailing text in numeric value."));
}

TEST(NumberFormatter, DefaultRangeAndBlocksShapeTheValue) {
    CLocale c;
    CVNNumberFormatter f;
    f.setValueDefault(4.0);
    EXPECT_DOUBLE_EQ(parse(f, QString()).value, 4.0);
    f.setRange({0, 60});
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("100")).value, 100); // no range check yet
    f.setRangeCheck(true);
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("100")).value, 60);
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("-5")).value, 0);
    f.setValueDefault(99.0);
    EXPECT_DOUBLE_EQ(parse(f, QString()).value, 60); // the empty entry's default is clamped too
    // Clearing the range through its key lifts the limit even though the range check is still on,
    // so 100 is no longer cut to 60.
    f.setNilValueForKey(QStringLiteral("range"));
    EXPECT_DOUBLE_EQ(parse(f, QStringLiteral("100")).value, 100);

    // Text is not converted even if it looks like a number. Such values and an invalid variant
    // give a null string, not "0.000000".
    EXPECT_TRUE(f.stringForObjectValue(QStringLiteral("12")).isNull());
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
    EXPECT_EQ(f.stringForObjectValue(2.5), QStringLiteral("2.500000"));
    // The display block takes over both the shown and the editing text. The value block receives
    // the parsed double and decides the type stored: 3 becomes the int 6.
    f.setStringForValueBlock([](const QVariant& v) { return QStringLiteral("%1 units").arg(v.toDouble()); });
    f.setValueForDoubleBlock([](double v) { return QVariant(int(v * 2)); });
    EXPECT_EQ(f.stringForObjectValue(2.5), QStringLiteral("2.5 units"));
    EXPECT_EQ(f.editingStringForObjectValue(2.5), QStringLiteral("2.5 units"));
    QVariant value;
    ASSERT_TRUE(f.getObjectValue(&value, QStringLiteral("3"), nullptr));
    EXPECT_EQ(value, QVariant(6));
}

// A point is read whatever the locale; the locale's own separator too; the number is shown with the locale's.
TEST(NumberFormatter, ReadsAPointOrTheLocalesSeparatorAndShowsTheLocales) {
    for (const QLocale& locale :
         {QLocale::c(), QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France)}) {
        SCOPED_TRACE(locale.name().toStdString());
        CLocale set(locale);
        // German and French use a comma and C does not, so one table serves the three locales,
        // with this flag as the expected outcome of the comma rows.
        const bool comma = locale.decimalPoint() == QStringLiteral(",");
        CVNNumberFormatter f;
        f.setUnitsString(QStringLiteral("x"));
        struct Row {
            const char* text;
            bool ok;
            double value;
        };
        // In German a point normally groups thousands, yet "1.20" must be 1.2 and not 120. A
        // second separator is refused in all three locales, so "1,2,3" is never taken for a
        // grouped number.
        const Row rows[] = {
            {"1.20", true, 1.2}, {"1,20", comma, 1.2}, {"-0.5x", true, -0.5},
            {",5", comma, 0.5},  {"1.2.3", false, 0},  {"1,2,3", false, 0},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.text);
            const Parsed p = parse(f, QString::fromLatin1(r.text));
            EXPECT_EQ(p.ok, r.ok);
            if (r.ok)
                EXPECT_DOUBLE_EQ(p.value, r.value);
        }
        EXPECT_EQ(f.stringForObjectValue(1.5), comma ? QStringLiteral("1,500000") : QStringLiteral("1.500000"));
        const auto tenths = CVNTimeIntervalFormatter::withTenths();
        EXPECT_DOUBLE_EQ(parse(*tenths, QStringLiteral("1:05.5")).value, 65.5);
    }
}
