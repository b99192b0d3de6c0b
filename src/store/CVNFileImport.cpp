/*
 * Takes audio files, lyrics files and settings files into the store as one numbered session and
 * reports what became of them. A session sorts the given URLs, walking folders where the flags
 * allow it, reads the lyrics on a worker queue, then handles lone lyrics, lone settings and at
 * last the songs, one after another. Each song's result block records its outcome and posts the
 * next song to the main queue, until the list ends or the user cancels and the summary is built.
 * Progress, answers and results live in the store, so one session runs at a time. Deferred steps
 * carry the session number and stop when the store holds another, which is why the session must be
 * set up before anything is collected.
 */
#include "store/CVNFileImport.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/audio/FFmpegLoader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "store/AudioImportController.h"
#include "store/CVNBackupSongMatching.h"
#include "store/CVNLyricsFile.h"
#include "store/CVNMediaAsset.h"
#include "store/CVNMediaController.h"
#include "store/CVNOwnFiles.h"
#include "store/TSLibraryImport.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNTypeIdentifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <sys/stat.h>
#include <utility>

namespace {

// Guards g_shared alone; the state inside the shared import is not covered by it.
std::mutex g_sharedLock;
// Empty until first asked for or set. Setting it to null makes the next request build a new one.
CVNFileImport::Ptr g_shared;

// The English text is itself the lookup key, so rewording a message here also changes the key its
// translations are found by.
QString localized(const QString& english) { return platform::localizedString(english, {}, {}); }
// For texts whose key is not the English wording: the key is looked up in the named table, and the
// fallback is given separately.
QString localizedOwn(const QString& key, const QString& fallback) {
    return platform::localizedString(key, QStringLiteral("Localizable"), fallback);
}

// The store's alert, its buttons in the order shown; there is no suppression box.
class AlertPrompter : public CVNImportPrompter {
public:
    explicit AlertPrompter(std::shared_ptr<CVNStoreAlertPresenter> alerts) : m_alerts(std::move(alerts)) {}
    // The button number passes through unchanged, because showPrompt reads it as an index into its
    // own action list. The second value is false each time, so an answer given here holds for one
    // file and is not remembered for the session.
    void showPrompt(const CVNImportPrompt& prompt, Answer answer) override {
        m_alerts->showAlert(prompt.title, prompt.message, prompt.buttons,
                            [answer](int button) { answer(button, false); });
    }

private:
    std::shared_ptr<CVNStoreAlertPresenter> m_alerts;
};

// The path without its extension but with its folder, so two files pair only inside one folder:
// "/m/Song.mp3" and "/m/Song.txt" both give "/m/Song". The callers compare stems exactly, case
// included. A null path stays null and is not passed on.
QString stemOf(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return path.isNull() ? QString() : CVNFileManager::changeFileExtension(path, {});
}

// Uses the URL's path, not its local file, so that a URL that is not a local file also gets a
// readable name.
QString nameForFailures(const QUrl& url) { return QFileInfo(url.path()).fileName(); }

// The audio of a movie the copier brings in: it keeps the stream as it is in an M4A.
bool isM4ACodec(const QString& codec) { return codec == QLatin1String("aac") || codec == QLatin1String("alac"); }

// Extensions of sound and film files the import does not take. Met in a walked folder they are named with why, as a
// file handed over is: the musician put them there for their sound.
bool looksLikeSound(const QString& extension) {
    // Built once, on first use. The entries are lower case, so the caller must lower the extension
    // before asking.
    static const QSet<QString> kinds{
        QStringLiteral("3gp"), QStringLiteral("aa"),   QStringLiteral("aac"), QStringLiteral("aax"),
        QStringLiteral("ac3"), QStringLiteral("amr"),  QStringLiteral("ape"), QStringLiteral("au"),
        QStringLiteral("avi"), QStringLiteral("caf"),  QStringLiteral("dff"), QStringLiteral("dsf"),
        QStringLiteral("dts"), QStringLiteral("eac3"), QStringLiteral("m4b"), QStringLiteral("m4p"),
        QStringLiteral("mid"), QStringLiteral("midi"), QStringLiteral("mka"), QStringLiteral("mkv"),
        QStringLiteral("mp2"), QStringLiteral("mpc"),  QStringLiteral("mpg"), QStringLiteral("mpeg"),
        QStringLiteral("ra"),  QStringLiteral("rm"),   QStringLiteral("shn"), QStringLiteral("snd"),
        QStringLiteral("spx"), QStringLiteral("tta"),  QStringLiteral("w64"), QStringLiteral("webm"),
        QStringLiteral("wma"), QStringLiteral("wmv"),  QStringLiteral("wv")};
    return kinds.contains(extension);
}

// What file managers leave in folders for themselves: not worth a line of the results.
bool isFolderLitter(const QString& fileName) {
    // Lowered first, since these names turn up in differing case, such as "Thumbs.db".
    const QString name = fileName.toLower();
    return name == QLatin1String("thumbs.db") || name == QLatin1String("desktop.ini") ||
           name == QLatin1String("ehthumbs.db");
}

// "3 other files were not songs: cover.jpg, back.jpg, booklet.pdf": the count, then the first few names.
QString passedOverLine(const QList<QUrl>& files) {
    // The list must not be empty: the first name is taken without a check. importCompleted calls
    // this only when something was passed over.
    const qsizetype count = files.size();
    // Up to four files are all named. From five on three are named and the rest counted, so the
    // tail speaks of at least two: five files give three names "and 2 others".
    const qsizetype named = count <= 4 ? count : 3;
    QStringList names;
    for (qsizetype i = 0; i < named; ++i)
        names.append(nameForFailures(files.at(i)));
    if (count == 1)
        return localized(QStringLiteral("1 other file was not a song: %1")).arg(names.first());
    // Count and names go into one arg call, which fills the places in a single pass. Chained calls
    // would treat a "%1" inside a file name as another place to fill.
    if (count <= 4)
        return localized(QStringLiteral("%1 other files were not songs: %2"))
            .arg(QString::number(count), names.join(QStringLiteral(", ")));
    return localized(QStringLiteral("%1 other files were not songs: %2 and %3 others"))
        .arg(QString::number(count), names.join(QStringLiteral(", ")), QString::number(count - named));
}

} // namespace

// Stores nothing: it sets a POSIX error and returns none. As the default importer it makes a
// settings file appear among the session's failures; an importer given in the options takes its
// place.
std::optional<QList<QVariantMap>> CVNUserConfigImporter::importUserConfig(const QUrl& url, const QString&,
                                                                          platform::Error* error) {
    platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 45,
                                              QStringLiteral("No backup service to store %1").arg(url.toString())));
    return std::nullopt;
}

const platform::ClassInfo& CVNFileImport::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNFileImport"), &platform::Object::staticClassInfo());
    return info;
}

// Fills the options that were left empty, so later code may call the prompter and the settings
// importer without testing them. The store is locked again at each use, and the methods give up
// when it is gone.
CVNFileImport::Ptr CVNFileImport::create(const std::shared_ptr<CVNMediaController>& store, Options options) {
    Ptr import(new CVNFileImport);
    import->m_store = store;
    // Without a store there is no alert presenter to borrow, so a new one is made and the prompter
    // still has something to call.
    if (!options.prompter)
        options.prompter = std::make_shared<AlertPrompter>(store ? store->options().alertPresenter
                                                                 : std::make_shared<CVNStoreAlertPresenter>());
    if (!options.configImporter)
        options.configImporter = std::make_shared<CVNUserConfigImporter>();
    import->m_options = std::move(options);
    return import;
}

CVNFileImport::Ptr CVNFileImport::sharedFileImport() {
    // The lock is held while the import and the shared controller are obtained, so two threads
    // cannot build two imports. The mutex is not recursive: nothing called from here may ask for
    // the shared import on the same thread, or it would wait for itself.
    std::lock_guard guard(g_sharedLock);
    if (!g_shared)
        g_shared = create(CVNMediaController::sharedCVNMediaController());
    return g_shared;
}

// Replaces the shared import for later callers. Those who already hold the old one keep it alive
// through their own pointer.
void CVNFileImport::setSharedFileImport(Ptr import) {
    std::lock_guard guard(g_sharedLock);
    g_shared = std::move(import);
}

// ----- outcome values

QVariant CVNFileImport::songValue(const SongPtr& song) { return platform::toVariant(song); }

// Null for a value holding something other than a song, such as an error or a null value. The
// result counts rest on this: a song means success, and the rest is examined further.
CVNFileImport::SongPtr CVNFileImport::songOf(const QVariant& value) {
    return value.canConvert<platform::ObjectPtr>()
               ? std::dynamic_pointer_cast<CVNMediaItemLocalData>(value.value<platform::ObjectPtr>())
               : nullptr;
}

// Compares the exact type rather than asking for a conversion, so only a value stored as an error
// is taken for one.
std::optional<platform::Error> CVNFileImport::errorOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<platform::Error>())
        return value.value<platform::Error>();
    return std::nullopt;
}

