/*
 * Keeps an in-memory list of the backup files in one folder and adds, moves, prunes and
 * quarantines those files. A listing pass on a serial queue reads files it doesn't know yet, drops
 * entries whose file is gone, prunes automatic backups and then tells the waiters and the main
 * queue. Creation fills a dictionary, compares it with the newest backup, picks a free file name,
 * saves, and enters the result in the same list without a new pass. One mutex guards the list and
 * the folder, another the state of the passes; neither is recursive, so helpers that lock are
 * called with no lock held.
 */
#include "backup/VelloraCloudSyncController.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "utilities/CVNDataConversion.h"
#include "utilities/CVNDevice.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNUUID.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>

using platform::Error;

namespace {

const QString kVlcfgSuffix = QStringLiteral(".vlcfgdata");
// Clocks of machines sharing a folder differ a little; beyond this a backup's date is ahead of time.
constexpr double kFutureSlackSeconds = 3600;

QStringList backupFileNames(const QString& folder) {
    QStringList out;
    // An empty path would make QDir list the working directory.
    if (folder.isEmpty())
        return out;
    // Subfolders are not searched. Name order makes each pass visit the files in the same
    // sequence.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (name.endsWith(kVlcfgSuffix, Qt::CaseInsensitive))
            out.append(name);
    return out;
}

// A song dictionary as the repeat test compares it: access dates and durations left out, loop positions to the
// nearest second, marks by time.
QVariantMap comparable(QVariantMap song) {
    song.remove(QStringLiteral("lastAccessedDate"));
    song.remove(QStringLiteral("playbackDuration"));
    // A missing position reads as 0 and is written back as 0, so it equals a stored 0. 11.6 and
    // 12.4 both become 12 and match, while 12.4 and 12.6 become 12 and 13 and differ.
    for (const QString& key : {QStringLiteral("loopPositionA"), QStringLiteral("loopPositionB")})
        song.insert(key, std::round(song.value(key).toDouble()));
    // Marks at the same time keep their stored order, so swapping two of those still counts as a
    // difference.
    QVariantList marks = song.value(QStringLiteral("audioMarks")).toList();
    std::stable_sort(marks.begin(), marks.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(QStringLiteral("time")).toDouble() < b.toMap().value(QStringLiteral("time")).toDouble();
    });
    // Written back only where the key existed: a song without marks and one with an empty mark
    // list stay different.
    if (song.contains(QStringLiteral("audioMarks")))
        song.insert(QStringLiteral("audioMarks"), marks);
    return song;
}

// Milliseconds are divided as a double to keep the fraction, since backup names tell times apart
// by hundredths of a second.
double nowSinceReferenceDate() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - platform::kPlistReferenceDateOffset;
}

} // namespace

VelloraCloudSyncController::Machine VelloraCloudSyncController::Machine::current() {
    Machine m;
    m.deviceName = CVNDevice::deviceName();
    m.deviceModel = CVNDevice::deviceModel();
    m.shortUUID = CVNUUID::sharedAppUUID().asShortString();
    m.hostName = VelloraCloudBackupDocument::hostNameWithoutExtension(CVNDevice::sharedDevice().hostName());
    return m;
}

// The starting folder is copied into m_folder, which is what later calls read and change;
// m_settings.backupFolder is not updated. No pass starts here, so the list stays empty until
// updateAvailableConfigBackups is called.
VelloraCloudSyncController::VelloraCloudSyncController(Settings settings)
    : m_settings(std::move(settings)),
      m_listingQueue(platform::DispatchQueue::createSerial(QStringLiteral("availableBackupsBackgroundQueue"))),
      m_statusQueue(platform::DispatchQueue::createSerial(QStringLiteral("updateStatusBackgroundQueue"))),
      m_folder(m_settings.backupFolder) {
    // The clock and the store are used further down without a null check, so both get a default
    // here.
    if (!m_settings.now)
        m_settings.now = nowSinceReferenceDate;
    if (!m_settings.keyValueStore)
        m_settings.keyValueStore = &m_ownStore;
}

