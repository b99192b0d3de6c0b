/*
 * Reads a music library file and builds its catalogues on demand: the document gives the usable
 * tracks, these give the items, and the items give the index by track number. The results are kept
 * together in a snapshot, and a change to the file swaps in an empty one, so that the next read
 * parses again. The library file and the music folder are reached in three steps: a check whether
 * the folder is readable, a stored bookmark, then a folder chooser. The chooser and the file
 * watcher run on the main thread, and other threads queue that work there.
 */
#include "media-library/CVNIMediaLibrary.h"

#include "media-library/CVNILibraryFileWatcher.h"
#include "media-library/CVNIMediaConstants.h"
#include "media-library/MediaLibrarySupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <numeric>

using Key = CVNILibraryKey;

namespace {

const QString kRecentDatabasesKey = QStringLiteral("iTunesRecentDatabases");

// The first %@ takes an optional lead-in such as the whole-disk message, the other two the
// application's name.
const QString kAccessMessageFormat = QStringLiteral(
    "%@Due to system security features that protect your data from malicious attacks\n%@ does not have the "
    "necessary rights to access your media files.\nTo give %@ access to your media files click the \"Allow\" "
    "button.");

// Used as the lead-in when the music folder turns out to be the root of the disk; its closing line
// breaks set it apart from the text that follows.
const QString kWholeDiskMessage = QStringLiteral(
    "Vellora has found that some of the music library's files are outside of its music folder.\nTo "
    "play them, Vellora needs read access to your disk.\n\n");

QString describe(const QUrl& url) {
    return url.isEmpty() ? QStringLiteral("(null)") : url.toString();
}

// The key under which a folder's bookmark is kept: its path without a trailing slash.
QString bookmarkPath(const QString& path) {
    QString p = path;
    // Stops at one character, so that the root stays "/", while "/Music//" becomes "/Music".
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// "/a/b" gives "/a", and "/a" gives "/". The root gives itself, so a loop over parents must stop
// there on its own; a name without a slash gives an empty string.
QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QUrl urlFromText(const QString& text) {
    const QUrl url = cvni_detail::withoutLocalHost(QUrl(text));
    // A bare path such as /Music/lib.xml parses as a URL without a scheme, which would not count
    // as a local file, so it is turned into a file URL here.
    if (url.scheme().isEmpty() && text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    return url;
}

// Printable ASCII without the space, quotes, brackets and other marks that have to be
// percent-encoded in a URL. Bytes of 0x80 and above fail whether char is signed or not: they are
// either negative or too large.
bool isUrlCharacter(char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' &&
           c != '|' && c != '}';
}

// Whether a "Location" makes a file URL, and the lower-cased extension of its path. Plain ASCII file URLs,
// which are nearly all of them, are checked without building a URL.
bool fileLocationExtension(const QString& location, QString* extension) {
    if (location.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        bool plain = true;
        // One character outside the plain set sends the location to the full parser below. A query
        // or a fragment does so too, because its text would otherwise be taken for part of the
        // file name.
        for (QChar c : location) {
            if (c.unicode() > 0x7f || !isUrlCharacter(char(c.unicode())) || c == QLatin1Char('?') ||
                c == QLatin1Char('#')) {
                plain = false;
                break;
            }
        }
        if (plain) {
            *extension = cvni_detail::pathExtension(location);
            return true;
        }
    }
    // Strict parsing turns a malformed location down instead of repairing it.
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return false;
    *extension = cvni_detail::pathExtension(url.path());
    return true;
}

// The same for a location's UTF-8, read as bytes when it is a plain ASCII file URL (nearly all are): no text is
// made of it.
bool fileLocationExtension(const QByteArray& location, QString* extension) {
    const std::string_view text(location.constData(), size_t(location.size()));
    if (text.size() >= 7 && qstrnicmp(text.data(), "file://", 7) == 0 &&
        std::all_of(text.begin(), text.end(), [](char c) { return isUrlCharacter(c) && c != '?' && c != '#'; })) {
        // The prefix checked above contains slashes, so rfind finds one.
        const std::string_view name = text.substr(text.rfind('/') + 1);
        // A name without a dot, with just a leading one or with one at its end has no extension:
        // ".hidden" and "song." give an empty string, "Song.MP3" gives "mp3" and "a.tar.GZ" gives
        // "gz".
        const size_t dot = name.rfind('.');
        *extension = dot == std::string_view::npos || dot == 0 || dot == name.size() - 1
                         ? QString()
                         : QString::fromLatin1(name.data() + dot + 1, qsizetype(name.size() - dot - 1)).toLower();
        return true;
    }
    return fileLocationExtension(QString::fromUtf8(location), extension);
}

QImage placeholderImage() {
    // The first image that loads is used; one that is not there loads as a null QImage and the
    // next name is tried.
    for (const char* name : {":/images/noartplaceholder-50x50.png", ":/images/noartplaceholder-50x50.jpg"}) {
        QImage image(QString::fromLatin1(name));
        if (!image.isNull())
            return image;
    }
    // Without the application's image: a plain grey square with a lighter note-like mark.
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x9a, 0x9a, 0x9a));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd8, 0xd8, 0xd8));
    painter.drawEllipse(QRectF(14, 30, 12, 9));
    painter.drawRect(QRectF(23.5, 12, 2.5, 23));
    painter.drawRect(QRectF(23.5, 12, 11, 3));
    return image;
}

} // namespace

