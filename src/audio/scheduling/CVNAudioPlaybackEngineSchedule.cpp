// Building and rebuilding the schedule: engine marks, their actions filed in slices, the playback range
// actions, deferred and immediate rebuilds, the audible range and the export's skip flag.

#include "audio/scheduling/CVNAudioPlaybackEngine.h"

#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Timer.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <cmath>

using platform::KeyValueChange;
using platform::KeyValueChangeKind;
using platform::ObjectPtr;

namespace {

const QString kTimeKey = QStringLiteral("time");

int64_t sliceOf(int64_t frame) {
    return CVNAudioPlaybackSlice::sliceNumberForFrame(frame);
}

} // namespace

// ---- Engine marks

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::findMarkForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark,
                                                                            const Marks& list, uint64_t* index) const {
    // The index is set to kNotFoundIndex before the first early return, so a caller that gets null
    // cannot read a stale position. It becomes a real position only together with a non-null
    // result.
    if (index)
        *index = kNotFoundIndex;
    if (!audioMark)
        return nullptr;
    // The list holds engine marks and is compared with isEqual, so a temporary engine mark made
    // from the audio mark serves as the search key. The first equal entry wins.
    const MarkPtr key = CVNAudioPlaybackMark::markSearchingForAudioMark(audioMark);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->isEqual(*key)) {
            if (index)
                *index = i;
            return list[i];
        }
    return nullptr;
}

// Runs under the update lock, which songMarksChanged takes first. The mark is appended without
// regard to order; sortMarks puts it in its place before the list is published under the same
// lock. Its actions are filed at once, so it does not enter the rebuild queue.
void CVNAudioPlaybackEngine::addMarkForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark) {
    if (!audioMark)
        return;
    const std::weak_ptr<CVNAudioPlaybackMarkProtocol> delegate = std::static_pointer_cast<CVNAudioPlaybackMarkProtocol>(self());
    const MarkPtr mark = CVNAudioPlaybackMark::markForAudioMark(audioMark, delegate, framesPerSecond());
    if (!mark)
        return;
    m_marks.push_back(mark);
    addActionsForMark(mark);
}

// Also needs the update lock. The actions leave their slices first, and those slices are noted as
// touched, so the next working schedule is made without them. Until that schedule is swapped in,
// the processing thread still reads the old one, whose keep holds the removed actions alive.
void CVNAudioPlaybackEngine::removeMarkForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark) {
    if (!audioMark)
        return;
    uint64_t index = kNotFoundIndex;
    const MarkPtr mark = findMarkForAudioMark(audioMark, m_marks, &index);
    if (!mark)
        return;
    removeActionsForMark(mark);
    m_marks.erase(m_marks.begin() + ptrdiff_t(index));
    // The flag stands for membership in m_updateMarks: queueRebuildOfMark sets it as it appends,
    // and the erase here relies on find succeeding. Whoever changes one must change the other, or
    // this would erase at end().
    if (mark->rebuildQueued()) {
        m_updateMarks.erase(std::find(m_updateMarks.begin(), m_updateMarks.end(), mark));
        mark->setRebuildQueued(false);
    }
    mark->setDelegate({});
}

// Order matters beyond this list. The published copy is what markAfterMark walks to find where a
// skip lands, and updateAudioStartEnd and updateExportFileSkipParts walk the marks expecting
// ascending places. Marks that compare equal keep their existing order, because the sort is
// stable.
void CVNAudioPlaybackEngine::sortMarks() {
    const auto before = [](const MarkPtr& a, const MarkPtr& b) { return a->compare(*b) < 0; };
    // Mostly in order already: a look is cheaper than the sort's buffer and merges.
    if (!std::is_sorted(m_marks.begin(), m_marks.end(), before))
        std::stable_sort(m_marks.begin(), m_marks.end(), before);
}

CVNAudioPlaybackEngine::Marks CVNAudioPlaybackEngine::marksSnapshot() {
    std::lock_guard lock(m_updateLock);
    return m_marks;
}

CVNAudioPlaybackEngine::Slices CVNAudioPlaybackEngine::slicesSnapshot() {
    std::lock_guard lock(m_updateLock);
    return m_slices;
}

// Rebuilds slices from the flat arrays the processing thread reads, which may lag behind m_slices.
// The slice lock is held only while the shared pointer is copied; the schedule itself is const, so
// the copying afterwards does not hold up the processing thread.
CVNAudioPlaybackEngine::Slices CVNAudioPlaybackEngine::workingSlicesSnapshot() {
    std::shared_ptr<const WorkingSchedule> working;
    {
        std::lock_guard lock(m_sliceLock);
        working = m_working;
    }
    Slices out;
    if (!working)
        return out;
    for (const WorkingSlice& w : working->slices) {
        const SlicePtr slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(w.number);
        for (uint32_t i = w.first; i < w.first + w.count; ++i) {
            const WorkingAction& a = working->actions[i];
            const ActionPtr copy = CVNAudioPlaybackAction::actionWithAction(*a.action);
            if (!copy || !copy->location())
                continue;
            // The action may have been moved since the schedule was made, so the flat values are
            // written over the copy's own. An action place is set only when the flat value is a
            // real frame, since kUnsetFrame marks an action without one.
            copy->location()->setFrame(a.frame);
            if (copy->actionLocation() && a.actionFrame != CVNAudioFileLocation::kUnsetFrame)
                copy->actionLocation()->setFrame(a.actionFrame);
            copy->setEndFrame(a.endFrame);
            copy->setNumberOfChanges(a.changes);
            copy->setActionTime(a.actionTime);
            slice->addAction(copy);
        }
        out.push_back(slice);
    }
    return out;
}

// ---- Actions of a mark

void CVNAudioPlaybackEngine::planActionsForMark(const MarkPtr& mark, std::vector<PlannedAction>& out) const {
    // Only lists what the mark should have filed and touches no slice. Keeping plan and filing
    // apart lets refileActionsForMark compare the plan with what is already filed and create
    // actions only when they differ. The vector is reused between marks, so it is emptied first.
    out.clear();
    const auto at = [&](int32_t type, const LocationPtr& location, double actionTime = 0) {
        // An action without a place is never filed.
        if (location)
            out.push_back({sliceOf(location->frame()), type, location->frame(), location->time(), -1, 0,
                           CVNAudioFileLocation::kUnsetFrame, actionTime});
    };
    switch (mark->audioMarkType()) {
    case CVNAudioMarkTypeLoop:
    case CVNAudioMarkTypePosition:
        at(CVNAudioPlaybackActionTypeMark, mark->location());
        if (mark->audioMarkType() == CVNAudioMarkTypeLoop)
            at(CVNAudioPlaybackActionTypeLoopMarkEnd, mark->loopEndLocation());
        at(CVNAudioPlaybackActionTypeMorphcue, mark->location());
        // No delay means no action rather than one of length 0. Raising a delay from 0 to 2
        // therefore makes the plan one action longer than what is filed, and the mark is refiled
        // instead of moved.
        if (mark->delayTime() > 0)
            at(CVNAudioPlaybackActionTypeDelay, mark->location(), mark->delayTime());
        planParameterChangesActionsForMark(mark, out);
        break;
    case CVNAudioMarkTypeSkip:
        // A skip mark plans no Morphcue action and no parameter changes, so passing it alters the
        // reported current mark but leaves the reported Morphcue mark as it was.
        at(CVNAudioPlaybackActionTypeMark, mark->location());
        at(CVNAudioPlaybackActionTypeSkip, mark->location());
        break;
    default:
        break;
    }
}

