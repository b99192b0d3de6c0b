// Importing 1,000 short audio files into the store, into an empty library and into one of 20,000 songs, each
// copied into the offline-data folder and linked in place, until every song's audio is ready for analysis;
// beside copying the same files with cp in the same run. Prints the cost per file of each case, its ratio to cp,
// the ratio of the large library to the empty one, the memory of each case (resident as it starts, and its peak
// while it runs) and its CPU time per file, which a loaded machine does not inflate. The large library is written
// straight into the store before the timing starts.
//   bench_import [files] [library songs]
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/AudioImportController.h"
#include "store/CVNFileImport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNCoreDataManager.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kSeconds = 0.5;

// A stereo 16-bit WAV tone; each file its own pitch.
QByteArray wavTone(double frequency) {
    const int rate = 44100, frames = int(rate * kSeconds);
    QByteArray data(frames * 4, 0);
    for (int i = 0; i < frames; ++i) {
        const qint16 v = qint16(std::sin(2 * M_PI * frequency * i / rate) * 12000);
        qToLittleEndian(v, data.data() + 4 * i);
        qToLittleEndian(v, data.data() + 4 * i + 2);
    }
    QByteArray header(44, 0);
    char* h = header.data();
    memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + data.size(), h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(2, h + 22);
    qToLittleEndian<quint32>(rate, h + 24);
    qToLittleEndian<quint32>(rate * 4, h + 28);
    qToLittleEndian<quint16>(4, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(data.size(), h + 40);
    return header + data;
}

bool run(const std::vector<QByteArray>& args) {
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process's resident memory in MB now (VmRSS) or at its peak since the last reset (VmHWM).
double residentMB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}
// Hands freed memory back first, so the peak that follows is this case's own.
void resetPeakRss() {
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        refs.write("5");
}

void copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir())
            copyFolder(entry.filePath(), target);
        else
            QFile::copy(entry.filePath(), target);
    }
}

// A store in a folder of its own, started from a copy of the template folder when one is given (a library
// made before), its maintenance and import queues its own.
struct Store {
    QTemporaryDir temporary;
    QDir dir{temporary.path()};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial(QStringLiteral("ipodcache"));
    std::shared_ptr<platform::DispatchQueue> importQueue = platform::DispatchQueue::createSerial(QStringLiteral("import"));
    std::shared_ptr<CVNMediaController> controller;

    Store(bool link, const QString& templateFolder) {
        if (!templateFolder.isEmpty())
            copyFolder(templateFolder, dir.path());
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        defaults->setBool(link, QStringLiteral("linkToAddToVelloraSongs"));
        auto& files = CVNFileManager::sharedCVNFileManager();
        QDir(files.offlineDataDirectory()).removeRecursively();
        QDir().mkpath(files.offlineDataDirectory());
        open();
    }
    void open() {
        auto& files = CVNFileManager::sharedCVNFileManager();
        CVNMediaController::Options o;
        o.libraryDirectory = dir.filePath(QStringLiteral("Library"));
        o.criticalDataDirectory = files.criticalDataDirectory();
        o.offlineDataDirectory = files.offlineDataDirectory();
        o.cachedDataDirectory = files.cachedDataDirectory();
        o.homePath = dir.path();
        o.defaults = defaults.get();
        o.previousRunEndedCleanly = [] { return true; };
        o.exitHandler = [](int) {};
        o.maintenanceQueue = queue;
        controller = CVNMediaController::create(o);
        while (controller->status() != CVNMediaControllerStatusReady)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        AudioImportController::setSharedAudioImportController(AudioImportController::create(controller, importQueue));
    }
    void close() {
        QCoreApplication::processEvents();
        importQueue->sync([] {});
        queue->sync([] {});
        platform::DispatchQueue::drainMainQueue();
        AudioImportController::setSharedAudioImportController({});
        controller.reset();
        CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
    }
    ~Store() {
        if (controller)
            close();
    }

