#include "backup/VelloraBackupAppServices.h"

#include "app/AppDelegate.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNFileImport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The store's whole configuration export, taken on the configuration record's queue.
QVariantMap storeConfiguration() {
    QVariantMap dictionary;
    const auto store = CVNMediaController::sharedCVNMediaController();
    const auto config = store ? store->configData() : nullptr;
    if (config)
        cvnPerformBlockAndWait(config, [&] { config->addConfigExportToDictionary(dictionary); });
    return dictionary;
}

// A song-settings file the user imports becomes a user backup named after it; its songs' settings are handed
// back for the store to apply. The services may be gone before the store's file import is.
class BackupUserConfigImporter : public CVNUserConfigImporter {
public:
    explicit BackupUserConfigImporter(std::weak_ptr<VelloraBackupAppServices> services)
        : m_services(std::move(services)) {}
    std::optional<QList<QVariantMap>> importUserConfig(const QUrl& url, const QString& name,
                                                       platform::Error* error) override {
        const auto services = m_services.lock();
        if (!services)
            return CVNUserConfigImporter::importUserConfig(url, name, error);
        const auto backup = services->backupService().importUserConfig(url.toLocalFile(), name, error);
        if (!backup)
            return std::nullopt;
        CVNLog(QStringLiteral("Stored the settings file %1 as the user backup \"%2\"").arg(url.fileName(), name));
        QList<QVariantMap> songs;
        for (const QVariant& song : backup->trackDataArray())
            songs.append(song.toMap());
        return songs;
    }

private:
    std::weak_ptr<VelloraBackupAppServices> m_services;
};

} // namespace

QString VelloraBackupAppServices::localBackupFolder() {
    return QDir(CVNFileManager::sharedCVNFileManager().offlineDataDirectory())
        .filePath(QStringLiteral("Config Export"));
}

namespace {
constexpr double kSetAsideNoticeSeconds = 20.0;

void showInMainWindow(const QString& text) {
    CVNLog(QStringLiteral("Showing the backup notice \"%1\"").arg(text));
    if (const auto delegate = AppDelegate::sharedAppDelegate())
        if (const auto controller = delegate->appController())
            controller->setWarningNoticeText(text, kSetAsideNoticeSeconds);
}
} // namespace

VelloraBackupAppServices::VelloraBackupAppServices()
    : m_notices(showInMainWindow), m_coverage(platform::UserDefaults::standard()) {
    QObject::connect(&m_container, &platform::CloudContainer::metadataDidUpdate, [this] {
        if (m_service)
            m_service->updateAvailableConfigBackups();
    });
    QObject::connect(&m_container, &platform::CloudContainer::availabilityChanged,
                     [this](bool available) { availabilityChanged(available); });
}

VelloraBackupAppServices::~VelloraBackupAppServices() {
    m_coverage.setChangeSeen({});
    m_writer.reset(); // before the service it writes with
    m_container.stop();
}

VelloraCloudSyncController& VelloraBackupAppServices::backupService() {
    if (!m_service)
        start();
    return *m_service;
}

void VelloraBackupAppServices::start() {
    const QString chosen = platform::UserDefaults::standard().stringForKey(kBackupFolderDefaultsKey);
    m_container.setFolder(chosen.isEmpty() ? localBackupFolder() : chosen);
    VelloraCloudSyncController::Settings settings;
    settings.backupFolder = m_container.isAvailable() || chosen.isEmpty() ? m_container.folder() : localBackupFolder();
    settings.currentConfiguration = storeConfiguration;
    settings.keyValueStore = &m_container.keyValueStore();
    m_service = std::make_unique<VelloraCloudSyncController>(std::move(settings));
    QDir().mkpath(localBackupFolder());
    CVNLog(QStringLiteral("Backups are kept in %1").arg(m_service->backupFolder()));
    m_container.start();

    VelloraAutomaticBackupWriter::Settings writing;
    writing.storePath = [] {
        const auto store = CVNMediaController::sharedCVNMediaController();
        return store && store->status() == CVNMediaControllerStatusReady ? store->persistentStorePath() : QString();
    };
    writing.songCount = [] {
        const auto store = CVNMediaController::sharedCVNMediaController();
        const auto context =
            store && store->status() == CVNMediaControllerStatusReady ? store->managedObjectContext() : nullptr;
        // The saved rows, counted by SQLite: with unsaved changes to songs a count of pending ones reads them all.
        platform::FetchRequest songs(CVNMediaItemLocalData::kEntityName);
        songs.setIncludesPendingChanges(false);
        const auto count = context ? context->countForFetchRequest(songs) : std::nullopt;
        return count.value_or(0);
    };
    writing.scratchFolder =
        QDir(CVNFileManager::sharedCVNFileManager().cachedDataDirectory()).filePath(QStringLiteral("Backup Copies"));
    m_writer = std::make_unique<VelloraAutomaticBackupWriter>(*m_service, m_coverage, std::move(writing));
    m_coverage.setChangeSeen([this] {
        if (m_writer)
            m_writer->storeChanged();
    });
    m_writer->runStarted();
}