// Used to tell two outcomes that are not failures from real errors: importAction reports 17 for a
// file whose destination already had a song, and skipAction reports 89 for one left out.
bool CVNFileImport::isPOSIXError(const QVariant& value, qint64 code) {
    const auto error = errorOf(value);
    return error && error->domain == platform::Error::kPOSIXDomain && error->code == code;
}

QVariant CVNFileImport::posixError(qint64 code) {
    return QVariant::fromValue(platform::Error(platform::Error::kPOSIXDomain, code));
}

// The folders from which a source may be removed after import. The temporary data folder stands in
// only when the options name none.
QStringList CVNFileImport::deletableFolders() const {
    QStringList folders = m_options.deletableSourceFolders;
    if (folders.isEmpty())
        folders << CVNFileManager::sharedCVNFileManager().tmpDataDirectory();
    // A null string equals an empty one here, so both kinds are dropped. It runs after the
    // fallback was decided, so a list of nothing but empty strings ends up empty.
    folders.removeAll(QString());
    return folders;
}

// Callers pass a source without checking where it lies, since the permitted folders go along with
// the path. A URL that is not a local file gives false and the disk is left alone.
bool CVNFileImport::removeSourceIfDeletable(const QUrl& url) {
    return url.isLocalFile() && CVNOwnFiles::removeOwnFileInAny(url.toLocalFile(), deletableFolders());
}

// The destination depends on the URL, the type and the file name together. importMediaAtURL and
// doImportMediaItemAtURL both compute it and must pass the same three values, or the conflict
// check would look at one path and the copy go to another.
QUrl CVNFileImport::outputURLForMedia(const QUrl& url, int mildType, const QString& fileName) {
    return CVNFileManager::sharedCVNFileManager().outputURLFromAssetURL(
        url, CVNMediaItemLocalData::shouldBackupAssetForMildType(mildType), fileName);
}

// ----- sessions

bool CVNFileImport::importMayRecurseForImportIntoPlaylist(const NodePtr& target) {
    // No target means the top level, where folders can be made. With a target, only a folder or a
    // group can hold further playlists.
    if (!target)
        return true;
    int type = 0;
    // The playlist is read inside its own context's block, as is done for store objects throughout
    // this code.
    cvnPerformBlockAndWait(target, [&] { type = target->playlistTypeAsEnum(); });
    return type == CVNMediaPlaylistTypeFolder || type == CVNMediaPlaylistTypeGroup;
}

// Prepares the store for a new session. The remembered answer, the cancel flag and the taken
// destinations must not carry over, or the new files would be replaced, skipped or renamed because
// of choices made for the old ones.
void CVNFileImport::importSessionInit() {
    auto store = m_store.lock();
    if (!store)
        return;
    store->setImportModalWindow(nullptr);
    store->setImportPercentDone(0.0);
    store->setImportAllOption(CVNImportAllOptionAsk);
    store->setImportCancelled(false);
    // Raising the number is what ends the former session: its pending steps compare their own
    // number with this one and return.
    store->setImportSession(store->importSession() + 1);
    m_sessionDestinations.clear();
    // A file manager that was already set is kept; the shared one only fills a gap.
    if (!store->importFileManager())
        store->setImportFileManager(&CVNFileManager::sharedCVNFileManager());
}

// The number returned is the one importCancel expects. It is 0 when the store is gone, and then
// the completion is not called.
quint64 CVNFileImport::importFileURLs(const QVariantList& urls, const NodePtr& target, quint32 mildType, quint64 flags,
                                      Completion completion) {
    return startSession(urls, target, mildType, flags, {}, std::move(completion));
}

quint64 CVNFileImport::importFileAtURL(const QUrl& url, const QVariantMap& extraInfo, quint64 flags,
                                       Completion completion) {
    auto store = m_store.lock();
    if (!store)
        return 0;
    // The playlist arrives as a persistent identifier, not as an object, and a missing or null one
    // means no playlist.
    const QVariant pid = extraInfo.value(kCVNExtraInfoPlaylist);
    const NodePtr target = pid.isValid() && !pid.isNull() ? store->mediaPlaylistForPersistentID(pid) : nullptr;
    quint32 mildType = extraInfo.value(kCVNExtraInfoMildType).toUInt();
    if (mildType == 0)
        mildType = CVNMildTypeImportedFile;
    // The folder-playlist flag is taken off because it would act on the target: with a store
    // folder as target, a single file would cause a playlist named after that folder to be made.
    return startSession({QVariant(url)}, target, mildType, flags & ~quint64(CVNImportFlagFolderPlaylist), extraInfo,
                        std::move(completion));
}

quint64 CVNFileImport::startSession(const QVariantList& urls, const NodePtr& target, quint32 mildType, quint64 flags,
                                    const QVariantMap& extraInfo, Completion completion) {
    auto store = m_store.lock();
    if (!store)
        return 0;
    // Must come before the number is read, since it raises it and resets what the walk and the
    // import rely on.
    importSessionInit();
    const quint64 session = store->importSession();
    QMap<QUrl, QVariantMap> extra;
    QList<QUrl> order, lyrics, configs;
    // Emptied here and not in getImportMediaItemURLs, because that method calls itself for
    // subfolders and adds to both lists at every depth.
    m_refusedFiles.clear();
    m_passedOverFiles.clear();
    getImportMediaItemURLs(urls, target, mildType, flags, extraInfo, extra, order, lyrics, configs);
    completeImport(session, extra, order, lyrics, configs, flags, std::move(completion));
    return session;
}

// Sets a flag only, and only for the current session. The file in hand is finished; the stages
// look at the flag between items and then go to importCompleted, so the caller still gets its
// results.
void CVNFileImport::importCancel(quint64 session) {
    if (auto store = m_store.lock(); store && store->importSession() == session)
        store->setImportCancelled(true);
}

// The first candidate with the same folder and name wins, and an empty URL means there is none.
// With "/m/Song.mp3", "/m/Song.txt" fits and "/m/lyrics/Song.txt" does not.
QUrl CVNFileImport::sideFileURLForMediaFile(const QUrl& media, const QList<QUrl>& candidates) {
    const QString stem = stemOf(media);
    for (const QUrl& candidate : candidates)
        if (stemOf(candidate) == stem)
            return candidate;
    return {};
}

