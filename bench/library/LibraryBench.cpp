// The library browser's song table over a 20,000-song library: showing the first rows after switching to All
// Tunes sorted by title, re-sorting by each column, filtering the sorted list a keystroke at a time and scrolling a
// page, beside sorting and filtering the same rows held in a plain std::vector in the same run. Prints each step's
// best time (a keystroke's mean and worst) and the ratio.
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"
#include "ui/library/CVNLibraryRules.h"
#include "ui/library/MacTunesOutlineViewController.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "utilities/CVNCoreDataManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

int kSongs = 20000;
constexpr int kRuns = 3;

struct Services : CVNPaneServices {
    std::shared_ptr<CVNMediaController> store;
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store; }
    std::shared_ptr<CVNConfigData> configData() override { return store->configData(); }
    platform::ManagedObjectContextPtr managedObjectContext() override { return store->managedObjectContext(); }
    platform::ObjectPtr currentItemLocalData() override { return {}; }
};

// The plain anchor: the same fields in a vector of structs.
struct Row {
    QString title, artist, album, notes;
    double duration = 0, bpm = 0;
    qint64 marks = 0, sortIndex = 0;
    QDateTime played;
};

std::vector<const Row*> pointersTo(const std::vector<Row>& rows) {
    std::vector<const Row*> view;
    view.reserve(rows.size());
    for (const Row& r : rows)
        view.push_back(&r);
    return view;
}

double best(const std::function<void()>& step) {
    double fastest = 1e100;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        fastest = std::min(fastest, double(timer.nsecsElapsed()) / 1e6);
    }
    return fastest;
}

