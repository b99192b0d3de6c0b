/*
 * Holds a media item's title, album, artist and persistent identifier, and converts them between
 * keyed archives, property-list maps and shared objects. A null string or an empty optional means
 * that a field is absent; the writers leave such fields out and the readers restore them as
 * absent. fromPropertyList is the common entry for outside values, and both array converters run
 * each entry through it. The cache at the end saves repeating that conversion while the caller
 * passes the same list.
 */
#include "utilities/CVNMediaItemSummaryData.h"

#include "utilities/CVNStringEnhancements.h"

namespace {
const QString kTitle = QStringLiteral("title");
const QString kAlbum = QStringLiteral("album");
const QString kArtist = QStringLiteral("artist");
const QString kPersistentID = QStringLiteral("persistentID");

// A value that is present only when it has the expected type.
QString textOrNone(const QVariant& v) {
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

// Accepts the integer types and decimal text: "42" gives 42, while "42x" fails to parse and gives
// no identifier.
std::optional<qint64> identifierOrNone(const QVariant& pid) {
    switch (pid.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return pid.toLongLong();
    case QMetaType::ULongLong:
        // Values above the signed range wrap to negative ones with the same 64 bits, so
        // 18446744073709551615 becomes -1.
        return qint64(pid.toULongLong());
    case QMetaType::QString: { // an identifier that went through a text form
        bool ok = false;
        const qint64 value = pid.toString().toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
} // namespace

// The title is not part of the result. Album "A" and artist "B" give "A - B"; with one of them
// null the other stands alone, and with both null the result is null.
QString CVNMediaItemSummaryData::albumArtistTitleString() const {
    const QString album = CVNString::stringByTrimmingWhiteSpace(m_album);
    const QString artist = CVNString::stringByTrimmingWhiteSpace(m_artist);
    if (!album.isNull() && !artist.isNull())
        return QStringLiteral("%1 - %2").arg(album, artist);
    return album.isNull() ? artist : album;
}

// Stricter than plain equality: all four fields must be present on both sides, so a summary that
// lacks one is not even equal to itself.
bool CVNMediaItemSummaryData::isEqualToMediaItemSummaryData(const CVNMediaItemSummaryData& other) const {
    auto same = [](const QString& mine, const QString& theirs) {
        // Both null tests are needed, because QString treats a null and an empty string as equal.
        return !mine.isNull() && mine == theirs && !theirs.isNull();
    };
    return same(m_title, other.m_title) && same(m_album, other.m_album) && same(m_artist, other.m_artist) &&
           m_persistentID && m_persistentID == other.m_persistentID;
}

QString CVNMediaItemSummaryData::description() const {
    auto show = [](const QString& s) { return s.isNull() ? QStringLiteral("(null)") : s; };
    return QStringLiteral("<CVNMediaItemSummaryData>\n  title: %1\n  album: %2\n  artist: %3\n  pid: %4")
        .arg(show(m_title), show(m_album), show(m_artist),
             m_persistentID ? QString::number(*m_persistentID) : QStringLiteral("(null)"));
}

void CVNMediaItemSummaryData::encodeWithCoder(platform::KeyedArchiver& coder) const {
    if (!m_title.isNull())
        coder.encodeObject(m_title, kTitle);
    if (!m_album.isNull())
        coder.encodeObject(m_album, kAlbum);
    if (!m_artist.isNull())
        coder.encodeObject(m_artist, kArtist);
    // Tests for presence, not value, so an identifier of 0 is still written.
    if (m_persistentID)
        coder.encodeObject(QVariant::fromValue(*m_persistentID), kPersistentID);
}

platform::CodingPtr CVNMediaItemSummaryData::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto summary = std::make_shared<CVNMediaItemSummaryData>();
    summary->m_title = textOrNone(coder.decodeObjectForKey(kTitle));
    summary->m_album = textOrNone(coder.decodeObjectForKey(kAlbum));
    summary->m_artist = textOrNone(coder.decodeObjectForKey(kArtist));
    const QVariant pid = coder.decodeObjectForKey(kPersistentID);
    const int type = pid.metaType().id();
    // Only these integer types are taken from an archive; with any other type the identifier stays
    // absent.
    if (type == QMetaType::LongLong || type == QMetaType::Int)
        summary->m_persistentID = pid.toLongLong();
    else if (type == QMetaType::ULongLong)
        summary->m_persistentID = qint64(pid.toULongLong());
    return summary;
}

QVariantMap CVNMediaItemSummaryData::propertyList() const {
    QVariantMap map;
    if (!m_title.isNull())
        map.insert(kTitle, m_title);
    if (!m_album.isNull())
        map.insert(kAlbum, m_album);
    if (!m_artist.isNull())
        map.insert(kArtist, m_artist);
    if (m_persistentID)
        map.insert(kPersistentID, QVariant::fromValue(*m_persistentID));
    return map;
}

// Takes a summary object, archived data or a map, and never returns null: anything else gives a
// summary with no fields, so callers may dereference the result. A summary object is returned as
// it is, not copied.
std::shared_ptr<const CVNMediaItemSummaryData> CVNMediaItemSummaryData::fromPropertyList(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<platform::CodingPtr>())
        if (auto summary = std::dynamic_pointer_cast<const CVNMediaItemSummaryData>(value.value<platform::CodingPtr>()))
            return summary;
    if (value.metaType().id() == QMetaType::QByteArray) {
        platform::KeyedUnarchiver unarchiver;
        // Registration has to come before decoding, so that the unarchiver knows the class when it
        // meets one.
        registerWithUnarchiver(unarchiver);
        // The decoded root goes through the same tests again, so an archive may hold either a
        // summary or a map. If decoding fails, control falls through to the empty summary.
        if (const auto root = unarchiver.unarchiveObjectWithData(value.toByteArray()))
            return fromPropertyList(*root);
    }
    auto summary = std::make_shared<CVNMediaItemSummaryData>();
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        summary->m_title = textOrNone(map.value(kTitle));
        summary->m_album = textOrNone(map.value(kAlbum));
        summary->m_artist = textOrNone(map.value(kArtist));
        summary->m_persistentID = identifierOrNone(map.value(kPersistentID));
    }
    return summary;
}

// Gives one map per entry in the same order, so indexes match the input; an unrecognised entry
// becomes an empty map.
QVariantList CVNMediaItemSummaryData::propertyListArray(const QVariantList& summaries) {
    QVariantList list;
    list.reserve(summaries.size());
    for (const QVariant& entry : summaries)
        list.append(fromPropertyList(entry)->propertyList());
    return list;
}

QVariantList CVNMediaItemSummaryData::summaryArrayFromPropertyList(const QVariantList& list) {
    QVariantList summaries;
    summaries.reserve(list.size());
    for (const QVariant& entry : list)
        summaries.append(QVariant::fromValue<platform::CodingPtr>(fromPropertyList(entry)));
    return summaries;
}

// Compares shared storage, not contents, so the check does not grow with the list, but an equal
// list built separately is converted again. Empty lists are always converted, as shared storage
// says little about them and the work is trivial.
QVariantList CVNMediaItemSummaryPropertyListCache::propertyListArray(const QVariantList& summaries) {
    // Holding the source keeps its data alive and unchanged: a change to the caller's list detaches it.
    if (!m_source || summaries.isEmpty() || !summaries.isSharedWith(*m_source)) {
        m_source = summaries;
        m_propertyLists = CVNMediaItemSummaryData::propertyListArray(summaries);
    }
    return m_propertyLists;
}
