/*
 * Decides where the application's files live, what they are called and which outside folders it
 * holds bookmarks for. Directories are worked out on first use and then remembered; most can move
 * into a group container when that setting changes. File names are put together with
 * sanitizedPathComponent, fittedFileName and inside, which clean a component, shorten a long stem
 * and confine the result to its folder. Bookmarks are loaded from the defaults once, changed in
 * memory and written back after changes. One lock guards directories and bookmarks; nested calls
 * take it again on the same thread, so it has to be recursive.
 */
#include "utilities/CVNFileManager.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sandbox/BookmarkGrants.h"
#include "utilities/CVNFileNameFormatter.h"
#include "utilities/CVNStringEnhancements.h"
#include "utilities/CVNTypeIdentifiers.h"
#include "utilities/CVNURLEnhancements.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void makeFolder(const QString& path) {
    QDir().mkpath(path);
} // failures ignored: the path is still answered

QString appDataLocation() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/Vellora");
    return dir;
}

// Stays inside `folder`: the cleaned result must start with the folder.
QString inside(const QString& folder, const QString& name) {
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString path = QDir::cleanPath(cleanFolder + QLatin1Char('/') + name);
    // The slash in the test matters: for the folder "/a/b" the name "../bc" gives "/a/bc", which
    // begins with "/a/b" but not with "/a/b/", so the answer is "/a/b/_".
    if (!path.startsWith(cleanFolder + QLatin1Char('/')))
        return cleanFolder + QStringLiteral("/_");
    return path;
}

void logBookmark(const char* operation, const QString& message) {
    ::platform::log::system(operation, message);
}

// One key per place: "/m/Music/", "/m//Music" and "/m/x/../Music" are all "/m/Music".
QString bookmarkKey(const QString& path) {
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Opens the path without following a link and checks that it is a directory of this user's only.
bool checkPrivateFolder(const QByteArray& path, bool created, QString* reason) {
    // The checks below run on this descriptor and not on the path, so the directory that is
    // examined and the one whose mode is set are the same even if the path is replaced meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        *reason =
            code == ELOOP || code == ENOTDIR ? QStringLiteral("not a directory (a link or a file)") : systemError(code);
        return false;
    }
    // The mode is compared under 07777, so the set-id and sticky bits count too: an existing
    // folder with mode 02700 is refused although its nine permission bits are right.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // A folder just made may have lost owner bits to the umask; it is ours, so it is safe to set them.
    if (ok && created && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0;
    // Saved before close, which may set errno itself.
    const int code = errno;
    ::close(fd);
    if (!ok)
        *reason = systemError(code);
    else if (!S_ISDIR(st.st_mode))
        *reason = QStringLiteral("not a directory");
    else if (st.st_uid != ::geteuid())
        *reason = QStringLiteral("owned by user %1").arg(st.st_uid);
    else if ((st.st_mode & 07777) != 0700)
        *reason = QStringLiteral("mode %1 instead of 700").arg(st.st_mode & 07777, 3, 8, QLatin1Char('0'));
    else
        return true;
    return false;
}
} // namespace

// Success answers the path as it was given, failure a null string. The reason is written only on
// failure, and the pointer may be null.
QString CVNFileManager::makePrivateFolder(const QString& path, QString* reason) {
    QString why;
    const QByteArray native = QFile::encodeName(path);
    auto makeOne = [&native](int* code) {
        // mkdir either makes the directory or fails, so its result tells whether this call made
        // it. Only then may checkPrivateFolder correct the mode.
        const bool made = ::mkdir(native.constData(), 0700) == 0;
        *code = made ? 0 : errno;
        return made;
    };
    int code = 0;
    bool created = makeOne(&code);
    // ENOENT means that a parent is absent. The parents get ordinary permissions; only the last
    // folder is held to 0700.
    if (!created && code == ENOENT && QDir().mkpath(QFileInfo(path).path()))
        created = makeOne(&code);
    // EEXIST is not a failure yet: the existing entry goes through the same check as a new folder,
    // but its mode is never changed.
    if (!created && code != EEXIST)
        why = systemError(code);
    else if (checkPrivateFolder(native, created, &why))
        return path;
    if (reason)
        *reason = why;
    return {};
}