VelloraCloudSyncController::~VelloraCloudSyncController() {
    // Set before waiting on the queue, so a running pass returns at the next file it would have to
    // read.
    m_closing = true;
    // A pass still queued holds `this`: let it end first (it stops between two files).
    m_listingQueue->sync([] {});
    // A status pass asks the settings for the store: none starts now, and a running one ends before the settings
    // go. It searches the store on the store's context, which may wait for the main queue.
    m_statusSourceOpen->store(false);
    m_statusQueue->syncServingMain([] {});
}

QString VelloraCloudSyncController::backupFolder() const {
    std::lock_guard guard(m_backupsLock);
    return m_folder;
}

// Setting the same folder again does nothing, not even a listing. After a real change the old
// folder's backups stay in the list until the next pass finds their paths absent.
void VelloraCloudSyncController::setBackupFolder(const QString& folder) {
    {
        std::lock_guard guard(m_backupsLock);
        if (folder == m_folder)
            return;
        m_folder = folder;
    }
    updateAvailableConfigBackups();
}

// Takes m_backupsLock through backupFolder(), so it must be called before locking that mutex, as
// the callers here do.
QString VelloraCloudSyncController::pathForKey(const QString& key) const {
    return QDir(backupFolder()).filePath(key);
}

int VelloraCloudSyncController::migrateFiles(const QString& fromFolder, const QString& toFolder) {
    // Empty names have to stop here because QDir would take them for the working directory.
    if (fromFolder.isEmpty() || toFolder.isEmpty() || QDir(fromFolder) == QDir(toFolder))
        return 0;
    const QStringList names = backupFileNames(fromFolder);
    // The destination is created only when there is something to move, so a call without backups
    // leaves no empty folder behind.
    if (names.isEmpty() || !QDir().mkpath(toFolder))
        return 0;
    int moved = 0;
    for (const QString& name : names) {
        const QString target = QDir(toFolder).filePath(name);
        if (QFileInfo::exists(target))
            continue;
        const QString source = QDir(fromFolder).filePath(name);
        // A rename across file systems fails: then copy, and remove the source only once the copy is whole.
        if (QFile::rename(source, target) || (QFile::copy(source, target) && QFile::remove(source)))
            ++moved;
    }
    return moved;
}

// The files move first, so that the pass started by setBackupFolder finds them in the new place.
// Files skipped because their name was taken stay in the old folder and drop out of the list.
void VelloraCloudSyncController::moveBackupsToFolder(const QString& folder) {
    migrateFiles(backupFolder(), folder);
    setBackupFolder(folder);
}

// ----- list

void VelloraCloudSyncController::updateAvailableConfigBackups() {
    {
        std::lock_guard guard(m_listingLock);
        // However many calls arrive during a pass, they set one flag: three calls lead to one
        // further pass, not three.
        if (m_loading) {
            m_listAgain = true; // a change seen during a pass is listed right after it
            return;
        }
        // Set when the pass is queued, not when it starts, so waitForListing called right
        // afterwards waits for it.
        m_loading = true;
    }
    // The folder is read when the pass begins to run, so a folder change made while it was queued
    // is already honoured.
    m_listingQueue->async([this] { listingPass(backupFolder()); });
}

bool VelloraCloudSyncController::loadingAvailableConfigBackups() const {
    std::lock_guard guard(m_listingLock);
    return m_loading;
}

// Returns true at once when no pass is queued or running. A repeat pass counts as part of the same
// wait, because m_loading stays set between the two. Calling this from the listing queue would
// block the very pass it waits for.
bool VelloraCloudSyncController::waitForListing(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_listingLock);
    return m_listingDone.wait_for(guard, timeout, [this] { return !m_loading; });
}

// Runs at the end of a pass. The request flag is taken and m_loading set in one locked step, so a
// call to updateAvailableConfigBackups either gets its repeat here or starts a pass itself.
void VelloraCloudSyncController::finishListing() {
    bool again = false;
    {
        std::lock_guard guard(m_listingLock);
        again = m_listAgain;
        m_listAgain = false;
        m_loading = again;
    }
    // Waiters and listeners hear nothing yet; they are told after the last pass of the series.
    if (again) {
        m_listingQueue->async([this] { listingPass(backupFolder()); });
        return;
    }
    m_listingDone.notify_all();
    announceListChange();
}