void CVNAudioPlaybackEngine::planParameterChangesActionsForMark(const MarkPtr& mark,
                                                                std::vector<PlannedAction>& out) const {
    // A mark without changed parameters gets no ramp steps. Past this point both the location and
    // the end location are dereferenced, so a mark with changes needs both.
    if (mark->parameterChanges()->changes() == 0)
        return;
    const int64_t frame = mark->location()->frame();
    const int64_t endFrame = mark->endLocation()->frame();
    const double rate = mark->framesPerSecond();
    // The step carries two frames: its own place, and the mark's frame as the action frame.
    // rampStep takes the latter as the start of the ramp, so each step can be computed without the
    // steps before it.
    const auto step = [&](int64_t slice, int64_t at, uint64_t n) {
        out.push_back({slice, CVNAudioPlaybackActionTypeChange, at, CVNAudioFileLocation::timeForFrame(at, rate),
                       endFrame, n, frame, 0});
    };
    const int64_t s = sliceOf(frame);
    if (frame == endFrame) {
        step(s, frame, 1);
        return;
    }
    // The ramp is stepped once in every slice it crosses, at the mark's offset within the slice, and at its end.
    const int64_t e = sliceOf(endFrame);
    // The count covers both ends and the slices between. A ramp from slice 3 to slice 6 gives 6 -
    // 3 + 1 = 4 steps: one at the mark, one at the end, and the loop below adds slices 4 and 5.
    // From slice 3 to slice 4 it is 2, and the loop adds nothing.
    const uint64_t n = e > s + 1 ? uint64_t(e - s + 1) : 2;
    step(s, frame, n);
    step(e, endFrame, n);
    for (int64_t k = 1; k <= e - s - 1; ++k)
        step(s + k, frame + CVNAudioPlaybackSlice::kSliceFrames * k, n);
}

// Only the change actions take their frames from the plan; the other factories read the mark
// itself. The two must agree on places and types, or the next rebuild would find the filed actions
// different from the plan and refile the mark again.
void CVNAudioPlaybackEngine::fileActionsForMark(const MarkPtr& mark, const std::vector<PlannedAction>& planned) {
    for (const PlannedAction& p : planned) {
        ActionPtr action;
        switch (p.type) {
        case CVNAudioPlaybackActionTypeMark:
            action = CVNAudioPlaybackAction::markPositionActionForMark(mark);
            break;
        case CVNAudioPlaybackActionTypeLoopMarkEnd:
            action = CVNAudioPlaybackAction::loopEndPositionActionForMark(mark);
            break;
        case CVNAudioPlaybackActionTypeMorphcue:
            action = CVNAudioPlaybackAction::morphcuePositionActionForMark(mark);
            break;
        case CVNAudioPlaybackActionTypeDelay:
            action = CVNAudioPlaybackAction::delayActionForMark(mark);
            break;
        case CVNAudioPlaybackActionTypeSkip:
            action = CVNAudioPlaybackAction::actionForMark(mark);
            break;
        case CVNAudioPlaybackActionTypeChange:
            action = CVNAudioPlaybackAction::parameterChangesActionForMark(mark, p.frame, p.endFrame, p.changes);
            break;
        default:
            break;
        }
        if (action && action->type() != CVNAudioPlaybackActionTypeUndefined)
            addAction(action, createSliceForAudioSliceNumber(p.slice));
    }
}

void CVNAudioPlaybackEngine::addActionsForMark(const MarkPtr& mark) {
    planActionsForMark(mark, m_plannedActions);
    fileActionsForMark(mark, m_plannedActions);
}

bool CVNAudioPlaybackEngine::filedActionsAre(const MarkPtr& mark, std::vector<PlannedAction>& planned) {
    // These three members are also this method's report to moveFiledActions. They are cleared
    // before anything can return, so the results of the mark compared before are not taken for
    // this one's.
    m_filedActions.clear();
    m_filedWorkingSlices.clear();
    m_filedAllFound = false;
    // Slices are looked up by the address of the audio mark, not of the engine mark. A mark with
    // nothing filed falls through with an empty list, which equals the plan only if the plan is
    // empty too.
    const auto filed = m_markSlices.find(static_cast<const void*>(mark->audioMark().get()));
    if (filed != m_markSlices.end()) {
        const WorkingSchedule* working = m_madeSchedule.get();
        const void* key = mark->audioMark().get();
        bool allFound = true;
        for (const auto& [number, slice] : filed->second) {
            // k is the position within this mark's filed slices, and m_filedWorkingSlices gets one
            // entry per k. Each collected action stores its index in the made schedule (i) and k,
            // so moveFoundActions can reach the working slice and the filed slice without
            // searching again.
            const auto k = uint32_t(m_filedWorkingSlices.size());
            // What the processing thread reads: its copy of the slice where one stands (a mark's own place may have
            // moved since it was made), else the slice, which the next copies take as it is.
            const auto w = working ? std::lower_bound(working->slices.begin(), working->slices.end(), number,
                                                      [](const WorkingSlice& x, int64_t n) { return x.number < n; })
                                   : std::vector<WorkingSlice>::const_iterator{};
            const bool held = working && w != working->slices.end() && w->number == number;
            m_filedWorkingSlices.push_back(held ? uint32_t(w - working->slices.begin()) : kNoMove);
            if (held) {
                for (uint32_t i = w->first; i < w->first + w->count; ++i) {
                    const WorkingAction& a = working->actions[i];
                    if (a.markKey != key)
                        continue;
                    // Same audio mark but another engine mark: the filed action belongs to an
                    // object that has been replaced. Moving it would keep the old mark referenced,
                    // so the comparison fails and the mark is refiled.
                    if (a.mark != mark.get())
                        return false;
                    m_filedActions.push_back(
                        {number, a.type, a.frame, a.time, a.endFrame, a.changes, a.actionFrame, a.actionTime, i, k});
                }
                continue;
            }
            // One slice without a working copy is enough to rule out the shortcut through the made
            // schedule, because its actions have no index there. They are collected with kNoMove
            // instead.
            allFound = false;
            for (const ActionPtr& a : slice->actionsSorted()) {
                if (!a->mark() || a->mark()->audioMark() != mark->audioMark())
                    continue;
                if (a->mark() != mark || !a->location())
                    return false;
                const LocationPtr& at = a->actionLocation();
                m_filedActions.push_back({number, a->type(), a->frame(), a->location()->time(), a->endFrame(),
                                          a->numberOfChanges(), at ? at->frame() : CVNAudioFileLocation::kUnsetFrame,
                                          a->actionTime(), kNoMove, k});
            }
        }
        m_filedAllFound = allFound;
    }
    if (m_filedActions.size() != planned.size())
        return false;
    // A mark that moved tells by its frames at once, before any sort.
    const auto frames = [](const std::vector<PlannedAction>& v) {
        // The sum is a quick way to say no. Moving a plain position by 100 frames changes it by
        // 100 per action, so the sorts are skipped. Equal sums prove nothing, as two shifts may
        // cancel out, hence the full comparison below. Unset or negative frames wrap around as
        // unsigned values in the same way on both sides.
        uint64_t sum = 0;
        for (const PlannedAction& a : v)
            sum += uint64_t(a.frame) + uint64_t(a.actionFrame) + uint64_t(a.endFrame);
        return sum;
    };
    if (frames(m_filedActions) != frames(planned))
        return false;
    const auto byKey = [](const PlannedAction& x, const PlannedAction& y) { return x.key() < y.key(); };
    std::sort(m_filedActions.begin(), m_filedActions.end(), byKey);
    std::sort(planned.begin(), planned.end(), byKey);
    return std::equal(m_filedActions.begin(), m_filedActions.end(), planned.begin(),
                      [](const PlannedAction& x, const PlannedAction& y) { return x.key() == y.key(); });
}

