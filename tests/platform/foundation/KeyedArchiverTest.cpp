/*
 * Tests the keyed archive writer and reader against each other and against hand-made data. Values
 * go through KeyedArchiver to bytes and back through KeyedUnarchiver, while other tests stop
 * halfway: they read the bytes as a plain property list tree, change or inspect its `$objects`
 * table, and write it out again. References in that tree are UIDs, which index `$objects`,
 * starting from `$top`/`root`. Refused input must give an empty result and, where the code is
 * checked, 4864 for reading and 4866 for writing. The tests share the helper functions and the Tag
 * class but no state.
 */
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyValueChange.h"

#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QPointF>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::PlistUid;
namespace plist = platform::plist;

namespace {

// A sample with one value of each kind the tests compare: strings, a real, a negative integer, a
// boolean, a date, bytes, the null object, a file URL and a list of dictionaries. Several tests
// depend on these exact values, so a change here must be matched there.
QVariantMap songDictionary() {
    QVariantMap mark;
    mark.insert(QStringLiteral("label"), QStringLiteral("Verse"));
    mark.insert(QStringLiteral("startTime"), 12.5);
    mark.insert(QStringLiteral("isLoop"), true);
    QVariantMap song;
    song.insert(QStringLiteral("title"), QStringLiteral("Blue in Green"));
    song.insert(QStringLiteral("artist"), QStringLiteral("Quartet \u00e0 Paris"));
    song.insert(QStringLiteral("persistentID"), qint64(-42));
    song.insert(QStringLiteral("duration"), 337.8);
    song.insert(QStringLiteral("dateAdded"), QDateTime::fromMSecsSinceEpoch(1500000000000, Qt::UTC));
    // The length is passed explicitly, so the array holds exactly the two bytes 1 and 2.
    song.insert(QStringLiteral("peaks"), QByteArray("\x01\x02", 2));
    song.insert(QStringLiteral("comment"), platform::nullValue());
    song.insert(QStringLiteral("fileURL"), QUrl::fromLocalFile(QStringLiteral("/music/Blue in Green.m4a")));
    song.insert(QStringLiteral("marks"), QVariantList{mark, mark});
    // A key starting with `$` and a string with the same text as the archive's null marker: both
    // are ordinary data and must come back as a string, not as nil.
    song.insert(QStringLiteral("$weird"), QStringLiteral("$null"));
    return song;
}

// Returns the archive as its raw tree, with `$archiver`, `$version`, `$top` and `$objects` still
// unresolved. The result is dereferenced unchecked, so the root must be a value that can be
// archived.
QVariantMap archiveTree(const QVariant& root) {
    return plist::read(*KeyedArchiver::archivedDataWithRootObject(root))->toMap();
}

// Turns an edited tree back into bytes for the unarchiver. It writes a plain property list and
// adds no archive structure, so whatever was broken in the tree stays broken.
QByteArray binary(const QVariantMap& tree) {
    return *plist::write(tree, platform::PropertyListFormat::Binary);
}

// A small archivable class with a nested object.
class Tag : public platform::Coding {
public:
    QString name;
    qint64 count = 0;
    bool pinned = false;
    QVariant child;
    // This name goes into the archive's class entry. It has to equal the name given to setClass
    // and the one sharedObjectArchive writes, or decode is not found.
    QString archiveClassName() const override { return QStringLiteral("CVNTestTag"); }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeString(name, QStringLiteral("name"));
        coder.encodeInt64(count, QStringLiteral("count"));
        coder.encodeBool(pinned, QStringLiteral("pinned"));
        // The key is left out altogether when there is no child, which is how a chain of nested
        // tags ends.
        if (child.isValid())
            coder.encodeObject(child, QStringLiteral("child"));
    }
    // Static, so that it can be handed to setClass as the factory for the class. Its keys and
    // types must mirror encodeWithCoder.
    static platform::CodingPtr decode(KeyedUnarchiver& coder) {
        auto tag = std::make_shared<Tag>();
        tag->name = coder.decodeObjectForKey(QStringLiteral("name")).toString();
        tag->count = coder.decodeInt64ForKey(QStringLiteral("count"));
        tag->pinned = coder.decodeBoolForKey(QStringLiteral("pinned"));
        // For a tag written without a child the key is absent and this yields an invalid QVariant,
        // as the innermost tag in the test of allowed classes shows.
        tag->child = coder.decodeObjectForKey(QStringLiteral("child"));
        return tag;
    }
};

} // namespace

