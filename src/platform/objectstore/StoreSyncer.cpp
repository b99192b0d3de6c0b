#include "platform/objectstore/StoreSyncer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

namespace platform {

namespace {

// A log this long (about 4 MB of pages) is copied into the file: reads look through a short log, and the file
// holds what a power loss must find without the log.
constexpr int kCheckpointFrames = 1000;
// How long the end of the syncer waits for a disk that does not answer before it leaves the round to the process.
constexpr auto kStopBound = std::chrono::seconds(10);

} // namespace

struct StoreSyncer::State {
    QString path;
    sqlite3* db = nullptr;
    std::mutex lock;
    std::condition_variable wake; // work or the stop
    std::condition_variable done; // a round finished, or the thread ended
    quint64 announced = 0;        // commits told of
    quint64 synced = 0;           // commits covered by a finished round
    int frames = 0;               // in the log after the last commit told of
    quint64 fileWanted = 0;       // requests to copy the log into the file
    quint64 fileDone = 0;
    quint64 rounds = 0;
    bool stop = false;
    bool exited = false;
    bool failed = false;
    std::optional<StoreError> unreported; // a failure before anyone listened
    FailureHandler onFailure;

    StoreError failure(int code, const QString& what, int systemErrno) const {
        QVariantMap info;
        info.insert(StoreFilePathErrorKey, path);
        info.insert(StoreSQLiteErrorCodeKey, code);
        QString reason = QString::fromUtf8(sqlite3_errstr(code));
        if (systemErrno != 0)
            reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemErrno)));
        info.insert(StoreSQLiteErrorMessageKey, reason);
        return StoreError::make(StoreSaveError, what, info);
    }

    // The log through this connection's own handle of it: the same file the store's connection appends to.
    std::optional<StoreError> syncLog() {
        sqlite3_file* log = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
            !log->pMethods) {
            // The handle opens with this connection's first read of the log.
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
                !log->pMethods)
                return failure(SQLITE_CANTOPEN, QStringLiteral("Could not open the store's log to sync it."), 0);
        }
        errno = 0;
        const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
        const int systemErrno = errno;
        if (rc != SQLITE_OK)
            return failure(rc, QStringLiteral("Could not write the store's changes to the disk."), systemErrno);
        return std::nullopt;
    }

    // A new log's first frame, written here so that SQLite syncs its header on this thread: a commit after a
    // complete checkpoint would otherwise start the log, and sync, on the committing thread. The frame is the
    // user version written back as it is. A writer holding the file is no failure: the next round tries again.
    std::optional<StoreError> startLog() {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::nullopt;
        int version = 0;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
        if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        const QByteArray write = QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(version);
        rc = sqlite3_exec(db, write.constData(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const int systemErrno = sqlite3_system_errno(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            const int primary = rc & 0xff;
            if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
                return failure(rc, QStringLiteral("Could not start the store's log."), systemErrno);
        }
        return std::nullopt;
    }

    // Copies the log into the file (syncing the log first and the file after); starts a new log when all of it
    // went in and the run goes on. Readers in the way leave the rest to a later round.
    std::optional<StoreError> checkpoint(int mode, bool thenStartLog) {
        int log = 0, copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", mode, &log, &copied);
        const int primary = rc & 0xff;
        if (rc != SQLITE_OK && primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            return failure(rc, QStringLiteral("Could not copy the store's log into its file."),
                           sqlite3_system_errno(db));
        if (rc == SQLITE_OK && thenStartLog && log == copied)
            return startLog();
        return std::nullopt;
    }

    // The log's name in its folder, once: SQLite syncs the folder of a log it made through the handle that made
    // it, the store's, which no longer syncs.
    void syncFolder() const {
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    void report(std::unique_lock<std::mutex>& guard, const StoreError& error) {
        failed = true;
        FailureHandler handler = onFailure;
        if (!handler)
            unreported = error;
        guard.unlock();
        if (handler)
            handler(error);
        guard.lock();
    }

    static void run(const std::shared_ptr<State>& s) {
        pthread_setname_np(pthread_self(), "store sync");
        std::unique_lock guard(s->lock);
        {
            guard.unlock();
            // A log that is empty or wholly in the file is started here, before the store's first commit.
            auto failure = s->checkpoint(SQLITE_CHECKPOINT_PASSIVE, true);
            s->syncFolder();
            guard.lock();
            ++s->rounds;
            if (failure)
                s->report(guard, *failure);
            s->done.notify_all();
        }
        for (;;) {
            s->wake.wait(guard, [&] { return s->stop || s->announced > s->synced || s->fileWanted > s->fileDone; });
            if (s->announced == s->synced && s->fileWanted == s->fileDone)
                break; // stopped with nothing left
            const quint64 target = s->announced;
            const quint64 fileTarget = s->fileWanted;
            const bool intoFile = fileTarget > s->fileDone;
            const bool grown = s->frames >= kCheckpointFrames;
            guard.unlock();
            auto failure = s->syncLog();
            if (!failure && intoFile)
                failure = s->checkpoint(SQLITE_CHECKPOINT_TRUNCATE, false);
            else if (!failure && grown)
                failure = s->checkpoint(SQLITE_CHECKPOINT_PASSIVE, true);
            guard.lock();
            ++s->rounds;
            s->synced = std::max(s->synced, target);
            if (intoFile)
                s->fileDone = std::max(s->fileDone, fileTarget);
            if (failure)
                s->report(guard, *failure);
            s->done.notify_all();
        }
        sqlite3_close(s->db);
        s->db = nullptr;
        s->exited = true;
        s->done.notify_all();
    }
};

std::unique_ptr<StoreSyncer> StoreSyncer::start(const QString& path, StoreError* error) {
    auto state = std::make_shared<State>();
    state->path = path;
    const auto fail = [&](int rc, const QString& what) {
        if (error)
            *error = state->failure(rc, what, 0);
        sqlite3_close(state->db);
        return nullptr;
    };
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &state->db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc, QStringLiteral("Could not open the store a second time to sync it."));
    sqlite3_extended_result_codes(state->db, 0);
    sqlite3_busy_timeout(state->db, 5000);
    // Checkpoints only when told; they sync the log before copying it and the file after.
    sqlite3_wal_autocheckpoint(state->db, 0);
    rc = sqlite3_exec(state->db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (rc == SQLITE_OK && (rc = sqlite3_prepare_v2(state->db, "PRAGMA journal_mode", -1, &st, nullptr)) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        wal = qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    sqlite3_finalize(st);
    if (rc != SQLITE_OK)
        return fail(rc, QStringLiteral("Could not read the store a second time to sync it."));
    if (!wal)
        return fail(SQLITE_MISUSE, QStringLiteral("The store does not write a log."));
    std::unique_ptr<StoreSyncer> syncer(new StoreSyncer);
    syncer->m_state = state;
    syncer->m_thread = std::thread([state] { State::run(state); });
    return syncer;
}

StoreSyncer::~StoreSyncer() {
    if (!m_state)
        return;
    std::unique_lock guard(m_state->lock);
    m_state->stop = true;
    m_state->wake.notify_all();
    const bool ended = m_state->done.wait_for(guard, kStopBound, [&] { return m_state->exited; });
    guard.unlock();
    if (ended)
        m_thread.join();
    else
        m_thread.detach(); // it keeps its state, and closes its connection when the disk answers
}

void StoreSyncer::committed(int frames) {
    {
        std::lock_guard guard(m_state->lock);
        ++m_state->announced;
        m_state->frames = frames;
    }
    m_state->wake.notify_one();
}

bool StoreSyncer::settle(std::chrono::milliseconds bound, bool intoFile) {
    std::unique_lock guard(m_state->lock);
    const quint64 target = m_state->announced;
    const quint64 fileTarget = intoFile ? ++m_state->fileWanted : 0;
    m_state->wake.notify_one();
    const bool reached = m_state->done.wait_for(guard, bound, [&] {
        return m_state->exited ||
               (m_state->synced >= target && (!intoFile || m_state->fileDone >= fileTarget));
    });
    return reached && m_state->synced >= target && (!intoFile || m_state->fileDone >= fileTarget) &&
           !m_state->failed;
}

void StoreSyncer::setFailureHandler(FailureHandler handler) {
    std::optional<StoreError> pending;
    {
        std::lock_guard guard(m_state->lock);
        m_state->onFailure = handler;
        pending.swap(m_state->unreported);
    }
    if (pending && handler)
        handler(*pending);
}

quint64 StoreSyncer::roundsDone() const {
    std::lock_guard guard(m_state->lock);
    return m_state->rounds;
}

} // namespace platform
