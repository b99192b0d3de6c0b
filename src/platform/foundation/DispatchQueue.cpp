#include "platform/foundation/DispatchQueue.h"

#include "platform/foundation/Timer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {
// Libraries are loaded and initialized on the main thread, before the program's entry.
const std::thread::id g_mainThread = std::this_thread::get_id();
thread_local DispatchQueue* t_current = nullptr;
} // namespace

bool isMainThread() {
    return std::this_thread::get_id() == g_mainThread;
}

struct DispatchQueue::Worker {
    struct Task {
        Block block;
        std::shared_ptr<DispatchQueue> keepAlive;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    int suspended = 0;
    int running = 0;
    bool released = false;
    bool started = false;
    std::map<const void*, void*> specifics;
    DispatchQueue* queue = nullptr;
    // main queue only: tasks wait here until the event loop picks them up
    bool drainPosted = false;
};

DispatchQueue::DispatchQueue(Kind kind, QString label, int threads)
    : m_kind(kind), m_label(std::move(label)), m_threads(threads), m_worker(std::make_shared<Worker>()) {
    m_worker->queue = this;
}

DispatchQueue::~DispatchQueue() {
    std::lock_guard lock(m_worker->mutex);
    m_worker->released = true;
    m_worker->queue = nullptr;
    m_worker->cv.notify_all();
}

// The main and global queues are never destroyed: threads that outlive main() (the timer clock, workers,
// audio threads) still reach them while the program's statics are being destroyed.
std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const auto* q = new std::shared_ptr<DispatchQueue>(
        new DispatchQueue(Kind::Main, QStringLiteral("com.apple.main-thread"), 0));
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static const auto* q = new std::shared_ptr<DispatchQueue>(
        new DispatchQueue(Kind::Concurrent, QStringLiteral("com.apple.root.default-qos"),
                          std::max(2u, std::thread::hardware_concurrency())));
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const QString& label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Serial, label, 1));
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (t_current)
        return t_current->shared_from_this();
    if (isMainThread())
        return main();
    return {};
}

bool DispatchQueue::isCurrent() const {
    if (m_kind == Kind::Main)
        return isMainThread() && (t_current == nullptr || t_current == this);
    return t_current == this;
}

static void runTask(DispatchQueue* queue, const DispatchQueue::Block& block) {
    DispatchQueue* previous = t_current;
    t_current = queue;
    block();
    t_current = previous;
}

void DispatchQueue::start() {
    // Called with the worker's mutex held.
    if (m_worker->started)
        return;
    m_worker->started = true;
    for (int i = 0; i < m_threads; ++i) {
        std::thread([worker = m_worker, label = m_label] {
            if (auto* self = QThread::currentThread())
                self->setObjectName(label);
            std::unique_lock lock(worker->mutex);
            for (;;) {
                worker->cv.wait(lock, [&] {
                    return (worker->released && worker->tasks.empty()) ||
                           (!worker->tasks.empty() && worker->suspended == 0);
                });
                if (worker->tasks.empty())
                    return;
                Worker::Task task = std::move(worker->tasks.front());
                worker->tasks.pop_front();
                ++worker->running;
                lock.unlock();
                runTask(task.keepAlive.get(), task.block);
                task = {}; // may release the queue
                lock.lock();
                --worker->running;
                if (worker->released && worker->tasks.empty())
                    return;
            }
        }).detach();
    }
}

// Called with the main queue's lock held. Qt frees the posted event on the main thread after runOneMain has
// taken that lock, so the event's allocation on a posting thread is ordered before its free by our own lock
// (ThreadSanitizer cannot see the order Qt's event queue gives, as Qt is not built with it). Posting takes only
// Qt's event-queue lock, which the main thread never holds while it waits for ours.
void DispatchQueue::postRunOneMain() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { runOneMain(); }, Qt::QueuedConnection);
}

bool DispatchQueue::runOneMain() {
    auto q = main();
    Worker::Task task;
    {
        std::lock_guard lock(q->m_worker->mutex);
        if (q->m_worker->tasks.empty() || q->m_worker->suspended)
            return false;
        task = std::move(q->m_worker->tasks.front());
        q->m_worker->tasks.pop_front();
    }
    runTask(q.get(), task.block);
    return true;
}

void DispatchQueue::drainMainQueue() {
    while (runOneMain()) {
    }
}

void DispatchQueue::async(Block block) {
    if (!block)
        return;
    std::unique_lock lock(m_worker->mutex);
    m_worker->tasks.push_back({std::move(block), shared_from_this()});
    if (m_kind != Kind::Main) {
        start();
        m_worker->cv.notify_one();
        return;
    }
    // One posted event runs one task, so Qt's per-receiver event order keeps the queue's order.
    postRunOneMain();
    m_worker->cv.notify_all(); // a syncServingMain waiting on the main thread
}

void DispatchQueue::sync(const Block& block) {
    if (!block)
        return;
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void DispatchQueue::syncServingMain(const Block& block) {
    if (!block)
        return;
    if (m_kind == Kind::Main || isCurrent() || !isMainThread()) {
        sync(block);
        return;
    }
    const std::shared_ptr<Worker> mainWorker = main()->m_worker;
    bool done = false; // under the main queue's lock
    async([&block, &done, mainWorker] {
        block();
        std::lock_guard lock(mainWorker->mutex);
        done = true;
        mainWorker->cv.notify_all();
    });
    std::unique_lock lock(mainWorker->mutex);
    for (;;) {
        mainWorker->cv.wait(lock, [&] { return done || (!mainWorker->tasks.empty() && mainWorker->suspended == 0); });
        if (done)
            return;
        lock.unlock();
        runOneMain();
        lock.lock();
    }
}

void DispatchQueue::after(std::chrono::milliseconds delay, Block block) {
    Timer::schedule(shared_from_this(), delay, false, [b = std::move(block)](Timer&) { b(); });
}

void DispatchQueue::suspend() {
    std::lock_guard lock(m_worker->mutex);
    ++m_worker->suspended;
}

void DispatchQueue::resume() {
    bool wake = false;
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_worker->suspended > 0 && --m_worker->suspended == 0) {
            wake = true;
            m_worker->cv.notify_all();
        }
    }
    if (wake && m_kind == Kind::Main) {
        // Re-post the tasks that events skipped while suspended.
        std::lock_guard lock(m_worker->mutex);
        for (size_t i = 0, pending = m_worker->tasks.size(); i < pending; ++i)
            postRunOneMain();
    }
}

void DispatchQueue::setSpecific(const void* key, void* value) {
    std::lock_guard lock(m_worker->mutex);
    if (value)
        m_worker->specifics[key] = value;
    else
        m_worker->specifics.erase(key);
}

void* DispatchQueue::getSpecific(const void* key) const {
    std::lock_guard lock(m_worker->mutex);
    auto it = m_worker->specifics.find(key);
    return it == m_worker->specifics.end() ? nullptr : it->second;
}

void* DispatchQueue::getCurrentSpecific(const void* key) {
    auto q = current();
    return q ? q->getSpecific(key) : nullptr;
}

} // namespace platform
