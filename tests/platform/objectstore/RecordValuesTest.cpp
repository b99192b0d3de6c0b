/*
 * Checks RecordValues, which keeps a record's values in places laid out by attribute type, against
 * QVariant as the measure of what is right. The first two tests put values into every place of a
 * layout, fitting or not, and compare what is read back and how two sets compare. The last goes
 * through a real store: it writes two entities that differ only in their count of numbers, fetches
 * both and works out from the heap's growth what one number costs.
 */
#include "StoreFixture.h"
#include "platform/objectstore/RecordValues.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <limits>

using namespace platform;

namespace {

// The first two tests try each of their values in every place of a layout made from this list, so
// a type added here is covered without further changes.
const std::vector<AttributeType> kTypes{AttributeType::Integer64, AttributeType::Double,   AttributeType::Boolean,
                                        AttributeType::Date,      AttributeType::String,   AttributeType::Binary,
                                        AttributeType::Undefined, AttributeType::Integer16};

} // namespace

// Every value reads back as the QVariant it was set from, type and all, in the place its attribute gives it and in
// a place made for another type (a value no coercion made); a copy keeps what was set before the original changed.
TEST(RecordValues, EveryValueReadsBackAsItWasSet) {
    const RecordValues::Layout layout(kTypes);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The same instant as utc but one hour (3600 seconds) ahead on the clock. QDateTime's ==
    // compares instants only, so the offset needs its own check below.
    const QDateTime offset = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::OffsetFromUTC, 3600);
    // The numbers are picked to show a narrowing: 4000000000 does not fit an int,
    // 18000000000000000000 does not fit a signed 64-bit integer, and 0.1f is not the double 0.1.
    // The byte array is given its length because it starts with a zero byte.
    const struct {
        const char* name;
        QVariant value;
    } cases[] = {
        {"nil", QVariant()},
        {"qlonglong", QVariant(qlonglong(-9000000000000000000LL))},
        {"int", QVariant(int(-7))},
        {"uint", QVariant(uint(4000000000u))},
        {"qulonglong", QVariant(qulonglong(18000000000000000000ULL))},
        {"double", QVariant(89.5)},
        {"float", QVariant(float(0.1f))},
        {"infinity", QVariant(std::numeric_limits<double>::infinity())},
        {"true", QVariant(true)},
        {"false", QVariant(false)},
        {"date in UTC", QVariant(utc)},
        {"date at an offset", QVariant(offset)},
        {"text", QVariant(QStringLiteral("Señor Blues"))},
        {"empty text", QVariant(QString(QLatin1String("")))},
        {"null text", QVariant(QString())},
        {"data", QVariant(QByteArray("\0\1\2", 3))},
        {"list", QVariant(QVariantList{1, QStringLiteral("two")})},
        {"text list", QVariant(QStringList{QStringLiteral("a")})},
    };
    for (qsizetype place = 0; place < layout.count(); ++place) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << place);
            RecordValues values(layout);
            // Filling the place first makes the set under test replace a value, and gives the copy
            // something known to keep.
            values.set(place, QVariant(qlonglong(1)));
            const RecordValues before = values;
            values.set(place, c.value);
            const QVariant read = values.at(place);
            // QVariant's == treats an int and a double of the same value as equal, so the type is
            // compared on its own.
            EXPECT_EQ(read.metaType(), c.value.metaType());
            EXPECT_EQ(read, c.value);
            if (c.value.metaType().id() == QMetaType::QDateTime)
                EXPECT_EQ(read.toDateTime().offsetFromUtc(), c.value.toDateTime().offsetFromUtc());
            // A null and an empty QString are equal under ==, so only isNull tells whether the
            // difference was kept.
            if (c.value.metaType().id() == QMetaType::QString)
                EXPECT_EQ(read.toString().isNull(), c.value.toString().isNull());
            EXPECT_EQ(before.at(place), QVariant(qlonglong(1)));
            EXPECT_FALSE(values.sharesWith(before));
            EXPECT_TRUE(values.equals(place, values));
            // The expected answer is asked of QVariant, not written as false, because a value of
            // another type may equal the number 1.
            EXPECT_EQ(values.equals(place, before), c.value == QVariant(qlonglong(1)));
            // Only one place was set, so a valid value in another would mean the write had spilled
            // over.
            for (qsizetype other = 0; other < layout.count(); ++other)
                if (other != place)
                    EXPECT_FALSE(values.at(other).isValid());
        }
    }
}