bool CVNAudioPlaybackEngine::moveFiledActions(const MarkPtr& mark, const std::vector<PlannedAction>& planned) {
    // A slice holds one action of a mark per type: slice and type tell each filed action's planned one.
    const auto bySliceAndType = [](const PlannedAction& x, const PlannedAction& y) {
        return std::tie(x.slice, x.type) < std::tie(y.slice, y.type);
    };
    // Sorted by their whole key already when the comparison with what is filed got that far (slice and type lead it).
    if (&planned != &m_plannedSorted)
        m_plannedSorted = planned;
    if (!std::is_sorted(m_plannedSorted.begin(), m_plannedSorted.end(), bySliceAndType))
        std::sort(m_plannedSorted.begin(), m_plannedSorted.end(), bySliceAndType);
    m_movedActions.clear();
    const auto filed = m_markSlices.find(static_cast<const void*>(mark->audioMark().get()));
    if (filed == m_markSlices.end())
        return false;
    // Where each slice stands in the processing thread's copies, as the comparison found it.
    const bool known = m_filedWorkingSlices.size() == filed->second.size();
    // With every slice found in the made schedule, the filed actions have already been collected
    // with their indices, and the slices' own action lists need not be walked.
    if (known && m_filedAllFound && m_madeSchedule)
        return moveFoundActions(mark, filed->second);
    for (size_t k = 0; k < filed->second.size(); ++k) {
        const auto& [number, slice] = filed->second[k];
        const uint32_t made = known ? m_filedWorkingSlices[k] : madeSliceIndex(number);
        for (const ActionPtr& a : slice->actionsSorted()) {
            if (!a->mark() || a->mark()->audioMark() != mark->audioMark())
                continue;
            if (a->mark() != mark || !a->location())
                return false;
            PlannedAction key;
            key.slice = number;
            key.type = a->type();
            const auto p = std::lower_bound(m_plannedSorted.begin(), m_plannedSorted.end(), key, bySliceAndType);
            if (p == m_plannedSorted.end() || p->slice != number || p->type != a->type())
                return false; // the mark now files in other slices or other actions
            m_movedActions.emplace_back(&*p, a.get(), made);
        }
    }
    // Each filed action has found a planned one, but the plan may still hold more, for example a
    // delay that was just added. Nothing has been changed up to here, so giving up leaves the
    // actions as they were.
    if (m_movedActions.size() != m_plannedSorted.size())
        return false;
    // Actions on the mark's own places have moved with it; the others take the planned values.
    for (const auto& [p, a, made] : m_movedActions) {
        const bool onMarkPlace = a->location() == mark->location() || a->location() == mark->loopEndLocation();
        if (!onMarkPlace && !movePlacesOfAction(*a, *p))
            return false;
        const LocationPtr& at = a->actionLocation();
        const PlannedAction now{p->slice,        a->type(),
                                a->frame(),      a->location()->time(),
                                a->endFrame(),   a->numberOfChanges(),
                                at ? at->frame() : CVNAudioFileLocation::kUnsetFrame, a->actionTime()};
        if (now.key() != p->key())
            return false; // refiled afresh, which replaces these actions
        // The working copy is told the values read back from the action, not the planned ones.
        // kNoMove as the action index makes noteMovedAction find it by its address within the
        // slice.
        noteMovedAction(made, kNoMove,
                        {now.frame, now.time, now.actionFrame, now.endFrame, now.changes, now.actionTime, now.type,
                         a->isolated(), a, mark.get(), static_cast<const void*>(mark->audioMark().get()), onMarkPlace});
    }
    for (const FiledSlice& f : filed->second)
        noteSliceMoved(*f.slice);
    return true;
}

// Changes the live action object, not the processing thread's flat copy, which is patched
// separately through noteMovedAction. Returns false when something remains that a move cannot set:
// a delay changed from 2 to 3 seconds has the right place but still the old action time, so the
// caller has to refile.
bool CVNAudioPlaybackEngine::movePlacesOfAction(CVNAudioPlaybackAction& a, const PlannedAction& p) {
    a.location()->doSetTime(p.time, p.frame); // as a fresh filing copies it
    if (a.type() == CVNAudioPlaybackActionTypeChange) {
        a.setEndFrame(p.endFrame);
        a.setNumberOfChanges(p.changes);
        if (a.actionLocation())
            a.actionLocation()->setFrame(p.actionFrame);
    }
    const LocationPtr& at = a.actionLocation();
    const PlannedAction now{p.slice,
                            a.type(),
                            a.frame(),
                            a.location()->time(),
                            a.endFrame(),
                            a.numberOfChanges(),
                            at ? at->frame() : CVNAudioFileLocation::kUnsetFrame,
                            a.actionTime()};
    return now.key() == p.key(); // else refiled afresh, which replaces the mark's actions
}