QString CVNFileManager::makeTemporaryFolder(const QString& path) {
    QString reason;
    if (!makePrivateFolder(path, &reason).isEmpty())
        return path;
    // Someone else's folder, a planted link or a folder others may write to: never used. A fresh folder with
    // a unique name takes its place.
    QByteArray pattern = QFile::encodeName(path) + "-XXXXXX";
    // mkdtemp replaces the six X's in place and makes the folder with mode 0700, so pattern holds
    // the real name afterwards. That name differs each time, so a later run does not find these
    // files again.
    if (::mkdtemp(pattern.data()) == nullptr) {
        CVNSystemLogWarning(QStringLiteral("Refusing the temporary folder %1 (%2); no private folder could be made: %3")
                         .arg(path, reason, systemError(errno)));
        return {};
    }
    const QString fresh = QFile::decodeName(pattern);
    CVNSystemLogWarning(QStringLiteral("Refusing the temporary folder %1 (%2); using %3").arg(path, reason, fresh));
    return fresh;
}

CVNFileManager& CVNFileManager::sharedCVNFileManager() {
    static CVNFileManager* manager =
        new CVNFileManager(platform::UserDefaults::standard(), platform::BookmarkGrants::shared());
    return *manager;
}

CVNFileManager::CVNFileManager(platform::UserDefaults& defaults, platform::BookmarkGrants& grants)
    : m_defaults(defaults), m_grants(grants) {}

QString CVNFileManager::sanitizedPathComponent(const QString& name) {
    QString component = CVNFileNameFormatter::validFileNameFromString(name);
    // NUL characters go before the tests below: a dot, a NUL and a dot would otherwise pass as a
    // three-character name and turn into ".." once the NUL was gone.
    component.remove(QChar(0));
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return QStringLiteral("_");
    return component;
}

namespace {

constexpr qsizetype kMaxFileNameBytes = 255;
// Room kept after the stem of every side file of a song, so its longest suffix (".waveformwriting") fits.
constexpr qsizetype kSideFileSuffixBytes = 16;
// What an atomic save adds to a name for its temporary file (QSaveFile's ".XXXXXX").
constexpr qsizetype kTemporarySuffixBytes = 7;

// stem + tail as one file name of at most kMaxFileNameBytes bytes (UTF-8): a stem that does not fit is cut at a
// character boundary and marked with a digest of the whole stem, so distinct stems stay distinct and the same stem
// always gives the same name.
QString fittedFileName(const QString& stem, const QString& tail, qsizetype limit = kMaxFileNameBytes) {
    // Lengths are counted in UTF-8 bytes, because the limit is one of bytes: 130 times "é" is 130
    // characters but 260 bytes.
    const qsizetype tailBytes = tail.toUtf8().size();
    if (stem.toUtf8().size() + tailBytes <= limit)
        return stem + tail;
    const QString mark = QLatin1Char('~') + QString::fromLatin1(QCryptographicHash::hash(stem.toUtf8(),
                                                                                       QCryptographicHash::Sha1)
                                                                    .toHex()
                                                                    .left(8));
    // The mark is nine ASCII characters, so its character count is also its byte count. A stem of
    // 300 ASCII letters with no tail and a limit of 239 has a budget of 230, and the result is 230
    // + 9 = 239 bytes.
    const qsizetype budget = limit - tailBytes - mark.size();
    qsizetype bytes = 0, end = 0;
    while (end < stem.size()) {
        // A whole code point (a surrogate pair together) or nothing.
        const qsizetype step = stem.at(end).isHighSurrogate() && end + 1 < stem.size() ? 2 : 1;
        const qsizetype size = stem.mid(end, step).toUtf8().size();
        if (bytes + size > budget)
            break;
        bytes += size;
        end += step;
    }
    // Combining marks belong to the character before them: do not leave a base without its marks.
    while (end > 0 && end < stem.size() && stem.at(end).category() == QChar::Mark_NonSpacing)
        --end;
    // If the cut fell between an "e" and its combining accent, end has moved back onto the "e", so
    // both are left out together.
    return stem.left(std::max<qsizetype>(end, 0)) + mark + tail;
}

} // namespace

// ----- folders

QString CVNFileManager::folder(std::optional<QString>& entry, const QString& groupRelative, const QString& standard) {
    std::lock_guard guard(m_lock);
    // A remembered path is answered until clearCachedDirectoryEntries resets it. Later calls
    // neither look at the group container nor make the folder again.
    if (entry)
        return *entry;
    QString path = standard;
    // An empty groupRelative marks a directory that never moves into the group container. If the
    // container cannot be made, the standard path is used, and it is remembered in the same way.
    if (!groupRelative.isEmpty() && m_useGroupContainerAsHome) {
        const QString group = groupContainerDirectoryLocked();
        if (!group.isEmpty() && QFileInfo(group).isDir())
            path = group + QLatin1Char('/') + groupRelative;
    }
    path = QDir::cleanPath(path);
    makeFolder(path);
    entry = path;
    return path;
}

