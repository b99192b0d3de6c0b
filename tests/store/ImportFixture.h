#pragma once

#include "MusicLibraryFixture.h"
#include "audio/AudioFixtures.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/AudioImportController.h"
#include "utilities/CVNFileManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// A store over a real (empty unless filled) music library, with its own import controller and queue, and short
// tone files to import.
struct ImportFixture : MusicLibraryFixture {
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    std::shared_ptr<platform::DispatchQueue> importQueue = platform::DispatchQueue::createSerial(QStringLiteral("import"));
    AudioImportController::Ptr importer;

    void SetUp() override {
        MusicLibraryFixture::SetUp();
        clearFolder(offline());
        clearFolder(critical());
        clearFolder(caches());
        openImportStore();
        importer = AudioImportController::create(controller, importQueue);
        AudioImportController::setSharedAudioImportController(importer);
    }
    void TearDown() override {
        drainImports();
        AudioImportController::setSharedAudioImportController({});
        importer.reset();
        MusicLibraryFixture::TearDown();
    }

    // The store over the library file, its data folders those of the shared file manager (where imports go).
    void openImportStore() {
        bridge = std::make_shared<CVNMediaLibraryBridge>(libraryBridgeOptions());
        auto options = this->options();
        options.musicLibrary = bridge;
        options.offlineDataDirectory = offline();
        options.criticalDataDirectory = critical();
        options.cachedDataDirectory = caches();
        if (maintenanceImpl)
            options.libraryMaintenance = maintenanceImpl;
        controller = CVNMediaController::create(options);
        waitReady();
    }
    std::shared_ptr<CVNLibraryMaintenance> maintenanceImpl; // the counting fake unless set before SetUp

    // Lets every queued job finish; a job waits for the main queue, so the main loop keeps turning meanwhile.
    // Once the queue has passed the marker, each job and its tracker are gone; one more turn runs what the
    // last job left on the main queue.
    void drainImports() {
        auto drained = std::make_shared<std::atomic<bool>>(false);
        importQueue->async([drained] { *drained = true; });
        vtest::runMainLoopUntil([&] { return drained->load() && importer && importer->numberOfTrackedJobs() == 0; });
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
    }

    static void clearFolder(const QString& path) {
        QDir(path).removeRecursively();
        QDir().mkpath(path);
    }
    static QString offline() { return CVNFileManager::sharedCVNFileManager().offlineDataDirectory(); }
    static QString critical() { return CVNFileManager::sharedCVNFileManager().criticalDataDirectory(); }
    static QString caches() { return CVNFileManager::sharedCVNFileManager().cachedDataDirectory(); }
    QString music(const QString& name = {}) {
        QDir().mkpath(dir.filePath(QStringLiteral("Music")));
        return dir.filePath(QStringLiteral("Music/") + name);
    }

    // A 3-second tone as the named file (mp3, m4a, wav, or mp4 holding AAC) in the music folder.
    QString toneAt(const QString& path) {
        const QString extension = QFileInfo(path).suffix().toLower();
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        if (extension == QStringLiteral("mp4") || extension == QStringLiteral("mov") ||
            extension == QStringLiteral("m4v")) {
            vtest::audio::runTool(QStringLiteral("ffmpeg"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-i"), vtest::audio::toneFile(QStringLiteral("m4a")),
                                   QStringLiteral("-c"), QStringLiteral("copy"), path});
        } else {
            QFile::copy(vtest::audio::toneFile(extension), path);
        }
        return QFileInfo::exists(path) ? path : QString();
    }
    static bool writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A song of the store whose source is the file, not imported yet.
    SongPtr sourceSong(const QString& path, int origin = CVNMildTypeImportedFile) {
        auto s = CVNMediaItemLocalData::createInContext(context());
        s->setTitle(QFileInfo(path).completeBaseName());
        s->setMildTypeAsEnum(origin);
        s->getUniquePersistentID();
        s->setAssetURLasURL(QUrl::fromLocalFile(path));
        controller->addMediaItemLocalDataToMediaItems(s);
        s->setImportStatus(CVNImportStatusNotImported);
        return s;
    }
    bool waitForStatus(const SongPtr& s, std::initializer_list<int> statuses) {
        return vtest::runMainLoopUntil([&] {
            for (int st : statuses)
                if (s->importStatus() == st)
                    return importer->numberOfTrackedJobs() == 0;
            return false;
        });
    }
    // Runs the block at every save of the store's context with the songs it wrote, while the token is kept.
    platform::NotificationCenter::TokenPtr whenSaved(std::function<void(const QList<SongPtr>& written)> block) {
        return platform::NotificationCenter::defaultCenter().addObserver(
            platform::ManagedObjectContextDidSaveNotification, context(), [block](const platform::Notification& n) {
                QList<SongPtr> written;
                for (const QString& key : {platform::InsertedObjectsKey, platform::UpdatedObjectsKey})
                    for (const QVariant& v : n.userInfo.value(key).toList())
                        if (auto s = std::dynamic_pointer_cast<CVNMediaItemLocalData>(v.value<platform::ObjectPtr>()))
                            written.append(s);
                block(written);
            });
    }
    // Names of the regular files in a folder.
    static QStringList filesIn(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};