// Sorts one level of URLs into songs, lyrics, settings and folders, then calls itself for each
// folder before adding its own songs. The output lists grow through the whole walk, so songs from
// subfolders stand ahead of those beside the folders. Side files are paired with songs of the same
// level only.
void CVNFileImport::getImportMediaItemURLs(const QVariantList& urls, const NodePtr& target, quint32 mildType,
                                           quint64 flags, const QVariantMap& callerExtraInfo,
                                           QMap<QUrl, QVariantMap>& mediaExtraInfo, QList<QUrl>& mediaOrder,
                                           QList<QUrl>& lyricsFiles, QList<QUrl>& configFiles) {
    auto store = m_store.lock();
    if (!store)
        return;
    // Only the outermost call empties the set, so a folder reached by two routes is remembered
    // across the whole walk.
    if (m_folderWalkDepth == 0)
        m_visitedFolders.clear();
    // A depth of 1 marks the items the caller handed over; deeper calls see what folders contain.
    // The guard below lowers the count again on whichever way the method is left.
    ++m_folderWalkDepth;
    const auto leave = qScopeGuard([this] { --m_folderWalkDepth; });
    // Without either flag a folder among the items is passed by. A target that is no container
    // switches this off below, since it could not hold the folders made for the directories.
    bool foldersAllowed = (flags & (CVNImportFlagFolderPlaylist | CVNImportFlagDirectoryPlaylists)) != 0;
    NodePtr songPlaylist;
    QString folderName;
    if (target) {
        int type = 0;
        cvnPerformBlockAndWait(target, [&] {
            type = target->playlistTypeAsEnum();
            folderName = target->name();
        });
        // Types from the all-tunes one upward send their songs to the all-tunes list. This leans
        // on the order of the enumeration, so a new type's place in it decides how it is treated
        // here. The emptied name keeps a playlist from being made after the target.
        if (type >= CVNMediaPlaylistTypeAllTunes) {
            foldersAllowed = false;
            songPlaylist = store->mediaPlaylistAllTunes();
            folderName.clear();
        } else if (type == CVNMediaPlaylistTypePlaylist) {
            foldersAllowed = false;
            songPlaylist = target;
            folderName.clear();
        }
    }
    // Only the identifier travels with each file. importAction looks the playlist up again when
    // the file's turn comes, which may be much later.
    QVariant songPlaylistID;
    if (songPlaylist)
        cvnPerformBlockAndWait(songPlaylist, [&] { songPlaylistID = songPlaylist->persistentID(); });

    auto& files = CVNFileManager::sharedCVNFileManager();
    const QStringList mediaTypes = store->mediaFileUTIs();
    QList<QUrl> media, lyricsCandidates, settings, directories, bookmarked;
    for (const QVariant& item : urls) {
        // Checked by type because toUrl would also convert a string: an item that is not a URL is
        // ignored, not interpreted.
        if (item.metaType() != QMetaType::fromType<QUrl>())
            continue;
        const QUrl given = item.toUrl();
        if (!given.isLocalFile())
            continue;
        // What was handed over by name is accounted for with why it was not taken; what a folder holds besides
        // songs is named too, refused when it is sound, else counted as passed over.
        const bool handedOver = m_folderWalkDepth == 1;
        // The canonical path has links and dots resolved and is empty when nothing exists there,
        // which also covers a link that leads nowhere.
        const QString resolved = QFileInfo(given.toLocalFile()).canonicalFilePath();
        if (resolved.isEmpty()) {
            if (handedOver)
                m_refusedFiles.append({given, importRefusal(given, platform::Error::kPOSIXDomain, 2,
                                                            localized(QStringLiteral("the file cannot be found")))});
            continue;
        }
        const QUrl resolvedURL = QUrl::fromLocalFile(resolved);
        bookmarked.append(resolvedURL);
        const QFileInfo info(resolved);
        if (info.isDir()) {
            struct stat status{};
            // Device and inode identify the folder itself, whatever path led to it. A link back to
            // a parent is thus entered once, and the walk ends. The permission is tested first, so
            // a folder that may not be opened is not marked as visited.
            if (foldersAllowed && ::stat(QFile::encodeName(resolved).constData(), &status) == 0 &&
                m_visitedFolders.emplace(quint64(status.st_dev), quint64(status.st_ino)).second)
                directories.append(resolvedURL);
            continue;
        }
        if (!info.isFile())
            continue;
        // Taken from the name as given, not from the file a link resolves to: a link called
        // "a.mp3" is judged as mp3 whatever its target is called.
        const QString extension = QFileInfo(given.toLocalFile()).suffix().toLower();
        // Settings are told by extension alone and kept apart before the type check, so they do
        // not reach the list of refused files.
        if (extension == QLatin1String("vlcfg") || extension == QLatin1String("json")) {
            settings.append(given);
            continue;
        }
        // Whether the file was taken is read from the growth of the two lists: if their joint size
        // is unchanged, the file was neither a song nor a text.
        const qsizetype known = media.size() + lyricsCandidates.size();
        CVNFileManager::addURL(given, mediaTypes, media, {CVNTypeIdentifiers::kText}, lyricsCandidates);
        if (media.size() + lyricsCandidates.size() != known)
            continue;
        // A folder's cover art and booklets are counted in the results, not refused.
        if (!handedOver && !looksLikeSound(extension)) {
            // These files are dropped without being counted, while other files that are not sound
            // appear in the summary's passed-over line.
            if (!isFolderLitter(info.fileName()))
                m_passedOverFiles.append(given);
            continue;
        }
        // Reached by files handed over directly and by sound files found in folders.
        // completeImport puts these refusals among the media results, so they are listed as
        // failures with the reason given here.
        m_refusedFiles.append(
            {given,
             importRefusal(
                 given, kCVNAVFoundationErrorDomain, CVNAVErrorFileFormatNotRecognized,
                 extension.isEmpty()
                     ? localized(QStringLiteral("it is not a kind of file Vellora knows"))
                     : localized(QStringLiteral("Vellora does not know files of type %1")).arg(extension.toUpper()))});
    }
    // One call for the whole level, folders included, with the resolved paths and not the links.
    // It comes before the subfolders are read.
    files.createBookmarksFromFileURLs(bookmarked);

    for (const QUrl& directory : std::as_const(directories)) {
        QVariantList entries;
        const QDir folder(directory.toLocalFile());
        // Sorted by name, which sets the order in which a folder's songs are imported. Hidden
        // entries are left out, since the filter does not ask for them.
        for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
            entries.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
        // A folder without entries leaves no empty folder in the store.
        if (entries.isEmpty())
            continue;
        const QString name = folder.dirName();
        int childType = -1;
        // A store folder of that name under the target is used again, so importing a directory
        // twice does not double it. If the name belongs to something other than a folder, a folder
        // is created beside it.
        NodePtr childFolder = store->mediaPlaylistWithParent(target, name, &childType);
        if (!childFolder || childType != CVNMediaPlaylistTypeFolder)
            childFolder = store->mediaPlaylistCreateFolderWithName(name, target);
        if (!childFolder)
            continue;
        NodePtr destination = childFolder;
        quint64 nestedFlags = flags;
        // With directory playlists, "Live/a.mp3" gives a store folder "Live" holding a playlist
        // "Live" with the song. Both folder flags are removed for the nested call, so directories
        // inside "Live" are not opened. With the folder flag alone the nested call makes the same
        // playlist itself, and deeper directories are walked too.
        if (flags & CVNImportFlagDirectoryPlaylists) {
            destination = store->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypePlaylist, name, childFolder);
            nestedFlags &= ~quint64(CVNImportFlagFolderPlaylist | CVNImportFlagDirectoryPlaylists);
        }
        getImportMediaItemURLs(entries, destination, mildType, nestedFlags, callerExtraInfo, mediaExtraInfo,
                               mediaOrder, lyricsFiles, configFiles);
    }

    // All side files of this level are added first and the paired ones taken out below. What is
    // left has no song beside it and is handled on its own by runImportStages.
    lyricsFiles += lyricsCandidates;
    configFiles += settings;
    QMap<QUrl, std::pair<QUrl, QUrl>> paired;
    for (const QUrl& file : std::as_const(media)) {
        // The search runs over the full candidate list, not the shrinking one, so "Song.mp3" and
        // "Song.flac" can share one "Song.txt".
        const QUrl lyrics = sideFileURLForMediaFile(file, lyricsCandidates);
        const QUrl config = sideFileURLForMediaFile(file, settings);
        if (!lyrics.isEmpty())
            lyricsFiles.removeAll(lyrics);
        if (!config.isEmpty())
            configFiles.removeAll(config);
        paired.insert(file, {lyrics, config});
    }
    // Made only once there are songs to put in it, so a directory holding nothing but pictures or
    // subfolders gets no empty playlist. The name is empty for targets that are playlists
    // themselves.
    if (!media.isEmpty() && !songPlaylist && (flags & CVNImportFlagFolderPlaylist) && !folderName.isEmpty()) {
        songPlaylist = store->mediaPlaylistFindOrCreatePlaylistType(CVNMediaPlaylistTypePlaylist, folderName, target);
        if (songPlaylist)
            cvnPerformBlockAndWait(songPlaylist, [&] { songPlaylistID = songPlaylist->persistentID(); });
    }
    for (const QUrl& file : std::as_const(media)) {
        QVariantMap info;
        info.insert(kCVNExtraInfoMildType, mildType);
        // The order of the inserts decides who wins: the caller's values replace the default type,
        // and the side files and playlist found here replace the caller's.
        for (auto it = callerExtraInfo.cbegin(); it != callerExtraInfo.cend(); ++it)
            info.insert(it.key(), it.value());
        const auto& [lyrics, config] = paired.value(file);
        if (!lyrics.isEmpty())
            info.insert(kCVNExtraInfoLyricsURL, lyrics);
        if (!config.isEmpty())
            info.insert(kCVNExtraInfoVlcfgURL, config);
        if (songPlaylistID.isValid() && !songPlaylistID.isNull())
            info.insert(kCVNExtraInfoPlaylist, songPlaylistID);
        mediaExtraInfo.insert(file, info);
        // The map sorts its keys, so the sequence of the walk has to be kept in a list of its own.
        mediaOrder.append(file);
    }
}