QString CVNFileManager::applicationLibraryDirectory() {
    return folder(m_applicationLibraryDirectory, QStringLiteral("Library/Application Support"), appDataLocation());
}

QString CVNFileManager::cachedDataDirectory() {
    QString standard = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a home there is no cache folder: the private temporary folder holds the caches, never a
    // folder of a shared place that anyone could have made first.
    if (standard.isEmpty()) {
        const QString tmp = tmpDataDirectory();
        // Returning here leaves the entry unset, so an empty path is never remembered as the cache
        // folder or passed on to become "/Caches" at the root.
        if (tmp.isEmpty())
            return {};
        standard = tmp + QStringLiteral("/Caches");
    }
    return folder(m_cachedDataDirectory, {}, standard);
}

QString CVNFileManager::exportTemporaryDirectory() {
    const QString cache = cachedDataDirectory();
    return cache.isEmpty() ? tmpDataDirectory() : cache;
}

QString CVNFileManager::offlineDataDirectory() {
    // Backup exclusion would be set here when the folder is first made; it does not exist on this system.
    return folder(m_offlineDataDirectory, QStringLiteral("Library/Private Documents"),
                  appDataLocation() + QStringLiteral("/Private Documents"));
}

QString CVNFileManager::criticalDataDirectory() {
    // The application's own documents, not the user's Documents folder.
    return folder(m_criticalDataDirectory, QStringLiteral("Documents"),
                  appDataLocation() + QStringLiteral("/Documents"));
}

QString CVNFileManager::tmpDataDirectory() {
    std::lock_guard guard(m_lock);
    // The optional separates "not tried" from "failed". A null path from makeTemporaryFolder is
    // stored as well, so a failure lasts for the rest of the process, and callers have to test for
    // an empty path.
    if (!m_tmpDataDirectory) {
        const QString app = QCoreApplication::applicationName();
        // The user id keeps the users of a shared temporary directory apart, as in "Vellora-1000".
        const QString name = sanitizedPathComponent(app.isEmpty() ? QStringLiteral("Vellora") : app) +
                             QLatin1Char('-') + QString::number(::getuid());
        // Others can write to the temporary directory: the folder is made exclusively, or checked.
        m_tmpDataDirectory = makeTemporaryFolder(QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name);
    }
    return *m_tmpDataDirectory;
}

QString CVNFileManager::applicationGroupContainerID() const {
    std::lock_guard guard(m_lock);
    return m_groupContainerID;
}

void CVNFileManager::setApplicationGroupContainerID(const QString& identifier) {
    std::lock_guard guard(m_lock);
    // Setting the same identifier again keeps the remembered folders and spares making them anew.
    if (identifier == m_groupContainerID)
        return;
    m_groupContainerID = identifier;
    // The remembered paths came from the old identifier and would go on pointing into its
    // container without this reset. The call locks m_lock again while the guard above still holds
    // it.
    clearCachedDirectoryEntries();
}

bool CVNFileManager::useApplicationGroupContainerAsHome() const {
    std::lock_guard guard(m_lock);
    return m_useGroupContainerAsHome;
}

void CVNFileManager::setUseApplicationGroupContainerAsHome(bool use) {
    std::lock_guard guard(m_lock);
    if (use == m_useGroupContainerAsHome)
        return;
    m_useGroupContainerAsHome = use;
    clearCachedDirectoryEntries();
}

void CVNFileManager::clearCachedDirectoryEntries() {
    std::lock_guard guard(m_lock);
    // Only entries that depend on the group container are reset. The cache and temporary folders
    // never lie in it, so they keep their paths for the whole run.
    m_groupContainerDirectory.reset();
    m_applicationLibraryDirectory.reset();
    m_offlineDataDirectory.reset();
    m_criticalDataDirectory.reset();
}

