/*
 * Checks that property lists survive writing and reading in the binary and XML forms, and that bad
 * or oversized input ends in an error instead of a crash or endless work. Valid data mostly goes
 * from a QVariant tree through write and read and is compared with the start; libplist serves as a
 * second reader of the binary form. Malformed lists are assembled byte by byte with handMade, and
 * lists with shared objects come from BinaryPlistWriter.
 */
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QPointF>
#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <string>

using platform::PropertyListFormat;
namespace plist = platform::plist;

namespace {

QVariantMap sampleTree() {
    QVariantMap marks;
    marks.insert(QStringLiteral("name"), QStringLiteral("Chorus \u00e9\u266b"));
    marks.insert(QStringLiteral("time"), 83.25);
    QVariantMap root;
    root.insert(QStringLiteral("title"), QStringLiteral("Take Five"));
    root.insert(QStringLiteral("empty"), QString());
    root.insert(QStringLiteral("persistentID"), qint64(-6917529027641081856));
    root.insert(QStringLiteral("small"), 7);
    // 2^40 does not fit in 32 bits, so a narrower integer on the way would show up in the
    // comparison.
    root.insert(QStringLiteral("big"), qint64(1) << 40);
    root.insert(QStringLiteral("flag"), true);
    root.insert(QStringLiteral("off"), false);
    // XML dates keep whole seconds only.
    root.insert(QStringLiteral("added"), QDateTime::fromMSecsSinceEpoch(1400000000000, Qt::UTC));
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    root.insert(QStringLiteral("peaks"), QByteArray("\x00\x01\xff", 3));
    root.insert(QStringLiteral("marks"), QVariantList{marks, marks, QVariantList{}, 1.5});
    QVariantList longList;
    // More than 255 entries, so neither the count nor the object references of the binary form fit
    // in one byte.
    for (int i = 0; i < 300; ++i)
        longList.append(QStringLiteral("item %1").arg(i));
    root.insert(QStringLiteral("long"), longList);
    return root;
}

// A binary property list from hand-made objects (one-byte references and offsets).
QByteArray handMade(const std::vector<QByteArray>& objects, quint64 top = 0, int refSize = 1) {
    // Lays out the eight-byte header, the objects, one offset byte per object and a 32-byte
    // trailer. The trailer's numbers are big-endian and only their lowest byte is filled, so
    // offsets and counts must stay below 256. Two objects of two bytes each sit at 8 and 10, the
    // table at 12, and the whole list takes 46 bytes.
    QByteArray out("bplist00");
    std::vector<int> offsets;
    for (const QByteArray& o : objects) {
        offsets.push_back(int(out.size()));
        out.append(o);
    }
    const int table = int(out.size());
    for (int o : offsets)
        out.append(char(o));
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = char(refSize);
    trailer[15] = char(objects.size());
    trailer[23] = char(top);
    trailer[31] = char(table);
    return out + trailer;
}

} // namespace

TEST(PropertyList, RoundTripsInBothFormats) {
    const QVariantMap tree = sampleTree();
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        SCOPED_TRACE(format == PropertyListFormat::Binary ? "binary" : "xml");
        auto bytes = plist::write(tree, format);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(plist::isBinary(*bytes), format == PropertyListFormat::Binary);
        platform::Error error;
        auto back = plist::read(*bytes, &error);
        ASSERT_TRUE(back) << error.toString().toStdString();
        // QVariant compares integers by value, so the int 7 may come back as a wider type and
        // still match.
        EXPECT_EQ(back->toMap(), tree);
    }
}

// A desktop with a comma-decimal locale: the XML form still reads and writes reals with a point.
TEST(PropertyList, XmlRealsKeepTheirFractionUnderACommaDecimalLocale) {
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    const QVariantMap map{{QStringLiteral("tempo"), 0.85}, {QStringLiteral("time"), 337.8}};
    const auto xml = plist::write(map, PropertyListFormat::Xml);
    const auto back = xml ? plist::read(*xml) : std::nullopt;
    // Put back before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would run under the other locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_TRUE(xml && back);
    EXPECT_TRUE(xml->contains("337.8")) << xml->constData();
    EXPECT_EQ(back->toMap(), map);
}

