/*
 * Turns dragged songs and playlists into MIME data and back into items. Writing goes from an item
 * to a keyed archive of one value, and joinItems packs the archives of a drag into one entry.
 * Reading runs the other way: readItems takes the first format it finds, splitItems unpacks the
 * entry, and initWithPasteboardPropertyList decodes one archive at a time. A single archive that
 * fails to decode still gives an item, with its field left empty, so callers must check the field.
 * An entry with broken framing gives no items.
 */
#include "ui/library/CVNPasteboardItems.h"

#include "media-library/CVNIMediaItem.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/KeyedArchiver.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>

namespace {

// The size is tested before the unarchiver sees the data, and the limits then bound nesting, value
// count and work, since a small archive can still be costly to decode. Too much data gives
// nullopt.
std::optional<QVariant> unarchiveBounded(const QByteArray& data) {
    if (data.size() > kCVNPasteboardMaxItemBytes)
        return std::nullopt;
    platform::KeyedUnarchiver::Limits limits;
    limits.maxBytes = kCVNPasteboardMaxItemBytes;
    limits.maxDepth = 4;
    limits.maxDecodedValues = 64;
    limits.maxWork = 4096;
    return platform::KeyedUnarchiver(limits).unarchiveObjectWithData(data);
}

// Accepts signed and unsigned integers but not bool, floating point or text. An unset QVariant
// fails as well, which is how a song without an identifier is recognised.
bool isWholeNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace CVNPasteboard {

// Writes a 32-bit count, then each item as a 32-bit length and its bytes. One item of 3 bytes
// gives 4 + 4 + 3 = 11 bytes.
QByteArray joinItems(const QList<QByteArray>& items) {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    // The stream version is pinned here and in splitItems, so programs built with different Qt
    // versions agree on the layout. Change both together.
    stream.setVersion(QDataStream::Qt_6_0);
    stream << quint32(items.size());
    for (const QByteArray& item : items)
        stream << item;
    return out;
}

// Accepts an entry whole or not at all: the first bad count, length or short read discards the
// items already read.
std::optional<QList<QByteArray>> splitItems(const QByteArray& data) {
    if (data.size() > kCVNPasteboardMaxEntryBytes)
        return std::nullopt;
    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_6_0);
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count > quint32(kCVNPasteboardMaxItems))
        return std::nullopt;
    QList<QByteArray> items;
    for (quint32 i = 0; i < count; ++i) {
        // The length is checked before QDataStream allocates for it.
        quint32 length = 0;
        stream >> length;
        if (stream.status() != QDataStream::Ok || length == 0xffffffffu || length > quint32(kCVNPasteboardMaxItemBytes))
            return std::nullopt;
        // The bytes need no clearing because readRawData must fill the whole array, and a short
        // read returns before the item is used. The length check above also keeps the cast to int
        // in range.
        QByteArray item(qsizetype(length), Qt::Uninitialized);
        if (stream.readRawData(item.data(), int(length)) != int(length))
            return std::nullopt;
        items.append(item);
    }
    // Bytes left after the last item mean the count does not match the data, so the entry is
    // refused.
    if (!stream.atEnd())
        return std::nullopt;
    return items;
}

} // namespace CVNPasteboard

// ----- songs

DraggableMediaItemLocalData
DraggableMediaItemLocalData::draggableItemFromMediaItemLocalData(const std::shared_ptr<CVNMediaItemLocalData>& song) {
    DraggableMediaItemLocalData item;
    if (!song)
        return item;
    // The block fills a local variable by reference, so it has to finish before this function
    // returns; a call that did not wait would write to a dead item.
    cvnPerformBlockAndWait(song, [&] {
        item.persistentID = song->persistentID();
        item.fileUrlAsString = song->valueForKey(QStringLiteral("cachedAudioDataURL")).toString();
    });
    return item;
}

DraggableMediaItemLocalData
DraggableMediaItemLocalData::draggableItemFromMPMediaItem(const std::shared_ptr<CVNIMediaItem>& mediaItem) {
    DraggableMediaItemLocalData item;
    if (!mediaItem)
        return item;
    // A track without an identifier leaves persistentID unset, and the item then has no archive to
    // offer.
    if (const auto pid = mediaItem->persistentID())
        item.persistentID = QVariant::fromValue(*pid);
    item.fileUrlAsString = mediaItem->pathURL().toString();
    return item;
}

std::optional<QByteArray> DraggableMediaItemLocalData::pasteboardPropertyListForType(const QString& type) const {
    // The same number test guards writing and reading, so an identifier that is archived here also
    // passes the type check when it comes back.
    if (type != kCVNPasteboardTypePersistentID || !isWholeNumber(persistentID))
        return std::nullopt;
    return platform::KeyedArchiver::archivedDataWithRootObject(persistentID);
}

DraggableMediaItemLocalData DraggableMediaItemLocalData::initWithPasteboardPropertyList(const QByteArray& data,
                                                                                        const QString& type) {
    DraggableMediaItemLocalData item;
    if (type == kCVNPasteboardTypeString) {
        if (data.size() <= kCVNPasteboardMaxItemBytes)
            item.fileUrlAsString = QString::fromUtf8(data);
    } else if (type == kCVNPasteboardTypePersistentID) {
        if (const auto root = unarchiveBounded(data); root && isWholeNumber(*root))
            item.persistentID = *root;
    }
    return item;
}

