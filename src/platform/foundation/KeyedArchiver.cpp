/*
 * Converts QVariant trees and Coding objects to keyed archives and back. A keyed archive is a
 * property list whose flat "$objects" array holds the values, which name each other by index, the
 * UID. A UID is not a Ref: a Ref is a place in the property list, and m_objects and m_objectRefs
 * map from the first to the second. Writing recurses through encodeValue, and finish wraps the
 * result; reading checks that wrapping, then recurses through decodeUid and decodeClassed, which
 * count work, values and depth against limits. On both sides Coding objects reach their own
 * members through the top of m_frames, and the first text put in m_failure stops the recursion and
 * becomes the reported Error.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/KeyValueChange.h"

#include <QDateTime>
#include <QUrl>
#include <cstring>
#include <iterator>

namespace platform {

namespace {
const QString kNull = QStringLiteral("$null");
const QString kClass = QStringLiteral("$class");
const QString kClassName = QStringLiteral("$classname");
const QString kClasses = QStringLiteral("$classes");
const QString kObjectsKey = QStringLiteral("NS.objects");
const QString kKeysKey = QStringLiteral("NS.keys");
const QString kNSObject = QStringLiteral("NSObject");

// A built-in class: its name and the hierarchy its class entry lists, made once rather than per object.
struct BuiltInClass {
    QString name;
    QStringList hierarchy;
    // The list runs from the class itself up to the root, so NSDate gives {NSDate, NSObject}.
    explicit BuiltInClass(const QString& className) : name(className), hierarchy{className, kNSObject} {}
};
// These constructors copy kNSObject, so it has to stay defined above them: within one file,
// globals are initialised in order of definition.
const BuiltInClass kNSNullClass(QStringLiteral("NSNull"));
const BuiltInClass kNSDateClass(QStringLiteral("NSDate"));
const BuiltInClass kNSURLClass(QStringLiteral("NSURL"));
const BuiltInClass kNSArrayClass(QStringLiteral("NSArray"));
const BuiltInClass kNSDictionaryClass(QStringLiteral("NSDictionary"));

// Keys of Coding objects that start with "$" would clash with the archive's own keys.
QString escapedKey(const QString& key) {
    // One more "$" is put in front, so "$class" becomes "$$class" while "name" stays as it is.
    // Writing and reading members must both go through here, or such a key would not be found
    // again.
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

// The description is the text for the user; the reason goes under the debug key, which
// Error::toString() appends in brackets.
Error archiveError(qint64 code, const QString& description, const QString& why) {
    QVariantMap info;
    info.insert(Error::kLocalizedDescriptionKey, description);
    info.insert(QStringLiteral("NSDebugDescription"), why);
    return Error(Error::kCocoaDomain, code, info);
}
} // namespace

// ----- archiver

std::optional<QByteArray> KeyedArchiver::archivedDataWithRootObject(const QVariant& root, Error* error,
                                                                    PropertyListFormat format) {
    KeyedArchiver archiver;
    // "$null" must be the first entry: UID 0 then means "no value" throughout, and 0 can also mark
    // a UID that has not been given out yet.
    archiver.m_objects.push_back(archiver.m_writer.addString(kNull));
    const quint64 rootUid = archiver.encodeValue(root);
    // encodeValue returns 0 for an absent value as well as for a failure, so m_failure is the one
    // sign that tells them apart. After a failure some reserved entries may still be unfilled, so
    // finish must not run.
    if (!archiver.m_failure.isEmpty()) {
        setError(error, archiveError(4866, QStringLiteral("The data couldn\u2019t be written."), archiver.m_failure));
        return std::nullopt;
    }
    QByteArray data = archiver.finish(rootUid);
    if (format == PropertyListFormat::Binary)
        return data;
    // The XML form is made by reading the finished binary form back. The limits (2^40 bytes, depth
    // 2^20) are set very wide because the input is the archiver's own output.
    auto tree = plist::read(data, error, PropertyListLimits{qint64(1) << 40, 1 << 20});
    if (!tree)
        return std::nullopt;
    return plist::write(*tree, PropertyListFormat::Xml, error);
}

// Takes the next UID before the object's content is known; the 0 is a placeholder that must be
// replaced before finish. Parents reserve first and so come before their children: the root array
// ["a", "b"] gets UID 1, its strings 2 and 3, and the NSArray class entry 4.
quint64 KeyedArchiver::reserveObject() {
    m_objects.push_back(0);
    return m_objects.size() - 1;
}

// Writes a class entry on the first use of a name and returns the same UID from then on. The name
// alone is the key, so the hierarchy given with the first object of a class is the one that is
// stored.
quint64 KeyedArchiver::classUid(const QString& className, const QStringList& hierarchy) {
    if (auto it = m_classUids.constFind(className); it != m_classUids.constEnd())
        return it.value();
    const quint64 uid = reserveObject();
    std::vector<Ref> classes;
    classes.reserve(size_t(hierarchy.size()));
    for (const QString& name : hierarchy)
        classes.push_back(m_writer.addString(name));
    // The names inside a class entry are plain strings, not UIDs, and className() reads them in
    // that form.
    m_objects[uid] = m_writer.addDictionary({m_writer.addString(kClassName), m_writer.addString(kClasses)},
                                            {m_writer.addString(className), m_writer.addArray(classes)});
    m_classUids.insert(className, uid);
    return uid;
}

// Looks the list up by the raw bytes of its Refs, so a match needs the same Refs in the same
// order. Equal key strings share a UID through m_stringUids, and QVariantMap iterates in sorted
// order, so equal key sets arrive here as equal lists of UIDs.
BinaryPlistWriter::Ref KeyedArchiver::sharedArray(const std::vector<Ref>& refs) {
    // Dictionaries of one shape (a song's marks, say) have equal key lists; one copy serves them all.
    const QByteArray content(reinterpret_cast<const char*>(refs.data()), qsizetype(refs.size() * sizeof(Ref)));
    if (auto it = m_keyLists.constFind(content); it != m_keyLists.constEnd())
        return it.value();
    const Ref ref = m_writer.addArray(refs);
    m_keyLists.insert(content, ref);
    return ref;
}

// Keys and values are parallel lists, so both must grow together: addDictionary pairs them by
// position.
void KeyedArchiver::addKey(Frame& frame, const QString& key, Ref value) {
    frame.keys.push_back(m_writer.addString(key));
    frame.values.push_back(value);
}

// Adds the "$class" member and fills the entry that reserveObject set aside. It must run once for
// each reserved object, after the members are complete, since the dictionary is written here.
void KeyedArchiver::finishObject(quint64 uid, Frame& frame, const QString& className, const QStringList& hierarchy) {
    addKey(frame, kClass, m_writer.addUid(classUid(className, hierarchy)));
    m_objects[uid] = m_writer.addDictionary(frame.keys, frame.values);
}

// Returns the UID of the value's entry in $objects, adding one where needed. An absent value gives
// 0 without an entry. Once a failure is recorded each further call returns 0 at once, so the
// callers unwind without checking; the archive is then dropped as a whole.
quint64 KeyedArchiver::encodeValue(const QVariant& value) {
    if (!m_failure.isEmpty() || !value.isValid())
        return 0;
    // Cancellation is looked up at the 1024th, 2048th and so on value rather than at each one, and
    // is reported like any other failure.
    if (++m_encoded % 1024 == 0 && CancellationScope::cancelled()) {
        m_failure = QStringLiteral("cancelled");
        return 0;
    }
    // The null value is a valid QVariant and becomes an NSNull object, unlike an absent value,
    // which becomes UID 0. That is how a null can stand inside arrays and dictionaries, where an
    // absent value is refused.
    if (isNullValue(value)) {
        const quint64 uid = reserveObject();
        Frame frame;
        finishObject(uid, frame, kNSNullClass.name, kNSNullClass.hierarchy);
        return uid;
    }
    const plist::NumberKind number = plist::numberKind(value);
    switch (number) {
    case plist::NumberKind::Bool: {
        // Equal scalars share one entry of $objects, as strings and integers do: fewer objects make the archive
        // smaller and quicker to compress and read, and readers take shared references as they come.
        quint64& slot = m_boolUids[value.toBool() ? 1 : 0];
        // 0 means that no entry has been made yet, as index 0 belongs to "$null".
        if (slot == 0) {
            m_objects.push_back(m_writer.addBool(value.toBool()));
            slot = m_objects.size() - 1;
        }
        return slot;
    }
    case plist::NumberKind::Signed:
    case plist::NumberKind::Unsigned: {
        // Values above INT64_MAX do not fit the signed key of m_integerUids, so each occurrence
        // gets an entry of its own. Smaller unsigned values join the signed ones: an unsigned 5
        // and a signed 5 share one entry.
        if (number == plist::NumberKind::Unsigned && value.toULongLong() > quint64(INT64_MAX)) {
            m_objects.push_back(m_writer.addUnsigned(value.toULongLong()));
            return m_objects.size() - 1;
        }
        const qint64 v = value.toLongLong();
        if (auto it = m_integerUids.constFind(v); it != m_integerUids.constEnd())
            return it.value();
        m_objects.push_back(m_writer.addInteger(v));
        m_integerUids.insert(v, m_objects.size() - 1);
        return m_objects.size() - 1;
    }
    case plist::NumberKind::Real: {
        const double v = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits); // by bits, so that 0.0 and -0.0 stay apart
        // Reals have a map apart from integers, so 1.0 and 1 keep separate entries and each comes
        // back as the kind it was.
        if (auto it = m_realUids.constFind(bits); it != m_realUids.constEnd())
            return it.value();
        m_objects.push_back(m_writer.addReal(v));
        m_realUids.insert(bits, m_objects.size() - 1);
        return m_objects.size() - 1;
    }
    case plist::NumberKind::None:
        break;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString s = value.toString();
        if (auto it = m_stringUids.constFind(s); it != m_stringUids.constEnd())
            return it.value();
        m_objects.push_back(m_writer.addString(s));
        m_stringUids.insert(s, m_objects.size() - 1);
        return m_objects.size() - 1;
    }
    case QMetaType::QByteArray:
        // Byte arrays are not looked up for sharing: equal data gets one entry per occurrence.
        m_objects.push_back(m_writer.addData(value.toByteArray()));
        return m_objects.size() - 1;
    case QMetaType::QDateTime: {
        if (!value.toDateTime().isValid()) {
            m_failure = QStringLiteral("an invalid date cannot be archived");
            return 0;
        }
        const quint64 uid = reserveObject();
        Frame frame;
        // The time is a number placed directly in the object's dictionary, not a UID;
        // decodeClassed expects it there.
        addKey(frame, QStringLiteral("NS.time"),
               m_writer.addReal(plist::secondsSinceReferenceDate(value.toDateTime())));
        finishObject(uid, frame, kNSDateClass.name, kNSDateClass.hierarchy);
        return uid;
    }
    case QMetaType::QUrl: {
        const quint64 uid = reserveObject();
        Frame frame;
        // The base is always "$null" here because the relative part carries the whole URL. The
        // reader takes the relative part unchanged when there is no base.
        addKey(frame, QStringLiteral("NS.base"), m_writer.addUid(0));
        addKey(frame, QStringLiteral("NS.relative"),
               m_writer.addUid(encodeValue(value.toUrl().toString(QUrl::FullyEncoded))));
        finishObject(uid, frame, kNSURLClass.name, kNSURLClass.hierarchy);
        return uid;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const quint64 uid = reserveObject();
        const QVariantList list = value.toList();
        std::vector<Ref> refs;
        refs.reserve(size_t(list.size()));
        for (const QVariant& item : list) {
            // An absent item would become UID 0, and the reader refuses "$null" inside an array,
            // so the failure is raised while writing.
            if (!item.isValid()) {
                m_failure = QStringLiteral("an array cannot hold an absent value");
                return 0;
            }
            refs.push_back(m_writer.addUid(encodeValue(item)));
        }
        Frame frame;
        addKey(frame, kObjectsKey, m_writer.addArray(refs));
        finishObject(uid, frame, kNSArrayClass.name, kNSArrayClass.hierarchy);
        return uid;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const quint64 uid = reserveObject();
        // A QVariantHash is turned into a map as well, which gives its keys a fixed, sorted order
        // and lets sharedArray recognise lists it has seen.
        const QVariantMap map = value.toMap();
        std::vector<Ref> keys, values;
        keys.reserve(size_t(map.size()));
        values.reserve(size_t(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!it.value().isValid()) {
                m_failure = QStringLiteral("a dictionary cannot hold an absent value (key %1)").arg(it.key());
                return 0;
            }
            // Key and value go to the same index of their lists; that position is all that links
            // them in the archive.
            keys.push_back(m_writer.addUid(encodeValue(it.key())));
            values.push_back(m_writer.addUid(encodeValue(it.value())));
        }
        Frame frame;
        addKey(frame, kKeysKey, sharedArray(keys));
        addKey(frame, kObjectsKey, m_writer.addArray(values));
        finishObject(uid, frame, kNSDictionaryClass.name, kNSDictionaryClass.hierarchy);
        return uid;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<CodingPtr>()) {
        const CodingPtr object = value.value<CodingPtr>();
        // A null pointer counts as an absent value.
        if (!object)
            return 0;
        // m_inProgress holds the objects whose encodeWithCoder is still running, so meeting one
        // again means a cycle that would recurse without end. An object used in two separate
        // places is no cycle: it has been removed by then and is written a second time under a new
        // UID.
        if (m_inProgress.contains(object.get())) {
            m_failure = QStringLiteral("an object of class %1 contains itself").arg(object->archiveClassName());
            return 0;
        }
        m_inProgress.insert(object.get());
        const quint64 uid = reserveObject();
        Frame frame;
        // The object's encode calls add to the topmost frame. m_frames points to this local
        // variable, so push and pop must enclose the call exactly; objects nested inside push
        // frames of their own and remove them before control returns here.
        m_frames.push_back(&frame);
        object->encodeWithCoder(*this);
        m_frames.pop_back();
        m_inProgress.remove(object.get());
        finishObject(uid, frame, object->archiveClassName(), object->archiveClassHierarchy());
        return uid;
    }
    m_failure = QStringLiteral("a value of type %1 cannot be archived")
                    .arg(QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "unknown"));
    return 0;
}

// Has an effect only while some encodeWithCoder is running. An absent value still writes its key,
// with UID 0, so the reader finds the key but gets an invalid QVariant.
void KeyedArchiver::encodeObject(const QVariant& value, const QString& key) {
    if (m_frames.empty())
        return;
    // The value is encoded before the frame is used: nested objects push and pop frames meanwhile,
    // and after that the top is this object's frame again.
    const quint64 uid = encodeValue(value);
    addKey(*m_frames.back(), escapedKey(key), m_writer.addUid(uid));
}

// Flags and numbers given by key are stored in the object's own dictionary and take no entry in
// $objects. decodeObjectForKey accepts both forms.
void KeyedArchiver::encodeBool(bool value, const QString& key) {
    if (!m_frames.empty())
        addKey(*m_frames.back(), escapedKey(key), m_writer.addBool(value));
}

void KeyedArchiver::encodeInt64(qint64 value, const QString& key) {
    if (!m_frames.empty())
        addKey(*m_frames.back(), escapedKey(key), m_writer.addInteger(value));
}

void KeyedArchiver::encodeDouble(double value, const QString& key) {
    if (!m_frames.empty())
        addKey(*m_frames.back(), escapedKey(key), m_writer.addReal(value));
}

// Writes the outer dictionary, with "$top" naming the root by its UID. It has to come last, since
// the $objects array takes the entries as they are at this moment. The version and archiver name
// are the very values that unarchiveObjectWithData requires.
QByteArray KeyedArchiver::finish(quint64 rootUid) {
    const Ref objects = m_writer.addArray(m_objects);
    const Ref top = m_writer.addDictionary({m_writer.addString(QStringLiteral("root"))}, {m_writer.addUid(rootUid)});
    const Ref archive = m_writer.addDictionary(
        {m_writer.addString(QStringLiteral("$version")), m_writer.addString(QStringLiteral("$archiver")),
         m_writer.addString(QStringLiteral("$top")), m_writer.addString(QStringLiteral("$objects"))},
        {m_writer.addInteger(100000), m_writer.addString(QStringLiteral("NSKeyedArchiver")), top, objects});
    return m_writer.finish(archive);
}

// ----- unarchiver

KeyedUnarchiver::KeyedUnarchiver() : m_limits(Limits()) {}

// Keeps the first reason, as later ones tend to follow from it. The result is always false, so
// that a bool function can record a failure and return in one statement.
bool KeyedUnarchiver::fail(const QString& why) {
    if (m_failure.isEmpty())
        m_failure = why;
    return false;
}

// A reason recorded while a factory runs makes decodeClassed drop the object, even if the factory
// returns one.
void KeyedUnarchiver::failWithReason(const QString& why) {
    fail(why);
}

// Callers pay for a scan before they make it, so a huge count in the archive is refused before the
// loop starts. Exactly maxWork steps are still allowed. False means that the reason is already
// recorded.
bool KeyedUnarchiver::addWork(qint64 steps) {
    m_work += steps;
    if (m_work > m_limits.maxWork)
        return fail(QStringLiteral("more than %1 steps of work").arg(m_limits.maxWork));
    // This counts calls, not steps: one call that adds many steps moves the cancellation check on
    // by one.
    if (++m_workCalls % 1024 == 0 && CancellationScope::cancelled())
        return fail(QStringLiteral("cancelled"));
    return true;
}

// For the archive's own dictionaries, which are read a fixed number of times each.
std::optional<quint64> KeyedUnarchiver::memberRef(const Node& dict, const QString& key) const {
    // A dictionary node lists its key references first and then its values in the same order. With
    // count 3, the key at index 1 has its value at index 4. Of equal keys the first one is taken.
    for (quint64 i = 0; i < dict.count; ++i) {
        Node k;
        if (m_reader.node(m_reader.reference(dict, i), &k, nullptr) && m_reader.equals(k, key))
            return m_reader.reference(dict, dict.count + i);
    }
    return std::nullopt;
}

// The work of reading the keys is counted by the caller.
void KeyedUnarchiver::indexMembers(const Node& dict, Members* members) const {
    members->reserve(qsizetype(dict.count));
    // Backwards, so that of equal keys the first one stays.
    for (quint64 i = dict.count; i-- > 0;) {
        Node k;
        // Members whose key is unreadable or not a string are left out, so they look absent to the
        // object being read.
        if (m_reader.node(m_reader.reference(dict, i), &k, nullptr) && k.kind == BinaryPlistReader::Kind::String)
            members->insert(m_reader.string(k), m_reader.reference(dict, dict.count + i));
    }
}

// Finds the "$classname" of a class entry; the listed hierarchy is not consulted. It may return
// nothing without recording a reason, which is left to the caller.
std::optional<QString> KeyedUnarchiver::className(quint64 classUid) {
    if (classUid == 0 || classUid >= m_objectRefs.size())
        return std::nullopt;
    // Names are remembered by Ref, so different UIDs that lead to the same stored entry share one
    // lookup.
    const quint64 ref = m_objectRefs[classUid];
    if (auto it = m_classNames.constFind(ref); it != m_classNames.constEnd())
        return it.value();
    Node classNode, nameNode;
    if (!m_reader.node(ref, &classNode, nullptr) || classNode.kind != BinaryPlistReader::Kind::Dictionary ||
        !addWork(qint64(classNode.count)))
        return std::nullopt;
    auto nameRef = memberRef(classNode, kClassName);
    if (!nameRef || !m_reader.node(*nameRef, &nameNode, nullptr) || nameNode.kind != BinaryPlistReader::Kind::String)
        return std::nullopt;
    const QString name = m_reader.string(nameNode);
    m_classNames.insert(ref, name);
    return name;
}

// Takes a reference within the property list and returns the $objects index stored there, or
// nothing if the node is not a UID.
std::optional<quint64> KeyedUnarchiver::uidOf(quint64 ref) const {
    Node n;
    if (!m_reader.node(ref, &n, nullptr) || n.kind != BinaryPlistReader::Kind::Uid)
        return std::nullopt;
    return quint64(n.integer);
}

std::optional<QVariant> KeyedUnarchiver::scalar(const Node& n) const {
    // Dates in $objects are not what an archive holds: they come as NSDate objects.
    return n.kind == BinaryPlistReader::Kind::Date ? std::nullopt : m_reader.scalar(n);
}

std::optional<QVariant> KeyedUnarchiver::unarchiveObjectWithData(const QByteArray& data, Error* error) {
    // Everything left from an earlier archive must go, as cached values are keyed by references
    // that mean something else in the new data. The factories, the limits and the root keys to
    // leave out stay as set.
    m_objectRefs.clear();
    m_decodedObjects.clear();
    m_classNames.clear();
    m_frames.clear();
    m_decoded = 0;
    m_work = 0;
    m_failure.clear();
    auto failed = [&](const QString& why) -> std::optional<QVariant> {
        setError(error, archiveError(4864,
                                     QStringLiteral(
                                         "The data couldn\u2019t be read because it isn\u2019t in the correct format."),
                                     why));
        return std::nullopt;
    };
    // The size is checked before any parsing, so an oversized input costs nothing more.
    if (data.size() > m_limits.maxBytes)
        return failed(QStringLiteral("the archive is larger than %1 bytes").arg(m_limits.maxBytes));
    const PropertyListLimits plistLimits{m_limits.maxBytes, m_limits.maxDepth};
    QByteArray binary = data;
    if (!plist::isBinary(data)) {
        // XML archives take the same strict path through the binary form.
        Error plistError;
        auto tree = plist::read(data, &plistError, plistLimits);
        if (!tree)
            return failed(plistError.userInfo.value(QStringLiteral("NSDebugDescription")).toString());
        auto bytes = plist::write(*tree, PropertyListFormat::Binary, &plistError);
        if (!bytes)
            return failed(plistError.userInfo.value(QStringLiteral("NSDebugDescription")).toString());
        binary = *bytes;
    }
    Error plistError;
    // The byte limit is taken from the binary form itself: XML that was within maxBytes may have
    // grown in conversion and must not be refused for that. The depth limit still applies.
    if (!m_reader.open(binary, &plistError, PropertyListLimits{qint64(binary.size()) + 1, m_limits.maxDepth}))
        return failed(plistError.userInfo.value(QStringLiteral("NSDebugDescription")).toString());

    using Kind = BinaryPlistReader::Kind;
    Node top;
    if (!m_reader.node(m_reader.topObject(), &top, nullptr) || top.kind != Kind::Dictionary)
        return failed(QStringLiteral("the archive is not a dictionary"));
    Node n;
    auto archiver = memberRef(top, QStringLiteral("$archiver"));
    if (!archiver || !m_reader.node(*archiver, &n, nullptr) || !m_reader.equals(n, QStringLiteral("NSKeyedArchiver")))
        return failed(QStringLiteral("not a keyed archive"));
    auto version = memberRef(top, QStringLiteral("$version"));
    if (!version || !m_reader.node(*version, &n, nullptr) || n.kind != Kind::Integer || n.integer != 100000)
        return failed(QStringLiteral("unknown archive version"));
    auto objects = memberRef(top, QStringLiteral("$objects"));
    Node objectsNode;
    // An empty array is refused here because entry 0 is read below.
    if (!objects || !m_reader.node(*objects, &objectsNode, nullptr) || objectsNode.kind != Kind::Array ||
        objectsNode.count == 0)
        return failed(QStringLiteral("no $objects"));
    // From here on a UID is an index into m_objectRefs, so its size is the bound that UIDs are
    // checked against.
    m_objectRefs.resize(objectsNode.count);
    for (quint64 i = 0; i < objectsNode.count; ++i)
        m_objectRefs[i] = m_reader.reference(objectsNode, i);
    // decodeUid answers UID 0 without looking at the entry, so it has to be established once that
    // the entry really is "$null".
    if (!m_reader.node(m_objectRefs[0], &n, nullptr) || !m_reader.equals(n, kNull))
        return failed(QStringLiteral("$objects does not start with $null"));
    auto topRef = memberRef(top, QStringLiteral("$top"));
    Node topDict;
    if (!topRef || !m_reader.node(*topRef, &topDict, nullptr) || topDict.kind != Kind::Dictionary)
        return failed(QStringLiteral("no $top"));
    auto rootRef = memberRef(topDict, QStringLiteral("root"));
    std::optional<quint64> rootUid = rootRef ? uidOf(*rootRef) : std::nullopt;
    if (!rootUid)
        return failed(QStringLiteral("no root object"));
    // A root UID of 0 is a success that holds an invalid QVariant, the counterpart of archiving an
    // absent root; std::nullopt is returned for failures.
    auto result = decodeUid(*rootUid, 0);
    if (!result || !m_failure.isEmpty())
        return failed(m_failure);
    return result;
}

// Returns the value for a UID. std::nullopt means failure, with the reason in m_failure, while an
// invalid QVariant means "$null"; callers have to tell the two apart.
std::optional<QVariant> KeyedUnarchiver::decodeUid(quint64 uid, int depth) {
    if (!m_failure.isEmpty())
        return std::nullopt;
    if (uid >= m_objectRefs.size()) {
        fail(QStringLiteral("UID %1 is out of range").arg(uid));
        return std::nullopt;
    }
    if (uid == 0)
        return QVariant();
    if (!addWork(1))
        return std::nullopt;
    const quint64 ref = m_objectRefs[uid];
    // An entry has three states: not in the map is not yet met, present but not done is being
    // decoded further up the call chain, and done holds the finished value.
    auto known = m_decodedObjects.constFind(ref);
    const bool done = known != m_decodedObjects.constEnd() && known->done;
    // Shared objects count once per place they appear, so an archive cannot expand beyond the bound.
    m_decoded += done ? known->expanded : 1;
    if (m_decoded > m_limits.maxDecodedValues) {
        fail(QStringLiteral("more than %1 values").arg(m_limits.maxDecodedValues));
        return std::nullopt;
    }
    if (depth > m_limits.maxDepth) {
        fail(QStringLiteral("nested deeper than %1").arg(m_limits.maxDepth));
        return std::nullopt;
    }
    if (done)
        return known->value;
    // The entry is there but unfinished, so this call comes from within its own decoding.
    if (known != m_decodedObjects.constEnd()) {
        fail(QStringLiteral("object %1 contains itself").arg(uid));
        return std::nullopt;
    }
    // Taken after this object has itself been counted, which is why 1 is added again when the
    // expanded size is stored.
    const qint64 decodedBefore = m_decoded;
    Node n;
    Error error;
    if (!m_reader.node(ref, &n, &error)) {
        fail(error.userInfo.value(QStringLiteral("NSDebugDescription")).toString());
        return std::nullopt;
    }
    std::optional<QVariant> result;
    if (n.kind == BinaryPlistReader::Kind::Dictionary) {
        // The unfinished mark must be set before the members are decoded, or a cycle would go
        // unnoticed until the depth limit. Scalars name no other objects and need no mark.
        m_decodedObjects.insert(ref, Decoded{});
        result = decodeClassed(uid, n, depth);
    } else {
        result = scalar(n);
        if (!result)
            fail(QStringLiteral("object %1 is of a kind that an archive does not hold").arg(uid));
    }
    if (!result || !m_failure.isEmpty())
        return std::nullopt;
    // Numbers are read again more cheaply than they are remembered; strings and objects are kept, so that
    // every place naming one shares its value.
    if (n.kind == BinaryPlistReader::Kind::Bool || n.kind == BinaryPlistReader::Kind::Integer ||
        n.kind == BinaryPlistReader::Kind::Real)
        return result;
    // Replaces the unfinished mark. For the array of ten strings the difference is 10, so 11 is
    // stored.
    m_decodedObjects.insert(ref, Decoded{true, m_decoded - decodedBefore + 1, *result});
    return result;
}

// Turns an object's dictionary into a value according to its class name: the built-in classes are
// handled here, others by a registered factory. Each path that returns nothing leaves a reason in
// m_failure.
std::optional<QVariant> KeyedUnarchiver::decodeClassed(quint64 uid, const Node& node, int depth) {
    using Kind = BinaryPlistReader::Kind;
    if (!addWork(qint64(node.count)))
        return std::nullopt;
    // The members every array and dictionary has, found in one pass over the keys without copying them; the
    // other classes are rare and look theirs up one by one.
    const QString* const common[] = {&kClass, &kKeysKey, &kObjectsKey};
    std::optional<quint64> commonRefs[std::size(common)];
    for (quint64 i = 0; i < node.count; ++i) {
        Node k;
        if (!m_reader.node(m_reader.reference(node, i), &k, nullptr) || k.kind != Kind::String)
            continue;
        // A reference already found is not replaced, so the first of equal keys counts, as in
        // memberRef.
        for (size_t c = 0; c < std::size(common); ++c)
            if (!commonRefs[c] && m_reader.equals(k, *common[c]))
                commonRefs[c] = m_reader.reference(node, node.count + i);
    }
    auto member = [&](const QString& key) -> std::optional<quint64> {
        // Compares addresses, not text, so the quick path needs the constants themselves as
        // arguments. A different string with the same text still gets the right answer, through
        // the slower scan in memberRef.
        for (size_t c = 0; c < std::size(common); ++c)
            if (common[c] == &key)
                return commonRefs[c];
        return memberRef(node, key);
    };
    auto classRef = member(kClass);
    std::optional<quint64> classUid = classRef ? uidOf(*classRef) : std::nullopt;
    if (!classUid) {
        fail(QStringLiteral("object %1 has no class").arg(uid));
        return std::nullopt;
    }
    const std::optional<QString> name = className(*classUid);
    // If className() stopped at the work limit or on cancellation, that earlier reason is kept and
    // this one is ignored.
    if (!name) {
        fail(QStringLiteral("object %1 has a class without a name").arg(uid));
        return std::nullopt;
    }
    const QString& className = *name;

    // The UIDs in an array member ("NS.keys", "NS.objects").
    auto uidList = [&](const QString& key, std::vector<quint64>* uids) {
        auto ref = member(key);
        Node list;
        if (!ref || !m_reader.node(*ref, &list, nullptr) || list.kind != Kind::Array)
            return fail(QStringLiteral("%1 of object %2 is missing").arg(key).arg(uid));
        // The list's length is charged before memory is set aside for it.
        if (!addWork(qint64(list.count)))
            return false;
        uids->resize(list.count);
        for (quint64 i = 0; i < list.count; ++i) {
            auto u = uidOf(m_reader.reference(list, i));
            if (!u)
                return fail(QStringLiteral("%1 of object %2 holds a value that is not a UID").arg(key).arg(uid));
            (*uids)[i] = *u;
        }
        return true;
    };
    // For members held directly in the object's dictionary. A UID in that place has a different
    // kind and is reported as missing.
    auto inlineMember = [&](const QString& key, Kind kind) -> std::optional<Node> {
        auto ref = member(key);
        Node value;
        if (!ref || !m_reader.node(*ref, &value, nullptr) || value.kind != kind) {
            fail(QStringLiteral("%1 of object %2 is missing").arg(key).arg(uid));
            return std::nullopt;
        }
        return value;
    };

    // The mutable and immutable names give the same QVariantMap, so which of them the archive used
    // is not kept.
    if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary")) {
        std::vector<quint64> keys, values;
        if (!uidList(kKeysKey, &keys) || !uidList(kObjectsKey, &values))
            return std::nullopt;
        if (keys.size() != values.size()) {
            fail(
                QStringLiteral("dictionary %1 has %2 keys and %3 values").arg(uid).arg(keys.size()).arg(values.size()));
            return std::nullopt;
        }
        QVariantMap map;
        for (size_t i = 0; i < keys.size(); ++i) {
            auto key = decodeUid(keys[i], depth + 1);
            if (!key)
                return std::nullopt;
            if (key->metaType().id() != QMetaType::QString) {
                fail(QStringLiteral("dictionary %1 has a key that is not a string").arg(uid));
                return std::nullopt;
            }
            // Applies to the root dictionary alone, which is decoded at depth 0. The value is
            // skipped before decodeUid, so it adds nothing to the value count and a fault inside
            // it does not fail the archive.
            if (depth == 0 && m_rootKeysLeftOut.contains(key->toString()))
                continue;
            auto value = decodeUid(values[i], depth + 1);
            if (!value)
                return std::nullopt;
            // UID 0 has no meaning as an element and is refused; an NSNull object passes, since
            // nullValue() is a valid QVariant.
            if (!value->isValid()) {
                fail(QStringLiteral("dictionary %1 holds $null").arg(uid));
                return std::nullopt;
            }
            // If a key occurs twice in the list, the later value replaces the earlier one, unlike
            // the members of an object, where the first counts.
            map.insert(key->toString(), *value);
        }
        return QVariant(map);
    }
    if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray")) {
        std::vector<quint64> values;
        if (!uidList(kObjectsKey, &values))
            return std::nullopt;
        QVariantList list;
        list.reserve(qsizetype(values.size()));
        for (quint64 v : values) {
            auto value = decodeUid(v, depth + 1);
            if (!value)
                return std::nullopt;
            if (!value->isValid()) {
                fail(QStringLiteral("array %1 holds $null").arg(uid));
                return std::nullopt;
            }
            list.append(*value);
        }
        return QVariant(list);
    }
    // encodeValue writes strings and data straight into $objects; this branch and the next read
    // archives that wrap them in objects.
    if (className == QLatin1String("NSMutableString") || className == QLatin1String("NSString")) {
        auto s = inlineMember(QStringLiteral("NS.string"), Kind::String);
        return s ? std::optional<QVariant>(m_reader.string(*s)) : std::nullopt;
    }
    if (className == QLatin1String("NSMutableData") || className == QLatin1String("NSData")) {
        auto d = inlineMember(QStringLiteral("NS.data"), Kind::Data);
        return d ? std::optional<QVariant>(m_reader.data(*d)) : std::nullopt;
    }
    if (className == QLatin1String("NSDate")) {
        // The time has to be stored as a real; an integer here is reported as missing.
        auto t = inlineMember(QStringLiteral("NS.time"), Kind::Real);
        if (!t)
            return std::nullopt;
        const QDateTime date = plist::dateFromSecondsSinceReferenceDate(t->real);
        if (!date.isValid()) {
            fail(QStringLiteral("date %1 is not a finite time").arg(uid));
            return std::nullopt;
        }
        return QVariant(date);
    }
    if (className == QLatin1String("NSNull"))
        return nullValue();
    if (className == QLatin1String("NSURL")) {
        auto baseRef = memberRef(node, QStringLiteral("NS.base"));
        auto relativeRef = memberRef(node, QStringLiteral("NS.relative"));
        auto baseUid = baseRef ? uidOf(*baseRef) : std::nullopt;
        auto relativeUid = relativeRef ? uidOf(*relativeRef) : std::nullopt;
        if (!baseUid || !relativeUid) {
            fail(QStringLiteral("URL %1 is incomplete").arg(uid));
            return std::nullopt;
        }
        auto base = decodeUid(*baseUid, depth + 1);
        auto relative = decodeUid(*relativeUid, depth + 1);
        if (!base || !relative)
            return std::nullopt;
        // A base, if there is one, must itself have decoded to a URL; a plain string is not
        // accepted in its place.
        if (relative->metaType().id() != QMetaType::QString ||
            (base->isValid() && base->metaType().id() != QMetaType::QUrl)) {
            fail(QStringLiteral("URL %1 is malformed").arg(uid));
            return std::nullopt;
        }
        const QUrl rel(relative->toString());
        return QVariant(base->isValid() ? base->toUrl().resolved(rel) : rel);
    }
    // Beyond the built-in names, only classes registered in m_factories are created; any other
    // name in the archive ends the decoding.
    auto factory = m_factories.constFind(className);
    if (factory == m_factories.constEnd()) {
        fail(QStringLiteral("class %1 is not allowed").arg(className));
        return std::nullopt;
    }
    // The index lives on this stack frame and m_frames points to it, so decode calls by key work
    // only until the factory returns. Reading the keys was already charged at the top of this
    // method.
    Members members;
    indexMembers(node, &members);
    m_frames.push_back({&members, depth});
    CodingPtr object = factory.value()(*this);
    m_frames.pop_back();
    // A factory sees a failed member merely as an invalid QVariant and may still return an object,
    // so the recorded failure decides.
    if (!m_failure.isEmpty())
        return std::nullopt;
    if (!object) {
        fail(QStringLiteral("object %1 of class %2 could not be read").arg(uid).arg(className));
        return std::nullopt;
    }
    return QVariant::fromValue(object);
}

// Tells whether the key was written at all: it is true for a member that holds "$null", although
// decodeObjectForKey returns an invalid QVariant for it.
bool KeyedUnarchiver::containsValueForKey(const QString& key) const {
    return !m_frames.empty() && m_frames.back().members->contains(escapedKey(key));
}

QVariant KeyedUnarchiver::decodeObjectForKey(const QString& key) {
    if (m_frames.empty())
        return {};
    // A copy, not a reference: decoding a nested object pushes onto m_frames, which may move its
    // elements. The members pointer in the copy stays good, as the index belongs to the running
    // decodeClassed call.
    const Frame frame = m_frames.back();
    auto ref = frame.members->constFind(escapedKey(key));
    if (ref == frame.members->constEnd())
        return {};
    Node n;
    if (!m_reader.node(*ref, &n, nullptr)) {
        fail(QStringLiteral("the value for %1 is malformed").arg(key));
        return {};
    }
    // The depth goes on from the object being read, so nesting through factories counts against
    // the same limit. A failure comes back as an invalid QVariant, with its reason in m_failure.
    if (n.kind == BinaryPlistReader::Kind::Uid)
        return decodeUid(quint64(n.integer), frame.depth + 1).value_or(QVariant());
    // A date stored directly under a key is not accepted by scalar() and gives an invalid QVariant
    // without a recorded failure.
    return scalar(n).value_or(QVariant());
}

// An absent key reads as false, and the two methods below give 0 in that case; containsValueForKey
// tells a missing value from a stored zero.
bool KeyedUnarchiver::decodeBoolForKey(const QString& key) {
    const QVariant v = decodeObjectForKey(key);
    return v.isValid() && v.toBool();
}

qint64 KeyedUnarchiver::decodeInt64ForKey(const QString& key) {
    return decodeObjectForKey(key).toLongLong();
}

double KeyedUnarchiver::decodeDoubleForKey(const QString& key) {
    return decodeObjectForKey(key).toDouble();
}

} // namespace platform
