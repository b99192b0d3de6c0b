#pragma once

#include "audio/scheduling/CVNAudioFileLocation.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

class CVNAudioMark;
class CVNAudioPlaybackMark;
class CVNAudioPlaybackSlice;
namespace platform {
class DispatchQueue;
class Object;
} // namespace platform

enum CVNAudioPlaybackActionType : int32_t {
    CVNAudioPlaybackActionTypeUndefined = 0,
    CVNAudioPlaybackActionTypeEnd = 1,
    CVNAudioPlaybackActionTypeStop = 2,
    CVNAudioPlaybackActionTypeJump = 3,
    CVNAudioPlaybackActionTypeDelay = 4,
    CVNAudioPlaybackActionTypeSkip = 5,
    CVNAudioPlaybackActionTypeChange = 6,
    CVNAudioPlaybackActionTypeBlock = 7,
    CVNAudioPlaybackActionTypeMark = 8,
    CVNAudioPlaybackActionTypeMorphcue = 9,
    CVNAudioPlaybackActionTypeNonLoopMark = 10,
    CVNAudioPlaybackActionTypeLoopMarkEnd = 11,
    CVNAudioPlaybackActionTypeLoop = 12,
    CVNAudioPlaybackActionTypeUpNext = 13,
    CVNAudioPlaybackActionTypeLoopTrainer = 14,
};

// One thing to do at one place in the song's source: end, jump, delay, skip, a step of a parameter ramp, a
// callback, or a report for the output side. Input-side actions are filed in slices of 8192 source frames.
class CVNAudioPlaybackAction {
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioPlaybackAction>;
    using MarkPtr = std::shared_ptr<CVNAudioPlaybackMark>;
    using Block = std::function<void()>;
    static constexpr uint64_t kUnnumbered = std::numeric_limits<uint64_t>::max();

    explicit CVNAudioPlaybackAction(Private) {}

    // Factories.
    static Ptr searchingActionForMark(const MarkPtr& mark);
    static Ptr actionForMark(const MarkPtr& mark);
    static Ptr parameterChangesActionForMark(const MarkPtr& mark);
    static Ptr parameterChangesActionForMark(const MarkPtr& mark, int64_t frame, int64_t endFrame,
                                             uint64_t numberOfChanges);
    static Ptr delayActionForMark(const MarkPtr& mark);
    static Ptr markPositionActionForMark(const MarkPtr& mark);
    static Ptr morphcuePositionActionForMark(const MarkPtr& mark);
    static Ptr nonLoopMarkPositionActionForMark(const MarkPtr& mark);
    static Ptr loopEndPositionActionForMark(const MarkPtr& mark);
    static Ptr jumpToLocation(const CVNAudioFileLocation::Ptr& target, const CVNAudioFileLocation::Ptr& where);
    static Ptr endSongAtLocation(const CVNAudioFileLocation::Ptr& where);
    static Ptr atLocation(const CVNAudioFileLocation::Ptr& where, const std::shared_ptr<platform::DispatchQueue>& queue,
                          Block block);
    static Ptr notifyLoopChanges(uint64_t changes, bool loopEnabled, int32_t loopType, double startTime,
                                 const std::shared_ptr<CVNAudioMark>& startMark, double endTime,
                                 const std::shared_ptr<CVNAudioMark>& endMark);
    static Ptr notifyUpNextMark(const std::shared_ptr<platform::Object>& destination);
    static Ptr notifyLoopTrainerLoopsRemaining(int64_t loopsRemaining, int64_t repsRemaining);
    // Keeps mark and type, copies both locations, the numbers and (for a block action) the callback and
    // queue; not the slice, destination or loop fields.
    static Ptr actionWithAction(const CVNAudioPlaybackAction& action);

    // Mark type (undefined, loop, position, skip) to the action that mark files at its place.
    static int32_t typeForAudioMarkType(int32_t audioMarkType);
    static const char* stringFromActionType(int32_t type);

    // Ordering: by location, then type, then mark.
    int compare(const CVNAudioPlaybackAction& other) const;
    int compareLocation(const CVNAudioPlaybackAction& other) const;
    int compareActionLocation(const CVNAudioPlaybackAction& other) const;
    int compareTypes(const CVNAudioPlaybackAction& other) const;
    int compareMarks(const CVNAudioPlaybackAction& other) const;
    // Same engine mark and equal types; without a mark only the same object.
    bool isEqual(const CVNAudioPlaybackAction& other) const;
    uint64_t hash() const;