// Resets the store's result and progress fields, reads the lyrics and then starts the stages. All
// fields are set before the first stage runs, because the stages and result blocks only add to
// them.
void CVNFileImport::completeImport(quint64 session, const QMap<QUrl, QVariantMap>& mediaExtraInfo,
                                   const QList<QUrl>& order, const QList<QUrl>& lyricsFiles,
                                   const QList<QUrl>& configFiles, quint64 flags, Completion completion) {
    auto store = m_store.lock();
    if (!store)
        return;
    store->setImportMediaResults({});
    // Files refused during the walk go in ahead of the imported ones. They are finished already
    // and so are not part of the number of items to do.
    for (const auto& [url, error] : std::as_const(m_refusedFiles))
        store->importMediaResults().insert(url, QVariant::fromValue(error));
    m_refusedFiles.clear();
    store->setImportMediaResultsOrdered({});
    store->setImportExistingMedia({});
    store->setImportLyricsResults({});
    store->setImportConfigResults({});
    store->setImportMediaExtraInfo(mediaExtraInfo);
    store->setImportMediaURLsOrdered(order);
    // The completion waits in the store until importCompleted posts it.
    store->setImportCompletionBlock(std::move(completion));
    store->setImportFlags(flags);
    store->setImportMediaCurrentIndex(0);
    store->setImportNumberOfItemsDone(0);
    // A paired side file counts with its song. Three songs, one of them with its lyrics, plus a
    // lone lyrics file and a lone settings file make five items, not six.
    store->setImportNumberOfItemsToDo(quint64(order.size() + lyricsFiles.size() + configFiles.size()));

    // Every lyrics side file of the session (standalone or paired) is read and reduced to text on a worker queue:
    // up to 1 MiB of a document each, which the main thread must not wait for. The stages go on once all are in.
    QStringList lyricsPaths;
    for (const QUrl& lyrics : lyricsFiles)
        lyricsPaths.append(lyrics.toLocalFile());
    // Paired lyrics were removed from the list of lone ones, so their paths are collected from the
    // songs' extra information.
    for (const QVariantMap& info : mediaExtraInfo)
        if (const QUrl lyrics = info.value(kCVNExtraInfoLyricsURL).toUrl(); lyrics.isLocalFile())
            lyricsPaths.append(lyrics.toLocalFile());
    m_sideFileTexts.clear();
    // While this is set, doImportMediaItemAtURL saves in batches; importCompleted clears it and
    // saves the remainder.
    m_sessionRunning = true;
    // With no lyrics to read, the stages and the first song run inside the caller's own call,
    // before it has its session number. The completion still comes later, because importCompleted
    // posts it.
    if (lyricsPaths.isEmpty()) {
        runImportStages(session, lyricsFiles, configFiles, flags);
        return;
    }
    // The queued work holds the import weakly, so a slow read does not keep it alive.
    std::weak_ptr<CVNFileImport> weak = self();
    platform::DispatchQueue::global()->async([weak, session, lyricsPaths, lyricsFiles, configFiles, flags] {
        // Filled on the worker and touched by the main queue only after the loop is over. The two
        // never use it at once, so it needs no lock.
        auto texts = std::make_shared<QHash<QString, SideFileText>>();
        for (const QString& path : lyricsPaths) {
            SideFileText read;
            read.text = CVNLyricsFile::readPlainText(path, &read.error);
            texts->insert(path, read);
        }
        platform::DispatchQueue::main()->async([weak, session, texts, lyricsFiles, configFiles, flags] {
            auto me = weak.lock();
            auto store = me ? me->m_store.lock() : nullptr;
            // If another session has begun meanwhile, these texts are dropped and the newer
            // session's own are not overwritten.
            if (!store || store->importSession() != session)
                return;
            me->m_sideFileTexts = std::move(*texts);
            me->runImportStages(session, lyricsFiles, configFiles, flags);
        });
    });
}

// Handles the lone side files, then starts the chain of songs. Lone lyrics are matched before any
// song of this session is imported, so they can only find songs the store already had.
void CVNFileImport::runImportStages(quint64 session, const QList<QUrl>& lyricsFiles, const QList<QUrl>& configFiles,
                                    quint64 flags) {
    auto store = m_store.lock();
    if (!store)
        return;
    for (const QUrl& lyrics : lyricsFiles) {
        platform::Error error;
        const SongPtr song = addLyricsFromMatchingAssetURL(lyrics, &error);
        // Three outcomes are kept apart: the song that received the lyrics, the error that
        // prevented it, or a null value when there is neither. The last two count as failed in the
        // summary.
        store->importLyricsResults().insert(lyrics, song ? songValue(song)
                                                         : error.isValid() ? QVariant::fromValue(error)
                                                                           : platform::nullValue());
        if ((flags & CVNImportFlagDeleteSources) && song)
            removeSourceIfDeletable(lyrics);
        // False once the user has cancelled or another session has taken over. The call after the
        // loops then finishes the session or returns.
        if (!importIncrementNumberOfItemsDoneInSession(session))
            break;
    }
    for (const QUrl& config : configFiles) {
        platform::Error error;
        const QString name = CVNFileManager::changeFileExtension(QFileInfo(config.toLocalFile()).fileName(), {});
        // The importer gets the resolved path, while the result is kept under the URL as given, so
        // that the caller finds it again.
        const QUrl resolved = QUrl::fromLocalFile(QFileInfo(config.toLocalFile()).canonicalFilePath());
        const bool stored = m_options.configImporter->importUserConfig(resolved, name, &error).has_value();
        // Success is stored as a null value, since there is no song to name. importCompleted
        // therefore judges settings by whether an error is present.
        if (stored)
            store->importConfigResults().insert(config, platform::nullValue());
        else if (error.isValid())
            store->importConfigResults().insert(config, QVariant::fromValue(error));
        if ((flags & CVNImportFlagDeleteSources) && stored)
            removeSourceIfDeletable(config);
        if (!importIncrementNumberOfItemsDoneInSession(session))
            break;
    }
    // Called even when a loop was broken off, because this is the place that notices a cancelled
    // session and completes it.
    importNextMediaFileInSession(session);
}

// One link of the chain: takes the song at the current index, imports it, and lets the result
// block ask for the next. A session that is no longer current simply ends here, without results.
void CVNFileImport::importNextMediaFileInSession(quint64 session) {
    auto store = m_store.lock();
    if (!store || store->importSession() != session)
        return;
    const auto& order = store->importMediaURLsOrdered();
    if (store->importCancelled() || store->importMediaCurrentIndex() >= quint64(order.size())) {
        importCompleted(session);
        return;
    }
    const QUrl url = order.at(qsizetype(store->importMediaCurrentIndex()));
    // Moved on before the import starts, so the next call takes the following file whatever
    // becomes of this one.
    store->setImportMediaCurrentIndex(store->importMediaCurrentIndex() + 1);
    std::weak_ptr<CVNFileImport> weak = self();
    importMediaAtURL(url, store->importMediaExtraInfo().value(url), store->importFlags(),
                     [weak, url, session](const QVariantMap& outcome, const QVariantMap& extraInfo) {
                         auto me = weak.lock();
                         auto store = me ? me->m_store.lock() : nullptr;
                         // An answer to an alert can arrive after a newer session began; its
                         // outcome must not be written into that session's results.
                         if (!store || store->importSession() != session)
                             return;
                         me->importIncrementNumberOfItemsDoneInSession(session);
                         // When an existing song was added to a playlist, the outcome holds both
                         // this entry and a media entry with error 17. The song enters the ordered
                         // list here, and once only, since the error is no song.
                         if (outcome.contains(kCVNImportResultsKeyExistingMedia)) {
                             const SongPtr existing = songOf(outcome.value(kCVNImportResultsKeyExistingMedia));
                             store->addImportMediaResultOrdered(existing);
                             store->importExistingMedia().insert(url, songValue(existing));
                         }
                         if (outcome.contains(kCVNImportResultsKeyMediaItems)) {
                             const QVariant value = outcome.value(kCVNImportResultsKeyMediaItems);
                             if (const SongPtr song = songOf(value))
                                 store->addImportMediaResultOrdered(song);
                             store->importMediaResults().insert(url, value);
                         } else if (!outcome.contains(kCVNImportResultsKeyExistingMedia)) {
                             // An outcome with neither entry still leaves a trace, so the file is
                             // reported as failed and does not vanish from the summary.
                             store->importMediaResults().insert(url, platform::nullValue());
                         }
                         const QUrl config = extraInfo.value(kCVNExtraInfoVlcfgURL).toUrl();
                         if (!config.isEmpty() && outcome.contains(kCVNImportResultsKeyConfigResults))
                             store->importConfigResults().insert(config, outcome.value(kCVNImportResultsKeyConfigResults));
                         const QUrl lyrics = extraInfo.value(kCVNExtraInfoLyricsURL).toUrl();
                         if (!lyrics.isEmpty() && outcome.contains(kCVNImportResultsKeyLyricsResults))
                             store->importLyricsResults().insert(lyrics, outcome.value(kCVNImportResultsKeyLyricsResults));
                         // Posted and not called directly: a long list would otherwise nest one
                         // call inside another for each file, and the main thread would have no
                         // chance to do other work in between.
                         platform::DispatchQueue::main()->async([weak, session] {
                             if (auto me = weak.lock())
                                 me->importNextMediaFileInSession(session);
                         });
                     });
}

// Counts one finished item and tells the caller whether to go on. After a cancel nothing more is
// counted, so the progress stays where it was.
bool CVNFileImport::importIncrementNumberOfItemsDoneInSession(quint64 session) {
    auto store = m_store.lock();
    if (!store || store->importSession() != session || store->importCancelled())
        return false;
    store->setImportNumberOfItemsDone(store->importNumberOfItemsDone() + 1);
    const quint64 todo = store->importNumberOfItemsToDo();
    // Two of five items give 0.4. With nothing to do the share is set to 1.0, which avoids a
    // division by zero.
    store->setImportPercentDone(todo ? double(store->importNumberOfItemsDone()) / double(todo) : 1.0);
    return true;
}

// Builds an error whose text is a complete result line with the file's name. The line is also
// stored under its own key, by which importCompleted tells it from the general text of other
// errors; those are listed by file name alone.
platform::Error CVNFileImport::importRefusal(const QUrl& url, const QString& domain, qint64 code,
                                             const QString& reason) {
    const QString line = localized(QStringLiteral("%1 cannot be played by Vellora: %2")).arg(nameForFailures(url), reason);
    platform::Error error(domain, code, line);
    error.userInfo.insert(kCVNImportErrorResultLineKey, line);
    return error;
}