TEST(KeyedArchiver, RoundTripsPropertyListValuesInBothFormats) {
    const QVariantMap song = songDictionary();
    for (auto format : {platform::PropertyListFormat::Binary, platform::PropertyListFormat::Xml}) {
        auto data = KeyedArchiver::archivedDataWithRootObject(song, nullptr, format);
        ASSERT_TRUE(data);
        platform::Error error;
        auto back = KeyedUnarchiver::unarchivedObjectWithData(*data, &error);
        ASSERT_TRUE(back) << error.toString().toStdString();
        const QVariantMap map = back->toMap();
        // The loop below looks only at keys of the original, so the size comparison is what
        // catches an extra key in the result.
        EXPECT_EQ(map.size(), song.size());
        for (auto it = song.constBegin(); it != song.constEnd(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            if (platform::isNullValue(it.value()))
                EXPECT_TRUE(platform::isNullValue(map.value(it.key())));
            else
                EXPECT_EQ(map.value(it.key()), it.value());
        }
    }
    // A nil root comes back as nil.
    auto nil = KeyedUnarchiver::unarchivedObjectWithData(*KeyedArchiver::archivedDataWithRootObject(QVariant()));
    // Two separate questions: whether reading succeeded, and whether the value read is nil. A
    // failed read would stop at this line, while a nil root is a success holding an invalid
    // QVariant.
    ASSERT_TRUE(nil);
    EXPECT_FALSE(nil->isValid());
}

TEST(KeyedArchiver, WritesThePlatformStructure) {
    const QVariantMap tree = archiveTree(QVariantList{QStringLiteral("a"), QStringLiteral("a")});
    EXPECT_EQ(tree.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(tree.value(QStringLiteral("$version")).toLongLong(), 100000);
    const QVariantList objects = tree.value(QStringLiteral("$objects")).toList();
    ASSERT_EQ(objects.size(), 4); // $null, the array, "a" once, the class entry
    EXPECT_EQ(objects.at(0).toString(), QStringLiteral("$null"));
    // `$top` holds no object itself, only a UID whose value is the root's index in `$objects`.
    const quint64 root =
        tree.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")).value<PlistUid>().value;
    const QVariantMap array = objects.at(int(root)).toMap();
    const QVariantList members = array.value(QStringLiteral("NS.objects")).toList();
    ASSERT_EQ(members.size(), 2);
    // Equal UIDs show that both members refer to the single stored "a".
    EXPECT_EQ(members.at(0).value<PlistUid>(), members.at(1).value<PlistUid>());
    // An object names its class by UID too, so the class entry is found with a second lookup in
    // the same table.
    const QVariantMap cls = objects.at(int(array.value(QStringLiteral("$class")).value<PlistUid>().value)).toMap();
    EXPECT_EQ(cls.value(QStringLiteral("$classname")).toString(), QStringLiteral("NSArray"));
    EXPECT_EQ(cls.value(QStringLiteral("$classes")).toStringList(), (QStringList{"NSArray", "NSObject"}));
}

// A reader that shares no code with the archiver, so a mistake made alike in writing and reading
// cannot hide here as it could in a round trip.
TEST(KeyedArchiver, PythonPlistlibReadsTheArchive) {
    const QString python = vtest::findProgram(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.archive"));
    QVariantMap song = songDictionary();
    song.remove(QStringLiteral("comment")); // no JSON form for the null object
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*KeyedArchiver::archivedDataWithRootObject(song));
    // Closing flushes the buffered bytes; the other process could otherwise open a file that is
    // incomplete.
    file.close();

    // Checks the structure and resolves the UIDs by hand, printing the root as JSON.
    const char* script = R"PY(
import plistlib, sys, json, base64
a = plistlib.load(open(sys.argv[1], 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver', a['$archiver']
assert a['$version'] == 100000
objs = a['$objects']
assert objs[0] == '$null'
def res(u):
    o = objs[u.data]
    if isinstance(o, dict):
        cls = objs[o['$class'].data]['$classname']
        if cls == 'NSDictionary':
            return {res(k): res(v) for k, v in zip(o['NS.keys'], o['NS.objects'])}
        if cls == 'NSArray':
            return [res(v) for v in o['NS.objects']]
        if cls == 'NSDate':
            return o['NS.time']
        if cls == 'NSURL':
            return res(o['NS.relative'])
        raise Exception(cls)
    if isinstance(o, bytes):
        return base64.b64encode(o).decode()
    return o
print(json.dumps(res(a['$top']['root']), sort_keys=True))
)PY";
    QProcess process;
    // With `-c` the script text takes the place of a script file, and the path after it arrives as
    // sys.argv[1].
    process.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), path});
    // False both when the program fails to start and when it runs past 60 seconds. A failed Python
    // assert or an unexpected class ends in a nonzero exit code instead, and the next check prints
    // its traceback.
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QVariantMap fromPython = QJsonDocument::fromJson(process.readAllStandardOutput()).toVariant().toMap();
    EXPECT_EQ(fromPython.value(QStringLiteral("title")).toString(), song.value(QStringLiteral("title")).toString());
    EXPECT_EQ(fromPython.value(QStringLiteral("artist")).toString(), song.value(QStringLiteral("artist")).toString());
    EXPECT_EQ(fromPython.value(QStringLiteral("persistentID")).toLongLong(), -42);
    // NS.time counts seconds from the property list reference date, not from 1970. The sample's
    // 1500000000000 ms are 1500000000 s since 1970, less the offset between the two dates.
    EXPECT_DOUBLE_EQ(fromPython.value(QStringLiteral("dateAdded")).toDouble(),
                     1500000000.0 - platform::kPlistReferenceDateOffset);
    // The script prints bytes as base64, and 01 02 encodes to "AQI=".
    EXPECT_EQ(fromPython.value(QStringLiteral("peaks")).toString(), QStringLiteral("AQI="));
    EXPECT_EQ(fromPython.value(QStringLiteral("fileURL")).toString(),
              QStringLiteral("file:///music/Blue%20in%20Green.m4a"));
    EXPECT_EQ(fromPython.value(QStringLiteral("$weird")).toString(), QStringLiteral("$null"));
    const QVariantList marks = fromPython.value(QStringLiteral("marks")).toList();
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks.at(1).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Verse"));
    EXPECT_EQ(marks.at(1).toMap().value(QStringLiteral("isLoop")).toBool(), true);
}

