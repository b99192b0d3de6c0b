/*
 * Keeps one record's attribute values in a single malloc'd block: a 24-byte header, one kind byte
 * per attribute, then one slot per attribute at the offsets its Layout gives. The kind byte says
 * what the slot holds, so reads look at the kind first and writes clear the old value before
 * putting the new one in. Handles share a block through its reference count, and a write goes
 * through detach() so that other handles don't see it. The block keeps only a pointer to its
 * Layout, so the Layout has to outlive the blocks made from it.
 */
#include "platform/objectstore/RecordValues.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

struct RecordValues::Block {
    QAtomicInt ref{1};
    quint32 count = 0;
    const Layout* layout = nullptr;
    // Values that fit no place of their attribute (an unexpected type), one per index once any needs it.
    QVariant* spills = nullptr;
};

namespace {

constexpr quint32 kAlign = 8;
// Rounds up to the next multiple of 8: 13 gives (13 + 7) / 8 * 8 = 16, and 24 stays 24.
constexpr quint32 roundUp(quint32 n) { return (n + kAlign - 1) / kAlign * kAlign; }
constexpr quint32 kHeaderBytes = 24; // the block's header, checked where a block is made

} // namespace

static_assert(sizeof(QString) <= 24 && sizeof(QByteArray) <= 24 && sizeof(QVariant) <= 32);

// Lays the slots out one after another. For String, a number type and Undefined, with a 24-byte
// QString and a 32-byte QVariant, the offsets are 0, 24 and 32, m_slotBytes is 64 and the three
// kind bytes round up to 8.
RecordValues::Layout::Layout(const std::vector<AttributeType>& types) {
    quint32 offset = 0;
    for (AttributeType type : types) {
        Place place = Place::Number;
        quint32 bytes = 8;
        if (type == AttributeType::String) {
            place = Place::Text;
            bytes = quint32(sizeof(QString));
        } else if (type == AttributeType::Binary) {
            place = Place::Bytes;
            bytes = quint32(sizeof(QByteArray));
        } else if (type == AttributeType::Undefined) {
            place = Place::Any;
            bytes = quint32(sizeof(QVariant));
        }
        m_places.push_back(place);
        m_offsets.push_back(offset);
        offset += roundUp(bytes);
    }
    m_slotBytes = offset;
    m_kindBytes = roundUp(quint32(types.size()));
}

RecordValues::Block* RecordValues::allocate(const Layout& layout) {
    static_assert(sizeof(Block) <= kHeaderBytes);
    void* memory = std::malloc(kHeaderBytes + layout.m_kindBytes + layout.m_slotBytes);
    if (!memory)
        throw std::bad_alloc();
    Block* block = new (memory) Block;
    block->count = quint32(layout.count());
    block->layout = &layout;
    // The slots stay raw memory; a Nil kind byte is what tells clearAt() and copy() that no object
    // lives there.
    std::memset(static_cast<unsigned char*>(memory) + kHeaderBytes, Nil, layout.m_kindBytes);
    return block;
}

RecordValues::RecordValues(const Layout& layout) : m_d(allocate(layout)) {}

RecordValues::RecordValues(const RecordValues& other) : m_d(other.m_d) {
    if (m_d)
        m_d->ref.ref();
}

RecordValues& RecordValues::operator=(const RecordValues& other) {
    // The other block gains its reference before the old one is released, so assigning a handle to
    // itself, or to one sharing its block, can't bring the count to zero in between.
    if (other.m_d)
        other.m_d->ref.ref();
    release(m_d);
    m_d = other.m_d;
    return *this;
}

RecordValues& RecordValues::operator=(RecordValues&& other) noexcept {
    if (this != &other) {
        release(m_d);
        m_d = other.m_d;
        other.m_d = nullptr;
    }
    return *this;
}

RecordValues::~RecordValues() { release(m_d); }

qsizetype RecordValues::size() const { return m_d ? qsizetype(m_d->count) : 0; }

unsigned char* RecordValues::kinds() const { return reinterpret_cast<unsigned char*>(m_d) + kHeaderBytes; }