// Posting through the main queue lets this be called from the listing queue as well as from a
// caller's thread.
void VelloraCloudSyncController::announceListChange() {
    platform::DispatchQueue::main()->async(
        [] { platform::NotificationCenter::defaultCenter().post(kAvailableConfigBackupsDidChangeNotification); });
}

// Reads only files whose path is not in the list yet, so a repeated pass over an unchanged folder
// opens no backup. The lock is taken for single lookups and inserts, not while a file is read,
// which keeps the list available to other threads.
void VelloraCloudSyncController::listingPass(const QString& folder) {
    const QStringList names = backupFileNames(folder);
    QSet<QString> present;
    for (const QString& name : names) {
        const QString path = QDir(folder).filePath(name);
        // Recorded before the known files are skipped: the clean-up after the loop drops every
        // entry whose path is not in this set.
        present.insert(path);
        {
            std::lock_guard guard(m_backupsLock);
            if (m_backups.contains(path))
                continue;
        }
        if (m_closing)
            return; // the application quits: the listing does not hold it
        VelloraCloudBackupDocument document(path, m_settings.places);
        // The backup data keeps a file's songs on disk until they are wanted: not decoded here.
        document.setLeavesOutSongs(true);
        // A fresh error for each file, because its domain decides what happens next: the Cocoa
        // domain leaves the file for a later pass, any other moves it to quarantine.
        Error error;
        if (m_settings.readDocument ? m_settings.readDocument(document, &error) : document.read(&error)) {
            auto data = makeBackupData(document.key(), document.backupDictionary());
            std::lock_guard guard(m_backupsLock);
            m_backups.insert(path, data);
        } else if (error.domain == Error::kCocoaDomain) {
            // Not readable yet (being synced, no permission for now): the next pass tries again.
            CVNLog(QStringLiteral("Backup %1 not readable yet: %2").arg(name, error.toString()));
        } else {
            CVNLogWarning(QStringLiteral("Backup %1 set aside: %2").arg(name, error.toString()));
            setAside(document);
        }
    }
    {
        std::lock_guard guard(m_backupsLock);
        // Removes entries whose file has gone and, after a change of folder, those of the former
        // folder.
        for (auto it = m_backups.begin(); it != m_backups.end();)
            it = present.contains(it.key()) ? std::next(it) : m_backups.erase(it);
    }
    // Comes after the loop so that files which arrived from elsewhere are counted too, and outside
    // the lock because pruning takes it itself.
    purgeOldAutomaticBackups(kMaxAutomaticBackupsPerHost);

    // Decompressed caches of backups that are gone.
    QSet<QString> knownNames;
    {
        std::lock_guard guard(m_backupsLock);
        for (auto it = m_backups.begin(); it != m_backups.end(); ++it)
            knownNames.insert(QFileInfo(it.key()).fileName());
    }
    // Cached files carry the name of their backup, which is how they are matched. When no backup
    // is known the cache is left alone, so a folder that happens to list as empty does not clear
    // it.
    if (!knownNames.isEmpty())
        for (const QString& cached : backupFileNames(m_settings.places.cacheFolder))
            if (!knownNames.contains(cached))
                QFile::remove(QDir(m_settings.places.cacheFolder).filePath(cached));
    // Has to be the last step: it clears m_loading, and waiters then rely on the list being
    // complete and pruned.
    finishListing();
}

QString VelloraCloudSyncController::quarantineFolder() const {
    if (!m_settings.quarantineFolder.isEmpty())
        return m_settings.quarantineFolder;
    // The default is a sibling of the backup folder: for "/Data/Config Export" it is "/Data/Config
    // Export Quarantine".
    const QString folder = backupFolder();
    return folder.isEmpty() ? QString() : QFileInfo(folder).dir().filePath(kQuarantineFolderName);
}

