/*
 * Decodes songs on a low-priority worker thread into a file of waveform peaks, and measures their
 * duration and, when needed, their tempo. Requests go to the front of a queue, behind the item
 * being worked on, so the newest is served first; m_lock guards the queue and flags, and m_cond
 * wakes the worker. The item's import status steers each analysis: decoding goes on only while it
 * says analyzing, so changing it from outside stops the work. A marker file beside the data exists
 * from the start of decoding until the final peaks are written.
 */
#include "audio/CVNAudioFileAnalyzer.h"

#include "audio/CVNAudioUtilities.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/sandbox/BookmarkGrants.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <soundtouch/BPMDetect.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace platform;

namespace {

// An analysis starts only from the needs, analyzing or redo status, and this code ends it with
// ready, failed or invalid file.
constexpr int kStatusInvalidFile = 3;
constexpr int kStatusFailed = 4;
constexpr int kStatusNeedsAnalysis = 5;
constexpr int kStatusAnalyzing = 6;
constexpr int kStatusReadyToPlay = 7;
constexpr int kStatusRedoAnalysis = 8;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
// What a header may make us allocate ahead: the peaks of three hours. Longer audio grows the buffer as it decodes.
constexpr uint64_t kPlannedPeaksLimit = 3ull * 3600 * kRate / CVNAudioFileAnalyzer::kFramesPerPeak;

// A deleted record, or one without a context, can no longer be read or saved.
bool usableRecord(const std::shared_ptr<CVNMediaItemLocalData>& mild) {
    return mild && !mild->isDeleted() && mild->managedObjectContext();
}

// Readers never see half a file: the peaks go to a temporary file in the same folder, renamed over the old one.
bool writeAtomically(const QString& path, const char* data, qsizetype size) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write is cancelled, which leaves the previous file in place.
    if (file.write(data, size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The marker sits beside the data, under the same name, so a reader checks exactly what the writer made.
QString markerPathFor(const QString& dataPath) {
    return CVNFileManager::changeFileExtension(dataPath, QStringLiteral("waveformwriting"));
}

// Read errors with these codes mark the song as an invalid file; others mark it as failed.
bool isFormatError(OSStatus status) {
    return status == OSStatus(fourCharCode("fmt?")) || status == OSStatus(fourCharCode("nope")) ||
           status == OSStatus(fourCharCode("pty?")) || status == OSStatus(fourCharCode("typ?"));
}

} // namespace

// Only the pointer is static, so no destructor runs at exit and the application does not wait
// there for the worker to finish.
CVNAudioFileAnalyzer& CVNAudioFileAnalyzer::sharedFileAnalyzer() {
    static CVNAudioFileAnalyzer* shared = new CVNAudioFileAnalyzer(); // lives as long as the application
    return *shared;
}

std::unique_ptr<CVNAudioFileAnalyzer> CVNAudioFileAnalyzer::create() {
    return std::unique_ptr<CVNAudioFileAnalyzer>(new CVNAudioFileAnalyzer());
}

CVNAudioFileAnalyzer::CVNAudioFileAnalyzer() {
    m_thread = std::thread([this] { analysisThreadFunction(); });
}

// The flag is set under the lock so that the worker cannot miss the wakeup between testing it and
// waiting. The join lasts until a running analysis has ended, since decoding does not look at
// m_stopped. The detector is freed afterwards because the worker uses it.
CVNAudioFileAnalyzer::~CVNAudioFileAnalyzer() {
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    deleteBpmDetect();
}

// Disabling keeps the queue and lets a running analysis finish; the worker just takes no further
// item until it is enabled again.
void CVNAudioFileAnalyzer::setEnabled(bool enabled) {
    {
        std::lock_guard lock(m_lock);
        m_enabled = enabled;
    }
    m_cond.notify_all();
}

bool CVNAudioFileAnalyzer::enabled() const {
    std::lock_guard lock(m_lock);
    return m_enabled;
}

// The caller must hold m_lock, and the index is valid only as long as it does.
int CVNAudioFileAnalyzer::indexOf(const CVNAudioAnalysisItem& item) const {
    for (size_t i = 0; i < m_queue.size(); ++i)
        if (m_queue[i]->isEqual(item))
            return int(i);
    return -1;
}

// Needs m_lock held. Puts the item next in line without displacing the one in work. With A being
// analyzed in [A, B, C], a request for C gives [A, C, B] and a new D gives [A, D, B, C]. An item
// that is running or already next stays where it is.
void CVNAudioFileAnalyzer::doAnalyzeWithTracker(const CVNAudioAnalysisItem::Ptr& item, int index) {
    const int head = m_inProgress && !m_queue.empty() ? 1 : 0;
    if (index == 0 || index == head)
        return;
    if (index < 0) {
        // Beyond the limit, entries drop off the back, where the longest-waiting requests are.
        m_queue.insert(m_queue.begin() + head, item);
        while (int(m_queue.size()) > kQueueLimit)
            m_queue.pop_back();
    } else {
        // This copy keeps the item alive while it is out of the queue.
        CVNAudioAnalysisItem::Ptr queued = m_queue[size_t(index)];
        m_queue.erase(m_queue.begin() + index);
        m_queue.insert(m_queue.begin() + head, std::move(queued));
    }
    m_cond.notify_all();
}

void CVNAudioFileAnalyzer::analyze(const std::shared_ptr<CVNMediaItemLocalData>& mild, bool overwriteBPM) {
    if (!usableRecord(mild))
        return;
    const ManagedObjectID id = mild->objectID();
    std::unique_lock lock(m_lock);
    CVNAudioAnalysisItem::Ptr item;
    int index = -1;
    for (size_t i = 0; i < m_queue.size(); ++i)
        if (m_queue[i]->songObjectID() == id) {
            item = m_queue[i];
            index = int(i);
            break;
        }
    if (!item) {
        // The store's factory reads the record; not under our lock, so the main thread never waits on the worker.
        lock.unlock();
        item = CVNAudioAnalysisItem::importTrackerForMild(mild);
        if (!item)
            return;
        lock.lock();
        // The queue may have changed while the lock was released, so the position is looked up
        // again; another caller may have queued the same song.
        index = indexOf(*item);
    }
    // The flag is only ever raised here: a later request without it does not cancel an earlier
    // one.
    if (overwriteBPM)
        item->setOverwriteBpmValue(true);
    doAnalyzeWithTracker(item, index);
}

void CVNAudioFileAnalyzer::analyzeWithTracker(const CVNAudioAnalysisItem::Ptr& item) {
    if (!item)
        return;
    std::lock_guard lock(m_lock);
    doAnalyzeWithTracker(item, indexOf(*item));
}

// The item being analyzed counts as queued, because it leaves the queue only when its analysis
// ends.
bool CVNAudioFileAnalyzer::isItemQueuedForAnalysis(const std::shared_ptr<CVNMediaItemLocalData>& mild) const {
    if (!usableRecord(mild))
        return false;
    const ManagedObjectID id = mild->objectID();
    std::lock_guard lock(m_lock);
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const auto& i) { return i->songObjectID() == id; });
}

