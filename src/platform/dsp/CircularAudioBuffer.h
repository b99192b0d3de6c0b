#pragma once

#include "platform/audio/AudioBufferList.h"

#include <atomic>
#include <cstdint>

namespace platform {

// A lock-free ring of audio buffer lists between one producer thread and one consumer thread. Each list
// is stored in the ring with its time stamp and the byte size its first buffer had when produced, so the
// consumer can take whole lists, parts of them (the time stamp advances with what was taken) or single
// frames across list boundaries. Frame counts use the bytes per frame of the caller's format, per buffer.
//
// clear() may be called from either side while the other is not inside the buffer (the player guards
// that with its processing mutex).
class CircularAudioBuffer {
public:
    CircularAudioBuffer() = default;
    ~CircularAudioBuffer();
    CircularAudioBuffer(const CircularAudioBuffer&) = delete;
    CircularAudioBuffer& operator=(const CircularAudioBuffer&) = delete;

    // Allocates the ring (rounded up to 16 bytes); false when memory is short.
    bool init(uint32_t bytes);
    void cleanup();
    void clear();
    uint32_t capacity() const { return m_capacity; }
    uint32_t usedBytes() const;

    // Producer. Reserves a list of `buffers` buffers of `bytesPerBuffer` bytes each at the head, or
    // returns none when the ring has no room. The producer fills it (it may shrink the byte sizes) and
    // commits it with produceAudioBufferList; preparing again before that replaces the reservation.
    AudioBufferList* prepareEmptyAudioBufferList(uint32_t buffers, uint32_t bytesPerBuffer,
                                                 const AudioTimeStamp* timestamp = nullptr);
    // Commits the prepared list; a null time stamp keeps the one given when it was prepared.
    void produceAudioBufferList(const AudioTimeStamp* timestamp = nullptr);
    // Copies `frames` frames of a caller's list in as one new list; false when there is no room.
    bool copyAudioBufferList(const AudioBufferList* list, const AudioTimeStamp* timestamp, uint32_t frames,
                             const AudioStreamBasicDescription& format);

    // Consumer. The oldest list (none when empty) and its time stamp.
    AudioBufferList* nextBufferList(AudioTimeStamp* timestamp = nullptr);
    void consumeNextBufferList();
    // Takes up to `frames` frames off the front of the oldest list, advancing its time stamp; a list
    // that runs out is consumed whole. Returns the frames taken.
    uint32_t consumeNextBufferListPartial(uint32_t frames, const AudioStreamBasicDescription& format);
    // Copies up to *ioFrames frames into `out` (or only consumes them when out is null) across lists;
    // *ioFrames becomes the frames taken and *timestamp the time stamp of the first list taken.
    void dequeueBufferListFrames(uint32_t* ioFrames, AudioBufferList* out, AudioTimeStamp* timestamp,
                                 const AudioStreamBasicDescription& format);
    // Frames queued, counting whole lists; stops at the first list boundary where at least `atLeast`
    // frames are counted. The oldest list's time stamp goes into *timestamp when given.
    uint32_t queuedFrames(const AudioStreamBasicDescription& format, uint32_t atLeast = UINT32_MAX,
                          AudioTimeStamp* timestamp = nullptr) const;
    // Without consuming: the frames left in the oldest list's first buffer, its time stamp and the frames
    // it held when produced. 0 and untouched outputs when empty.
    uint32_t peekOne(AudioTimeStamp* timestamp, uint32_t* producedFrames,
                     const AudioStreamBasicDescription& format) const;

private:
    struct Entry;
    Entry* entryAt(uint64_t counter) const;
    Entry* front();
    Entry* frontConst(uint64_t* tail) const;

    uint8_t* m_memory = nullptr;
    uint32_t m_capacity = 0;
    alignas(64) std::atomic<uint64_t> m_head{0};
    alignas(64) std::atomic<uint64_t> m_tail{0};
    // Producer-only reservation state.
    alignas(64) uint32_t m_preparedPad = 0;
    uint32_t m_preparedBytes = 0;
    bool m_prepared = false;
};

} // namespace platform