// With slot offsets 0, 24 and 32 and 8 kind bytes, index 1 is at byte 24 + 8 + 24 = 56 of the
// block. The index has to be in range, as nothing checks it here.
unsigned char* RecordValues::slot(qsizetype index) const {
    return kinds() + m_d->layout->m_kindBytes + m_d->layout->m_offsets[size_t(index)];
}

QVariant* RecordValues::spill(qsizetype index) const { return m_d->spills + index; }

void RecordValues::release(Block* block) {
    // deref() gives false when the count drops to zero, so only the last holder goes on to free
    // the block.
    if (!block || block->ref.deref())
        return;
    // A temporary handle lends clearAt() the block to destroy each held object. Its pointer is
    // nulled afterwards, or its own destructor would release the block a second time.
    RecordValues owner;
    owner.m_d = block;
    for (qsizetype i = 0; i < qsizetype(block->count); ++i)
        owner.clearAt(i);
    owner.m_d = nullptr;
    delete[] block->spills;
    block->~Block();
    std::free(block);
}

// Ends the life of whatever the slot holds and leaves it Nil. It doesn't detach, so the caller has
// to be the block's only holder.
void RecordValues::clearAt(qsizetype index) {
    unsigned char& kind = kinds()[index];
    void* place = slot(index);
    switch (kind) {
    case Text:
        static_cast<QString*>(place)->~QString();
        break;
    case Bytes:
        static_cast<QByteArray*>(place)->~QByteArray();
        break;
    case Any:
        static_cast<QVariant*>(place)->~QVariant();
        break;
    // The spill array's elements live until the block is freed, so this one is emptied, not
    // destroyed.
    case Spilled:
        *spill(index) = QVariant();
        break;
    default:
        break;
    }
    kind = Nil;
}

RecordValues::Block* RecordValues::copy(const Block& from) {
    RecordValues source;
    // Borrows the block without taking a reference, which is why the pointer is nulled before this
    // handle goes out of scope.
    source.m_d = const_cast<Block*>(&from);
    RecordValues target;
    target.m_d = allocate(*from.layout);
    for (qsizetype i = 0; i < qsizetype(from.count); ++i) {
        const unsigned char kind = source.kinds()[i];
        void* to = target.slot(i);
        const void* at = source.slot(i);
        switch (kind) {
        case Text:
            new (to) QString(*static_cast<const QString*>(at));
            break;
        case Bytes:
            new (to) QByteArray(*static_cast<const QByteArray*>(at));
            break;
        case Any:
            new (to) QVariant(*static_cast<const QVariant*>(at));
            break;
        case Spilled:
            if (!target.m_d->spills)
                target.m_d->spills = new QVariant[from.count];
            *target.spill(i) = *source.spill(i);
            break;
        case Nil:
            break;
        default:
            std::memcpy(to, at, 8);
            break;
        }
        target.kinds()[i] = kind;
    }
    source.m_d = nullptr;
    Block* made = target.m_d;
    target.m_d = nullptr;
    return made;
}

void RecordValues::detach() {
    // A count of 1 means this handle is the sole holder and may write in place. The copy is made
    // before the release because copy() reads the old block.
    if (m_d && m_d->ref.loadRelaxed() != 1) {
        Block* own = copy(*m_d);
        release(m_d);
        m_d = own;
    }
}

namespace {

struct Number {
    union {
        qint64 i;
        quint64 u;
        double d;
    };
};

} // namespace

QVariant RecordValues::at(qsizetype index) const {
    if (!m_d || index < 0 || index >= qsizetype(m_d->count))
        return {};
    const void* place = slot(index);
    Number n;
    // Each slot has at least 8 bytes, so this read stays inside it whatever the kind; the number
    // is used only by the kinds that stored one.
    std::memcpy(&n, place, 8);
    switch (kinds()[index]) {
    case Nil:
        return {};
    case Bool:
        return QVariant(n.u != 0);
    case Int:
        return QVariant(int(n.i));
    case UInt:
        return QVariant(uint(n.u));
    case LongLong:
        return QVariant(qlonglong(n.i));
    case ULongLong:
        return QVariant(qulonglong(n.u));
    case Double:
        return QVariant(n.d);
    case Float:
        return QVariant(float(n.d));
    case Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(n.i, Qt::UTC));
    case Text:
        return QVariant(*static_cast<const QString*>(place));
    case Bytes:
        return QVariant(*static_cast<const QByteArray*>(place));
    case Any:
        return *static_cast<const QVariant*>(place);
    case Spilled:
        return *spill(index);
    }
    return {};
}