// Appends one kind of file to the summary: the successes, then the failures, each part set off by
// a blank line when text precedes it. With no successes and no failures the text comes back
// unchanged.
QString CVNFileImport::importAddToResults(const QString& text, quint64 successCount, const QString& successFormat,
                                          const QList<QUrl>& failureURLs, const QString& failureMessage,
                                          const QStringList& failureLines) {
    QString out = text;
    if (successCount > 0) {
        if (!out.isEmpty())
            out += QStringLiteral("\n\n");
        out += QString(successFormat).replace(QStringLiteral("%lu"), QString::number(successCount));
    }
    if (!failureURLs.isEmpty()) {
        if (!out.isEmpty())
            out += QStringLiteral("\n\n");
        out += failureMessage;
        // Exactly four failures are all listed; otherwise three at most. Five therefore show three
        // lines and "and 2 others", and a tail about a single file does not occur.
        const qsizetype listed = failureURLs.size() == 4 ? 4 : std::min<qsizetype>(failureURLs.size(), 3);
        for (qsizetype i = 0; i < listed; ++i) {
            // The lines run parallel to the URLs by index. Lyrics and settings pass no lines, so
            // their failures show the file name.
            const QString line = i < failureLines.size() ? failureLines.at(i) : QString();
            out += QStringLiteral("\n    ") + (line.isEmpty() ? nameForFailures(failureURLs.at(i)) : line);
        }
        if (failureURLs.size() >= 5)
            out += QStringLiteral("\n") + localized(QStringLiteral("\nand %lu others."))
                                              .replace(QStringLiteral("%lu"), QString::number(failureURLs.size() - 3));
    }
    return out;
}

