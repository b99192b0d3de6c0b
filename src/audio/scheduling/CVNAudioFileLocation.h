#pragma once

#include "platform/foundation/Object.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

class CVNKeyValueObserver;

// One position in the song's source audio, held as seconds and as a frame at a frame rate, the two kept in
// step. A location can follow another object's value (its time, or its frame rate) by observation.
//
// The three numbers are atomics: the main queue moves locations that the engine's worker reads while it
// rebuilds the schedule, and the processing thread reads through working copies.
class CVNAudioFileLocation : public platform::Object {
    VELLORA_OBJECT(CVNAudioFileLocation)
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioFileLocation>;

    static constexpr double kDefaultFramesPerSecond = 44100.0;
    static constexpr int64_t kUnsetFrame = -1;
    static constexpr double kUnsetTime = -1.0;
    // After the end of any song.
    static constexpr int64_t kUnboundedFrame = std::numeric_limits<int64_t>::max();
    // Times closer than this are one place; `compareSimilar` and `isSimilar` use the wider tolerance.
    static constexpr double kEqualTolerance = 0.0001;
    static constexpr double kSimilarTolerance = 0.1;

    explicit CVNAudioFileLocation(Private, double framesPerSecond);
    ~CVNAudioFileLocation() override;

    static Ptr init() { return initWithFramesPerSecond(kDefaultFramesPerSecond); }
    static Ptr initWithFramesPerSecond(double framesPerSecond);
    static Ptr locationWithFramesPerSecond(double framesPerSecond) { return initWithFramesPerSecond(framesPerSecond); }
    static Ptr locationWithTime(double time, double framesPerSecond);
    static Ptr locationWithFrame(int64_t frame, double framesPerSecond);
    static Ptr locationWithTimeFromObject(const platform::ObjectPtr& object, const QString& keyPath,
                                          double framesPerSecond);

    // The frame that a time gives at a rate, by the rule of setTime (unset and unbounded kept).
    static int64_t frameForTime(double time, double framesPerSecond);
    static double timeForFrame(int64_t frame, double framesPerSecond);

    double time() const { return m_time.load(std::memory_order_relaxed); }
    int64_t frame() const { return m_frame.load(std::memory_order_relaxed); }
    double framesPerSecond() const { return m_framesPerSecond.load(std::memory_order_relaxed); }
    void setTime(double time);
    void setFrame(int64_t frame);
    void setFramesPerSecond(double framesPerSecond);
    // The one place where both values are written; announces only what really changes, "time" before "frame".
    void doSetTime(double time, int64_t frame);

    const platform::ObjectPtr& timeObject() const { return m_timeObject; }
    const QString& timeKeyPath() const { return m_timeKeyPath; }
    const std::shared_ptr<CVNKeyValueObserver>& timeKvo() const { return m_timeKvo; }
    const platform::ObjectPtr& framesPerSecondObject() const { return m_framesPerSecondObject; }
    const QString& framesPerSecondKeyPath() const { return m_framesPerSecondKeyPath; }
    const std::shared_ptr<CVNKeyValueObserver>& framesPerSecondKvo() const { return m_framesPerSecondKvo; }
    void setTimeObject(const platform::ObjectPtr& object, const QString& keyPath);
    void setFramesPerSecondObject(const platform::ObjectPtr& object, const QString& keyPath);

    // -1, 0 or 1: 0 within 0.0001 s, -1 when the other is later.
    int compare(const CVNAudioFileLocation& other) const { return compareWithin(other, kEqualTolerance); }
    int compareSimilar(const CVNAudioFileLocation& other) const { return compareWithin(other, kSimilarTolerance); }
    bool isSimilar(const CVNAudioFileLocation& other) const;
    bool isEqual(const CVNAudioFileLocation& other) const;
    // Any object: equal only to a location within 0.0001 s.
    bool isEqual(const platform::ObjectPtr& other) const;
    uint64_t hash() const;
    // Starts at 44100, then takes the rate, its following, the time and its following (each following
    // starting with its initial call).
    Ptr copy() const;
    QString description() const override;

private:
    int compareWithin(const CVNAudioFileLocation& other, double tolerance) const;
    bool follow(platform::ObjectPtr& heldObject, QString& heldKeyPath, std::shared_ptr<CVNKeyValueObserver>& kvo,
                const platform::ObjectPtr& object, const QString& keyPath,
                void (*apply)(CVNAudioFileLocation&, const QVariant&));

    std::atomic<double> m_time{kUnsetTime};
    std::atomic<int64_t> m_frame{kUnsetFrame};
    std::atomic<double> m_framesPerSecond{kDefaultFramesPerSecond};
    // The engine may rebuild its schedule on two threads at once; each follows outside its own locks.
    // Recursive: the initial call of a new following may announce to an observer that follows again.
    mutable std::recursive_mutex m_followLock;
    platform::ObjectPtr m_timeObject;
    QString m_timeKeyPath;
    std::shared_ptr<CVNKeyValueObserver> m_timeKvo;
    platform::ObjectPtr m_framesPerSecondObject;
    QString m_framesPerSecondKeyPath;
    std::shared_ptr<CVNKeyValueObserver> m_framesPerSecondKvo;
};
