#pragma once

#include <atomic>
#include <memory>

// Wakes the main thread from a real-time thread: one eventfd for the whole process, read by a socket notifier
// on the main event loop, which then lets every subscriber still alive take what was left for it. A wake-up
// neither allocates nor locks; one asked for while the owner's previous one is still due writes nothing.
// While an animation of the main thread steps at the display's rate (`platform::MainThreadFrames`), a wake-up
// writes nothing either: the next frame lets the subscribers take what was left, so a playing window wakes once a
// frame and not again for each hand-over between frames.
// The players' publication rings and the scheduling engine's hand-back of values share it.
class CVNTimeStretchAudioPlayerMainWake {
public:
    // Runs on the main thread for a subscriber whose owner is alive; it clears the owner's pending flag first.
    using Drain = void (*)(const std::shared_ptr<void>& owner);

    // Any thread but a real-time one (it allocates): drains for `owner` until it goes away.
    static void subscribe(const std::weak_ptr<void>& owner, Drain drain);
    // Any thread, without allocating or locking: true when this call wrote the wake-up (pending was clear).
    static bool wake(std::atomic<bool>& pending);
};