QStringList VelloraCloudSyncController::setAsideFileNames() const {
    const QString folder = quarantineFolder();
    return folder.isEmpty() ? QStringList() : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Moves a file that will not be read again out of the backup folder, with its leftovers removed
// and its list entry dropped.
void VelloraCloudSyncController::setAside(const VelloraCloudBackupDocument& document) {
    const QString folder = quarantineFolder();
    QDir().mkpath(folder);
    QString target = QDir(folder).filePath(document.key());
    // A taken name gets a number in front, "1-" and then "2-" and so on, so earlier quarantined
    // files are kept and the suffix stays intact.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = QDir(folder).filePath(QStringLiteral("%1-%2").arg(n).arg(document.key()));
    const bool moved = QFile::rename(document.filePath(), target);
    QFile::remove(document.decompressedCachedFilePath());
    QFile::remove(document.zipLockFile());
    {
        std::lock_guard guard(m_backupsLock);
        m_backups.remove(document.filePath());
    }
    // A file that could not be moved stays in the backup folder without a notification. As it is
    // not in the list, the next pass reads it again.
    if (!moved)
        return;
    CVNLog(QStringLiteral("Set the unreadable backup %1 aside in %2").arg(document.key(), folder));
    // Listeners get the name the file has in quarantine, including a number put in front, so they
    // can find it there.
    const QVariantMap info{{kBadFileNameKey, QFileInfo(target).fileName()}, {kBadFileFolderKey, folder}};
    platform::DispatchQueue::main()->async(
        [info] { platform::NotificationCenter::defaultCenter().post(kBadFileExistsNotificationName, nullptr, info); });
}

// Copies the list under the lock and sorts the copy outside it. Equal dates are ordered by key,
// since the hash has no stable order. The repeat test takes the first entry as the newest, and
// pruning starts from this order.
QList<VelloraCloudBackupDataPtr> VelloraCloudSyncController::availableConfigBackups() const {
    QList<VelloraCloudBackupDataPtr> out;
    {
        std::lock_guard guard(m_backupsLock);
        out = m_backups.values();
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a->dateCreated() != b->dateCreated() ? a->dateCreated() > b->dateCreated() : a->key() > b->key();
    });
    return out;
}

// An unknown key does no harm: the removals find nothing, though the change is still announced.
// The entry leaves the list before the file goes, so a new reader of the list is not handed a
// backup already deleted.
void VelloraCloudSyncController::removeBackupForKey(const QString& key) {
    const QString path = pathForKey(key);
    {
        std::lock_guard guard(m_backupsLock);
        m_backups.remove(path);
    }
    QFile::remove(path);
    QFile::remove(VelloraCloudBackupDocument::cachedFilePathFor(path, m_settings.places));
    announceListChange();
}

std::optional<platform::Predicate> VelloraCloudSyncController::backupDataFilterPredicateForString(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // Parsed once and reused. The typed text goes in as a variable, so quotes or operators in it
    // are searched for and not read as predicate syntax.
    static const platform::Predicate kTemplate = platform::Predicate::fromFormat(
        QStringLiteral("(backupName contains[cd] $FILTER) || (dateCreatedFormatted contains[cd] $FILTER)"));
    return kTemplate.withSubstitutionVariables({{QStringLiteral("FILTER"), text}});
}

QVariantMap VelloraCloudSyncController::backupDataFilterValues(const VelloraCloudBackupData& data) {
    // These keys must match the names in the filter's format string.
    return {{QStringLiteral("backupName"), data.backupName()},
            {QStringLiteral("dateCreatedFormatted"), data.dateCreatedFormatted()}};
}

void VelloraCloudSyncController::flushBackupItems() {
    // A call during a pass is dropped and not made up for later. The state is checked before
    // m_backupsLock is taken, so the two mutexes are not held together.
    if (loadingAvailableConfigBackups())
        return;
    std::lock_guard guard(m_backupsLock);
    for (const auto& data : m_backups)
        data->flushBackupItems();
}

// ----- creation