    // Songs that stand for audio already imported, written straight into the store in one save.
    void addSongs(int count) {
        auto context = controller->managedObjectContext();
        const QString folder = CVNFileManager::sharedCVNFileManager().offlineDataDirectory();
        cvnPerformBlockAndWait(context, [&] {
            for (int i = 0; i < count; ++i) {
                auto song = CVNMediaItemLocalData::createInContext(context);
                song->getUniquePersistentID();
                song->setTitle(QStringLiteral("Song %1").arg(i));
                song->setArtist(QStringLiteral("Artist %1").arg(i % 500));
                song->setAlbumTitle(QStringLiteral("Album %1").arg(i % 2000));
                const QString name = QStringLiteral("song %1.m4a").arg(i, 5, 10, QLatin1Char('0'));
                song->setAssetURLasURL(QUrl::fromLocalFile(QStringLiteral("/media/music/") + name));
                song->setMildTypeAsEnum(CVNMildTypeImportedFile);
                song->setupMildTypeFromUndefined();
                song->setCachedAudioDataURLAsPath(QDir(folder).filePath(name));
                song->setPlaybackDurationAsInterval(180.0 + i % 120);
                song->setImportStatus(CVNImportStatusReadyToPlay);
                song->addMissingLastAccessedDates();
                controller->addMediaItemLocalDataToMediaItems(song);
            }
            cvnSaveContextSync(context);
        });
    }
};

// A library of the given number of songs, made once, closed and left in the folder for each case to copy.
std::unique_ptr<QTemporaryDir> makeLibrary(int songs) {
    auto folder = std::make_unique<QTemporaryDir>();
    QElapsedTimer timer;
    timer.start();
    {
        Store store(false, {});
        store.addSongs(songs);
        store.close();
        store.defaults->synchronize();
        // The files of the store go with the copy; the one-time scan of the first start has run.
        copyFolder(store.dir.path(), folder->path());
    }
    std::printf("library of %d songs made in %.0f ms\n", songs, double(timer.nsecsElapsed()) / 1e6);
    return folder;
}

// CPU time of the whole process (every thread), in ms: on a loaded machine the work itself, without the waiting.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Result {
    double ms = 0;
    double cpuMs = 0;
    double startMB = 0;
    double peakMB = 0;
    int imported = 0;
};

