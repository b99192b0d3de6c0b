/*
 * Stores audio buffer lists as records of varying size in a ring, each an Entry header, its
 * AudioBufferList and the sample data. The producer reserves a record, fills it and then publishes
 * it by moving the head; the consumer reads the oldest record in place, and trims it or moves the
 * tail past it. Head and tail are running byte counts, reduced modulo the capacity only to find an
 * address, so equal counts mean empty. A record never straddles the end of the memory: a padding
 * record fills the gap.
 */
#include "platform/dsp/CircularAudioBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// Rounds up to a multiple of 16: 100 gives 112, and 112 stays 112.
constexpr uint32_t round16(size_t v) { return uint32_t((v + 15) & ~size_t(15)); }
} // namespace

// The header of a record; totalBytes is the distance to the next one. A padding record sets only
// totalBytes and isPadding, which fit even the smallest possible gap of 16 bytes.
struct CircularAudioBuffer::Entry {
    uint32_t totalBytes;
    uint32_t isPadding;
    uint32_t producedBytes;
    uint32_t reserved;
    AudioTimeStamp timestamp;

    static constexpr uint32_t listOffset() { return round16(sizeof(Entry)); }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(reinterpret_cast<uint8_t*>(this) + listOffset()); }
};

CircularAudioBuffer::~CircularAudioBuffer() { cleanup(); }

bool CircularAudioBuffer::init(uint32_t bytes) {
    cleanup();
    // aligned_alloc wants a multiple of the alignment, and since record sizes are multiples of 16
    // too, every record starts aligned.
    const uint32_t cap = round16(std::max<uint32_t>(bytes, 256));
    m_memory = static_cast<uint8_t*>(std::aligned_alloc(16, cap));
    if (!m_memory)
        return false;
    std::memset(m_memory, 0, cap);
    m_capacity = cap;
    m_head.store(0);
    m_tail.store(0);
    m_prepared = false;
    return true;
}

void CircularAudioBuffer::cleanup() {
    std::free(m_memory);
    m_memory = nullptr;
    m_capacity = 0;
    m_head.store(0);
    m_tail.store(0);
    m_prepared = false;
}

void CircularAudioBuffer::clear() { m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release); }

// Counts headers, rounding and padding as well as samples.
uint32_t CircularAudioBuffer::usedBytes() const {
    return uint32_t(m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire));
}

// Needs an allocated ring: without one the capacity is 0 and the modulo would divide by zero.
CircularAudioBuffer::Entry* CircularAudioBuffer::entryAt(uint64_t counter) const {
    return reinterpret_cast<Entry*>(m_memory + counter % m_capacity);
}

AudioBufferList* CircularAudioBuffer::prepareEmptyAudioBufferList(uint32_t buffers, uint32_t bytesPerBuffer,
                                                                  const AudioTimeStamp* timestamp) {
    if (!m_memory || buffers == 0)
        return nullptr;
    const uint32_t header = round16(Entry::listOffset() + audioBufferListByteSize(buffers));
    const uint64_t need64 = uint64_t(header) + uint64_t(buffers) * round16(bytesPerBuffer);
    if (need64 > m_capacity)
        return nullptr;
    const uint32_t need = uint32_t(need64);
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    // Acquire pairs with the consumer's release of the tail, so bytes are reused only after the
    // consumer has finished with them.
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    const uint64_t space = m_capacity - (head - tail);
    const uint32_t contiguous = m_capacity - uint32_t(head % m_capacity);
    // With a capacity of 1024, the head at 960 and 128 bytes needed, only 64 are contiguous: pad
    // becomes 64, the record starts at offset 0, and 192 bytes must be free.
    const uint32_t pad = contiguous < need ? contiguous : 0;
    if (uint64_t(pad) + need > space)
        return nullptr;
    Entry* e = entryAt(head + pad);
    e->totalBytes = need;
    e->isPadding = 0;
    e->producedBytes = 0;
    e->timestamp = timestamp ? *timestamp : AudioTimeStamp{};
    AudioBufferList* list = e->list();
    list->mNumberBuffers = buffers;
    uint8_t* data = reinterpret_cast<uint8_t*>(e) + header;
    for (uint32_t i = 0; i < buffers; ++i) {
        list->mBuffers[i].mNumberChannels = 1;
        list->mBuffers[i].mDataByteSize = bytesPerBuffer;
        list->mBuffers[i].mData = data + size_t(i) * round16(bytesPerBuffer);
    }
    // The head does not move yet, so the consumer cannot see the record and a second prepare
    // simply overwrites it.
    m_preparedPad = pad;
    m_preparedBytes = need;
    m_prepared = true;
    return list;
}

