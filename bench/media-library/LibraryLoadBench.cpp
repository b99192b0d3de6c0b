// Loads a generated music library (50,000 tracks of 29 keys, 200 playlists, one of them the 50,000-item master
// list) into items and playlists, and prints the time and the peak memory it took beside Python's plistlib
// reading the same file. Each load runs in a process of its own so that peaks do not mix.
//
//   bench_media_library [--tracks N] [--keep]      generate, measure both, print
//   bench_media_library --load FILE               (internal) load once and print "seconds peak-bytes"
#include "BenchSupport.h"
#include "LibraryGenerator.h"

#include "media-library/CVNIMediaPlayer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// One load into items and playlists, as the application does it; prints "seconds peak-bytes items playlists".
int loadOnce(const QString& path) {
    const qint64 baseKiB = vbench::statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    auto library = std::make_shared<CVNIMediaLibrary>();
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(path));
    const auto items = library->allMediaItemsArray();
    const auto playlists = library->allMediaPlaylistsArray();
    const auto master = library->allPlaylistDictionaries();
    size_t listed = 0;
    if (playlists) {
        for (const auto& p : *playlists)
            listed += p->items()->size();
    }
    // The hidden master list too, as items.
    const auto all = master && !master->empty() ? CVNIMediaPlaylist(master->front(), library).items() : nullptr;
    benchmark::DoNotOptimize(listed);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 peakKiB = vbench::statusKiB("VmHWM:");
    std::printf("%.3f %lld %zu %zu %zu\n", seconds, (long long)(peakKiB - baseKiB) * 1024, items ? items->size() : 0,
                playlists ? playlists->size() : 0, all ? all->size() : 0);
    return items ? 0 : 1;
}

const char* kPython = R"(
import plistlib, resource, sys, time
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print('%.3f %d %d %d' % (elapsed, (peak - base) * 1024, len(root['Tracks']), len(root['Playlists'])))
)";

QStringList run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--load"))
        return loadOnce(args[2]);

    int tracks = 50000;
    if (const qsizetype at = args.indexOf(QStringLiteral("--tracks")); at > 0 && at + 1 < args.size())
        tracks = args[at + 1].toInt();
    QTemporaryDir dir;
    dir.setAutoRemove(!args.contains(QStringLiteral("--keep")));
    const QString path = dir.filePath(QStringLiteral("Library.xml"));
    writeLibrary(path, tracks, 200);
    const double fileMB = double(QFileInfo(path).size()) / 1e6;
    std::printf("library file: %s, %d tracks, 200 playlists, %.1f MB\n", qPrintable(path), tracks, fileMB);

    const QStringList ours = run(app.applicationFilePath(), {QStringLiteral("--load"), path});
    if (ours.size() < 5) {
        std::fprintf(stderr, "the load failed\n");
        return 1;
    }
    std::printf("CVNIMediaLibrary (Expat, streaming): %8.3f s  peak %7.1f MB  items %s  playlists %s  master %s\n",
                ours[0].toDouble(), ours[1].toDouble() / 1e6, qPrintable(ours[2]), qPrintable(ours[3]),
                qPrintable(ours[4]));
    const QStringList python = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPython), path});
    if (python.size() < 4) {
        std::printf("python plistlib: not available\n");
        return 0;
    }
    std::printf("python3 plistlib:                    %8.3f s  peak %7.1f MB  tracks %s  playlists %s\n",
                python[0].toDouble(), python[1].toDouble() / 1e6, qPrintable(python[2]), qPrintable(python[3]));
    std::printf("speed-up %.1fx; peak memory %.0f%% of the file's size (plistlib %.0f%%)\n",
                python[0].toDouble() / ours[0].toDouble(), 100.0 * ours[1].toDouble() / 1e6 / fileMB,
                100.0 * python[1].toDouble() / 1e6 / fileMB);
    return 0;
}
