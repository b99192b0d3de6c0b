/*
 * Builds the actions of a playback schedule, such as jumps, delays, parameter changes, blocks and
 * loop notices, and compares them. The factories fill just the fields their type needs, and some
 * notices reuse m_endFrame and m_numberOfChanges for values of their own, so those fields must be
 * read according to m_type. compare orders actions by place, then type, then mark, whereas isEqual
 * and hash start from the mark. For a ramp, changeParameter works out the parameter's value at a
 * given frame from the mark's change and the value at the last step.
 */
#include "audio/scheduling/CVNAudioPlaybackAction.h"

#include "audio/scheduling/CVNAudioPlaybackMark.h"
#include "audio/scheduling/CVNAudioPlaybackSlice.h"
#include "model/CVNModelTypes.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace {

// A copied location follows the same objects as its source, but can be moved without moving the
// source.
CVNAudioFileLocation::Ptr copyOf(const CVNAudioFileLocation::Ptr& location) {
    return location ? location->copy() : nullptr;
}

// A missing location ties with any other, so actions without a place, such as the loop notices,
// are ordered by type and mark.
int compareLocations(const CVNAudioFileLocation::Ptr& a, const CVNAudioFileLocation::Ptr& b) {
    return a && b ? a->compare(*b) : 0;
}

constexpr int32_t kMarkChangeableParameters = CVNAudioPlaybackParameters::kParameterCount;

} // namespace

// With sharedLocation the action holds the very object the mark returned, so moving that object
// moves the action too. Otherwise it gets its own copy. A null mark leaves the location unset.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::initWithMark(const MarkPtr& mark, int32_t type, bool sharedLocation) {
    Ptr a = basicInit();
    a->m_mark = mark;
    if (mark)
        a->m_location = sharedLocation ? mark->location() : copyOf(mark->location());
    a->getAudioMarkDataWithType(type);
    return a;
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::initWithType(int32_t type, const CVNAudioFileLocation::Ptr& where) {
    Ptr a = basicInit();
    a->m_type = type;
    a->m_location = where;
    return a;
}

// The undefined type matches any type in compareTypes, so isEqual between this and another action
// with a mark rests on the marks alone.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::searchingActionForMark(const MarkPtr& mark) {
    return initWithMark(mark, CVNAudioPlaybackActionTypeUndefined, false);
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::actionForMark(const MarkPtr& mark) {
    return initWithMark(mark, mark ? typeForAudioMarkType(mark->audioMarkType()) : 0, false);
}

// A change in one step: start and end are the same frame, so isolated is true. Without a mark or a
// location both are the unset frame.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::parameterChangesActionForMark(const MarkPtr& mark) {
    const int64_t frame = mark && mark->location() ? mark->location()->frame() : CVNAudioFileLocation::kUnsetFrame;
    return parameterChangesActionForMark(mark, frame, frame, 1);
}

// Makes one step of a ramp. m_location is where this step applies, while m_actionLocation keeps
// the mark's place, which changeParameter takes as the ramp's start. For a mark at 44100 with a
// ramp to 88200, a middle step has frame 66150 and endFrame 88200.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::parameterChangesActionForMark(const MarkPtr& mark, int64_t frame,
                                                                                int64_t endFrame,
                                                                                uint64_t numberOfChanges) {
    Ptr a = basicInit();
    a->m_mark = mark;
    a->m_type = CVNAudioPlaybackActionTypeChange;
    const double rate = mark ? mark->framesPerSecond() : CVNAudioFileLocation::kDefaultFramesPerSecond;
    a->m_location = CVNAudioFileLocation::locationWithFrame(frame, rate);
    a->m_actionLocation = mark ? copyOf(mark->location()) : nullptr;
    a->m_endFrame = endFrame;
    a->m_numberOfChanges = numberOfChanges;
    return a;
}

