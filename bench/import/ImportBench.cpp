// Importing a folder of 200 short audio files into the store, copied into the offline-data folder and linked in
// place, each until every song's audio is ready for analysis, beside copying the same files with cp. Progress is
// printed as the import goes.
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 200;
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

struct Store {
    QTemporaryDir temporary;
    QDir dir{temporary.path()};
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial(QStringLiteral("ipodcache"));
    std::shared_ptr<platform::DispatchQueue> importQueue = platform::DispatchQueue::createSerial(QStringLiteral("import"));
    std::shared_ptr<CVNMediaController> controller;

    explicit Store(bool link) {
        defaults.setBool(link, QStringLiteral("linkToAddToVelloraSongs"));
        auto& files = CVNFileManager::sharedCVNFileManager();
        QDir(files.offlineDataDirectory()).removeRecursively();
        QDir().mkpath(files.offlineDataDirectory());
        CVNMediaController::Options o;
        o.libraryDirectory = dir.filePath(QStringLiteral("Library"));
        o.criticalDataDirectory = files.criticalDataDirectory();
        o.offlineDataDirectory = files.offlineDataDirectory();
        o.cachedDataDirectory = files.cachedDataDirectory();
        o.homePath = dir.path();
        o.defaults = &defaults;
        o.previousRunEndedCleanly = [] { return true; };
        o.exitHandler = [](int) {};
        o.maintenanceQueue = queue;
        controller = CVNMediaController::create(o);
        while (controller->status() != CVNMediaControllerStatusReady)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        AudioImportController::setSharedAudioImportController(AudioImportController::create(controller, importQueue));
    }
    ~Store() {
        QCoreApplication::processEvents();
        importQueue->sync([] {});
        queue->sync([] {});
        platform::DispatchQueue::drainMainQueue();
        AudioImportController::setSharedAudioImportController({});
        controller.reset();
        CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
    }
};

// Imports the files and waits until every song's audio is in place; prints progress at every tenth.
double importAll(const QVariantList& urls, bool link) {
    Store store(link);
    auto files = CVNFileImport::create(store.controller);
    auto importer = AudioImportController::sharedAudioImportController();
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
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        int ready = 0;
        for (const auto& s : store.controller->configData()->mediaItems())
            ready += s->importStatus() == CVNImportStatusNeedsAnalysis ? 1 : 0;
        const int tenth = ready * 10 / kFiles;
        if (tenth > reported) {
            reported = tenth;
            std::printf("  %s: %3d of %d songs in place, %5.1f %% of the files handed over, %7.1f ms\n",
                        link ? "linked" : "copied", ready, kFiles, store.controller->importPercentDone() * 100,
                        double(timer.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
        }
        if (done && ready >= kFiles && importer->numberOfTrackedJobs() == 0)
            break;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (songs.size() != kFiles)
        std::printf("  (only %lld songs imported)\n", (long long)songs.size());
    return ms;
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

    const QString source = home.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    QVariantList urls;
    qint64 bytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = QDir(source).filePath(QStringLiteral("tone %1.wav").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        const QByteArray wav = wavTone(220.0 + i);
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
            return 1;
        bytes += wav.size();
        urls.append(QUrl::fromLocalFile(path));
    }
    std::printf("%d files of %.1f s, %.1f MB in all\n", kFiles, kSeconds, double(bytes) / 1e6);

    // The anchor: the same files copied by cp, best of three.
    double cpMs = 1e30;
    for (int r = 0; r < 3; ++r) {
        const QString target = home.filePath(QStringLiteral("cp%1").arg(r));
        QDir().mkpath(target);
        QElapsedTimer timer;
        timer.start();
        std::vector<QByteArray> args{"cp"};
        for (const QVariant& u : urls)
            args.push_back(u.toUrl().toLocalFile().toLocal8Bit());
        args.push_back(target.toLocal8Bit());
        if (!run(args))
            return 1;
        cpMs = std::min(cpMs, double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("cp of the files: %.1f ms\n", cpMs);

    const double copied = importAll(urls, false);
    const double linked = importAll(urls, true);
    std::printf("import, copied: %.1f ms (%.1f ms a file), %.1fx cp\n", copied, copied / kFiles, copied / cpMs);
    std::printf("import, linked: %.1f ms (%.1f ms a file), %.1fx cp\n", linked, linked / kFiles, linked / cpMs);
    return 0;
}