// The caller holds m_lock, since the entry is both tested and filled here.
QString CVNFileManager::groupContainerDirectoryLocked() {
    if (!m_groupContainerDirectory) {
        QString path = applicationGroupContainerPath();
        // A container that cannot be made is remembered as an empty path, on which folder() falls
        // back to the standard place. It is not tried again until the entries are cleared.
        if (!path.isEmpty() && !QDir().mkpath(path))
            path.clear();
        m_groupContainerDirectory = path;
    }
    return *m_groupContainerDirectory;
}

QString CVNFileManager::applicationGroupContainerPath() const {
    // This only works out the path; groupContainerDirectoryLocked makes the folder.
    std::lock_guard guard(m_lock);
    if (m_groupContainerID.isEmpty())
        return {};
    // The shared data folder's "Group Containers", one folder per group.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Group Containers/") + sanitizedPathComponent(m_groupContainerID));
}

QUrl CVNFileManager::applicationGroupContainerURL() {
    return directoryURL(applicationGroupContainerDirectory());
}

QString CVNFileManager::applicationGroupContainerDirectory() {
    std::lock_guard guard(m_lock);
    return groupContainerDirectoryLocked();
}

// ----- paths

QString CVNFileManager::filenameForBaseFilename(const QString& base, const QString& directory, const QString& extension,
                                                const QString& subdirectory) {
    if (directory.isEmpty())
        return {}; // no folder (a refused temporary folder): no path, rather than one at the root
    // Only the last component of base counts, so the full path of a song can be passed. With the
    // extension "waveform", "/m/Tune.wav" gives "Tune.waveform", and so does "/m/Tune.mp3".
    QString name = sanitizedPathComponent(QFileInfo(base).fileName());
    if (!extension.isEmpty()) {
        // A side file of a song: its stem leaves room for the longest side-file suffix, so that every side file
        // of one song shares one stem and each name fits the file system.
        const QString stem = changeFileExtension(name, {});
        // The stem gets 255 - 16 = 239 bytes whatever extension is asked for. A limit that
        // followed the actual extension would cut one song's stem at different places.
        const QString fitted = fittedFileName(stem, {}, kMaxFileNameBytes - kSideFileSuffixBytes);
        name = fitted + QLatin1Char('.') + sanitizedPathComponent(extension);
    }
    QString folder = QDir::cleanPath(directory);
    if (!subdirectory.isEmpty())
        folder = inside(folder, sanitizedPathComponent(subdirectory));
    // Made before the path is answered, so the caller can create the file without making folders
    // first.
    makeFolder(folder);
    return inside(folder, name);
}

QString CVNFileManager::cachedDataFilenameFor(const QString& base, const QString& extension,
                                              const QString& subdirectory) {
    return filenameForBaseFilename(base, cachedDataDirectory(), extension, subdirectory);
}
QString CVNFileManager::criticalDataFilenameFor(const QString& base, const QString& extension,
                                                const QString& subdirectory) {
    return filenameForBaseFilename(base, criticalDataDirectory(), extension, subdirectory);
}
QString CVNFileManager::offlineDataFilenameFor(const QString& base, const QString& extension,
                                               const QString& subdirectory) {
    return filenameForBaseFilename(base, offlineDataDirectory(), extension, subdirectory);
}
QString CVNFileManager::tmpDataFilenameFor(const QString& base, const QString& extension, const QString& subdirectory) {
    return filenameForBaseFilename(base, tmpDataDirectory(), extension, subdirectory);
}

QUrl CVNFileManager::cachedDataURLFor(const QUrl& fileURL, const QString& extension) {
    const QString folder = cachedDataDirectory();
    // fromLocalFile of a null string gives an empty URL, whose toLocalFile is empty again;
    // findCachedDataFor relies on that to detect that there is no place for the data.
    if (folder.isEmpty() || fileURL.isEmpty())
        return QUrl::fromLocalFile(QString());
    // The whole name, its extension kept, so "Tune.wav" and "Tune.mp3" each have their own; it leaves room for
    // the longest suffix and for the temporary name of an atomic save.
    const QString stem = sanitizedPathComponent(QFileInfo(fileURL.path()).fileName());
    // The name gets 255 - 16 - 7 = 232 bytes. With the extension "waveform", "Tune.wav" becomes
    // "Tune.wav.waveform".
    const QString fitted = fittedFileName(stem, {}, kMaxFileNameBytes - kSideFileSuffixBytes - kTemporarySuffixBytes);
    return QUrl::fromLocalFile(inside(folder, fitted + QLatin1Char('.') + sanitizedPathComponent(extension)));
}

