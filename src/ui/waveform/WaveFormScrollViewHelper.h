#pragma once

#include <QByteArray>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// What a waveform model tells its owner. Every operation is called on the main thread. The flag of the refresh
// operations is true when the model does not fit the song to its bounds.
class CVNWaveFormScrollViewHelperDelegateProtocol {
public:
    virtual ~CVNWaveFormScrollViewHelperDelegateProtocol() = default;
    virtual void refreshDataSourceForAllViews(bool notFitted) = 0;
    virtual void refreshDisplayForAllViews(bool notFitted) = 0;
    virtual void refreshLoopOffsetsForAllViews(bool notFitted) = 0;
    virtual void refreshAllViewsRollingBackwards(bool backwards) = 0;
    virtual void refreshAudioMarks() = 0;
    virtual void refreshForDurationUpdate() = 0;
    virtual void refreshForWaveFormDataUpdate() = 0;
    virtual void updateFitDataToBounds(bool fit) = 0;
    virtual void updateForSecondsPerPointChange(double secondsPerPoint) = 0;
    virtual void updateForDrawingOffsetChange() = 0;
    virtual void updateCenterOffset(double offset, bool animated) = 0;
    virtual double drawingWidth() = 0;
};

// The model behind a waveform display: the song's peaks (one unsigned 16-bit value per 396 frames at 44.1 kHz)
// reduced to one value per horizontal point for a time scale in seconds per point, the vertical scale, and the
// loop and centre positions in points. The reduction runs once per change of data or scale, never per draw.
class WaveFormScrollViewHelper {
public:
    static constexpr double kDefaultSecondsPerPoint = 0.009;
    static constexpr double kFramesPerPeak = 396.0;
    static constexpr double kPeakSampleRate = 44100.0;
    static constexpr double kMinimumSecondsPerPoint = 0.0001;
    static constexpr double kNoPeakYScale = 58981.5;

    WaveFormScrollViewHelper() = default;

    CVNWaveFormScrollViewHelperDelegateProtocol* delegate() const { return m_delegate; }
    // The owner outlives its model: it holds it.
    void setDelegate(CVNWaveFormScrollViewHelperDelegateProtocol* delegate) { m_delegate = delegate; }

    // Null data (a default QByteArray) stands for no peaks; the previous reduction stays until the next one.
    const QByteArray& waveFormData() const { return m_waveFormData; }
    bool hasWaveFormData() const { return !m_waveFormData.isNull(); }
    void setWaveFormData(const QByteArray& data);
    double secondsPerPoint() const { return m_secondsPerPoint; }
    void setSecondsPerPoint(double secondsPerPoint);
    double duration() const { return m_duration; }
    void setDuration(double duration);
    bool fitDataToBounds() const { return m_fitDataToBounds; }
    void setFitDataToBounds(bool fit);
    double fitDataDrawingOffset() const { return m_fitDataDrawingOffset; }
    void setFitDataDrawingOffset(double offset);
    double loopStartTime() const { return m_loopStartTime; }
    void setLoopStartTime(double seconds);
    double loopEndTime() const { return m_loopEndTime; }
    void setLoopEndTime(double seconds);
    bool loopEnabled() const { return m_loopEnabled; }
    void setLoopEnabled(bool enabled);
    double loopStartOffset() const { return m_loopStartOffset; }
    double loopEndOffset() const { return m_loopEndOffset; }
    const QVariantList& audioMarkTimeArray() const { return m_audioMarkTimeArray; }
    void setAudioMarkTimeArray(const QVariantList& marks);
    double centerTime() const { return m_centerTime; }
    void setCenterTime(double seconds) { setCenterTime(seconds, false); }
    void setCenterTime(double seconds, bool animated);
    void setContentOffsetForCenterTimeAnimated(bool animated);
    std::function<double()> currentTimeBlock() const { return m_currentTimeBlock; }
    void setCurrentTimeBlock(std::function<double()> block) { m_currentTimeBlock = std::move(block); }
    double yScaleValue() const { return m_yScaleValue; }

    double centerOffsetForTime(double seconds) const;
    double pullCenterOffset();
    double maxOffset() const;
    bool calculateSecondsPerPointToFit();
    bool recalculateSecondsPerPointIfNecessary();

    // The reduced buffer and its count, taken together under the data-source lock. The buffer shares its bytes;
    // it is never written after the hand-over.
    QByteArray dataForWaveFormDisplayAndNumSamples(uint64_t* numSamples) const;
    uint32_t numSamplesForDisplay() const;

    void refreshViews();
    void refreshLoopOffsets();
    void refreshScrollableWaveFormViews();
    void refreshViewsRollingBackwards(bool backwards);

    // The reduction itself, without the model: exposed for the tests and the benchmark.
    struct Reduction {
        QByteArray values; // null for the empty result
        uint32_t count = 0;
        bool empty = true; // true: the yScale stays as it was
        double yScale = 0;
    };
    static Reduction reduce(const QByteArray& peaks, double secondsPerPoint);

private:
    void calculateOptimizedAudioDataAndYScale();
    void recalculateLoopStartOffset();
    void recalculateLoopEndOffset();
    bool notFitted() const { return !m_fitDataToBounds; }

    CVNWaveFormScrollViewHelperDelegateProtocol* m_delegate = nullptr;
    QByteArray m_waveFormData;
    double m_secondsPerPoint = kDefaultSecondsPerPoint;
    double m_duration = 0;
    bool m_fitDataToBounds = false;
    double m_fitDataDrawingOffset = 0;
    double m_loopStartTime = 0, m_loopEndTime = 0;
    bool m_loopEnabled = false;
    double m_loopStartOffset = 0, m_loopEndOffset = 0;
    double m_centerTime = 0;
    QVariantList m_audioMarkTimeArray;
    std::function<double()> m_currentTimeBlock;
    double m_yScaleValue = 0;

    // Guards the hand-over of the reduced buffer and its count. The drawer may hold its own lock while taking
    // this one, never the reverse.
    mutable std::mutex m_updateDataSourceLock;
    QByteArray m_optimizedAudioDataForDisplay;
    uint32_t m_numSamplesForDisplay = 0;
};