bool CVNAudioFileAnalyzer::isItemQueuedForAnalysis(const CVNAudioAnalysisItem& item) const {
    std::lock_guard lock(m_lock);
    return indexOf(item) >= 0;
}

// Returns a snapshot: the queue may move on, but the items themselves are shared with the worker.
std::vector<CVNAudioAnalysisItem::Ptr> CVNAudioFileAnalyzer::analysisLifoQueue() const {
    std::lock_guard lock(m_lock);
    return {m_queue.begin(), m_queue.end()};
}

bool CVNAudioFileAnalyzer::analysisInProgress() const {
    std::lock_guard lock(m_lock);
    return m_inProgress;
}

void CVNAudioFileAnalyzer::analysisThreadFunction() {
    pthread_setname_np(pthread_self(), "Audio File Anal"); // the system keeps 15 characters of "Audio File Analyzer"
    // The lowest priority of the normal scheduler: the idle class would run it only while nothing else wants the
    // CPU, so one busy program beside would hold every waveform back.
    setpriority(PRIO_PROCESS, pid_t(gettid()), 19);
    std::unique_lock lock(m_lock);
    while (!m_stopped) {
        // The item stays in the queue during the work, so repeated requests find it instead of
        // adding it again. The lock is released for the analysis, which keeps requests and queries
        // from waiting on a whole song.
        if (!m_queue.empty() && m_enabled) {
            m_inProgress = true;
            CVNAudioAnalysisItem::Ptr item = m_queue.front();
            lock.unlock();
            openFileAndAnalyze(*item);
            lock.lock();
            m_inProgress = false;
            // New requests went in behind it, so it is still at the front unless the queue was cut meanwhile.
            if (const int index = indexOf(*item); index >= 0)
                m_queue.erase(m_queue.begin() + index);
            // Counts every item taken, including those that failed or were skipped.
            m_analysesDone.fetch_add(1);
            lock.unlock();
            // Released without the lock, because this may be the last reference and destroying the
            // item should not hold up other threads.
            item.reset();
            lock.lock();
            continue;
        }
        // The loop tests its conditions again after each wakeup, so spurious ones do no harm.
        m_cond.wait(lock);
    }
}