// The older naming, which replaces the song's extension: "Tune.wav" gives "Tune.waveform" here and
// "Tune.wav.waveform" in cachedDataURLFor.
QUrl CVNFileManager::legacyCachedDataURLFor(const QUrl& fileURL, const QString& extension) {
    return fileURL.isEmpty() ? QUrl::fromLocalFile(QString())
                             : QUrl::fromLocalFile(cachedDataFilenameFor(fileURL.path(), extension));
}

// True means that the data now lies at the path of cachedDataURLFor, either because it was there
// or because it was moved from the older name. The call can therefore rename or delete a file.
bool CVNFileManager::findCachedDataFor(const QUrl& fileURL, const QString& extension) {
    const QString current = cachedDataURLFor(fileURL, extension).toLocalFile();
    if (current.isEmpty())
        return false;
    if (QFileInfo::exists(current))
        return true;
    const QString legacy = legacyCachedDataURLFor(fileURL, extension).toLocalFile();
    // The two names are equal for a file without an extension: "Tune" gives "Tune.waveform" both
    // ways, and the test above has already answered for that path.
    if (legacy.isEmpty() || legacy == current || !QFileInfo::exists(legacy))
        return false;
    // The old name left out the file's extension: while another song's file of the same stem lies beside this
    // one, the old file may be either's and is dropped, so that both are made anew.
    const QFileInfo file(fileURL.toLocalFile());
    const QString stem = changeFileExtension(file.absoluteFilePath(), {});
    // For "/m/Tune.wav" this looks for "/m/Tune.mp3", "/m/Tune.m4a" and so on. The file's own
    // extension is skipped whatever its case, or the file would count as its own rival.
    for (const QString& other : extensionsForSupportedMediaFileTypes())
        if (other.compare(file.suffix(), Qt::CaseInsensitive) != 0 &&
            QFileInfo::exists(stem + QLatin1Char('.') + other)) {
            CVNSystemLog(QStringLiteral("Dropping %1: it may belong to another file than %2").arg(legacy, file.fileName()));
            QFile::remove(legacy);
            return false;
        }
    // After the move the next lookup ends at the first test. QFile::rename does not overwrite, so
    // if the current name has appeared meanwhile, the answer is false and the older file stays.
    return QFile::rename(legacy, current);
}

QString CVNFileManager::changeFileExtension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 begins a hidden name and not an extension: ".profile" stays whole, while
    // "a.tar.gz" loses only ".gz".
    const QString stem = dot > 0 ? name.left(dot) : name;
    // The folder part is cut from the given text and not rebuilt, so a relative path or a doubled
    // slash comes back as it was written. An empty extension removes the old one without leaving a
    // dot.
    const QString dir = path.left(path.size() - name.size());
    return dir + stem + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
}

QUrl CVNFileManager::changeURLExtension(const QUrl& url, const QString& extension) {
    QUrl changed = url;
    // path() decodes and setPath() takes decoded text, so a percent sign in a file name survives
    // the round trip. Scheme, host and query stay as they were.
    changed.setPath(changeFileExtension(url.path(), extension));
    return changed;
}

// This and the two variants below ignore their argument: true comes back even for a path that does
// not exist.
bool CVNFileManager::addSkipBackupAttributeToItemAtFilePath(const char*) {
    return true;
}
bool CVNFileManager::addSkipBackupAttributeToItemAtPath(const QString&) {
    return true;
}
bool CVNFileManager::addSkipBackupAttributeToItemAtURL(const QUrl&) {
    return true;
}

// ----- media types

QStringList CVNFileManager::extensionsForSupportedMediaFileTypes() {
    // The entries must be lower case, because validPathExtension lowers its argument before
    // looking it up. avFileTypesForSupportedMediaFileTypes matches this list position by position,
    // so a new extension needs an entry at the same place in both.
    return {QStringLiteral("mp3"),  QStringLiteral("m4a"),  QStringLiteral("wav"), QStringLiteral("caf"),
            QStringLiteral("mp4"),  QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("aifc"),
            QStringLiteral("cdda"), QStringLiteral("m4v"),  QStringLiteral("mov"), QStringLiteral("flac"),
            QStringLiteral("ogg"),  QStringLiteral("oga"),  QStringLiteral("opus")};
}