// Closes the session: saves what is pending, turns the store's result fields into one map, builds
// the summary text and posts the completion. It serves finished and cancelled sessions alike; the
// map says which it was.
void CVNFileImport::importCompleted(quint64 session) {
    auto store = m_store.lock();
    if (!store)
        return;
    // What the last batch of files changed reaches the store before the caller hears of the results.
    m_sessionRunning = false;
    // The counter is read and reset in one step. This save is waited for, unlike those made during
    // the session, so the caller finds the songs in the store when it hears of them.
    if (std::exchange(m_unsavedFiles, 0) > 0)
        cvnSaveContextSync(store->managedObjectContext());
    const auto& media = store->importMediaResults();
    const auto& lyrics = store->importLyricsResults();
    const auto& configs = store->importConfigResults();
    QVariantMap results;
    results.insert(kCVNImportResultsKeyMediaItems, QVariant::fromValue(media));
    QVariantList ordered;
    for (const auto& song : store->importMediaResultsOrdered())
        ordered.append(songValue(song));
    results.insert(kCVNImportResultsKeyMediaOrdered, ordered);
    results.insert(kCVNImportResultsKeyLyricsResults, QVariant::fromValue(lyrics));
    results.insert(kCVNImportResultsKeyConfigResults, QVariant::fromValue(configs));
    results.insert(kCVNImportResultsKeyExistingMedia, QVariant::fromValue(store->importExistingMedia()));
    results.insert(kCVNImportResultsKeyCancelled, store->importCancelled());
    QList<QUrl> mediaFailed, lyricsFailed, configFailed;
    QStringList mediaFailedLines;
    // Takes the list and leaves it empty, so nothing is carried over to the next session.
    const QList<QUrl> passedOver = std::exchange(m_passedOverFiles, {});
    QVariantList passedOverList;
    for (const QUrl& file : passedOver)
        passedOverList.append(file);
    results.insert(kCVNImportResultsKeyPassedOverFiles, passedOverList);
    results.insert(kCVNImportResultsKeyPassedOverCount, quint64(passedOver.size()));
    if (!media.isEmpty() || !lyrics.isEmpty() || !configs.isEmpty() || !passedOver.isEmpty()) {
        quint64 mediaOK = 0, lyricsOK = 0, configOK = 0;
        for (auto it = media.cbegin(); it != media.cend(); ++it) {
            // Codes 17 and 89 are neither successes nor failures, so a file that met an existing
            // song or was skipped is not counted in either group.
            if (songOf(it.value())) {
                ++mediaOK;
            } else if (!isPOSIXError(it.value(), 17) && !isPOSIXError(it.value(), 89)) {
                mediaFailed.append(it.key());
                const auto error = errorOf(it.value());
                // An empty string is added when the error has no line of its own, which keeps the
                // two lists equal in length and their indexes matched.
                mediaFailedLines.append(error ? error->userInfo.value(kCVNImportErrorResultLineKey).toString()
                                              : QString());
            }
        }
        for (auto it = lyrics.cbegin(); it != lyrics.cend(); ++it) {
            if (songOf(it.value()))
                ++lyricsOK;
            else if (!isPOSIXError(it.value(), 89))
                lyricsFailed.append(it.key());
        }
        for (auto it = configs.cbegin(); it != configs.cend(); ++it) {
            // The test is the reverse of the one for songs and lyrics: settings succeed with a
            // null value, so what is not an error counts as imported, and a skipped file lands
            // there too.
            if (errorOf(it.value()) && !isPOSIXError(it.value(), 89))
                configFailed.append(it.key());
            else
                ++configOK;
        }
        // One file is "1 media file", not "1 media files".
        const auto success = [](quint64 count, const char* one, const char* many) {
            return localized(QString::fromLatin1(count == 1 ? one : many));
        };
        QString text;
        text = importAddToResults(text, mediaOK,
                                  success(mediaOK, "Successfully imported %lu media file.",
                                          "Successfully imported %lu media files."),
                                  mediaFailed, localized(QStringLiteral("Failed to import the following media files:")),
                                  mediaFailedLines);
        // Placed between the media and the lyrics part, since it concerns files met while looking
        // for songs.
        if (!passedOver.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + passedOverLine(passedOver);
        text = importAddToResults(text, lyricsOK,
                                  success(lyricsOK, "Successfully imported %lu lyrics file.",
                                          "Successfully imported %lu lyrics files."),
                                  lyricsFailed, localized(QStringLiteral("Failed to import the following lyrics files:")));
        text = importAddToResults(text, configOK,
                                  success(configOK, "Successfully imported %lu configuration file.",
                                          "Successfully imported %lu configuration files."),
                                  configFailed,
                                  localized(QStringLiteral("Failed to import the following configuration files:")));
        if (configOK > 0)
            text += localized(QStringLiteral("\nUse File ▸ Restore from Backup… to restore song settings."));
        // Nothing to tell, for instance when every song was skipped, leaves out both title and
        // text, so a caller can test for the key.
        if (!text.isEmpty()) {
            results.insert(kCVNImportResultsKeyResultSummaryDesc, text);
            results.insert(kCVNImportResultsKeyResultSummaryTitle,
                           localizedOwn(QStringLiteral("Import Results"), QStringLiteral("Import Results")));
        }
    }
    // Set outside the summary's condition, so the three counts are present in every result map, as
    // zeros when nothing failed.
    results.insert(kCVNImportResultsKeyMediaErrorCount, quint64(mediaFailed.size()));
    results.insert(kCVNImportResultsKeyLyricsErrorCount, quint64(lyricsFailed.size()));
    results.insert(kCVNImportResultsKeyConfigErrorCount, quint64(configFailed.size()));
    if (store->importCompletionBlock()) {
        std::weak_ptr<CVNMediaController> weakStore = store;
        // Posted so that the completion does not run inside the call that started or cancelled the
        // import. The store is held weakly, and the map is copied into the block.
        platform::DispatchQueue::main()->async([weakStore, results] {
            if (auto store = weakStore.lock(); store && store->importCompletionBlock())
                store->importCompletionBlock()(results);
        });
    }
    if (store->importSession() == session) {
        store->setImportPercentDone(1.0);
        // Retires the number once the session is over: late steps no longer match it, and
        // importCancel with the old number does nothing.
        store->setImportSession(store->importSession() + 1);
    }
}

// ----- one media file

void CVNFileImport::importMediaAtURL(const QUrl& url, const QVariantMap& extraInfo, quint64 flags,
                                     ResultBlock resultBlock) {
    // Decides how one file meets its destination. A free destination is imported straight away;
    // one that has both a file and a song needs an answer, either remembered or asked for.
    // Whichever way is taken, the outcome goes through the result block, since that is what moves
    // the session on.
    auto store = m_store.lock();
    if (!store) {
        resultBlock({}, extraInfo);
        return;
    }
    quint32 mildType = extraInfo.value(kCVNExtraInfoMildType).toUInt();
    if (mildType == 0)
        mildType = CVNMildTypeImportedFile;
    const QUrl outputURL = outputURLForMedia(url, int(mildType), extraInfo.value(kCVNExtraInfoFileName).toString());
    const QString outputPath = outputURL.toLocalFile();
    const SongPtr existing = outputPath.isEmpty() ? nullptr : store->mediaItemLocalDataFromPath(outputPath);
    if (!outputPath.isEmpty()) {
        // Another file of this session (a same-named file of another folder) has this destination: this one gets
        // its own copy under a free name; neither replaces the other.
        const auto taken = m_sessionDestinations.constFind(outputPath);
        // For example, "A/01.mp3" and "B/01.mp3" lead to the same destination: the first claims
        // it, and the second is sent round again with another file name. The URL is compared so
        // that a file is not in conflict with its own claim.
        if (taken != m_sessionDestinations.cend() && *taken != url) {
            renameAndImport(url, outputURL, existing, extraInfo, flags, std::move(resultBlock));
            return;
        }
        m_sessionDestinations.insert(outputPath, url);
    }
    const bool exists = !outputPath.isEmpty() && QFileInfo::exists(outputPath);
    // A conflict needs both the file and its record. A record whose file is gone is filled again,
    // and a file without a record gets one. The last argument says the lookup was just done, so it
    // is not repeated.
    if (!exists || !existing) {
        importAction(true, url, existing, extraInfo, flags, resultBlock, true);
        return;
    }
    // A remembered answer acts without an alert.
    switch (store->importAllOption()) {
    case CVNImportAllOptionReplace:
        runAction(Action::Replace, url, outputURL, existing, extraInfo, flags, false, resultBlock);
        return;
    case CVNImportAllOptionAddExisting:
        runAction(Action::Reuse, url, outputURL, existing, extraInfo, flags, false, resultBlock);
        return;
    case CVNImportAllOptionKeepBoth:
        runAction(Action::KeepBoth, url, outputURL, existing, extraInfo, flags, false, resultBlock);
        return;
    case CVNImportAllOptionSkip:
        runAction(Action::Skip, url, outputURL, existing, extraInfo, flags, false, resultBlock);
        return;
    default:
        showPrompt(url, outputURL, existing, extraInfo, flags, resultBlock);
    }
}

// Offers the choices that make sense for this file and turns the button pressed into an action.
// The texts and the actions are built side by side and must stay in the same order.
void CVNFileImport::showPrompt(const QUrl& url, const QUrl& outputURL, const SongPtr& existing,
                               const QVariantMap& extraInfo, quint64 flags, const ResultBlock& resultBlock) {
    auto store = m_store.lock();
    const QVariant pid = extraInfo.value(kCVNExtraInfoPlaylist);
    const NodePtr target = pid.isValid() && !pid.isNull() ? store->mediaPlaylistForPersistentID(pid) : nullptr;
    QString title, playlistName;
    cvnPerformBlockAndWait(existing, [&] { title = existing->itemTitle(); });
    if (target)
        cvnPerformBlockAndWait(target, [&] { playlistName = target->name(); });
    QString message;
    // The two "%@" filled in order: the file name, then the song's title.
    {
        QString first = localized(QStringLiteral("The file '%@' you are importing already exists with title '%@'."));
        const qsizetype a = first.indexOf(QStringLiteral("%@"));
        if (a >= 0)
            first.replace(a, 2, QFileInfo(outputURL.toLocalFile()).fileName());
        // The second search starts behind the inserted file name, so a "%@" in the name is not
        // mistaken for the title's place. In the English text the first place is at 10; with
        // "song.mp3", eight characters long, the search goes on from 18.
        const qsizetype b = first.indexOf(QStringLiteral("%@"), a >= 0 ? a + QFileInfo(outputURL.toLocalFile()).fileName().size() : 0);
        if (b >= 0)
            first.replace(b, 2, title);
        message = QStringLiteral("%1\n\n%2").arg(first, localized(QStringLiteral("Replace the existing file? Keep both?")));
    }
    QList<Action> others{Action::Replace, Action::KeepBoth};
    QStringList otherTitles{localized(QStringLiteral("Replace")), localized(QStringLiteral("Keep Both"))};
    QString suppression;
    // Skipping and remembering the answer are offered only when the session has at least two
    // items; with a single one, "Cancel" does the same.
    if (store->importNumberOfItemsToDo() >= 2) {
        message += QLatin1Char(' ') + localizedOwn(QStringLiteral("Skip this file?"), QStringLiteral("Skip this file?"));
        others.append(Action::Skip);
        otherTitles.append(localized(QStringLiteral("Skip")));
        suppression = localizedOwn(QStringLiteral("ImportApplySuppression"), QStringLiteral("Apply to all existing files."));
    }
    // Reuse means adding the existing song to the target playlist, so it is not offered without a
    // playlist or for the all-tunes list.
    if (target && target != store->mediaPlaylistAllTunes()) {
        message += QLatin1Char(' ') +
                   localized(QStringLiteral("Add the existing file to playlist '%@'?")).replace(QStringLiteral("%@"), playlistName);
        others.append(Action::Reuse);
        otherTitles.append(localized(QStringLiteral("Add")));
    }
    CVNImportPrompt prompt;
    prompt.title = localized(QStringLiteral("File Exists"));
    prompt.message = message;
    // The default button, "Cancel", then the others.
    prompt.buttons = QStringList{otherTitles.first(), localized(QStringLiteral("Cancel"))} + otherTitles.mid(1);
    prompt.cancelIndex = 1;
    prompt.suppressionText = suppression;
    prompt.window = store->importModalWindow();
    // Cancel is inserted at the same place as in the button list. With all choices present the
    // order is Replace, Cancel, Keep Both, Skip, Add, so button 2 means KeepBoth.
    QList<Action> actions = QList<Action>{others.first(), Action::Cancel} + others.mid(1);
    std::weak_ptr<CVNFileImport> weak = self();
    // The answer may come long after this method has returned, so the block keeps copies of all it
    // needs and holds the import weakly.
    m_options.prompter->showPrompt(prompt, [=](qsizetype button, bool suppressed) {
        auto me = weak.lock();
        if (!me)
            return;
        // A number outside the list, such as one for an alert closed without a button, is treated
        // as Cancel, which changes no song.
        const Action action = button >= 0 && button < actions.size() ? actions.at(button) : Action::Cancel;
        // The remembered flag is accepted only when the box was offered, whatever the prompter
        // reports.
        me->runAction(action, url, outputURL, existing, extraInfo, flags, suppressed && !suppression.isEmpty(),
                      resultBlock);
    });
}

void CVNFileImport::runAction(Action action, const QUrl& url, const QUrl& outputURL, const SongPtr& existing,
                              const QVariantMap& extraInfo, quint64 flags, bool suppressed,
                              const ResultBlock& resultBlock) {
    auto store = m_store.lock();
    if (!store)
        return;
    // The first remembered answer holds for the rest of the session; "Cancel" is never remembered.
    static const QHash<int, quint64> options{{int(Action::Replace), CVNImportAllOptionReplace},
                                             {int(Action::Reuse), CVNImportAllOptionAddExisting},
                                             {int(Action::KeepBoth), CVNImportAllOptionKeepBoth},
                                             {int(Action::Skip), CVNImportAllOptionSkip}};
    // Stored before the action runs, so the next file already finds it. Cancel has no entry in the
    // table and therefore cannot be remembered.
    if (suppressed && store->importAllOption() == CVNImportAllOptionAsk && options.contains(int(action)))
        store->setImportAllOption(options.value(int(action)));
    if (action == Action::KeepBoth)
        renameAndImport(url, outputURL, existing, extraInfo, flags, resultBlock);
    else if (action == Action::Replace || action == Action::Reuse)
        importAction(action == Action::Replace, url, existing, extraInfo, flags, resultBlock);
    else
        skipAction(action == Action::Cancel, url, existing, extraInfo, flags, resultBlock);
}

// Imports or reuses the song, then adds it to the playlist and attaches the side files. With
// replacement the file is brought in even if a song exists; without it an existing song is taken
// as it stands and nothing is copied.
void CVNFileImport::importAction(bool replacement, const QUrl& url, const SongPtr& existing,
                                 const QVariantMap& extraInfo, quint64 flags, const ResultBlock& resultBlock,
                                 bool existingJustLookedUp) {
    auto store = m_store.lock();
    QVariantMap outcome;
    SongPtr song = existing;
    // Only a reused song is named as existing. A replaced one is not, although its media entry
    // below is error 17 as well.
    if (existing && !replacement)
        outcome.insert(kCVNImportResultsKeyExistingMedia, songValue(existing));
    platform::Error error;
    auto context = store->managedObjectContext();
    if (!song || replacement)
        cvnPerformBlockAndWait(context, [&] {
            // An optional holding a null pointer says "looked up, nothing there", while an empty
            // optional makes the import search for itself. The call runs in the context's block
            // because it creates and changes records.
            song = doImportMediaItemAtURL(url, extraInfo, &error, context,
                                          existingJustLookedUp ? std::optional<SongPtr>(existing) : std::nullopt);
        });
    const QVariant pid = extraInfo.value(kCVNExtraInfoPlaylist);
    const NodePtr target = pid.isValid() && !pid.isNull() ? store->mediaPlaylistForPersistentID(pid) : nullptr;
    const QUrl lyricsURL = extraInfo.value(kCVNExtraInfoLyricsURL).toUrl();
    const QUrl configURL = extraInfo.value(kCVNExtraInfoVlcfgURL).toUrl();
    bool lyricsDone = false, configDone = false;
    if (song) {
        // A destination that already had a song reports 17 whether the song was replaced or
        // reused, so the summary does not count it as newly imported.
        outcome.insert(kCVNImportResultsKeyMediaItems, existing ? posixError(17) : songValue(song));
        if (target && !(flags & CVNImportFlagNoPlaylistAdd))
            store->mediaPlaylistAddMediaItems(target, {song});
        if (!lyricsURL.isEmpty()) {
            platform::Error lyricsError;
            if (addLyricsFromURL(lyricsURL, song, &lyricsError)) {
                // The lyrics entry is the song itself, because importCompleted recognises
                // successful lyrics by finding a song there.
                outcome.insert(kCVNImportResultsKeyLyricsResults, songValue(song));
                lyricsDone = true;
            } else if (lyricsError.isValid()) {
                outcome.insert(kCVNImportResultsKeyLyricsResults, QVariant::fromValue(lyricsError));
            }
        }
        if (!configURL.isEmpty()) {
            platform::Error configError;
            if (readConfig(configURL, song, url, &configError)) {
                outcome.insert(kCVNImportResultsKeyConfigResults, platform::nullValue());
                configDone = true;
            } else if (configError.isValid()) {
                outcome.insert(kCVNImportResultsKeyConfigResults, QVariant::fromValue(configError));
            }
        }
        // The source goes only once its audio is in our folder, never when the copy fails.
        if ((flags & CVNImportFlagDeleteSources) && url.isLocalFile() && (!existing || replacement)) {
            // The removal is left to a callback for the copied song, as the import above only
            // starts the copying. A reused song copies nothing, so its source stays.
            std::weak_ptr<CVNFileImport> weak = self();
            AudioImportController::sharedAudioImportController()->whenCopied(song, [weak, url] {
                if (auto me = weak.lock())
                    me->removeSourceIfDeletable(url);
            });
        }
    } else {
        outcome.insert(kCVNImportResultsKeyMediaItems, error.isValid() ? QVariant::fromValue(error) : platform::nullValue());
    }
    // Side files can go at once, since their content has been taken by now. Each goes only if its
    // own step succeeded.
    if (flags & CVNImportFlagDeleteSources) {
        if (lyricsDone)
            removeSourceIfDeletable(lyricsURL);
        if (configDone)
            removeSourceIfDeletable(configURL);
    }
    resultBlock(outcome, extraInfo);
}

// Serves both Skip and Cancel. They report the same code for the song and its side files; a cancel
// also sets the store's flag, which ends the session at the next step.
void CVNFileImport::skipAction(bool cancellation, const QUrl& url, const SongPtr& existing,
                               const QVariantMap& extraInfo, quint64 flags, const ResultBlock& resultBlock) {
    auto store = m_store.lock();
    QString cachedPath;
    cvnPerformBlockAndWait(existing, [&] { cachedPath = existing->cachedAudioDataURLAsPath(); });
    // Set before the result block runs, so that the progress count and the next step already see
    // the cancel.
    if (cancellation)
        store->setImportCancelled(true);
    QVariantMap outcome;
    outcome.insert(kCVNImportResultsKeyMediaItems, posixError(89));
    const QUrl lyricsURL = extraInfo.value(kCVNExtraInfoLyricsURL).toUrl();
    const QUrl configURL = extraInfo.value(kCVNExtraInfoVlcfgURL).toUrl();
    if (!lyricsURL.isEmpty())
        outcome.insert(kCVNImportResultsKeyLyricsResults, posixError(89));
    if (!configURL.isEmpty())
        outcome.insert(kCVNImportResultsKeyConfigResults, posixError(89));
    // A skipped file is not imported: its side files stay, and the source only goes when the song that stands for
    // it already has its own copy (never when the source is that copy).
    if ((flags & CVNImportFlagDeleteSources) && !cancellation && url.isLocalFile() &&
        QFileInfo(url.toLocalFile()).canonicalFilePath() != QFileInfo(cachedPath).canonicalFilePath() &&
        QFileInfo::exists(cachedPath))
        removeSourceIfDeletable(url);
    resultBlock(outcome, extraInfo);
}

// Gives the file another name and, if a song stands at the destination, another title, then sends
// it through importMediaAtURL again. The new destination thus passes the same checks, and a name
// claimed meanwhile by another file leads to one more round.
void CVNFileImport::renameAndImport(const QUrl& url, const QUrl& outputURL, const SongPtr& otherMild,
                                    const QVariantMap& extraInfo, quint64 flags, ResultBlock resultBlock) {
    QVariantMap info = extraInfo;
    const QString fileName = QFileInfo(CVNFileManager::duplicateFileURLFromURL(outputURL).toLocalFile()).fileName();
    if (!fileName.isEmpty())
        info.insert(kCVNExtraInfoFileName, fileName);
    // Without an existing song there is no title to set apart, and the one from the file's own
    // tags stands.
    const QString title = uniqueTitleFromMild(otherMild);
    if (!title.isEmpty())
        info.insert(kCVNExtraInfoTitle, title);
    importMediaAtURL(url, info, flags, std::move(resultBlock));
}

// Finds a title no song with the same artist and album has. If "Intro" and "Intro - Copy 1" exist,
// the first search finds "Intro", the second finds "Intro - Copy 1", and the third finds nothing
// for "Intro - Copy 2", which is returned.
QString CVNFileImport::uniqueTitleFromMild(const SongPtr& song) {
    auto store = m_store.lock();
    if (!song || !store)
        return {};
    QString candidate;
    cvnPerformBlockAndWait(song, [&] {
        const QString base = song->itemTitle().isNull() ? QString(QLatin1String("")) : song->itemTitle();
        candidate = song->itemTitle();
        const QVariant artist = song->artist(), album = song->albumTitle();
        const auto predicate = store->cachedPredicate(
            QStringLiteral("kMildTitleAlbumAristPredicate"),
            QStringLiteral("(title == $THETITLE) AND (artist == $THEARTIST) AND (albumTitle == $THEALBUM)"));
        // A missing artist or album is passed as an explicit null value, so that the predicate has
        // a value for each of its variables.
        const auto nullable = [](const QVariant& v) { return platform::isNilOrNull(v) ? platform::nullValue() : v; };
        for (qint64 n = 1;; ++n) {
            platform::FetchRequest request(CVNMediaItemLocalData::kEntityName);
            request.setPredicate(predicate.withSubstitutionVariables(
                {{QStringLiteral("THETITLE"), candidate.isNull() ? platform::nullValue() : QVariant(candidate)},
                 {QStringLiteral("THEARTIST"), nullable(artist)},
                 {QStringLiteral("THEALBUM"), nullable(album)}}));
            const auto found = song->managedObjectContext()->executeFetchRequest(request);
            // A failed search ends the loop like an empty one, so a failing store cannot keep it
            // running; the candidate reached so far is used.
            if (!found || found->isEmpty())
                break;
            // The number is added to the original title and not to the last candidate, which
            // avoids "Copy 1 - Copy 2".
            candidate = base + localized(QStringLiteral(" - Copy %ld")).replace(QStringLiteral("%ld"), QString::number(n));
        }
    });
    return candidate;
}

// Checks the file completely before touching the store, then fills the record at the destination
// or a new one and hands it to the audio import. It must run inside the context's block, as
// importAction does. Null means failure, with the reason in error.
CVNFileImport::SongPtr CVNFileImport::doImportMediaItemAtURL(const QUrl& url, const QVariantMap& extraInfo,
                                                             platform::Error* error,
                                                             const platform::ManagedObjectContextPtr& context,
                                                             const std::optional<SongPtr>& atOutputPath) {
    auto store = m_store.lock();
    if (!store || !context)
        return nullptr;
    quint32 mildType = extraInfo.value(kCVNExtraInfoMildType).toUInt();
    if (mildType == 0)
        mildType = CVNMildTypeImportedFile;
    const QString suggestedTitle = extraInfo.value(kCVNExtraInfoSuggestedTitle).toString();
    const QString title = extraInfo.value(kCVNExtraInfoTitle).toString();
    const QString fileName = extraInfo.value(kCVNExtraInfoFileName).toString();
    // The same type and file name as in importMediaAtURL, so this is the destination that was
    // checked for a conflict.
    const QUrl outputURL = outputURLForMedia(url, int(mildType), fileName);
    const QString outputPath = outputURL.toLocalFile();
    const QString sourcePath = url.isLocalFile() ? url.toLocalFile() : QString();
    if (outputPath.isEmpty()) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 22,
                                                  QStringLiteral("No destination for %1").arg(url.toString())));
        return nullptr;
    }
    // Only what the copier brings in becomes a song: a type it refuses would leave a record that never plays.
    if (!TSLibraryImport::validIpodLibraryURL(url)) {
        const QString extension = QFileInfo(url.path()).suffix();
        platform::setError(error, importRefusal(url, kCVNAVFoundationErrorDomain, CVNAVErrorFileFormatNotRecognized,
                                                localized(QStringLiteral("Vellora does not know files of type %1"))
                                                    .arg(extension.toUpper())));
        return nullptr;
    }
    // The file must open as media before any record or copy is made: a corrupt or unreadable file leaves
    // nothing behind. Opened once: its tags come from this same opening.
    std::optional<CVNMediaAsset> asset;
    // Only a local file can be opened in advance. Other URLs go on without an asset, and the
    // metadata update then gets a null one.
    if (!sourcePath.isEmpty()) {
        const QFileInfo source(sourcePath);
        QFile probe(sourcePath);
        if (!source.isFile() || !probe.open(QIODevice::ReadOnly)) {
            // Code 2 is for a path where nothing exists, 13 for something that is there but is no
            // plain file or cannot be opened for reading.
            platform::setError(error, importRefusal(url, platform::Error::kPOSIXDomain, source.exists() ? 13 : 2,
                                                    source.exists() ? localized(QStringLiteral("it cannot be read"))
                                                                    : localized(QStringLiteral("the file cannot be found"))));
            return nullptr;
        }
        // Opened only to prove that it can be read; the media asset opens the file anew.
        probe.close();
        // Without the audio libraries no file can be read: the line says why rather than blame the file.
        if (QString why; !platform::ffmpeg::load(&why)) {
            platform::setError(error,
                               importRefusal(url, kCVNAVFoundationErrorDomain, CVNAVErrorFileFailedToParse, why));
            return nullptr;
        }
        asset = CVNMediaAsset::open(sourcePath);
        if (!asset || !asset->isExportable()) {
            platform::setError(error, importRefusal(url, kCVNAVFoundationErrorDomain, CVNAVErrorFileFailedToParse,
                                                    localized(QStringLiteral("it holds no audio that can be read"))));
            return nullptr;
        }
        // A movie's audio is brought in as it is, into an M4A, which holds AAC or ALAC only: any other is refused
        // here, before a song is made that could never be copied.
        if (CVNFileManager::isVideoAsset(url) && !isM4ACodec(asset->audioCodec())) {
            platform::setError(
                error, importRefusal(url, kCVNAVFoundationErrorDomain, CVNAVErrorOperationNotSupportedForAsset,
                                     localized(QStringLiteral("its audio is %1 inside %2"))
                                         .arg(asset->audioCodec().toUpper(), QFileInfo(url.path()).suffix().toUpper())));
            return nullptr;
        }
    }
    const QString folder = QFileInfo(outputPath).path();
    // The folder is made before the record, so a destination that cannot be created leaves no song
    // without a file.
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 13,
                                                  QStringLiteral("Could not create %1").arg(folder)));
        return nullptr;
    }
    SongPtr song = atOutputPath ? *atOutputPath : store->mediaItemLocalDataFromPath(outputPath, false, false, context);
    bool importDue = false, changed = false;
    if (song) {
        const QString cached = song->cachedAudioDataURLAsPath();
        // The source already is the song's copy at its destination, so there is nothing to copy
        // and the old data must not be removed. Only the status changes: songs that were not
        // imported or failed get a repeated analysis, songs ready to play a new one, and other
        // states are left to run on.
        if (!sourcePath.isEmpty() && sourcePath == cached && sourcePath == outputPath) {
            const int status = song->importStatus();
            if (status == CVNImportStatusUninitialized || status == CVNImportStatusNotImported ||
                status == CVNImportStatusInvalidFile || status == CVNImportStatusFailed)
                song->setImportStatus(CVNImportStatusRedoAnalysis);
            else if (status == CVNImportStatusReadyToPlay)
                song->setImportStatus(CVNImportStatusNeedsAnalysis);
        } else {
            // The data of the old file is removed before the record points to the new one. The
            // record itself stays, so what refers to the song still does.
            store->removeImportedDataForMediaItemLocalData(song, 0);
            song->setAssetURLasURL(url);
            song->setMildTypeAsEnum(int(mildType));
            importDue = changed = true;
        }
        store->doUpdateMediaItemLocalDataMetaData(song, suggestedTitle, asset ? &*asset : nullptr);
    } else {
        song = CVNMediaItemLocalData::createInContext(context);
        if (!song) {
            platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 12, QStringLiteral("No record")));
            return nullptr;
        }
        song->getUniquePersistentID();
        song->setAssetURLasURL(url);
        song->setMildTypeAsEnum(int(mildType));
        song->setupMildTypeFromUndefined();
        // The tags come from the asset opened above. The record joins the media items only after
        // its type, source and metadata are set.
        store->doUpdateMediaItemLocalDataMetaData(song, suggestedTitle, asset ? &*asset : nullptr);
        store->addMediaItemLocalDataToMediaItems(song);
        importDue = changed = true;
    }
    // Set after the metadata update, which would otherwise put the tag's title over the unique one
    // chosen for a second copy.
    if (!title.isEmpty()) {
        song->setTitle(title);
        changed = true;
    }
    // Only this song can have come to share its file: the records of its location are looked up by key, not the
    // whole library for every file.
    const QVariant location = song->valueForKey(QStringLiteral("cachedAudioDataURL"));
    if (!platform::isNilOrNull(location) &&
        store->options().libraryMaintenance->detectMildWithDuplicateAudioDataAtLocationAndCorrectInContext(
            location.toString(), context))
        changed = true;
    // A session saves in batches: a commit per file costs more than the file's own work.
    if (changed && (!m_sessionRunning || ++m_unsavedFiles >= kFilesPerSave)) {
        // The count starts again with each save. What is left at the end of a session is saved by
        // importCompleted; outside a session each change is saved at once.
        m_unsavedFiles = 0;
        cvnSaveContextAsync(context);
    }
    if (importDue) {
        // Written only when it differs, so that an unchanged status does not mark the record as
        // modified.
        if (song->importStatus() != CVNImportStatusNotImported)
            song->setImportStatus(CVNImportStatusNotImported);
        // The song is returned without waiting for its audio, which is why importAction removes
        // the source through whenCopied.
        AudioImportController::sharedAudioImportController()->import(song, fileName);
    }
    return song;
}

