#pragma once

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that writes itself into a keyed archive under a class name of its own.
class Coding {
public:
    virtual ~Coding() = default;
    virtual QString archiveClassName() const = 0;
    // The class and its ancestors, most derived first, as the archive's class entry lists them.
    virtual QStringList archiveClassHierarchy() const { return {archiveClassName(), QStringLiteral("NSObject")}; }
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};
using CodingPtr = std::shared_ptr<const Coding>;

// Writes property-list values (dictionaries with string keys, arrays, strings, numbers, booleans, dates, data,
// the null value, URLs) and Coding objects in the platform's keyed-archive structure: $archiver
// "NSKeyedArchiver", $version 100000, $top {"root": UID}, $objects starting with "$null".
class KeyedArchiver {
public:
    static std::optional<QByteArray> archivedDataWithRootObject(const QVariant& root, Error* error = nullptr,
                                                                PropertyListFormat format = PropertyListFormat::Binary);

    // For Coding::encodeWithCoder: values of the object being written.
    void encodeObject(const QVariant& value, const QString& key);
    void encodeBool(bool value, const QString& key);
    void encodeInt64(qint64 value, const QString& key);
    void encodeDouble(double value, const QString& key);
    void encodeString(const QString& value, const QString& key) { encodeObject(value, key); }

private:
    KeyedArchiver() = default;
    using Ref = BinaryPlistWriter::Ref;
    struct Frame {
        std::vector<Ref> keys;
        std::vector<Ref> values;
    };
    quint64 encodeValue(const QVariant& value); // the UID of the value in $objects
    quint64 reserveObject();
    void finishObject(quint64 uid, Frame& frame, const QString& className, const QStringList& hierarchy);
    quint64 classUid(const QString& className, const QStringList& hierarchy);
    void addKey(Frame& frame, const QString& key, Ref value);
    Ref sharedArray(const std::vector<Ref>& refs);
    QByteArray finish(quint64 rootUid);

    BinaryPlistWriter m_writer;
    std::vector<Ref> m_objects; // $objects, by UID
    QHash<QString, quint64> m_stringUids;
    QHash<qint64, quint64> m_integerUids;
    QHash<quint64, quint64> m_realUids; // by the value's bits
    quint64 m_boolUids[2] = {0, 0};
    QHash<QByteArray, Ref> m_keyLists; // the arrays of dictionary keys, by their references' bytes
    QHash<QString, quint64> m_classUids;
    std::vector<Frame*> m_frames; // objects being written through Coding
    QSet<const Coding*> m_inProgress;
    QString m_failure;
    quint64 m_encoded = 0; // values written, for the cancellation checks
};

// Reads keyed archives strictly: only the classes above and the Coding classes registered for the call, UIDs
// within $objects, no object that contains itself, bounded size and nesting. Anything else is an error.
class KeyedUnarchiver {
public:
    struct Limits {
        qint64 maxBytes = qint64(256) << 20;
        int maxDepth = 512;
        qint64 maxDecodedValues = qint64(64) << 20; // bounds the expansion of shared objects
        qint64 maxWork = qint64(256) << 20;         // objects, members and references visited
    };
    using Factory = std::function<CodingPtr(KeyedUnarchiver&)>;

    KeyedUnarchiver();
    explicit KeyedUnarchiver(Limits limits) : m_limits(limits) {}
    // Allows a Coding class; its factory reads the values with the decode calls below.
    void setClass(const QString& className, Factory factory) { m_factories.insert(className, std::move(factory)); }
    // Values of a root dictionary left undecoded (what a caller reads later, when it needs it): a large part of an
    // archive is then never visited.
    void setRootKeysLeftOut(QSet<QString> keys) { m_rootKeysLeftOut = std::move(keys); }

    // The root object; nullopt with an error for an archive that is malformed or holds what is not allowed.
    // A root of "$null" comes back as an invalid QVariant.
    std::optional<QVariant> unarchiveObjectWithData(const QByteArray& data, Error* error = nullptr);
    static std::optional<QVariant> unarchivedObjectWithData(const QByteArray& data, Error* error = nullptr) {
        return KeyedUnarchiver().unarchiveObjectWithData(data, error);
    }

    // For factories: values of the object being read. A missing key gives an invalid QVariant, 0 or false.
    bool containsValueForKey(const QString& key) const;
    QVariant decodeObjectForKey(const QString& key);
    bool decodeBoolForKey(const QString& key);
    qint64 decodeInt64ForKey(const QString& key);
    double decodeDoubleForKey(const QString& key);
    // Makes the whole read fail (a factory that finds a value of the wrong kind).
    void failWithReason(const QString& why);

    // Objects, members and references visited by the last read (it grows with the archive's size).
    qint64 work() const { return m_work; }

private:
    using Node = BinaryPlistReader::Node;
    using Members = QHash<QString, quint64>; // key → reference of the value; the first of equal keys wins
    std::optional<QVariant> decodeUid(quint64 uid, int depth);
    std::optional<QVariant> decodeClassed(quint64 ref, const Node& node, int depth);
    bool fail(const QString& why);
    bool addWork(qint64 steps);
    std::optional<quint64> memberRef(const Node& dict, const QString& key) const;
    void indexMembers(const Node& dict, Members* members) const;
    std::optional<QString> className(quint64 classUid);
    std::optional<quint64> uidOf(quint64 ref) const;
    std::optional<QVariant> scalar(const Node& node) const;

    struct Frame {
        const Members* members;
        int depth;
    };

    Limits m_limits;
    QHash<QString, Factory> m_factories;
    QSet<QString> m_rootKeysLeftOut;
    BinaryPlistReader m_reader;
    std::vector<quint64> m_objectRefs;
    struct Decoded {
        bool done = false;   // false while the object is being read
        qint64 expanded = 0; // values the object stands for, itself included
        QVariant value;
    };
    // By object of the property list (not by UID), so that UIDs naming one object decode it once; only the
    // objects visited take room.
    QHash<quint64, Decoded> m_decodedObjects;
    QHash<quint64, QString> m_classNames;
    std::vector<Frame> m_frames;
    qint64 m_decoded = 0;
    qint64 m_work = 0;
    quint64 m_workCalls = 0; // for the cancellation checks
    QString m_failure;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::CodingPtr)