// The quick form of moveFiledActions. The first loop checks and moves, the second notes the new
// values, so nothing is noted for a mark that turns out not to fit. A false return may leave some
// actions already moved; the caller then removes and replaces all of this mark's actions.
bool CVNAudioPlaybackEngine::moveFoundActions(const MarkPtr& mark, const std::vector<FiledSlice>& filed) {
    const auto bySliceAndType = [](const PlannedAction& x, const PlannedAction& y) {
        return std::tie(x.slice, x.type) < std::tie(y.slice, y.type);
    };
    if (m_filedActions.size() != m_plannedSorted.size())
        return false;
    // Filed in slice order, and a slice holds one action of a mark per type: sorted by slice and type, the filed
    // and the planned actions pair off one by one.
    if (!std::is_sorted(m_filedActions.begin(), m_filedActions.end(), bySliceAndType))
        std::sort(m_filedActions.begin(), m_filedActions.end(), bySliceAndType);
    const WorkingSchedule& made = *m_madeSchedule;
    const void* key = static_cast<const void*>(mark->audioMark().get());
    for (size_t j = 0; j < m_filedActions.size(); ++j) {
        const PlannedAction& f = m_filedActions[j];
        const PlannedAction& p = m_plannedSorted[j];
        if (f.slice != p.slice || f.type != p.type)
            return false; // the mark now files in other slices or other actions
        const WorkingAction& w = made.actions[f.made];
        // An action that shares the mark's location object already stands at the new place. What
        // such a move does not carry along, like a delay's length, must already match the plan or
        // the mark has to be refiled.
        if (w.onMarkPlace) {
            // Its place is the mark's, which the plan read: only what the move leaves must be what is planned.
            if (w.endFrame != p.endFrame || w.changes != p.changes || w.actionFrame != p.actionFrame ||
                w.actionTime != p.actionTime)
                return false;
        } else if (!movePlacesOfAction(*w.action, p)) {
            return false;
        }
    }
    for (size_t j = 0; j < m_filedActions.size(); ++j) {
        const PlannedAction& f = m_filedActions[j];
        const PlannedAction& p = m_plannedSorted[j];
        const WorkingAction& w = made.actions[f.made];
        noteMovedAction(m_filedWorkingSlices[f.filed], f.made,
                        {p.frame, p.time, p.actionFrame, p.endFrame, p.changes, p.actionTime, p.type, w.isolated,
                         w.action, mark.get(), key, w.onMarkPlace});
    }
    // A slice keeps its order when it holds this mark's actions alone and they stood at one place and stand at one
    // place again (ordered by type, as before); any other slice is sorted again.
    for (size_t begin = 0, j = 0; begin < m_filedActions.size(); begin = j) {
        bool onePlace = true;
        for (; j < m_filedActions.size() && m_filedActions[j].slice == m_filedActions[begin].slice; ++j)
            onePlace = onePlace && m_filedActions[j].frame == m_filedActions[begin].frame &&
                       m_plannedSorted[j].frame == m_plannedSorted[begin].frame;
        CVNAudioPlaybackSlice& slice = *filed[m_filedActions[begin].filed].slice;
        if (!onePlace || slice.numberOfActions() != j - begin)
            noteSliceMoved(slice);
    }
    return true;
}

// Three outcomes, cheapest first: nothing differs and nothing is touched; the same actions in the
// same slices take new values; or everything of the mark is removed and filed anew. Changing a
// mark's name or colour, for instance, would end at the first, as only planned places, times and
// counts are compared.
void CVNAudioPlaybackEngine::refileActionsForMark(const MarkPtr& mark) {
    planActionsForMark(mark, m_plannedActions);
    // Compared on a copy: filing keeps the mark's own order of its actions.
    m_plannedSorted = m_plannedActions;
    if (filedActionsAre(mark, m_plannedSorted))
        return;
    // A mark moved within the slices it files in keeps its actions: only they move, and their new values are
    // patched into the processing thread's copies.
    if (moveFiledActions(mark, m_plannedSorted))
        return;
    removeActionsForMark(mark);
    fileActionsForMark(mark, m_plannedActions);
}

// Visits just the slices m_markSlices lists for this mark, so addAction must have recorded each
// slice it filed into. The entry is dropped at the end and built up again by the next filing.
void CVNAudioPlaybackEngine::removeActionsForMark(const MarkPtr& mark) {
    if (!mark)
        return;
    const auto filed = m_markSlices.find(static_cast<const void*>(mark->audioMark().get()));
    if (filed == m_markSlices.end())
        return;
    const ActionPtr searching = CVNAudioPlaybackAction::searchingActionForMark(mark);
    for (const FiledSlice& f : filed->second) {
        f.slice->removeAction(*searching);
        m_touchedSlices.push_back(f.number);
    }
    // Slices left empty stay until the working copies are made (`dropEmptySlices`): a rebuild puts most actions
    // back where they were.
    m_markSlices.erase(filed);
}

void CVNAudioPlaybackEngine::dropEmptySlices() {
    m_slices.erase(std::remove_if(m_slices.begin(), m_slices.end(), [](const SlicePtr& s) { return s->isEmpty(); }),
                   m_slices.end());
}

// ---- Filing

CVNAudioPlaybackEngine::SlicePtr CVNAudioPlaybackEngine::findSliceForAudioSliceNumber(int64_t sliceNumber,
                                                                                     const Slices& slices) {
    const auto it = std::lower_bound(slices.begin(), slices.end(), sliceNumber,
                                     [](const SlicePtr& s, int64_t n) { return s->sliceNumber() < n; });
    return it != slices.end() && (*it)->sliceNumber() == sliceNumber ? *it : nullptr;
}

CVNAudioPlaybackEngine::SlicePtr CVNAudioPlaybackEngine::createSliceForAudioSliceNumber(int64_t sliceNumber) {
    // The insertion point from the binary search keeps m_slices ascending by slice number without
    // duplicates. The other lookups, and the merge in makeWorkingSchedule, depend on that order.
    const auto it = std::lower_bound(m_slices.begin(), m_slices.end(), sliceNumber,
                                     [](const SlicePtr& s, int64_t n) { return s->sliceNumber() < n; });
    if (it != m_slices.end() && (*it)->sliceNumber() == sliceNumber)
        return *it;
    const SlicePtr slice = CVNAudioPlaybackSlice::sliceForAudioSliceNumber(sliceNumber);
    m_slices.insert(it, slice);
    return slice;
}

void CVNAudioPlaybackEngine::addAction(const ActionPtr& action) {
    if (!action || !action->location() || action->type() == CVNAudioPlaybackActionTypeUndefined)
        return;
    addAction(action, createSliceForAudioSliceNumber(sliceOf(action->frame())));
}

void CVNAudioPlaybackEngine::addAction(const ActionPtr& action, const SlicePtr& slice) {
    if (!action || !slice)
        return;
    // Adding notes the slice as touched, even if it was noted before; makeWorkingSchedule removes
    // the repeats. Recording the slice under the mark is what later lets the mark be compared,
    // moved or removed without searching the whole schedule.
    slice->addAction(action);
    m_touchedSlices.push_back(slice->sliceNumber());
    if (const MarkPtr& mark = action->mark()) {
        std::vector<FiledSlice>& filed = m_markSlices[static_cast<const void*>(mark->audioMark().get())];
        const int64_t number = slice->sliceNumber();
        if (std::none_of(filed.begin(), filed.end(), [&](const FiledSlice& f) { return f.slice == slice; }))
            filed.push_back({number, slice});
    }
}

void CVNAudioPlaybackEngine::removeAction(const ActionPtr& action) {
    if (!action)
        return;
    const SlicePtr own = action->slice();
    // An action without a mark that knows its slice is taken out of that slice directly. Otherwise
    // the slices are searched, passing over those that hold nothing of the action's mark. Unlike
    // removeActionsForMark, this drops emptied slices at once.
    if (!own || action->mark()) {
        for (const SlicePtr& slice : m_slices)
            if (!action->mark() || slice->countForMark(*action->mark()) > 0) {
                slice->removeAction(*action);
                m_touchedSlices.push_back(slice->sliceNumber());
            }
    } else {
        own->removeAction(*action);
        m_touchedSlices.push_back(own->sliceNumber());
    }
    m_slices.erase(std::remove_if(m_slices.begin(), m_slices.end(), [](const SlicePtr& s) { return s->isEmpty(); }),
                   m_slices.end());
}

