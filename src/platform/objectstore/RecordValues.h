#pragma once

#include "platform/objectstore/AttributeDescription.h"

#include <QVariant>
#include <vector>

namespace platform {

// The attribute values of one record (or one row read for it), by attribute index. A QVariant for each would take
// 32 bytes; here a number, truth value or date takes 8 in place, a text or data its own 24, and only an attribute
// of no declared type a whole QVariant. Every value still reads back as the QVariant it was set from. Copies share
// one block until one of them is written, as the saved copy of a record shares its current values.
class RecordValues {
public:
    // Where each attribute's value lives in the block; one per entity, made from its attribute types.
    class Layout {
    public:
        explicit Layout(const std::vector<AttributeType>& types);
        qsizetype count() const { return qsizetype(m_places.size()); }

    private:
        friend class RecordValues;
        enum class Place : quint8 { Number, Text, Bytes, Any };
        std::vector<Place> m_places;
        std::vector<quint32> m_offsets; // from the start of the slots
        quint32 m_slotBytes = 0;
        quint32 m_kindBytes = 0; // the kinds, rounded up so the slots stay aligned
    };

    RecordValues() = default;
    // All nil.
    explicit RecordValues(const Layout& layout);
    RecordValues(const RecordValues& other);
    RecordValues(RecordValues&& other) noexcept : m_d(other.m_d) { other.m_d = nullptr; }
    RecordValues& operator=(const RecordValues& other);
    RecordValues& operator=(RecordValues&& other) noexcept;
    ~RecordValues();

    qsizetype size() const;
    // Nil (an invalid QVariant) outside the values.
    QVariant at(qsizetype index) const;
    // Ignored outside the values.
    void set(qsizetype index, const QVariant& value);
    // As set() with a QVariant of that type would, for a row read from the store: no QVariant in between.
    void setInteger(qsizetype index, qint64 value);
    void setDouble(qsizetype index, double value);
    void setBool(qsizetype index, bool value);
    void setDate(qsizetype index, qint64 msecsSinceEpochUtc);
    void setText(qsizetype index, QString&& text);
    void setBytes(qsizetype index, QByteArray&& bytes);
    // The value at `index` read in place, as a store writes it: a number, a date, a text or bytes, or Other for
    // what only at() gives (a value of no declared type, or of another type than its attribute's).
    struct Stored {
        enum Kind : quint8 { Nil, Integer, Real, Date, Text, Bytes, Other };
        Kind kind = Nil;
        qint64 integer = 0; // Integer; Date as milliseconds since the epoch (UTC)
        double real = 0;
        const void* place = nullptr; // the QString of a Text, the QByteArray of Bytes
    };
    Stored stored(qsizetype index) const;
    // Whether both hold equal values at `index`, as QVariant's == has it.
    bool equals(qsizetype index, const RecordValues& other) const;
    // Both read the same block: what one holds, the other does.
    bool sharesWith(const RecordValues& other) const { return m_d == other.m_d; }

private:
    enum Kind : quint8 { Nil, Bool, Int, UInt, LongLong, ULongLong, Double, Float, Date, Text, Bytes, Any, Spilled };
    struct Block;
    unsigned char* kinds() const;
    unsigned char* slot(qsizetype index) const;
    QVariant* spill(qsizetype index) const;
    void detach();
    void clearAt(qsizetype index);
    // Detached and cleared at `index`, the place there when it has the given form, else null.
    void* placeFor(qsizetype index, int form);
    static Block* allocate(const Layout& layout);
    static Block* copy(const Block& from);
    static void release(Block* block);

    Block* m_d = nullptr;
};

} // namespace platform