TEST(KeyedArchiver, CodingObjectsNeedTheirClassAllowed) {
    auto inner = std::make_shared<Tag>();
    inner->name = QStringLiteral("inner");
    auto outer = std::make_shared<Tag>();
    outer->name = QStringLiteral("outer");
    outer->count = 3;
    outer->pinned = true;
    // The variant must hold the base pointer type CodingPtr, because that is the type later asked
    // for with value<CodingPtr>(); a variant holding a pointer to Tag would be a different type.
    outer->child = QVariant::fromValue(platform::CodingPtr(inner));
    const QByteArray data = *KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(platform::CodingPtr(outer)));

    platform::Error error;
    // No class has been registered with this reader, so the tag is refused, and the error has to
    // name the class that was missing.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectWithData(data, &error));
    EXPECT_TRUE(
        error.userInfo.value(QStringLiteral("NSDebugDescription")).toString().contains(QStringLiteral("CVNTestTag")));

    KeyedUnarchiver unarchiver;
    // One registration serves both the outer tag and the tag nested in it.
    unarchiver.setClass(QStringLiteral("CVNTestTag"), &Tag::decode);
    auto back = unarchiver.unarchiveObjectWithData(data, &error);
    ASSERT_TRUE(back) << error.toString().toStdString();
    // CodingPtr only promises the base class; the cast proves that Tag::decode built the object.
    auto tag = std::dynamic_pointer_cast<const Tag>(back->value<platform::CodingPtr>());
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->name, QStringLiteral("outer"));
    EXPECT_EQ(tag->count, 3);
    EXPECT_TRUE(tag->pinned);
    auto child = std::dynamic_pointer_cast<const Tag>(tag->child.value<platform::CodingPtr>());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, QStringLiteral("inner"));
    EXPECT_FALSE(child->child.isValid());
}