void CircularAudioBuffer::produceAudioBufferList(const AudioTimeStamp* timestamp) {
    if (!m_prepared)
        return;
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    if (m_preparedPad) {
        Entry* pad = entryAt(head);
        pad->totalBytes = m_preparedPad;
        pad->isPadding = 1;
    }
    Entry* e = entryAt(head + m_preparedPad);
    if (timestamp)
        e->timestamp = *timestamp;
    // Read at commit, so a size the producer has shrunk is what counts; totalBytes keeps the full
    // reservation.
    e->producedBytes = e->list()->mBuffers[0].mDataByteSize;
    m_prepared = false;
    // This release store publishes padding and record together, so it must come after all writes
    // to them.
    m_head.store(head + m_preparedPad + m_preparedBytes, std::memory_order_release);
}

bool CircularAudioBuffer::copyAudioBufferList(const AudioBufferList* list, const AudioTimeStamp* timestamp,
                                              uint32_t frames, const AudioStreamBasicDescription& format) {
    if (!list || list->mNumberBuffers == 0)
        return false;
    const uint32_t bytes = frames * format.mBytesPerFrame;
    AudioBufferList* dst = prepareEmptyAudioBufferList(list->mNumberBuffers, bytes, timestamp);
    if (!dst)
        return false;
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
        std::memcpy(dst->mBuffers[i].mData, list->mBuffers[i].mData,
                    std::min(bytes, list->mBuffers[i].mDataByteSize));
    produceAudioBufferList(timestamp);
    return true;
}

// Skips padding and hands its bytes back at once, so that on a non-null result m_tail stands
// exactly at the returned record.
CircularAudioBuffer::Entry* CircularAudioBuffer::front() {
    if (!m_memory)
        return nullptr;
    uint64_t tail = m_tail.load(std::memory_order_relaxed);
    const uint64_t head = m_head.load(std::memory_order_acquire);
    while (tail != head) {
        Entry* e = entryAt(tail);
        if (!e->isPadding)
            return e;
        tail += e->totalBytes;
        m_tail.store(tail, std::memory_order_release);
    }
    return nullptr;
}

// The same search without moving m_tail, so const methods can use it; tailOut receives the
// record's position past any padding.
CircularAudioBuffer::Entry* CircularAudioBuffer::frontConst(uint64_t* tailOut) const {
    if (!m_memory)
        return nullptr;
    uint64_t tail = m_tail.load(std::memory_order_acquire);
    const uint64_t head = m_head.load(std::memory_order_acquire);
    while (tail != head) {
        Entry* e = entryAt(tail);
        if (!e->isPadding) {
            if (tailOut)
                *tailOut = tail;
            return e;
        }
        tail += e->totalBytes;
    }
    return nullptr;
}

AudioBufferList* CircularAudioBuffer::nextBufferList(AudioTimeStamp* timestamp) {
    Entry* e = front();
    if (!e)
        return nullptr;
    if (timestamp)
        *timestamp = e->timestamp;
    // The list lies in the ring itself and stays usable until it is consumed, as the producer
    // cannot reuse bytes the tail has not passed.
    return e->list();
}

void CircularAudioBuffer::consumeNextBufferList() {
    // front() has to run first: it moves m_tail past padding, so that adding totalBytes starts
    // from this record.
    if (Entry* e = front())
        m_tail.store(m_tail.load(std::memory_order_relaxed) + e->totalBytes, std::memory_order_release);
}