TEST(PropertyList, BinaryKeepsUnsignedBeyondTheSignedRangeAndFractionsOfSeconds) {
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1400000000123, Qt::UTC);
    // Read as a signed number the first value would be -16. It stands next to a real -1 so that a
    // reader has to tell large unsigned values from negative ones.
    const QVariantList values{QVariant(quint64(0xFFFFFFFFFFFFFFF0ull)), QVariant(qint64(-1)), date};
    auto back = plist::read(*plist::write(values, PropertyListFormat::Binary));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toList().at(0).toULongLong(), 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(back->toList().at(1).toLongLong(), -1);
    EXPECT_EQ(back->toList().at(2).toDateTime(), date);
}

// A writer and reader that share a mistake would still agree with each other. Here libplist parses
// our binary form and turns it into XML, which our reader then compares with the original tree.
TEST(PropertyList, OurBinaryFormIsReadByLibplist) {
    const QVariantMap tree = sampleTree();
    const QByteArray ours = *plist::write(tree, PropertyListFormat::Binary);
    plist_t node = nullptr;
    plist_from_bin(ours.constData(), uint32_t(ours.size()), &node);
    ASSERT_NE(node, nullptr);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    // Copies the text, so that libplist's buffer can be released by its own function right after.
    const QByteArray viaLibplist(xml, qsizetype(length));
    plist_to_xml_free(xml);
    plist_free(node);
    auto back = plist::read(viaLibplist);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap(), tree);
}

TEST(PropertyList, ValuesWithoutAPropertyListFormAreRefused) {
    platform::Error error;
    EXPECT_FALSE(plist::write(QVariantMap{{QStringLiteral("p"), QPointF(1, 2)}}, PropertyListFormat::Binary, &error));
    EXPECT_TRUE(error.isValid());
    // An invalid QVariant has no form either. The error argument is left out here, as callers may
    // do.
    EXPECT_FALSE(plist::write(QVariant(), PropertyListFormat::Xml));
}