void DraggableMediaItemLocalData::writeItems(const QList<DraggableMediaItemLocalData>& items, QMimeData& mime) {
    QList<QByteArray> archives;
    for (const auto& item : items)
        archives.append(item.pasteboardPropertyListForType(kCVNPasteboardTypePersistentID).value_or(QByteArray()));
    // QMimeData holds one value per format, so the archives of all items must share a single
    // entry.
    mime.setData(kCVNPasteboardTypePersistentID, CVNPasteboard::joinItems(archives));
}

QList<DraggableMediaItemLocalData> DraggableMediaItemLocalData::readItems(const QMimeData& mime) {
    QList<DraggableMediaItemLocalData> items;
    // The formats are alternatives, not fallbacks for bad data: if the identifier entry is present
    // but cannot be split, the result is empty even when text or URLs are there too.
    if (mime.hasFormat(kCVNPasteboardTypePersistentID)) {
        for (const QByteArray& archive :
             CVNPasteboard::splitItems(mime.data(kCVNPasteboardTypePersistentID)).value_or(QList<QByteArray>{}))
            items.append(initWithPasteboardPropertyList(archive, kCVNPasteboardTypePersistentID));
    } else if (mime.hasFormat(kCVNPasteboardTypeString)) {
        // The whole text becomes one item here, whereas playlists take one item from each line.
        items.append(initWithPasteboardPropertyList(mime.data(kCVNPasteboardTypeString), kCVNPasteboardTypeString));
    } else if (mime.hasUrls()) {
        // A URL names no song of the library: an item without an identifier, which drops skip.
        for (const QUrl& url : mime.urls()) {
            DraggableMediaItemLocalData item;
            item.fileUrlAsString = url.toString();
            items.append(item);
        }
    }
    return items;
}

// ----- playlists

DraggableMediaPlaylist
DraggableMediaPlaylist::draggableItemFromMediaPlaylist(const std::shared_ptr<CVNMediaPlaylist>& playlist,
                                                       CVNMediaController& store) {
    DraggableMediaPlaylist item;
    if (playlist)
        item.path = store.mediaPlaylistPath(playlist);
    return item;
}

std::optional<QByteArray> DraggableMediaPlaylist::pasteboardPropertyListForType(const QString& type) const {
    if (type == kCVNPasteboardTypeString)
        return path.toUtf8();
    if (type == kCVNPasteboardTypePlaylist)
        return platform::KeyedArchiver::archivedDataWithRootObject(path);
    return std::nullopt;
}

DraggableMediaPlaylist DraggableMediaPlaylist::initWithPasteboardPropertyList(const QByteArray& data,
                                                                              const QString& type) {
    DraggableMediaPlaylist item;
    if (type == kCVNPasteboardTypeString || type == kCVNPasteboardTypeURL) {
        if (data.size() <= kCVNPasteboardMaxItemBytes)
            item.path = QString::fromUtf8(data);
    } else if (type == kCVNPasteboardTypePlaylist) {
        // The type is compared exactly because toString would also turn an archived number into
        // text and pass it off as a path.
        if (const auto root = unarchiveBounded(data); root && root->typeId() == QMetaType::QString)
            item.path = root->toString();
    }
    return item;
}

void DraggableMediaPlaylist::writeItems(const QList<DraggableMediaPlaylist>& items, QMimeData& mime) {
    QStringList paths;
    QList<QByteArray> archives;
    for (const auto& item : items) {
        paths.append(item.path);
        archives.append(item.pasteboardPropertyListForType(kCVNPasteboardTypePlaylist).value_or(QByteArray()));
    }
    mime.setData(kCVNPasteboardTypeString, paths.join(QLatin1Char('\n')).toUtf8());
    mime.setData(kCVNPasteboardTypePlaylist, CVNPasteboard::joinItems(archives));
}

QList<DraggableMediaPlaylist> DraggableMediaPlaylist::readItems(const QMimeData& mime) {
    QList<DraggableMediaPlaylist> items;
    if (mime.hasFormat(kCVNPasteboardTypeString)) {
        const QByteArray text = mime.data(kCVNPasteboardTypeString);
        // This bounds the text as a whole. Each line then meets the smaller item bound, and a line
        // over 4096 bytes still yields an item, with an empty path.
        if (text.size() <= kCVNPasteboardMaxEntryBytes)
            for (const QByteArray& line : text.split('\n'))
                items.append(initWithPasteboardPropertyList(line, kCVNPasteboardTypeString));
    } else if (mime.hasFormat(kCVNPasteboardTypePlaylist)) {
        for (const QByteArray& archive :
             CVNPasteboard::splitItems(mime.data(kCVNPasteboardTypePlaylist)).value_or(QList<QByteArray>{}))
            items.append(initWithPasteboardPropertyList(archive, kCVNPasteboardTypePlaylist));
    }
    return items;
}