// A Text or Bytes result points into the block's slot, so it must not be used after that value is
// overwritten or the block is freed.
RecordValues::Stored RecordValues::stored(qsizetype index) const {
    Stored out;
    if (!m_d || index < 0 || index >= qsizetype(m_d->count))
        return out;
    const void* place = slot(index);
    Number n;
    std::memcpy(&n, place, 8);
    switch (kinds()[index]) {
    case Nil:
        break;
    case Bool:
        out.kind = Stored::Integer;
        out.integer = n.u != 0 ? 1 : 0;
        break;
    case Int:
        out.kind = Stored::Integer;
        out.integer = int(n.i);
        break;
    case UInt:
        out.kind = Stored::Integer;
        out.integer = qint64(uint(n.u));
        break;
    case LongLong:
    case ULongLong:
        out.kind = Stored::Integer;
        out.integer = n.i;
        break;
    case Double:
    case Float:
        out.kind = Stored::Real;
        out.real = n.d;
        break;
    case Date:
        out.kind = Stored::Date;
        out.integer = n.i;
        break;
    case Text:
        out.kind = Stored::Text;
        out.place = place;
        break;
    case Bytes:
        out.kind = Stored::Bytes;
        out.place = place;
        break;
    default:
        out.kind = Stored::Other;
        break;
    }
    return out;
}

void RecordValues::set(qsizetype index, const QVariant& value) {
    if (!m_d || index < 0 || index >= qsizetype(m_d->count))
        return;
    detach();
    clearAt(index);
    // An invalid QVariant leaves the Nil that clearAt() wrote; a valid one holding a null QString
    // is still a value and is kept.
    if (!value.isValid())
        return;
    void* place = slot(index);
    unsigned char& kind = kinds()[index];
    const int type = value.metaType().id();
    Number n;
    // Each number case below fills all 8 bytes, narrower integers widened to 64 bits, so equals()
    // can compare such slots byte by byte.
    n.u = 0;
    switch (m_d->layout->m_places[size_t(index)]) {
    case Layout::Place::Number:
        switch (type) {
        case QMetaType::Bool:
            kind = Bool;
            n.u = *static_cast<const bool*>(value.constData()) ? 1 : 0;
            break;
        case QMetaType::Int:
            kind = Int;
            n.i = *static_cast<const int*>(value.constData());
            break;
        case QMetaType::UInt:
            kind = UInt;
            n.u = *static_cast<const uint*>(value.constData());
            break;
        case QMetaType::LongLong:
            kind = LongLong;
            n.i = *static_cast<const qlonglong*>(value.constData());
            break;
        case QMetaType::ULongLong:
            kind = ULongLong;
            n.u = *static_cast<const qulonglong*>(value.constData());
            break;
        case QMetaType::Double:
            kind = Double;
            n.d = *static_cast<const double*>(value.constData());
            break;
        case QMetaType::Float:
            kind = Float;
            n.d = double(*static_cast<const float*>(value.constData()));
            break;
        case QMetaType::QDateTime: {
            const QDateTime& date = *static_cast<const QDateTime*>(value.constData());
            // Only a valid UTC date fits, since milliseconds alone couldn't bring back another
            // time zone or an invalid date; those spill as whole QVariants.
            if (date.isValid() && date.timeSpec() == Qt::UTC) {
                kind = Date;
                n.i = date.toMSecsSinceEpoch();
            }
            break;
        }
        default:
            break;
        }
        // Still Nil when no case took the value, such as a QString given to a number attribute,
        // which then spills.
        if (kind != Nil) {
            std::memcpy(place, &n, 8);
            return;
        }
        break;
    case Layout::Place::Text:
        if (type == QMetaType::QString) {
            new (place) QString(*static_cast<const QString*>(value.constData()));
            kind = Text;
            return;
        }
        break;
    case Layout::Place::Bytes:
        if (type == QMetaType::QByteArray) {
            new (place) QByteArray(*static_cast<const QByteArray*>(value.constData()));
            kind = Bytes;
            return;
        }
        break;
    case Layout::Place::Any:
        new (place) QVariant(value);
        kind = Any;
        return;
    }
    // Made with one element per attribute at the first need, then kept until the block is freed.
    if (!m_d->spills)
        m_d->spills = new QVariant[m_d->count];
    *spill(index) = value;
    kind = Spilled;
}