void report(const char* what, double ms, double anchor) {
    if (anchor > 0) {
        std::printf("%-40s %10.2f %10.2f %8.1fx\n", what, ms, anchor, ms / anchor);
    } else {
        std::printf("%-40s %10.2f %10s %9s\n", what, ms, "-", "-");
    }
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && std::atoi(argv[1]) > 0)
        kSongs = std::atoi(argv[1]);
    platform::log::setEchoToStderr(false);
    QTemporaryDir temporary;
    QDir dir(temporary.path());
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("ipodcache"));
    const auto in = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    CVNMediaController::Options o;
    o.homePath = dir.path();
    o.defaults = &defaults;
    o.maintenanceQueue = queue;
    o.exitHandler = [](int) {};
    o.previousRunEndedCleanly = [] { return true; };
    o.libraryDirectory = in("Library");
    o.cachedDataDirectory = in("Caches");
    o.criticalDataDirectory = in("Documents");
    o.offlineDataDirectory = in("Private Documents");
    QDir().mkpath(o.libraryDirectory);
    auto store = CVNMediaController::create(o);
    while (store->status() != CVNMediaControllerStatusReady)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // The library: kSongs songs in All Tunes, set at once.
    QElapsedTimer build;
    build.start();
    auto context = store->managedObjectContext();
    auto config = store->configData();
    auto allTunes = store->mediaPlaylistAllTunes();
    QVariantList songs;
    std::vector<Row> rows;
    for (int i = 0; i < kSongs; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context);
        song->setPersistentID(qint64(1000000 + i));
        Row row;
        row.title = QStringLiteral("Song %1 %2")
                        .arg((i * 7919) % kSongs)
                        .arg(i % 3 ? QStringLiteral("blue") : QStringLiteral("red"));
        row.artist = QStringLiteral("Artist %1").arg(i % 500);
        row.album = QStringLiteral("Album %1").arg(i % 2000);
        row.duration = 120 + (i * 37) % 300;
        row.bpm = 60 + (i * 13) % 120;
        row.marks = i % 6;
        row.played = QDateTime::fromSecsSinceEpoch(1700000000 + (i * 104729) % 10000000);
        row.sortIndex = i;
        song->setTitle(row.title);
        song->setArtist(row.artist);
        song->setAlbumTitle(row.album);
        song->setMildTypeAsEnum(CVNMildTypeImportedFile);
        song->setPlaybackDurationAsInterval(row.duration);
        song->setValueForKey(row.bpm, QStringLiteral("bpm"));
        song->setPrimitiveValueForKey(row.marks, QStringLiteral("audioMarkCount"));
        song->setValueForKey(row.played, QStringLiteral("lastAccessedDate"));
        songs.append(QVariant::fromValue(platform::ObjectPtr(song)));
        rows.push_back(row);
    }
    for (const auto& list : {std::static_pointer_cast<platform::ManagedObject>(config),
                             std::static_pointer_cast<platform::ManagedObject>(allTunes)})
        list->setValueForKey(songs, QStringLiteral("mediaItems"));
    platform::StoreError error;
    context->save(&error);
    auto other = store->mediaPlaylistCreateWithName(QStringLiteral("Small"), nullptr);
    std::printf("%d songs; library built in %.0f ms\n", kSongs, double(build.elapsed()));

    auto services = std::make_shared<Services>();
    services->store = store;
    CVNPaneServices::install(services);
    auto pane = MacAudioBaseViewController::make<MacTunesOutlineViewController>();
    pane->view()->resize(1200, 800);
    pane->view()->show();
    QCoreApplication::processEvents();
    auto* table = pane->mediaItemsTableView();
    const auto showRows = [&] {
        table->viewport()->repaint(); // the rows a person sees, drawn
    };

    std::printf("%-40s %10s %10s %9s\n", "step (best of 3)", "table ms", "vector ms", "ratio");
    // All Tunes as a person keeps it: sorted by title, so switching to it sorts.
    pane->selectMediaPlaylist(allTunes);
    pane->tableViewSortDescriptorsDidChange(1, true);
    const auto byTitle = [](const Row* a, const Row* b) { return QString::compare(a->title, b->title) < 0; };
    const double show = best([&] {
        pane->selectMediaPlaylist(other);
        pane->selectMediaPlaylist(allTunes);
        showRows();
    });
    const double showAnchor = best([&] {
        auto view = pointersTo(rows);
        std::stable_sort(view.begin(), view.end(), byTitle);
    });
    report("switch to All Tunes (by title), first rows", show, showAnchor);
    if (pane->mediaItemsArrangedObjects().size() != kSongs)
        std::printf("  (the table shows %lld songs, not %d)\n", qlonglong(pane->mediaItemsArrangedObjects().size()),
                    kSongs);

    const std::vector<std::pair<int, std::function<bool(const Row*, const Row*)>>> columns = {
        {1, [](const Row* a, const Row* b) { return QString::compare(a->title, b->title) < 0; }},
        {2, [](const Row* a, const Row* b) { return a->duration < b->duration; }},
        {3, [](const Row* a, const Row* b) { return QString::compare(a->artist, b->artist) < 0; }},
        {4, [](const Row* a, const Row* b) { return QString::compare(a->album, b->album) < 0; }},
        {5, [](const Row* a, const Row* b) { return a->played < b->played; }},
        {6, [](const Row* a, const Row* b) { return a->marks < b->marks; }},
        {7, [](const Row* a, const Row* b) { return a->bpm < b->bpm; }},
        {8, [](const Row* a, const Row* b) { return QString::compare(a->notes, b->notes) < 0; }},
        {0, [](const Row* a, const Row* b) { return a->sortIndex < b->sortIndex; }},
    };
    double worstRatio = 0;
    for (const auto& entry : columns) {
        // Named copies, not structured bindings: clang 14 cannot capture those in the lambdas below.
        const int column = entry.first;
        const auto& less = entry.second;
        bool ascending = true;
        const double ms = best([&] {
            ascending = !ascending;
            pane->tableViewSortDescriptorsDidChange(column, ascending);
            showRows();
        });
        const double anchor = best([&] {
            auto view = pointersTo(rows);
            std::stable_sort(view.begin(), view.end(), less);
        });
        const QString what = QStringLiteral("re-sort by %1").arg(CVNLibraryRules::columnTitle(column));
        report(qPrintable(what), ms, anchor);
        worstRatio = std::max(worstRatio, ms / std::max(anchor, 1e-6));
    }
    // Filtering a sorted list, a keystroke at a time, as a person types; the anchor filters the sorted vector.
    pane->tableViewSortDescriptorsDidChange(1, true);
    auto sortedRows = pointersTo(rows);
    std::stable_sort(sortedRows.begin(), sortedRows.end(), byTitle);
    double keyWorst = 0, keySum = 0, anchorWorst = 0, anchorSum = 0;
    int keystrokes = 0;
    for (int run = 0; run < kRuns; ++run) {
        pane->filterSearchField()->setText(QString());
        showRows();
        QString typed;
        for (const QChar c : QStringLiteral("blue")) {
            typed.append(c);
            QElapsedTimer timer;
            timer.start();
            pane->filterSearchField()->setText(typed);
            showRows();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            std::vector<const Row*> view;
            for (const Row* r : sortedRows)
                if (r->title.contains(typed, Qt::CaseInsensitive) || r->artist.contains(typed, Qt::CaseInsensitive) ||
                    r->album.contains(typed, Qt::CaseInsensitive) || r->notes.contains(typed, Qt::CaseInsensitive))
                    view.push_back(r);
            const double anchor = double(timer.nsecsElapsed()) / 1e6;
            keyWorst = std::max(keyWorst, ms);
            keySum += ms;
            anchorWorst = std::max(anchorWorst, anchor);
            anchorSum += anchor;
            ++keystrokes;
        }
    }
    report("filter keystroke on the sorted list, mean", keySum / keystrokes, anchorSum / keystrokes);
    report("filter keystroke on the sorted list, worst", keyWorst, anchorWorst);
    std::printf("  filter shows %lld songs\n", qlonglong(pane->mediaItemsArrangedObjects().size()));
    pane->filterSearchField()->setText(QString());
    pane->tableViewSortDescriptorsDidChange(0, true);

    QScrollBar* bar = table->verticalScrollBar();
    const double scroll = best([&] {
        bar->setValue(bar->value() + bar->pageStep());
        showRows();
    });
    report("scroll a page", scroll, 0);
    std::printf("goals: each step under 100 ms, a page scroll under 16 ms\n");

    pane.reset();
    CVNPaneServices::install(nullptr);
    QCoreApplication::processEvents();
    queue->sync([] {});
    store.reset();
    CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
    return 0;
}