QVariantMap
VelloraCloudSyncController::currentConfigDictionaryWithName(const QString& name,
                                                            const std::shared_ptr<CVNMediaItemLocalData>& song) const {
    // With a song the dictionary holds that song alone. With neither a song nor an export function
    // it holds just the identity, which an automatic backup then treats as empty.
    QVariantMap dictionary;
    if (song)
        cvnPerformBlockAndWait(song, [&] {
            // A list of one, so a single-song backup has the same shape as a full export. The wait
            // makes capturing the local dictionary by reference possible.
            dictionary.insert(VelloraCloudBackupData::kTrackDataKey, QVariantList{song->asDictionary()});
        });
    else if (m_settings.currentConfiguration)
        dictionary = m_settings.currentConfiguration();
    return withIdentity(std::move(dictionary), name);
}

// Overwrites any identity already in the dictionary. The date set here also becomes the time in
// the file name.
QVariantMap VelloraCloudSyncController::withIdentity(QVariantMap dictionary, const QString& name) const {
    const Machine& m = m_settings.machine;
    dictionary.insert(QStringLiteral("version"), 1);
    dictionary.insert(QStringLiteral("dateCreated"), m_settings.now());
    dictionary.insert(QStringLiteral("deviceName"), m.deviceName);
    dictionary.insert(QStringLiteral("deviceModel"), m.deviceModel);
    dictionary.insert(QStringLiteral("shortUUID"), m.shortUUID);
    dictionary.insert(QStringLiteral("hostName"), m.hostName);
    dictionary.insert(QStringLiteral("backupName"), name);
    return dictionary;
}

QString VelloraCloudSyncController::freeKeyFor(const QString& prefix, double dateCreated) const {
    const QString shortHost = VelloraCloudBackupDocument::shortHostname(m_settings.machine.hostName);
    // Two backups in the same hundredth of a second: the later one moves on by hundredths until its name is free.
    for (double time = dateCreated;; time += 0.01) {
        const QString key = VelloraCloudBackupDocument::keyFor(prefix, time, shortHost);
        // Worked out before the lock, because pathForKey takes the same mutex.
        const QString path = pathForKey(key);
        std::lock_guard guard(m_backupsLock);
        // Both are checked: the list for backups already known, the disk for files that no pass
        // has listed yet.
        if (!m_backups.contains(path) && !QFileInfo::exists(path))
            return key;
    }
}