TEST(KeyedArchiver, HostileArchivesAreRefused) {
    const QVariantMap good = archiveTree(QVariantMap{{QStringLiteral("k"), QVariantList{QStringLiteral("v")}}});
    // The unchanged tree must survive being written again and read. Without this check, the
    // refusals below could come from the rewriting and not from the one change each case makes.
    ASSERT_TRUE(KeyedUnarchiver::unarchivedObjectWithData(binary(good)));
    const QVariantList objects = good.value(QStringLiteral("$objects")).toList();
    const quint64 root =
        good.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")).value<PlistUid>().value;
    // Finds the $objects index of the array object (the one whose class is NSArray).
    int arrayIndex = -1;
    // A dictionary object has both NS.keys and NS.objects, an array only NS.objects, so this picks
    // out the array held under "k".
    for (int i = 0; i < objects.size(); ++i) {
        const QVariantMap o = objects.at(i).toMap();
        if (o.contains(QStringLiteral("NS.objects")) && !o.contains(QStringLiteral("NS.keys")))
            arrayIndex = i;
    }
    // Index 0 belongs to `$null` and -1 means no array was found, so a usable index is above 0.
    ASSERT_GT(arrayIndex, 0);

    // Applies one change to a fresh copy of the object table and returns the bytes. Since the tree
    // and the table are both copied, no case sees another's change.
    auto withObjects = [&](const std::function<void(QVariantList&)>& change) {
        QVariantMap tree = good;
        QVariantList objs = objects;
        change(objs);
        tree.insert(QStringLiteral("$objects"), objs);
        return binary(tree);
    };
    // Replaces one key at the outermost level of the archive, beside `$objects`, and leaves the
    // rest as it was.
    auto withTop = [&](const QString& key, const QVariant& value) {
        QVariantMap tree = good;
        tree.insert(key, value);
        return binary(tree);
    };
    // toMap() returns a copy, so the changed array has to be stored back into the table to have
    // any effect.
    auto setArrayMembers = [&](QVariantList& objs, const QVariantList& members) {
        QVariantMap array = objs.at(arrayIndex).toMap();
        array.insert(QStringLiteral("NS.objects"), members);
        objs[arrayIndex] = array;
    };

    struct Case {
        const char* name;
        QByteArray data;
    };
    // The bytes are built while this table is being filled. Most cases alter the good archive in
    // one place; the last few are byte strings that fail before there is a tree to look at, or a
    // good archive cut short.
    const std::vector<Case> cases = {
        {"root UID out of range",
         withTop(QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(PlistUid{999})}})},
        {"member UID out of range",
         withObjects([&](QVariantList& o) { setArrayMembers(o, {QVariant::fromValue(PlistUid{1u << 30})}); })},
        {"array containing itself", withObjects([&](QVariantList& o) {
             // The array's only member is its own index, so a reader that followed references
             // without tracking them would never finish.
             setArrayMembers(o, {QVariant::fromValue(PlistUid{quint64(arrayIndex)})});
         })},
        {"dictionary containing itself",
         withObjects([&](QVariantList& o) { setArrayMembers(o, {QVariant::fromValue(PlistUid{root})}); })},
        {"unknown class", withObjects([&](QVariantList& o) {
             // Renames only `$classname` in the array's class entry. `$classes` still lists
             // NSArray, so the reader may not accept the object on the strength of that list.
             for (QVariant& v : o) {
                 QVariantMap m = v.toMap();
                 if (m.value(QStringLiteral("$classname")) == QStringLiteral("NSArray")) {
                     m.insert(QStringLiteral("$classname"), QStringLiteral("NSTask"));
                     v = m;
                 }
             }
         })},
        {"member that is not a UID",
         withObjects([&](QVariantList& o) { setArrayMembers(o, {QStringLiteral("inline")}); })},
        {"no $null first", withObjects([&](QVariantList& o) { o[0] = QStringLiteral("nothing"); })},
        {"another archiver", withTop(QStringLiteral("$archiver"), QStringLiteral("NSArchiver"))},
        {"another version", withTop(QStringLiteral("$version"), 99999)},
        {"no objects", withTop(QStringLiteral("$objects"), QVariantList{})},
        {"huge length", QByteArray("bplist00\xDF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 18) + QByteArray(7, '\0') +
                            QByteArray("\x08", 1) + QByteArray(5, '\0') + QByteArray("\x01\x01", 2) +
                            QByteArray(7, '\0') + QByteArray("\x01", 1) + QByteArray(8, '\0') + QByteArray(7, '\0') +
                            QByteArray("\x12", 1)},
        {"not a property list", QByteArray("NSKeyedArchiver")},
        {"truncated", binary(good).chopped(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Error error;
        // However the input is broken, the caller gets no value and the same domain and code.
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectWithData(c.data, &error));
        EXPECT_EQ(error.domain, platform::Error::kCocoaDomain);
        EXPECT_EQ(error.code, 4864);
    }
}

