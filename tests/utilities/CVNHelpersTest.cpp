/*
 * Checks a set of small helpers for URLs, strings, collections, file names, track summaries,
 * device facts, layer geometry and downloads, by giving them literal input and comparing the exact
 * result. Many tests are tables walked by a loop, where SCOPED_TRACE names the failing row. A
 * theme across them is the difference between a null result, which marks missing or undecodable
 * input, and an empty one; QString's == treats the two as equal, so the tests ask isNull() where
 * it matters. The summary tests send objects through an archive or a property list and read them
 * back. File, link and network tests make their own temporary directory or loopback server.
 */
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "utilities/CVNCollectionEnhancements.h"
#include "utilities/CVNDevice.h"
#include "utilities/CVNFileNameFormatter.h"
#include "utilities/CVNLayerContentMode.h"
#include "utilities/CVNMediaItemSummaryData.h"
#include "utilities/CVNStringEnhancements.h"
#include "utilities/CVNURLEnhancements.h"
#include "utilities/CVNValueTransformers.h"

#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace CVNString;

// Both parsers run on the same URL: one gives values with their escapes decoded, the other leaves
// the values as written. Names come out decoded from both, so "na%6De" is found under "name" in
// either map.
TEST(CVNURL, QueryGrammar) {
    struct Case {
        const char* url;
        QVariantMap decoded;
        QVariantMap raw;
    };
    // Rules the rows fix: a name without "=" gets an empty value; in "c=x=y" the text after the
    // second "=" is dropped, leaving "x"; of two equal names the last wins. Escapes of delimiters
    // such as %26 and %2F stay escaped even in the decoded map. %FF is not valid UTF-8, so the
    // decoded map loses that pair, while the raw map keeps it. A URL without "?" gives an empty
    // map, but a bare "?" gives one pair with an empty name and value.
    const Case cases[] = {
        {"x://h/p?a=1&b&c=x=y", {{"a", "1"}, {"b", ""}, {"c", "x"}}, {{"a", "1"}, {"b", ""}, {"c", "x"}}},
        {"x://h/p?v=x%26y&w=%C3%A9t%C3%A9",
         {{"v", "x%26y"}, {"w", "\u00e9t\u00e9"}},
         {{"v", "x%26y"}, {"w", "%C3%A9t%C3%A9"}}},
        {"x://h/p?k=1&k=2", {{"k", "2"}}, {{"k", "2"}}},
        {"x://h/p?na%6De=%2F", {{"name", "%2F"}}, {{"name", "%2F"}}},
        {"x://h/p?bad=%FF&ok=1", {{"ok", "1"}}, {{"bad", "%FF"}, {"ok", "1"}}},
        {"x://h/p", {}, {}},
        {"x://h/p?", {{"", ""}}, {{"", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(CVNURL::parseQuery(url), c.decoded);
        EXPECT_EQ(CVNURL::parseQueryNonDecodedValues(url), c.raw);
    }
}

TEST(CVNString, PercentEscapes) {
    // Decoding is selective: the space and the accented letter are turned back, but %26, %3D, %2F
    // and %25 pass through unchanged, so a decoded string can still hold escapes.
    const std::pair<const char*, const char*> decoding[] = {
        {"a%20b", "a b"}, {"%C3%A9", "\u00e9"}, {"%26%3D%2F%25", "%26%3D%2F%25"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& [in, out] : decoding) {
        SCOPED_TRACE(in);
        EXPECT_EQ(decodedURLString(QString::fromUtf8(in)), QString::fromUtf8(out));
    }
    // Each input fails for its own reason: a byte that UTF-8 does not allow, a lead byte without
    // its continuation, a single hex digit, two non-hex characters, and a lone percent sign.
    // Failure is reported as a null string, which a comparison with "" could not tell from a
    // successful empty result.
    for (const char* bad : {"%FF", "%C3", "%4", "%zz", "100%"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(decodedURLString(QString::fromLatin1(bad)).isNull());
    }
    // Besides letters and digits only "-_.~" stay as they are; the marks !*'() are escaped as
    // well. The accented letter becomes one escape for each of its two UTF-8 bytes.
    EXPECT_EQ(encodedURLString(QStringLiteral("a b&c=d/\u00e9!*'()-_.~")),
              QStringLiteral("a%20b%26c%3Dd%2F%C3%A9%21%2A%27%28%29-_.~"));
    // The round trip holds for this text because its escapes are ones the decoder turns back. A
    // text with "&" would return as "%26", since that escape survives decoding.
    EXPECT_EQ(decodedURLString(encodedURLString(QStringLiteral("caf\u00e9 au lait"))),
              QStringLiteral("caf\u00e9 au lait"));
}

TEST(CVNString, CharacterSetsAndTrimming) {
    // This is a test of character membership, not of number syntax: signs may stand anywhere and
    // an empty string passes, so a true result does not promise that the text converts to a
    // number.
    EXPECT_TRUE(isDecimalNumber(QStringLiteral("-+0123456789")));
    EXPECT_TRUE(isDecimalNumber(QStringLiteral("9+-1")));
    EXPECT_TRUE(isDecimalNumber(QString()));
    EXPECT_FALSE(isDecimalNumber(QStringLiteral("1.5")));
    // The "x" of the prefix is in the accepted set; "0xg" fails on its "g".
    EXPECT_TRUE(isHexNumber(QStringLiteral("0xDEADbeef")));
    EXPECT_FALSE(isHexNumber(QStringLiteral("0xg")));
    // Text made only of white space trims to null, not to an empty string, so callers can use
    // isNull() to see that nothing was left.
    EXPECT_TRUE(stringByTrimmingWhiteSpace(QStringLiteral(" \n\t \r\n")).isNull());
    EXPECT_EQ(stringByTrimmingWhiteSpace(QStringLiteral("  a b \n")), QStringLiteral("a b"));
    EXPECT_TRUE(stringIsEqualToString(QString(), QString()));
    // Stricter than QString's ==, which would call a null and an empty string equal.
    EXPECT_FALSE(stringIsEqualToString(QString(), QStringLiteral("")));
    EXPECT_TRUE(containsString(QStringLiteral("Hello"), QStringLiteral("ELL"), Qt::CaseInsensitive));
    // QString::contains finds an empty needle in every string; this helper answers false for a
    // null one.
    EXPECT_FALSE(containsString(QStringLiteral("Hello"), QString()));
}

TEST(CVNString, ComposedCharactersAreNeverCut) {
    const QString text = QStringLiteral("a\U0001F3B8e\u0301b"); // a, guitar (two code units), e + combining accent, b
    EXPECT_EQ(numberOfVisibleCharacters(text), 4);
    // The index counts UTF-16 units: a is 0, the guitar 1 and 2, e 3, its accent 4, b 5. A cut
    // that would fall inside a composed character moves forward to its end, so 2 and 3 give the
    // same text, as do 4 and 5. An index past the end gives the whole string.
    const std::pair<int, QString> toIndex[] = {
        {0, QStringLiteral("")},
        {1, QStringLiteral("a")},
        {2, QStringLiteral("a\U0001F3B8")},
        {3, QStringLiteral("a\U0001F3B8")},
        {4, QStringLiteral("a\U0001F3B8e\u0301")},
        {5, QStringLiteral("a\U0001F3B8e\u0301")},
        {99, text},
    };
    for (const auto& [index, expected] : toIndex) {
        SCOPED_TRACE(index);
        EXPECT_EQ(unicodeSafeSubstringToIndex(text, index), expected);
    }
    // Unit 2 is the second half of the guitar and unit 4 is the accent; both give the whole
    // character they belong to.
    EXPECT_EQ(unicodeSafeSubstringAtIndex(text, 2), QStringLiteral("\U0001F3B8"));
    EXPECT_EQ(unicodeSafeSubstringAtIndex(text, 4), QStringLiteral("e\u0301"));
    // Here the index counts visible characters. Index 2 gives two of them, yet index 0 still gives
    // the first one, unlike the unit-based function above, where 0 gives an empty string.
    EXPECT_EQ(unicodeSafeSubstringToVisibleCharacterIndex(text, 0), QStringLiteral("a"));
    EXPECT_EQ(unicodeSafeSubstringToVisibleCharacterIndex(text, 2), QStringLiteral("a\U0001F3B8"));
    EXPECT_EQ(unicodeSafeSubstringToVisibleCharacterIndex(text, 10), text);
}

TEST(CVNCollection, SafeOperations) {
    // A stored null marker and a missing key must look alike to the caller: both come back as an
    // invalid QVariant.
    const QVariantMap map{{"null", platform::nullValue()}, {"one", 1}};
    EXPECT_FALSE(CVNCollection::objectForKeyNULLToNil(map, QStringLiteral("null")).isValid());
    EXPECT_FALSE(CVNCollection::objectForKeyNULLToNil(map, QStringLiteral("missing")).isValid());
    EXPECT_EQ(CVNCollection::objectForKeyNULLToNil(map, QStringLiteral("one")), 1);

    QVariantList list{1, 2};
    EXPECT_FALSE(CVNCollection::safeObjectAtIndex(list, 2).isValid());
    // The largest unsigned value would turn into -1 if it were narrowed to a signed index before
    // the range check.
    EXPECT_FALSE(CVNCollection::safeObjectAtIndex(list, std::numeric_limits<quint64>::max()).isValid());
    EXPECT_FALSE(CVNCollection::safeRemoveObjectAtIndex(list, 2));
    // Adding an invalid value must leave the list alone. The check below shows it: 1, 2 and the
    // queued 3, less the dequeued 1, leave exactly 2 and 3.
    CVNCollection::safeAddObject(list, QVariant());
    CVNCollection::enqueue(list, 3);
    EXPECT_EQ(CVNCollection::dequeue(list), 1);
    EXPECT_EQ(list, (QVariantList{2, 3}));
    QVariantList empty;
    EXPECT_FALSE(CVNCollection::dequeue(empty).isValid());
    EXPECT_TRUE(empty.isEmpty());
    // Two null pointers do not count as equal arrays; a true result needs two real lists.
    EXPECT_FALSE(CVNCollection::arrayIsEqualToArray(nullptr, nullptr));
    EXPECT_FALSE(CVNCollection::arrayIsEqualToArray(&list, nullptr));
    EXPECT_TRUE(CVNCollection::arrayIsEqualToArray(&list, &list));
}

TEST(CVNCollection, UpdateFromOrderedSet) {
    struct Case {
        QStringList from, to;
        bool changed;
    };
    // The rows cover a mix of removal, move and insertion, no change, filling from empty,
    // emptying, and a full reversal. The last has the same members in another order, so a change
    // of order alone must also report true.
    const Case cases[] = {
        {{"a", "b", "c"}, {"c", "a", "d"}, true},
        {{"a", "b"}, {"a", "b"}, false},
        {{}, {"x", "y"}, true},
        {{"a", "b", "c"}, {}, true},
        {{"a", "b", "c", "d"}, {"d", "c", "b", "a"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.join(',').toStdString() + " -> " + c.to.join(',').toStdString());
        QStringList set = c.from;
        // The list is edited in place to match the target, and the return value tells whether that
        // took a change.
        EXPECT_EQ(CVNCollection::updateFromOrderedSet(set, c.to), c.changed);
        EXPECT_EQ(set, c.to);
    }
}

TEST(CVNValueTransformers, Transforms) {
    OrderedSetValueTransformer ordered;
    // The reverse direction drops duplicates and keeps the first occurrence in its place: 1, 2, 1,
    // 3 becomes 1, 2, 3.
    EXPECT_EQ(ordered.reverseTransformedValue(QVariantList{1, 2, 1, 3}).toList(), (QVariantList{1, 2, 3}));
    EXPECT_EQ(ordered.transformedValue(QVariantList{1, 2}).toList(), (QVariantList{1, 2}));
    CVNArrayIsNotEmptyTransformer notEmpty;
    EXPECT_EQ(notEmpty.transformedValue(QVariantList{1}), true);
    EXPECT_EQ(notEmpty.transformedValue(QVariantList{}), false);
    EXPECT_EQ(notEmpty.transformedValue(QVariant()), false);
    CVNNSDataToNSImageTransformer image;
    // Real PNG bytes are made in memory, so no image file is needed. The unequal sides would
    // expose swapped width and height.
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");
    EXPECT_EQ(image.transformedValue(png).value<QImage>().size(), QSize(3, 2));
    // Undecodable bytes give an invalid QVariant, not a valid one wrapping a null image.
    EXPECT_FALSE(image.transformedValue(QByteArray("not an image")).isValid());
    // The lookup by name comes after this call, which puts the transformers into the registry.
    registerCVNValueTransformers();
    EXPECT_TRUE(platform::ValueTransformer::valueTransformerForName(QStringLiteral("CVNArrayIsNotEmptyTransformer")));
}

TEST(CVNFileNameFormatter, SlashesAndControlCharacters) {
    // A slash cannot be part of a file name, so it is stored as a colon and turned back for
    // display. The tab and the newline each become a space, and that step cannot be undone.
    EXPECT_EQ(CVNFileNameFormatter::validFileNameFromString(QStringLiteral("AC/DC\tLive\nTake")),
              QStringLiteral("AC:DC Live Take"));
    EXPECT_EQ(CVNFileNameFormatter::displayFileNameFromFileName(QStringLiteral("AC:DC")), QStringLiteral("AC/DC"));
    CVNFileNameFormatter formatter;
    QVariant value;
    QString why;
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral("Fine name"), &why));
    EXPECT_EQ(value, QStringLiteral("Fine name"));
    // Typed input is treated differently from validFileNameFromString: a control character is
    // refused with a message rather than replaced.
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("Bad\tname"), &why));
    EXPECT_EQ(why, QStringLiteral("A file name should not contain control characters."));
}

TEST(CVNMediaItemSummaryData, EqualityTextsAndArchive) {
    const CVNMediaItemSummaryData full(QStringLiteral("So What"), QStringLiteral("  Kind of Blue\n"),
                                       QStringLiteral("Sextet"), -7);
    EXPECT_EQ(full.albumArtistTitleString(), QStringLiteral("Kind of Blue - Sextet"));
    // An album of blanks counts as absent after trimming, so the separator is left out too.
    EXPECT_EQ(CVNMediaItemSummaryData({}, QStringLiteral("   "), QStringLiteral("Sextet"), 1).albumArtistTitleString(),
              QStringLiteral("Sextet"));
    EXPECT_TRUE(CVNMediaItemSummaryData().albumArtistTitleString().isNull());
    EXPECT_TRUE(full.isEqualToMediaItemSummaryData(*full.copy()));
    const CVNMediaItemSummaryData noAlbum(QStringLiteral("So What"), {}, QStringLiteral("Sextet"), -7);
    // A summary with a null album is not equal even to its own copy. The loop below therefore
    // compares field by field.
    EXPECT_FALSE(noAlbum.isEqualToMediaItemSummaryData(*noAlbum.copy()));

    for (const CVNMediaItemSummaryData& summary : {full, noAlbum}) {
        auto data = platform::KeyedArchiver::archivedDataWithRootObject(
            QVariant::fromValue(platform::CodingPtr(summary.copy())));
        ASSERT_TRUE(data);
        platform::KeyedUnarchiver unarchiver;
        // The unarchiver has to know the class before it meets it in the data, so this precedes
        // the decoding.
        CVNMediaItemSummaryData::registerWithUnarchiver(unarchiver);
        auto back = unarchiver.unarchiveObjectWithData(*data);
        ASSERT_TRUE(back);
        auto read = std::dynamic_pointer_cast<const CVNMediaItemSummaryData>(back->value<platform::CodingPtr>());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->title(), summary.title());
        // The null state is compared on its own because the next check would accept an empty album
        // in place of a null one.
        EXPECT_EQ(read->album().isNull(), summary.album().isNull());
        EXPECT_EQ(read->album(), summary.album());
        EXPECT_EQ(read->persistentID(), summary.persistentID());
    }
}

// The play queue's summaries go into the saved-state file, which holds only property-list values: they are written
// as dictionaries and read back from that form, from archived data and from the objects themselves, each in its
// place (an entry that is none of them stays an empty summary, so the indices keep their songs).
TEST(CVNMediaItemSummaryData, PropertyListFormTravelsThroughAFileAndEveryFormReadsBack) {
    // The identifier is 2^53 + 1, which a double cannot hold; if it passed through a
    // floating-point number on the way it would return as 9007199254740992.
    const auto full = std::make_shared<CVNMediaItemSummaryData>(QStringLiteral("So What"), QStringLiteral("Blue"),
                                                                QStringLiteral("Sextet"), 9007199254740993LL);
    const auto bare =
        std::make_shared<CVNMediaItemSummaryData>(QStringLiteral("Take Five"), QString(), QString(), std::nullopt);
    const QVariantList objects{QVariant::fromValue<platform::CodingPtr>(full),
                               QVariant::fromValue<platform::CodingPtr>(bare)};
    EXPECT_FALSE(
        platform::plist::write(QVariantMap{{QStringLiteral("s"), objects}}, platform::PropertyListFormat::Binary))
        << "the objects themselves cannot go into the file";
    const QVariantList written = CVNMediaItemSummaryData::propertyListArray(objects);
    const auto bytes =
        platform::plist::write(QVariantMap{{QStringLiteral("s"), written}}, platform::PropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    const auto read = platform::plist::read(*bytes);
    ASSERT_TRUE(read);
    QVariantList fromFile = read->toMap().value(QStringLiteral("s")).toList();
    ASSERT_EQ(fromFile.size(), 2);
    // The other forms: archived data, an import's plain dictionary with a text identifier, something else.
    fromFile.append(*platform::KeyedArchiver::archivedDataWithRootObject(objects[0]));
    fromFile.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("Blue in Green")},
                                {QStringLiteral("persistentID"), QStringLiteral("42")}});
    fromFile.append(QStringLiteral("not a summary"));
    // The input now has five entries: two dictionaries from the file, archived data, a plain
    // dictionary and a string. The positions checked below follow that order.
    const QVariantList back = CVNMediaItemSummaryData::summaryArrayFromPropertyList(fromFile);
    ASSERT_EQ(back.size(), 5);
    std::vector<std::shared_ptr<const CVNMediaItemSummaryData>> s;
    for (const QVariant& v : back) {
        s.push_back(std::dynamic_pointer_cast<const CVNMediaItemSummaryData>(v.value<platform::CodingPtr>()));
        ASSERT_TRUE(s.back());
    }
    EXPECT_TRUE(s[0]->isEqualToMediaItemSummaryData(*full)) << s[0]->description().toStdString();
    // Compared by field, since a null album keeps two otherwise equal summaries from being equal.
    EXPECT_EQ(s[1]->title(), QStringLiteral("Take Five"));
    EXPECT_TRUE(s[1]->album().isNull());
    EXPECT_FALSE(s[1]->persistentID());
    EXPECT_TRUE(s[2]->isEqualToMediaItemSummaryData(*full));
    EXPECT_EQ(s[3]->title(), QStringLiteral("Blue in Green"));
    EXPECT_EQ(s[3]->persistentID(), 42);
    EXPECT_TRUE(s[4]->title().isNull());
}