// Returns none in two different ways: with an error when there is no folder or the save failed,
// and without one when the dictionary was empty or repeats the newest backup. Callers that need to
// tell these apart look at the error or at `holding`.
VelloraCloudBackupDataPtr VelloraCloudSyncController::createBackup(const QString& prefix, const QVariantMap& dictionary,
                                                                   quint32 limit, Error* error,
                                                                   VelloraCloudBackupDataPtr* holding) {
    // Cleared first, so each early return leaves no stale backup in it.
    if (holding)
        holding->reset();
    bool empty = false;
    const auto equivalent = doesEquivalentBackupExist(dictionary, prefix, &empty);
    // A limit of 0 turns the repeat test off but still refuses an empty dictionary. For the user
    // prefix neither is reported, so user backups go on to be written.
    if (empty || (equivalent && limit != 0)) {
        if (holding && !empty)
            *holding = equivalent;
        return nullptr;
    }
    if (backupFolder().isEmpty()) {
        platform::setError(error, Error(Error::kPOSIXDomain, 2, QStringLiteral("No backup folder")));
        return nullptr;
    }
    const double requested = dictionary.value(QStringLiteral("dateCreated")).toDouble();
    const QString key = freeKeyFor(prefix, requested);
    QVariantMap toWrite = dictionary;
    // The time in the name and in the backup stay the same when the name had to move on.
    const double written = QStringView(key).mid(prefix.size(), 15).toDouble();
    // The name holds hundredths, so a smaller difference is mere rounding. For a requested
    // 100.123, a name reading 100.12 is 0.003 off and the date stays; one moved on to 100.13 is
    // 0.007 off, and the date becomes 100.13.
    if (std::abs(written - requested) >= 0.005)
        toWrite.insert(QStringLiteral("dateCreated"), written);

    const QString path = pathForKey(key);
    VelloraCloudBackupDocument document(path, m_settings.places);
    document.setBackupDictionary(toWrite);
    if (!document.save(error))
        return nullptr;
    // Added after the save, so the file's location is in the listed dictionary but not in the file
    // itself.
    toWrite.insert(VelloraCloudBackupDocument::kCompressedFileURLKey, QUrl::fromLocalFile(path));
    auto data = makeBackupData(key, toWrite);
    {
        // Entering it here makes it visible at once, and a later pass that finds the file skips
        // reading it.
        std::lock_guard guard(m_backupsLock);
        m_backups.insert(path, data);
    }
    if (holding)
        *holding = data;
    // Runs after the insert so the new backup is counted. With a limit of 0, as for user backups,
    // nothing is pruned.
    purgeOldAutomaticBackups(limit, key);
    announceListChange();
    return data;
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::createAutomatedConfigBackup(std::chrono::milliseconds wait,
                                                                                  VelloraCloudBackupDataPtr* holding,
                                                                                  const QVariantMap* configuration,
                                                                                  quint32 limit) {
    if (holding)
        holding->reset();
    // The repeat test and the pruning need the complete list. When the wait runs out no backup is
    // made, and `holding` stays empty.
    if (!waitForListing(wait))
        return nullptr;
    const Machine& m = m_settings.machine;
    // The localized format has its two places in the order of the English text.
    QString name = platform::localizedString(QStringLiteral("%@ Automatic Backup (%@)"));
    // Each turn fills the first place still open: with "Mac" and "studio" the English text becomes
    // "Mac Automatic Backup (studio)". A translation with fewer places simply leaves out the rest.
    for (const QString& value : {m.devicePlatformString, m.hostName}) {
        const qsizetype at = name.indexOf(QStringLiteral("%@"));
        if (at >= 0)
            name.replace(at, 2, value);
    }
    return createBackup(VelloraCloudBackupDocument::kAutomaticPrefix,
                        configuration ? withIdentity(*configuration, name) : currentConfigDictionaryWithName(name),
                        limit, nullptr, holding);
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::createUserConfigBackupWithName(const QString& name,
                                                                                     Error* error) {
    auto* store = m_settings.keyValueStore;
    // Counts requests, not files: it goes up before the save. Imports and single-song backups do
    // not touch it.
    store->setLongLong(store->longLongForKey(kNumUserBackupsKey) + 1, kNumUserBackupsKey);
    return createBackup(VelloraCloudBackupDocument::kUserPrefix, currentConfigDictionaryWithName(name), 0, error);
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::createCurrentSongConfigBackupWithName(
    const QString& name, const std::shared_ptr<CVNMediaItemLocalData>& song, Error* error) {
    // Needed because currentConfigDictionaryWithName takes a missing song to mean the whole
    // configuration. The error is left untouched.
    if (!song)
        return nullptr;
    return createBackup(VelloraCloudBackupDocument::kUserPrefix, currentConfigDictionaryWithName(name, song), 0, error);
}

qint64 VelloraCloudSyncController::numUserConfigBackups() const {
    return m_settings.keyValueStore->longLongForKey(kNumUserBackupsKey);
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::importUserConfig(const QString& filePath, const QString& name,
                                                                       Error* error) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Cocoa's codes: 257 for a file that may not be read, 260 for one that does not exist.
        platform::setError(
            error, Error(Error::kCocoaDomain, QFileInfo::exists(filePath) ? 257 : 260,
                         QStringLiteral("The file “%1” couldn’t be opened.").arg(QFileInfo(filePath).fileName())));
        return nullptr;
    }
    // Checked before reading, so an oversized file is not loaded into memory. 27 is the POSIX code
    // for a file too large.
    if (file.size() > VelloraCloudBackupDocument::kMaxFileBytes) {
        platform::setError(error, Error(Error::kPOSIXDomain, 27, QStringLiteral("File too large")));
        return nullptr;
    }
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        // 3840 is the code Cocoa gives for corrupt property list or JSON data.
        platform::setError(error, Error(Error::kCocoaDomain, 3840, parse.errorString()));
        return nullptr;
    }
    return addUserBackupFromImportedConfigDictionary(json.toVariant(), name, error);
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::addUserBackupFromImportedConfigDictionary(const QVariant& parsed,
                                                                                                const QString& name,
                                                                                                Error* error) {
    // JSON whose root is an array or a plain value ends here, with no error set.
    if (parsed.typeId() != QMetaType::QVariantMap)
        return nullptr;
    QVariantMap dictionary = parsed.toMap();
    // Only the identity is used from this dictionary. The import is thereby dated now and credited
    // to this machine, while its other keys stay as they came. A key added to withIdentity must be
    // added to the list below too, or the imported value survives.
    const QVariantMap identity = currentConfigDictionaryWithName(name);
    for (const QString& key : {QStringLiteral("version"), QStringLiteral("dateCreated"), QStringLiteral("deviceName"),
                               QStringLiteral("deviceModel"), QStringLiteral("shortUUID"), QStringLiteral("hostName"),
                               QStringLiteral("backupName")})
        dictionary.insert(key, identity.value(key));
    return createBackup(VelloraCloudBackupDocument::kUserPrefix, dictionary, 0, error);
}

// Two missing arrays are equal, but a missing and an empty one are not. Songs are compared
// position by position, so the same songs in another order count as a change.
bool VelloraCloudSyncController::isTrackArrayEqual(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid())
        return !a.isValid() && !b.isValid();
    const QVariantList la = a.toList(), lb = b.toList();
    if (la.size() != lb.size())
        return false;
    for (qsizetype i = 0; i < la.size(); ++i)
        if (comparable(la[i].toMap()) != comparable(lb[i].toMap()))
            return false;
    return true;
}

bool VelloraCloudSyncController::isPlaylistArrayEqual(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid())
        return !a.isValid() && !b.isValid();
    // Compared exactly, order included, without the tolerance given to songs.
    return a.toList() == b.toList();
}