// Stores the settings file through the importer, then applies the first entry that stands for this
// song. The other entries are kept only in what the importer stored and change no song here.
bool CVNFileImport::readConfig(const QUrl& configURL, const SongPtr& song, const QUrl&, platform::Error* error) {
    auto store = m_store.lock();
    const QString name = CVNFileManager::changeFileExtension(QFileInfo(configURL.toLocalFile()).fileName(), {});
    const auto items = m_options.configImporter->importUserConfig(configURL, name, error);
    if (!items)
        return false;
    CVNBackupSongMatching matching(store);
    for (const QVariantMap& item : *items) {
        // The music library is not searched, because the song sought has just been imported into
        // the store.
        const auto candidates = matching.persistentIdsForPersistentID(
            item.value(QStringLiteral("persistentID")), item.value(QStringLiteral("artist")).toString(),
            item.value(QStringLiteral("albumTitle")).toString(), item.value(QStringLiteral("title")).toString(),
            item.value(QStringLiteral("playbackDuration")), item.value(QStringLiteral("cachedAudioDataURL")).toString(),
            false);
        for (const QVariant& candidate : candidates) {
            const auto found =
                store->mediaItemLocalDataCachedForPersistentID(candidate.toMap().value(QStringLiteral("persistentID")));
            // The candidates may include other songs alike in name and length. Only the one
            // imported beside this settings file is updated.
            if (found && found == song) {
                cvnPerformBlockAndWait(song, [&] { song->updateWithDictionary(item); });
                return true;
            }
        }
    }
    return true; // stored as a backup, whether or not a song matched
}

