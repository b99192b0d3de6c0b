#pragma once

namespace platform {

// The frames an animation of the main thread steps at the display's rate (a playing song's waveform). While one
// steps, what other threads leave for the main thread is collected as each of its frames begins instead of waking
// the main thread between frames: the window then wakes once a frame for all it shows, what it is told arriving
// within a frame. While none steps, such a hand-over wakes the main thread at once.
class MainThreadFrames {
public:
    // Held on the main thread by an animation while its next frame is due. When the last one is let go, what was
    // left for a frame wakes the main thread at once.
    class Stepping {
    public:
        Stepping();
        ~Stepping();
        Stepping(const Stepping&) = delete;
        Stepping& operator=(const Stepping&) = delete;
    };

    enum class Moment {
        FrameBegins,  // collect what is waiting
        SteppingEnds, // wake the main thread for what is waiting (the collector must not run it here)
    };
    using Collector = void (*)(Moment moment);

    // Main thread: a stepping animation's frame begins; the collectors run first. A call made while they run
    // (the work they run starting an animation's frame) does nothing.
    static void frameBegins();
    // Any thread, without locking or allocating: whether an animation steps, so that a collector runs within a
    // frame.
    static bool stepping();
    // Main thread: `collector` runs as each frame begins and when the last animation stops stepping.
    static void addCollector(Collector collector);
};

} // namespace platform
