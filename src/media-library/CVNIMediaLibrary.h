#pragma once

#include "media-library/CVNILibraryDocument.h"
#include "media-library/CVNIMediaAccess.h"
#include "media-library/CVNIMediaItemArtwork.h"
#include "media-library/CVNIMediaPlaylist.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using CVNIMediaPlaylistArray = std::shared_ptr<const std::vector<CVNIMediaPlaylistPtr>>;
using CVNILibraryDictionaryArray = std::shared_ptr<const std::vector<CVNILibraryDictionary>>;

// The library's items by "Track ID" (a later item with the same number wins): the numbers sorted, each beside its
// item's place in the items, 12 bytes an item where a hash of shared pointers would take several times that.
class CVNILibraryTrackIndex {
public:
    explicit CVNILibraryTrackIndex(CVNIMediaItemArray items);
    qsizetype size() const { return qsizetype(m_ids.size()); }
    // Null when no item has the number.
    const CVNIMediaItemPtr* find(qint64 id) const;
    CVNIMediaItemPtr value(qint64 id) const {
        const CVNIMediaItemPtr* found = find(id);
        return found ? *found : nullptr;
    }
    bool contains(qint64 id) const { return find(id) != nullptr; }

private:
    CVNIMediaItemArray m_items;
    std::vector<qint64> m_ids;  // ascending
    std::vector<uint32_t> m_at; // each number's item in m_items
};
using CVNITrackIndex = std::shared_ptr<const CVNILibraryTrackIndex>;

// The tracks of the library file that pass the type filter, in file order.
class CVNILibraryFileWatcher;

class CVNILibraryTrackTable {
public:
    CVNILibraryTrackTable(std::shared_ptr<const CVNILibraryDocument> document, std::vector<uint32_t> indexes)
        : m_document(std::move(document)), m_indexes(std::move(indexes)) {}
    size_t size() const { return m_indexes.size(); }
    QString key(size_t i) const { return m_document->trackKey(m_indexes.at(i)); }
    CVNILibraryDictionary track(size_t i) const { return m_document->track(m_indexes.at(i)); }

private:
    std::shared_ptr<const CVNILibraryDocument> m_document;
    std::vector<uint32_t> m_indexes;
};

// The music application's library: finds its XML file, gets read access to the file's folder and the music
// folder, parses the file and builds the items and playlists. Every catalogue is computed on first request
// and kept; a computation that gives nothing keeps nothing, so it runs again next time.
//
// No lock: callers serialize every use. Access requests run on the main thread: a caller there sees the folder
// chooser at once; a caller on another thread gets nothing now, the request goes to the main queue, and a grant
// announces itself with CVNIMediaLibraryDidChangeNotification. A cancelled request is not repeated this session.
class CVNIMediaLibrary : public platform::Object {
    VELLORA_OBJECT(CVNIMediaLibrary)
public:
    CVNIMediaLibrary();
    ~CVNIMediaLibrary() override;

    static std::shared_ptr<CVNIMediaLibrary> defaultMediaLibrary();

    // The recent-libraries preferences ("iTunesRecentDatabases" of the "com.apple.iApps" domain), kept in a
    // settings file of that name in the user's configuration folder. The application adds the file the user
    // chooses; it becomes the first entry.
    static QString applicationPreferencesFilePath();
    static QStringList recentLibraryDatabases();
    static void addRecentLibraryDatabase(const QUrl& fileURL);

    QUrl iTunesLibraryFileURL();
    void setITunesLibraryFileURL(const QUrl& url);

    std::shared_ptr<const CVNILibraryDocument> iTunesLibraryPlistDictionary();
    void setITunesLibraryPlistDictionary(std::shared_ptr<const CVNILibraryDocument> document);
    // The root's "Date"; invalid when there is none.
    QDateTime lastModifiedDate();
    // The music folder's path ("/" when the file names none); null without a readable file.
    QString iTunesCommonRootMusicDirectory();
    QUrl iTunesMusicDirectoryFileURL();
    QStringList supportedUTIs();
    void setSupportedUTIs(const QStringList& types) { m_supportedUTIs = types; }

    std::shared_ptr<const CVNILibraryTrackTable> iTunesTracksDictionary();
    CVNIMediaItemArray allMediaItemsArray();
    CVNITrackIndex trackIndexToMediaItemDictionary();
    CVNILibraryDictionaryArray allPlaylistDictionaries();
    CVNIMediaPlaylistArray allMediaPlaylistsArray();

    CVNIMediaItemArray itemsForSpecialPlaylistKey(const QString& key);
    CVNIMediaItemArray allMusicItemsArray();
    CVNIMediaItemArray allMoviesItemsArray();
    CVNIMediaItemArray allTVShowsItemsArray();
    CVNIMediaItemArray alliTunesUItemsArray();
    CVNIMediaItemArray allPodcastsItemsArray();
    CVNIMediaItemArray allBooksItemsArray();

    std::shared_ptr<CVNIMediaItemArtwork> noArtworkPlaceholderArtwork();

