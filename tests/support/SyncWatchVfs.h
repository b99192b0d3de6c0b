/*
 * Registers a SQLite VFS that wraps the default one and puts its own sync in front of the files
 * opened through it. Opening places the real file's object right behind a small wrapper; the other
 * file methods pass on to that object, while a sync is counted by thread and, off the main thread,
 * can wait at a gate or fail. SQLite calls plain functions, so these find the counters and the
 * gate through one static pointer, which allows one live instance at a time. Create it on the
 * thread that is to count as main, before opening a database.
 */
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vtest {

// The default SQLite file system for a test's lifetime, over the real one, watching every sync of a file: how many
// the main thread asked for and how many other threads did, with a gate that holds the other threads' syncs (a
// disk that does not answer) and a switch that fails them (a disk that reports an error).
class SyncWatchVfs {
public:
    SyncWatchVfs() {
        m_real = sqlite3_vfs_find(nullptr);
        // The copy keeps the real VFS's other callbacks, so opening is the one operation that has
        // to be replaced.
        m_vfs = *m_real;
        m_vfs.zName = "vellora-sync-watch";
        // SQLite allocates this many bytes per file: the wrapper first, then the room the real VFS
        // asks for.
        m_vfs.szOsFile = int(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &SyncWatchVfs::open;
        s_current = this;
        m_main = std::this_thread::get_id();
        // The 1 makes it the default, so a connection that names no VFS goes through it.
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SyncWatchVfs() {
        // Syncs still held at the gate are let go first; nothing else would wake them.
        release();
        sqlite3_vfs_unregister(&m_vfs);
        s_current = nullptr;
    }
    SyncWatchVfs(const SyncWatchVfs&) = delete;
    SyncWatchVfs& operator=(const SyncWatchVfs&) = delete;

    int mainThreadSyncs() const { return m_mainSyncs.load(); }
    int otherThreadSyncs() const { return m_otherSyncs.load(); }
    // Syncs of other threads waiting at the gate now.
    int held() const { return m_held.load(); }
    void hold() {
        std::lock_guard guard(m_lock);
        m_holding = true;
    }
    void release() {
        {
            std::lock_guard guard(m_lock);
            m_holding = false;
        }
        // The lock is dropped before waking, so a woken sync does not run straight into it.
        m_opened.notify_all();
    }
    // Other threads' syncs fail with an I/O error (EIO) from now on.
    void failSyncs(bool on) { m_failing = on; }

private:
    // `base` has to stay first: SQLite knows the file by a pointer to it, and of() casts that
    // pointer back to the wrapper.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };

    static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        File* f = of(file);
        // f + 1 is the first byte behind the wrapper, inside the extra room that szOsFile asked
        // for.
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        const int rc = s_current->m_real->xOpen(s_current->m_real, name, f->real, flags, outFlags);
        // SQLite closes a file whenever pMethods is set, even after a failed open. Copying the
        // real file's null keeps it from closing one that was never set up.
        f->base.pMethods = f->real->pMethods ? &s_methods : nullptr;
        return rc;
    }

    static int sync(sqlite3_file* file, int flags) {
        SyncWatchVfs& w = *s_current;
        if (std::this_thread::get_id() == w.m_main) {
            ++w.m_mainSyncs;
        } else {
            // Counted before the gate, so a held sync shows in both numbers: one sync while
            // holding gives otherThreadSyncs() 1 and held() 1, and after release() 1 and 0.
            ++w.m_otherSyncs;
            std::unique_lock guard(w.m_lock);
            ++w.m_held;
            // Waiting gives up the mutex, so hold() and release() can still take it. With the gate
            // open the predicate is true and the sync passes at once.
            w.m_opened.wait(guard, [&] { return !w.m_holding; });
            --w.m_held;
            // Read after the gate, so a failure switched on while a sync is held applies to that
            // sync too.
            if (w.m_failing) {
                errno = EIO;
                return SQLITE_IOERR_FSYNC;
            }
        }
        // The guard ended with the block above, so the real sync runs without the lock and a slow
        // disk does not block hold() or release().
        return of(file)->real->pMethods->xSync(of(file)->real, flags);
    }

    static int close(sqlite3_file* f) {
        const int rc = of(f)->real->pMethods->xClose(of(f)->real);
        return rc;
    }
// Each signature has to name its file `f`, because the body uses it, and each argument list starts
// with the real file, because the real method must not be given the wrapper.
#define VTEST_FORWARD(name, signature, args)                                                                           \
    static int name signature { return of(f)->real->pMethods->name args; }
    VTEST_FORWARD(xRead, (sqlite3_file * f, void* p, int n, sqlite3_int64 o), (of(f)->real, p, n, o))
    VTEST_FORWARD(xWrite, (sqlite3_file * f, const void* p, int n, sqlite3_int64 o), (of(f)->real, p, n, o))
    VTEST_FORWARD(xTruncate, (sqlite3_file * f, sqlite3_int64 n), (of(f)->real, n))
    VTEST_FORWARD(xFileSize, (sqlite3_file * f, sqlite3_int64 * n), (of(f)->real, n))
    VTEST_FORWARD(xLock, (sqlite3_file * f, int l), (of(f)->real, l))
    VTEST_FORWARD(xUnlock, (sqlite3_file * f, int l), (of(f)->real, l))
    VTEST_FORWARD(xCheckReservedLock, (sqlite3_file * f, int* r), (of(f)->real, r))
    VTEST_FORWARD(xFileControl, (sqlite3_file * f, int op, void* a), (of(f)->real, op, a))
    VTEST_FORWARD(xSectorSize, (sqlite3_file * f), (of(f)->real))
    VTEST_FORWARD(xDeviceCharacteristics, (sqlite3_file * f), (of(f)->real))
    VTEST_FORWARD(xShmMap, (sqlite3_file * f, int i, int n, int w, void volatile** p), (of(f)->real, i, n, w, p))
    VTEST_FORWARD(xShmLock, (sqlite3_file * f, int o, int n, int fl), (of(f)->real, o, n, fl))
    VTEST_FORWARD(xShmUnmap, (sqlite3_file * f, int d), (of(f)->real, d))
    VTEST_FORWARD(xFetch, (sqlite3_file * f, sqlite3_int64 o, int n, void** p), (of(f)->real, o, n, p))
    VTEST_FORWARD(xUnfetch, (sqlite3_file * f, sqlite3_int64 o, void* p), (of(f)->real, o, p))
#undef VTEST_FORWARD
    static void xShmBarrier(sqlite3_file* f) { of(f)->real->pMethods->xShmBarrier(of(f)->real); }

    // Version 3 tells SQLite that the shared-memory and the fetch methods are present. The entries
    // are positional and follow the struct's order.
    static inline const sqlite3_io_methods s_methods = {
        3,      &SyncWatchVfs::close, &SyncWatchVfs::xRead,  &SyncWatchVfs::xWrite, &SyncWatchVfs::xTruncate,
        &sync,  &xFileSize,           &xLock,                &xUnlock,              &xCheckReservedLock,
        &xFileControl, &xSectorSize,  &xDeviceCharacteristics, &xShmMap,            &xShmLock,
        &xShmBarrier,  &xShmUnmap,    &xFetch,               &xUnfetch,
    };
    static inline SyncWatchVfs* s_current = nullptr;

    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    std::thread::id m_main;
    std::atomic<int> m_mainSyncs{0};
    std::atomic<int> m_otherSyncs{0};
    // Changed under m_lock, but atomic so that held() can read it without the lock.
    std::atomic<int> m_held{0};
    std::atomic<bool> m_failing{false};
    std::mutex m_lock;
    std::condition_variable m_opened;
    // Guarded by m_lock, as the wait on m_opened needs; otherwise a release could slip in between
    // the check and the sleep.
    bool m_holding = false;
};

} // namespace vtest
