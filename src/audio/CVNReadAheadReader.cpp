#include "audio/CVNReadAheadReader.h"

#include "audio/CVNEAFRead.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t kConsumerPatienceMs = 2000;

timespec monotonicAfter(int64_t ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += time_t(ms / 1000);
    t.tv_nsec += long((ms % 1000) * 1000000);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool passed(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Waits on a semaphore until it is posted or the deadline passes; false when it timed out.
bool waitUntil(sem_t* sem, const timespec& deadline) {
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Waits on a semaphore until it is posted.
void waitForPost(sem_t* sem) {
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

// A wake-up posted many times counts once.
void drain(sem_t* sem) {
    while (sem_trywait(sem) == 0) {
    }
}

} // namespace

CVNReadAheadReader::CVNReadAheadReader(std::unique_ptr<CVNEAFRead> reader, int64_t capacity)
    : m_reader(std::move(reader)) {
    sem_init(&m_decoderWake, 0, 0);
    sem_init(&m_consumerWake, 0, 0);
    m_capacity = std::max<int64_t>(capacity, 2 * kChunkFrames);
    m_refillChunk = std::min(kRefillChunkFrames, m_capacity / 4);
    m_lowWater = m_capacity / 2;
    if (!m_reader || m_reader->channels() < 1) {
        m_closed = true;
        m_stop = true;
        return;
    }
    m_channels = m_reader->channels();
    m_fileFrames = m_reader->fileNumFrames();
    m_position = m_reader->tell();
    m_ring.assign(size_t(m_channels), std::vector<float>(size_t(m_capacity), 0.0f));
    m_thread = std::thread([this] { decodeLoop(); });
}

CVNReadAheadReader::~CVNReadAheadReader() {
    closeFile();
    sem_destroy(&m_decoderWake);
    sem_destroy(&m_consumerWake);
}

void CVNReadAheadReader::closeFile() {
    if (m_closed)
        return;
    m_closed = true;
    m_stop = true;
    sem_post(&m_decoderWake);
    if (m_thread.joinable())
        m_thread.join();
    if (m_reader)
        m_reader->closeFile();
    sem_post(&m_consumerWake);
}

// ---- Decoding thread

void CVNReadAheadReader::decodeLoop() {
    pthread_setname_np(pthread_self(), "Audio File Read"); // the system keeps 15 characters of "Audio File Reader"
    std::vector<float*> targets(size_t(m_channels), nullptr);
    int64_t write = 0;
    while (!m_stop.load(std::memory_order_acquire)) {
        const int64_t generation = m_requestGeneration.load(std::memory_order_acquire);
        if (generation != m_workerGeneration) {
            m_reader->seekToFrame(m_requestFrame.load(std::memory_order_acquire));
            m_workerGeneration = generation;
            m_generationStart.store(write, std::memory_order_relaxed);
            m_answeredGeneration.store(generation, std::memory_order_release);
            sem_post(&m_consumerWake);
            continue;
        }
        const bool finished = m_endGeneration.load(std::memory_order_relaxed) == generation ||
                              m_errorGeneration.load(std::memory_order_relaxed) == generation;
        // Until the consumer has moved to this generation's frames, the ring's older frames still count
        // against its room.
        const int64_t used = write - m_readIndex.load(std::memory_order_acquire);
        const int64_t room = m_capacity - used;
        // Every change that could give it work posts the wake (the ring below its low water, a seek, the stop),
        // so an idle decoder sleeps until one comes: a paused song wakes nothing, a playing one a few times a
        // second at most. The first frames of a seek come in a small call, the rest of the ring in large ones.
        const bool starting = write == m_generationStart.load(std::memory_order_relaxed);
        const int64_t chunk = starting ? std::min(kChunkFrames, m_refillChunk) : m_refillChunk;
        if (finished || room < chunk) {
            m_decoderSleeping.store(true, std::memory_order_release);
            waitForPost(&m_decoderWake);
            m_decoderSleeping.store(false, std::memory_order_release);
            drain(&m_decoderWake);
            continue;
        }
        const int64_t at = write % m_capacity;
        const int64_t n = std::min(chunk, m_capacity - at);
        for (int c = 0; c < m_channels; ++c)
            targets[size_t(c)] = m_ring[size_t(c)].data() + at;
        const int64_t got = m_reader->read(n, targets.data(), 0);
        // A seek asked while decoding makes these frames stale: the next turn answers it instead.
        if (m_requestGeneration.load(std::memory_order_acquire) != generation)
            continue;
        if (got < 0)
            m_errorGeneration.store(generation, std::memory_order_release);
        else if (got == 0)
            m_endGeneration.store(generation, std::memory_order_release);
        else {
            write += got;
            m_writeIndex.store(write, std::memory_order_release);
        }
        sem_post(&m_consumerWake);
    }
}

// ---- Consumer

int64_t CVNReadAheadReader::available() const {
    return m_writeIndex.load(std::memory_order_acquire) - m_readIndex.load(std::memory_order_relaxed);
}

void CVNReadAheadReader::consumed(int64_t before, int64_t after) {
    if (before >= m_lowWater && after < m_lowWater)
        sem_post(&m_decoderWake);
}

int64_t CVNReadAheadReader::framesReady() const {
    if (m_stop.load(std::memory_order_acquire) ||
        m_answeredGeneration.load(std::memory_order_acquire) != m_consumerGeneration)
        return 0;
    const int64_t from =
        std::max(m_readIndex.load(std::memory_order_relaxed), m_generationStart.load(std::memory_order_relaxed));
    return std::max<int64_t>(0, m_writeIndex.load(std::memory_order_acquire) - from);
}

// Waits for the decoder to publish something; false once the deadline has passed or the reader was closed.
// The semaphore counts every chunk the decoder published, most of them long since read: a post only says
// "look again", so the caller re-checks what it waits for and the deadline alone bounds the wait.
bool CVNReadAheadReader::waitForDecoder(const timespec& deadline) {
    if (m_stop.load(std::memory_order_acquire) || passed(deadline))
        return false;
    waitUntil(&m_consumerWake, deadline);
    return !m_stop.load(std::memory_order_acquire);
}

void CVNReadAheadReader::seekToFrame(int64_t frame) {
    if (m_stop.load(std::memory_order_acquire))
        return;
    frame = std::max<int64_t>(frame, 0);
    m_requestFrame.store(frame, std::memory_order_release);
    m_consumerGeneration = m_requestGeneration.load(std::memory_order_relaxed) + 1;
    m_requestGeneration.store(m_consumerGeneration, std::memory_order_release);
    m_position.store(frame, std::memory_order_relaxed);
    // Posts about frames of the old position are of no use to the waits for the new one.
    drain(&m_consumerWake);
    sem_post(&m_decoderWake);
}

int64_t CVNReadAheadReader::read(int64_t frames, float* const* channels, int64_t offset) {
    if (m_stop.load(std::memory_order_acquire) || !channels || frames < 0 || offset < 0)
        return -1;
    for (int c = 0; c < m_channels; ++c)
        if (!channels[c])
            return -1;
    const timespec deadline = monotonicAfter(kConsumerPatienceMs);
    // After a seek, nothing is read until the decoder has answered it; its frames start at the answer's index.
    while (m_answeredGeneration.load(std::memory_order_acquire) != m_consumerGeneration) {
        if (!waitForDecoder(deadline) && m_answeredGeneration.load(std::memory_order_acquire) != m_consumerGeneration)
            return -1;
    }
    if (m_readIndex.load(std::memory_order_relaxed) < m_generationStart.load(std::memory_order_relaxed)) {
        m_readIndex.store(m_generationStart.load(std::memory_order_relaxed), std::memory_order_release);
        sem_post(&m_decoderWake);
    }
    int64_t done = 0;
    while (done < frames) {
        const int64_t ready = available();
        if (ready == 0) {
            // The decoder publishes its last frames before it marks the end: look again once it has.
            const bool ended = m_endGeneration.load(std::memory_order_acquire) == m_consumerGeneration;
            const bool failed = m_errorGeneration.load(std::memory_order_acquire) == m_consumerGeneration;
            if ((ended || failed) && available() > 0)
                continue;
            if (ended)
                break;
            if (failed)
                return done > 0 ? done : -1;
            // Starved: the decoder has been asked for more already, unless the ring never was above its low
            // water since the last seek (a small ring, or a read at once after the seek): ask again, which costs
            // nothing while it decodes.
            sem_post(&m_decoderWake);
            if (!waitForDecoder(deadline) && available() == 0 &&
                m_endGeneration.load(std::memory_order_acquire) != m_consumerGeneration &&
                m_errorGeneration.load(std::memory_order_acquire) != m_consumerGeneration)
                return done > 0 ? done : -1;
            continue;
        }
        const int64_t readIndex = m_readIndex.load(std::memory_order_relaxed);
        const int64_t at = readIndex % m_capacity;
        const int64_t n = std::min({frames - done, ready, m_capacity - at});
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(channels[c] + offset + done, m_ring[size_t(c)].data() + at, size_t(n) * sizeof(float));
        m_readIndex.store(readIndex + n, std::memory_order_release);
        done += n;
        consumed(ready, ready - n);
    }
    m_position.fetch_add(done, std::memory_order_relaxed);
    return done;
}