const platform::ClassInfo& CVNIMediaLibrary::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMediaLibrary"), &Object::staticClassInfo());
    return info;
}

CVNIMediaLibrary::CVNIMediaLibrary() : m_access(std::make_shared<CVNIMediaAccess>()) {}
CVNIMediaLibrary::~CVNIMediaLibrary() {
    // The file watcher belongs to the main thread: a library let go elsewhere hands it back there.
    if (m_watcher && !platform::isMainThread())
        platform::DispatchQueue::main()->async([watcher = std::move(m_watcher)] {});
}

// The library has to be owned by a shared_ptr, as it is here: its queued work and its handlers
// reach it through weak_from_this(), which gives an empty pointer for an object without such an
// owner.
std::shared_ptr<CVNIMediaLibrary> CVNIMediaLibrary::defaultMediaLibrary() {
    static std::once_flag once;
    static std::shared_ptr<CVNIMediaLibrary>* shared = nullptr; // lives as long as the process
    std::call_once(once, [] { shared = new std::shared_ptr<CVNIMediaLibrary>(std::make_shared<CVNIMediaLibrary>()); });
    return *shared;
}

// --- recent libraries

QString CVNIMediaLibrary::applicationPreferencesFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/com.apple.iApps.ini");
}

QStringList CVNIMediaLibrary::recentLibraryDatabases() {
    platform::UserDefaults preferences(applicationPreferencesFilePath());
    return preferences.objectForKey(kRecentDatabasesKey).toStringList();
}

// Moves the URL to the front and cuts the list to ten entries: adding B to A, B, C gives B, A, C.
// Duplicates are found by comparing the fully encoded text, so the same encoding has to be used
// for what is stored and what is removed.
void CVNIMediaLibrary::addRecentLibraryDatabase(const QUrl& fileURL) {
    platform::UserDefaults preferences(applicationPreferencesFilePath());
    QStringList list = preferences.objectForKey(kRecentDatabasesKey).toStringList();
    const QString text = fileURL.toString(QUrl::FullyEncoded);
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > 10)
        list.removeLast();
    preferences.setObject(list, kRecentDatabasesKey);
    preferences.synchronize();
}

// --- the library file

QUrl CVNIMediaLibrary::iTunesLibraryFileURL() {
    // Once found, the file is kept through changes to its content and to the recent list, until
    // another URL is set.
    if (!m_fileURL.isEmpty())
        return m_fileURL;
    const QStringList recent = recentLibraryDatabases();
    CVNSystemLogDebug(QStringLiteral("Found the following recent iTunes libraries: %1")
                     .arg(recent.isEmpty()
                              ? QStringLiteral("(null)")
                              : QStringLiteral("(\n    %1\n)").arg(recent.join(QStringLiteral(",\n    ")))));
    if (recent.isEmpty())
        return {};
    // The newest entry alone is tried. If it is not a local file, the older ones are not looked
    // at.
    const QUrl file = urlFromText(recent.first());
    if (!file.isLocalFile())
        return {};
    // Access is checked and asked for the folder, not for the file: for /Music/lib.xml that is
    // /Music.
    const QUrl folder = file.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    if (m_access->isReadable(folder.toLocalFile())) {
        setITunesLibraryFileURL(file);
    } else if (const QUrl granted = bookmarkURLFromFileURL(folder); !granted.isEmpty()) {
        // Access has to be started first, because setting the URL also starts watching the file.
        m_access->startAccessing(granted);
        setITunesLibraryFileURL(file);
    } else {
        // On the main thread the chooser has closed when this returns, and a grant has already set
        // m_fileURL. From another thread the request is just queued: the empty URL goes back now,
        // and a grant is followed by the change notification.
        requestAccess(AccessTarget::LibraryFolder, folder, cvni_detail::localized(QStringLiteral("the Music Library File")),
                      QString(), file);
    }
    return m_fileURL;
}

void CVNIMediaLibrary::setITunesLibraryFileURL(const QUrl& url) {
    // Setting the same URL again must not clear the deleted flag, which the watcher may have set
    // for this very file.
    if (url == m_fileURL)
        return;
    m_fileURL = url;
    CVNSystemLog(QStringLiteral("Using iTunes Library: %1").arg(describe(url)));
    m_iTunesLibraryFileWasDeleted = false;
    startWatching(url);
}