    // Change notifications are always on.
    void beginGeneratingLibraryChangeNotifications() {}
    void endGeneratingLibraryChangeNotifications() {}

    // Folder path -> bookmark data, persisted in the user defaults under
    // CVNIMediaLibraryITunesLibrarySecurityBookmarkKey.
    QVariantMap& fileToBookmarkDictionary();
    // The nearest folder at or above the URL with a bookmark decides; empty when none resolves.
    QUrl bookmarkURLFromFileURL(const QUrl& url);
    void createBookmarkFromFileURL(const QUrl& url);
    void removeBookmarkForPath(const QString& path);

    // Asks the user for a folder (main thread only); the completion gets the chosen folder or an empty URL.
    void cvniMediaShowOpenPanelForRightsAccessTo(const QUrl& url, const QString& name, const QString& message,
                                                 const std::function<void(const QUrl&)>& completionHandler);

    // Drops the parsed catalogues on the main queue and then posts CVNIMediaLibraryDidChangeNotification.
    void postLibraryDidChangeNotification();
    // Starts watching the library file (on the main thread; from another thread the start is queued there).
    // A file that cannot be opened now is not watched. Writes, and a file replaced at the same path (deleted and
    // written anew, or renamed over it), each post one change once the file can be opened.
    void setupITunesLibraryFileDispatchSource();
    // Whether the library file is being watched, and whether it is gone and waited for (main thread).
    bool isWatchingLibraryFile() const;
    bool iTunesLibraryFileWasDeleted() const { return m_iTunesLibraryFileWasDeleted.load(); }

    // Readability, bookmarks and the folder chooser; the default works on the bookmark grants registry.
    const std::shared_ptr<CVNIMediaAccess>& mediaAccess() const { return m_access; }
    void setMediaAccess(std::shared_ptr<CVNIMediaAccess> access) { m_access = std::move(access); }

    // Work the library does on the main queue of its own accord (a granted request, a cache drop) runs through
    // this, so that the caller can take the lock it serializes the library with.
    using Serializer = std::function<void(const std::function<void()>& work)>;
    void setCallerSerializer(Serializer serializer) { m_serializer = std::move(serializer); }

private:
    enum class AccessTarget { LibraryFolder, MusicFolder };
    // The folder chooser, run on the main thread; false when the caller must do without for now.
    void requestAccess(AccessTarget target, const QUrl& folderURL, const QString& name, const QString& message,
                       const QUrl& fileURL);
    void grantAccess(AccessTarget target, const QUrl& chosen, const QUrl& fileURL);
    // The parsed catalogues. Readers take the current snapshot once and fill it; a change swaps in an empty one
    // atomically, so a reader on another thread keeps the snapshot it started with, never one half dropped.
    struct Snapshot {
        std::shared_ptr<const CVNILibraryDocument> document;
        std::optional<QDateTime> lastModifiedDate;
        QString rootMusicDirectory;
        QUrl musicDirectoryURL;
        std::shared_ptr<const CVNILibraryTrackTable> tracks;
        CVNIMediaItemArray allItems;
        CVNITrackIndex trackIndex;
        CVNILibraryDictionaryArray playlistDictionaries;
        CVNIMediaPlaylistArray playlists;
        QHash<QString, CVNIMediaItemArray> specialLists;
    };
    std::shared_ptr<Snapshot> snapshot() const { return m_snapshot.load(); }
    std::shared_ptr<const CVNILibraryDocument> documentOf(Snapshot& s);
    QString rootMusicDirectoryOf(Snapshot& s);
    QUrl musicDirectoryURLOf(Snapshot& s);
    std::shared_ptr<const CVNILibraryTrackTable> tracksOf(Snapshot& s);
    CVNIMediaItemArray itemsOf(Snapshot& s);
    CVNILibraryDictionaryArray playlistDictionariesOf(Snapshot& s);
    CVNIMediaItemArray specialListOf(Snapshot& s, const QString& key);
    void dropParsedCaches();
    void startWatching(const QUrl& url);
    void applyWatchedURL();
    void writeBookmarks();
    void serialized(const std::function<void()>& work);

    QUrl m_fileURL;
    std::atomic<bool> m_iTunesLibraryFileWasDeleted{false};
    std::atomic<std::shared_ptr<Snapshot>> m_snapshot{std::make_shared<Snapshot>()};
    std::optional<QStringList> m_supportedUTIs;
    std::shared_ptr<CVNILibraryFileWatcher> m_watcher; // main thread only
    std::mutex m_watchLock;                            // guards m_watchURL, set from any thread
    QUrl m_watchURL;
    std::shared_ptr<CVNIMediaItemArtwork> m_placeholder;
    std::optional<QVariantMap> m_bookmarks;

    std::shared_ptr<CVNIMediaAccess> m_access;
    Serializer m_serializer;
    QSet<QString> m_pendingRequests;   // folders asked for on the main queue
    QSet<QString> m_cancelledRequests; // folders the user declined this session
};
