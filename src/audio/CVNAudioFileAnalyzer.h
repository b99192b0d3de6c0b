#pragma once

#include "audio/CVNAudioAnalysisItem.h"

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CVNMediaItemLocalData;
namespace soundtouch {
class BPMDetect;
}

// The background analyzer of song files: decodes each queued song once on its "Audio File Analyzer" thread,
// writes its waveform cache (one unsigned 16-bit little-endian peak per 396 frames at 44100 Hz) and detects its
// tempo, moving the song from "needs analysis" through "analyzing" to "ready to play". Newest requests first.
class CVNAudioFileAnalyzer {
public:
    static constexpr uint32_t kFramesPerPeak = 396;
    static constexpr uint32_t kChunkFrames = 11880; // 30 peaks, so full chunks never split a peak
    static constexpr int kQueueLimit = 6;

    static CVNAudioFileAnalyzer& sharedFileAnalyzer();
    // A separate analyzer with a thread of its own (tests and tools).
    static std::unique_ptr<CVNAudioFileAnalyzer> create();
    ~CVNAudioFileAnalyzer();
    CVNAudioFileAnalyzer(const CVNAudioFileAnalyzer&) = delete;
    CVNAudioFileAnalyzer& operator=(const CVNAudioFileAnalyzer&) = delete;

    // The application enables it once at start-up; while disabled, queued songs wait.
    void setEnabled(bool enabled);
    bool enabled() const;

    // Queues the song first in line (behind a running analysis). Ignored for a deleted or context-less record,
    // or when no item can be made for it.
    void analyze(const std::shared_ptr<CVNMediaItemLocalData>& mild, bool overwriteBPM);
    void analyzeWithTracker(const CVNAudioAnalysisItem::Ptr& item);
    bool isItemQueuedForAnalysis(const std::shared_ptr<CVNMediaItemLocalData>& mild) const;
    bool isItemQueuedForAnalysis(const CVNAudioAnalysisItem& item) const;

    // The queue, front first (the running analysis stays at the front).
    std::vector<CVNAudioAnalysisItem::Ptr> analysisLifoQueue() const;
    bool analysisInProgress() const;
    // Analyses finished (successfully or not) since the start; lets a caller wait for one.
    uint64_t analysesDone() const { return m_analysesDone.load(); }

    // The last analysis's results (written by the worker).
    float bpm() const { return m_bpm.load(); }
    double playbackDuration() const { return m_playbackDuration.load(); }
    uint64_t numSamplesWritten() const { return m_numSamplesWritten.load(); }
    // Whether the last analysis made a tempo detector.
    bool bpmDetectorWasUsed() const { return m_bpmDetectorUsed.load(); }

    // Peaks of one chunk of interleaved 16-bit audio, appended at `written` into `peaks` (little-endian); stops
    // at the buffer's end. Returns the new count.
    static uint64_t buildWaveForm(const int16_t* samples, uint32_t frames, uint32_t channels, QByteArray& peaks,
                                  uint64_t written);

private:
    CVNAudioFileAnalyzer();
    void analysisThreadFunction();
    void doAnalyzeWithTracker(const CVNAudioAnalysisItem::Ptr& item, int index);
    int indexOf(const CVNAudioAnalysisItem& item) const;
    void openFileAndAnalyze(CVNAudioAnalysisItem& item);
    void deleteBpmDetect();

    mutable std::mutex m_lock; // "com.corvanetech.CVNAudioFileAnalyzer.analysisCond"
    std::condition_variable m_cond;
    std::deque<CVNAudioAnalysisItem::Ptr> m_queue;
    bool m_enabled = false;
    bool m_stopped = false;
    bool m_inProgress = false;
    std::thread m_thread;

    // Worker only.
    std::unique_ptr<soundtouch::BPMDetect> m_bpmDetect;
    std::vector<float> m_bpmSamples;
    std::atomic<float> m_bpm{-1.0f};
    std::atomic<double> m_playbackDuration{0};
    std::atomic<uint64_t> m_numSamplesWritten{0};
    std::atomic<bool> m_bpmDetectorUsed{false};
    std::atomic<uint64_t> m_analysesDone{0};
};
