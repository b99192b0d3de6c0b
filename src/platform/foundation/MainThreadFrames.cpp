#include "platform/foundation/MainThreadFrames.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace platform {

namespace {

// Constant-initialised, so reading it from a real-time thread takes no guard.
std::atomic<int> g_stepping{0};

// Main thread only.
struct Collectors {
    std::vector<MainThreadFrames::Collector> list;
    bool running = false;
};

Collectors& collectors() {
    static Collectors* c = new Collectors; // lives as long as the process
    return *c;
}

void runCollectors(MainThreadFrames::Moment moment) {
    Collectors& c = collectors();
    // What a frame's collection runs may begin another frame (ignored) or stop the last animation (that hand-over
    // only wakes the main thread, so it runs inside a collection too).
    const bool frame = moment == MainThreadFrames::Moment::FrameBegins;
    if (frame && c.running)
        return;
    const bool was = c.running;
    c.running = true;
    // A collector added while they run is called from the next moment on.
    for (size_t i = 0, n = c.list.size(); i < n; ++i)
        c.list[i](moment);
    c.running = was;
}

} // namespace

MainThreadFrames::Stepping::Stepping() {
    g_stepping.fetch_add(1);
}

MainThreadFrames::Stepping::~Stepping() {
    // The count goes down before the collectors look at what waits: a hand-over that still saw it stepping has
    // left its mark by then (see the collectors' own order).
    if (g_stepping.fetch_sub(1) == 1)
        runCollectors(Moment::SteppingEnds);
}

void MainThreadFrames::frameBegins() {
    runCollectors(Moment::FrameBegins);
}

bool MainThreadFrames::stepping() {
    return g_stepping.load() > 0;
}

void MainThreadFrames::addCollector(Collector collector) {
    auto& list = collectors().list;
    if (std::find(list.begin(), list.end(), collector) == list.end())
        list.push_back(collector);
}

} // namespace platform
