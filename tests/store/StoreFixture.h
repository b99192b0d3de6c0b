/*
 * Opens a real store controller in a temporary folder, with fakes for alerts, delays, library
 * repairs, the music library and process exit. options() wires the fakes in, open() creates the
 * controller and waits until it reports ready, and close() lets queued work finish before dropping
 * the controller and the shared objects. Fakes and folder outlive the controller, so reopen()
 * works on the same folder and a test can still read what was recorded.
 */
#pragma once

#include "model/CVNConfigDataProvider.h"
#include "model/CVNMediaStoreLookup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"
#include "support/TestSupport.h"
#include "utilities/CVNCoreDataManager.h"
#include "utilities/CVNPersistentIDManager.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

// Alerts as the user would see them; answers with the chosen button.
class FakeAlerts : public CVNStoreAlertPresenter {
public:
    struct Shown {
        QString title, message;
        QStringList buttons;
    };
    std::mutex lock;
    QList<Shown> shown;
    int answer = 0;
    // When false, completions are kept in waiting for the test to call, so the alert stays
    // unanswered meanwhile.
    bool answerAtOnce = true;
    QList<Completion> waiting;

    void showAlert(const QString& title, const QString& message, const QStringList& buttons,
                   Completion completion) override {
        std::lock_guard guard(lock);
        shown.append({title, message, buttons});
        if (answerAtOnce && completion)
            completion(answer);
        else
            waiting.append(std::move(completion));
    }
    qsizetype count() {
        std::lock_guard guard(lock);
        return shown.size();
    }
};

// Delayed calls on a clock the test advances.
class FakeScheduler : public CVNDelayScheduler {
public:
    std::chrono::milliseconds now{0};
    std::map<Token, std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
    Token next = 0;

    Token schedule(std::chrono::milliseconds delay, std::function<void()> block) override {
        // The due time is absolute. Tokens start at 1, so 0 never names a call.
        pending[++next] = {now + delay, std::move(block)};
        return next;
    }
    void cancel(Token token) override { pending.erase(token); }
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            // The earliest due time wins; the strict comparison over rising tokens runs calls with
            // equal times in the order they were scheduled.
            auto due = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->second.first <= until && (due == pending.end() || it->second.first < due->second.first))
                    due = it;
            if (due == pending.end())
                break;
            // The clock stops at each due time, so delays asked for by a block count from there:
            // in advance(100) from 0, a block due at 30 that schedules 50 more gets 80 and runs in
            // this call, while 80 more gives 110 and stays pending.
            now = due->second.first;
            // Moved out and erased before the call, so the block can itself schedule or cancel.
            auto block = std::move(due->second.second);
            pending.erase(due);
            block();
        }
        now = until;
    }
};

// Counts the repairs the store asks for after a library change.
class CountingMaintenance : public CVNLibraryMaintenance {
public:
    std::atomic<int> cleanups{0};
    std::atomic<int> scans{0};
    bool cleanupObjectsWithNoRelationshipsInContext(const ContextPtr&) override {
        ++cleanups;
        return false;
    }
    bool addMildForApplicableFilesRelativeToPath(const QString&, const QString&, bool, const ContextPtr&) override {
        ++scans;
        return false;
    }
};

// A music library the test fills; its change callback is the one the store connects.
class FakeMusicLibrary : public CVNMusicLibraryBridge {
public:
    QHash<qint64, std::shared_ptr<CVNIMediaItem>> items;
    std::function<void()> onChange;
    std::shared_ptr<CVNIMediaItem> mpMediaItemFromPersistentID(const QVariant& pid) override {
        // Gives a null pointer for an identifier the test has not filled in; one that does not
        // convert to a number is looked up as 0.
        return items.value(pid.toLongLong());
    }
    void connectLibraryChanges(std::function<void()> callback) override { onChange = std::move(callback); }
};

