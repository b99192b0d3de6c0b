#pragma once

#include "audio/scheduling/CVNAudioPlaybackAction.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

class CVNAudioPlaybackMark;

// The actions whose location falls into one stretch of 8192 source frames, kept sorted, with no two equal,
// and the count of actions per engine mark. Neither this nor its actions lock: the engine guards them.
class CVNAudioPlaybackSlice : public std::enable_shared_from_this<CVNAudioPlaybackSlice> {
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioPlaybackSlice>;
    using ActionPtr = CVNAudioPlaybackAction::Ptr;
    using MarkPtr = std::shared_ptr<CVNAudioPlaybackMark>;

    static constexpr int kSliceShift = 13;
    static constexpr int64_t kSliceFrames = int64_t(1) << kSliceShift;
    // The not-found position of a range; also "no next action".
    static constexpr uint64_t kNotFound = uint64_t(std::numeric_limits<int64_t>::max());
    static constexpr int64_t kNoFrame = std::numeric_limits<int64_t>::max();

    struct Range {
        uint64_t location = kNotFound;
        uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };

    CVNAudioPlaybackSlice(Private, int64_t sliceNumber, bool searching);

    static Ptr sliceForAudioSliceNumber(int64_t sliceNumber);
    static Ptr sliceSearchingForAudioSliceNumber(int64_t sliceNumber);
    // Arithmetic shift: frame -1 lies in slice -1.
    static int64_t sliceNumberForFrame(int64_t frame) { return frame >> kSliceShift; }

    int64_t sliceNumber() const { return m_sliceNumber; }
    void setSliceNumber(int64_t number) { m_sliceNumber = number; }
    bool isSearching() const { return m_searching; }

    void addAction(const ActionPtr& action);
    void removeAction(const CVNAudioPlaybackAction& action);
    void removeMark(const MarkPtr& mark);
    void addMarkForAction(const CVNAudioPlaybackAction& action);
    void removeMarkForAction(const CVNAudioPlaybackAction& action);

    // Which actions are due when frames from..to are read, and (when asked) where the next action stands that
    // must not be run early. Allocates nothing.
    Range actionsFromFrame(int64_t from, int64_t to, int64_t* nextActionFrame) const;
    // The same over any sorted run of `count` actions of slice `sliceNumber`, read through `frame(i)` and
    // `isolated(i)`: the processing thread's plain copies answer with it too.
    template <class Frame, class Isolated>
    static Range dueRange(int64_t sliceNumber, size_t count, int64_t from, int64_t to, int64_t* nextActionFrame,
                          Frame&& frame, Isolated&& isolated);
    int64_t firstActionFrame() const;
    uint64_t parameterChangeBits() const;

    bool isEmpty() const { return m_actions.empty(); }
    uint64_t numberOfActions() const { return m_actions.size(); }
    const std::vector<ActionPtr>& actionsSorted() const { return m_actions; }
    const std::vector<ActionPtr>& actions() const { return m_actions; }
    std::vector<MarkPtr> marks() const;
    // How many of the slice's actions belong to the mark (0 when none).
    uint64_t countForMark(const CVNAudioPlaybackMark& mark) const;

    // Same number, a copy of every action; an action that cannot be copied is logged and left out.
    Ptr copy() const;
    // Actions of the slice moved within it: sorted again; true when that changed their order.
    bool actionsMoved() { return sortActions(); }
    bool isEqual(const CVNAudioPlaybackSlice& other) const { return m_sliceNumber == other.m_sliceNumber; }
    int compare(const CVNAudioPlaybackSlice& other) const {
        return m_sliceNumber == other.m_sliceNumber ? 0 : (m_sliceNumber < other.m_sliceNumber ? -1 : 1);
    }
    uint64_t hash() const { return uint64_t(m_sliceNumber); }
    void print() const;

private:
    struct MarkCount {
        MarkPtr mark;
        uint64_t count = 0;
    };
    static const void* markKey(const CVNAudioPlaybackMark& mark);
    bool holdsEqual(const CVNAudioPlaybackAction& action) const;
    // True when the actions were out of order.
    bool sortActions();

    int64_t m_sliceNumber;
    bool m_searching;
    std::vector<ActionPtr> m_actions;
    // marksSet and marksDict in one: keyed by the stored mark an engine mark stands for.
    std::unordered_map<const void*, MarkCount> m_marks;
};

template <class Frame, class Isolated>
CVNAudioPlaybackSlice::Range CVNAudioPlaybackSlice::dueRange(int64_t sliceNumber, size_t count, int64_t from,
                                                             int64_t to, int64_t* nextActionFrame, Frame&& frame,
                                                             Isolated&& isolated) {
    if (nextActionFrame)
        *nextActionFrame = kNoFrame;
    if (count == 0)
        return {};
    if (count == 1) {
        const int64_t a = frame(0);
        if (from <= a && a <= to)
            return {0, 1};
        if (a > to && nextActionFrame)
            *nextActionFrame = a;
        return {};
    }
    if (sliceNumber < sliceNumberForFrame(from) || sliceNumber > sliceNumberForFrame(to)) {
        const int64_t first = frame(0);
        if (first > to && nextActionFrame)
            *nextActionFrame = first;
        return {};
    }
    Range range;
    bool tookIsolated = false;
    for (size_t i = 0; i < count; ++i) {
        const int64_t a = frame(i);
        if (a < from)
            continue;
        const bool alone = isolated(i);
        if (a > to) {
            if (alone || tookIsolated) {
                if (nextActionFrame)
                    *nextActionFrame = a;
                break;
            }
            // Not isolated and nothing isolated before it: may run early.
        }
        if (range.location == kNotFound)
            range.location = i;
        ++range.length;
        tookIsolated = tookIsolated || alone;
    }
    return range;
}
