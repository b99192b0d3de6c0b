/*
 * Converts property lists between bytes and QVariant trees, in both directions. Reading checks the
 * size, then looks at the prefix: binary data goes to BinaryPlistReader, and everything else is
 * parsed by libplist into a node tree that fromNode copies recursively into Qt values. Writing
 * goes to BinaryPlistWriter or, for XML, through toNode, which builds a libplist tree for the
 * library to print. libplist trees are owned by a PlistHolder while they are walked, built or
 * printed, and the thread's numeric locale is switched only around the library's XML calls.
 * Failures come back as an empty optional with the reason in the Error.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/BinaryPropertyList.h"

#include <QDateTime>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <plist/plist.h>

namespace platform::plist {

namespace {

// libplist reads and writes XML reals with the C library's strtod and printf, which follow the process's numeric
// locale: under a comma-decimal one "1.5" would read as 1. The C locale for this thread while it works.
class CNumericLocale {
public:
    // If the C locale cannot be created, m_c is null, the thread's locale is left alone and the
    // destructor does nothing.
    CNumericLocale() : m_c(newlocale(LC_NUMERIC_MASK, "C", nullptr)), m_previous(m_c ? uselocale(m_c) : nullptr) {}
    ~CNumericLocale() {
        if (m_c) {
            // The thread must leave the locale before it is freed: freeing one still in use is
            // undefined.
            uselocale(m_previous);
            freelocale(m_c);
        }
    }
    // A copy would restore and free the same locale a second time.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    // Must stay declared before m_previous, whose initializer reads it.
    locale_t m_c;
    locale_t m_previous;
};

// Freeing a node frees its children too, so only the root of a tree may be held; a node already
// put in a container belongs to that container.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(plist_t(node)); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

// The library's date accessors take whole seconds as int32_t (years 1933 to 2069 only), but its nodes keep
// a double: dates go in and out through a one-object binary list, which carries that double exactly.
double dateNodeSeconds(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    // Copies the library's buffer, so that it can be freed at once; a null buffer counts as length
    // 0.
    const QByteArray data(bytes, bytes ? qsizetype(length) : 0);
    std::free(bytes);
    BinaryPlistReader reader;
    BinaryPlistReader::Node date;
    // NaN stands for failure here: dateFromSecondsSinceReferenceDate turns it into an invalid
    // date, which fromNode reports as corrupt data.
    if (!reader.open(data, nullptr) || !reader.node(reader.topObject(), &date, nullptr) ||
        date.kind != BinaryPlistReader::Kind::Date)
        return std::nan("");
    return date.real;
}

// The caller owns the node. It stays null if the library does not accept the bytes, which toNode
// checks.
plist_t newDateNode(double seconds) {
    BinaryPlistWriter writer;
    const QByteArray data = writer.finish(writer.addDate(seconds));
    plist_t node = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &node);
    return node;
}

// Years the XML date form ("YYYY-MM-DDTHH:MM:SSZ") writes and reads back.
bool hasXmlDateForm(const QDateTime& date) {
    // The year is judged in UTC, as the XML form is written: 00:30 on 1 January 10000 at +01:00 is
    // still 9999 and passes.
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

// Takes ownership of a string the library allocated and frees it; null gives an empty string.
QString takeString(char* text) {
    QString s = QString::fromUtf8(text ? text : "");
    std::free(text);
    return s;
}

// Copies a node and everything below it; the tree stays the caller's. The root has depth 0, so
// with maxDepth 512 a value at depth 512 is still read and one at 513 is refused. A failure
// anywhere below abandons the whole result, not just the one element.
std::optional<QVariant> fromNode(plist_t node, int depth, const PropertyListLimits& limits, Error* error) {
    if (depth > limits.maxDepth) {
        setError(error, corruptError(QStringLiteral("nested deeper than %1").arg(limits.maxDepth)));
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return QVariant(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(qint64(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING: {
        // Read with its length: the library's copying getter asserts that the text holds no NUL.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text ? text : "", text ? qsizetype(length) : 0));
    }
    case PLIST_DATE: {
        const QDateTime date = dateFromSecondsSinceReferenceDate(dateNodeSeconds(node));
        if (!date.isValid()) {
            setError(error, corruptError(QStringLiteral("a date that is not a finite time")));
            return std::nullopt;
        }
        return QVariant(date);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes, qsizetype(length));
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return QVariant::fromValue(PlistUid{v});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            auto v = fromNode(item, depth + 1, limits, error);
            if (!v) {
                // The iterator is ours to free on both ways out, while the items are only borrowed
                // from the array.
                std::free(it);
                return std::nullopt;
            }
            list.append(*v);
        }
        std::free(it);
        return QVariant(list);
    }
    case PLIST_DICT: {
        // The XML form writes a UID as a dictionary with the single key "CF$UID".
        if (plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, "CF$UID");
            // Only an integer value makes it a UID: a single "CF$UID" key holding a string is read
            // as an ordinary map.
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                uint64_t v = 0;
                plist_get_uint_val(uid, &v);
                return QVariant::fromValue(PlistUid{v});
            }
        }
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            // Takes the key before descending, so that it is freed even when the value fails.
            const QString k = takeString(key);
            auto v = fromNode(item, depth + 1, limits, error);
            if (!v) {
                std::free(it);
                return std::nullopt;
            }
            map.insert(k, *v);
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        setError(error, corruptError(QStringLiteral("an element of unknown type")));
        return std::nullopt;
    }
}

// Builds a node the caller must free or hand to a container. Null means failure, with the reason
// in why when that is given; the innermost reason passes up unchanged. Numbers are sorted out
// first by numberKind, and the rest by stored type.
plist_t toNode(const QVariant& value, QString* why) {
    switch (numberKind(value)) {
    case NumberKind::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case NumberKind::Signed:
    case NumberKind::Unsigned:
        return plist_new_uint(uint64_t(value.toULongLong()));
    case NumberKind::Real:
        return plist_new_real(value.toDouble());
    case NumberKind::None:
        break;
    }
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::QString: {
        const QString text = value.toString();
        // The library takes NUL-terminated text, so "a\0b" would be silently cut to "a".
        if (text.contains(QChar(0))) {
            if (why)
                *why = QStringLiteral("a string holding a NUL character has no XML form");
            return nullptr;
        }
        return plist_new_string(text.toUtf8().constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        // Fractions are rounded down, not towards zero: half a second before the reference date is
        // -0.5, which becomes -1 (23:59:59) rather than 0, the following midnight.
        const QDateTime date = value.toDateTime();
        if (!date.isValid() || !hasXmlDateForm(date)) {
            if (why)
                *why = date.isValid() ? QStringLiteral("a date outside the years 1 to 9999 has no XML form")
                                      : QStringLiteral("an invalid date has no property-list form");
            return nullptr;
        }
        // The XML form holds whole seconds.
        plist_t node = newDateNode(std::floor(secondsSinceReferenceDate(date)));
        if (!node && why)
            *why = QStringLiteral("the date could not be converted");
        return node;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // Owns the unfinished array, so that an early return frees it with the items already
        // appended.
        PlistHolder array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t node = toNode(item, why);
            if (!node)
                return nullptr;
            // The array takes over the node, which must not be freed separately from here on.
            plist_array_append_item(plist_t(array.get()), node);
        }
        return plist_t(array.release());
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        PlistHolder dict(plist_new_dict());
        // Hashes become maps as well, so keys are written in sorted order whatever the hash's own
        // order. The named copy also keeps both iterators on one container.
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it.key().contains(QChar(0))) {
                if (why)
                    *why = QStringLiteral("a key holding a NUL character has no XML form");
                return nullptr;
            }
            plist_t node = toNode(it.value(), why);
            if (!node)
                return nullptr;
            plist_dict_set_item(plist_t(dict.get()), it.key().toUtf8().constData(), node);
        }
        return plist_t(dict.release());
    }
    default:
        break;
    }
    // PlistUid gets its type id at run time, so it cannot be a case label above.
    if (value.metaType() == QMetaType::fromType<PlistUid>())
        return plist_new_uid(value.value<PlistUid>().value);
    // An invalid QVariant also ends here, and its null type name is replaced by "invalid". One
    // such value inside a list or map makes the whole write fail.
    if (why)
        *why = QStringLiteral("a value of type %1 has no property-list form")
                   .arg(QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "invalid"));
    return nullptr;
}

} // namespace

// Goes by the stored type, not by what could be converted: the string "1" is None and so stays a
// string.
NumberKind numberKind(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return NumberKind::Bool;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return NumberKind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return NumberKind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberKind::Real;
    default:
        return NumberKind::None;
    }
}

double secondsSinceReferenceDate(const QDateTime& date) {
    if (!date.isValid())
        return std::nan("");
    // For example, 1.5 seconds past the reference date is 978307201500 ms, then 978307201.5 s, and
    // 1.5 after the offset is taken off.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kPlistReferenceDateOffset;
}

QDateTime dateFromSecondsSinceReferenceDate(double seconds) {
    // About 31 million years either way: milliseconds stay far inside qint64 and QDateTime's range.
    constexpr double kLimit = 1e15;
    // NaN needs the finite test, since it compares false with the limit. At the limit the product
    // below is about 1e18, against a qint64 maximum of about 9.2e18.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit)
        return {};
    // Rounds to the nearest millisecond, because many decimal fractions are not exact in a double
    // and truncating could lose one.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kPlistReferenceDateOffset) * 1000.0)),
                                          Qt::UTC);
}

Error corruptError(const QString& why) {
    QVariantMap info;
    info.insert(Error::kLocalizedDescriptionKey,
                QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
    // The specific reason goes under the debug key; the localized description stays the same for
    // every cause.
    info.insert(QStringLiteral("NSDebugDescription"), why);
    return Error(Error::kCocoaDomain, 3840, info);
}

bool isBinary(const QByteArray& data) {
    // Leaves the last version digit open: "bplist00" and "bplist01" both go to the binary reader,
    // which decides about them.
    return data.startsWith("bplist0");
}

std::optional<QVariant> read(const QByteArray& data, Error* error, const PropertyListLimits& limits) {
    // Data of exactly maxBytes is accepted. The XML parser below takes a 32-bit length, so a
    // caller raising the limit must keep it under 4 GiB for XML; the default is 256 MiB.
    if (data.size() > limits.maxBytes) {
        setError(error, corruptError(QStringLiteral("the property list is larger than %1 bytes").arg(limits.maxBytes)));
        return std::nullopt;
    }
    if (isBinary(data)) {
        BinaryPlistReader reader;
        if (!reader.open(data, error, limits))
            return std::nullopt;
        return reader.toVariant(error);
    }
    // XML forbids NUL (the parser keeps it inside strings and keys, where the library's getters assert on it).
    if (data.contains('\0')) {
        setError(error, corruptError(QStringLiteral("a NUL byte in the XML")));
        return std::nullopt;
    }
    plist_t root = nullptr;
    // Empty data skips the parser and is reported below as not a property list.
    if (!data.isEmpty()) {
        const CNumericLocale numbers;
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    }
    if (!root) {
        setError(error, corruptError(QStringLiteral("not a property list")));
        return std::nullopt;
    }
    // Frees the tree however fromNode ends; the values returned are copies and do not point into
    // it.
    PlistHolder holder(root);
    return fromNode(root, 0, limits, error);
}

std::optional<QByteArray> write(const QVariant& value, PropertyListFormat format, Error* error) {
    QString why;
    // Binary output bypasses toNode, so the limits of the XML form checked there, such as the year
    // range, are not applied on this path.
    if (format == PropertyListFormat::Binary) {
        BinaryPlistWriter writer;
        BinaryPlistWriter::Ref top;
        if (!writer.addValue(value, &top, &why)) {
            setError(error, Error(Error::kCocoaDomain, 3851, why));
            return std::nullopt;
        }
        return writer.finish(top);
    }
    plist_t root = toNode(value, &why);
    if (!root) {
        setError(error, Error(Error::kCocoaDomain, 3851, why));
        return std::nullopt;
    }
    PlistHolder holder(root);
    char* xml = nullptr;
    uint32_t length = 0;
    {
        // The locale matters only here, where reals become text; toNode stored them as doubles.
        const CNumericLocale numbers;
        plist_to_xml(root, &xml, &length);
    }
    QByteArray out(xml, qsizetype(length));
    // The text comes from the library's allocator and goes back through its own free function,
    // after the copy above.
    plist_to_xml_free(xml);
    return out;
}

} // namespace platform::plist