TEST(KeyedArchiver, BoundsRefuseOversizedAndExplodingArchives) {
    // Each level holds the level below twice: small on disk, 2^24 values when expanded.
    QVariantMap tree = archiveTree(QVariantList{});
    QVariantList objects = tree.value(QStringLiteral("$objects")).toList();
    const quint64 emptyArray =
        tree.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")).value<PlistUid>().value;
    // The new arrays borrow the class entry of the empty array, so they are well formed and only
    // their number of expanded values can cause the refusal.
    const QVariant cls = objects.at(int(emptyArray)).toMap().value(QStringLiteral("$class"));
    // Index of the array that the next level refers to twice. Level 0 refers to the empty array,
    // level 1 to level 0, and so on: 24 added objects stand for 2^24 = 16777216 paths.
    quint64 below = emptyArray;
    for (int level = 0; level < 24; ++level) {
        const QVariant ref = QVariant::fromValue(PlistUid{below});
        objects.append(
            QVariantMap{{QStringLiteral("$class"), cls}, {QStringLiteral("NS.objects"), QVariantList{ref, ref}}});
        below = quint64(objects.size() - 1);
    }
    tree.insert(QStringLiteral("$objects"), objects);
    // The root has to move to the last array added; left alone, it would still name the empty one
    // and the archive would be harmless.
    tree.insert(QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(PlistUid{below})}});
    const QByteArray bomb = binary(tree);

    KeyedUnarchiver::Limits limits;
    // Far below the 16777216 expanded values, yet far above the few dozen objects stored, so only
    // the expansion can exceed it.
    limits.maxDecodedValues = 100000;
    platform::Error error;
    EXPECT_FALSE(KeyedUnarchiver(limits).unarchiveObjectWithData(bomb, &error));
    EXPECT_EQ(error.code, 4864);

    const QByteArray song = *KeyedArchiver::archivedDataWithRootObject(songDictionary());
    KeyedUnarchiver::Limits small;
    // One byte less than the archive needs, which tests the limit right at its edge.
    small.maxBytes = song.size() - 1;
    EXPECT_FALSE(KeyedUnarchiver(small).unarchiveObjectWithData(song, &error));
    KeyedUnarchiver::Limits shallow;
    // The song holds a list of dictionaries, so it nests deeper than one level.
    shallow.maxDepth = 1;
    EXPECT_FALSE(KeyedUnarchiver(shallow).unarchiveObjectWithData(song, &error));
}