bool CVNFileImport::addLyricsFromURL(const QUrl& lyricsURL, const SongPtr& song, platform::Error* error) {
    // addLyricsFromMatchingAssetURL relies on this: it passes null when no song matched and gets
    // its error from here.
    if (!song) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 22));
        return false;
    }
    std::optional<QString> text;
    // The texts read at the start of the session are keyed by local path. A failed read is
    // remembered with its error and not tried again; a path not in the table is read here and now.
    if (const auto read = m_sideFileTexts.constFind(lyricsURL.toLocalFile()); read != m_sideFileTexts.cend()) {
        text = read->text; // read off the main thread when the session began
        if (!text)
            platform::setError(error, read->error);
    } else {
        text = CVNLyricsFile::readPlainText(lyricsURL.toLocalFile(), error);
    }
    if (!text)
        return false;
    // A file with nothing but white space counts as an error, so it does not replace lyrics the
    // song already has.
    if (text->trimmed().isEmpty()) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 22));
        return false;
    }
    bool stored = false;
    cvnPerformBlockAndWait(song, [&] {
        song->setValueForKey(*text, QStringLiteral("lyrics"));
        stored = true;
    });
    return stored;
}

// Finds the song for a lone lyrics file by the place the song was imported from: "/m/Song.txt"
// fits a song whose source was "/m/Song.mp3". The first match in the store's order is taken, and
// songs whose source is not a local file are passed over.
CVNFileImport::SongPtr CVNFileImport::addLyricsFromMatchingAssetURL(const QUrl& lyricsURL, platform::Error* error) {
    auto store = m_store.lock();
    auto record = store ? store->configData() : nullptr;
    const QString stem = stemOf(lyricsURL);
    SongPtr match;
    cvnPerformBlockAndWait(record, [&] {
        for (const auto& song : record->mediaItems()) {
            const QUrl asset = song->assetURLasURL();
            if (asset.isLocalFile() && stemOf(asset) == stem) {
                match = song;
                return;
            }
        }
    });
    return addLyricsFromURL(lyricsURL, match, error) ? match : nullptr;
}