// Records every status the controller announces, from whichever thread announces it.
class StatusRecorder : public platform::Object {
public:
    std::mutex lock;
    QList<int> seen;
    // Reads the status at the moment of the call rather than from the change; the cast requires
    // that only a CVNMediaController is observed.
    void observeValueForKeyPath(const QString&, platform::Object* object, const platform::KeyValueChange&,
                                void*) override {
        std::lock_guard guard(lock);
        seen.append(static_cast<CVNMediaController*>(object)->status());
    }
    QList<int> statuses() {
        std::lock_guard guard(lock);
        return seen;
    }
};

// A store controller on a temporary library folder with fake alerts, clock, library and exit.
struct StoreFixture : ::testing::Test {
    // Members are built from top to bottom: the paths and defaults below need this folder, which
    // is also removed last, after the controller.
    QTemporaryDir dir;
    QString libraryDir = dir.filePath(QStringLiteral("Library"));
    QString storePath = libraryDir + QStringLiteral("/Tessalin.sqlite");
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<CountingMaintenance> maintenance = std::make_shared<CountingMaintenance>();
    std::shared_ptr<FakeMusicLibrary> library = std::make_shared<FakeMusicLibrary>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial(QStringLiteral("ipodcache"));
    QList<int> exitCodes;
    bool cleanExit = true;
    std::shared_ptr<CVNMediaController> controller;

    void SetUp() override {
        QDir().mkpath(libraryDir);
        CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
        // A process holds one store and the registry its lists' identifiers; each test opens a store of its own.
        CVNPersistentIDManager::sharedPersistentIDManager().removeAllPersistentIDsInDomain(
            CVNPersistentIDManager::kMediaPlaylistDomain);
    }
    void TearDown() override { close(); }

    CVNMediaController::Options options() {
        CVNMediaController::Options o;
        o.libraryDirectory = libraryDir;
        o.criticalDataDirectory = dir.filePath(QStringLiteral("Documents"));
        o.offlineDataDirectory = dir.filePath(QStringLiteral("Private Documents"));
        o.cachedDataDirectory = dir.filePath(QStringLiteral("Caches"));
        o.homePath = dir.path();
        o.defaults = &defaults;
        o.alertPresenter = alerts;
        o.scheduler = scheduler;
        o.libraryMaintenance = maintenance;
        o.musicLibrary = library;
        o.exitHandler = [this](int code) { exitCodes.append(code); };
        // Read when the controller asks, so cleanExit may be set at any time before that.
        o.previousRunEndedCleanly = [this] { return cleanExit; };
        o.maintenanceQueue = queue;
        return o;
    }
    // Opens the store and waits for the maintenance to finish.
    void open() {
        controller = CVNMediaController::create(options());
        waitReady();
    }
    void waitReady() {
        // A failed assertion leaves only this method; the caller goes on.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return controller->status() == CVNMediaControllerStatusReady; }));
        // What the maintenance queued on the main queue before it reported ready.
        queue->sync([] {});
        // The empty block has passed the serial queue, so its earlier jobs are done and what they
        // posted to the main queue can be drained.
        platform::DispatchQueue::drainMainQueue();
        vtest::runMainLoopFor(std::chrono::milliseconds(20));
    }
    void saveSync() {
        platform::StoreError error;
        ASSERT_TRUE(controller->managedObjectContext()->save(&error)) << error.description().toStdString();
    }
    void close() {
        if (!controller)
            return;
        // The order matters: maintenance jobs finish first, as they may post to the main queue,
        // which is then drained while the controller still exists. The shared objects are cleared
        // last so that the next store starts without them.
        queue->sync([] {});
        platform::DispatchQueue::drainMainQueue(); // queued saves and alerts
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        controller.reset();
        CVNCoreDataManager::resetSharedCoreDataManagerForTesting();
        CVNMediaStoreLookup::setShared({});
        CVNConfigDataProvider::setSharedProvider({});
    }
    void reopen() {
        // close() only runs saves already queued, so other edits are written here first.
        saveSync();
        close();
        open();
    }
    platform::ManagedObjectContextPtr context() { return controller->managedObjectContext(); }
};