TEST(KeyedArchiver, ValuesThatCannotBeArchivedAreErrors) {
    platform::Error error;
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(QVariantMap{{QStringLiteral("p"), QPointF(1, 2)}}, &error));
    EXPECT_EQ(error.code, 4866);
    // An invalid QVariant is accepted as the root, where it means nil, but not as a member of a
    // list. The null object is the value to use there.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(QVariantList{QVariant()}, &error));
}

namespace {
// An archive whose root array holds `uids` distinct UIDs that all name one property-list object: a string
// object (or, with `asTag`, a CVNTestTag) with `fillers` keys before "$class", whose class entry has
// `fillers` keys of its own. Read naively, it takes uids × fillers steps.
QByteArray sharedObjectArchive(int uids, int fillers, bool asTag = false) {
    using Ref = platform::BinaryPlistWriter::Ref;
    // Built with the low-level writer because a QVariantMap cannot repeat a key and the archiver
    // would not list one object under many UIDs. Each Ref names an object in the file, whereas a
    // UID is an index into `$objects`.
    platform::BinaryPlistWriter w;
    auto s = [&](const char* text) { return w.addString(QString::fromLatin1(text)); };
    const Ref classKey = s("$class"), nameKey = s("$classname"), filler = s("j"), fillerValue = s("v");
    std::vector<Ref> keys(size_t(fillers), filler), values(size_t(fillers), fillerValue);
    std::vector<Ref> classKeys = keys, classValues = values;
    // The class name follows the fillers, so a search from the front passes every one of them
    // before finding it.
    classKeys.push_back(nameKey);
    classValues.push_back(s(asTag ? "CVNTestTag" : "NSString"));
    const Ref objectClass = w.addDictionary(classKeys, classValues);
    const Ref arrayClass = w.addDictionary({nameKey}, {s("NSArray")});
    keys.push_back(classKey);
    // UIDs are fixed numbers that must match the order of `$objects` put together below: 0 is
    // `$null`, 1 the root, 2 the array class, 3 the object class, and 4 onwards the shared object.
    values.push_back(w.addUid(3));
    keys.push_back(s(asTag ? "name" : "NS.string"));
    values.push_back(s("x"));
    const Ref shared = w.addDictionary(keys, values);
    std::vector<Ref> members;
    // With uids = 3 the members are UIDs 4, 5 and 6: three different indexes that lead to the same
    // object.
    for (int i = 0; i < uids; ++i)
        members.push_back(w.addUid(quint64(4 + i)));
    const Ref root = w.addDictionary({classKey, s("NS.objects")}, {w.addUid(2), w.addArray(members)});
    std::vector<Ref> objects{s("$null"), root, arrayClass, objectClass};
    // Repeats one Ref, not the object, so the file grows by uids + fillers and not by their
    // product.
    objects.insert(objects.end(), size_t(uids), shared);
    const Ref top = w.addDictionary({s("root")}, {w.addUid(1)});
    const Ref archive = w.addDictionary({s("$archiver"), s("$version"), s("$top"), s("$objects")},
                                        {s("NSKeyedArchiver"), w.addInteger(100000), top, w.addArray(objects)});
    return w.finish(archive);
}
} // namespace

