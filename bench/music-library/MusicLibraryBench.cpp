// The music-library browser over a generated 50,000-track library file, with an own library of 20,000 songs
// beside it: the Songs tab showing its first rows after it is opened; typing into its filter, sorting it by each
// column and choosing a row, each delivered through the event loop as a person's key or click is; and the library
// search's results for each keystroke of a typed word with both libraries full (its lists prepared when the field
// took the keys). Beside each, in the same run: parsing the same file, and sorting and filtering the same titles
// directly. Prints each step's time, the longest event the main thread handled meanwhile, and the ratio.
// First of all, the music-library file itself (the generated 50,000 tracks of 29 keys, about 88 MB) read into
// items and playlists beside Expat tokenizing the same file with empty handlers, and the peak memory of that read
// (in a process of its own) beside the file's size.
//
//   bench_music-library [TRACKS]        everything
//   bench_music-library --file-read     the file read beside Expat alone
//   bench_music-library --parse FILE    (internal) one read into items and playlists: "peak-bytes items"
//   bench_music-library --write FILE    the generated file alone, to profile its read
#include "BenchSupport.h"
#include "MainThreadWatch.h"
#include "media-library/CVNIMediaLibrary.h"
#include "media-library/LibraryGenerator.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "ui/library/ITunesViewControllers.h"
#include "ui/library/MediaSearchViewController.h"
#include "ui/toolkit/CVNPaneServices.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expat.h>

namespace {

int kTracks = 50000;
int kOwnSongs = 20000;

struct Services : CVNPaneServices {
    std::shared_ptr<CVNMediaController> store;
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store; }
    std::shared_ptr<CVNConfigData> configData() override { return store->configData(); }
    platform::ManagedObjectContextPtr managedObjectContext() override { return store->managedObjectContext(); }
    platform::ObjectPtr currentItemLocalData() override { return {}; }
};

