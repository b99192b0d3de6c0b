#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class CVNIMediaItem;
class CVNMediaItemLocalData;
class CVNMediaController;
class CVNMediaPlaylist;
class QMimeData;

inline const QString kCVNPasteboardTypePersistentID = QStringLiteral("com.corvanetech.vellora.persistentID");
inline const QString kCVNPasteboardTypePlaylist = QStringLiteral("com.corvanetech.vellora.playlist");
inline const QString kCVNPasteboardTypeString = QStringLiteral("text/plain");
inline const QString kCVNPasteboardTypeURL = QStringLiteral("text/uri-list");
// Dropped files of the song-settings export type; tested by their extension.
inline const QString kCVNVelloraExportType = QStringLiteral("com.corvanetech.Vellora.export");

// Bounds on pasteboard data from outside: one item's archive, the whole entry and the number of items.
constexpr qsizetype kCVNPasteboardMaxItemBytes = 4096;
constexpr qsizetype kCVNPasteboardMaxEntryBytes = qsizetype(16) << 20;
constexpr qsizetype kCVNPasteboardMaxItems = 200000;

// A dragged song: its persistent identifier as its source holds it (a library record's signed value or a
// music-library track's unsigned one) and where its file lies (kept on the written item, not placed on the
// pasteboard).
class DraggableMediaItemLocalData {
public:
    QVariant persistentID;
    QString fileUrlAsString;

    static DraggableMediaItemLocalData
    draggableItemFromMediaItemLocalData(const std::shared_ptr<CVNMediaItemLocalData>& song);
    static DraggableMediaItemLocalData draggableItemFromMPMediaItem(const std::shared_ptr<CVNIMediaItem>& item);

    static QStringList writableTypesForPasteboard() { return {kCVNPasteboardTypePersistentID}; }
    // The keyed archive of the identifier for the song type; nothing for any other type or without one.
    std::optional<QByteArray> pasteboardPropertyListForType(const QString& type) const;
    static QStringList readableTypesForPasteboard() {
        return {kCVNPasteboardTypePersistentID, kCVNPasteboardTypeString, kCVNPasteboardTypeURL};
    }
    // Text gives the file location and no identifier; the song type gives the identifier when the data is a
    // keyed archive of a number within the size bound, else nothing (the drop then skips the item).
    static DraggableMediaItemLocalData initWithPasteboardPropertyList(const QByteArray& data, const QString& type);

    // One archive per item under the song type.
    static void writeItems(const QList<DraggableMediaItemLocalData>& items, QMimeData& mime);
    // The items of an entry, read from the first readable type it offers.
    static QList<DraggableMediaItemLocalData> readItems(const QMimeData& mime);
};

// A dragged playlist of the tree: its name path ("Playlists/Folder/Rock").
class DraggableMediaPlaylist {
public:
    QString path;

    // The path as the store names it.
    static DraggableMediaPlaylist draggableItemFromMediaPlaylist(const std::shared_ptr<CVNMediaPlaylist>& playlist,
                                                                 CVNMediaController& store);
    static QStringList writableTypesForPasteboard() { return {kCVNPasteboardTypeString, kCVNPasteboardTypePlaylist}; }
    std::optional<QByteArray> pasteboardPropertyListForType(const QString& type) const;
    static QStringList readableTypesForPasteboard() {
        return {kCVNPasteboardTypeString, kCVNPasteboardTypePlaylist, kCVNPasteboardTypeURL};
    }
    static DraggableMediaPlaylist initWithPasteboardPropertyList(const QByteArray& data, const QString& type);

    // Plain text holds the paths, one a line; the playlist type one archive per item.
    static void writeItems(const QList<DraggableMediaPlaylist>& items, QMimeData& mime);
    static QList<DraggableMediaPlaylist> readItems(const QMimeData& mime);
};

namespace CVNPasteboard {
// Several archives in one entry: a count and length-prefixed blobs. Nothing for data beyond the bounds or cut short.
QByteArray joinItems(const QList<QByteArray>& items);
std::optional<QList<QByteArray>> splitItems(const QByteArray& data);
} // namespace CVNPasteboard
