/*
 * Connects the online services to the application at startup: download handling, the downloads
 * window, the Lessons menu and usage reporting. The services are given callbacks that hold the
 * delegate, controller, catalogue and queue weakly or look them up when called, so they do nothing
 * harmful to lifetimes by being stored. The hooks in AppServices are shared by three steps, each
 * of which copies the current set, changes its own entries and stores it back. When the
 * application is about to quit, the windows are released first and then the shared services.
 */
#include "online/OnlineServices.h"

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "model/ZOVStats.h"
#include "online/CVNDownloadsWindowController.h"
#include "online/CVNURLDownloadManager.h"
#include "online/MacLessonMenuViewControllers.h"
#include "online/OnlineNetwork.h"
#include "online/PartnersDataController.h"
#include "online/VelloraDownloadURLHandler.h"
#include "online/ZOVManager.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QApplication>
#include <QMenu>

namespace {
QString tr(const QString& text) {
    return platform::localizedString(text);
}

// The controller takes its partners as variants; the menu item maker below unpacks the same
// pointer type from them.
QVariantList partnerVariants(const QList<PartnerData::Ptr>& partners) {
    QVariantList list;
    for (const auto& partner : partners)
        list.append(QVariant::fromValue(partner));
    return list;
}

// The Lessons menu follows the catalogue; its commands go to the catalogue (the partner page opens here).
void installLessons(const std::weak_ptr<AppController>& weakController) {
    auto catalogue = PartnersDataController::sharedPartnersDataController();
    std::weak_ptr<PartnersDataController> weakCatalogue = catalogue;
    // The maker returns null for a variant that holds no partner. Otherwise the menu becomes the
    // parent of the new item.
    if (auto controller = weakController.lock())
        controller->lessonPartnerMenuItemMaker = [](const QVariant& partner, bool isFirst, QMenu* menu) -> QAction* {
            const auto data = partner.value<PartnerData::Ptr>();
            return data ? MacLessonPartnerMenuViewController::menuItemFromViewControllerForPartnerData(data, isFirst,
                                                                                                       menu)
                        : nullptr;
        };
    // Hands the complete current partner list to the controller, and does nothing once either side
    // is gone.
    auto rebuild = [weakController, weakCatalogue] {
        auto controller = weakController.lock();
        auto c = weakCatalogue.lock();
        if (controller && c)
            controller->setPartnerDataArray(partnerVariants(c->partnerDataArray()));
    };
    // The observer ignores which partner or lesson changed and passes on the whole list. The
    // catalogue stores this callback, so the weak reference inside it keeps the catalogue from
    // owning itself.
    catalogue->addChangeObserver([rebuild](const PartnerData::Ptr&, const PartnerLessonData::Ptr&) { rebuild(); });
    auto& commands = MacLessonMenuCommands::shared();
    commands.goToPartnerWebsite = [weakCatalogue](const PartnerData::Ptr& partner) {
        // The address comes from the catalogue data, so it must be http or https with a host
        // before it goes to the browser.
        if (auto c = weakCatalogue.lock(); c && c->openURL && OnlineNetwork::isFetchableURL(partner->webPageURL))
            c->openURL(partner->webPageURL);
    };
    commands.downloadLessonSong = [weakCatalogue](const PartnerLessonData::Ptr& lesson) {
        if (auto c = weakCatalogue.lock())
            c->downloadSongFromPartnerLessonData(lesson, {});
    };
    // This copies the handler assigned just above, so that assignment has to come first. Both song
    // commands then run the same catalogue call.
    commands.downloadLessonSongFromStore = commands.downloadLessonSong;
    commands.takeLesson = [weakCatalogue](const PartnerLessonData::Ptr& lesson) {
        if (auto c = weakCatalogue.lock())
            c->openLessonURLFromPartnerLessonData(lesson);
    };
    commands.downloadLessonMarks = [weakCatalogue](const PartnerLessonData::Ptr& lesson) {
        if (auto c = weakCatalogue.lock())
            c->downloadMarksFromPartnerLessonData(lesson, {});
    };
    // Starting from the current hooks keeps the entries that other steps have set; storing a fresh
    // object would wipe them.
    AppServices::OnlineHooks hooks = AppServices::onlineHooks();
    hooks.lessonsRefresh = [weakCatalogue, rebuild] {
        if (auto c = weakCatalogue.lock()) {
            // The menu is rebuilt right after the refresh is started, with whatever the catalogue
            // holds at that point. Later changes arrive through the change observer.
            c->refresh();
            rebuild();
        }
    };
    AppServices::setOnlineHooks(std::move(hooks));
}

void installUsageReporting(const std::shared_ptr<AppDelegate>& delegate) {
    auto reporter = ZOVManager::sharedZOVManager();
    // The current song is observed from here only if reporting is already active and there is a
    // delegate to supply the playback controller.
    if (reporter->isActive() && delegate)
        reporter->observeCurrentSong(delegate->audioPlaybackController());
    AppServices::OnlineHooks hooks = AppServices::onlineHooks();
    // These hooks look up the shared manager on each call instead of capturing the pointer, so
    // they do not keep it alive past the reset at quit.
    hooks.usageReporterActivate = [] { ZOVManager::sharedZOVManager()->activate(); };
    hooks.usageReporterDeactivate = [] { ZOVManager::sharedZOVManager()->deactivate(); };
    hooks.usageReporterAddUpgradeEvent = [](const QString& version) {
        ZOVManager::sharedZOVManager()->addUpgradeEvent(version);
    };
    // One collector for the whole process: the records and the shell reach it through the shared slot.
    if (!ZOVStats::shared())
        ZOVStats::setShared(std::make_shared<ZOVStats>(
            [](const QVariantList& events) { ZOVManager::sharedZOVManager()->addUserEvents(events); }));
    hooks.usageStatsAddEvent = [](const QString& name, const QVariantMap& value) {
        // Without a shared collector the event is dropped.
        if (const auto stats = ZOVStats::shared())
            stats->addEventNamed(name, value);
    };
    AppServices::setOnlineHooks(std::move(hooks));
}
} // namespace

