// Loads a generated music library (50,000 tracks of 29 keys, 200 playlists, one of them the 50,000-item master
// list) into items and playlists, and prints the time and the peak memory it took beside Python's plistlib
// reading the same file. Each load runs in a process of its own so that peaks do not mix.
//
//   bench_media_library [--tracks N] [--keep]      generate, measure both, print
//   bench_media_library --load FILE               (internal) load once and print "seconds peak-bytes"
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

qint64 statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field)));
    }
    return 0;
}

void writeLibrary(const QString& path, int tracks, int playlists) {
    const QByteArray folder = QUrl::fromLocalFile(QFileInfo(path).path() + QStringLiteral("/")).toEncoded();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QRandomGenerator random(42);
    QByteArray out;
    auto flush = [&] {
        file.write(out);
        out.clear();
    };
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n\t<key>Minor Version</key><integer>1</integer>\n"
           "\t<key>Date</key><date>2024-05-01T12:30:00Z</date>\n"
           "\t<key>Application Version</key><string>12.9.5.5</string>\n"
           "\t<key>Music Folder</key><string>" + folder + "</string>\n"
           "\t<key>Library Persistent ID</key><string>4A1B2C3D4E5F6071</string>\n\t<key>Tracks</key>\n\t<dict>\n";
    static const char* genres[] = {"Rock", "Jazz", "Classical", "Pop", "Blues", "Folk"};
    static const char* kinds[] = {"MPEG audio file", "AAC audio file", "AIFF audio file"};
    static const char* exts[] = {"mp3", "m4a", "aiff"};
    for (int i = 1; i <= tracks; ++i) {
        const int artist = int(random.bounded(2000));
        const int album = int(random.bounded(5000));
        const int kind = int(random.bounded(3));
        const QByteArray id = QByteArray::number(i);
        const QByteArray pid = QByteArray::number(0x1000000000000000ull + quint64(i) * 7919, 16).toUpper();
        out += "\t\t<key>" + id + "</key>\n\t\t<dict>\n";
        auto key = [&](const char* k, const char* type, const QByteArray& v) {
            out += "\t\t\t<key>";
            out += k;
            out += "</key><";
            out += type;
            out += ">" + v + "</";
            out += type;
            out += ">\n";
        };
        auto flag = [&](const char* k) { out += QByteArray("\t\t\t<key>") + k + "</key><true/>\n"; };
        const QByteArray artistName = "Artist Name " + QByteArray::number(artist);
        const QByteArray albumName = "Album Title Number " + QByteArray::number(album);
        const QByteArray name = "Song Title " + QByteArray::number(i) + " (Live &amp; Remastered)";
        key("Track ID", "integer", id);
        key("Size", "integer", QByteArray::number(3000000 + random.bounded(9000000)));
        key("Total Time", "integer", QByteArray::number(120000 + random.bounded(300000)));
        key("Disc Number", "integer", "1");
        key("Disc Count", "integer", "1");
        key("Track Number", "integer", QByteArray::number(1 + i % 14));
        key("Track Count", "integer", "14");
        key("Year", "integer", QByteArray::number(1960 + random.bounded(60)));
        key("BPM", "integer", QByteArray::number(60 + random.bounded(120)));
        key("Date Modified", "date", "2023-11-02T10:11:12Z");
        key("Date Added", "date", "2022-01-03T04:05:06Z");
        key("Bit Rate", "integer", "256");
        key("Sample Rate", "integer", "44100");
        key("Play Count", "integer", QByteArray::number(random.bounded(100)));
        key("Play Date", "integer", "3700000000");
        key("Play Date UTC", "date", "2021-04-05T06:07:08Z");
        key("Artwork Count", "integer", "1");
        key("Persistent ID", "string", pid);
        key("Track Type", "string", "File");
        key("File Folder Count", "integer", "5");
        key("Library Folder Count", "integer", "1");
        key("Name", "string", name);
        key("Artist", "string", artistName);
        key("Album Artist", "string", artistName);
        key("Album", "string", albumName);
        key("Genre", "string", genres[i % 6]);
        key("Kind", "string", kinds[kind]);
        key("Location", "string",
            "file:///home/user/Music/Library/Artist%20Name%20" + QByteArray::number(artist) + "/Album%20Title%20" +
                QByteArray::number(album) + "/" + QByteArray::number(1 + i % 14) + "%20Song%20Title%20" + id + "." +
                exts[kind]);
        flag("Purchased");
        out += "\t\t</dict>\n";
        if (out.size() > (1 << 20))
            flush();
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (int p = 0; p < playlists; ++p) {
        out += "\t\t<dict>\n\t\t\t<key>Name</key><string>" +
               (p == 0 ? QByteArray("Library") : "Playlist " + QByteArray::number(p)) + "</string>\n";
        if (p == 0)
            out += "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n";
        out += "\t\t\t<key>Playlist ID</key><integer>" + QByteArray::number(100000 + p) + "</integer>\n";
        out += "\t\t\t<key>Playlist Persistent ID</key><string>" +
               QByteArray::number(0x2000000000000000ull + quint64(p), 16).toUpper() + "</string>\n";
        out += "\t\t\t<key>All Items</key><true/>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        const int count = p == 0 ? tracks : int(random.bounded(400));
        for (int k = 0; k < count; ++k) {
            const int id = p == 0 ? k + 1 : 1 + int(random.bounded(tracks));
            out += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + QByteArray::number(id) +
                   "</integer>\n\t\t\t\t</dict>\n";
            if (out.size() > (1 << 20))
                flush();
        }
        out += "\t\t\t</array>\n\t\t</dict>\n";
    }
    out += "\t</array>\n</dict>\n</plist>\n";
    flush();
}

// One load into items and playlists, as the application does it; prints "seconds peak-bytes items playlists".
int loadOnce(const QString& path) {
    const qint64 baseKiB = statusKiB("VmRSS:");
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
    const qint64 peakKiB = statusKiB("VmHWM:");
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
