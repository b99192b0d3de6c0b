#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QPointF>
#include <gtest/gtest.h>
#include <plist/plist.h>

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
    root.insert(QStringLiteral("big"), qint64(1) << 40);
    root.insert(QStringLiteral("flag"), true);
    root.insert(QStringLiteral("off"), false);
    // XML dates keep whole seconds only.
    root.insert(QStringLiteral("added"), QDateTime::fromMSecsSinceEpoch(1400000000000, Qt::UTC));
    root.insert(QStringLiteral("peaks"), QByteArray("\x00\x01\xff", 3));
    root.insert(QStringLiteral("marks"), QVariantList{marks, marks, QVariantList{}, 1.5});
    QVariantList longList;
    for (int i = 0; i < 300; ++i)
        longList.append(QStringLiteral("item %1").arg(i));
    root.insert(QStringLiteral("long"), longList);
    return root;
}

// A binary property list from hand-made objects (one-byte references and offsets).
QByteArray handMade(const std::vector<QByteArray>& objects, quint64 top = 0, int refSize = 1) {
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
        EXPECT_EQ(back->toMap(), tree);
    }
}

TEST(PropertyList, BinaryKeepsUnsignedBeyondTheSignedRangeAndFractionsOfSeconds) {
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1400000000123, Qt::UTC);
    const QVariantList values{QVariant(quint64(0xFFFFFFFFFFFFFFF0ull)), QVariant(qint64(-1)), date};
    auto back = plist::read(*plist::write(values, PropertyListFormat::Binary));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toList().at(0).toULongLong(), 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(back->toList().at(1).toLongLong(), -1);
    EXPECT_EQ(back->toList().at(2).toDateTime(), date);
}

TEST(PropertyList, OurBinaryFormIsReadByLibplist) {
    const QVariantMap tree = sampleTree();
    const QByteArray ours = *plist::write(tree, PropertyListFormat::Binary);
    plist_t node = nullptr;
    plist_from_bin(ours.constData(), uint32_t(ours.size()), &node);
    ASSERT_NE(node, nullptr);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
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
    EXPECT_FALSE(plist::write(QVariant(), PropertyListFormat::Xml));
}

TEST(PropertyList, MalformedBinaryListsAreErrors) {
    const QByteArray good = handMade({QByteArray("\xA1\x01", 2), QByteArray("\x51" "a", 2)});
    ASSERT_TRUE(plist::read(good));

    struct Case {
        const char* name;
        QByteArray data;
    };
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
        EXPECT_EQ(error.code, 3840);
    }
}

TEST(PropertyList, LimitsBoundSizeAndNesting) {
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
        small.maxBytes = bytes.size() - 1;
        EXPECT_FALSE(plist::read(bytes, nullptr, small));
    }
    EXPECT_FALSE(plist::read(QByteArray("<plist><dict><key>a</key>")));
    EXPECT_FALSE(plist::read(QByteArray()));
}