void VelloraBackupAppServices::availabilityChanged(bool available) {
    if (!m_service || m_container.folder() == localBackupFolder())
        return;
    // The chosen folder came back: our local backups join it. It went away: work locally until it returns.
    CVNLog(QStringLiteral("Backup folder %1 %2").arg(m_container.folder(), available ? "appeared" : "disappeared"));
    if (available) {
        m_service->moveBackupsToFolder(m_container.folder());
        m_service->migrateOldKVSUserBackups();
    } else {
        m_service->setBackupFolder(localBackupFolder());
    }
}

QString VelloraBackupAppServices::backupFolder() {
    return backupService().backupFolder();
}

bool VelloraBackupAppServices::setBackupFolder(const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        CVNLogWarning(QStringLiteral("Backup folder %1 cannot be used").arg(folder));
        return false;
    }
    auto& service = backupService();
    const QString target = QDir(folder).absolutePath();
    auto& defaults = platform::UserDefaults::standard();
    if (QDir(target) == QDir(localBackupFolder()))
        defaults.removeObject(kBackupFolderDefaultsKey);
    else
        defaults.setObject(target, kBackupFolderDefaultsKey);
    // The backups move before the watcher follows, so the old folder is never listed as emptied.
    const int moved = VelloraCloudSyncController::migrateFiles(service.backupFolder(), target);
    service.setBackupFolder(target);
    m_container.setFolder(target);
    CVNLog(QStringLiteral("Backups are kept in %1 (%2 moved)").arg(target).arg(moved));
    return true;
}

void VelloraBackupAppServices::backupSynchronize() {
    auto& service = backupService();
    m_container.keyValueStore().synchronize();
    service.updateAvailableConfigBackups();
}

void VelloraBackupAppServices::backupFlushBackupItems() {
    backupService().flushBackupItems();
    CVNLog(QStringLiteral("Cloud backup flushed backup items"));
}

std::shared_ptr<CVNUserConfigImporter> VelloraBackupAppServices::backupUserConfigImporter() {
    return std::make_shared<BackupUserConfigImporter>(weak_from_this());
}

void VelloraBackupAppServices::backupCreateAutomatedConfigBackup() {
    auto& service = backupService();
    // A pass still reading the store stops here; one that ended has told whether its backup holds the store.
    m_writer->stop();
    // The backup would be found equivalent to the newest one and write nothing: the export of every song that
    // would show it is left out (with 20,000 songs it held the quit for seconds, and waited for the listing).
    const QString newest = VelloraAutomaticBackupCoverage::newestBackupIn(service.backupFolder());
    if (m_coverage.covers(newest)) {
        CVNLog(QStringLiteral("The backup %1 holds the configuration as it is: no automatic backup").arg(newest));
        return;
    }
    if (m_writer->writesInBackground()) {
        // With 20,000 songs the backup takes longer than a logout gives: the store is saved, and its backup is
        // written from it in the background of the next run.
        CVNLog(QStringLiteral("The automatic backup of the saved store is left to the next start"));
        return;
    }
    VelloraCloudBackupDataPtr holding;
    service.createAutomatedConfigBackup(std::chrono::seconds(10), &holding);
    if (holding) {
        // What the export completed in the records (an identifier given to a mark without one) is in the backup:
        // saved with it, so that the store and the backup stay alike.
        if (const auto store = CVNMediaController::sharedCVNMediaController())
            store->saveContextSync();
        m_coverage.noteCoveredBy(holding->key());
    }
    CVNLog(QStringLiteral("Cloud backup automatic configuration backup"));
}