void installOnlineServices(const std::shared_ptr<AppDelegate>& delegate,
                           const std::shared_ptr<AppController>& controller) {
    std::weak_ptr<AppDelegate> weakDelegate = delegate;
    std::weak_ptr<AppController> weakController = controller;
    auto& handler = VelloraDownloadURLHandler::shared();
    // Downloads are imported one at a time, like every other opened file.
    handler.openFile = [weakDelegate](const QUrl& file) {
        // A URL that is not a local file is ignored, as is a download that finishes after the
        // delegate is gone.
        if (auto d = weakDelegate.lock(); d && file.isLocalFile())
            d->applicationOpenFile(file.toLocalFile());
    };
    // The decision comes back through the callback when a button is pressed: Cancel answers false
    // and Apply answers true. The host is named in the question so that the user can judge where
    // the settings came from.
    handler.confirmSettingsFromHost = [](const QString& host, std::function<void(bool)> answer) {
        CVNLog(QStringLiteral("Asking to apply song settings from %1").arg(host));
        PRPAlertView::showWithTitle(
            tr(QStringLiteral("Apply Song Settings?")),
            tr(QStringLiteral("The song settings were downloaded from %1. Apply them only if you trust this site."))
                .arg(host),
            tr(QStringLiteral("Cancel")), [answer](PRPAlertView&) { answer(false); }, tr(QStringLiteral("Apply")),
            [answer](PRPAlertView&) { answer(true); });
    };
    handler.alert = [](const QString& title, const QString& message) {
        CVNLog(QStringLiteral("Download alert: %1").arg(message));
        PRPAlertView::showWithTitle(title, message, tr(QStringLiteral("OK")));
    };

    auto downloads = CVNURLDownloadManager::sharedCVNURLDownloadManager();
    // Finished downloads that rely on the default completion go to the same handler that was set
    // up above, so its callbacks are assigned first.
    downloads->setDefaultCompletionBlock(
        [](const CVNURLDownload::Ptr& download) { VelloraDownloadURLHandler::shared().defaultCompletion(download); });

    // The downloads window follows the queue while it is open.
    static std::unique_ptr<CVNDownloadsWindowController> downloadsWindow;
    std::weak_ptr<CVNURLDownloadManager> weakDownloads = downloads;
    // The window asks for its rows through this function and does not own the queue; once the
    // queue is gone it gets an empty list.
    downloadsWindow = std::make_unique<CVNDownloadsWindowController>([weakDownloads] {
        auto queue = weakDownloads.lock();
        return queue ? queue->downloads() : QList<CVNURLDownload::Ptr>();
    });
    // The windows go before the application object does.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        // After this reset the pointer is null, which the downloads observer and the showDownloads
        // hook test before use, so late calls from either have no effect.
        downloadsWindow.reset();
        VelloraDownloadURLHandler::shared().releaseWindows();
        // The queue's last list write runs while its save queue still exists.
        PartnersDataController::setShared(nullptr);
        CVNURLDownloadManager::setShared(nullptr);
        ZOVManager::setShared(nullptr);
    });
    // The static window pointer needs no capture, and the observer sees its current value at each
    // change of the queue.
    downloads->setDownloadsObserver([] {
        if (downloadsWindow)
            downloadsWindow->scheduleReload();
    });
    AppServices::OnlineHooks hooks = AppServices::onlineHooks();
    hooks.handleApplicationURL = [](const QUrl& url) {
        return VelloraDownloadURLHandler::shared().handleVelloraDownloadURL(url);
    };
    hooks.showDownloads = [] {
        if (!downloadsWindow)
            return;
        // The rows are reloaded before the window appears, so it opens with the current queue and
        // the count traced below matches it.
        downloadsWindow->reloadRows();
        downloadsWindow->showWindow();
        CVNTrace(QStringLiteral("Showing the downloads window with %1 rows").arg(downloadsWindow->rowCount()));
    };
    AppServices::setOnlineHooks(std::move(hooks));
    // Both calls read the hooks again, so the ones stored just above must already be in place to
    // be carried along.
    installLessons(weakController);
    installUsageReporting(delegate);
}