void CVNIMediaLibrary::setupITunesLibraryFileDispatchSource() {
    startWatching(m_fileURL);
}

bool CVNIMediaLibrary::isWatchingLibraryFile() const {
    return m_watcher != nullptr;
}

// m_watchURL carries the wanted URL to the main thread, and applyWatchedURL reads it when it runs
// rather than getting it as an argument. If a worker sets A and then B before the main queue gets
// its turn, the first run starts watching B and the second finds nothing to do.
void CVNIMediaLibrary::startWatching(const QUrl& url) {
    {
        std::lock_guard guard(m_watchLock);
        m_watchURL = url;
    }
    if (platform::isMainThread()) {
        applyWatchedURL();
        return;
    }
    // The file watcher lives on the main thread, whose event loop delivers its events.
    const std::weak_ptr<Object> weak = weak_from_this();
    // The library is held weakly while the task waits, so a queued task does not keep it alive; if
    // it is gone by then, nothing happens.
    platform::DispatchQueue::main()->async([weak] {
        if (const auto self = std::static_pointer_cast<CVNIMediaLibrary>(weak.lock()))
            self->applyWatchedURL();
    });
}

void CVNIMediaLibrary::applyWatchedURL() {
    QUrl url;
    {
        std::lock_guard guard(m_watchLock);
        url = m_watchURL;
    }
    // A URL that is not a local file counts as an empty path, which ends the watching.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // The same path keeps the running watcher, so repeated calls are cheap and no change is lost
    // between two watchers.
    if (m_watcher && m_watcher->path() == path)
        return;
    m_watcher.reset(); // the old file is let go without a change
    if (path.isEmpty())
        return;
    // The library owns the watcher, so the handlers must refer back to the library weakly: a
    // shared pointer in them would form a cycle that keeps both alive.
    const std::weak_ptr<Object> weak = weak_from_this();
    CVNILibraryFileWatcher::Handlers handlers;
    handlers.changed = [weak] {
        if (const auto self = std::static_pointer_cast<CVNIMediaLibrary>(weak.lock()))
            self->postLibraryDidChangeNotification();
    };
    // The flag follows the argument both ways, so it can be cleared again as well as set.
    handlers.gone = [weak](bool gone) {
        if (const auto self = std::static_pointer_cast<CVNIMediaLibrary>(weak.lock()))
            self->m_iTunesLibraryFileWasDeleted = gone;
    };
    m_watcher = CVNILibraryFileWatcher::start(path, std::move(handlers));
}

std::shared_ptr<const CVNILibraryDocument> CVNIMediaLibrary::iTunesLibraryPlistDictionary() {
    // The public getters take the current snapshot once and pass it down to the helpers ending in
    // "Of". One call thus builds its results in one snapshot, even if a file change swaps in a new
    // one meanwhile.
    return documentOf(*snapshot());
}

std::shared_ptr<const CVNILibraryDocument> CVNIMediaLibrary::documentOf(Snapshot& s) {
    if (s.document)
        return s.document;
    // A failure is not remembered: without a URL, or after a failed read, the next call starts
    // again from here. This lookup may open the folder chooser when it runs on the main thread.
    const QUrl url = iTunesLibraryFileURL();
    if (url.isEmpty()) {
        CVNSystemLogDebug(QStringLiteral("Could not find iTunes Library file URL"));
        return nullptr;
    }
    platform::Error error;
    // The items and playlists read only the known keys: the rest of each track is not kept.
    CVNILibraryReadLimits limits;
    limits.knownKeysOnly = true;
    auto document = CVNILibraryDocument::readFromFile(url.toLocalFile(), &error, limits);
    if (!document) {
        CVNSystemLogWarning(QStringLiteral("Failed to read iTunes Library information from:%1 error:%2")
                         .arg(describe(url), error.toString()));
        return nullptr;
    }
    // Has to be stored before the music folder is asked for. That lookup comes back to
    // documentOf() for the folder's location, and without the stored document it would read the
    // file again, and so on without end.
    s.document = std::move(document);
    // The track files lie below the music folder: ask for it now.
    (void)musicDirectoryURLOf(s);
    return s.document;
}

void CVNIMediaLibrary::setITunesLibraryPlistDictionary(std::shared_ptr<const CVNILibraryDocument> document) {
    // Goes into the current snapshot, so it is dropped like a parsed document at the next change
    // of the file.
    snapshot()->document = std::move(document);
}

QDateTime CVNIMediaLibrary::lastModifiedDate() {
    const auto s = snapshot();
    // The optional tells "not looked up" from "no date": a document without a date stores an
    // invalid QDateTime and is not asked again, while a missing document stores nothing and is
    // retried.
    if (!s->lastModifiedDate) {
        const auto document = documentOf(*s);
        if (!document)
            return {};
        s->lastModifiedDate = document->root().dateValue(Key::Date).value_or(QDateTime());
    }
    return *s->lastModifiedDate;
}

