// Archives and unarchives a backup-sized list of song dictionaries with marks, and prints the times, sizes
// and peak memory. Also compares with libplist's own binary writer on a smaller list.
#include "BenchSupport.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "utilities/CVNDataConversion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <plist/plist.h>
#include <sys/resource.h>

namespace {

// Each value is computed from the song's index, so two runs archive the same data. Artists repeat
// after 500 songs and albums after 2,000, while titles and file names stay unique, which gives the
// archive a mix of shared and distinct strings.
QVariantList songs(int count) {
    QVariantList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        QVariantList marks;
        for (int m = 0; m < 8; ++m) {
            marks.append(QVariantMap{{"label", QStringLiteral("Mark %1").arg(m)},
                                     {"shortLabel", QStringLiteral("M%1").arg(m)},
                                     {"startTime", 12.5 * m + i % 7},
                                     {"endTime", 12.5 * m + 4.25},
                                     {"isLoop", m % 2 == 0},
                                     {"type", m % 3},
                                     {"tempoChange", -10 + m}});
        }
        // The id's base stays well below the signed 64-bit limit, so adding the index can't
        // overflow. Dates lie one second apart, and the bookmark's fill byte wraps after 256
        // songs.
        list.append(QVariantMap{
            {"persistentID", qint64(0x7000000000000000ll) + i},
            {"title", QStringLiteral("Song number %1").arg(i)},
            {"artist", QStringLiteral("Artist %1").arg(i % 500)},
            {"albumTitle", QStringLiteral("Album %1").arg(i % 2000)},
            {"duration", 180.0 + i % 300},
            {"dateAdded", QDateTime::fromMSecsSinceEpoch(1500000000000ll + i * 1000ll, Qt::UTC)},
            {"playCount", i % 40},
            {"tempo", 0.0},
            {"pitch", 0.0},
            {"loopEnabled", false},
            {"importStatus", 3},
            {"fileName", QStringLiteral("%1.m4a").arg(i)},
            {"bookmark", QByteArray(48, char(i))},
            {"marks", marks},
        });
    }
    return list;
}

// The highest resident size so far, in kilobytes on Linux. It never falls, so a reading includes
// memory that was freed long before.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each stage takes the previous one's result: list, archive, gzip, inflated bytes, list again. A
// stage is timed once, in whole milliseconds.
void printFigures() {
    const int count = vbench::size(20000, 200);
    const QVariantList list = songs(count);
    QElapsedTimer timer;
    // Started after the list is built, so that the first figure holds the archiving alone.
    timer.start();
    auto archive = platform::KeyedArchiver::archivedDataWithRootObject(list);
    const qint64 archiveMs = timer.elapsed();
    timer.restart();
    const QByteArray gz = CVNDataConversion::gzipDeflateWithError(*archive);
    const qint64 gzipMs = timer.elapsed();
    timer.restart();
    const QByteArray raw = CVNDataConversion::gzipInflateWithError(gz);
    const qint64 gunzipMs = timer.elapsed();
    timer.restart();
    platform::Error error;
    // Reads the inflated bytes and not the first archive, so the check below covers the gzip round
    // trip too.
    auto back = platform::KeyedUnarchiver::unarchivedObjectWithData(raw, &error);
    const qint64 unarchiveMs = timer.elapsed();
    // "ok" means that a list with the right number of songs came back; the songs themselves aren't
    // compared. The peak is taken here while the list, both archives, the gzip data and the
    // decoded copy are all still alive.
    std::printf("%d songs x 8 marks: archive %lld ms (%lld bytes), gzip %lld ms (%lld bytes), gunzip %lld ms, "
                "unarchive %lld ms (%s), peak RSS %ld kB\n",
                count, (long long)archiveMs, (long long)archive->size(), (long long)gzipMs, (long long)gz.size(),
                (long long)gunzipMs, (long long)unarchiveMs,
                back && back->toList().size() == count ? "ok" : qPrintable(error.toString()), peakKilobytes());

    // libplist's binary writer on the same archive's tree, on a tenth of the songs.
    const QByteArray small = *platform::KeyedArchiver::archivedDataWithRootObject(songs(count / 10));
    // The tree is parsed before the timer restarts, so libplist is charged for writing only. Tree
    // and output buffer both belong to the caller and are freed once the time is taken.
    plist_t tree = nullptr;
    plist_from_bin(small.constData(), uint32_t(small.size()), &tree);
    timer.restart();
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &bin, &length);
    const qint64 libplistMs = timer.elapsed();
    plist_to_bin_free(bin);
    plist_free(tree);
    // This time spans building the dictionaries, archiving and writing, because songs() runs
    // inside it; it ends where the printf below reads the timer.
    timer.restart();
    (void)platform::KeyedArchiver::archivedDataWithRootObject(songs(count / 10));
    std::printf("%d songs: libplist binary writer %lld ms, ours (with archiving) %lld ms\n", count / 10,
                (long long)libplistMs, (long long)timer.elapsed());
}

// The list is made outside the loop and reused, so an iteration measures one archiving.
// DoNotOptimize keeps the unused result from being dropped.
void BM_ArchiveSongs(benchmark::State& state) {
    const QVariantList list = songs(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::KeyedArchiver::archivedDataWithRootObject(list));
}
BENCHMARK(BM_ArchiveSongs)->Arg(vbench::size(1000, 20))->Unit(benchmark::kMillisecond);

// The mirror of the benchmark above: one archive is made up front and decoded afresh in each
// iteration.
void BM_UnarchiveSongs(benchmark::State& state) {
    const QByteArray data = *platform::KeyedArchiver::archivedDataWithRootObject(songs(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::KeyedUnarchiver::unarchivedObjectWithData(data));
}
BENCHMARK(BM_UnarchiveSongs)->Arg(vbench::size(1000, 20))->Unit(benchmark::kMillisecond);

} // namespace

// The figures come before the registered benchmarks, so that the peak memory isn't raised by them.
// They also print whatever benchmark filter is given on the command line.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    printFigures();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