// Flattens one slice into a run of plain values at the end of the action array. first and count
// describe that run, so the actions of a slice must be appended without anything in between.
void CVNAudioPlaybackEngine::appendSliceRun(WorkingSchedule& schedule, const CVNAudioPlaybackSlice& slice,
                                            std::vector<ActionPtr>& keep) const {
    WorkingSlice w{slice.sliceNumber(), uint32_t(schedule.actions.size()), 0};
    for (const ActionPtr& a : slice.actionsSorted()) {
        if (!a->location())
            continue;
        const LocationPtr& at = a->actionLocation();
        const MarkPtr& mark = a->mark();
        schedule.actions.push_back(
            {a->frame(), a->location()->time(), at ? at->frame() : CVNAudioFileLocation::kUnsetFrame, a->endFrame(),
             a->numberOfChanges(), a->actionTime(), a->type(), a->isolated(), a.get(), mark.get(),
             mark ? static_cast<const void*>(mark->audioMark().get()) : nullptr,
             mark && (a->location() == mark->location() || a->location() == mark->loopEndLocation())});
        // The flat entry holds only a raw pointer to the action. This shared pointer is what keeps
        // the action alive as long as a schedule listing it is in use.
        keep.push_back(a);
    }
    w.count = uint32_t(schedule.actions.size()) - w.first;
    // A slice that yields no entries is left out. The input side reads the first action of a slice
    // without checking its count, so an empty run would make it read another slice's action or run
    // past the array.
    if (w.count)
        schedule.slices.push_back(w);
}

// Answers kNoMove both when there is no made schedule and when the slice is not in it. A gap
// counts as not found: with slices 2 and 5 made, asking for 3 lands on 5, whose number does not
// match.
uint32_t CVNAudioPlaybackEngine::madeSliceIndex(int64_t number) const {
    const WorkingSchedule* old = m_madeSchedule.get();
    if (!old)
        return kNoMove;
    const auto w = std::lower_bound(old->slices.begin(), old->slices.end(), number,
                                    [](const WorkingSlice& x, int64_t n) { return x.number < n; });
    return w == old->slices.end() || w->number != number ? kNoMove : uint32_t(w - old->slices.begin());
}

// Records a patch for one entry of the last made schedule without writing to that schedule, which
// is const and may be being read by the processing thread. The patch is applied when
// makeWorkingSchedule carries the slice over; for a slice read afresh it is simply not used.
void CVNAudioPlaybackEngine::noteMovedAction(uint32_t madeSlice, uint32_t madeAction, const WorkingAction& values) {
    const WorkingSchedule* old = m_madeSchedule.get();
    if (!old || m_scheduleStale || madeSlice == kNoMove)
        return; // everything is read afresh, or the slice is new since and read afresh
    if (madeAction == kNoMove) {
        const WorkingSlice& w = old->slices[madeSlice];
        for (uint32_t i = w.first; i < w.first + w.count && madeAction == kNoMove; ++i)
            if (old->actions[i].action == values.action)
                madeAction = i;
        if (madeAction == kNoMove)
            return; // filed in since, so the slice is read afresh
    }
    // m_movedOf has one entry per made action, and its size tells whether it has been set up since
    // the last schedule was made, as it is cleared there. This way a rebuild that moves nothing
    // does not pay for the table.
    if (m_movedOf.size() != old->actions.size()) {
        m_movedOf.assign(old->actions.size(), kNoMove);
        m_movedActionValues.reserve(old->actions.size()); // a rebuild of every mark may move them all
    }
    // If an action moves twice before the next schedule, the table points to the later values; the
    // earlier ones stay in the vector unused.
    m_movedOf[madeAction] = uint32_t(m_movedActionValues.size());
    m_movedActionValues.push_back(values);
}

void CVNAudioPlaybackEngine::noteSliceMoved(CVNAudioPlaybackSlice& slice) {
    if (slice.actionsMoved())
        m_touchedSlices.push_back(slice.sliceNumber());
}

// Makes a new schedule from the last one wherever possible. Touched slices are read from m_slices,
// the others are copied as flat values with any noted moves applied. Must run under the update
// lock, as it reads and then clears the notes that filing and moving have left.
std::shared_ptr<const CVNAudioPlaybackEngine::WorkingSchedule> CVNAudioPlaybackEngine::makeWorkingSchedule() {
    auto schedule = std::make_shared<WorkingSchedule>();
    const std::shared_ptr<const WorkingSchedule> old = m_scheduleStale ? nullptr : m_madeSchedule;
    uint64_t readAfresh = 0;
    auto keep = std::make_shared<ActionKeep>();
    if (!old) {
        size_t total = 0;
        for (const SlicePtr& slice : m_slices)
            total += slice->numberOfActions();
        schedule->slices.reserve(m_slices.size());
        schedule->actions.reserve(total);
        keep->actions.reserve(total);
        for (const SlicePtr& slice : m_slices)
            appendSliceRun(*schedule, *slice, keep->actions);
        readAfresh = m_slices.size();
    } else {
        // The playback range's actions move within their slices with the range's own places: read afresh.
        for (const ActionPtr& action : m_independentActions)
            if (const SlicePtr slice = action->slice())
                m_touchedSlices.push_back(slice->sliceNumber());
        std::sort(m_touchedSlices.begin(), m_touchedSlices.end());
        m_touchedSlices.erase(std::unique(m_touchedSlices.begin(), m_touchedSlices.end()), m_touchedSlices.end());
        schedule->slices.reserve(old->slices.size() + m_touchedSlices.size());
        schedule->actions.reserve(old->actions.size() + 2 * m_touchedSlices.size());
        // The new keep holds only the actions read afresh. Those of the carried slices are held by
        // the older keeps, so the chain behind it must live as long as this schedule does.
        keep->previous = old->keep;
        keep->depth = old->keep->depth + 1;
        const auto readSlice = [&](int64_t number) {
            if (const SlicePtr slice = findSliceForAudioSliceNumber(number, m_slices))
                appendSliceRun(*schedule, *slice, keep->actions);
            ++readAfresh;
        };
        auto touched = m_touchedSlices.cbegin();
        const bool anyMoved = m_movedOf.size() == old->actions.size();
        // Two ascending lists are merged. With old slices 2, 5, 9 and touched 3, 5, 12: 2 is
        // carried over, 3 is read before 5, 5 is read instead of copied, 9 is carried over, and 12
        // is read by the loop after this one. A touched slice that has been dropped is not found
        // and so disappears from the result.
        for (const WorkingSlice& w : old->slices) {
            for (; touched != m_touchedSlices.cend() && *touched < w.number; ++touched)
                readSlice(*touched);
            if (touched != m_touchedSlices.cend() && *touched == w.number) {
                readSlice(*touched++);
                continue;
            }
            // Carried over: the slice holds the same actions in the same order, some of them at new values.
            const auto first = uint32_t(schedule->actions.size());
            schedule->slices.push_back({w.number, first, w.count});
            schedule->actions.insert(schedule->actions.end(), old->actions.begin() + w.first,
                                     old->actions.begin() + w.first + w.count);
            if (anyMoved)
                for (uint32_t k = 0; k < w.count; ++k)
                    if (const uint32_t moved = m_movedOf[w.first + k]; moved != kNoMove)
                        schedule->actions[first + k] = m_movedActionValues[moved];
        }
        for (; touched != m_touchedSlices.cend(); ++touched)
            readSlice(*touched);
        // Each partial rebuild makes the chain one longer and may hold on to actions that nothing
        // lists any more. Past the limit it is replaced by a single keep, which ends the chain.
        if (keep->depth > ActionKeep::kLongest)
            keep = keepOfListed(*schedule, *keep);
    }
    schedule->keep = std::move(keep);
    // The notes refer to positions in the old schedule and would patch the wrong entries if they
    // outlived it. The caller stores the result as m_madeSchedule, against which the next notes
    // are taken.
    m_touchedSlices.clear();
    m_movedActionValues.clear();
    m_movedOf.clear();
    m_scheduleStale = false;
    m_slicesReadAfresh = readAfresh;
    return schedule;
}