TEST(PropertyList, MalformedBinaryListsAreErrors) {
    // A well-formed list from the same helper, so the failures below come from the damage and not
    // from handMade. The literal is split after \x51 because the letter a would otherwise be read
    // as another hex digit.
    const QByteArray good = handMade({QByteArray("\xA1\x01", 2), QByteArray("\x51" "a", 2)});
    ASSERT_TRUE(plist::read(good));

    struct Case {
        const char* name;
        QByteArray data;
    };
    // Lengths are passed along with the bytes because some of the data holds zeros. The lists
    // whose arrays contain themselves or each other would keep a reader going round for ever if it
    // followed references blindly, and the huge lengths must be checked against the data before
    // memory is set aside for them.
    const std::vector<Case> cases = {
        {"truncated", good.left(good.size() - 5)},
        {"header only", QByteArray("bplist00")},
        {"reference out of range", handMade({QByteArray("\xA1\x07", 2)})},
        {"array containing itself", handMade({QByteArray("\xA1\x00", 2)})},
        {"two arrays containing each other", handMade({QByteArray("\xA1\x01", 2), QByteArray("\xA1\x00", 2)})},
        {"string longer than the data", handMade({QByteArray("\x5F\x13\x00\x00\x00\xFF\xFF\xFF\xFF\xFF", 10)})},
        {"array longer than the data", handMade({QByteArray("\xAF\x12\x7F\xFF\xFF\xFF", 6)})},
        {"key that is not a string", handMade({QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x05", 2)})},
        {"top object out of range", handMade({QByteArray("\x09", 1)}, 5)},
        {"unknown marker", handMade({QByteArray("\x70", 1)})},
        {"set", handMade({QByteArray("\xC0", 1)})},
        {"integer beyond 64 bits", handMade({QByteArray("\x14\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 17)})},
        {"bad reference size", handMade({QByteArray("\x09", 1)}, 0, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Error error;
        EXPECT_FALSE(plist::read(c.data, &error));
        // The code is the same whatever the damage, so a caller can test for one number.
        EXPECT_EQ(error.code, 3840);
    }
}

TEST(PropertyList, LimitsBoundSizeAndNesting) {
    // An empty list wrapped forty times makes 41 nested lists, which the default limits accept and
    // a depth of 20 does not.
    QVariant deep = QVariantList{};
    for (int i = 0; i < 40; ++i)
        deep = QVariantList{deep};
    platform::PropertyListLimits tight;
    tight.maxDepth = 20;
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        const QByteArray bytes = *plist::write(deep, format);
        EXPECT_TRUE(plist::read(bytes));
        EXPECT_FALSE(plist::read(bytes, nullptr, tight));
        platform::PropertyListLimits small;
        // One byte less than the list needs, which tests the exact edge of the limit.
        small.maxBytes = bytes.size() - 1;
        EXPECT_FALSE(plist::read(bytes, nullptr, small));
    }
    EXPECT_FALSE(plist::read(QByteArray("<plist><dict><key>a</key>")));
    EXPECT_FALSE(plist::read(QByteArray()));
}

TEST(PropertyList, XmlHoldingANulByteIsAnErrorNotAnAbort) {
    using namespace std::string_literals;
    // The s suffix keeps the text after the NUL; as plain C strings these would end there and the
    // reader would not get to see the byte.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"bare string", "<string>\0</string>"s},
        {"string in a document",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a\0b</string></array></plist>"s},
        {"key", "<plist><dict><key>a\0b</key><string>x</string></dict></plist>"s},
        {"between elements", "<plist><array>\0<true/></array></plist>"s},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        platform::Error error;
        EXPECT_FALSE(plist::read(QByteArray(text.data(), qsizetype(text.size())), &error));
        EXPECT_EQ(error.code, 3840);
    }
}

TEST(PropertyList, TextWithANulCharacterIsWrittenInBinaryAndRefusedInXml) {
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // The NUL is tried in a value and in a dictionary key. XML cannot hold that character, while a
    // binary string carries its length and can.
    for (const QVariant& value : {QVariant(withNul), QVariant(QVariantMap{{withNul, 1}})}) {
        platform::Error error;
        EXPECT_FALSE(plist::write(value, PropertyListFormat::Xml, &error));
        EXPECT_TRUE(error.isValid());
        auto back = plist::read(*plist::write(value, PropertyListFormat::Binary));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, value);
    }
}

TEST(PropertyList, DatesOfAnyYearRoundTripInBothFormats) {
    const QTime midday(12, 30, 15);
    // Several dates lie just outside what signed 32-bit seconds can hold. Counted from 1970 that
    // range ends at 03:14:07 on 19 January 2038, one second before the entry here; counted from
    // 2001 it ends on 19 January 2069. The entries for 1901 and 1932 lie before the matching lower
    // ends.
    const std::vector<QDateTime> dates = {
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(1800, 6, 1), midday, Qt::UTC),
        QDateTime(QDate(1901, 12, 13), midday, Qt::UTC),
        QDateTime(QDate(1932, 1, 1), midday, Qt::UTC),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::UTC),
        QDateTime(QDate(2069, 1, 20), midday, Qt::UTC),
        QDateTime(QDate(2070, 7, 4), midday, Qt::UTC),
        QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(2500, 2, 28), midday, Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC),
    };
    for (const QDateTime& date : dates) {
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            platform::Error error;
            auto bytes = plist::write(QVariantList{date}, format, &error);
            ASSERT_TRUE(bytes) << error.toString().toStdString();
            auto back = plist::read(*bytes, &error);
            ASSERT_TRUE(back) << error.toString().toStdString();
            EXPECT_EQ(back->toList().value(0).toDateTime(), date);
        }
    }
    // XML keeps whole seconds: a fraction before the reference date goes to the second it lies in.
    const QDateTime justBefore = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(-500);
    auto back = plist::read(*plist::write(QVariantList{justBefore}, PropertyListFormat::Xml));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toList().value(0).toDateTime(), justBefore.addMSecs(-500));
}

TEST(PropertyList, BinaryDatesBeyondThe32BitRangeAreWrittenAsXmlAndNonFiniteOnesRefused) {
    // Builds a list holding a single date: a marker byte, then the seconds since the start of 2001
    // as a double, highest byte first.
    auto dateList = [](double seconds) {
        quint64 bits;
        // Copies the bits of the double unchanged, so that NaN and the infinities can be put in as
        // well.
        std::memcpy(&bits, &seconds, sizeof bits);
        QByteArray object(1, '\x33');
        for (int i = 7; i >= 0; --i)
            object.append(char((bits >> (8 * i)) & 0xFF));
        return handMade({object});
    };
    // A date in 2070, as a binary list from another machine holds it.
    auto date = plist::read(dateList(2200000000.0));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->toDateTime(), QDateTime(QDate(2070, 9, 18), QTime(23, 6, 40), Qt::UTC));
    auto xml = plist::write(*date, PropertyListFormat::Xml);
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->contains("<date>2070-09-18T23:06:40Z</date>")) << xml->toStdString();
    EXPECT_EQ(plist::read(*xml)->toDateTime(), date->toDateTime());

    // 1e300 is finite but far beyond the dates QDateTime can hold, so testing for NaN and infinity
    // alone would not be enough.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        SCOPED_TRACE(bad);
        platform::Error error;
        EXPECT_FALSE(plist::read(dateList(bad), &error));
        EXPECT_EQ(error.code, 3840);
    }
    // Values without a time, or beyond the years the XML form writes, are refused rather than written wrong.
    platform::Error error;
    EXPECT_FALSE(plist::write(QVariantList{QDateTime()}, PropertyListFormat::Binary, &error));
    EXPECT_FALSE(plist::write(QVariantList{QDateTime()}, PropertyListFormat::Xml, &error));
    const QDateTime farFuture(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_FALSE(plist::write(QVariantList{farFuture}, PropertyListFormat::Xml, &error));
    // The binary form stores a number of seconds and not a written year, so the year 12000 that
    // XML refuses comes back unchanged.
    EXPECT_EQ(plist::read(*plist::write(QVariantList{farFuture}, PropertyListFormat::Binary))->toList().value(0),
              QVariant(farFuture));
}