QString CVNIMediaLibrary::iTunesCommonRootMusicDirectory() {
    return rootMusicDirectoryOf(*snapshot());
}

QString CVNIMediaLibrary::rootMusicDirectoryOf(Snapshot& s) {
    // Null means not determined yet. A determined value is at least "/", so it is not null.
    if (!s.rootMusicDirectory.isNull())
        return s.rootMusicDirectory;
    const auto document = documentOf(s);
    if (!document)
        return {};
    QString path;
    if (const auto text = document->root().stringValue(Key::MusicFolder)) {
        const QUrl url(*text);
        if (url.isValid())
            path = url.path();
    }
    // Without a usable music folder the root stands in for it, and musicDirectoryURLOf() then asks
    // for the whole disk with its own message.
    s.rootMusicDirectory = path.isEmpty() ? QStringLiteral("/") : path;
    return s.rootMusicDirectory;
}

QUrl CVNIMediaLibrary::iTunesMusicDirectoryFileURL() {
    return musicDirectoryURLOf(*snapshot());
}

QUrl CVNIMediaLibrary::musicDirectoryURLOf(Snapshot& s) {
    if (!s.musicDirectoryURL.isEmpty())
        return s.musicDirectoryURL;
    // Null here means that there is no document, so there is no folder to ask for yet.
    const QString root = rootMusicDirectoryOf(s);
    if (root.isNull())
        return {};
    const QUrl folder = QUrl::fromLocalFile(root);
    if (m_access->isReadable(root)) {
        s.musicDirectoryURL = folder;
    } else if (const QUrl granted = bookmarkURLFromFileURL(folder); !granted.isEmpty()) {
        // The bookmark may belong to a parent of the music folder. Access is started on that
        // parent, while the music folder itself is kept as the result.
        m_access->startAccessing(granted);
        s.musicDirectoryURL = folder;
    } else {
        const QString message = root == QLatin1String("/") ? cvni_detail::localized(kWholeDiskMessage) : QString();
        requestAccess(AccessTarget::MusicFolder, folder, cvni_detail::localized(QStringLiteral("the Music Folder")),
                      message, QUrl());
    }
    // Empty until access is granted; grantAccess() writes the URL into the current snapshot.
    return s.musicDirectoryURL;
}

QStringList CVNIMediaLibrary::supportedUTIs() {
    // Kept outside the snapshot: the types declared by the application do not change with the
    // library file.
    if (!m_supportedUTIs)
        m_supportedUTIs = cvni_detail::declaredDocumentTypes();
    return *m_supportedUTIs;
}

// --- catalogues

std::shared_ptr<const CVNILibraryTrackTable> CVNIMediaLibrary::iTunesTracksDictionary() {
    return tracksOf(*snapshot());
}

