#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

bool isMainThread();

// A queue of callbacks. Serial queues run one callback at a time, in order, on a worker thread of their own;
// the main queue runs on the Qt event loop of the main thread; the global queue runs callbacks in parallel.
// A queue stays alive while callbacks are pending on it.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;

    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> createSerial(const QString& label);
    // The queue whose callback is running on this thread (the main queue on the main thread), or null.
    static std::shared_ptr<DispatchQueue> current();

    ~DispatchQueue();

    const QString& label() const { return m_label; }
    bool isMain() const { return m_kind == Kind::Main; }
    bool isCurrent() const;

    void async(Block block);
    // Returns after the callback has run; runs it inline when called from this queue.
    void sync(const Block& block);
    // As sync, but on the main thread the main queue's callbacks keep running while it waits: the block may
    // itself wait for one (work on a main-queue context).
    void syncServingMain(const Block& block);
    void after(std::chrono::milliseconds delay, Block block);

    // Counted: as many resumes as suspends let callbacks start again. A running callback finishes.
    void suspend();
    void resume();

    // Queue-specific values, compared by key address.
    void setSpecific(const void* key, void* value);
    void* getSpecific(const void* key) const;
    // The value for the key on the queue running this thread.
    static void* getCurrentSpecific(const void* key);

    // Runs the main-queue callbacks posted so far (for code that waits on the main thread outside the loop).
    static void drainMainQueue();

    struct Worker;

private:
    enum class Kind { Main, Serial, Concurrent };
    DispatchQueue(Kind kind, QString label, int threads);
    void start();
    static bool runOneMain();
    static void postRunOneMain();

    Kind m_kind;
    QString m_label;
    int m_threads;
    std::shared_ptr<Worker> m_worker;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

} // namespace platform