// A queue saved again and again is turned into dictionaries once; any other queue, a changed copy of it included,
// is turned anew, so the file never holds another queue's songs.
TEST(CVNMediaItemSummaryData, TheCacheGivesTheSameDictionariesOnlyForTheSameQueue) {
    const auto summary = [](const char* title, qint64 id) {
        return QVariant::fromValue<platform::CodingPtr>(
            std::make_shared<CVNMediaItemSummaryData>(QString::fromUtf8(title), QString(), QString(), id));
    };
    const auto titles = [](const QVariantList& lists) {
        QStringList out;
        for (const QVariant& v : lists)
            out.append(v.toMap().value(QStringLiteral("title")).toString());
        return out;
    };
    CVNMediaItemSummaryPropertyListCache cache;
    QVariantList queue{summary("One", 1), summary("Two", 2)};
    const QVariantList first = cache.propertyListArray(queue);
    EXPECT_EQ(titles(first), QStringList({QStringLiteral("One"), QStringLiteral("Two")}));
    // The argument is a second list object sharing its storage with the queue. isSharedWith checks
    // that the very same result came back, which a comparison of contents could not show.
    const QVariantList again = cache.propertyListArray(QVariantList(queue));
    EXPECT_TRUE(again.isSharedWith(first)) << "the same queue is not turned again";

    QVariantList edited = queue;
    // Writing to the element detaches this copy, so the queue itself still holds "Two".
    edited[1] = summary("Three", 3); // a copy changed in place
    EXPECT_EQ(titles(cache.propertyListArray(edited)), QStringList({QStringLiteral("One"), QStringLiteral("Three")}));
    queue.append(summary("Four", 4)); // the original grown after it was cached
    // The expected titles differ from both earlier answers: "Four" is missing from the first, and
    // the last one, made for the edited copy, has "Three" in place of "Two".
    EXPECT_EQ(titles(cache.propertyListArray(queue)),
              QStringList({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Four")}));
    EXPECT_TRUE(cache.propertyListArray({}).isEmpty());
    EXPECT_EQ(titles(cache.propertyListArray(QVariantList{summary("Five", 5)})), QStringList({QStringLiteral("Five")}));
}

TEST(CVNDevice, RulesAndCodes) {
    // Only ".local" counts as the extension: a name that has it is unchanged, while "box.lan"
    // still gets it appended.
    EXPECT_EQ(CVNDevice::hostNameWithLocalExtension(QStringLiteral("studio")), QStringLiteral("studio.local"));
    EXPECT_EQ(CVNDevice::hostNameWithLocalExtension(QStringLiteral("studio.local")), QStringLiteral("studio.local"));
    EXPECT_EQ(CVNDevice::hostNameWithLocalExtension(QStringLiteral("box.lan")), QStringLiteral("box.lan.local"));
    EXPECT_EQ(CVNDevice::osVersionFromVersionText(QStringLiteral("Version 10.9.5 (Build 13F34)")),
              QStringLiteral("10.9.5"));
    EXPECT_EQ(CVNDevice::osVersionFromVersionText(QStringLiteral("10.11")), QStringLiteral("10.11"));
    // A missing third part reads as 0, text after the hyphen in a kernel release adds nothing, and
    // parts without digits give 0 instead of an error.
    EXPECT_EQ(CVNDevice::versionNumbers(QStringLiteral("10.9.5")), (std::array<quint64, 3>{10, 9, 5}));
    EXPECT_EQ(CVNDevice::versionNumbers(QStringLiteral("10.11")), (std::array<quint64, 3>{10, 11, 0}));
    EXPECT_EQ(CVNDevice::versionNumbers(QStringLiteral("6.1.0-18-amd64")), (std::array<quint64, 3>{6, 1, 0}));
    EXPECT_EQ(CVNDevice::versionNumbers(QStringLiteral("x.y")), (std::array<quint64, 3>{0, 0, 0}));

    CVNDevice& device = CVNDevice::sharedDevice();
    EXPECT_EQ(device.deviceType(), 48);
    EXPECT_EQ(device.devicePlatform(), 6);
    EXPECT_EQ(device.deviceClass(), 10u);
    // The expected numbers are parsed from the running system's own version text, so the test does
    // not depend on one machine.
    const auto numbers = CVNDevice::versionNumbers(CVNDevice::deviceOSVersion());
    EXPECT_EQ((std::array<quint64, 3>{device.osVersion(), device.osVersionMajorRev(), device.osVersionMinorRev()}),
              numbers);
    EXPECT_EQ(CVNDevice::deviceModelName(), QStringLiteral("Linux"));
    EXPECT_EQ(CVNDevice::deviceTypeAsString(device.deviceType()), QStringLiteral("Linux"));
    EXPECT_TRUE(CVNDevice::deviceModelNumber().isEmpty());
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // The device name is the hardware architecture from uname, not the host name.
    EXPECT_EQ(CVNDevice::deviceName(), QString::fromUtf8(names.machine));
    char host[256] = {};
    // The zeroed buffer and the length one short of its size keep a terminator in place even if
    // the name is truncated.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(device.hostName(), CVNDevice::hostNameWithLocalExtension(QString::fromUtf8(host)));
    EXPECT_TRUE(device.hostName().endsWith(QStringLiteral(".local")));
    // Unparsable text gives zeros, and the comparison above would also hold if both sides were
    // zero; this rules that out.
    EXPECT_GT(device.osVersion(), 0u);
}

TEST(CVNLayerContentMode, Gravities) {
    const QRectF bounds(0, 0, 100, 50);
    const QSizeF contents(20, 10);
    struct Case {
        int mode;
        QRectF rect;
    };
    // Contents of 20 by 10 in bounds of 100 by 50 leave 80 and 40 to spare. Mode 3 takes half of
    // each (40, 20), mode 7 all of it (80, 40). Mode 1 fills the bounds exactly because both
    // shapes are 2:1. Modes 12 and -1 give the full bounds, as mode 0 does.
    const Case cases[] = {
        {0, bounds},
        {1, QRectF(0, 0, 100, 50)},
        {3, QRectF(40, 20, 20, 10)},
        {4, QRectF(40, 0, 20, 10)},
        {7, QRectF(80, 40, 20, 10)},
        {10, QRectF(0, 20, 20, 10)},
        {11, QRectF(0, 0, 20, 10)},
        {12, bounds},
        {-1, bounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(contentsRectForGravity(contentsGravityForContentMode(c.mode), contents, bounds), c.rect);
    }
    // Filling takes the larger of the scales 100/10 and 50/10, so the square becomes 100 by 100.
    // Centring it gives y = (50 - 100) / 2 = -25, outside the bounds.
    EXPECT_EQ(contentsRectForGravity(CVNContentsGravity::ResizeAspectFill, QSizeF(10, 10), bounds),
              QRectF(0, -25, 100, 100));
}

TEST(CVNURLConnection, DownloadsSynchronously) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("payload");
    file.close();
    platform::Error error;
    EXPECT_EQ(CVNURLConnection::downloadDataFromURL(QUrl::fromLocalFile(file.fileName()), &error),
              QByteArray("payload"));
    EXPECT_TRUE(
        CVNURLConnection::downloadDataFromURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing"))), &error)
            .isNull());
    EXPECT_EQ(error.domain, QStringLiteral("NSURLErrorDomain"));
    EXPECT_TRUE(CVNURLConnection::downloadDataFromURL(QUrl(), &error).isNull());

    // A local server answers one request; the fetch's own event loop drives it.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The server lives on the test's own thread, so these handlers run only while the download
    // call is processing events; a fetch that blocked without an event loop would never be
    // answered.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            const QByteArray request = socket->readAll();
            const bool missing = request.startsWith("GET /missing");
            // Each reply closes its connection, so the second fetch opens a new one and reaches
            // newConnection again. Content-Length has to match the body, 5 for "hello".
            socket->write(missing ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            socket->disconnectFromHost();
        });
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    EXPECT_EQ(CVNURLConnection::downloadDataFromURL(QUrl(base + QStringLiteral("/ok")), &error), QByteArray("hello"));
    // A 404 is a completed exchange, yet it counts as a failed download and gives null data.
    EXPECT_TRUE(CVNURLConnection::downloadDataFromURL(QUrl(base + QStringLiteral("/missing")), &error).isNull());
    EXPECT_TRUE(error.isValid());
    // The length is passed because the data starts with a zero byte, which would otherwise end the
    // string at once. The 24 bits split into 0, 15, 60 and 16, which are A, P, 8 and Q. Two bytes,
    // as in the next check, need one "=" of padding.
    EXPECT_EQ(CVNURLConnection::base64forData(QByteArray("\x00\xff\x10", 3)), QStringLiteral("AP8Q"));
    EXPECT_EQ(CVNURLConnection::base64forData(QByteArray("ab")), QStringLiteral("YWI="));
}

TEST(CVNURL, ResolvesSymbolicLinks) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.mp3"));
    // Opening for writing creates the empty file that the link will point to.
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = dir.filePath(QStringLiteral("link.mp3"));
    ASSERT_TRUE(QFile::link(target, link));
    // The canonical path is expected because the temporary directory may itself be reached through
    // a link, which is resolved too.
    EXPECT_EQ(CVNURL::fileURLFromStringResolvedSymlinksAndAliases(link),
              QUrl::fromLocalFile(QFileInfo(target).canonicalFilePath()));
    // A path that does not exist cannot be resolved and comes back unchanged as a file URL.
    EXPECT_EQ(CVNURL::fileURLFromStringResolvedSymlinksAndAliases(QStringLiteral("/no/such/file")),
              QUrl::fromLocalFile(QStringLiteral("/no/such/file")));
}
