// The library browser's song table over a 20,000-song library, each step driven as a person drives it (a click
// or a keystroke delivered through the event loop) and timed until its rows are drawn: switching to All Tunes
// sorted by title, re-sorting by each column (the first click on a column, whose order is worked out on the library
// queue, and the clicks after it), the filter field taking the keys (the songs' texts folded a slice per turn),
// typing a filter into a sorted list, switching songs while the field has the keys and the keystroke after it,
// and scrolling a page. Beside each, in the same run, its anchor: the same rows in a
// std::vector sorted by the same keys with a QCollator (and by the first key alone), filtered the same way, and a
// plain QTableView over the same texts drawing its first rows. Each step prints its mean and worst, the longest
// event the main thread handled meanwhile (what a person feels as a stall), and the ratio to its anchor.
//
//   bench_library [SONGS [VALUES]]   VALUES: the sort values a turn of the main loop reads for a new column's order
#include "BenchSupport.h"
#include "MainThreadWatch.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/library/CVNLibraryRules.h"
#include "ui/library/MacTunesOutlineViewController.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "utilities/CVNCoreDataManager.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

int kSongs = 20000;
int kRuns = 3;

struct Services : CVNPaneServices {
    std::shared_ptr<CVNMediaController> store;
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return store; }
    std::shared_ptr<CVNConfigData> configData() override { return store->configData(); }
    platform::ManagedObjectContextPtr managedObjectContext() override { return store->managedObjectContext(); }
    platform::ObjectPtr current; // the player's current song
    platform::ObjectPtr currentItemLocalData() override { return current; }
};

// The plain anchor: the same fields in a vector of structs.
struct Row {
    QString title, artist, album, notes;
    double duration = 0, bpm = 0;
    qint64 marks = 0, sortIndex = 0;
    QDateTime played;
    qint64 playedMs = 0; // what a plain sort would compare
};

std::vector<const Row*> pointersTo(const std::vector<Row>& rows) {
    std::vector<const Row*> view;
    view.reserve(rows.size());
    for (const Row& r : rows)
        view.push_back(&r);
    return view;
}

// One step's figures: from its start to its rows drawn, and the longest main-thread event meanwhile.
struct Measure {
    double ms = 0;
    double longest = 0;
    QString what;          // the longest event's kind and receiver
    double longestCpu = 0; // the most processor time an event took
    double own = 0;        // the step's own event (the click itself), without what it set going
};

struct Timing {
    std::vector<Measure> all;
    void add(const Measure& m) { all.push_back(m); }
    void add(double ms) { all.push_back({ms, ms}); }
    void merge(const Timing& other) { all.insert(all.end(), other.all.begin(), other.all.end()); }
    double mean() const {
        double sum = 0;
        for (const Measure& m : all)
            sum += m.ms;
        return all.empty() ? 0 : sum / double(all.size());
    }
    double worst() const {
        double w = 0;
        for (const Measure& m : all)
            w = std::max(w, m.ms);
        return w;
    }
    double longest() const {
        double w = 0;
        for (const Measure& m : all)
            w = std::max(w, m.longest);
        return w;
    }
    double ownMean() const {
        double sum = 0;
        for (const Measure& m : all)
            sum += m.own;
        return all.empty() ? 0 : sum / double(all.size());
    }
    double ownWorst() const {
        double w = 0;
        for (const Measure& m : all)
            w = std::max(w, m.own);
        return w;
    }
    double longestCpu() const {
        double w = 0;
        for (const Measure& m : all)
            w = std::max(w, m.longestCpu);
        return w;
    }
    QString longestWhat() const {
        const Measure* w = nullptr;
        for (const Measure& m : all)
            if (!w || m.longest > w->longest)
                w = &m;
        return w ? w->what : QString();
    }
};

double allLongest = 0;
QString allLongestWhat;

