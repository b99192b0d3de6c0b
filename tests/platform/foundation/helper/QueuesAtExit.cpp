// Threads that keep using the main and global queues while the program returns from main(), as the timer
// clock, queue workers and audio threads of a quitting application do. The foundation tests run it; under the
// sanitizers, a queue used after its destruction makes it exit with a failure.

#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <thread>

namespace {
constexpr int kThreads = 4;
std::atomic<int> g_running{0}; // trivially destroyed: the threads read it after main() has returned
} // namespace

int main() {
    using platform::DispatchQueue;
    for (int i = 0; i < kThreads; ++i)
        std::thread([] {
            for (int round = 0;;) {
                DispatchQueue::global()->async([] {});
                (void)DispatchQueue::main()->isCurrent();
                if (round < 100 && ++round == 100) // counted once, so the count never overflows
                    ++g_running;
            }
        }).detach();
    while (g_running.load() < kThreads)
        std::this_thread::yield();
    return 0;
}