std::shared_ptr<CVNAudioPlaybackEngine::ActionKeep>
CVNAudioPlaybackEngine::keepOfListed(const WorkingSchedule& schedule, const ActionKeep& chain) {
    // The chain keeps every action the schedule lists, and maybe some no longer listed: those go.
    std::vector<ActionPtr> all;
    for (const ActionKeep* k = &chain; k; k = k->previous.get())
        all.insert(all.end(), k->actions.begin(), k->actions.end());
    const auto byAddress = [](const ActionPtr& a, const CVNAudioPlaybackAction* b) { return a.get() < b; };
    std::sort(all.begin(), all.end(), [](const ActionPtr& a, const ActionPtr& b) { return a.get() < b.get(); });
    auto keep = std::make_shared<ActionKeep>();
    keep->actions.reserve(schedule.actions.size());
    // The search result is dereferenced without a check, so it relies on the chain holding each
    // listed action. An action entered into a schedule without being added to its keep would break
    // this.
    for (const WorkingAction& a : schedule.actions)
        keep->actions.push_back(*std::lower_bound(all.begin(), all.end(), a.action, byAddress));
    return keep;
}

void CVNAudioPlaybackEngine::print() const {
    for (const SlicePtr& slice : m_slices)
        slice->print();
}

// ---- Playback range actions

void CVNAudioPlaybackEngine::removeFromIndependentActions(const ActionPtr& action) {
    m_independentActions.erase(std::remove(m_independentActions.begin(), m_independentActions.end(), action),
                               m_independentActions.end());
}

// Brings one range action in line with its place: removed when the place is unset or the playback
// duration is 0, made when it is missing, refiled when it now belongs to another slice. A move
// within its slice needs nothing here, since makeWorkingSchedule reads the slices of the
// independent actions afresh each time.
void CVNAudioPlaybackEngine::setupRangeAction(ActionPtr& held, const LocationPtr& place,
                                              const std::function<ActionPtr()>& make) {
    const bool on = place->time() != CVNAudioFileLocation::kUnsetTime && playbackDuration()->time() != 0;
    if (!on) {
        if (held) {
            removeFromIndependentActions(held);
            removeAction(held);
            held.reset();
        }
    } else if (!held) {
        held = make();
        m_independentActions.push_back(held);
        addAction(held);
    } else if (held->sliceNeedsUpdate()) {
        removeAction(held);
        addAction(held);
    }
}

void CVNAudioPlaybackEngine::setupPlaybackStartAction() {
    setupRangeAction(m_playbackStartAction, playbackStart(), [this] {
        return CVNAudioPlaybackAction::jumpToLocation(playbackStart(),
                                                      CVNAudioFileLocation::locationWithTime(0, framesPerSecond()));
    });
}

void CVNAudioPlaybackEngine::setupPlaybackEndAction() {
    setupRangeAction(m_playbackEndAction, playbackEnd(),
                     [this] { return CVNAudioPlaybackAction::endSongAtLocation(playbackEnd()); });
}

// ---- Deferred and immediate rebuilds

void CVNAudioPlaybackEngine::updateActionsForMark(const MarkPtr& mark) {
    // The mark is queued under the update lock, which is released before the timer is asked for.
    // Several changes in a row cost one rebuild, as the mark is queued once and a running timer is
    // left alone.
    if (!mark)
        return;
    {
        std::lock_guard lock(m_updateLock);
        queueRebuildOfMark(mark);
    }
    startUpdateTimerForReset(false);
}

void CVNAudioPlaybackEngine::queueRebuildOfMark(const MarkPtr& mark) {
    if (mark->rebuildQueued())
        return;
    mark->setRebuildQueued(true);
    m_updateMarks.push_back(mark);
}

bool CVNAudioPlaybackEngine::hasPendingUpdate() const {
    return m_updateTimer != nullptr;
}

// m_updateIsReset rests at true and a full request turns it to false. If a reset and a full
// rebuild are asked for in either order before the timer fires, the full one is done, which resets
// the cursor as well.
void CVNAudioPlaybackEngine::startUpdateTimerForReset(bool reset) {
    // A full request is never downgraded by a later reset request.
    if (!reset)
        m_updateIsReset = false;
    // On the main queue at once: a rebuild of every mark asks once per mark, and all but the first find the timer.
    onMainCall(&CVNAudioPlaybackEngine::armUpdateTimer);
}

// Runs the step at once on the main thread, otherwise posts it there. Called from another thread
// it returns before the step has run, so a caller cannot count on the timer having been changed
// already.
void CVNAudioPlaybackEngine::onMainCall(void (CVNAudioPlaybackEngine::*step)()) {
    if (platform::isMainThread()) {
        (this->*step)();
        return;
    }
    platform::DispatchQueue::main()->async([weak = weakSelf(), step] {
        if (const Ptr e = weak.lock())
            ((*e).*step)();
    });
}

void CVNAudioPlaybackEngine::armUpdateTimer() {
    // Keeping the first deadline means that a steady stream of changes, such as a mark being
    // dragged, still gets its rebuild after kUpdateDelay instead of putting it off again and
    // again.
    if (m_updateTimer)
        return; // a pending timer keeps its deadline
    m_updateTimer = platform::Timer::schedule(platform::DispatchQueue::main(), kUpdateDelay, false,
                                              [weak = weakSelf()](platform::Timer&) {
                                                  if (const Ptr engine = weak.lock())
                                                      engine->updateTimerExpired();
                                              });
}

void CVNAudioPlaybackEngine::clearUpdateTimer() {
    onMainCall(&CVNAudioPlaybackEngine::disarmUpdateTimer);
}

void CVNAudioPlaybackEngine::disarmUpdateTimer() {
    if (!m_updateTimer)
        return;
    m_updateTimer->invalidate();
    m_updateTimer.reset();
}

void CVNAudioPlaybackEngine::updateTimerExpired() {
    m_updateTimer.reset();
    // Reading the request and putting the flag back to true is one atomic step, so a full request
    // arriving just after it is kept for the next timer and not overwritten.
    const bool reset = m_updateIsReset.exchange(true);
    m_workerQueue->async([weak = weakSelf(), reset] {
        const Ptr e = weak.lock();
        if (!e)
            return;
        if (reset) {
            e->resetAndUpdateIfNotPlaying();
        } else {
            // The lock is taken here and released inside the call, once the new schedule has been
            // made. A lock_guard would unlock it a second time.
            e->m_updateLock.lock();
            e->doUpdateEverythingAndUnlock();
        }
    });
}

// Takes the slice lock and leaves it to resetNextActionFrame to release. The schedule stays as it
// is; only the loop variables are refreshed and the cursor is sent back for a rescan.
void CVNAudioPlaybackEngine::resetAndUpdateIfNotPlaying() {
    m_sliceLock.lock();
    resetNextActionFrame();
    updateIfNotPlaying();
}