TEST(KeyedArchiver, AnObjectNamedByManyUidsIsDecodedOnceWithWorkLinearInTheArchive) {
    struct Case {
        int uids;
        int fillers;
        bool asTag;
    };
    for (const Case& c : {Case{20000, 2000, false}, Case{2000, 20000, false}, Case{5000, 5000, true}}) {
        SCOPED_TRACE(testing::Message() << c.uids << " UIDs, " << c.fillers << " keys, tag " << c.asTag);
        const QByteArray data = sharedObjectArchive(c.uids, c.fillers, c.asTag);
        KeyedUnarchiver::Limits limits;
        // For 20000 UIDs and 2000 keys this allows 4 × 22000 + 100 = 88100 steps, where decoding
        // the object again for each UID would take 40000000. The second case swaps the two
        // numbers, so neither factor alone can dominate unnoticed.
        limits.maxWork = 4 * (c.uids + c.fillers) + 100; // far below uids × fillers
        KeyedUnarchiver unarchiver(limits);
        unarchiver.setClass(QStringLiteral("CVNTestTag"), &Tag::decode);
        platform::Error error;
        auto back = unarchiver.unarchiveObjectWithData(data, &error);
        ASSERT_TRUE(back) << error.toString().toStdString();
        const QVariantList list = back->toList();
        ASSERT_EQ(list.size(), c.uids);
        if (c.asTag) {
            auto tag = std::dynamic_pointer_cast<const Tag>(list.back().value<platform::CodingPtr>());
            ASSERT_TRUE(tag);
            EXPECT_EQ(tag->name, QStringLiteral("x"));
        } else {
            EXPECT_EQ(list.front(), QVariant(QStringLiteral("x")));
            EXPECT_EQ(list.back(), QVariant(QStringLiteral("x")));
        }
        EXPECT_LE(unarchiver.work(), limits.maxWork);
    }
    // The work bound is enforced like the others.
    KeyedUnarchiver::Limits tight;
    // Less than the 2000 filler keys of one object, so even a reader that decodes it only once
    // goes over.
    tight.maxWork = 1000;
    platform::Error error;
    EXPECT_FALSE(KeyedUnarchiver(tight).unarchiveObjectWithData(sharedObjectArchive(100, 2000), &error));
    EXPECT_EQ(error.code, 4864);
}

TEST(KeyedArchiver, XmlArchivesWithANulByteAndDatesWithoutATimeAreRefused) {
    const QByteArray xml =
        *KeyedArchiver::archivedDataWithRootObject(QStringLiteral("ab"), nullptr, platform::PropertyListFormat::Xml);
    // If the text were not there, the replace below would change nothing and the test would be
    // reading an intact archive.
    ASSERT_TRUE(xml.contains("<string>ab</string>"));
    QByteArray withNul = xml;
    // The 20 is needed: without a length the string would end at the NUL byte.
    withNul.replace("<string>ab</string>", QByteArray("<string>a\0b</string>", 20));
    platform::Error error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectWithData(withNul, &error));
    EXPECT_EQ(error.code, 4864);

    // An NSDate whose time is NaN.
    QVariantMap tree = archiveTree(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    QVariantList objects = tree.value(QStringLiteral("$objects")).toList();
    // The date's place in the table is not assumed; its entry is recognised by its NS.time key.
    for (QVariant& o : objects) {
        QVariantMap m = o.toMap();
        if (m.contains(QStringLiteral("NS.time"))) {
            m.insert(QStringLiteral("NS.time"), std::nan(""));
            o = m;
        }
    }
    tree.insert(QStringLiteral("$objects"), objects);
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectWithData(binary(tree), &error));
    EXPECT_EQ(error.code, 4864);
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(QVariantList{QDateTime()}, &error));
    EXPECT_EQ(error.code, 4866);
}

