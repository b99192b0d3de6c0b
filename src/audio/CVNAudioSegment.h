#pragma once

#include "platform/foundation/Object.h"

#include <QString>
#include <cstdint>
#include <memory>

enum CVNAudioSegmentType : int {
    CVNAudioSegmentTypeUndefined = 0,
    CVNAudioSegmentTypePlayDelay = 1,
    CVNAudioSegmentTypeLoopDelay = 2,
    CVNAudioSegmentTypeFile = 3,
    CVNAudioSegmentTypeSeek = 4,
    CVNAudioSegmentTypeProParam = 5,
    CVNAudioSegmentTypeAUParam = 6,
    CVNAudioSegmentTypeStop = 7,
    CVNAudioSegmentTypeLoopOnce = 8,
    CVNAudioSegmentTypeEndOfFile = 9,
    CVNAudioSegmentTypeOutputAction = 10,
};

// "No parameter" in a segment's param field.
constexpr int kCVNAudioSegmentNoParam = 13;

// One event at an exact point of the audio stream. Every stage of the player stamps its own position on it.
class CVNAudioSegment : public platform::Object {
    VELLORA_OBJECT(CVNAudioSegment)
public:
    using Ptr = std::shared_ptr<CVNAudioSegment>;

    static Ptr segment();
    CVNAudioSegment();

    void setupCVNAudioSegmentWithType(int type);
    void setupPlaybackDelay(double seconds);
    void setupLoopDelay(double seconds);
    void setupFileSegmentWithLength(int64_t length, int64_t filePosition);
    void setupSeekToPosition(int64_t to, int64_t from, bool force);
    void setupParamAtProcessing(int param, double value);
    void setupParamAtPlayback(int param, double value);
    void setupIPodTimeRate(double value);
    void setupPause();
    void setupLoopOnceEnd();
    void setupEndOfFile();
    void setupOutputAction(uint64_t action);
    void setupAsCopyOfSegment(const CVNAudioSegment& other);

    static QString stringForType(int type);
    QString typeString() const { return stringForType(m_type); }
    QString description() const override;
    bool isStopType() const { return m_type >= CVNAudioSegmentTypeStop && m_type <= CVNAudioSegmentTypeEndOfFile; }

    int type() const { return m_type; }
    void setType(int v) { m_type = v; }
    int64_t filePosition() const { return m_filePosition; }
    void setFilePosition(int64_t v) { m_filePosition = v; }
    int64_t processPosition() const { return m_processPosition; }
    void setProcessPosition(int64_t v) { m_processPosition = v; }
    int64_t outputPosition() const { return m_outputPosition; }
    void setOutputPosition(int64_t v) { m_outputPosition = v; }
    int64_t length() const { return m_length; }
    void setLength(int64_t v) { m_length = v; }
    double value() const { return m_value; }
    void setValue(double v) { m_value = v; }
    int param() const { return m_param; }
    void setParam(int v) { m_param = v; }
    uint64_t action() const { return m_action; }
    void setAction(uint64_t v) { m_action = v; }
    // Written by the music render callback while other threads read: atomic.
    bool processed() const { return m_processed.load(std::memory_order_acquire); }
    void setProcessed(bool v) { m_processed.store(v, std::memory_order_release); }
    bool outputProcessed() const { return m_outputProcessed; }
    void setOutputProcessed(bool v) { m_outputProcessed = v; }
    // The player's play serial when a stop or the end was buffered; a play or seek since makes it stale.
    uint64_t playSerial() const { return m_playSerial; }
    void setPlaySerial(uint64_t v) { m_playSerial = v; }
    // The player's position serial when the segment was queued for output: a position set by hand since then
    // is newer than anything this segment's audio tells of the playhead.
    uint64_t positionSerial() const { return m_positionSerial; }
    void setPositionSerial(uint64_t v) { m_positionSerial = v; }

private:
    int m_type = CVNAudioSegmentTypeUndefined;
    int64_t m_filePosition = -1;
    int64_t m_processPosition = -1;
    int64_t m_outputPosition = -1;
    int64_t m_length = 0;
    double m_value = 0.0;
    int m_param = kCVNAudioSegmentNoParam;
    uint64_t m_action = 0;
    std::atomic<bool> m_processed{false};
    bool m_outputProcessed = false;
    uint64_t m_playSerial = 0;
    uint64_t m_positionSerial = 0;
};