    // Ends the stretch of audio that may be processed in one go.
    bool isolated() const;
    uint64_t parameterChangeBits() const;
    // The value parameter p takes when this change action runs at frame c (last change at L, -1 for none).
    float changeParameter(int32_t p, float value, int64_t lastChangeFrame, int64_t currentFrame) const;
    // The same for a ramp from frame A to E in the given number of steps (the processing thread's plain copy of
    // this action's places, which the main thread may move meanwhile).
    float changeParameter(int32_t p, float value, int64_t lastChangeFrame, int64_t currentFrame, int64_t A, int64_t E,
                          uint64_t numberOfChanges) const;
    bool sliceNeedsUpdate() const;
    void getAudioMarkDataWithType(int32_t type);
    QString description() const;
    void print() const {}

    double framesPerSecond() const { return m_location ? m_location->framesPerSecond() : 0.0; }
    void setFramesPerSecond(double framesPerSecond);
    const MarkPtr& mark() const { return m_mark; }
    void setMark(const MarkPtr& mark) { m_mark = mark; }
    std::shared_ptr<CVNAudioPlaybackSlice> slice() const { return m_slice.lock(); }
    void setSlice(const std::weak_ptr<CVNAudioPlaybackSlice>& slice) { m_slice = slice; }
    int32_t type() const { return m_type; }
    void setType(int32_t type) { m_type = type; }
    const CVNAudioFileLocation::Ptr& location() const { return m_location; }
    void setLocation(const CVNAudioFileLocation::Ptr& location) { m_location = location; }
    // The frame of the location; -1 without one.
    int64_t frame() const { return m_location ? m_location->frame() : CVNAudioFileLocation::kUnsetFrame; }
    const CVNAudioFileLocation::Ptr& actionLocation() const { return m_actionLocation; }
    void setActionLocation(const CVNAudioFileLocation::Ptr& location) { m_actionLocation = location; }
    uint64_t actionNumber() const { return m_actionNumber; }
    void setActionNumber(uint64_t number) { m_actionNumber = number; }
    double actionTime() const { return m_actionTime; }
    void setActionTime(double seconds) { m_actionTime = seconds; }
    int64_t endFrame() const { return m_endFrame; }
    void setEndFrame(int64_t frame) { m_endFrame = frame; }
    uint64_t numberOfChanges() const { return m_numberOfChanges; }
    void setNumberOfChanges(uint64_t count) { m_numberOfChanges = count; }
    const Block& block() const { return m_block; }
    void setBlock(Block block) { m_block = std::move(block); }
    std::shared_ptr<platform::DispatchQueue> blockQueue() const { return m_blockQueue.lock(); }
    void setBlockQueue(const std::shared_ptr<platform::DispatchQueue>& queue) { m_blockQueue = queue; }
    std::shared_ptr<platform::Object> destination() const { return m_destination.lock(); }
    void setDestination(const std::shared_ptr<platform::Object>& destination) { m_destination = destination; }
    uint64_t loopChanges() const { return m_loopChanges; }
    void setLoopChanges(uint64_t bits) { m_loopChanges = bits; }
    double loopStartTime() const { return m_loopStartTime; }
    void setLoopStartTime(double seconds) { m_loopStartTime = seconds; }
    double loopEndTime() const { return m_loopEndTime; }
    void setLoopEndTime(double seconds) { m_loopEndTime = seconds; }
    std::shared_ptr<CVNAudioMark> loopStartMark() const { return m_loopStartMark.lock(); }
    void setLoopStartMark(const std::shared_ptr<CVNAudioMark>& mark) { m_loopStartMark = mark; }
    std::shared_ptr<CVNAudioMark> loopEndMark() const { return m_loopEndMark.lock(); }
    void setLoopEndMark(const std::shared_ptr<CVNAudioMark>& mark) { m_loopEndMark = mark; }

private:
    static Ptr basicInit() { return std::make_shared<CVNAudioPlaybackAction>(Private{}); }
    static Ptr initWithMark(const MarkPtr& mark, int32_t type, bool sharedLocation);
    static Ptr initWithType(int32_t type, const CVNAudioFileLocation::Ptr& where);

    MarkPtr m_mark;
    std::weak_ptr<CVNAudioPlaybackSlice> m_slice;
    int32_t m_type = CVNAudioPlaybackActionTypeUndefined;
    CVNAudioFileLocation::Ptr m_location;
    CVNAudioFileLocation::Ptr m_actionLocation;
    uint64_t m_actionNumber = kUnnumbered;
    double m_actionTime = 0;
    int64_t m_endFrame = -1;
    uint64_t m_numberOfChanges = 0;
    Block m_block;
    std::weak_ptr<platform::DispatchQueue> m_blockQueue;
    std::weak_ptr<platform::Object> m_destination;
    uint64_t m_loopChanges = 0;
    double m_loopStartTime = 0;
    double m_loopEndTime = 0;
    std::weak_ptr<CVNAudioMark> m_loopStartMark;
    std::weak_ptr<CVNAudioMark> m_loopEndMark;
};