double timed(const std::function<void()>& what) {
    QElapsedTimer timer;
    timer.start();
    what();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Work the pane still has on the way (an order worked out on the library queue).
std::function<bool()> paneBusy = [] { return false; };

// Runs what the main thread has queued until nothing is left, and the pane has shown what it had on the way. The
// main queue's work runs from its posted events, as in the application, so the watch times each of them.
void settle() {
    for (int i = 0; i < 4 || paneBusy(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Delivers `act` through the event loop, as a click is, and runs the loop until its work and the drawing it
// asked for are done.
Measure finish(QElapsedTimer& timer) {
    settle();
    Measure m{double(timer.nsecsElapsed()) / 1e6, vbench::WatchedApplication::instance()->longest(),
              vbench::WatchedApplication::instance()->longestWhat(),
              vbench::WatchedApplication::instance()->longestCpu()};
    if (m.longest > allLongest) {
        allLongest = m.longest;
        allLongestWhat = vbench::WatchedApplication::instance()->longestWhat();
    }
    return m;
}

Measure step(const std::function<void()>& act) {
    settle();
    vbench::WatchedApplication::instance()->reset();
    QElapsedTimer timer;
    timer.start();
    double own = 0;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            QElapsedTimer ownTimer;
            ownTimer.start();
            act();
            own = double(ownTimer.nsecsElapsed()) / 1e6;
        },
        Qt::QueuedConnection);
    Measure m = finish(timer);
    m.own = own;
    return m;
}

// A key typed into the field: its press and release go through the event loop.
Measure typeKey(QWidget* field, QChar c) {
    settle();
    vbench::WatchedApplication::instance()->reset();
    QElapsedTimer timer;
    timer.start();
    vbench::postKey(field, c);
    return finish(timer);
}

void report(const char* what, const Timing& t, const Timing& anchor, const Timing& oneKey) {
    const double a = anchor.mean();
    std::printf("%-44s %8.2f %8.2f %8.2f", what, t.mean(), t.worst(), t.longest());
    if (a > 0)
        std::printf(" %8.2f", a);
    else
        std::printf(" %8s", "-");
    if (!oneKey.all.empty())
        std::printf(" %8.2f", oneKey.mean());
    else
        std::printf(" %8s", "-");
    if (a > 0)
        std::printf(" %6.2fx\n", t.mean() / a);
    else
        std::printf(" %7s\n", "-");
}

// The keys the table sorts a column by: the column's own, then artist, album and title (the title column:
// section letter, title, artist, album). Texts in the natural order compare with a numeric collator.
enum class Key {
    Section,
    ArtistSection,
    AlbumSection,
    Title,
    Artist,
    Album,
    Duration,
    Played,
    Marks,
    Bpm,
    Notes,
    Index
};
struct SortKey {
    Key key;
    bool natural;
};
std::vector<SortKey> keysFor(int column) {
    const SortKey artist{Key::Artist, true}, album{Key::Album, false}, title{Key::Title, true};
    switch (column) {
    case 0:
        return {{Key::Index, false}};
    case 1:
        return {{Key::Section, true}, title, artist, album};
    case 3:
        return {{Key::ArtistSection, true}, artist, album, title};
    case 4:
        return {{Key::AlbumSection, true}, album, artist, title};
    case 2:
        return {{Key::Duration, false}, artist, album, title};
    case 5:
        return {{Key::Played, false}, artist, album, title};
    case 6:
        return {{Key::Marks, false}, artist, album, title};
    case 7:
        return {{Key::Bpm, false}, artist, album, title};
    default:
        return {{Key::Notes, false}, artist, album, title};
    }
}

QCollator& naturalCollator() {
    static QCollator collator = [] {
        QCollator c{QLocale(QLocale::English)};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

int compareKey(const Row& a, const Row& b, const SortKey& k) {
    const auto texts = [&](const QString& x, const QString& y) {
        return k.natural ? naturalCollator().compare(x, y) : QString::compare(x, y);
    };
    const auto numbers = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (k.key) {
    case Key::Section:
        return texts(a.title.left(1).toUpper(), b.title.left(1).toUpper());
    case Key::ArtistSection:
        return texts(a.artist.left(1).toUpper(), b.artist.left(1).toUpper());
    case Key::AlbumSection:
        return texts(a.album.left(1).toUpper(), b.album.left(1).toUpper());
    case Key::Title:
        return texts(a.title, b.title);
    case Key::Artist:
        return texts(a.artist, b.artist);
    case Key::Album:
        return texts(a.album, b.album);
    case Key::Notes:
        return texts(a.notes, b.notes);
    case Key::Duration:
        return numbers(a.duration, b.duration);
    case Key::Bpm:
        return numbers(a.bpm, b.bpm);
    case Key::Marks:
        return numbers(a.marks, b.marks);
    case Key::Index:
        return numbers(a.sortIndex, b.sortIndex);
    case Key::Played:
        return numbers(a.playedMs, b.playedMs);
    }
    return 0;
}

// The plain way: the rows' pointers stable-sorted by the same keys.
std::vector<const Row*> sortedBy(const std::vector<Row>& rows, const std::vector<SortKey>& keys, bool ascending) {
    auto view = pointersTo(rows);
    std::stable_sort(view.begin(), view.end(), [&](const Row* a, const Row* b) {
        for (const SortKey& k : keys)
            if (const int c = compareKey(*a, *b, k))
                return ascending ? c < 0 : c > 0;
        return false;
    });
    return view;
}

// The cheapest plain sort there is: the first key alone, texts by code points.
void sortedByFirstKey(const std::vector<Row>& rows, int column) {
    SortKey first = keysFor(column).front();
    first.natural = false;
    if (first.key == Key::Section)
        first.key = Key::Title;
    else if (first.key == Key::ArtistSection)
        first.key = Key::Artist;
    else if (first.key == Key::AlbumSection)
        first.key = Key::Album;
    auto view = pointersTo(rows);
    std::stable_sort(view.begin(), view.end(),
                     [&](const Row* a, const Row* b) { return compareKey(*a, *b, first) < 0; });
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vbench::WatchedApplication app(argc, argv);
    if (argc > 1 && std::atoi(argv[1]) > 0)
        kSongs = std::atoi(argv[1]);
    kRuns = vbench::size(3, 1); // the smoke run takes each step once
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
    // A second argument: how many sort values a turn reads (a large one reads them all in the click, as once).
    if (argc > 2 && std::atoi(argv[2]) > 0)
        store->arrangedSongValuesReadPerTurn = std::atoi(argv[2]);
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
        row.playedMs = row.played.toMSecsSinceEpoch();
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
    settle();
    auto* table = pane->mediaItemsTableView();
    paneBusy = [&pane] { return pane->arrangementPending(); };

    // The plain table: the same texts in a QStandardItemModel, in a QTableView of the same size.
    QStandardItemModel plainModel(kSongs, 9);
    for (int i = 0; i < kSongs; ++i) {
        const Row& r = rows[size_t(i)];
        const QStringList texts{QString::number(i + 1),
                                r.title,
                                QString::number(int(r.duration) / 60) + QLatin1Char(':') +
                                    QString::number(int(r.duration) % 60),
                                r.artist,
                                r.album,
                                r.played.toString(Qt::ISODate),
                                QString::number(r.marks),
                                QString::number(r.bpm),
                                r.notes};
        for (int c = 0; c < 9; ++c)
            plainModel.setItem(i, c, new QStandardItem(texts[c]));
    }
    QTableView plainTable;
    plainTable.setModel(&plainModel);
    plainTable.resize(1200, 760);
    plainTable.verticalHeader()->setDefaultSectionSize(22);
    plainTable.show();
    settle();
    const auto plainPaint = [&] { plainTable.viewport()->repaint(); };
    Timing plainDraw;
    for (int run = 0; run < kRuns; ++run)
        plainDraw.add(timed(plainPaint));

    std::printf("%-44s %8s %8s %8s %8s %8s %7s\n", "step", "mean", "worst", "longest", "anchor", "1-key", "ratio");
    std::printf("%-44s %8s %8s %8s %8s %8s %7s\n", "", "ms", "ms", "event ms", "ms", "ms", "");

    // All Tunes as a person keeps it: sorted by title, so switching to it sorts (the first time) and draws.
    const auto clickSort = [&](int column, bool ascending) {
        return [&pane, column, ascending] { pane->tableViewSortDescriptorsDidChange(column, ascending); };
    };
    step(clickSort(1, true));
    const auto sortKeysOf = [&](int column) { return keysFor(column); };
    Timing show, showAnchor, showOneKey;
    for (int run = 0; run < kRuns; ++run) {
        step([&] { pane->selectMediaPlaylist(other); });
        show.add(step([&] { pane->selectMediaPlaylist(allTunes); }));
        showAnchor.add(timed([&] { sortedBy(rows, sortKeysOf(1), true); }) + plainDraw.mean());
        showOneKey.add(timed([&] { sortedByFirstKey(rows, 1); }));
    }
    report("switch to All Tunes (by title), first rows", show, showAnchor, showOneKey);
    if (pane->mediaItemsArrangedObjects().size() != kSongs)
        std::printf("  (the table shows %lld songs, not %d)\n", qlonglong(pane->mediaItemsArrangedObjects().size()),
                    kSongs);

    // Each column: the first click (its order worked out), then clicks back and forth (each direction once more).
    Timing firstClicks, firstAnchors, firstOneKeys, laterClicks, laterAnchors, laterOneKeys;
    for (const int column : {1, 2, 3, 4, 5, 6, 7, 8, 0}) {
        Timing first, later, anchor, oneKey;
        for (int run = 0; run < 2 * kRuns; ++run) {
            const bool ascending = run % 2 == 0;
            const Measure m = step(clickSort(column, ascending));
            (run < 2 ? first : later).add(m);
            anchor.add(timed([&] { sortedBy(rows, sortKeysOf(column), ascending); }) + plainDraw.mean());
            oneKey.add(timed([&] { sortedByFirstKey(rows, column); }));
        }
        const QString what = QStringLiteral("re-sort by %1, first click").arg(CVNLibraryRules::columnTitle(column));
        report(qPrintable(what), first, anchor, oneKey);
        const QString again = QStringLiteral("re-sort by %1, again").arg(CVNLibraryRules::columnTitle(column));
        report(qPrintable(again), later, anchor, oneKey);
        firstClicks.merge(first);
        laterClicks.merge(later);
        firstAnchors.merge(anchor);
        laterAnchors.merge(anchor);
        firstOneKeys.merge(oneKey);
        laterOneKeys.merge(oneKey);
    }
    report("re-sort, every first click", firstClicks, firstAnchors, firstOneKeys);
    report("re-sort, every later click", laterClicks, laterAnchors, laterOneKeys);
    std::printf("  the longest event of the first clicks: %.2f ms, %s; of the later clicks: %.2f ms, %s (43: the "
                "click's own work or its order coming back, 77: drawing); the most processor time an event took: "
                "%.2f ms (first clicks %.2f ms, a plain page scroll below)\n",
                firstClicks.longest(), qPrintable(firstClicks.longestWhat()), laterClicks.longest(),
                qPrintable(laterClicks.longestWhat()), laterClicks.longestCpu(), firstClicks.longestCpu());
    std::printf("  the click's own event (its order set going, the values read that fit in it): first clicks %.2f ms "
                "mean, %.2f worst; later clicks %.2f mean, %.2f worst\n",
                firstClicks.ownMean(), firstClicks.ownWorst(), laterClicks.ownMean(), laterClicks.ownWorst());

    // Filtering the list sorted by title, a keystroke at a time, as a person types; the anchor filters the sorted
    // vector the same way and draws the plain table.
    step(clickSort(1, true));
    const auto sortedRows = sortedBy(rows, sortKeysOf(1), true);
    Timing keys, keyAnchors, focusing;
    QLineEdit* field = pane->filterSearchField();
    for (int run = 0; run < kRuns; ++run) {
        step([&] { field->clear(); });
        // The field takes the keys (a click into it): the songs' texts are folded a slice per turn until done.
        if (run == 0) {
            settle();
            vbench::WatchedApplication::instance()->reset();
            QElapsedTimer timer;
            timer.start();
            QMetaObject::invokeMethod(
                qApp,
                [field] {
                    QApplication::setActiveWindow(field->window());
                    field->setFocus(Qt::MouseFocusReason);
                    if (!field->hasFocus()) { // a platform without focus: as it would come
                        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
                        QCoreApplication::sendEvent(field, &in);
                    }
                },
                Qt::QueuedConnection);
            settle();
            while (pane->filterTextsBeingPrepared())
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            focusing.add(finish(timer));
        }
        QString typed;
        for (const QChar c : QStringLiteral("blue")) {
            typed.append(c);
            keys.add(typeKey(field, c));
            keyAnchors.add(timed([&] {
                               std::vector<const Row*> view;
                               for (const Row* r : sortedRows)
                                   if (r->title.contains(typed, Qt::CaseInsensitive) ||
                                       r->artist.contains(typed, Qt::CaseInsensitive) ||
                                       r->album.contains(typed, Qt::CaseInsensitive) ||
                                       r->notes.contains(typed, Qt::CaseInsensitive))
                                       view.push_back(r);
                           }) +
                           plainDraw.mean());
        }
    }
    report("filter field takes the keys, texts folded", focusing, Timing(), Timing());
    std::printf("  the field %s the keys; %lld songs' texts left to fold\n", field->hasFocus() ? "has" : "lacks",
                qlonglong(pane->filterTextsPending()));

    report("filter keystroke on the sorted list", keys, keyAnchors, Timing());
    std::printf("  the filter shows %lld songs\n", qlonglong(pane->mediaItemsArrangedObjects().size()));

    // Switching songs while the field keeps the keys: what the player changes in the records (the current-song
    // flags, the last-played date) and tells the panes, then the keystroke after it. The anchor: the plain table
    // told that two rows changed and drawn.
    Timing switches, switchAnchors, afterSwitch, afterSwitchAnchors;
    for (int run = 0; run < kRuns; ++run) {
        const auto previous =
            std::static_pointer_cast<CVNMediaItemLocalData>(songs[(run * 2) % kSongs].value<platform::ObjectPtr>());
        const auto next =
            std::static_pointer_cast<CVNMediaItemLocalData>(songs[(run * 2 + 1) % kSongs].value<platform::ObjectPtr>());
        switches.add(step([&] {
            previous->setIsCurrentItem(false);
            next->setIsCurrentItem(true);
            next->setLastAccessedDateToNow();
            services->current = next;
            platform::NotificationCenter::defaultCenter().post(
                kAPCCurrentItemLocalDataChangedNotification, {},
                {{platform::kKeyValueChangeNewKey, QVariant::fromValue(platform::ObjectPtr(next))}});
        }));
        while (pane->filterTextsBeingPrepared()) // the musician reads the new song's title meanwhile
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        switchAnchors.add(timed([&] {
            emit plainModel.dataChanged(plainModel.index(run * 2, 0), plainModel.index(run * 2 + 1, 8));
            plainPaint();
        }));
        afterSwitch.add(typeKey(field, QLatin1Char(run % 2 ? 'e' : 'u')));
        afterSwitchAnchors.add(keyAnchors.mean());
        step([&] { field->clear(); });
    }
    report("switch songs (the field has the keys)", switches, switchAnchors, Timing());
    report("filter keystroke after a switch", afterSwitch, afterSwitchAnchors, Timing());
    step([&] { field->clear(); });
    step(clickSort(0, true));

    Timing scrolls, scrollAnchors;
    QScrollBar* bar = table->verticalScrollBar();
    QScrollBar* plainBar = plainTable.verticalScrollBar();
    for (int run = 0; run < 4 * kRuns; ++run) {
        scrolls.add(step([&] { bar->setValue(bar->value() + bar->pageStep()); }));
        scrollAnchors.add(timed([&] {
            plainBar->setValue(plainBar->value() + plainBar->pageStep());
            plainPaint();
        }));
    }
    report("scroll a page", scrolls, scrollAnchors, Timing());
    std::printf("  the most processor time a scroll's event took: %.2f ms\n", scrolls.longestCpu());
    std::printf("longest main-thread event over every step above: %.2f ms (%s)\n", allLongest,
                qPrintable(allLongestWhat));
    std::printf("goals: switching under 100 ms, re-sort under 50 ms and within 3x its anchor, every main-thread "
                "event under 16 ms\n");

    paneBusy = [] { return false; };
    pane.reset();
    CVNPaneServices::install(nullptr);
    QCoreApplication::processEvents();
    queue->sync([] {});
    store.reset();
    CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
    return 0;
}