// Comparisons agree with QVariant's: numbers by value across types, NaN unequal to itself, texts by content.
TEST(RecordValues, ValuesCompareAsTheirVariantsDo) {
    const RecordValues::Layout layout(kTypes);
    const double nan = std::nan("");
    // No expected results are listed, as c.a == c.b supplies them: 3 and 3.0 are equal across
    // types, while NaN is not equal even to itself.
    const struct {
        QVariant a, b;
    } cases[] = {
        {qlonglong(3), qlonglong(3)},       {qlonglong(3), 3.0},        {int(3), qlonglong(3)},
        {2.5, 2.5},                         {nan, nan},                 {true, true},
        {true, false},                      {QVariant(), QVariant()},   {QVariant(), qlonglong(0)},
        {QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("a"), QStringLiteral("A")},
        {QString(), QString(QLatin1String(""))},
    };
    for (qsizetype place = 0; place < layout.count(); ++place)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.a.toString().toStdString() << " / " << c.b.toString().toStdString()
                                            << " at " << place);
            RecordValues a(layout), b(layout);
            a.set(place, c.a);
            b.set(place, c.b);
            EXPECT_EQ(a.equals(place, b), c.a == c.b);
        }
}

// A record's values take far less than a QVariant each: over many fetched records, the records of an entity with
// forty more numbers than another hold under 16 bytes more per number (a QVariant alone is 32).
TEST(RecordValues, FetchedRecordsHoldTheirNumbersCompactly) {
    constexpr int kRecords = 2000;
    constexpr int kNumbers = 40;
    auto model = ManagedObjectModel::create(QStringLiteral("Widths 1"));
    model->addEntity(QStringLiteral("Narrow")).addAttribute(QStringLiteral("n"), AttributeType::Integer64);
    auto& wide = model->addEntity(QStringLiteral("Wide"));
    wide.addAttribute(QStringLiteral("n"), AttributeType::Integer64);
    for (int v = 0; v < kNumbers; ++v)
        wide.addAttribute(QStringLiteral("v%1").arg(v), AttributeType::Double);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Widths.sqlite"));
    // The coordinator is a local here and lives on only through the context that is returned.
    // EXPECT is used because ASSERT can't return from a lambda that gives back a value.
    const auto open = [&] {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        EXPECT_NE(coordinator->addPersistentStore(path, {}), nullptr);
        auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    };
    {
        // The block ends the writing context before the reading one opens, so the records counted
        // later come from the file and not from those inserted here.
        auto context = open();
        for (int r = 0; r < kRecords; ++r) {
            context->insertNewObject(QStringLiteral("Narrow"))->setValueForKey(qlonglong(r), QStringLiteral("n"));
            auto record = context->insertNewObject(QStringLiteral("Wide"));
            record->setValueForKey(qlonglong(r), QStringLiteral("n"));
            // Eighths are exact in binary, so the value read back can be compared without a
            // tolerance.
            for (int v = 0; v < kNumbers; ++v)
                record->setValueForKey(r + v / 8.0, QStringLiteral("v%1").arg(v));
        }
        ASSERT_TRUE(context->save());
    }
    auto context = open();
    const auto fetchAll = [&](const char* entity) { return *context->executeFetchRequest(FetchRequest(QLatin1String(entity))); };
    // Once first, so that the store's page cache and statements are made before counting.
    fetchAll("Narrow");
    fetchAll("Wide");
    const size_t start = vtest::heapBytesInUse();
    // Both results must stay alive until the last count; records freed in between would be taken
    // off the growth.
    const auto narrow = fetchAll("Narrow");
    const size_t afterNarrow = vtest::heapBytesInUse();
    const auto wideRecords = fetchAll("Wide");
    const size_t afterWide = vtest::heapBytesInUse();
    ASSERT_EQ(narrow.size(), kRecords);
    ASSERT_EQ(wideRecords.size(), kRecords);
    // For the last record r is 1999 and v is 39, giving 1999 + 4.875 = 2003.875. Read after the
    // counting, so that it adds nothing to it.
    EXPECT_EQ(wideRecords.last()->valueForKey(QStringLiteral("v39")).toDouble(), kRecords - 1 + 39 / 8.0);
    // Subtracting the narrow records' growth cancels what each record costs whatever its width,
    // leaving 2000 * 40 = 80000 numbers. A difference of 800000 bytes would give 10 per number.
    // The counts become doubles first, since unsigned subtraction would wrap if the heap shrank.
    const double perNumber = (double(afterWide - afterNarrow) - double(afterNarrow - start)) / (kRecords * kNumbers);
    EXPECT_LT(perNumber, 16.0) << perNumber;
    // A double alone takes 8 bytes, so a result this low would mean the numbers were not in memory
    // when counted.
    EXPECT_GT(perNumber, 4.0) << "the records were not counted";
}
