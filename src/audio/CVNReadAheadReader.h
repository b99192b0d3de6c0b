#pragma once

#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class CVNEAFRead;

// Decodes an open reader's file ahead of its consumer on a thread of its own ("Audio File Reader"), so that
// the consumer (the player's processing thread) reads and seeks without allocating or locking: the decoder
// allocates and takes its reader's mutex on that thread only. Frames cross through a single-producer,
// single-consumer ring of float channels; a seek is a request the decoding thread answers.
//
// The consumer side (read, seekToFrame, tell) is used by one thread at a time; callers order handovers
// (the player does so under its processing mutex). fileNumFrames and channels may be asked from anywhere.
class CVNReadAheadReader {
public:
    static constexpr int64_t kDefaultCapacity = int64_t(1) << 17; // frames per channel, about 3 s
    // Decoded per reader call: the first call after a seek, so its frames come soon, and then the refills, which
    // take the ring from half full to full in a few large calls (at most a quarter of the ring each). The
    // consumer wakes the decoder only when its reads take the ring below half: while a song plays, the decoder
    // wakes about once per half a ring of the source, not at every read.
    static constexpr int64_t kChunkFrames = 4096;
    static constexpr int64_t kRefillChunkFrames = 16384;

    // Takes an open reader with non-interleaved float channels and starts decoding from its position.
    explicit CVNReadAheadReader(std::unique_ptr<CVNEAFRead> reader, int64_t capacity = kDefaultCapacity);
    ~CVNReadAheadReader();
    CVNReadAheadReader(const CVNReadAheadReader&) = delete;
    CVNReadAheadReader& operator=(const CVNReadAheadReader&) = delete;

    // Frames copied to channels[c] + offset (0 at the end of the file), or -1 after close, on a read error
    // before any frame, or when the decoder has not answered for 2 s.
    int64_t read(int64_t frames, float* const* channels, int64_t offset);
    void seekToFrame(int64_t frame);
    void seekToStart() { seekToFrame(0); }
    int64_t tell() const { return m_position.load(std::memory_order_relaxed); }
    // Frames decoded ahead of the consumer at its position, ready to be read without waiting (consumer side).
    int64_t framesReady() const;

    // The decoder has nothing to do and sleeps until it is woken (may be asked from anywhere).
    bool decoderSleeping() const { return m_decoderSleeping.load(std::memory_order_acquire); }

    int64_t fileNumFrames() const { return m_fileFrames; }
    int channels() const { return m_channels; }
    // Stops the decoding thread and closes the file; later reads answer -1. Safe to call twice.
    void closeFile();

private:
    void decodeLoop();
    bool waitForDecoder(const timespec& deadline);
    int64_t available() const;
    // Consumer: the ring's frames before and after a read; wakes the decoder once they fall below the low water.
    void consumed(int64_t before, int64_t after);

    std::unique_ptr<CVNEAFRead> m_reader; // used by the decoding thread only once it runs
    int m_channels = 0;
    int64_t m_fileFrames = 0;
    int64_t m_capacity = 0;
    int64_t m_refillChunk = 0;
    int64_t m_lowWater = 0; // the consumer wakes the decoder when fewer frames than this are left
    std::vector<std::vector<float>> m_ring;

    // Producer-owned.
    int64_t m_workerGeneration = 0;
    // Shared.
    std::atomic<int64_t> m_writeIndex{0};        // frames published, counted from the start of the run
    std::atomic<int64_t> m_readIndex{0};         // frames consumed
    std::atomic<int64_t> m_requestFrame{0};      // the frame of the newest seek request
    std::atomic<int64_t> m_requestGeneration{0}; // bumped by every seek request
    std::atomic<int64_t> m_answeredGeneration{0};
    std::atomic<int64_t> m_generationStart{0};   // write index where the answered seek's frames begin
    std::atomic<int64_t> m_endGeneration{-1};    // generation whose decoding reached the end of the file
    std::atomic<int64_t> m_errorGeneration{-1};  // generation whose decoding failed
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_decoderSleeping{false};
    // Consumer-owned.
    int64_t m_consumerGeneration = 0;
    std::atomic<int64_t> m_position{0}; // written by the consumer; atomic so that tell() may look from anywhere

    sem_t m_decoderWake; // posted by the consumer: room was made, a seek asked, or stop
    sem_t m_consumerWake; // posted by the decoder: frames published or a seek answered
    std::thread m_thread;
    bool m_closed = false;
};
