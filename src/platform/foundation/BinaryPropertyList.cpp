/*
 * Encodes values into the binary property list format and reads them back. The writer gives each
 * added object the next index; scalars are encoded at once into one byte buffer, while containers
 * keep only their references, because the width of a reference is known only when finish() has the
 * final object count. On the reading side open() checks the trailer and must succeed first; node()
 * then decodes one object at a time, and string(), data() and reference() rely on the bounds it
 * checked. toVariant() walks down from the top object, sharing one Walk that caches finished
 * objects and counts values.
 */
#include "platform/foundation/BinaryPropertyList.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Writes the low size bytes of the value, most significant first: 0x1234 in 2 bytes gives 0x12
// 0x34. Higher bytes are dropped silently, so the size has to come from bytesFor() or be known to
// suffice.
void appendBigEndian(QByteArray& out, quint64 value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Only 1, 2, 4 and 8 are returned, since integer markers store the size as a power of two; 70000
// would fit in 3 bytes but takes 4.
int bytesFor(quint64 value) {
    if (value < 0x100)
        return 1;
    if (value < 0x10000)
        return 2;
    if (value <= 0xFFFFFFFFull)
        return 4;
    return 8;
}

int log2Size(int size) {
    return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
}

} // namespace

// ----- writer

void BinaryPlistWriter::appendHeader(QByteArray& out, uint8_t type, quint64 count) {
    // The low four bits hold counts up to 14; 15 says that an integer object with the real count
    // follows. A 20-character ASCII string thus starts 0x5F 0x10 0x14.
    if (count < 15) {
        out.append(char(type | uint8_t(count)));
        return;
    }
    out.append(char(type | 0x0F));
    const int size = bytesFor(count);
    out.append(char(0x10 | log2Size(size)));
    appendBigEndian(out, count, size);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addEncoded(const char* bytes, size_t length) {
    // Marker 0 tells finish() to copy these bytes as they are. The start must be taken before the
    // append below moves the end of the buffer.
    m_entries.push_back({0, 0, size_t(m_bytes.size()), length});
    m_bytes.append(bytes, qsizetype(length));
    return Ref(m_entries.size() - 1);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addBool(bool value) {
    Ref& slot = m_bools[value ? 1 : 0];
    // UINT32_MAX marks a slot not written yet, so true and false each become at most one object.
    if (slot == UINT32_MAX) {
        const char marker = value ? char(0x09) : char(0x08);
        slot = addEncoded(&marker, 1);
    }
    return slot;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addInteger(qint64 value) {
    if (auto it = m_integers.constFind(value); it != m_integers.constEnd())
        return it.value();
    QByteArray bytes;
    // Negative numbers take all 8 bytes because shorter integers are read as unsigned: -1 in a
    // single byte would come back as 255.
    const int size = value < 0 ? 8 : bytesFor(quint64(value));
    bytes.append(char(0x10 | log2Size(size)));
    appendBigEndian(bytes, quint64(value), size);
    const Ref ref = addEncoded(bytes);
    m_integers.insert(value, ref);
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUnsigned(quint64 value) {
    // Values in the signed range go through addInteger() so that both entry points share one
    // object per number.
    if (value <= quint64(INT64_MAX))
        return addInteger(qint64(value));
    // Beyond the signed range the format takes a 16-byte integer.
    QByteArray bytes;
    // The low bits 4 mean 2^4 = 16 bytes: eight zero bytes, then the value. The reader recognizes
    // the zero upper half and sets isUnsignedBig.
    bytes.append(char(0x14));
    appendBigEndian(bytes, 0, 8);
    appendBigEndian(bytes, value, 8);
    return addEncoded(bytes);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDouble(char marker, double value) {
    quint64 bits;
    // Copies the bit pattern, so the bytes written are those of the IEEE double and no numeric
    // conversion takes place.
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes;
    bytes.append(marker);
    appendBigEndian(bytes, bits, 8);
    return addEncoded(bytes);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addReal(double value) {
    return addDouble(char(0x23), value);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDate(double secondsSinceReferenceDate) {
    return addDouble(char(0x33), secondsSinceReferenceDate);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addData(const QByteArray& data) {
    QByteArray bytes;
    appendHeader(bytes, 0x40, quint64(data.size()));
    bytes.append(data);
    return addEncoded(bytes);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addString(const QString& text) {
    if (auto it = m_strings.constFind(text); it != m_strings.constEnd())
        return it.value();
    // One character at or above 0x80 switches the whole string to UTF-16. In both forms the count
    // is in UTF-16 units, not bytes, so a lone U+00E9 becomes 0x61 0x00 0xE9.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    QByteArray bytes;
    if (ascii) {
        appendHeader(bytes, 0x50, quint64(text.size()));
        bytes.append(text.toLatin1());
    } else {
        appendHeader(bytes, 0x60, quint64(text.size()));
        for (QChar c : text)
            appendBigEndian(bytes, c.unicode(), 2);
    }
    const Ref ref = addEncoded(bytes);
    m_strings.insert(text, ref);
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUid(quint64 value) {
    // A keyed archive's UIDs number its objects densely, so most are found by index; the table stays within a
    // small multiple of the objects written, and other values go to the hash.
    const bool dense = value < 2 * (quint64(m_entries.size()) + 1024);
    // A table slot still at UINT32_MAX has no object yet, so the search goes on in the hash.
    if (dense && value < m_denseUids.size() && m_denseUids[size_t(value)] != UINT32_MAX)
        return m_denseUids[size_t(value)];
    // With no objects yet the dense range ends below 2048, so UID 5000 goes to the hash; from 1477
    // objects on it counts as dense, and without this lookup it would be written twice.
    if (!m_uids.isEmpty()) // a value may have been above the dense range when it came first
        if (auto it = m_uids.constFind(value); it != m_uids.constEnd())
            return it.value();
    char bytes[9];
    const int size = bytesFor(value);
    // Unlike integers, a UID stores its size minus one, not a power of two: 300 becomes 0x81 0x01
    // 0x2C.
    bytes[0] = char(0x80 | (size - 1));
    for (int i = 0; i < size; ++i)
        bytes[1 + i] = char((value >> (8 * (size - 1 - i))) & 0xFF);
    const Ref ref = addEncoded(bytes, size_t(1 + size));
    if (dense) {
        // At least doubling the table keeps the cost of rising UIDs linear overall; new slots
        // start as UINT32_MAX, meaning not written.
        if (value >= m_denseUids.size())
            m_denseUids.resize(std::max<size_t>(size_t(value) + 1, m_denseUids.size() * 2), UINT32_MAX);
        m_denseUids[size_t(value)] = ref;
    } else {
        m_uids.insert(value, ref);
    }
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addArray(const std::vector<Ref>& refs) {
    // The references are only collected here; finish() writes them once it knows their width. The
    // entry must record the size of m_refs before the insert, as that is where its own references
    // begin.
    m_entries.push_back({0xA0, uint32_t(refs.size()), m_refs.size(), refs.size()});
    m_refs.insert(m_refs.end(), refs.begin(), refs.end());
    return Ref(m_entries.size() - 1);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDictionary(const std::vector<Ref>& keys, const std::vector<Ref>& values) {
    // The count is the number of pairs, but the length covers keys and values, so three pairs take
    // six references. Both lists must be equally long, with the value for each key at the same
    // index.
    m_entries.push_back({0xD0, uint32_t(keys.size()), m_refs.size(), keys.size() * 2});
    m_refs.insert(m_refs.end(), keys.begin(), keys.end());
    m_refs.insert(m_refs.end(), values.begin(), values.end());
    return Ref(m_entries.size() - 1);
}

// Works depth first: children are added before their container, which needs their references. On
// failure *ref is not set, and children already added stay in the writer as objects nothing refers
// to.
bool BinaryPlistWriter::addValue(const QVariant& value, Ref* ref, QString* why) {
    switch (plist::numberKind(value)) {
    case plist::NumberKind::Bool:
        *ref = addBool(value.toBool());
        return true;
    case plist::NumberKind::Signed:
        *ref = addInteger(value.toLongLong());
        return true;
    case plist::NumberKind::Unsigned:
        *ref = addUnsigned(value.toULongLong());
        return true;
    case plist::NumberKind::Real:
        *ref = addReal(value.toDouble());
        return true;
    case plist::NumberKind::None:
        // Not a number, so the type switch below decides.
        break;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
        *ref = addString(value.toString());
        return true;
    case QMetaType::QByteArray:
        *ref = addData(value.toByteArray());
        return true;
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid()) {
            if (why)
                *why = QStringLiteral("an invalid date has no property-list form");
            return false;
        }
        *ref = addDate(plist::secondsSinceReferenceDate(value.toDateTime()));
        return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // Sized up front so that each recursive call can write its reference straight into its
        // slot.
        std::vector<Ref> refs(size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i)
            if (!addValue(list.at(i), &refs[size_t(i)], why))
                return false;
        *ref = addArray(refs);
        return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // Converting to a map also sorts the keys, so a hash gives the same output whatever its
        // internal order.
        const QVariantMap map = value.toMap();
        std::vector<Ref> keys, values;
        keys.reserve(size_t(map.size()));
        values.reserve(size_t(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            keys.push_back(addString(it.key()));
            Ref v;
            if (!addValue(it.value(), &v, why))
                return false;
            values.push_back(v);
        }
        *ref = addDictionary(keys, values);
        return true;
    }
    default:
        break;
    }
    // Checked apart from the switch because the id of a custom type is assigned at run time and
    // cannot be a case label.
    if (value.metaType() == QMetaType::fromType<PlistUid>()) {
        *ref = addUid(value.value<PlistUid>().value);
        return true;
    }
    if (why)
        *why = QStringLiteral("a value of type %1 has no property-list form")
                   .arg(QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "invalid"));
    return false;
}

// Lays out header, objects, offset table and trailer in that order, recording each object's
// position as it is written. The writer itself is not changed.
QByteArray BinaryPlistWriter::finish(Ref top) const {
    const size_t count = m_entries.size();
    // The width follows the highest index, not the count: 256 objects still fit one-byte
    // references, 257 need two.
    const int refSize = bytesFor(count ? count - 1 : 0);
    QByteArray out;
    // Only an estimate to avoid regrowth; the array still grows if the objects need more.
    out.reserve(qsizetype(m_bytes.size() + qsizetype(m_refs.size()) * refSize + qsizetype(count) * 5 + 64));
    out.append("bplist00", 8);
    std::vector<quint64> offsets(count);
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = m_entries[i];
        offsets[i] = quint64(out.size());
        if (e.marker == 0) {
            out.append(m_bytes.constData() + e.start, qsizetype(e.length));
            continue;
        }
        appendHeader(out, e.marker, e.count);
        for (size_t r = 0; r < e.length; ++r)
            appendBigEndian(out, m_refs[e.start + r], refSize);
    }
    const quint64 tableOffset = quint64(out.size());
    // Every object starts before the table, so a width that holds the table's own position holds
    // each offset as well.
    const int offsetSize = bytesFor(tableOffset);
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    // The trailer is exactly 32 bytes, 6 unused, 2 for the widths and three 8-byte numbers; open()
    // finds it by counting back from the end.
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

// ----- reader

bool BinaryPlistReader::readUInt(qint64 offset, int size, quint64* value) const {
    // On failure *value is left as it was, which is why callers start it at zero. More than 8
    // bytes would shift the first ones out of the result.
    if (offset < 0 || size < 1 || size > 8 || offset + size > m_size)
        return false;
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | m_bytes[offset + i];
    *value = v;
    return true;
}

bool BinaryPlistReader::open(const QByteArray& data, Error* error, const PropertyListLimits& limits) {
    // The reader keeps its own QByteArray because m_bytes points into its buffer and later calls
    // read through it.
    m_data = data;
    m_bytes = reinterpret_cast<const uchar*>(m_data.constData());
    m_size = m_data.size();
    m_maxDepth = limits.maxDepth;
    m_maxValues = limits.maxValues;
    auto fail = [&](const QString& why) {
        setError(error, plist::corruptError(why));
        // With no objects, node() and toVariant() refuse everything after a failed open, even if
        // an earlier one had succeeded.
        m_objectCount = 0;
        return false;
    };
    if (m_size > limits.maxBytes)
        return fail(QStringLiteral("the property list is larger than %1 bytes").arg(limits.maxBytes));
    // The smallest size holds the 8-byte header and the 32-byte trailer, which makes the trailer
    // reads below stay in range. Only seven characters are compared, so the last version digit may
    // differ.
    if (m_size < 8 + 32 || std::memcmp(m_bytes, "bplist0", 7) != 0)
        return fail(QStringLiteral("not a binary property list"));
    const qint64 trailer = m_size - 32;
    m_offsetSize = m_bytes[trailer + 6];
    m_refSize = m_bytes[trailer + 7];
    quint64 objects = 0, top = 0, table = 0;
    readUInt(trailer + 8, 8, &objects);
    readUInt(trailer + 16, 8, &top);
    readUInt(trailer + 24, 8, &table);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
        return fail(QStringLiteral("bad integer sizes in the trailer"));
    // The table must start within the data before the subtraction below, or it would wrap around.
    // Dividing avoids an overflowing product: with the trailer at 100, the table at 90 and 2-byte
    // offsets, at most 5 objects fit.
    if (table < 8 || table > quint64(trailer) || objects == 0 ||
        objects > (quint64(trailer) - table) / quint64(m_offsetSize))
        return fail(QStringLiteral("the offset table does not fit the data"));
    if (top >= objects)
        return fail(QStringLiteral("the top object is out of range"));
    m_objectCount = objects;
    m_top = top;
    m_offsetTable = qint64(table);
    return true;
}

// Decodes the marker and length of one object, plus the value if it is a fixed-size scalar.
// References inside a container are not followed, so a bad one shows up only when it is itself
// passed here.
bool BinaryPlistReader::node(quint64 ref, Node* n, Error* error) const {
    auto fail = [&](const QString& why) {
        setError(error, plist::corruptError(QStringLiteral("object %1: %2").arg(ref).arg(why)));
        return false;
    };
    if (ref >= m_objectCount)
        return fail(QStringLiteral("reference out of range"));
    quint64 offset = 0;
    readUInt(m_offsetTable + qint64(ref) * m_offsetSize, m_offsetSize, &offset);
    // Objects lie between the 8-byte header and the offset table, so at least the marker byte can
    // be read.
    if (offset < 8 || offset >= quint64(m_offsetTable))
        return fail(QStringLiteral("offset out of range"));
    const qint64 end = m_offsetTable;
    qint64 pos = qint64(offset);
    const uint8_t marker = m_bytes[pos++];
    const int type = marker >> 4;
    const int info = marker & 0x0F;
    *n = Node{};
    // Moves pos past the length integer when there is one, so the payload starts at pos
    // afterwards.
    auto readCount = [&](quint64* count) {
        if (info < 15) {
            *count = quint64(info);
            return true;
        }
        if (pos >= end)
            return false;
        const uint8_t intMarker = m_bytes[pos++];
        if ((intMarker >> 4) != 1 || (intMarker & 0x0F) > 3)
            return false;
        const int size = 1 << (intMarker & 0x0F);
        if (pos + size > end || !readUInt(pos, size, count))
            return false;
        pos += size;
        return true;
    };
    // Every payload must lie before the offset table; counts are checked by division so they cannot overflow.
    auto fits = [&](quint64 count, quint64 unit) { return count <= quint64(end - pos) / unit; };
    switch (type) {
    case 0x0:
        if (info == 0x0)
            n->kind = Kind::Null;
        else if (info == 0x8 || info == 0x9) {
            n->kind = Kind::Bool;
            n->boolValue = info == 0x9;
        } else
            return fail(QStringLiteral("unknown marker"));
        return true;
    case 0x1: {
        if (info > 4)
            return fail(QStringLiteral("bad integer size"));
        const int size = 1 << info;
        if (!fits(quint64(size), 1))
            return fail(QStringLiteral("integer beyond the data"));
        n->kind = Kind::Integer;
        if (size == 16) {
            quint64 high = 0, low = 0;
            readUInt(pos, 8, &high);
            readUInt(pos + 8, 8, &low);
            // A 16-byte integer is accepted only if 64 bits can hold it: a zero upper half gives a
            // non-negative value, an upper half of all ones needs the top bit of the lower half
            // set. All ones in both halves is -1.
            if (high == 0) {
                n->isUnsignedBig = low > quint64(INT64_MAX);
            } else if (high != ~0ull || low <= quint64(INT64_MAX)) {
                return fail(QStringLiteral("integer beyond 64 bits"));
            }
            n->integer = qint64(low);
        } else {
            quint64 v = 0;
            readUInt(pos, size, &v);
            n->integer = qint64(v); // 8-byte integers are signed, shorter ones unsigned
        }
        return true;
    }
    case 0x2:
    case 0x3: {
        // Reals have 4 or 8 bytes, dates only 8.
        if (!(info == 2 || info == 3) || (type == 0x3 && info != 3))
            return fail(QStringLiteral("bad real size"));
        const int size = 1 << info;
        if (!fits(quint64(size), 1))
            return fail(QStringLiteral("real beyond the data"));
        quint64 bits = 0;
        readUInt(pos, size, &bits);
        if (size == 4) {
            const uint32_t b = uint32_t(bits);
            float f;
            std::memcpy(&f, &b, sizeof f);
            n->real = f;
        } else {
            std::memcpy(&n->real, &bits, sizeof n->real);
        }
        n->kind = type == 0x2 ? Kind::Real : Kind::Date;
        return true;
    }
    case 0x4:
    case 0x5:
    case 0x6:
    case 0xA:
    case 0xC:
    case 0xD: {
        quint64 count = 0;
        if (!readCount(&count))
            return fail(QStringLiteral("bad length"));
        // Bytes per counted item. A dictionary entry is two references, so 3 entries with 2-byte
        // references need 12 bytes.
        quint64 unit = 1;
        if (type == 0x6)
            unit = 2;
        else if (type == 0xA || type == 0xC)
            unit = quint64(m_refSize);
        else if (type == 0xD)
            unit = quint64(m_refSize) * 2;
        if (!fits(count, unit))
            return fail(QStringLiteral("length %1 beyond the data").arg(count));
        n->count = count;
        n->payload = pos;
        n->kind = type == 0x4   ? Kind::Data
                  : type == 0x5 ? Kind::String
                  : type == 0x6 ? Kind::String
                  : type == 0xA ? Kind::Array
                  : type == 0xC ? Kind::Set
                                : Kind::Dictionary;
        n->utf16 = type == 0x6;
        return true;
    }
    case 0x8: {
        const int size = info + 1;
        if (size > 8 || !fits(quint64(size), 1))
            return fail(QStringLiteral("bad UID"));
        quint64 v = 0;
        readUInt(pos, size, &v);
        n->kind = Kind::Uid;
        // Held as bits in the signed field; toVariant() casts them back to unsigned.
        n->integer = qint64(v);
        return true;
    }
    default:
        return fail(QStringLiteral("unknown marker"));
    }
}

// The node must come from node() on the same open data, as the payload range is not checked again
// here.
QString BinaryPlistReader::string(const Node& node) const {
    if (!node.utf16)
        return QString::fromLatin1(reinterpret_cast<const char*>(m_bytes + node.payload), qsizetype(node.count));
    QString s(qsizetype(node.count), Qt::Uninitialized);
    QChar* out = s.data();
    for (quint64 i = 0; i < node.count; ++i)
        out[i] =
            QChar(char16_t((m_bytes[node.payload + qint64(2 * i)] << 8) | m_bytes[node.payload + qint64(2 * i) + 1]));
    return s;
}

QByteArray BinaryPlistReader::data(const Node& node) const {
    return QByteArray(reinterpret_cast<const char*>(m_bytes + node.payload), qsizetype(node.count));
}

bool BinaryPlistReader::equals(const Node& node, const QString& text) const {
    // Both counts are in UTF-16 units, so a different length settles it without reading any
    // characters.
    if (node.kind != Kind::String || node.count != quint64(text.size()))
        return false;
    if (node.utf16)
        return string(node) == text;
    const uchar* p = m_bytes + node.payload;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).unicode() != p[i])
            return false;
    return true;
}

// The index is not compared with the count. Callers keep it below count, or below twice the count
// for a dictionary, where the value of key i is at count + i.
quint64 BinaryPlistReader::reference(const Node& node, quint64 index) const {
    quint64 v = 0;
    readUInt(node.payload + qint64(index) * m_refSize, m_refSize, &v);
    return v;
}

std::optional<QVariant> BinaryPlistReader::scalar(const Node& n) const {
    switch (n.kind) {
    case Kind::Bool:
        return QVariant(n.boolValue);
    case Kind::Integer:
        return n.isUnsignedBig ? QVariant(quint64(n.integer)) : QVariant(n.integer);
    case Kind::Real:
        return QVariant(n.real);
    case Kind::Date: {
        const QDateTime date = plist::dateFromSecondsSinceReferenceDate(n.real);
        // An invalid date gives nullopt here, which toVariant() tells apart from the other kinds
        // to report its own error.
        return date.isValid() ? std::optional<QVariant>(date) : std::nullopt;
    }
    case Kind::Data:
        return QVariant(data(n));
    case Kind::String:
        return QVariant(string(n));
    default:
        return std::nullopt;
    }
}

std::optional<QVariant> BinaryPlistReader::toVariant(Error* error) const {
    if (m_objectCount == 0) {
        setError(error, plist::corruptError(QStringLiteral("no property list is open")));
        return std::nullopt;
    }
    Walk walk;
    return toVariant(m_top, 0, walk, error);
}

std::optional<QVariant> BinaryPlistReader::toVariant(quint64 ref, int depth, Walk& walk, Error* error) const {
    if (depth > m_maxDepth) {
        setError(error, plist::corruptError(QStringLiteral("nested deeper than %1").arg(m_maxDepth)));
        return std::nullopt;
    }
    // Every object is read once; a shared one counts again wherever it appears.
    auto known = walk.visits.constFind(ref);
    // The iterator is used only before the recursion, because inserting into the hash can
    // invalidate it.
    const bool done = known != walk.visits.constEnd() && known->done;
    // A finished object adds its full expanded size without being walked again. Arrays that each
    // hold the one before twice double the total per level, so the limit is reached without
    // building all those values.
    walk.values += done ? known->expanded : 1;
    if (walk.values > m_maxValues) {
        setError(error, plist::corruptError(QStringLiteral("more than %1 values").arg(m_maxValues)));
        return std::nullopt;
    }
    if (done)
        return known->value;
    // An entry that is not done belongs to a container still being read further up the call chain,
    // so this reference closes a cycle.
    if (known != walk.visits.constEnd()) {
        setError(error, plist::corruptError(QStringLiteral("object %1 contains itself").arg(ref)));
        return std::nullopt;
    }
    // Taken after the object has counted itself, hence the + 1 when its size is stored: an array
    // of three integers goes from 1 to 4 and is stored as 4 - 1 + 1 = 4.
    const qint64 valuesBefore = walk.values;
    Node n;
    if (!node(ref, &n, error))
        return std::nullopt;
    QVariant result;
    if (auto value = scalar(n)) {
        result = *value;
    } else if (n.kind == Kind::Uid) {
        result = QVariant::fromValue(PlistUid{quint64(n.integer)});
    } else if (n.kind == Kind::Date) {
        setError(error, plist::corruptError(QStringLiteral("object %1 is a date that is not a finite time").arg(ref)));
        return std::nullopt;
    } else if (n.kind == Kind::Array) {
        // The open mark has to be in place before the children are read, or a cycle would only end
        // at the depth or value limit.
        walk.visits.insert(ref, Visit{});
        QVariantList list;
        list.reserve(qsizetype(n.count));
        for (quint64 i = 0; i < n.count; ++i) {
            auto v = toVariant(reference(n, i), depth + 1, walk, error);
            if (!v)
                return std::nullopt;
            list.append(*v);
        }
        result = list;
    } else if (n.kind == Kind::Dictionary) {
        walk.visits.insert(ref, Visit{});
        QVariantMap map;
        for (quint64 i = 0; i < n.count; ++i) {
            Node key;
            // Keys are decoded directly, so they count neither as values nor towards the depth.
            if (!node(reference(n, i), &key, error))
                return std::nullopt;
            if (key.kind != Kind::String) {
                setError(error,
                         plist::corruptError(QStringLiteral("object %1 has a key that is not a string").arg(ref)));
                return std::nullopt;
            }
            auto v = toVariant(reference(n, n.count + i), depth + 1, walk, error);
            if (!v)
                return std::nullopt;
            // If a key is repeated, the later value replaces the earlier one.
            map.insert(string(key), *v);
        }
        result = map;
    } else {
        // Nulls and sets end up here.
        setError(error, plist::corruptError(QStringLiteral("object %1 has no property-list form").arg(ref)));
        return std::nullopt;
    }
    // Replaces the open mark, if any, with the finished value, so later references reuse it.
    walk.visits.insert(ref, Visit{true, walk.values - valuesBefore + 1, result});
    return result;
}

} // namespace platform