TEST(KeyedArchiver, EqualNumbersAndKeyListsAreWrittenOnceAndReadBackWhereverTheyAppear) {
    // Marks of one shape: equal reals and booleans, and dictionaries with equal keys, as a song list holds.
    QVariantList marks;
    // 0.0 and -0.0 compare equal but are different values, so they must be stored as two objects.
    // The numbers also overlap across types: integer 0, real 0.0 and false may not be merged.
    for (int i = 0; i < 40; ++i)
        marks.append(QVariantMap{{QStringLiteral("time"), i % 2 ? 0.0 : -0.0},
                                 {QStringLiteral("tempo"), 0.75},
                                 {QStringLiteral("isLoop"), i % 3 == 0},
                                 {QStringLiteral("index"), i % 4}});
    // Marks 0 and 12 have the same contents, yet the count expects 40 dictionaries: scalars and
    // key strings are shared, dictionaries are not.
    const QVariantMap tree = archiveTree(marks);
    // $null, the array, 40 dictionaries, 4 key strings, 2 times, one tempo, 2 booleans, 4 indexes, 2 classes.
    EXPECT_EQ(tree.value(QStringLiteral("$objects")).toList().size(), 1 + 1 + 40 + 4 + 2 + 1 + 2 + 4 + 2);

    auto back = KeyedUnarchiver::unarchivedObjectWithData(*KeyedArchiver::archivedDataWithRootObject(marks));
    ASSERT_TRUE(back);
    const QVariantList read = back->toList();
    ASSERT_EQ(read.size(), marks.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap mark = read.at(i).toMap();
        EXPECT_EQ(mark, marks.at(i).toMap());
        // The map comparison above cannot notice a lost sign, since -0.0 == 0.0; only the sign bit
        // tells them apart.
        EXPECT_EQ(std::signbit(mark.value(QStringLiteral("time")).toDouble()), i % 2 == 0); // -0.0 stays apart
    }
}

TEST(BinaryPlistWriter, UidsNearAndFarFromTheObjectCountRoundTrip) {
    // Plain property list UIDs with no archive around them. The values run from 0 to beyond 32
    // bits, and 2^40 and 3 each occur twice, so a repeated UID must also read back the same. The
    // shift is done in 64 bits because an int cannot hold it.
    const QVariantList uids{QVariant::fromValue(PlistUid{quint64(1) << 40}),
                            QVariant::fromValue(PlistUid{3}),
                            QVariant::fromValue(PlistUid{quint64(1) << 40}),
                            QVariant::fromValue(PlistUid{3}),
                            QVariant::fromValue(PlistUid{70000}),
                            QVariant::fromValue(PlistUid{0})};
    auto back = plist::read(*plist::write(uids, platform::PropertyListFormat::Binary));
    ASSERT_TRUE(back);
    const QVariantList read = back->toList();
    ASSERT_EQ(read.size(), uids.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        EXPECT_EQ(read.at(i).value<PlistUid>(), uids.at(i).value<PlistUid>()) << i;
}

TEST(KeyedArchiver, RootKeysLeftOutAreNeitherDecodedNorCountedAndNestedOnesStay) {
    QVariantMap nested = songDictionary();
    // The same key one level down, which must survive when the root's key of that name is left
    // out.
    nested.insert(QStringLiteral("trackData"), QStringLiteral("kept: not at the root"));
    QVariantList songs;
    // Two hundred songs make trackData by far the largest part of the archive, so skipping it
    // shows clearly in the work count.
    for (int i = 0; i < 200; ++i)
        songs.append(songDictionary());
    const QVariantMap root{{QStringLiteral("trackData"), songs},
                           {QStringLiteral("backupName"), QStringLiteral("Mac Automatic Backup")},
                           {QStringLiteral("configData"), nested}};
    const QByteArray data = *KeyedArchiver::archivedDataWithRootObject(root);

    // Reads everything, both to prove the archive is sound and to give the amount of work the
    // partial read is measured against.
    KeyedUnarchiver whole;
    const auto all = whole.unarchiveObjectWithData(data);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->toMap(), root);

    KeyedUnarchiver shallow;
    shallow.setRootKeysLeftOut({QStringLiteral("trackData")});
    const auto some = shallow.unarchiveObjectWithData(data);
    ASSERT_TRUE(some);
    QVariantMap expected = root;
    expected.remove(QStringLiteral("trackData"));
    EXPECT_EQ(some->toMap(), expected);
    // The partial read must cost less than a twentieth of the full one. Dropping the key after
    // decoding it would give the same map but fail here.
    EXPECT_LT(shallow.work() * 20, whole.work()) << "the songs were not visited";
}