QStringList CVNFileManager::avFileTypesForSupportedMediaFileTypes() {
    using namespace CVNTypeIdentifiers;
    // Types repeat to keep step with the extensions: "aiff" and "aif" share kAIFF, "aifc" and
    // "cdda" share kAIFC, "ogg" and "oga" share kOggAudio.
    return {kMP3,  kAppleM4A, kWAVE,     kCoreAudioFormat, kMPEG4,    kAIFF, kAIFF, kAIFC,
            kAIFC, kAppleM4V, kQuickTimeMovie, kFLAC, kOggAudio, kOggAudio, kOpus};
}

QStringList CVNFileManager::mediaFileUTIs() {
    using namespace CVNTypeIdentifiers;
    // Each type stands here once, so positions in this list do not correspond to those of the
    // extension list.
    return {kMP3,      kAIFF,      kAIFC,       kWAVE, kQuickTimeMovie, kMPEG4, kAppleM4V,
            kAppleM4A, kMPEG4Audio, kFLAC, kOggAudio, kOpus};
}

bool CVNFileManager::validPathExtension(const QString& extension) {
    return extensionsForSupportedMediaFileTypes().contains(extension.toLower());
}

bool CVNFileManager::validIpodLibraryURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Judged by scheme and suffix alone, so a "file" URL passes too and the file need not exist.
    return (scheme == QLatin1String("ipod-library") || scheme == QLatin1String("file")) &&
           validPathExtension(QFileInfo(url.path()).suffix());
}

bool CVNFileManager::isVideoAsset(const QUrl& url) {
    const QString ext = QFileInfo(url.path()).suffix().toLower();
    return ext == QLatin1String("m4v") || ext == QLatin1String("mp4") || ext == QLatin1String("mov");
}

QString CVNFileManager::extensionForAssetURL(const QUrl& url, platform::Error* error) {
    if (url.isEmpty()) {
        platform::setError(
            error, platform::Error(QStringLiteral("NSInvalidArgumentException"), 0, QStringLiteral("nil assetURL")));
        return {};
    }
    // A video source gets the audio extension "m4a"; any other suffix keeps its case. A source
    // without a suffix gives an empty string and no error, so an empty result alone does not mean
    // failure.
    return isVideoAsset(url) ? QStringLiteral("m4a") : QFileInfo(url.path()).suffix();
}

QUrl CVNFileManager::outputURLFromAssetURL(const QUrl& assetURL, bool shouldBackup, const QString& newFileName) {
    if (assetURL.isEmpty())
        return {};
    QString name;
    if (assetURL.scheme().toLower() == QLatin1String("ipod-library")) {
        // A name from the caller wins over the id, and it is used whole, whereas the branch for
        // other URLs strips an extension from it.
        if (!newFileName.isEmpty()) {
            name = newFileName;
        } else {
            const QString query = assetURL.query(QUrl::FullyDecoded);
            // "id", then "=", then an integer, written back as unsigned.
            if (query.startsWith(QLatin1String("id="))) {
                const QString digits = query.mid(3);
                // "id=42" gives the name "42". An id of -1 becomes 18446744073709551615 through
                // the unsigned cast. Any other query leaves the name empty, and the result is then
                // an empty URL.
                if (!digits.isEmpty() && (digits.at(0).isDigit() || digits.at(0) == QLatin1Char('-')))
                    name = QString::number(quint64(CVNString::integerValue(digits)));
            }
        }
    } else {
        const QString source = newFileName.isEmpty() ? QFileInfo(assetURL.path()).fileName() : newFileName;
        // The extension goes because a new one is added below from the source, not from
        // newFileName: "/m/Clip.mov" leaves "Clip" here and ends as "Clip.m4a".
        name = changeFileExtension(QFileInfo(source).fileName(), {});
    }
    if (name.isEmpty())
        return {};
    const QString folder = shouldBackup ? criticalDataDirectory() : offlineDataDirectory();
    const QString extension = extensionForAssetURL(assetURL);
    const QString tail = extension.isEmpty() ? QString() : QLatin1Char('.') + sanitizedPathComponent(extension);
    // Room for the temporary name the copy is written under.
    return QUrl::fromLocalFile(
        inside(folder, fittedFileName(sanitizedPathComponent(name), tail, kMaxFileNameBytes - kTemporarySuffixBytes)));
}

bool CVNFileManager::doesFileExistForAssetURL(const QUrl& assetURL, bool shouldBackup, const QString& newFileName) {
    // Working out the URL also makes the destination folder, so even this question can create it.
    const QUrl url = outputURLFromAssetURL(assetURL, shouldBackup, newFileName);
    return !url.isEmpty() && QFileInfo::exists(url.toLocalFile());
}

