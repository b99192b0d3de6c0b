#include "audio/CVNTimeStretchAudioPlayerMainWake.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainThreadFrames.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Subscriber {
    std::weak_ptr<void> owner;
    CVNTimeStretchAudioPlayerMainWake::Drain drain = nullptr;
};

struct Shared {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // A wake-up asked for while an animation stepped, left for its next frame to collect.
    std::atomic<bool> deferred{false};
    std::mutex mutex; // the subscribers; never taken by wake()
    std::vector<Subscriber> subscribers;
    QPointer<QSocketNotifier> notifier; // main thread

    static Shared& instance() {
        static Shared* shared = new Shared; // lives as long as the process
        return *shared;
    }
};

void drainSubscribers() {
    Shared& w = Shared::instance();
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard guard(w.mutex);
        subscribers = w.subscribers;
    }
    for (const Subscriber& s : subscribers)
        if (const std::shared_ptr<void> owner = s.owner.lock())
            s.drain(owner);
}

void writeWake(const Shared& w) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(w.fd, &one, sizeof one);
}

void woken() {
    Shared& w = Shared::instance();
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(w.fd, &count, sizeof count);
    // Cleared before the drains look: a mark left after this is for a later frame or wake-up.
    w.deferred.store(false);
    drainSubscribers();
}

// The order that loses nothing: a waker marks `deferred`, then asks whether an animation steps; the last
// animation to stop steps no more, then looks at `deferred`. One of the two sees the other's write.
void collect(platform::MainThreadFrames::Moment moment) {
    Shared& w = Shared::instance();
    if (!w.deferred.exchange(false))
        return;
    if (moment == platform::MainThreadFrames::Moment::SteppingEnds) {
        writeWake(w);
        return;
    }
    // A wake-up written before the animation stepped is taken here too, so the loop does not wake for it again.
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(w.fd, &count, sizeof count);
    drainSubscribers();
}

void listen() {
    Shared& w = Shared::instance();
    QCoreApplication* app = QCoreApplication::instance();
    if (w.notifier || !app || w.fd < 0)
        return;
    w.notifier = new QSocketNotifier(w.fd, QSocketNotifier::Read, app);
    QObject::connect(w.notifier, &QSocketNotifier::activated, w.notifier, [] { woken(); });
    platform::MainThreadFrames::addCollector(collect);
}

} // namespace

void CVNTimeStretchAudioPlayerMainWake::subscribe(const std::weak_ptr<void>& owner, Drain drain) {
    Shared& w = Shared::instance();
    {
        std::lock_guard guard(w.mutex);
        std::erase_if(w.subscribers, [](const Subscriber& s) { return s.owner.expired(); });
        w.subscribers.push_back({owner, drain});
    }
    if (platform::isMainThread())
        listen();
    else
        platform::DispatchQueue::main()->async(listen);
}

bool CVNTimeStretchAudioPlayerMainWake::wake(std::atomic<bool>& pending) {
    if (pending.exchange(true))
        return false;
    Shared& w = Shared::instance();
    w.deferred.store(true);
    if (!platform::MainThreadFrames::stepping())
        writeWake(w);
    return true;
}
