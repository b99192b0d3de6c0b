#pragma once

#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class CVNILibraryDocument;
namespace cvni_detail {
struct LibraryEntry;
}

// Keys the framework reads, interned with fixed numbers so that lookups compare integers.
enum class CVNILibraryKey : uint16_t {
    // root
    Date,
    MusicFolder,
    Tracks,
    Playlists,
    // tracks
    TrackID,
    PersistentID,
    Location,
    Name,
    Album,
    Artist,
    AlbumArtist,
    Composer,
    TotalTime,
    TrackNumber,
    TrackCount,
    BPM,
    ArtworkCount,
    TrackType,
    Podcast,
    ITunesU,
    HasVideo,
    MusicVideo,
    TVShow,
    // playlists
    PlaylistPersistentID,
    ParentPersistentID,
    Folder,
    Visible,
    SmartInfo,
    PlaylistItems,
    Music,
    Movies,
    TVShows,
    Podcasts,
    Books,
    KnownCount
};

// The "Track ID"s of a playlist, in order: held in 32 bits each when they all fit (as nearly always), else in 64.
class CVNILibraryTrackIDs {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = qint64;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = qint64;
        iterator() = default;
        qint64 operator*() const { return m_narrow ? qint64(m_narrow[m_at]) : m_wide[m_at]; }
        iterator& operator++() {
            ++m_at;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const iterator& other) const { return m_at == other.m_at; }

    private:
        friend class CVNILibraryTrackIDs;
        iterator(const int32_t* narrow, const qint64* wide, size_t at) : m_narrow(narrow), m_wide(wide), m_at(at) {}
        const int32_t* m_narrow = nullptr;
        const qint64* m_wide = nullptr;
        size_t m_at = 0;
    };

    CVNILibraryTrackIDs() = default;
    CVNILibraryTrackIDs(const int32_t* narrow, const qint64* wide, size_t count)
        : m_narrow(narrow), m_wide(wide), m_count(count) {}
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    qint64 operator[](size_t i) const { return m_narrow ? qint64(m_narrow[i]) : m_wide[i]; }
    iterator begin() const { return {m_narrow, m_wide, 0}; }
    iterator end() const { return {m_narrow, m_wide, m_count}; }

private:
    const int32_t* m_narrow = nullptr;
    const qint64* m_wide = nullptr;
    size_t m_count = 0;
};

// One dictionary of the library file (the root, a track or a playlist), read in place from the parsed
// document, which it keeps alive. Values come back in property-list form (QString, qint64, quint64, double,
// bool, QDateTime, QByteArray); nested containers other than a playlist's track list are not kept.
class CVNILibraryDictionary {
public:
    CVNILibraryDictionary() = default;

    bool isValid() const { return m_document != nullptr; }
    QStringList keys() const;
    bool contains(const QString& key) const;
    bool contains(CVNILibraryKey key) const;
    // An invalid QVariant when the key is absent or its value could not be read.
    QVariant value(const QString& key) const;
    QVariant value(CVNILibraryKey key) const;

    // Typed reads: nullopt when absent or of another type.
    std::optional<QString> stringValue(CVNILibraryKey key) const;
    // The same text as UTF-8, for a caller that only looks at its bytes.
    std::optional<QByteArray> utf8Value(CVNILibraryKey key) const;
    // Integers; a real is truncated, an integer above the signed range is refused.
    std::optional<qint64> integerValue(CVNILibraryKey key) const;
    std::optional<bool> boolValue(CVNILibraryKey key) const;
    std::optional<QDateTime> dateValue(CVNILibraryKey key) const;

    // The "Track ID"s of a playlist's "Playlist Items", in order.
    CVNILibraryTrackIDs playlistTrackIDs() const;

    // Everything kept, as a map (for descriptions and debugging).
    QVariantMap toVariantMap() const;

    const std::shared_ptr<const CVNILibraryDocument>& document() const { return m_document; }

private:
    friend class CVNILibraryDocument;
    CVNILibraryDictionary(std::shared_ptr<const CVNILibraryDocument> document, uint32_t record)
        : m_document(std::move(document)), m_record(record) {}
    const cvni_detail::LibraryEntry* find(uint32_t keyId) const;

    std::shared_ptr<const CVNILibraryDocument> m_document;
    uint32_t m_record = 0;
};

// Bounds on what one library file may make the reader hold.
struct CVNILibraryReadLimits {
    qint64 maxTextBytes = qint64(16) << 20; // one key or value
    int maxDepth = 64;
    int maxDistinctKeys = 60000;
    // Only the keys of CVNILibraryKey are kept (what the items and playlists read); the others' values are skipped
    // unread, and keys() and toVariantMap() list the kept ones.
    bool knownKeysOnly = false;
};

// The music application's XML library file, parsed by a streaming reader into compact storage: one table of
// entries and one pool of UTF-8 text for all tracks and playlists, the texts that repeat from track to track
// (artists, albums, kinds, genres, the folders of the locations) held once and persistent identifiers held as
// numbers; every value reads back as the file's text. The file is read in chunks, never whole. Invalid UTF-8 sequences
// and characters that XML forbids are replaced by U+FFFD; entity declarations and external entities are refused.
class CVNILibraryDocument : public std::enable_shared_from_this<CVNILibraryDocument> {
public:
    static std::shared_ptr<const CVNILibraryDocument>
    readFromFile(const QString& path, platform::Error* error = nullptr, const CVNILibraryReadLimits& limits = {});
    static std::shared_ptr<const CVNILibraryDocument>
    readFromData(const QByteArray& data, platform::Error* error = nullptr, const CVNILibraryReadLimits& limits = {});
    static const QString kErrorDomain;

    ~CVNILibraryDocument();

    CVNILibraryDictionary root() const;

    // "Tracks" in file order; hasTracks() is false when the root has no such dictionary.
    bool hasTracks() const;
    size_t trackCount() const;
    QString trackKey(size_t index) const;
    CVNILibraryDictionary track(size_t index) const;

    // "Playlists" in file order.
    bool hasPlaylists() const;
    size_t playlistCount() const;
    CVNILibraryDictionary playlist(size_t index) const;

    // Bytes held by the storage (entries, text, tables).
    size_t storageBytes() const;

    struct Storage;

private:
    friend class CVNILibraryDictionary;
    CVNILibraryDocument();
    std::unique_ptr<Storage> m;
};