void CVNAudioFileAnalyzer::deleteBpmDetect() {
    m_bpmDetect.reset();
}

// Appends one peak per block of kFramesPerPeak frames, taken over all channels, and returns the
// new peak count. It stops when the buffer is full, so the caller has to make room first.
uint64_t CVNAudioFileAnalyzer::buildWaveForm(const int16_t* samples, uint32_t frames, uint32_t channels,
                                             QByteArray& peaks, uint64_t written) {
    if (frames == 0 || channels == 0)
        return written;
    const uint32_t count = (frames + kFramesPerPeak - 1) / kFramesPerPeak;
    const uint64_t capacity = uint64_t(peaks.size()) / 2;
    auto* out = reinterpret_cast<uint8_t*>(peaks.data());
    const size_t block = size_t(kFramesPerPeak) * channels;
    const size_t total = size_t(frames) * channels;
    for (uint32_t i = 0; i < count && written < capacity; ++i) {
        // A partial last block counts as padded with zeros.
        const size_t from = size_t(i) * block, to = std::min(total, from + block);
        int peak = 0;
        // Widened to int before abs, since -32768 has no positive counterpart in 16 bits; its peak
        // of 32768 still fits the two unsigned bytes.
        for (size_t k = from; k < to; ++k)
            peak = std::max(peak, std::abs(int(samples[k])));
        // Low byte first: a peak of 300 is stored as 44, 1.
        out[written * 2] = uint8_t(peak & 0xFF);
        out[written * 2 + 1] = uint8_t(peak >> 8);
        ++written;
    }
    return written;
}