TEST(PropertyList, ABinaryListSharingObjectsCannotStandForAnUnboundedTree) {
    // Each array holds the one below twice: 40 levels stand for 2^40 values in a few hundred bytes.
    platform::BinaryPlistWriter writer;
    platform::BinaryPlistWriter::Ref below = writer.addString(QStringLiteral("leaf"));
    for (int level = 0; level < 40; ++level)
        below = writer.addArray({below, below});
    const QByteArray bomb = writer.finish(below);
    // Shows that a limit on bytes would not stop this list. A similar nesting passes the default
    // depth in LimitsBoundSizeAndNesting, so it is the number of values that has to be bounded
    // while reading.
    ASSERT_LT(bomb.size(), 1000);
    platform::Error error;
    EXPECT_FALSE(plist::read(bomb, &error));
    EXPECT_EQ(error.code, 3840);
    // Sharing within the bound reads as the whole tree.
    platform::BinaryPlistWriter small;
    platform::BinaryPlistWriter::Ref shared = small.addString(QStringLiteral("leaf"));
    for (int level = 0; level < 10; ++level)
        shared = small.addArray({shared, shared});
    auto tree = plist::read(small.finish(shared));
    ASSERT_TRUE(tree);
    QVariant first = *tree;
    for (int level = 0; level < 10; ++level) {
        ASSERT_EQ(first.toList().size(), 2);
        // Follows the second element, which is the repeated reference, to show that it is expanded
        // as fully as the first.
        first = first.toList().at(1);
    }
    EXPECT_EQ(first, QVariant(QStringLiteral("leaf")));
    platform::PropertyListLimits tight;
    tight.maxValues = 2000; // the tree has 2^11 - 1 = 2047 values
    // finish() is called a second time on the same writer, and the same list that was read above
    // is now refused only because of the tighter limit.
    EXPECT_FALSE(plist::read(small.finish(shared), &error, tight));
}
