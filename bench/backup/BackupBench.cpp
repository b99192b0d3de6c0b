// A backup of 20,000 songs with 100,000 marks written and read back as a backup file, beside writing and reading
// the same dictionaries as a plain gzip'd binary property list. Prints times, file sizes and the ratios.
#include "BenchSupport.h"
#include "backup/VelloraCloudBackupData.h"
#include "backup/VelloraCloudBackupDocument.h"
#include "platform/foundation/PropertyList.h"
#include "utilities/CVNDataConversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Builds the backup's dictionary from the indexes alone, so both formats are given the same
// content in each run.
QVariantMap backupDictionary(int songCount, int marksPerSong) {
    QVariantList tracks;
    tracks.reserve(songCount);
    for (int i = 0; i < songCount; ++i) {
        QVariantList marks;
        // For example, mark 3 of song 8 lies at 12.5 * 3 + 1 = 38.5 with a tempo of 0.90.
        for (int m = 0; m < marksPerSong; ++m)
            marks.append(QVariantMap{{QStringLiteral("time"), 12.5 * m + i % 7},
                                     {QStringLiteral("name"), QStringLiteral("Mark %1").arg(m)},
                                     {QStringLiteral("changePlaybackParams"),
                                      QVariantMap{{QStringLiteral("tempo"), 0.75 + m * 0.05}, {QStringLiteral("pitch"), 0.0}}}});
        // The LL suffix matters: the product passes the 32-bit range from the third song on. The
        // id is stored as text.
        tracks.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("Song %1").arg(i)},
                                  {QStringLiteral("artist"), QStringLiteral("Artist %1").arg(i % 500)},
                                  {QStringLiteral("albumTitle"), QStringLiteral("Album %1").arg(i % 2000)},
                                  {QStringLiteral("persistentIDAsString"), QString::number(1000000007LL * (i + 1))},
                                  {QStringLiteral("playbackDuration"), 180.0 + i % 300},
                                  {QStringLiteral("tempo"), 1.0},
                                  {QStringLiteral("pitch"), 0.0},
                                  {QStringLiteral("audioFilePan"), 0.0},
                                  {QStringLiteral("audioMarks"), marks}});
    }
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("dateCreated"), 473385600.25},
            {QStringLiteral("backupName"), QStringLiteral("Bench")},
            {QStringLiteral("trackData"), tracks}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Cache and lock lie in the temporary directory, so the run leaves the user's own ones alone
    // and they go when the directory is removed.
    const VelloraCloudBackupDocument::Places places{dir.filePath(QStringLiteral("cache")), dir.filePath(QStringLiteral("lock"))};
    const int songs = vbench::size(20000, 200);
    const QVariantMap dictionary = backupDictionary(songs, 5);
    QElapsedTimer timer;

    // Ours: write the backup file, then read it (inflation, strict decoding, cache write) and make its items.
    const QString file = dir.filePath(QStringLiteral("ucb_000473385600.25_bench.vlcfgdata"));
    // The dictionary is already built, so only handing it over and saving it are timed.
    timer.start();
    VelloraCloudBackupDocument writer(file, places);
    writer.setBackupDictionary(dictionary);
    if (!writer.save())
        return 1;
    // restart() returns the elapsed time and begins the next stage at once, so the reading is
    // timed from here.
    const qint64 writeMs = timer.restart();
    // A second document, so that the content comes from what was saved and not from the dictionary
    // the writer was given.
    VelloraCloudBackupDocument reader(file, places);
    if (!reader.read())
        return 1;
    // The items are asked for before the clock is read, so making them counts as part of the
    // reading.
    VelloraCloudBackupData data(reader.key(), reader.backupDictionary(), places);
    const qsizetype items = data.backupItems().size();
    const qint64 readMs = timer.restart();
    const qint64 fileBytes = QFile(file).size();

    // Anchor: the same dictionary as a gzip'd binary property list, written and read back.
    const QString plain = dir.filePath(QStringLiteral("plain.plist.gz"));
    // Restarted to leave out the file size query and the path made since the last reading.
    timer.restart();
    {
        const auto bytes = platform::plist::write(dictionary, platform::PropertyListFormat::Binary);
        QSaveFile out(plain);
        if (!bytes || !out.open(QIODevice::WriteOnly))
            return 1;
        out.write(CVNDataConversion::gzipDeflateWithError(*bytes));
        // QSaveFile writes to a temporary file, and the target appears only with the commit, so
        // this has to come before the file is opened for reading below.
        out.commit();
    }
    const qint64 anchorWriteMs = timer.restart();
    QFile in(plain);
    // Read, inflated and parsed in one condition; the parsed value is only tested for success,
    // then dropped. No items are made from it, unlike in the reading above.
    if (!in.open(QIODevice::ReadOnly) || !platform::plist::read(CVNDataConversion::gzipInflateWithError(in.readAll())))
        return 1;
    const qint64 anchorReadMs = timer.restart();
    const qint64 anchorBytes = QFile(plain).size();

    // Times are whole milliseconds, so a small run can give an anchor of 0; the ratio is then 0
    // and not a division by zero. 900 ms against 600 ms gives 1.5.
    auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };
    // The 5 repeats the marks per song passed to backupDictionary above; the two must change
    // together.
    std::printf("backup of %d songs, %d marks (%lld items): write %lld ms, read %lld ms, %lld bytes\n", songs,
                songs * 5, (long long)items, (long long)writeMs, (long long)readMs, (long long)fileBytes);
    std::printf("plain gzip'd property list: write %lld ms, read %lld ms, %lld bytes\n", (long long)anchorWriteMs,
                (long long)anchorReadMs, (long long)anchorBytes);
    // The goal is only printed: a ratio above 2 doesn't change the exit code, which is 1 just for
    // a failed write or read.
    std::printf("ratios (goal <= 2x): write %.2fx, read %.2fx, size %.2fx\n", ratio(writeMs, anchorWriteMs),
                ratio(readMs, anchorReadMs), ratio(fileBytes, anchorBytes));
    return 0;
}
