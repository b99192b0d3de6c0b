#include "audio/CVNReadAheadReader.h"

#include "audio/CVNEAFRead.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t kConsumerWaitStepMs = 10;
constexpr int64_t kConsumerPatienceMs = 2000;
constexpr int64_t kDecoderIdleWaitMs = 50;

// Waits on a semaphore for at most ms; false when it timed out.
bool timedWait(sem_t* sem, int64_t ms) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += time_t(ms / 1000);
    deadline.tv_nsec += long((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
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
        if (finished || room < kChunkFrames) {
            timedWait(&m_decoderWake, kDecoderIdleWaitMs);
            drain(&m_decoderWake);
            continue;
        }
        const int64_t at = write % m_capacity;
        const int64_t n = std::min(kChunkFrames, m_capacity - at);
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

// Waits one step for the decoder; false once it has been waited for too long or the reader was closed.
bool CVNReadAheadReader::waitForDecoder(int64_t waitedMs) {
    if (m_stop.load(std::memory_order_acquire) || waitedMs >= kConsumerPatienceMs)
        return false;
    timedWait(&m_consumerWake, kConsumerWaitStepMs);
    return true;
}

void CVNReadAheadReader::seekToFrame(int64_t frame) {
    if (m_stop.load(std::memory_order_acquire))
        return;
    frame = std::max<int64_t>(frame, 0);
    m_requestFrame.store(frame, std::memory_order_release);
    m_consumerGeneration = m_requestGeneration.load(std::memory_order_relaxed) + 1;
    m_requestGeneration.store(m_consumerGeneration, std::memory_order_release);
    m_position.store(frame, std::memory_order_relaxed);
    sem_post(&m_decoderWake);
}

int64_t CVNReadAheadReader::read(int64_t frames, float* const* channels, int64_t offset) {
    if (m_stop.load(std::memory_order_acquire) || !channels || frames < 0 || offset < 0)
        return -1;
    for (int c = 0; c < m_channels; ++c)
        if (!channels[c])
            return -1;
    int64_t waited = 0;
    // After a seek, nothing is read until the decoder has answered it; its frames start at the answer's index.
    while (m_answeredGeneration.load(std::memory_order_acquire) != m_consumerGeneration) {
        if (!waitForDecoder(waited))
            return -1;
        waited += kConsumerWaitStepMs;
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
            if (!waitForDecoder(waited))
                return done > 0 ? done : -1;
            waited += kConsumerWaitStepMs;
            continue;
        }
        const int64_t readIndex = m_readIndex.load(std::memory_order_relaxed);
        const int64_t at = readIndex % m_capacity;
        const int64_t n = std::min({frames - done, ready, m_capacity - at});
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(channels[c] + offset + done, m_ring[size_t(c)].data() + at, size_t(n) * sizeof(float));
        m_readIndex.store(readIndex + n, std::memory_order_release);
        done += n;
        sem_post(&m_decoderWake);
    }
    m_position.fetch_add(done, std::memory_order_relaxed);
    return done;
}