bool CVNFileManager::doesfileURL(const QUrl& fileURL, const QStringList& conformToUTIs) {
    if (!fileURL.isLocalFile() || !QFileInfo::exists(fileURL.toLocalFile()))
        return false; // the type cannot be read
    // The type comes from the suffix; the contents are not read. An empty list of types gives
    // false for every file.
    const QString type = CVNTypeIdentifiers::typeForExtension(QFileInfo(fileURL.toLocalFile()).suffix());
    for (const QString& uti : conformToUTIs)
        if (CVNTypeIdentifiers::typeConformsTo(type, uti))
            return true;
    return false;
}

void CVNFileManager::addURL(const QUrl& url, const QStringList& typesA, QList<QUrl>& arrayA, const QStringList& typesB,
                            QList<QUrl>& arrayB) {
    // The first list has priority: a file that fits both goes into arrayA only, and one that fits
    // neither is left out without notice.
    if (doesfileURL(url, typesA))
        arrayA.append(url);
    else if (doesfileURL(url, typesB))
        arrayB.append(url);
}

// ----- bookmarks

void CVNFileManager::loadBookmarksLocked() {
    if (m_fileToBookmarkDictionary)
        return;
    const QVariantMap stored = m_defaults.dictionaryForKey(kFileToBookmarkDefaultsKey);
    // Keys written before they were normalised are found under their normal form; an entry already under
    // its normal form wins over another that only maps to it.
    QVariantMap normalized;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        const QString key = bookmarkKey(it.key());
        // With "/m//Music" and "/m/Music" both stored, the value of "/m/Music" wins in either
        // order: the exact form overwrites, the other only fills a gap.
        if (!key.isEmpty() && (key == it.key() || !normalized.contains(key)))
            normalized.insert(key, it.value());
    }
    // Only the copy in memory is normalised at this point; the defaults keep the old keys until
    // the next save.
    m_fileToBookmarkDictionary = normalized;
}

void CVNFileManager::saveBookmarksLocked() {
    // The map must have been loaded before, because the optional is dereferenced without a test.
    // The whole map replaces the stored one.
    m_defaults.setObject(*m_fileToBookmarkDictionary, kFileToBookmarkDefaultsKey);
    m_defaults.synchronize();
}

bool CVNFileManager::removeBookmarkLocked(const QString& path) {
    loadBookmarksLocked();
    // path must already have the form that bookmarkKey gives, or it matches no entry. Nothing is
    // written when nothing was removed.
    if (!m_fileToBookmarkDictionary->remove(path))
        return false;
    saveBookmarksLocked();
    return true;
}

QVariantMap CVNFileManager::fileToBookmarkDictionary() {
    std::lock_guard guard(m_lock);
    loadBookmarksLocked();
    return *m_fileToBookmarkDictionary;
}

void CVNFileManager::removeBookmarkForPath(const QString& path) {
    std::lock_guard guard(m_lock);
    removeBookmarkLocked(bookmarkKey(path));
}

QUrl CVNFileManager::bookmarkURLFromFileURL(const QUrl& fileURL) {
    std::lock_guard guard(m_lock);
    loadBookmarksLocked();
    QString path = bookmarkKey(fileURL.path());
    // The search climbs from the file to its folders: "/m/Music/a.wav", "/m/Music", "/m", "/". The
    // answer is the place the bookmark resolves to, which may be a parent folder and not the file
    // asked for.
    while (!path.isEmpty()) {
        auto it = m_fileToBookmarkDictionary->constFind(path);
        if (it != m_fileToBookmarkDictionary->constEnd()) {
            // The first bookmarked path decides, even when it fails.
            const auto resolution = m_grants.resolveBookmark(it.value().toByteArray());
            if (resolution.stale && resolution.ok()) {
                logBookmark(__PRETTY_FUNCTION__, QStringLiteral("Found stale bookmark for %1").arg(path));
                platform::Error createError;
                auto renewed = m_grants.createBookmark(resolution.path, &createError);
                if (renewed) {
                    // The renewed data stays under the key it was found by, even if the place now
                    // has another path, so a lookup by the old path still finds it.
                    m_fileToBookmarkDictionary->insert(path, *renewed);
                    saveBookmarksLocked();
                    return QUrl::fromLocalFile(resolution.path);
                }
                logBookmark(__PRETTY_FUNCTION__,
                            QStringLiteral("Could not create new security bookmark for path:%1 error:%2 staleError:%3")
                                .arg(path, resolution.error.toString(), createError.toString()));
                removeBookmarkLocked(path);
                return {};
            }
            if (!resolution.ok()) {
                logBookmark(__PRETTY_FUNCTION__,
                            QStringLiteral("Could not obtain security bookmark for path:%1 error:%2")
                                .arg(path, resolution.error.toString()));
                // Once the failed entry is gone, the next lookup of the same path can climb on to
                // a bookmark of a parent folder.
                removeBookmarkLocked(path);
                return {};
            }
            return QUrl::fromLocalFile(resolution.path);
        }
        if (path == QLatin1String("/"))
            break;
        const QString parent = QFileInfo(path).path();
        // A relative path climbs to ".", whose parent is "." again. It never reaches "/", so this
        // test ends the loop.
        if (parent == path)
            break;
        path = parent;
    }
    return {};
}