// The location is shared with the mark, but the delay time is read once, when the action is built.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::delayActionForMark(const MarkPtr& mark) {
    return initWithMark(mark, CVNAudioPlaybackActionTypeDelay, true);
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::markPositionActionForMark(const MarkPtr& mark) {
    return initWithMark(mark, CVNAudioPlaybackActionTypeMark, true);
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::morphcuePositionActionForMark(const MarkPtr& mark) {
    return initWithMark(mark, CVNAudioPlaybackActionTypeMorphcue, true);
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::nonLoopMarkPositionActionForMark(const MarkPtr& mark) {
    return initWithMark(mark, CVNAudioPlaybackActionTypeNonLoopMark, true);
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::loopEndPositionActionForMark(const MarkPtr& mark) {
    Ptr a = initWithMark(mark, CVNAudioPlaybackActionTypeLoopMarkEnd, false);
    // Replaces the copy of the mark's own place that initWithMark made.
    a->m_location = mark ? mark->loopEndLocation() : nullptr;
    return a;
}

// m_location is where the jump happens and m_actionLocation its target. Both are held as passed,
// not copied, so a later move of either object is seen here.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::jumpToLocation(const CVNAudioFileLocation::Ptr& target,
                                                                 const CVNAudioFileLocation::Ptr& where) {
    Ptr a = initWithType(CVNAudioPlaybackActionTypeJump, where);
    a->m_actionLocation = target;
    return a;
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::endSongAtLocation(const CVNAudioFileLocation::Ptr& where) {
    return initWithType(CVNAudioPlaybackActionTypeEnd, where);
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::atLocation(const CVNAudioFileLocation::Ptr& where,
                                                             const std::shared_ptr<platform::DispatchQueue>& queue,
                                                             Block block) {
    Ptr a = initWithType(CVNAudioPlaybackActionTypeBlock, where);
    a->m_blockQueue = queue;
    a->m_block = std::move(block);
    return a;
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::notifyLoopChanges(uint64_t changes, bool loopEnabled,
                                                                    int32_t loopType, double startTime,
                                                                    const std::shared_ptr<CVNAudioMark>& startMark,
                                                                    double endTime,
                                                                    const std::shared_ptr<CVNAudioMark>& endMark) {
    Ptr a = initWithType(CVNAudioPlaybackActionTypeLoop, nullptr);
    // A loop notice has no ramp, so m_numberOfChanges carries the enabled flag as 1 or 0 and
    // m_endFrame the loop type.
    a->m_loopChanges = changes;
    a->m_numberOfChanges = loopEnabled ? 1 : 0;
    a->m_endFrame = loopType;
    a->m_loopStartTime = startTime;
    a->m_loopStartMark = startMark;
    a->m_loopEndTime = endTime;
    a->m_loopEndMark = endMark;
    return a;
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::notifyUpNextMark(const std::shared_ptr<platform::Object>& destination) {
    Ptr a = initWithType(CVNAudioPlaybackActionTypeUpNext, nullptr);
    a->m_destination = destination;
    return a;
}

CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::notifyLoopTrainerLoopsRemaining(int64_t loopsRemaining,
                                                                                   int64_t repsRemaining) {
    Ptr a = initWithType(CVNAudioPlaybackActionTypeLoopTrainer, nullptr);
    // Here m_endFrame holds the loops left and m_numberOfChanges the repetitions left. The latter
    // is unsigned, so -1 is stored as 2^64 - 1 and has to be cast back to int64_t when read.
    a->m_endFrame = loopsRemaining;
    a->m_numberOfChanges = uint64_t(repsRemaining);
    return a;
}

// The mark is shared but both locations are copied, so changing the rate or place of one action
// leaves the other's alone. The slice isn't carried over.
CVNAudioPlaybackAction::Ptr CVNAudioPlaybackAction::actionWithAction(const CVNAudioPlaybackAction& other) {
    Ptr a = basicInit();
    a->m_mark = other.m_mark;
    a->m_type = other.m_type;
    a->m_location = copyOf(other.m_location);
    a->m_actionLocation = copyOf(other.m_actionLocation);
    a->m_actionTime = other.m_actionTime;
    a->m_endFrame = other.m_endFrame;
    a->m_numberOfChanges = other.m_numberOfChanges;
    a->m_actionNumber = other.m_actionNumber;
    if (other.m_type == CVNAudioPlaybackActionTypeBlock) {
        a->m_block = other.m_block;
        a->m_blockQueue = other.m_blockQueue;
    }
    return a;
}

// Marks of other kinds give the undefined type, which compareTypes treats as equal to any type.
int32_t CVNAudioPlaybackAction::typeForAudioMarkType(int32_t audioMarkType) {
    switch (audioMarkType) {
    case CVNAudioMarkTypeLoop:
        return CVNAudioPlaybackActionTypeJump;
    case CVNAudioMarkTypePosition:
        return CVNAudioPlaybackActionTypeChange;
    case CVNAudioMarkTypeSkip:
        return CVNAudioPlaybackActionTypeSkip;
    default:
        return CVNAudioPlaybackActionTypeUndefined;
    }
}

const char* CVNAudioPlaybackAction::stringFromActionType(int32_t type) {
    // Indexed by the type's number, so the order must match the enum. A type added after the last
    // one needs its name here and a new upper bound below; numbers outside the range read as
    // "undefined".
    static const char* const names[] = {"undefined", "end",  "stop",     "jump",        "delay",
                                        "skip",      "change", "block",  "mark",        "morphcue",
                                        "nonLoopMark", "loopMarkEnd", "loop", "upNext", "loopTrainer"};
    return type >= 0 && type <= CVNAudioPlaybackActionTypeLoopTrainer ? names[type] : names[0];
}

int CVNAudioPlaybackAction::compareLocation(const CVNAudioPlaybackAction& other) const {
    return compareLocations(m_location, other.m_location);
}

int CVNAudioPlaybackAction::compareActionLocation(const CVNAudioPlaybackAction& other) const {
    return compareLocations(m_actionLocation, other.m_actionLocation);
}

// Type 0 is a wildcard. Otherwise the enum's number decides which of two actions at one place
// comes first, so renumbering the types would reorder them: an end, 1 in the names above, precedes
// a jump, 3.
int CVNAudioPlaybackAction::compareTypes(const CVNAudioPlaybackAction& other) const {
    if (m_type == 0 || other.m_type == 0 || m_type == other.m_type)
        return 0;
    return m_type < other.m_type ? -1 : 1;
}

int CVNAudioPlaybackAction::compareMarks(const CVNAudioPlaybackAction& other) const {
    return m_mark && other.m_mark ? m_mark->compareTypes(*other.m_mark) : 0;
}

// Places within 0.0001 s count as one, and only then do type and mark decide. A result of 0
// doesn't imply isEqual, which compares the marks themselves and not just their types.
int CVNAudioPlaybackAction::compare(const CVNAudioPlaybackAction& other) const {
    if (const int c = compareLocation(other); c != 0)
        return c;
    if (const int c = compareTypes(other); c != 0)
        return c;
    return compareMarks(other);
}

bool CVNAudioPlaybackAction::isEqual(const CVNAudioPlaybackAction& other) const {
    // Without a mark on both sides an action equals only itself, so two end actions at one place
    // stay distinct.
    if (!m_mark || !other.m_mark)
        return this == &other;
    if (!m_mark->isEqual(*other.m_mark) || compareTypes(other) != 0)
        return false;
    // The steps of one ramp are change actions of one mark; two of them share a slice when the ramp starts and
    // ends in it, and each one counts.
    if (m_type == CVNAudioPlaybackActionTypeChange && other.m_type == CVNAudioPlaybackActionTypeChange)
        return compareLocation(other) == 0;
    return true;
}

// Follows isEqual: the mark's hash where there is a mark, the address where identity decides. Type
// and place are left out, because a searching action of undefined type equals actions of other
// types and places.
uint64_t CVNAudioPlaybackAction::hash() const {
    return m_mark ? m_mark->hash() : uint64_t(reinterpret_cast<uintptr_t>(this));
}

bool CVNAudioPlaybackAction::isolated() const {
    switch (m_type) {
    case CVNAudioPlaybackActionTypeEnd:
    case CVNAudioPlaybackActionTypeStop:
    case CVNAudioPlaybackActionTypeJump:
    case CVNAudioPlaybackActionTypeDelay:
    case CVNAudioPlaybackActionTypeSkip:
    case CVNAudioPlaybackActionTypeMark:
    case CVNAudioPlaybackActionTypeMorphcue:
        return true;
    case CVNAudioPlaybackActionTypeChange:
        // Of a ramp's steps, only one that falls on the end frame counts; a change made in one
        // step does so at once.
        return frame() == m_endFrame;
    default:
        return false;
    }
}

uint64_t CVNAudioPlaybackAction::parameterChangeBits() const {
    return m_mark && m_mark->parameterChanges() ? m_mark->parameterChanges()->changes() : 0;
}

float CVNAudioPlaybackAction::changeParameter(int32_t p, float v, int64_t lastChangeFrame, int64_t c) const {
    // The ramp starts at the mark's place kept in m_actionLocation, or at the action's own frame
    // if there is none.
    return changeParameter(p, v, lastChangeFrame, c, m_actionLocation ? m_actionLocation->frame() : frame(), m_endFrame,
                           m_numberOfChanges);
}

// v is the parameter's value at lastChangeFrame, c the frame to compute for, and A and E the
// ramp's first and last frames. v comes back unchanged when p is out of range or the mark doesn't
// change p.
float CVNAudioPlaybackAction::changeParameter(int32_t p, float v, int64_t lastChangeFrame, int64_t c, int64_t A,
                                              int64_t E, uint64_t numberOfChanges) const {
    if (p < 0 || p >= kMarkChangeableParameters || !m_mark || !m_mark->parameterChanges())
        return v;
    const CVNAudioParameterChangeStruct change = m_mark->parameterChanges()->parameterChange(p);
    if (change.type == CVNAudioParameterChangeNone)
        return v;
    // For an incremental change this is the whole amount to add, shared out over the changes: 6 in
    // 4 changes adds 1.5 per call, whatever the frames. Otherwise it is the value to arrive at.
    const float target = change.value;
    // The frame from which v counts. With A at 1000, a last change at 1500 gives 1500, while one
    // at 400, or -1 for none, gives 1000.
    const int64_t f = lastChangeFrame == -1 ? A : std::max(A, lastChangeFrame);
    float result;
    if (change.type == CVNAudioParameterChangeIncremental) {
        // A change action always counts itself; a zero count would divide by zero.
        result = v + target / float(numberOfChanges ? numberOfChanges : 1);
    } else if (E == A) {
        // A ramp without length goes straight to its target; the branches below would divide by
        // zero.
        result = target;
    } else if (p == CVNPlaybackParamTypeFileGain) {
        // Raised cosine: the progress at the last change and now, the start value worked back from the former.
        const float span = float(E - A);
        const float then = float(f - A) / span;
        const float now = float(c - A) / span;
        // The sine maps progress 0, 0.5 and 1 to 0, 0.5 and 1, with a flat start and end. t is the
        // weight the target had at the last change, u the weight it has now.
        const float t = 0.5f + 0.5f * std::sin(float(M_PI * (double(then) - 0.5)));
        const float u = 0.5f + 0.5f * std::sin(float(M_PI * (double(now) - 0.5)));
        // The last change was already at the end of the curve, and 1 - t would be a zero divisor.
        if (t == 1.0f) {
            result = target;
        } else {
            // Solves v = t * target + (1 - t) * start for start. With A 0, E 100, f 50, v 0.5 and
            // target 1, t is 0.5 and start 0; at c 75, u is about 0.854 and so is the result.
            const float start = (v - t * target) / (1.0f - t);
            result = float(double(target * u) + double((1.0f - u) * start));
        }
    } else if (E - f == 0) {
        // The last change was at the end frame, so no distance is left to divide by.
        result = target;
    } else {
        // Covers the remaining distance over the remaining frames, which keeps a straight line
        // however the steps are spaced: from v 0.25 at f 25 towards 1 at E 100, c 50 gives 0.25 +
        // 0.75 * 25 / 75 = 0.5.
        result = v + (target - v) * float(c - f) / float(E - f);
    }
    // Rounded at the end frame only, since steps before it hand their result on as the next v and
    // rounding there would bend the ramp.
    if (c == E)
        result = CVNPlaybackParams::roundValue(result, p);
    return result;
}

// The location may be shared and move without the action being told, so the slice number is worked
// out afresh from the frame. An action whose slice is gone or was never set needs an update too.
bool CVNAudioPlaybackAction::sliceNeedsUpdate() const {
    const auto slice = m_slice.lock();
    return !slice || CVNAudioPlaybackSlice::sliceNumberForFrame(frame()) != slice->sliceNumber();
}

void CVNAudioPlaybackAction::getAudioMarkDataWithType(int32_t type) {
    m_type = type;
    if (type == CVNAudioPlaybackActionTypeDelay && m_mark)
        m_actionTime = m_mark->delayTime();
}

// The locations keep their times and recompute their frames. Where the location is shared with the
// mark, the mark's changes as well.
void CVNAudioPlaybackAction::setFramesPerSecond(double framesPerSecond) {
    if (m_location)
        m_location->setFramesPerSecond(framesPerSecond);
    if (m_actionLocation)
        m_actionLocation->setFramesPerSecond(framesPerSecond);
}

QString CVNAudioPlaybackAction::description() const {
    return QString::asprintf("<CVNAudioPlaybackAction: %p>: %s", static_cast<const void*>(this),
                             stringFromActionType(m_type));
}