VelloraCloudBackupDataPtr VelloraCloudSyncController::doesEquivalentBackupExist(const QVariantMap& dictionary,
                                                                                const QString& prefix, bool* empty) {
    *empty = false;
    // User backups are written even when they repeat another or hold no song.
    if (prefix == VelloraCloudBackupDocument::kUserPrefix)
        return nullptr;
    if (dictionary.value(VelloraCloudBackupData::kTrackDataKey).toList().isEmpty()) {
        *empty = true;
        return nullptr;
    }
    const auto list = availableConfigBackups();
    if (list.isEmpty())
        return nullptr;
    // Only the newest backup is compared, whatever its prefix or machine. Settings that go from A
    // to B and back to A therefore get a third backup.
    const auto& newest = list.first();
    const QVariantMap theirs = newest->backupDictionary();
    const QVariant configA = theirs.value(VelloraCloudBackupData::kConfigDataKey);
    const QVariant configB = dictionary.value(VelloraCloudBackupData::kConfigDataKey);
    // Unlike tracks and playlists, a configuration missing on both sides does not count as equal.
    // This and the playlists are compared first, so the songs are fetched only when everything
    // else matches.
    if (!configA.isValid() || !configB.isValid() || configA != configB)
        return nullptr;
    if (!isPlaylistArrayEqual(theirs.value(VelloraCloudBackupData::kPlaylistsKey),
                              dictionary.value(VelloraCloudBackupData::kPlaylistsKey)))
        return nullptr;
    // Read for the comparison only: 20,000 songs kept decoded in the list of backups would stay in memory.
    if (!isTrackArrayEqual(newest->trackDataArrayWithoutKeeping(),
                           dictionary.value(VelloraCloudBackupData::kTrackDataKey)))
        return nullptr;
    return newest;
}