void CVNFileManager::createBookmarkFromFileURL(const QUrl& fileURL) { createBookmarksFromFileURLs({fileURL}); }

void CVNFileManager::createBookmarksFromFileURLs(const QList<QUrl>& fileURLs) {
    bool added = false;
    for (const QUrl& fileURL : fileURLs) {
        // A file below a bookmarked folder needs no bookmark of its own, so listing a folder
        // before its files spares the files theirs. The lookup also drops an entry that no longer
        // resolves, and a new bookmark is then made here.
        if (!bookmarkURLFromFileURL(fileURL).isEmpty())
            continue;
        const QString key = bookmarkKey(fileURL.path());
        platform::Error error;
        auto data = m_grants.createBookmark(key, &error);
        if (!data) {
            logBookmark(__PRETTY_FUNCTION__, QStringLiteral("Could not create security bookmark for fileURL:%1 error:%2")
                                                 .arg(fileURL.toString(), error.toString()));
            continue;
        }
        // Locked only now, so the lock is not held while the bookmark is created. The map is
        // loaded under this same lock before the insertion.
        std::lock_guard guard(m_lock);
        loadBookmarksLocked();
        m_fileToBookmarkDictionary->insert(key, *data);
        added = true;
    }
    // The whole batch is saved in one write, and nothing is written if no bookmark was added.
    if (added) {
        std::lock_guard guard(m_lock);
        saveBookmarksLocked();
    }
}

// ----- duplicates

QString CVNFileManager::duplicateFilePathFromPath(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString folder = path.left(path.size() - name.size());
    if (stem.isEmpty()) {
        CVNSystemLogWarning(
            QStringLiteral("Out of memory while attempting to create a duplicate file path for '%1'").arg(path));
        return {};
    }
    QStringList parts = stem.split(QLatin1Char('-'));
    quint64 n = 0;
    QString base = stem;
    if (parts.size() >= 2) {
        const QString last = parts.last();
        bool digits = true;
        for (QChar c : last)
            digits = digits && c.isDigit();
        // "Song-3.wav" gives the base "Song" and n = 3, so the search begins at "Song-4.wav".
        // "Song.wav" and "Song-live.wav" keep their whole stem and begin at "-1". Taking the
        // number off keeps a copy of a copy from becoming "Song-3-1.wav".
        if (digits) {
            const qint64 value = CVNString::integerValue(last);
            n = value > 0 ? quint64(value) : 0;
            parts.removeLast();
            base = parts.join(QLatin1Char('-'));
        }
    }
    // A bound on the search so that a full folder cannot keep this running.
    for (quint64 k = n + 1, tries = 0; tries < 1000000 && k != 0; ++k, ++tries) {
        // Joined, not formatted: a name may itself hold "%1".
        QString tail = QLatin1Char('-') + QString::number(k);
        if (!extension.isEmpty())
            tail += QLatin1Char('.') + extension;
        // The number is in the tail, which fittedFileName never cuts, so even a shortened base
        // gives a different candidate for each k.
        const QString candidate = folder + fittedFileName(base, tail);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    // Reached when a million successive names are taken; the null path becomes an empty URL in
    // duplicateFileURLFromURL.
    return {};
}

QUrl CVNFileManager::duplicateFileURLFromURL(const QUrl& url) {
    // Free names are found by looking at the local file system, so a URL of another scheme gets an
    // empty answer.
    if (!url.isLocalFile())
        return {};
    const QString path = duplicateFilePathFromPath(url.toLocalFile());
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}
