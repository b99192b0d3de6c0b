#include "backup/VelloraAutomaticBackupWriter.h"

#include "backup/VelloraAutomaticBackupCoverage.h"
#include "backup/VelloraCloudSyncController.h"
#include "backup/VelloraStoreSnapshotExport.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNHeapTrim.h"

#include <QDir>
#include <QFile>

namespace {
// A listing pass of the backup folder may still run when a pass wants to compare with the newest backup.
constexpr auto kListingWait = std::chrono::minutes(2);
} // namespace

VelloraAutomaticBackupWriter::VelloraAutomaticBackupWriter(VelloraCloudSyncController& service,
                                                           VelloraAutomaticBackupCoverage& coverage, Settings settings)
    : m_service(service), m_coverage(coverage), m_settings(std::move(settings)) {
    // Copies a killed run left behind.
    QDir scratch(m_settings.scratchFolder);
    for (const QString& name : scratch.entryList({QStringLiteral("store-copy-*")}, QDir::Files))
        QFile::remove(scratch.filePath(name));
}

VelloraAutomaticBackupWriter::~VelloraAutomaticBackupWriter() {
    stop();
}

bool VelloraAutomaticBackupWriter::writesInBackground() const {
    return m_settings.songCount && m_settings.songCount() >= m_settings.smallestLibrary;
}

QString VelloraAutomaticBackupWriter::newestBackupKey() const {
    return VelloraAutomaticBackupCoverage::newestBackupIn(m_service.backupFolder());
}

void VelloraAutomaticBackupWriter::storeChanged() {
    // Saves come from the main context; the delay is kept on the main queue all the same. A small library's
    // backup is the quit's: no delay is armed that would wake a paused window for nothing (the save that makes the
    // library large enough arms it).
    std::weak_ptr<int> alive = m_alive;
    platform::DispatchQueue::main()->async([this, alive] {
        if (alive.lock() && writesInBackground())
            scheduleAfterSettling(true);
    });
}

void VelloraAutomaticBackupWriter::runStarted() {
    scheduleAfterSettling(false);
}

void VelloraAutomaticBackupWriter::scheduleAfterSettling(bool replacing) {
    const quint64 timer = ++m_timer;
    std::weak_ptr<int> alive = m_alive;
    platform::DispatchQueue::main()->after(m_settings.settle, [this, alive, timer, replacing] {
        if (!alive.lock() || timer != m_timer)
            return; // a later change moved the pass on
        if (m_settings.storePath().isEmpty()) {
            scheduleAfterSettling(replacing); // the store is not open yet
            return;
        }
        if (!writesInBackground() || (!replacing && m_coverage.covers(newestBackupKey())))
            return;
        startPass(replacing);
    });
}

void VelloraAutomaticBackupWriter::startPass(bool replacing) {
    if (m_thread.joinable()) {
        std::lock_guard guard(m_resultLock);
        if (!m_result) {
            m_again = true; // what changed meanwhile gets a pass of its own
            return;
        }
    }
    collect();
    const QString storePath = m_settings.storePath();
    if (storePath.isEmpty())
        return;
    m_cancel = false;
    m_again = false;
    CVNLog(QStringLiteral("Writing the automatic backup in the background"));
    m_thread = std::thread(&VelloraAutomaticBackupWriter::run, this, storePath, replacing,
                           replacing ? m_runKey : QString(), m_coverage.changeCount());
}

void VelloraAutomaticBackupWriter::run(QString storePath, bool ofThisRun, QString replacing, quint64 changesAtStart) {
    platform::CancellationScope scope(m_cancel);
    Pass pass;
    pass.ofThisRun = ofThisRun;
    const auto reach = [this](Step step) {
        if (m_settings.stepReached)
            m_settings.stepReached(step);
        return !m_cancel.load();
    };
    std::optional<QVariantMap> configuration;
    if (reach(Step::Copying))
        configuration = VelloraStoreSnapshotExport::exportStore(storePath, m_settings.scratchFolder, &pass.failure);
    if (configuration && reach(Step::Writing)) {
        // With this run's earlier backup still there while the new one is written, one more is kept for a moment.
        const quint32 keep = VelloraCloudSyncController::kMaxAutomaticBackupsPerHost + (replacing.isEmpty() ? 0 : 1);
        pass.written = m_service.createAutomatedConfigBackup(kListingWait, &pass.holding, &*configuration, keep);
        if (pass.written && !replacing.isEmpty() && replacing != pass.written->key())
            m_service.removeBackupForKey(replacing);
        if (!pass.holding && pass.failure.isEmpty())
            pass.failure = QStringLiteral("no backup written");
    }
    pass.cancelled = m_cancel.load();
    if (pass.cancelled) {
        pass.failure = QStringLiteral("cancelled");
        pass.holding.reset(); // a backup written at the last moment stands, but is not taken to hold the store
    }
    configuration.reset();
    // The pass read and wrote a few hundred megabytes in this thread's heap: handed back, not kept resident.
    cvnReturnFreedHeapToSystem();
    pass.changesAtStart = changesAtStart; // whether the store changed since is the main thread's to tell
    {
        std::lock_guard guard(m_resultLock);
        m_result = std::move(pass);
    }
    std::weak_ptr<int> alive = m_alive;
    platform::DispatchQueue::main()->async([this, alive] {
        if (alive.lock())
            collect();
    });
}

void VelloraAutomaticBackupWriter::collect() {
    std::optional<Pass> pass;
    {
        std::lock_guard guard(m_resultLock);
        pass.swap(m_result);
    }
    if (!pass)
        return;
    if (m_thread.joinable())
        m_thread.join();
    pass->heldStore = pass->holding && pass->changesAtStart == m_coverage.changeCount();
    if (pass->heldStore)
        m_coverage.noteCoveredBy(pass->holding->key());
    if (pass->written && pass->ofThisRun)
        m_runKey = pass->written->key();
    if (pass->written)
        CVNLog(QStringLiteral("Wrote the automatic backup %1 in the background").arg(pass->written->key()));
    else if (pass->holding)
        CVNLog(QStringLiteral("The backup %1 holds the store as saved").arg(pass->holding->key()));
    else
        CVNLog(QStringLiteral("No automatic backup in the background: %1").arg(pass->failure));
    m_lastPass = std::move(pass);
    if (m_again && !m_lastPass->cancelled)
        startPass(true);
}

void VelloraAutomaticBackupWriter::stop() {
    ++m_timer; // no pass starts after the quit
    m_again = false;
    if (!m_thread.joinable())
        return;
    m_cancel = true;
    m_thread.join();
    collect();
}

std::optional<VelloraAutomaticBackupWriter::Pass> VelloraAutomaticBackupWriter::waitForPass() {
    if (!m_thread.joinable())
        return std::nullopt;
    m_thread.join();
    collect();
    return m_lastPass;
}