uint32_t CircularAudioBuffer::consumeNextBufferListPartial(uint32_t frames, const AudioStreamBasicDescription& format) {
    Entry* e = front();
    if (!e || format.mBytesPerFrame == 0)
        return 0;
    AudioBufferList* list = e->list();
    const uint32_t left = list->mBuffers[0].mDataByteSize / format.mBytesPerFrame;
    if (frames >= left) {
        consumeNextBufferList();
        return left;
    }
    const uint32_t bytes = frames * format.mBytesPerFrame;
    // Trims the record in place: taking 100 of 300 frames at 4 bytes moves mData on by 400 bytes
    // and leaves 800. totalBytes is unchanged, so the space comes back only when the whole list is
    // consumed.
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        AudioBuffer& b = list->mBuffers[i];
        const uint32_t cut = std::min(bytes, b.mDataByteSize);
        b.mData = static_cast<uint8_t*>(b.mData) + cut;
        b.mDataByteSize -= cut;
    }
    e->timestamp.mSampleTime += frames;
    return frames;
}

void CircularAudioBuffer::dequeueBufferListFrames(uint32_t* ioFrames, AudioBufferList* out, AudioTimeStamp* timestamp,
                                                  const AudioStreamBasicDescription& format) {
    const uint32_t want = *ioFrames;
    const uint32_t bpf = format.mBytesPerFrame;
    uint32_t copied = 0;
    bool first = true;
    // Wanting 512 frames from two lists of 300 takes 300, then 212, and leaves 88 in the second.
    // With 0 bytes per frame nothing is taken.
    while (copied < want && bpf) {
        AudioTimeStamp ts;
        AudioBufferList* list = nextBufferList(&ts);
        if (!list)
            break;
        if (first && timestamp)
            *timestamp = ts;
        first = false;
        const uint32_t available = list->mBuffers[0].mDataByteSize / bpf;
        const uint32_t n = std::min(available, want - copied);
        if (out) {
            const uint32_t buffers = std::min(out->mNumberBuffers, list->mNumberBuffers);
            for (uint32_t i = 0; i < buffers; ++i) {
                const size_t offset = size_t(copied) * bpf;
                if (out->mBuffers[i].mData && out->mBuffers[i].mDataByteSize >= offset + size_t(n) * bpf)
                    std::memcpy(static_cast<uint8_t*>(out->mBuffers[i].mData) + offset, list->mBuffers[i].mData,
                                size_t(n) * bpf);
            }
        }
        // Frames are still wanted here, so 0 means that the list holds less than one frame; unless
        // it were dropped, the loop would never advance.
        if (n == 0) {
            consumeNextBufferList();
            continue;
        }
        copied += consumeNextBufferListPartial(n, format);
    }
    *ioFrames = copied;
}

uint32_t CircularAudioBuffer::queuedFrames(const AudioStreamBasicDescription& format, uint32_t atLeast,
                                           AudioTimeStamp* timestamp) const {
    uint64_t tail = 0;
    const Entry* e = frontConst(&tail);
    if (!e || format.mBytesPerFrame == 0)
        return 0;
    if (timestamp)
        *timestamp = e->timestamp;
    const uint64_t head = m_head.load(std::memory_order_acquire);
    uint32_t frames = 0;
    // Lists are added whole: with atLeast at 500 and lists of 300 frames the result is 600. A
    // partly consumed list counts only what is left in it.
    while (tail != head && frames < atLeast) {
        Entry* x = entryAt(tail);
        if (!x->isPadding)
            frames += x->list()->mBuffers[0].mDataByteSize / format.mBytesPerFrame;
        tail += x->totalBytes;
    }
    return frames;
}

uint32_t CircularAudioBuffer::peekOne(AudioTimeStamp* timestamp, uint32_t* producedFrames,
                                      const AudioStreamBasicDescription& format) const {
    Entry* e = frontConst(nullptr);
    if (!e || format.mBytesPerFrame == 0)
        return 0;
    if (timestamp)
        *timestamp = e->timestamp;
    // producedBytes stays as committed while mDataByteSize shrinks, so this minus the return value
    // is what has already been taken from the list.
    if (producedFrames)
        *producedFrames = e->producedBytes / format.mBytesPerFrame;
    return e->list()->mBuffers[0].mDataByteSize / format.mBytesPerFrame;
}

} // namespace platform