void report(const char* what, double ms, double anchor) {
    std::printf("%-44s %10.2f %10.2f %8.1fx\n", what, ms, anchor, ms / std::max(anchor, 1e-3));
}

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the main loop until `done`.
void until(const std::function<bool()>& done) {
    while (!done()) {
        platform::DispatchQueue::drainMainQueue();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

// Runs what the main thread has queued until nothing is left.
void settle() {
    for (int i = 0; i < 3; ++i) {
        platform::DispatchQueue::drainMainQueue();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Songs titled by a shuffled number and a colour, on 4,000 albums by 500 artists, all in the music list.
QString writeLibrary(const QDir& dir) {
    QVariantMap tracks;
    QVariantList all;
    for (int i = 1; i <= kTracks; ++i) {
        const QString location = QUrl::fromLocalFile(dir.filePath(QStringLiteral("%1.mp3").arg(i))).toString();
        tracks.insert(
            QString::number(i),
            QVariantMap{{QStringLiteral("Track ID"), i},
                        {QStringLiteral("Persistent ID"), QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0'))},
                        {QStringLiteral("Name"), QStringLiteral("Song %1 %2")
                                                     .arg((i * 7919) % kTracks)
                                                     .arg(i % 3 ? QStringLiteral("blue") : QStringLiteral("red"))},
                        {QStringLiteral("Artist"), QStringLiteral("Artist %1").arg(i % 500)},
                        {QStringLiteral("Album"), QStringLiteral("Album %1").arg(i % 4000)},
                        {QStringLiteral("Total Time"), 120000 + (i * 37) % 300000},
                        {QStringLiteral("Track Type"), QStringLiteral("File")},
                        {QStringLiteral("Location"), location}});
        all.append(QVariantMap{{QStringLiteral("Track ID"), i}});
    }
    QVariantList playlists{QVariantMap{{QStringLiteral("Name"), QStringLiteral("Music")},
                                       {QStringLiteral("Music"), true},
                                       {QStringLiteral("Playlist Items"), all}}};
    for (int p = 0; p < 50; ++p)
        playlists.append(QVariantMap{{QStringLiteral("Name"), QStringLiteral("Playlist %1").arg(p)},
                                     {QStringLiteral("Playlist Items"), all.mid(p * 100, 100)}});
    const QString file = dir.filePath(QStringLiteral("Library.xml"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(platform::plist::write(
                  QVariantMap{{QStringLiteral("Tracks"), tracks},
                              {QStringLiteral("Playlists"), playlists},
                              {QStringLiteral("Music Folder"), QUrl::fromLocalFile(dir.path()).toString()}},
                  platform::PropertyListFormat::Xml)
                  .value_or(QByteArray()));
    return file;
}

// What one step cost: until its rows show, and the longest main-thread event meanwhile.
struct Measure {
    double ms = 0, longest = 0;
};
double allLongest = 0;
QString allLongestWhat;

Measure finishStep(const QElapsedTimer& timer, const std::function<bool()>& done) {
    until(done);
    settle();
    Measure m{msSince(timer), vbench::WatchedApplication::instance()->longest()};
    if (m.longest > allLongest) {
        allLongest = m.longest;
        allLongestWhat = vbench::WatchedApplication::instance()->longestWhat();
    }
    return m;
}

// `act` delivered through the event loop as a click is; the step lasts until `done` and the loop is idle.
Measure step(const std::function<void()>& act, const std::function<bool()>& done) {
    settle();
    vbench::WatchedApplication::instance()->reset();
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(qApp, act, Qt::QueuedConnection);
    return finishStep(timer, done);
}

// A key typed into a field, its press and release through the event loop.
Measure typeKey(QWidget* field, QChar c, const std::function<bool()>& done) {
    settle();
    vbench::WatchedApplication::instance()->reset();
    QElapsedTimer timer;
    timer.start();
    vbench::postKey(field, c);
    return finishStep(timer, done);
}

struct Row3 {
    QString title, artist, album;
    double duration = 0;
};

void reportStep(const char* what, const std::vector<Measure>& ms, const std::vector<double>& anchors) {
    double sum = 0, worst = 0, longest = 0, anchorSum = 0;
    for (const Measure& m : ms) {
        sum += m.ms;
        worst = std::max(worst, m.ms);
        longest = std::max(longest, m.longest);
    }
    for (double a : anchors)
        anchorSum += a;
    const double mean = ms.empty() ? 0 : sum / double(ms.size());
    const double anchor = anchors.empty() ? 0 : anchorSum / double(anchors.size());
    std::printf("%-44s %9.2f %9.2f %9.2f %9.2f %7.2fx\n", what, mean, worst, longest, anchor,
                mean / std::max(anchor, 1e-3));
}

// The direct way: the songs' titles folded and sorted.
void sortTitles(const std::shared_ptr<CVNIMediaLibrary>& library) {
    const auto items = ITunesQueries::songs(library)->items();
    std::vector<QString> titles;
    titles.reserve(items->size());
    for (const auto& item : *items)
        titles.push_back(item->title().toCaseFolded());
    std::sort(titles.begin(), titles.end());
}

// The read as the browser does it: the file into items, the playlists and each one's items, the master list's too.
size_t readIntoItems(const QString& path) {
    auto library = std::make_shared<CVNIMediaLibrary>();
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(path));
    const auto items = library->allMediaItemsArray();
    const auto playlists = library->allMediaPlaylistsArray();
    size_t listed = 0;
    if (playlists) {
        for (const auto& p : *playlists)
            listed += p->items()->size();
    }
    const auto master = library->allPlaylistDictionaries();
    if (master && !master->empty())
        listed += CVNIMediaPlaylist(master->front(), library).items()->size();
    return items ? items->size() + listed : 0;
}

// The anchor: Expat over the same file, read in the same chunks, with handlers that do nothing.
bool tokenize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetElementHandler(
        parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    constexpr qint64 kChunk = 256 * 1024;
    bool ok = true;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, int(kChunk));
        const qint64 n = buffer ? file.read(static_cast<char*>(buffer), kChunk) : -1;
        if (n < 0 || XML_ParseBuffer(parser, int(n), n == 0) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    XML_ParserFree(parser);
    return ok;
}

// One read in a process of its own, so that its peak is its own: "peak-bytes count".
int parseOnce(const QString& path) {
    const qint64 baseKiB = vbench::statusKiB("VmRSS:");
    const size_t count = readIntoItems(path);
    std::printf("%lld %zu\n", (long long)(vbench::statusKiB("VmHWM:") - baseKiB) * 1024, count);
    return count > 0 ? 0 : 1;
}

// The music-library file read into items and playlists, beside Expat tokenizing it, and the read's peak memory.
void benchParse(const QString& program, const QDir& dir) {
    const int tracks = vbench::size(50000, 500);
    const QString path = dir.filePath(QStringLiteral("Generated.xml"));
    ::writeLibrary(path, tracks, 200);
    const double fileMB = double(QFileInfo(path).size()) / 1e6;
    std::printf("library file of %d tracks, 200 playlists: %.1f MB\n", tracks, fileMB);
    std::printf("%-44s %9s %9s %9s %9s %8s\n", "file read", "mean ms", "worst ms", "expat ms", "worst", "ratio");
    const int runs = vbench::size(7, 1);
    double sum = 0, worst = 0, anchorSum = 0, anchorWorst = 0, worstRatio = 0;
    double cpuSum = 0, anchorCpuSum = 0, worstCpuRatio = 0;
    // The processor time of the reading thread too: a loaded machine stretches the wall time of either side.
    const auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    size_t count = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        double cpu = cpuMs();
        if (!tokenize(path))
            std::printf("  (Expat refused the file)\n");
        const double anchor = msSince(timer);
        const double anchorCpu = cpuMs() - cpu;
        timer.restart();
        cpu = cpuMs();
        count = readIntoItems(path);
        const double ms = msSince(timer);
        const double readCpu = cpuMs() - cpu;
        sum += ms;
        worst = std::max(worst, ms);
        anchorSum += anchor;
        anchorWorst = std::max(anchorWorst, anchor);
        worstRatio = std::max(worstRatio, ms / std::max(anchor, 1e-3));
        cpuSum += readCpu;
        anchorCpuSum += anchorCpu;
        worstCpuRatio = std::max(worstCpuRatio, readCpu / std::max(anchorCpu, 1e-3));
    }
    std::printf("%-44s %9.2f %9.2f %9.2f %9.2f %7.2fx (worst run %.2fx)\n", "read into items and playlists", sum / runs,
                worst, anchorSum / runs, anchorWorst, sum / std::max(anchorSum, 1e-3), worstRatio);
    std::printf("%-44s %9.2f %9s %9.2f %9s %7.2fx (worst run %.2fx)\n", "  the same, processor time of the thread",
                cpuSum / runs, "", anchorCpuSum / runs, "", cpuSum / std::max(anchorCpuSum, 1e-3), worstCpuRatio);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--parse"), path});
    const QStringList out = child.waitForFinished(-1) && child.exitCode() == 0
                                ? QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '))
                                : QStringList();
    if (out.size() == 2)
        std::printf("%-44s %9.1f MB beside the file's %.1f MB: %.2fx (%s items and listed items)\n",
                    "read into items and playlists: peak memory", out[0].toDouble() / 1e6, fileMB,
                    out[0].toDouble() / 1e6 / fileMB, qPrintable(out[1]));
    else
        std::printf("  (the read in its own process failed)\n");
    std::printf("goals: within 1.3x Expat, peak under 0.3x the file (%zu items and listed items)\n\n", count);
    QFile::remove(path);
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--parse") == 0) {
        QCoreApplication core(argc, argv);
        platform::log::setEchoToStderr(false);
        return parseOnce(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        QCoreApplication core(argc, argv);
        ::writeLibrary(QString::fromLocal8Bit(argv[2]), vbench::size(50000, 500), 200);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--file-read") == 0) {
        QCoreApplication core(argc, argv);
        platform::log::setEchoToStderr(false);
        QTemporaryDir temporary;
        benchParse(QCoreApplication::applicationFilePath(), QDir(temporary.path()));
        return 0;
    }
    vbench::WatchedApplication app(argc, argv);
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        kTracks = std::atoi(argv[1]);
        kOwnSongs = std::max(1, kTracks * 2 / 5);
    }
    platform::log::setEchoToStderr(false);
    QTemporaryDir temporary;
    QDir dir(temporary.path());
    benchParse(QCoreApplication::applicationFilePath(), dir);
    const QString file = writeLibrary(dir);

    platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("ipodcache"));
    CVNMediaController::Options o;
    o.homePath = dir.path();
    o.defaults = &defaults;
    o.maintenanceQueue = queue;
    o.exitHandler = [](int) {};
    o.previousRunEndedCleanly = [] { return true; };
    o.libraryDirectory = dir.filePath(QStringLiteral("Library"));
    o.cachedDataDirectory = dir.filePath(QStringLiteral("Caches"));
    o.criticalDataDirectory = dir.filePath(QStringLiteral("Documents"));
    o.offlineDataDirectory = dir.filePath(QStringLiteral("Private Documents"));
    QDir().mkpath(o.libraryDirectory);
    auto library = std::make_shared<CVNIMediaLibrary>();
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(file));
    CVNMediaLibraryBridge::Options bridgeOptions;
    bridgeOptions.library = library;
    bridgeOptions.defaults = &defaults;
    o.musicLibrary = std::make_shared<CVNMediaLibraryBridge>(bridgeOptions);
    auto store = CVNMediaController::create(o);
    until([&] { return store->status() == CVNMediaControllerStatusReady; });
    {
        // The own library, full too: kOwnSongs songs titled as the music library's are.
        auto context = store->managedObjectContext();
        QVariantList own;
        for (int i = 0; i < kOwnSongs; ++i) {
            auto song = CVNMediaItemLocalData::createInContext(context);
            song->setPersistentID(qint64(900000000 + i));
            song->setTitle(QStringLiteral("Tune %1 %2")
                               .arg((i * 7919) % kOwnSongs)
                               .arg(i % 3 ? QStringLiteral("blue") : QStringLiteral("green")));
            song->setArtist(QStringLiteral("Artist %1").arg(i % 500));
            song->setAlbumTitle(QStringLiteral("Album %1").arg(i % 2000));
            song->setMildTypeAsEnum(CVNMildTypeImportedFile);
            own.append(QVariant::fromValue(platform::ObjectPtr(song)));
        }
        for (const auto& list : {std::static_pointer_cast<platform::ManagedObject>(store->configData()),
                                 std::static_pointer_cast<platform::ManagedObject>(store->mediaPlaylistAllTunes())})
            list->setValueForKey(own, QStringLiteral("mediaItems"));
        platform::StoreError error;
        context->save(&error);
    }
    auto services = std::make_shared<Services>();
    services->store = store;
    CVNPaneServices::install(services);
    std::printf("%d tracks, %d own songs\n%-44s %10s %10s %9s\n", kTracks, kOwnSongs, "step", "view ms", "direct ms",
                "ratio");

    // The Songs tab from opening to its first rows drawn (the library file read for the first time).
    QElapsedTimer timer;
    timer.start();
    auto songs = MacAudioBaseViewController::make<ITunesSongsViewController>();
    songs->view()->resize(1200, 800);
    songs->view()->show();
    songs->setViewIsVisible(true);
    until([&] { return songs->itemsLoadCount() > 0; });
    songs->itemsTableView()->viewport()->repaint();
    const double shown = msSince(timer);
    timer.restart();
    {
        auto direct = std::make_shared<CVNIMediaLibrary>();
        direct->setITunesLibraryFileURL(QUrl::fromLocalFile(file));
        sortTitles(direct);
    }
    report("Songs tab: first rows shown", shown, msSince(timer));
    if (songs->arrangedItems().size() != kTracks)
        std::printf("  (the tab shows %lld rows, not %d)\n", qlonglong(songs->arrangedItems().size()), kTracks);

    // Again with the file read: a reload of the tab.
    timer.restart();
    const int loads = songs->itemsLoadCount();
    songs->refresh();
    until([&] { return songs->itemsLoadCount() > loads; });
    songs->itemsTableView()->viewport()->repaint();
    const double reloaded = msSince(timer);
    timer.restart();
    sortTitles(library);
    report("Songs tab: reload, first rows shown", reloaded, msSince(timer));
    // What the tab still does on the main thread after its rows show (the play queue, the selection) is its own
    // step, so that it does not land on the first keystroke below.
    timer.restart();
    settle();
    const double settled = reloaded + msSince(timer);
    timer.restart();
    sortTitles(library);
    report("Songs tab: reload, all its work done", settled, msSince(timer));

    // The Songs tab as a person uses it: typing into its filter, sorting by its columns, choosing a row.
    songs->playbackQueueSink = [](const QVariantList&, const platform::ObjectPtr&, const QString&, qint64,
                                  const QVariant&) {};
    std::vector<Row3> rows3;
    const auto tabItems = ITunesQueries::songs(library)->items();
    for (const auto& item : *tabItems)
        rows3.push_back({item->title(), item->artist(), item->albumTitle(), item->playbackDuration()});
    std::vector<const Row3*> byTitle;
    for (const Row3& r : rows3)
        byTitle.push_back(&r);
    QCollator collator;
    std::stable_sort(byTitle.begin(), byTitle.end(),
                     [&](const Row3* a, const Row3* b) { return collator.compare(a->title, b->title) < 0; });
    std::printf("%-44s %9s %9s %9s %9s %8s\n", "Songs tab step", "mean ms", "worst ms", "longest", "direct", "ratio");
    {
        std::vector<Measure> keys;
        std::vector<double> anchors;
        QLineEdit* field = songs->filterSearchField();
        for (int run = 0; run < 3; ++run) {
            step([&] { field->clear(); }, [] { return true; });
            QString typed;
            for (const QChar c : QStringLiteral("blue")) {
                typed.append(c);
                // The keystroke's step ends when its rows are shown (at once, or when the filter run off the main
                // thread is done).
                bool reset = false;
                const auto connection = QObject::connect(songs->itemsTableView()->model(),
                                                         &QAbstractItemModel::modelReset, [&] { reset = true; });
                keys.push_back(typeKey(field, c, [&] { return reset; }));
                QObject::disconnect(connection);
                timer.restart();
                std::vector<const Row3*> found;
                for (const Row3* r : byTitle)
                    if (r->title.contains(typed, Qt::CaseInsensitive) ||
                        r->artist.contains(typed, Qt::CaseInsensitive) || r->album.contains(typed, Qt::CaseInsensitive))
                        found.push_back(r);
                anchors.push_back(msSince(timer));
            }
        }
        reportStep("Songs tab: filter keystroke", keys, anchors);
        std::printf("  the filter shows %lld rows\n", qlonglong(songs->arrangedItems().size()));
        step([&] { field->clear(); }, [] { return true; });
    }
    {
        QHeaderView* header = songs->itemsTableView()->horizontalHeader();
        std::vector<Measure> firsts, agains;
        std::vector<double> anchors;
        for (const int column : {2, 3, 4, 1}) {
            for (int run = 0; run < 4; ++run) {
                // The step ends when the rows are arranged again (at once, or when a long list's sort is done).
                QAbstractItemModel* model = songs->itemsTableView()->model();
                bool reset = false;
                const auto connection = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { reset = true; });
                const Measure m = step([&] { emit header->sectionClicked(column); }, [&] { return reset; });
                QObject::disconnect(connection);
                (run < 2 ? firsts : agains).push_back(m);
                timer.restart();
                std::vector<const Row3*> view = byTitle;
                std::stable_sort(view.begin(), view.end(), [&](const Row3* a, const Row3* b) {
                    switch (column) {
                    case 2:
                        return collator.compare(a->artist, b->artist) < 0;
                    case 3:
                        return collator.compare(a->album, b->album) < 0;
                    case 4:
                        return a->duration < b->duration;
                    default:
                        return collator.compare(a->title, b->title) < 0;
                    }
                });
                anchors.push_back(msSince(timer));
            }
        }
        reportStep("Songs tab: sort by a column, first click", firsts, anchors);
        reportStep("Songs tab: sort by a column, again", agains, anchors);
    }
    {
        std::vector<Measure> choices;
        std::vector<double> anchors;
        int handed = 0;
        songs->playbackQueueSink = [&handed](const QVariantList&, const platform::ObjectPtr&, const QString&, qint64,
                                             const QVariant&) { ++handed; };
        for (int run = 0; run < 6; ++run) {
            const int before = handed;
            const int row = 100 + run * 997 % std::max(1, int(songs->arrangedItems().size()) - 100);
            choices.push_back(step([&] { songs->selectItemRows({row}, true); }, [&] { return handed > before; }));
            timer.restart();
            QVariantList queue;
            for (const Row3* r : byTitle)
                queue.append(r->title);
            anchors.push_back(msSince(timer));
        }
        reportStep("Songs tab: choosing a row (queue handed over)", choices, anchors);
    }

    // Typing into the library search, one keystroke at a time.
    auto search = MacAudioBaseViewController::make<MediaSearchViewController>();
    search->view()->show();
    std::vector<QString> plain;
    const auto items = ITunesQueries::songs(library)->items();
    for (const auto& item : *items)
        plain.push_back(item->title());
    for (const auto& song :
         store->allMediaItemLocalDataInSortOrder(0, true).value_or(QList<CVNMediaController::SongPtr>{}))
        plain.push_back(song->title().toString());
    // The field takes the keys: the search's lists are sorted and folded before the first keystroke.
    timer.restart();
    search->prepareSearch();
    ITunesBaseViewController::itunesLibraryBackgroundQueue()->sync([] {});
    const double prepared = msSince(timer);
    timer.restart();
    sortTitles(library);
    report("search field focused: lists prepared", prepared, msSince(timer));
    const QString word = QStringLiteral("song 12 b");
    double worst = 0, worstRatio = 0, searchLongest = 0;
    for (int n = 1; n <= word.size(); ++n) {
        const QString typed = word.left(n);
        const int before = search->deliveredSearches();
        const Measure m =
            step([&] { search->updateForFilterString(typed); }, [&] { return search->deliveredSearches() > before; });
        timer.restart();
        search->tableView()->viewport()->repaint();
        const double ms = m.ms + msSince(timer);
        searchLongest = std::max(searchLongest, m.longest);
        timer.restart();
        qsizetype found = 0;
        for (const QString& t : plain)
            found += t.contains(typed, Qt::CaseInsensitive) ? 1 : 0;
        const double anchor = msSince(timer);
        const QString what = QStringLiteral("search \"%1\" (%2 rows, %3 direct)")
                                 .arg(typed)
                                 .arg(search->filteredItemsArray().size())
                                 .arg(found);
        report(qPrintable(what), ms, anchor);
        worst = std::max(worst, ms);
        worstRatio = std::max(worstRatio, ms / std::max(anchor, 1e-3));
    }
    std::printf("search keystrokes: worst %.1f ms (%.1fx its direct filter), longest main-thread event %.2f ms\n",
                worst, worstRatio, searchLongest);
    std::printf("longest main-thread event over the tab and search steps: %.2f ms (%s)\n", allLongest,
                qPrintable(allLongestWhat));
    std::printf("goals: rows within 500 ms (%.0f ms); each keystroke within 50 ms, every main-thread event under "
                "16 ms\n",
                shown);
    search.reset();
    songs.reset();
    platform::DispatchQueue::drainMainQueue();
    CVNPaneServices::install(nullptr);
    return 0;
}