void VelloraCloudSyncController::purgeOldAutomaticBackups(quint32 limit, const QString& keep) {
    if (limit == 0)
        return;
    // Newest first; a backup dated ahead of this clock (a clock that ran ahead, here or elsewhere) cannot be
    // trusted to be recent, so those count as the oldest, the furthest ahead last.
    auto list = availableConfigBackups();
    const double now = m_settings.now() + kFutureSlackSeconds;
    // With backups dated 3 days ahead, 2 hours ahead, 1 hour ago and 1 day ago, the two past ones
    // move to the front; reversing the rest gives 1 hour ago, 1 day ago, 2 hours ahead, 3 days
    // ahead. One dated 30 minutes ahead is within the slack and stays with the first group.
    std::stable_partition(list.begin(), list.end(), [now](const auto& data) { return data->dateCreated() <= now; });
    const auto future =
        std::find_if(list.begin(), list.end(), [now](const auto& data) { return data->dateCreated() > now; });
    std::reverse(future, list.end());
    // Two machines of one name sharing a folder are two installations: each prunes only its own.
    QHash<QString, QList<VelloraCloudBackupDataPtr>> byInstallation;
    for (const auto& data : list) {
        // Backups with another prefix, such as those of the user, take no place in the count and
        // are not pruned.
        if (!data->key().startsWith(VelloraCloudBackupDocument::kAutomaticPrefix))
            continue;
        const QString id = data->shortUUID();
        // The "id:" and "host:" prefixes keep an identifier from falling into the same group as an
        // equal host name.
        byInstallation[id.isEmpty() ? QStringLiteral("host:") + data->hostName().toLower() : QStringLiteral("id:") + id]
            .append(data);
    }
    for (auto group : byInstallation) {
        // The limit applies to each group separately. With a limit of 3 and five backups including
        // `keep`, that one is taken out and the room drops to 2; of the other four the last two
        // are removed, leaving three in all. An empty `keep` matches nothing, and the full limit
        // applies.
        qsizetype room = qsizetype(limit);
        // The backup just written holds its place even when others claim later dates (a clock that ran ahead).
        for (qsizetype i = 0; i < group.size(); ++i)
            if (group[i]->key() == keep) {
                group.removeAt(i);
                --room;
                break;
            }
        for (qsizetype i = group.size() - 1; i >= qMax<qsizetype>(room, 0); --i)
            removeBackupForKey(group[i]->key());
    }
}

void VelloraCloudSyncController::migrateOldKVSUserBackups() {
    auto* store = m_settings.keyValueStore;
    // The loop walks a copy of the contents, so entries can be removed from the store along the
    // way.
    const QVariantMap all = store->dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // Entries under "acb/" are dropped without being converted; those under "ucb/" become user
        // backups, and keys with other beginnings stay untouched.
        if (it.key().startsWith(QStringLiteral("acb/"))) {
            store->removeObjectForKey(it.key());
            continue;
        }
        if (!it.key().startsWith(QStringLiteral("ucb/")))
            continue;
        // Becomes true only when a save fails, so that entry is tried again on the next call. An
        // entry that cannot be inflated or decoded is removed.
        bool keep = false;
        if (it.value().typeId() == QMetaType::QByteArray) {
            Error error;
            const QByteArray inflated = CVNDataConversion::gzipInflateWithError(
                it.value().toByteArray(), &error, VelloraCloudBackupDocument::kMaxInflatedBytes);
            if (error.isValid()) {
                CVNLogWarning(QStringLiteral("Could not inflate %1: %2").arg(it.key(), error.toString()));
            } else if (const auto root = platform::KeyedUnarchiver::unarchivedObjectWithData(inflated);
                       root && root->typeId() == QMetaType::QVariantMap) {
                QVariantMap dictionary = root->toMap();
                // A backup without a date gets the reference date, 1 January 2001, and so sorts
                // behind later ones.
                if (!dictionary.contains(QStringLiteral("dateCreated")))
                    dictionary.insert(QStringLiteral("dateCreated"), 0.0);
                // With the user prefix createBackup skips neither empty nor repeated dictionaries,
                // so getting none back means that nothing was written.
                Error saveError;
                // The entry goes only once its converted backup is safely written.
                keep = !createBackup(VelloraCloudBackupDocument::kUserPrefix, dictionary, 0, &saveError);
            }
        }
        if (!keep)
            store->removeObjectForKey(it.key());
    }
}