// Runs on the worker thread without m_lock. Failures are recorded in the item's status rather than
// returned.
void CVNAudioFileAnalyzer::openFileAndAnalyze(CVNAudioAnalysisItem& item) {
    deleteBpmDetect();
    // Stays at -1 if this run does not measure the tempo.
    m_bpm = -1.0f;
    m_bpmDetectorUsed = false;
    const bool overwriteBpmValue = item.overwriteBpmValue();

    const int s = item.importStatus();
    if (s != kStatusNeedsAnalysis && s != kStatusRedoAnalysis && s != kStatusAnalyzing)
        return;
    if (s != kStatusAnalyzing)
        item.setImportStatus(kStatusAnalyzing);
    // Leaves a status alone that was changed from outside in the meantime, so a cancelled item is
    // not turned into a failed one.
    auto failIfAnalyzing = [&item](int status) {
        if (item.importStatus() == kStatusAnalyzing)
            item.setImportStatus(status);
    };

    // canonicalFilePath resolves symbolic links but is empty for a file that does not exist; the
    // plain path is kept then.
    const QString path = QFileInfo(item.outputURL().toLocalFile()).canonicalFilePath().isEmpty()
                             ? item.outputURL().toLocalFile()
                             : QFileInfo(item.outputURL().toLocalFile()).canonicalFilePath();
    if (!QFileInfo(path).isReadable()) {
        const QUrl security = CVNFileManager::sharedCVNFileManager().bookmarkURLFromFileURL(QUrl::fromLocalFile(path));
        item.setSecurityURL(security);
        if (!security.isEmpty())
            BookmarkGrants::shared().startAccessingSecurityScopedResource(security.toLocalFile());
    }
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        item.setImportStatus(kStatusFailed);
        return;
    }
    OSStatus status = 0;
    std::unique_ptr<ExtAudioFile> file = ExtAudioFile::openURLForSequentialReading(path, &status);
    if (!file || status != 0) {
        // A null file with status 0 is reported as -1, so that the failure does not pass for
        // success.
        cvnCheckStatus(status ? status : -1, "Open audio file.");
        failIfAnalyzing(kStatusFailed);
        return;
    }

    const QString dataPath = item.analysisURL().toLocalFile();
    if (dataPath.isEmpty()) {
        failIfAnalyzing(kStatusFailed);
        return;
    }
    const QString markerPath = markerPathFor(dataPath);
    // The old peaks go away and the marker appears before any decoding, so a run that is
    // interrupted leaves the marker behind as a sign of unfinished data.
    QFile::remove(dataPath);
    {
        QFile marker(markerPath);
        marker.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

    AudioStreamBasicDescription client;
    // Decoded audio arrives as interleaved 16-bit stereo whatever the file holds, which lets the
    // code below count on kChannels and kRate.
    cvnFillSInt16InterleavedFormat(&client, kChannels);
    client.mSampleRate = kRate;
    int64_t fileLength = 0;
    if (!cvnCheckStatus(file->setClientDataFormat(client), "Set client data format.") ||
        !cvnCheckStatus(file->fileLengthFrames(&fileLength), "Get file length.")) {
        file->dispose();
        failIfAnalyzing(kStatusFailed);
        return;
    }

    // A first value from the header, so the record has a duration while decoding runs. The decoded
    // frame count replaces it at the end.
    double estimate = double(fileLength) / kRate;
    m_playbackDuration = estimate;
    // A negative length counts as zero, and a partial last block is rounded up to a full peak.
    const uint64_t planned = (uint64_t(std::max<int64_t>(0, fileLength)) + kFramesPerPeak - 1) / kFramesPerPeak;
    // The tempo is measured on request, or if the record has no positive value yet, so an existing
    // tempo is otherwise kept.
    bool detectTempo = overwriteBpmValue;
    if (item.importStatus() == kStatusAnalyzing) {
        if (const auto mild = item.mild(); usableRecord(mild))
            cvnPerformBlockAndWait(mild, [&] {
                if (mild->playbackDurationAsInterval() != estimate)
                    mild->setPlaybackDurationAsInterval(estimate);
                if (mild->valueForKey(QStringLiteral("bpm")).toFloat() <= 0)
                    detectTempo = true;
            });
    }

    // The plan comes from the file's header; the buffer follows the audio actually decoded (see the loop).
    QByteArray peaks;
    try {
        // Zero-filled at the planned size, so the partial files written during decoding already
        // have their full length, with silence where audio is still to come. The cap keeps a false
        // header from claiming a huge allocation.
        peaks = QByteArray(qsizetype(std::min<uint64_t>(planned, kPlannedPeaksLimit) * 2), '\0');
    } catch (const std::bad_alloc&) {
        file->dispose();
        failIfAnalyzing(kStatusFailed);
        return;
    }
    uint64_t written = 0;
    m_numSamplesWritten = 0;
    uint64_t framesDone = 0;
    uint64_t required = planned * 2;
    float lastPercent = 0.0f;
    std::vector<int16_t> chunk(size_t(kChunkFrames) * kChannels);
    AudioBufferList list;
    list.mNumberBuffers = 1;

    while (item.importStatus() == kStatusAnalyzing) {
        std::memset(chunk.data(), 0, chunk.size() * sizeof(int16_t));
        // Set on every pass, so each read is offered the whole chunk whatever the previous one
        // left in these fields.
        list.mBuffers[0].mNumberChannels = kChannels;
        list.mBuffers[0].mData = chunk.data();
        list.mBuffers[0].mDataByteSize = uint32_t(chunk.size() * sizeof(int16_t));
        // Goes in as the room available and comes back as the number of frames read.
        uint32_t frames = kChunkFrames;
        status = file->read(&frames, &list);
        if (status == 0 && frames == 0)
            status = file->endOfStreamStatus(); // a file cut short under us is a failure, not the end
        if (status != 0) {
            cvnCheckStatus(status, "Audio file read.");
            item.setImportStatus(isFormatError(status) ? kStatusInvalidFile : kStatusFailed);
            break;
        }
        if (frames == 0)
            break;
        required = (written + frames / kFramesPerPeak) * 2;
        if (uint64_t(peaks.size()) < required)
            peaks.resize(qsizetype(required), '\0');
        // A partial last block still gets its peak: room for it too.
        const uint64_t needed = (written + (frames + kFramesPerPeak - 1) / kFramesPerPeak) * 2;
        if (uint64_t(peaks.size()) < needed)
            peaks.resize(qsizetype(needed), '\0');
        written = buildWaveForm(chunk.data(), frames, kChannels, peaks, written);
        m_numSamplesWritten = written;
        if (detectTempo) {
            if (!m_bpmDetect) {
                m_bpmDetect = std::make_unique<soundtouch::BPMDetect>(kChannels, kRate);
                m_bpmDetectorUsed = true;
            }
            // The detector is built for float samples here; the values are the 16-bit ones scaled.
            m_bpmSamples.resize(size_t(frames) * kChannels);
            for (size_t k = 0; k < m_bpmSamples.size(); ++k)
                m_bpmSamples[k] = float(chunk[k]) * (1.0f / 32768.0f);
            m_bpmDetect->inputSamples(m_bpmSamples.data(), int(frames));
        }
        // Measured before this chunk is added, so it trails slightly. Without a length from the
        // header it stays 0 and no partial files are written.
        const float percent = fileLength > 0 ? float(double(framesDone) / double(fileLength) * 100.0) : 0.0f;
        // Publishes the waveform so far in steps of at least five percent, which avoids rewriting
        // the file for every chunk.
        if (percent >= lastPercent + 5.0f) {
            lastPercent = percent;
            if (!writeAtomically(dataPath, peaks.constData(), peaks.size())) {
                item.setImportStatus(kStatusFailed);
                break;
            }
            item.setImportProgress(std::min(percent, 100.0f));
        }
        framesDone += frames;
    }
    file->dispose();

    if (item.importStatus() == kStatusAnalyzing) {
        // For ten and a half blocks read in one chunk, the plan is 22 bytes, required ends at 20
        // and 11 peaks are written; that is the ordinary case logged for debugging only.
        if (required != planned * 2) {
            const QString line = QStringLiteral("Expected data length: %1, required: %2, allocated: %3 : %4")
                                     .arg(planned * 2)
                                     .arg(required)
                                     .arg(peaks.size())
                                     .arg(QUrl::fromLocalFile(path).toString());
            // The last required length leaves out a partial last block the plan counts: most songs end so, and
            // that is no news for the terminal. Any other difference is.
            if (planned * 2 == required + 2 && written * 2 == planned * 2)
                CVNLogDebug(line);
            else
                CVNLogWarning(line);
        }
        // Drops planned space that no audio filled: 100 planned peaks of which 90 were written
        // shrink from 200 bytes to 180.
        peaks.truncate(qsizetype(written * 2));
        if (!writeAtomically(dataPath, peaks.constData(), peaks.size()))
            item.setImportStatus(kStatusFailed);
    }
    // Tested again because the final write may just have failed; the branch below then removes the
    // data.
    if (item.importStatus() == kStatusAnalyzing) {
        // Only now, with the complete peaks in place, may the marker go.
        QFile::remove(markerPath);
        m_playbackDuration = double(framesDone) / kRate;
        // If no audio was decoded, no detector exists and a requested tempo becomes 0.
        if (detectTempo && m_bpmDetect)
            m_bpm = m_bpmDetect->getBpm();
        else if (detectTempo)
            m_bpm = 0.0f;
        // Fetched and checked anew, as the record may have been deleted during the long decoding.
        if (const auto mild = item.mild(); usableRecord(mild)) {
            const float bpm = m_bpm.load();
            const double duration = m_playbackDuration.load();
            cvnPerformBlockAndWait(mild, [&] {
                if (detectTempo)
                    mild->setValueForKey(double(bpm), QStringLiteral("bpm"));
                if (mild->playbackDurationAsInterval() != duration)
                    mild->setPlaybackDurationAsInterval(duration);
            });
            cvnSaveContextAsync(mild);
        }
        // Set last, so that whoever reacts to the ready status finds the peaks on disk and the
        // record's values already updated.
        item.setImportStatus(kStatusReadyToPlay);
        deleteBpmDetect();
    } else {
        // Removes partial peaks that were published during decoding.
        QFile::remove(dataPath);
        deleteBpmDetect(); // the marker stays: the song does not count as analyzed
    }
}