// On null nothing has been changed, and the setters below fall back to set(), which finds another
// form for the value or ignores a bad index. Otherwise the slot is raw memory marked Nil until the
// caller fills it and writes the kind.
void* RecordValues::placeFor(qsizetype index, int form) {
    if (!m_d || index < 0 || index >= qsizetype(m_d->count) || int(m_d->layout->m_places[size_t(index)]) != form)
        return nullptr;
    detach();
    clearAt(index);
    return slot(index);
}

void RecordValues::setInteger(qsizetype index, qint64 value) {
    if (void* place = placeFor(index, int(Layout::Place::Number))) {
        std::memcpy(place, &value, 8);
        kinds()[index] = LongLong;
    } else {
        set(index, QVariant(qlonglong(value)));
    }
}

void RecordValues::setDouble(qsizetype index, double value) {
    if (void* place = placeFor(index, int(Layout::Place::Number))) {
        std::memcpy(place, &value, 8);
        kinds()[index] = Double;
    } else {
        set(index, QVariant(value));
    }
}

void RecordValues::setBool(qsizetype index, bool value) {
    if (void* place = placeFor(index, int(Layout::Place::Number))) {
        const quint64 bits = value ? 1 : 0;
        std::memcpy(place, &bits, 8);
        kinds()[index] = Bool;
    } else {
        set(index, QVariant(value));
    }
}

void RecordValues::setDate(qsizetype index, qint64 msecs) {
    if (void* place = placeFor(index, int(Layout::Place::Number))) {
        std::memcpy(place, &msecs, 8);
        kinds()[index] = Date;
    } else {
        set(index, QVariant(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)));
    }
}

void RecordValues::setText(qsizetype index, QString&& text) {
    if (void* place = placeFor(index, int(Layout::Place::Text))) {
        new (place) QString(std::move(text));
        kinds()[index] = Text;
    } else {
        set(index, QVariant(text));
    }
}

void RecordValues::setBytes(qsizetype index, QByteArray&& bytes) {
    if (void* place = placeFor(index, int(Layout::Place::Bytes))) {
        new (place) QByteArray(std::move(bytes));
        kinds()[index] = Bytes;
    } else {
        set(index, QVariant(bytes));
    }
}

// Each side finds its slot through its own layout, so the two records may have different layouts.
// When the kinds differ the QVariants are compared, so an Int 5 equals a LongLong 5.
bool RecordValues::equals(qsizetype index, const RecordValues& other) const {
    if (m_d == other.m_d)
        return true;
    if (!m_d || !other.m_d || index >= qsizetype(m_d->count) || index >= qsizetype(other.m_d->count))
        return at(index) == other.at(index);
    const unsigned char kind = kinds()[index];
    if (kind != other.kinds()[index])
        return at(index) == other.at(index);
    const void* mine = slot(index);
    const void* theirs = other.slot(index);
    switch (kind) {
    case Nil:
        return true;
    // Compared as numbers, because 0.0 and -0.0 are equal but differ in their bytes.
    case Double:
    case Float: {
        Number a, b;
        std::memcpy(&a, mine, 8);
        std::memcpy(&b, theirs, 8);
        return a.d == b.d;
    }
    case Text:
        return *static_cast<const QString*>(mine) == *static_cast<const QString*>(theirs);
    case Bytes:
        return *static_cast<const QByteArray*>(mine) == *static_cast<const QByteArray*>(theirs);
    case Any:
        return *static_cast<const QVariant*>(mine) == *static_cast<const QVariant*>(theirs);
    case Spilled:
        return *spill(index) == *other.spill(index);
    // Integers, truth values and dates: equal values of one kind have the same 8 bytes, as set()
    // and the direct setters store them alike.
    default:
        return std::memcmp(mine, theirs, 8) == 0;
    }
}

} // namespace platform