std::shared_ptr<const CVNILibraryTrackTable> CVNIMediaLibrary::tracksOf(Snapshot& s) {
    // Selects the tracks the application can open and keeps their positions in the document rather
    // than copies. A track with a location stays if that is a file URL with an extension of a
    // supported type. A track without one stays if its type is "Remote" or is missing.
    if (s.tracks)
        return s.tracks;
    const auto document = documentOf(s);
    if (!document || !document->hasTracks())
        return nullptr;
    const QStringList declared = supportedUTIs();
    const QSet<QString> supported(declared.begin(), declared.end());
    // Remembers the verdict for an extension, so ten thousand mp3 tracks cost one lookup of type
    // identifiers.
    QHash<QString, bool> extensionSupported;
    std::vector<uint32_t> kept;
    kept.reserve(document->trackCount());
    for (size_t i = 0; i < document->trackCount(); ++i) {
        const CVNILibraryDictionary track = document->track(i);
        if (track.contains(Key::Location)) {
            const auto location = track.utf8Value(Key::Location);
            QString extension;
            if (!location || !fileLocationExtension(*location, &extension))
                continue;
            auto known = extensionSupported.constFind(extension);
            if (known == extensionSupported.constEnd()) {
                // An extension can stand for several type identifiers; one supported among them is
                // enough.
                bool any = false;
                for (const QString& type : cvni_detail::typeIdentifiersForExtension(extension))
                    any = any || supported.contains(type);
                known = extensionSupported.insert(extension, any);
            }
            if (!known.value())
                continue;
        } else if (const auto type = track.stringValue(Key::TrackType);
                   type && type->compare(QLatin1String("Remote"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Positions are kept in 32 bits and in rising order, so the items made from them follow
        // the order of the file.
        kept.push_back(uint32_t(i));
    }
    // Room was reserved for the full track count, which is too much when many tracks were left
    // out.
    kept.shrink_to_fit();
    s.tracks = std::make_shared<const CVNILibraryTrackTable>(document, std::move(kept));
    return s.tracks;
}

CVNIMediaItemArray CVNIMediaLibrary::allMediaItemsArray() {
    return itemsOf(*snapshot());
}

CVNIMediaItemArray CVNIMediaLibrary::itemsOf(Snapshot& s) {
    if (s.allItems)
        return s.allItems;
    // Null means that no track list could be had; a list without a usable track gives an empty
    // array instead. Null is not kept, so the next call tries again.
    const auto tracks = tracksOf(s);
    if (!tracks)
        return nullptr;
    // The snapshot, and so the library, owns the items. They refer back to it weakly to avoid a
    // cycle.
    const std::weak_ptr<CVNIMediaLibrary> self = std::static_pointer_cast<CVNIMediaLibrary>(weak_from_this().lock());
    auto items = std::make_shared<std::vector<CVNIMediaItemPtr>>();
    items->reserve(tracks->size());
    for (size_t i = 0; i < tracks->size(); ++i)
        items->push_back(std::make_shared<CVNIMediaItem>(tracks->track(i), self));
    s.allItems = std::move(items);
    return s.allItems;
}

CVNITrackIndex CVNIMediaLibrary::trackIndexToMediaItemDictionary() {
    const auto s = snapshot();
    if (s->trackIndex)
        return s->trackIndex;
    // The index shares the snapshot's item array, so a lookup gives the same objects as the full
    // list does.
    const auto items = itemsOf(*s);
    if (!items)
        return nullptr;
    s->trackIndex = std::make_shared<const CVNILibraryTrackIndex>(items);
    return s->trackIndex;
}

// Builds two parallel arrays: the track numbers in rising order in m_ids and, at the same place in
// m_at, the position of the item. Numbers 7, 3, 7 at positions 0, 1, 2 sort to 3, 7, 7 with
// positions 1, 0, 2. Dropping the earlier 7 leaves 3, 7 with positions 1, 2.
CVNILibraryTrackIndex::CVNILibraryTrackIndex(CVNIMediaItemArray items) : m_items(std::move(items)) {
    if (!m_items)
        return;
    m_ids.reserve(m_items->size());
    m_at.reserve(m_items->size());
    for (size_t i = 0; i < m_items->size(); ++i) {
        // Items without a number are left out, so places in m_ids and in m_items can differ; m_at
        // leads from one to the other.
        if (const auto id = (*m_items)[i]->trackDictionary().integerValue(Key::TrackID)) {
            m_ids.push_back(*id);
            m_at.push_back(uint32_t(i));
        }
    }
    // The file lists its tracks by ascending number as a rule: then nothing needs sorting.
    if (!std::is_sorted(m_ids.begin(), m_ids.end())) {
        // Sorts places instead of the numbers themselves, so that one order can be applied to both
        // arrays. The sort has to be stable: equal numbers must stay in file order for the step
        // below to keep the right one.
        std::vector<uint32_t> order(m_ids.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return m_ids[a] < m_ids[b]; });
        std::vector<qint64> ids(order.size());
        std::vector<uint32_t> at(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            ids[k] = m_ids[order[k]];
            at[k] = m_at[order[k]];
        }
        m_ids = std::move(ids);
        m_at = std::move(at);
    }
    // Of the items with one number, the last in the file stays (stable order: the last of each run).
    size_t kept = 0;
    for (size_t k = 0; k < m_ids.size(); ++k) {
        if (k + 1 < m_ids.size() && m_ids[k + 1] == m_ids[k])
            continue;
        // Writes in place: kept is at most k, so an entry that is still to be read is not
        // overwritten.
        m_ids[kept] = m_ids[k];
        m_at[kept] = m_at[k];
        ++kept;
    }
    m_ids.resize(kept);
    m_at.resize(kept);
    m_ids.shrink_to_fit();
    m_at.shrink_to_fit();
}

const CVNIMediaItemPtr* CVNILibraryTrackIndex::find(qint64 id) const {
    // Gives the first number that is not below id, which may be a larger one: with 3 and 7, a
    // search for 5 stops at 7. Hence the comparison that follows.
    const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end() || *it != id)
        return nullptr;
    // Points into the shared array, so the pointer must not be used after the index and the array
    // are gone.
    return &(*m_items)[m_at[size_t(it - m_ids.begin())]];
}

CVNILibraryDictionaryArray CVNIMediaLibrary::allPlaylistDictionaries() {
    return playlistDictionariesOf(*snapshot());
}

CVNILibraryDictionaryArray CVNIMediaLibrary::playlistDictionariesOf(Snapshot& s) {
    if (s.playlistDictionaries)
        return s.playlistDictionaries;
    const auto document = documentOf(s);
    // Null when the document has no playlist section, as opposed to an empty list for an empty
    // section.
    if (!document || !document->hasPlaylists())
        return nullptr;
    auto list = std::make_shared<std::vector<CVNILibraryDictionary>>();
    list->reserve(document->playlistCount());
    for (size_t i = 0; i < document->playlistCount(); ++i)
        list->push_back(document->playlist(i));
    s.playlistDictionaries = std::move(list);
    return s.playlistDictionaries;
}

CVNIMediaPlaylistArray CVNIMediaLibrary::allMediaPlaylistsArray() {
    const auto s = snapshot();
    if (s->playlists)
        return s->playlists;
    const auto dictionaries = playlistDictionariesOf(*s);
    if (!dictionaries)
        return nullptr;
    // Playlists marked with one of these keys are left out of this list; their items come from the
    // special list getters further down.
    static const Key kSpecial[] = {Key::Music, Key::Movies, Key::TVShows, Key::Podcasts, Key::ITunesU, Key::Books};
    const std::weak_ptr<CVNIMediaLibrary> self = std::static_pointer_cast<CVNIMediaLibrary>(weak_from_this().lock());
    auto playlists = std::make_shared<std::vector<CVNIMediaPlaylistPtr>>();
    QHash<quint64, CVNIMediaPlaylistPtr> firstWithID; // a parent must come first in the file
    for (const CVNILibraryDictionary& d : *dictionaries) {
        // A missing flag counts as visible, so a playlist is hidden by an explicit false alone.
        if (!d.boolValue(Key::Visible).value_or(true))
            continue;
        bool special = false;
        for (Key k : kSpecial)
            special = special || d.boolValue(k).value_or(false);
        if (special)
            continue;
        auto playlist = std::make_shared<CVNIMediaPlaylist>(d, self);
        playlists->push_back(playlist);
        // If two playlists share an identifier, children are attached to the first. A playlist
        // without an identifier is still listed but cannot be found as a parent.
        if (const auto id = playlist->persistentID(); id && !firstWithID.contains(*id))
            firstWithID.insert(*id, playlist);
        // A parent left out above as hidden or special is not in the hash, so its child is listed
        // without one.
        if (const auto parentID = playlist->parentPersistentID()) {
            if (const auto parent = firstWithID.value(*parentID))
                playlist->setParent(parent);
        }
    }
    s->playlists = std::move(playlists);
    return s->playlists;
}

CVNIMediaItemArray CVNIMediaLibrary::itemsForSpecialPlaylistKey(const QString& key) {
    const auto dictionaries = playlistDictionariesOf(*snapshot());
    if (!dictionaries)
        return nullptr;
    for (const CVNILibraryDictionary& d : *dictionaries) {
        // The value has to be a real boolean: toBool() alone would also take a number or a text
        // such as "1" for true. The first playlist that matches is used.
        if (d.value(key).metaType() == QMetaType::fromType<bool>() && d.value(key).toBool()) {
            const std::weak_ptr<CVNIMediaLibrary> self =
                std::static_pointer_cast<CVNIMediaLibrary>(weak_from_this().lock());
            // The playlist object lasts just for this call; the returned array is shared and
            // outlives it.
            return CVNIMediaPlaylist(d, self).items();
        }
    }
    return nullptr;
}

CVNIMediaItemArray CVNIMediaLibrary::specialListOf(Snapshot& s, const QString& key) {
    // An empty list is kept, but a null result is not told apart from a new entry, so a playlist
    // that was not found is searched for again on the next call.
    auto& cached = s.specialLists[key];
    if (!cached)
        cached = itemsForSpecialPlaylistKey(key);
    return cached;
}

// The getters differ in their key alone, which is looked up by its text in the playlist's
// dictionary and has to match it exactly, as with the space in "TV Shows".
#define CVNI_SPECIAL_LIST(getter, key)                                                                                 \
    CVNIMediaItemArray CVNIMediaLibrary::getter() {                                                                    \
        return specialListOf(*snapshot(), QStringLiteral(key));                                                        \
    }
CVNI_SPECIAL_LIST(allMusicItemsArray, "Music")
CVNI_SPECIAL_LIST(allMoviesItemsArray, "Movies")
CVNI_SPECIAL_LIST(allTVShowsItemsArray, "TV Shows")
CVNI_SPECIAL_LIST(alliTunesUItemsArray, "iTunesU")
CVNI_SPECIAL_LIST(allPodcastsItemsArray, "Podcasts")
CVNI_SPECIAL_LIST(allBooksItemsArray, "Books")
#undef CVNI_SPECIAL_LIST

std::shared_ptr<CVNIMediaItemArtwork> CVNIMediaLibrary::noArtworkPlaceholderArtwork() {
    // Not part of the snapshot, so the same artwork object is handed out after a change of the
    // file too.
    if (!m_placeholder)
        m_placeholder = std::make_shared<CVNIMediaItemArtwork>(placeholderImage());
    return m_placeholder;
}

// --- bookmarks

QVariantMap& CVNIMediaLibrary::fileToBookmarkDictionary() {
    if (!m_bookmarks) {
        // Read from the settings once. From then on this map, from folder path to bookmark data,
        // is the current state, and writeBookmarks() carries changes back.
        const QVariantMap stored =
            platform::UserDefaults::standard().dictionaryForKey(CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
        m_bookmarks = stored.isEmpty() ? QVariantMap() : stored;
    }
    return *m_bookmarks;
}

void CVNIMediaLibrary::writeBookmarks() {
    auto& defaults = platform::UserDefaults::standard();
    // The whole map is written, not single entries, so a change has to be made in the map first.
    defaults.setObject(fileToBookmarkDictionary(), CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
    defaults.synchronize();
}

QUrl CVNIMediaLibrary::bookmarkURLFromFileURL(const QUrl& url) {
    // Walks from the folder up to the root and uses the nearest bookmark: for /a/b/c it looks up
    // /a/b/c, /a/b, /a and then "/". A bookmark for /a thus serves the folders below it. The walk
    // ends at the first entry found: if that one cannot be resolved, it is removed and the answer
    // is empty, without a look at the parents.
    QString path = bookmarkPath(url.isLocalFile() ? url.toLocalFile() : url.path());
    while (!path.isEmpty()) {
        QVariantMap& bookmarks = fileToBookmarkDictionary();
        const auto it = bookmarks.constFind(path);
        if (it != bookmarks.constEnd()) {
            const CVNIMediaAccess::Resolution resolved = m_access->resolveBookmark(it.value().toByteArray());
            if (resolved.stale) {
                CVNSystemLog(QStringLiteral("Found stale bookmark for %1").arg(path));
                platform::Error createError;
                // Without a resolved URL there is nothing to make a new bookmark from; the entry
                // is then removed below.
                const auto fresh =
                    resolved.url.isEmpty() ? std::nullopt : m_access->createBookmark(resolved.url, &createError);
                if (fresh) {
                    // The renewed data goes under the path where the stale entry was found, which
                    // may be a parent of the folder asked for.
                    bookmarks.insert(path, *fresh);
                    writeBookmarks();
                    return resolved.url;
                }
                if (createError.isValid() || resolved.url.isEmpty()) {
                    CVNSystemLogWarning(
                        QStringLiteral("Could not create new security bookmark for path:%1 error:%2 staleError:%3")
                            .arg(path, resolved.error.toString(), createError.toString()));
                    removeBookmarkForPath(path);
                    return {};
                }
                // Neither a new bookmark nor an error: the resolved URL is still used and the
                // stale entry stays for the next attempt.
                return resolved.url;
            }
            if (resolved.error.isValid() || resolved.url.isEmpty()) {
                CVNSystemLogWarning(QStringLiteral("Could not obtain security bookmark for path:%1 error:%2")
                                 .arg(path, resolved.error.toString()));
                removeBookmarkForPath(path);
                return {};
            }
            return resolved.url;
        }
        // The parent of "/" is "/" again, so without this check the loop would not end.
        if (path == QLatin1String("/"))
            break;
        path = parentPath(path);
    }
    return {};
}

void CVNIMediaLibrary::createBookmarkFromFileURL(const QUrl& url) {
    platform::Error error;
    const auto data = m_access->createBookmark(url, &error);
    // An error counts before the data: if both came back, nothing would be stored.
    if (error.isValid()) {
        CVNSystemLogWarning(QStringLiteral("Could not create security bookmark for fileURL:%1 error:%2")
                         .arg(describe(url), error.toString()));
    } else if (data) {
        // Stored under the same trimmed path that bookmarkURLFromFileURL() looks up. With a
        // trailing slash left on, the entry would not be found. An older bookmark for the folder
        // is replaced.
        fileToBookmarkDictionary().insert(bookmarkPath(url.isLocalFile() ? url.toLocalFile() : url.path()), *data);
        writeBookmarks();
    } else {
        CVNSystemLogWarning(QStringLiteral("Failed to create security bookmark for %1").arg(describe(url)));
    }
}

void CVNIMediaLibrary::removeBookmarkForPath(const QString& path) {
    // Written back at once, so that the dropped bookmark is not read again at the next start.
    fileToBookmarkDictionary().remove(path);
    writeBookmarks();
}

// --- access requests

void CVNIMediaLibrary::cvniMediaShowOpenPanelForRightsAccessTo(
    const QUrl& url, const QString& name, const QString& message,
    const std::function<void(const QUrl&)>& completionHandler) {
    CVNIMediaAccessRequest request;
    request.folderURL = url;
    request.title = name.isEmpty()
                        ? cvni_detail::localized(QStringLiteral("Allow Access to Media Files"))
                        : cvni_detail::fillFormat(cvni_detail::localized(QStringLiteral("Allow Access to %@")), {name});
    request.prompt = cvni_detail::localized(QStringLiteral("Allow"));
    const QString process = QCoreApplication::applicationName();
    request.message =
        cvni_detail::fillFormat(cvni_detail::localized(kAccessMessageFormat), {message, process, process});
    // The chosen folder comes back as the return value, so the handler has run by the time this
    // method ends. requestAccess() depends on that, because its handlers capture local variables
    // by reference.
    const QUrl chosen = m_access->chooseFolder(request);
    if (completionHandler)
        completionHandler(chosen);
    // Another folder than the one asked for is logged, not refused, and the handler has already
    // dealt with it. A cancelled choice is logged here too, as "(null)".
    if (chosen != url)
        CVNSystemLogWarning(QStringLiteral("Vellora requested access to %1 but received access to %2")
                         .arg(describe(url), describe(chosen)));
}

void CVNIMediaLibrary::requestAccess(AccessTarget target, const QUrl& folderURL, const QString& name,
                                     const QString& message, const QUrl& fileURL) {
    // The trimmed path identifies the request, so /Music and /Music/ count as one. After a cancel
    // the key stays in the set, and the user is not asked about that folder again by this library
    // object.
    const QString key = bookmarkPath(folderURL.toLocalFile());
    if (m_cancelledRequests.contains(key))
        return;
    if (platform::isMainThread()) {
        // Here the handler runs within the caller's own call, so it changes the state directly
        // instead of going through serialized() as the queued one does.
        cvniMediaShowOpenPanelForRightsAccessTo(folderURL, name, message, [&](const QUrl& chosen) {
            if (chosen.isEmpty())
                m_cancelledRequests.insert(key);
            else
                grantAccess(target, chosen, target == AccessTarget::LibraryFolder ? fileURL : folderURL);
        });
        return;
    }
    // Never a modal chooser from a worker thread: ask on the main queue and answer nothing for now.
    if (m_pendingRequests.contains(key))
        return;
    m_pendingRequests.insert(key);
    const std::weak_ptr<Object> weak = weak_from_this();
    // The arguments are captured by value, since the caller's references may be gone when the main
    // queue gets to this.
    platform::DispatchQueue::main()->async([weak, target, folderURL, name, message, fileURL, key] {
        const auto self = std::static_pointer_cast<CVNIMediaLibrary>(weak.lock());
        if (!self)
            return;
        bool granted = false;
        // The chooser runs outside the callers' serialization, so that they are not held up while it is open.
        self->cvniMediaShowOpenPanelForRightsAccessTo(folderURL, name, message, [&](const QUrl& chosen) {
            self->serialized([&] {
                // Taken out whatever the answer: after a cancel the other set blocks the folder,
                // and after a grant a later loss of access can lead to a new request.
                self->m_pendingRequests.remove(key);
                if (chosen.isEmpty()) {
                    self->m_cancelledRequests.insert(key);
                } else {
                    self->grantAccess(target, chosen, target == AccessTarget::LibraryFolder ? fileURL : folderURL);
                    granted = true;
                }
            });
        });
        // The worker that asked got an empty answer long ago, so a grant is announced like a file
        // change to make readers try again. After a cancel there is nothing new to read.
        if (granted)
            self->postLibraryDidChangeNotification();
    });
}

// The bookmark is made for the folder that was chosen, but the URL put to use is the one that was
// asked for. If the user picks /Music when /Music/Library was wanted, the bookmark is kept under
// /Music, where the upward walk of bookmarkURLFromFileURL() finds it later.
void CVNIMediaLibrary::grantAccess(AccessTarget target, const QUrl& chosen, const QUrl& url) {
    createBookmarkFromFileURL(chosen);
    if (target == AccessTarget::LibraryFolder)
        setITunesLibraryFileURL(url); // whatever folder was chosen
    else
        snapshot()->musicDirectoryURL = url;
}

void CVNIMediaLibrary::serialized(const std::function<void()>& work) {
    // A serializer has to run the work before it returns: the work refers to local variables of
    // the caller, and requestAccess() reads its result right afterwards. Without a serializer the
    // work runs directly on the current thread.
    if (m_serializer)
        m_serializer(work);
    else
        work();
}

// --- change handling

void CVNIMediaLibrary::dropParsedCaches() {
    // Drops the document together with what was derived from it, so old and new catalogues do not
    // mix. The file URL, the bookmarks, the placeholder and the supported types are kept outside
    // and survive.
    m_snapshot.store(std::make_shared<Snapshot>());
}

void CVNIMediaLibrary::postLibraryDidChangeNotification() {
    const std::weak_ptr<Object> weak = weak_from_this();
    // Queued even when called on the main thread, so the caches are not dropped in the middle of
    // the call that led here.
    platform::DispatchQueue::main()->async([weak] {
        const auto self = std::static_pointer_cast<CVNIMediaLibrary>(weak.lock());
        if (!self)
            return;
        // No lock needed: readers on other threads keep the snapshot they took.
        self->dropParsedCaches();
        // Posted after the caches are dropped: an observer that reads at once would otherwise get
        // the old lists.
        platform::NotificationCenter::defaultCenter().post(CVNIMediaLibraryDidChangeNotification, self);
    });
}
