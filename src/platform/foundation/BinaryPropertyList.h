#pragma once

#include "platform/foundation/PropertyList.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

namespace platform {

// Builds a binary property list ("bplist00") object by object; references are the returned numbers.
// Linear in the number of objects (strings, integers and UIDs are written once per value).
class BinaryPlistWriter {
public:
    using Ref = uint32_t;

    Ref addBool(bool value);
    Ref addInteger(qint64 value);
    Ref addUnsigned(quint64 value);
    Ref addReal(double value);
    Ref addDate(double secondsSinceReferenceDate);
    Ref addData(const QByteArray& bytes);
    Ref addString(const QString& text);
    Ref addUid(quint64 value);
    Ref addArray(const std::vector<Ref>& refs);
    Ref addDictionary(const std::vector<Ref>& keys, const std::vector<Ref>& values);
    // Writes any property-list value; false (with the reason) for a value without a property-list form.
    bool addValue(const QVariant& value, Ref* ref, QString* why);

    size_t objectCount() const { return m_entries.size(); }
    QByteArray finish(Ref top) const;

private:
    struct Entry {
        uint8_t marker; // container marker (0xA0 or 0xD0), or 0 for pre-encoded bytes
        uint32_t count;
        size_t start; // into m_bytes (encoded objects) or m_refs (containers)
        size_t length;
    };
    Ref addEncoded(const char* bytes, size_t length);
    Ref addDouble(char marker, double value);
    Ref addEncoded(const QByteArray& bytes) { return addEncoded(bytes.constData(), size_t(bytes.size())); }
    static void appendHeader(QByteArray& out, uint8_t type, quint64 count);

    std::vector<Entry> m_entries;
    QByteArray m_bytes;
    std::vector<Ref> m_refs;
    QHash<QString, Ref> m_strings;
    QHash<qint64, Ref> m_integers;
    QHash<quint64, Ref> m_uids;
    std::vector<Ref> m_denseUids; // by value; UINT32_MAX where none is written yet
    Ref m_bools[2] = {UINT32_MAX, UINT32_MAX};
};

// Random access to the objects of a binary property list, every length and reference checked against the
// data before use.
class BinaryPlistReader {
public:
    enum class Kind { Null, Bool, Integer, Real, Date, Data, String, Uid, Array, Dictionary, Set };
    struct Node {
        Kind kind = Kind::Null;
        bool boolValue = false;
        qint64 integer = 0;
        bool isUnsignedBig = false; // integer holds the bits of a value above the signed range
        double real = 0;            // reals and dates
        quint64 count = 0;          // bytes of data, characters of strings, entries of containers
        qint64 payload = 0;         // offset of the payload (data, characters, references)
        bool utf16 = false;
    };

    bool open(const QByteArray& data, Error* error, const PropertyListLimits& limits = {});

    quint64 objectCount() const { return m_objectCount; }
    quint64 topObject() const { return m_top; }
    bool node(quint64 ref, Node* node, Error* error) const;
    QString string(const Node& node) const;
    QByteArray data(const Node& node) const;
    // Whether a string node holds exactly the text (no copy for plain ASCII strings).
    bool equals(const Node& node, const QString& text) const;
    // The i-th reference of an array or set; dictionaries hold count keys followed by count values.
    quint64 reference(const Node& node, quint64 index) const;

    // A bool, integer, real, date, data or string node as a value; nullopt for the other kinds and for a date
    // that is not a finite time.
    std::optional<QVariant> scalar(const Node& node) const;
    // The whole list as QVariant values (sets are refused).
    std::optional<QVariant> toVariant(Error* error) const;

private:
    struct Visit {
        bool done = false;   // false while the object is being read (a second visit then is a cycle)
        qint64 expanded = 0; // values the object stands for, itself included
        QVariant value;
    };
    struct Walk {
        QHash<quint64, Visit> visits; // only the objects reached take room
        qint64 values = 0;
    };
    bool readUInt(qint64 offset, int size, quint64* value) const;
    std::optional<QVariant> toVariant(quint64 ref, int depth, Walk& walk, Error* error) const;

    QByteArray m_data;
    const uchar* m_bytes = nullptr;
    qint64 m_size = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_top = 0;
    qint64 m_offsetTable = 0;
    int m_maxDepth = 512;
    qint64 m_maxValues = 0;
};

} // namespace platform