// Does on the calling thread what the timer would have done on the worker queue, for callers that
// need the schedule up to date when this returns. The flag goes back to true before the rebuild,
// so a full request made during it counts as a new one.
void CVNAudioPlaybackEngine::updateNow() {
    clearUpdateTimer();
    if (m_updateIsReset.load()) {
        resetAndUpdateIfNotPlaying();
    } else {
        m_updateIsReset = true;
        m_updateLock.lock();
        doUpdateEverythingAndUnlock();
    }
}

// Entered with the update lock held. The queue flags are cleared before refiling, so a mark
// changed later can be queued again. The last call makes and publishes the schedule, so the marks
// and the range actions have to be filed before it.
void CVNAudioPlaybackEngine::doUpdateEverythingAndUnlock() {
    m_fullRebuildCount.fetch_add(1);
    for (const MarkPtr& mark : m_updateMarks) {
        mark->setRebuildQueued(false);
        refileActionsForMark(mark);
    }
    m_updateMarks.clear();
    setupPlaybackStartAction();
    setupPlaybackEndAction();
    updateAudioParametersForActionListChange();
}

// Publishes what has been filed. Entered with the update lock held, it makes the schedule and the
// list of marks, releases that lock, and then swaps both in under the slice lock. The processing
// thread thus waits for a few assignments and not for the building.
void CVNAudioPlaybackEngine::updateAudioParametersForActionListChangeMarkAdded(bool markAdded) {
    uint64_t flags = 0;
    if (m_mildMorphcue.load()) {
        flags = m_morphcueUserParamFlags.load();
        // The flags combine the user's own with the change bits of each mark. User bits 1 and a
        // mark with bits 4 give 5; without the Morphcue setting they stay 0, and rescanParameters
        // then takes all values from the current parameters.
        for (const MarkPtr& mark : m_marks)
            flags |= mark->parameterChanges()->changes();
    }
    if (const std::shared_ptr<CVNMediaItemLocalData> song = mild()) {
        const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
        cvnPerformBlock(song, [weakSong, flags] {
            if (const auto s = weakSong.lock())
                if (s->morphcueChangedParamFlagsAsBits() != uint32_t(flags))
                    s->setMorphcueChangedParamFlagsAsBits(uint32_t(flags));
        });
    }
    m_morphcueChangeFlags = flags;
    // Sorting and dropping empty slices must come before the schedule and the copy of the marks
    // are made, since both are handed over as they stand and are not changed afterwards.
    sortMarks();
    dropEmptySlices();
    std::shared_ptr<const WorkingSchedule> schedule = makeWorkingSchedule();
    m_madeSchedule = schedule;
    std::shared_ptr<const Marks> marks = std::make_shared<const Marks>(m_marks);
    const bool hasEndAction = m_playbackEndAction != nullptr;
    m_updateLock.unlock();

    const std::shared_ptr<CVNAudioMark> upNext = upNextMark();
    m_sliceLock.lock();
    // After the swaps the local pointers hold the previous schedule and marks, and
    // resetNextActionFrame releases the slice lock before they are let go. Assigning instead would
    // free the old actions while the processing thread waits for the lock.
    std::swap(m_working, schedule);
    std::swap(m_workingMarks, marks);
    m_hasEndAction = hasEndAction;
    m_internalUpNextMark = upNext;
    m_internalUpNextMarkId = upNext.get();
    if (!markAdded) // a mark just added leaves the plan as it is
        setupUpNextLocations();
    resetNextActionFrame();
    // The previous working copies go here, outside the slice lock.
    schedule.reset();
    marks.reset();
    updateIfNotPlaying();
    onMain([weak = weakSelf()] {
        if (const Ptr engine = weak.lock())
            engine->updateCurrentLoopMark();
    });
}

// Must be entered with the slice lock held and returns with it released. The three updates after
// the release need it that way: two of them take the update lock themselves, so the caller must
// not be holding that one either.
void CVNAudioPlaybackEngine::resetNextActionFrame() {
    m_resetCount.fetch_add(1);
    resetInternalVariables();
    resetCursorAndUnlock();
    updateExportFileSkipParts();
    updateAudioStartEnd();
    observeUpNextLocation();
}

// A cursor frame of -1 makes the next inputExecuteActionsAtFrame rescan from the song's start.
// Clearing m_inputMovedToFrame also means that a seek still under way is no longer recognised as
// the engine's own and is answered with another reset. The slice lock is released before the
// output lock is taken.
void CVNAudioPlaybackEngine::resetCursorAndUnlock() {
    m_inputActionFrame = -1;
    m_inputActionSliceIndex = kNotFoundIndex;
    m_inputActionSlice = nullptr;
    m_inputMovedToFrame = -1;
    m_inputSkippedBackwardsToFrame = -1;
    m_sliceLock.unlock();
    // Waiting output actions go: their audio will not be heard as planned.
    std::lock_guard lock(m_outputLock);
    m_outputActions.clear();
}

// Needs the slice lock. The result is true if a loop setting differed or the up-next mark or
// automatic loop setting changed; in the latter case the up-next locations are planned again.
bool CVNAudioPlaybackEngine::resetInternalVariables() {
    bool changed = false;
    if (!resetInternalLoopVariables(changed))
        return changed;
    // The up-next mark is compared by identity; the reference is copied only when it changed.
    m_internalUpNextMark = upNextMark();
    m_internalUpNextMarkId = m_internalUpNextMark.get();
    m_internalAutoLoop = m_autoSetupLoopBetweenMarks.load();
    setupUpNextLocations();
    return true;
}

// Gives two answers: changed is set when a loop value was copied, while the return value says that
// the up-next plan is out of date. inputSeekedToFrame uses this half alone, because the processing
// thread must not do the up-next planning itself.
bool CVNAudioPlaybackEngine::resetInternalLoopVariables(bool& changed) {
    const auto copy = [&changed](auto& internal, auto value) {
        if (internal != value) {
            internal = value;
            changed = true;
        }
    };
    copy(m_internalLoopEnabled, m_loopEnabled.load());
    copy(m_internalLoopType, m_loopType.load());
    if (internalLoopStart()->frame() != loopStart()->frame()) {
        internalLoopStart()->setFrame(loopStart()->frame());
        changed = true;
    }
    if (internalLoopEnd()->frame() != loopEnd()->frame()) {
        internalLoopEnd()->setFrame(loopEnd()->frame());
        changed = true;
    }
    return m_internalUpNextMarkId != m_upNextMarkId.load() || m_internalAutoLoop != m_autoSetupLoopBetweenMarks.load();
}

// While the player is stopped no audio asks for actions, so the marks and parameters at its
// position are evaluated here. While it plays or renders, the reset cursor is enough and its next
// call rescans.
void CVNAudioPlaybackEngine::updateIfNotPlaying() {
    const ObjectPtr player = audioPlayer();
    if (!player || player->valueForKey(QStringLiteral("playingMode")).toInt() != 0)
        return;
    const int64_t frame = player->valueForKey(QStringLiteral("playbackProcessFileFrame")).toLongLong();
    // Mode 0 ignores loops, up-next and end actions, does not steer the player, and leaves the
    // cursor at -1, so starting playback later begins with a rescan.
    inputExecuteActionsAtFrame(frame, 0, true);
}

