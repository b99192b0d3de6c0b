// The music-library browser over a generated 50,000-track library file: the Songs tab showing its first rows
// after it is opened, and the library search's results for each keystroke of a typed word (its lists prepared when
// the field took the keys), beside parsing the same file and filtering the same titles directly in the same run.
// Prints each step's time and the ratio.
#include "media-library/CVNIMediaLibrary.h"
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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

int kTracks = 50000;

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

// The direct way: the songs' titles folded and sorted.
void sortTitles(const std::shared_ptr<CVNIMediaLibrary>& library) {
    const auto items = ITunesQueries::songs(library)->items();
    std::vector<QString> titles;
    titles.reserve(items->size());
    for (const auto& item : *items)
        titles.push_back(item->title().toCaseFolded());
    std::sort(titles.begin(), titles.end());
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && std::atoi(argv[1]) > 0)
        kTracks = std::atoi(argv[1]);
    platform::log::setEchoToStderr(false);
    QTemporaryDir temporary;
    QDir dir(temporary.path());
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
    auto services = std::make_shared<Services>();
    services->store = store;
    CVNPaneServices::install(services);
    std::printf("%d tracks\n%-44s %10s %10s %9s\n", kTracks, "step", "view ms", "direct ms", "ratio");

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

    // Typing into the library search, one keystroke at a time.
    auto search = MacAudioBaseViewController::make<MediaSearchViewController>();
    search->view()->show();
    std::vector<QString> plain;
    const auto items = ITunesQueries::songs(library)->items();
    for (const auto& item : *items)
        plain.push_back(item->title());
    // The field takes the keys: the search's lists are sorted and folded before the first keystroke.
    timer.restart();
    search->prepareSearch();
    ITunesBaseViewController::itunesLibraryBackgroundQueue()->sync([] {});
    const double prepared = msSince(timer);
    timer.restart();
    sortTitles(library);
    report("search field focused: lists prepared", prepared, msSince(timer));
    const QString word = QStringLiteral("song 12 b");
    double worst = 0, worstRatio = 0;
    for (int n = 1; n <= word.size(); ++n) {
        const QString typed = word.left(n);
        timer.restart();
        const int before = search->deliveredSearches();
        search->updateForFilterString(typed);
        until([&] { return search->deliveredSearches() > before; });
        search->tableView()->viewport()->repaint();
        const double ms = msSince(timer);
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
    std::printf("goals: rows within 500 ms (%.0f ms); each keystroke within 50 ms (worst %.1f ms, %.1fx)\n", shown,
                worst, worstRatio);
    search.reset();
    songs.reset();
    platform::DispatchQueue::drainMainQueue();
    CVNPaneServices::install(nullptr);
    return 0;
}