// Imports the files and waits until every song's audio is in place; prints progress at every tenth.
Result importAll(const QVariantList& urls, bool link, const QString& libraryTemplate, const char* name) {
    Store store(link, libraryTemplate);
    auto files = CVNFileImport::create(store.controller);
    auto importer = AudioImportController::sharedAudioImportController();
    const int total = int(urls.size());
    platform::DispatchQueue::drainMainQueue();
    // What the start-up maintenance changed is stored before the timing starts, as it is long before a user's
    // first import.
    cvnSaveContextSync(store.controller->managedObjectContext());
    resetPeakRss();
    Result result;
    result.startMB = residentMB("VmRSS:");
    const double cpuStart = processCpuMs();
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    QList<std::shared_ptr<CVNMediaItemLocalData>> songs;
    files->importFileURLs(urls, {}, CVNMildTypeImportedFile, 0, [&](const QVariantMap& results) {
        for (const QVariant& v : results.value(kCVNImportResultsKeyMediaOrdered).toList())
            songs.append(CVNFileImport::songOf(v));
        done = true;
    });
    int reported = 0;
    const auto inPlace = [&] {
        int ready = 0;
        for (const auto& s : songs)
            ready += s && s->importStatus() == CVNImportStatusNeedsAnalysis ? 1 : 0;
        return ready;
    };
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const int tenth = int(store.controller->importPercentDone() * 10);
        if (!done && tenth > reported) {
            reported = tenth;
            std::printf("  %s: %5.1f %% of the files handed over, %7.1f ms\n", name,
                        store.controller->importPercentDone() * 100, double(timer.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
        }
        if (done && importer->numberOfTrackedJobs() == 0 && inPlace() >= total)
            break;
        if (done && importer->numberOfTrackedJobs() == 0 && songs.size() < total)
            break; // some files failed: nothing more will come
    }
    result.ms = double(timer.nsecsElapsed()) / 1e6;
    result.cpuMs = processCpuMs() - cpuStart;
    result.peakMB = residentMB("VmHWM:");
    result.imported = inPlace();
    if (result.imported != total)
        std::printf("  (only %d of %d songs in place)\n", result.imported, total);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellora"));
    QCoreApplication app(argc, argv);
    platform::log::setFilePath(home.filePath(QStringLiteral("bench.log")));
    platform::log::setEchoToStderr(false);
    const int fileCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int librarySongs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;

    const QString source = home.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    QStringList names;
    qint64 bytes = 0;
    for (int i = 0; i < fileCount; ++i) {
        names.append(QStringLiteral("tone %1.wav").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(QDir(source).filePath(names.last()));
        const QByteArray wav = wavTone(220.0 + i * 0.5);
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
            return 1;
        bytes += wav.size();
    }
    std::printf("%d files of %.1f s, %.1f MB in all\n", fileCount, kSeconds, double(bytes) / 1e6);

    // The anchor: the same files copied by cp, best of three.
    double cpMs = 1e30;
    for (int r = 0; r < 3; ++r) {
        const QString target = home.filePath(QStringLiteral("cp%1").arg(r));
        QDir().mkpath(target);
        QElapsedTimer timer;
        timer.start();
        std::vector<QByteArray> args{"cp"};
        for (const QString& name : names)
            args.push_back(QFile::encodeName(QDir(source).filePath(name)));
        args.push_back(QFile::encodeName(target));
        if (!run(args))
            return 1;
        cpMs = std::min(cpMs, double(timer.nsecsElapsed()) / 1e6);
        QDir(target).removeRecursively();
    }
    const double cpPerFile = cpMs / fileCount;
    std::printf("cp of the files: %.1f ms (%.3f ms a file)\n", cpMs, cpPerFile);

    struct Case {
        const char* name;
        bool link;
        bool large;
        Result result;
    };
    std::vector<Case> cases{{"copied, empty library", false, false, {}},
                            {"linked, empty library", true, false, {}},
                            {"copied, large library", false, true, {}},
                            {"linked, large library", true, true, {}}};
    std::unique_ptr<QTemporaryDir> library;
    for (Case& c : cases) {
        if (c.large && !library)
            library = makeLibrary(librarySongs);
        // Files new to the application in every case, as a user's are: each gets its own access bookmark.
        const QString folder = home.filePath(QStringLiteral("files of %1").arg(QLatin1String(c.name)));
        copyFolder(source, folder);
        QVariantList urls;
        for (const QString& name : names)
            urls.append(QUrl::fromLocalFile(QDir(folder).filePath(name)));
        c.result = importAll(urls, c.link, c.large ? library->path() : QString(), c.name);
        // The next case starts from the same bookmarks as this one did.
        for (const QVariant& url : urls)
            CVNFileManager::sharedCVNFileManager().removeBookmarkForPath(url.toUrl().toLocalFile());
        QDir(folder).removeRecursively();
    }

    std::printf("\n%-24s %10s %10s %10s %12s %10s %10s\n", "import of the files", "ms", "ms a file", "x cp",
                "CPU ms a file", "RSS MB", "peak MB");
    for (const Case& c : cases) {
        std::printf("%-24s %10.1f %10.3f %10.1f %12.3f %10.1f %10.1f\n",
                    QByteArray(c.name).replace("large", QByteArray::number(librarySongs)).constData(), c.result.ms,
                    c.result.ms / fileCount, c.result.ms / cpMs, c.result.cpuMs / fileCount, c.result.startMB,
                    c.result.peakMB);
    }
    std::printf("%-24s %10.1f %10.3f %10.1f\n", "cp", cpMs, cpPerFile, 1.0);
    std::printf("\n%d-song library / empty library, per file: copied %.2fx, linked %.2fx (CPU: %.2fx, %.2fx)\n",
                librarySongs, cases[2].result.ms / cases[0].result.ms, cases[3].result.ms / cases[1].result.ms,
                cases[2].result.cpuMs / cases[0].result.cpuMs, cases[3].result.cpuMs / cases[1].result.cpuMs);
    bool allIn = true;
    for (const Case& c : cases)
        allIn = allIn && c.result.imported == fileCount;
    return allIn ? 0 : 1;
}