// ---- Changes of the song's marks

void CVNAudioPlaybackEngine::songMarksChanged(const KeyValueChange& change) {
    // Removals are handled on the notice before the change, where the marks are in oldValue, and
    // insertions on the one after it. The two remaining notices are ignored, so no mark is added
    // or removed twice.
    const QVariantList members = (change.kind == KeyValueChangeKind::Removal ? change.oldValue : change.newValue).toList();
    if (change.kind == KeyValueChangeKind::Removal && change.isPrior) {
        for (const QVariant& member : members) {
            const auto stored = std::dynamic_pointer_cast<CVNAudioMark>(member.value<ObjectPtr>());
            if (!stored)
                continue;
            if (stored == upNextMark())
                doSetUpNextMark(nullptr);
            // Taken anew for each mark, because publishing releases it. Removing three marks
            // therefore makes three schedules, most slices being carried over from one to the
            // next.
            m_updateLock.lock();
            removeMarkForAudioMark(stored);
            updateAudioParametersForActionListChange();
        }
    } else if (change.kind == KeyValueChangeKind::Insertion && !change.isPrior) {
        for (const QVariant& member : members) {
            const auto stored = std::dynamic_pointer_cast<CVNAudioMark>(member.value<ObjectPtr>());
            if (!stored)
                continue;
            m_updateLock.lock();
            addMarkForAudioMark(stored);
            updateAudioParametersForActionListChangeMarkAdded(true);
        }
    }
}

// ---- Derived ranges

void CVNAudioPlaybackEngine::updateAudioStartEnd() {
    const double rate = framesPerSecond();
    // A copy, because the loop moves it past skipped regions and the playback start itself must
    // not move. a and z, by contrast, are the real location objects, which the audible range then
    // follows.
    const LocationPtr w = playbackStart()->copy();
    LocationPtr a = playbackStart();
    LocationPtr z = playbackEnd();
    int64_t t = std::llround(3.0 * rate);
    MarkPtr k;
    {
        std::lock_guard lock(m_updateLock);
        const int64_t startFrame = playbackStart()->frame();
        const int64_t endFrame = playbackEnd()->frame();
        for (const MarkPtr& mark : m_marks) {
            const int64_t f = mark->location()->frame();
            if (f < startFrame || f >= endFrame)
                continue;
            const int32_t type = mark->audioMarkType();
            if (type == CVNAudioMarkTypeLoop || type == CVNAudioMarkTypePosition) {
                if (!k)
                    continue;
                const int64_t kf = k->location()->frame();
                // A skipped region does not count towards the 3 seconds.
                if (kf <= w->frame() + t) {
                    // At 100 frames a second t starts at 300. With playback from 0, a skip mark at
                    // 100 and a position mark at 500, 100 frames are heard before the skip, so t
                    // becomes 200 and w moves to 500. The threshold is then frame 700: 1 second
                    // before the gap and 2 after it.
                    t -= kf - w->frame();
                    w->setFrame(f);
                }
                // The song begins with a skip, so the first audible place is the mark that ends
                // it. As a is updated, a further skip starting exactly there moves it on again.
                if (kf == a->frame() && a->frame() < f)
                    a = mark->location();
                k.reset();
            } else if (type == CVNAudioMarkTypeSkip && !k) {
                k = mark;
            }
        }
        // A skip mark with no loop or position mark after it inside the range skips to the end, so
        // the audible part stops where that skip begins.
        if (k && k->location()->frame() < endFrame)
            z = k->location();
    }
    w->setFrame(w->frame() + t);
    setPrevSongThresholdTime(w->time());
    // Outside the update lock: following announces the new times to whoever observes the audible range.
    audioStart()->setTimeObject(a, kTimeKey);
    audioEnd()->setTimeObject(z, kTimeKey);
}

void CVNAudioPlaybackEngine::updateExportFileSkipParts() {
    const ObjectPtr player = audioPlayer();
    if (!player)
        return;
    // Off unless the song gives something to skip: without a song (or with an empty section) there is nothing to
    // cut out, and a render that skips parts would wait for a song that is not there.
    bool skipParts = false;
    const bool hasSong = mild() != nullptr;
    {
        std::lock_guard lock(m_updateLock);
        const double rate = framesPerSecond();
        const bool exportLoop = player->valueForKey(QStringLiteral("exportLoop")).toBool();
        const int64_t S = std::llround(player->valueForKey(QStringLiteral("exportStartTime")).toDouble() * rate);
        const int64_t E = std::llround(player->valueForKey(QStringLiteral("exportEndTime")).toDouble() * rate);
        const int64_t duration = hasSong ? playbackDuration()->frame() : 0;
        if (duration <= 0) {
            skipParts = false;
        } else if (!exportLoop && !(S == 0 && E == duration)) {
            skipParts = E > S; // another section of the song: the engine cuts the rest away
        } else {
            for (const MarkPtr& mark : m_marks) {
                const int64_t f = mark->location()->frame();
                // The marks are in ascending order, so nothing from here on can lie in the
                // exported section. A skip mark exactly at E does not count, one exactly at S
                // does.
                if (f >= E)
                    break;
                if (f >= S && mark->audioMarkType() == CVNAudioMarkTypeSkip) {
                    skipParts = true;
                    break;
                }
            }
        }
    }
    const QString key = QStringLiteral("exportFileSkipParts");
    if (player->valueForKey(key).toBool() != skipParts)
        player->setValueForKey(skipParts, key);
}

void CVNAudioPlaybackEngine::resetControls() {
    if (const std::shared_ptr<CVNConfigData> config = configData())
        cvnPerformBlockAndWait(config, [&] {
            m_loopDelayTime = config->doubleValue(QStringLiteral("loopDelaySeconds"));
        });
    // The loop variables are refreshed here but the cursor is not reset; that is left to the
    // rebuild requested at the end, which is why the result is remembered.
    m_sliceLock.lock();
    const bool changed = resetInternalVariables();
    m_sliceLock.unlock();
    double start = -1, end = -1;
    if (const std::shared_ptr<CVNMediaItemLocalData> song = mild())
        cvnPerformBlockAndWait(song, [&] {
            start = song->doubleValue(QStringLiteral("playbackStartTime"));
            end = song->doubleValue(QStringLiteral("playbackEndTime"));
        });
    bool startMoved = false;
    // The comparison allows a small difference, so that a stored time that went through rounding
    // does not count as moved and cause a rebuild.
    if (std::fabs(start - playbackStart()->time()) > CVNAudioFileLocation::kEqualTolerance) {
        playbackStart()->setTime(start);
        startMoved = true;
    }
    if (std::fabs(end - playbackEnd()->time()) > CVNAudioFileLocation::kEqualTolerance) {
        playbackEnd()->setTime(end);
        startUpdateTimerForReset(false);
    } else if (startMoved) {
        // A moved range start or end needs a full rebuild, as the range actions may have to be
        // made, removed or refiled. If only loop or up-next settings changed, the schedule still
        // holds and a reset is enough. With nothing changed no timer is started.
        startUpdateTimerForReset(false);
    } else if (changed) {
        startUpdateTimerForReset(true);
    }
}
