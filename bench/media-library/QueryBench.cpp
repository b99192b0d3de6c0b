// Queries the generated 50,000-track library by artist and by album, as the store asks it (the songs' media type
// and an equal-to predicate), and prints the time to the first result and to all of them beside a plain loop
// over the same parsed items making the same comparison, with the ratio. Parsing is not timed; each item's
// values are read once before, so both sides compare decoded values.
//
//   bench_media_library_query [--tracks N] [--library FILE] [--rounds N]
#include "LibraryGenerator.h"

#include "media-library/CVNIMediaPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Timing {
    double first = 0, all = 0; // milliseconds
    size_t count = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The query answers its items whole: its first result comes with the last.
Timing viaQuery(const std::shared_ptr<CVNIMediaLibrary>& library, const QString& key, const QString& value) {
    QElapsedTimer timer;
    timer.start();
    const auto query = CVNIMediaQuery::songsQuery();
    CVNIMediaQuery search(query->filterPredicates(), library);
    search.addFilterPredicate(CVNIMediaPropertyPredicate::predicateWithValue(value, key));
    const auto items = search.items();
    Timing t;
    t.first = t.all = double(timer.nsecsElapsed()) / 1e6;
    t.count = items->size();
    return t;
}

Timing viaLoop(const std::shared_ptr<CVNIMediaLibrary>& library, const QString& key, const QString& value) {
    QElapsedTimer timer;
    timer.start();
    Timing t;
    std::vector<CVNIMediaItemPtr> found;
    const auto music = library->allMusicItemsArray();
    for (const auto& item : *music) {
        if ((item->mediaType() & (CVNIMediaTypeMusic | CVNIMediaTypeMusicVideo)) == 0)
            continue;
        const QString v = key == CVNIMediaItemPropertyArtist ? item->artist() : item->albumTitle();
        if (!CVNIMediaPropertyPredicate::valuesEqual(v, value))
            continue;
        if (found.empty())
            t.first = double(timer.nsecsElapsed()) / 1e6;
        found.push_back(item);
    }
    t.all = double(timer.nsecsElapsed()) / 1e6;
    t.count = found.size();
    return t;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, const QString& fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const int tracks = option("--tracks", QStringLiteral("50000")).toInt();
    const int rounds = std::max(1, option("--rounds", QStringLiteral("7")).toInt());
    QTemporaryDir dir;
    QString path = option("--library", QString());
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("Library.xml"));
        writeLibrary(path, tracks, 200, true);
    }
    auto library = std::make_shared<CVNIMediaLibrary>();
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(path));
    QElapsedTimer parse;
    parse.start();
    const auto music = library->allMusicItemsArray();
    if (!music || music->empty()) {
        std::fprintf(stderr, "the library has no music list\n");
        return 1;
    }
    std::printf("library: %s, %zu items, music list %zu; parsed in %.2f s (not timed below)\n", qPrintable(path),
                library->allMediaItemsArray()->size(), music->size(), double(parse.nsecsElapsed()) / 1e9);
    for (const auto& item : *music) // decode once, as a library in use has
        (void)item->mediaType(), (void)item->artist(), (void)item->albumTitle();

    const auto& probe = music->at(music->size() / 2);
    const struct {
        const char* name;
        QString key, value;
    } searches[] = {
        {"artist", CVNIMediaItemPropertyArtist, probe->artist().toUpper()},
        {"album", CVNIMediaItemPropertyAlbumTitle, probe->albumTitle()},
    };
    std::printf("%-7s %-28s %8s %12s %12s %8s\n", "by", "value", "results", "first (ms)", "all (ms)", "");
    for (const auto& s : searches) {
        std::vector<double> qFirst, qAll, lFirst, lAll;
        size_t qCount = 0, lCount = 0;
        for (int r = 0; r < rounds; ++r) {
            const Timing q = viaQuery(library, s.key, s.value);
            const Timing l = viaLoop(library, s.key, s.value);
            qFirst.push_back(q.first), qAll.push_back(q.all), qCount = q.count;
            lFirst.push_back(l.first), lAll.push_back(l.all), lCount = l.count;
        }
        std::printf("%-7s %-28s %8zu %12.3f %12.3f   CVNIMediaQuery\n", s.name, qPrintable(s.value), qCount,
                    median(qFirst), median(qAll));
        std::printf("%-7s %-28s %8zu %12.3f %12.3f   plain loop over the parsed items\n", s.name,
                    qPrintable(s.value), lCount, median(lFirst), median(lAll));
        std::printf("%-7s ratio query/loop: first %.2fx, all %.2fx%s\n", s.name, median(qFirst) / median(lFirst),
                    median(qAll) / median(lAll), qCount == lCount ? "" : "  (RESULT COUNTS DIFFER)");
    }
    return 0;
}
