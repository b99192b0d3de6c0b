#include "audio/CVNTimeStretchAudioPlayerMainWake.h"

#include "platform/foundation/DispatchQueue.h"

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
    std::mutex mutex; // the subscribers; never taken by wake()
    std::vector<Subscriber> subscribers;
    QPointer<QSocketNotifier> notifier; // main thread

    static Shared& instance() {
        static Shared* shared = new Shared; // lives as long as the process
        return *shared;
    }
};

void woken() {
    Shared& w = Shared::instance();
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(w.fd, &count, sizeof count);
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard guard(w.mutex);
        subscribers = w.subscribers;
    }
    for (const Subscriber& s : subscribers)
        if (const std::shared_ptr<void> owner = s.owner.lock())
            s.drain(owner);
}

void listen() {
    Shared& w = Shared::instance();
    QCoreApplication* app = QCoreApplication::instance();
    if (w.notifier || !app || w.fd < 0)
        return;
    w.notifier = new QSocketNotifier(w.fd, QSocketNotifier::Read, app);
    QObject::connect(w.notifier, &QSocketNotifier::activated, w.notifier, [] { woken(); });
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
    if (pending.exchange(true, std::memory_order_acq_rel))
        return false;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(Shared::instance().fd, &one, sizeof one);
    return true;
}
