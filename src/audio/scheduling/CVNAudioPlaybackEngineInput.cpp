// The processing thread's side: the input cursor over the working schedule (flat arrays of plain values), under the
// slice lock. Nothing here allocates or takes another lock; the player is called only under the slice lock, never
// the other way round.

#include "audio/scheduling/CVNAudioPlaybackEngine.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/CVNTimeStretchAudioPlayerMainWake.h"
#include "model/CVNAudioMark.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int64_t kNoFrame = CVNAudioPlaybackSlice::kNoFrame;
const CVNAudioPlaybackEngine::MarkPtr kNoMark;

// Where a loop mark's loop ends (its own place for a mark not seen as a loop).
int64_t loopEndFrame(const CVNAudioPlaybackMark& m) {
    const CVNAudioFileLocation::Ptr end = m.loopEndLocation();
    return end ? end->frame() : m.location()->frame();
}

} // namespace

int64_t CVNAudioPlaybackEngine::inputActionFrame() {
    std::lock_guard lock(m_sliceLock);
    return m_inputActionFrame;
}

int64_t CVNAudioPlaybackEngine::inputSkippedBackwardsToFrame() {
    std::lock_guard lock(m_sliceLock);
    return m_inputSkippedBackwardsToFrame;
}

int64_t CVNAudioPlaybackEngine::inputMovedToFrame() {
    std::lock_guard lock(m_sliceLock);
    return m_inputMovedToFrame;
}

void CVNAudioPlaybackEngine::rescanParameters() {
    m_audioParameters = m_morphcueParameters;
    const uint64_t controlled = m_morphcueChangeFlags.load(std::memory_order_relaxed);
    for (int i = 0; i < CVNAudioParametersStruct::kCount; ++i) {
        CVNAudioParameterValueStruct& entry = m_audioParameters.paramValue[size_t(i)];
        if (!(controlled & CVNPlaybackParams::flagForPlaybackParamType(i)))
            entry = m_currentParameters.paramValue[size_t(i)];
        entry.frameOfLastChange = -1;
    }
}

void CVNAudioPlaybackEngine::rampStep(const WorkingAction& step, int64_t frame, bool& evaluate) {
    const CVNAudioPlaybackAction& action = *step.action;
    if (!m_mildMorphcue.load(std::memory_order_relaxed) || !action.mark())
        return;
    const uint64_t controlled = m_morphcueChangeFlags.load(std::memory_order_relaxed);
    const int64_t markFrame = action.mark()->location()->frame();
    const int64_t start = step.actionFrame != CVNAudioFileLocation::kUnsetFrame ? step.actionFrame : step.frame;
    for (int i = 0; i < 4; ++i) {
        if (!(controlled & CVNPlaybackParams::flagForPlaybackParamType(i)))
            continue;
        CVNAudioParameterValueStruct& e = m_audioParameters.paramValue[size_t(i)];
        // A change of an earlier mark never overrides a later mark's change.
        if (e.frameOfFirstChangeForMark > markFrame)
            continue;
        const float old = e.value.load(std::memory_order_relaxed);
        const float v = action.changeParameter(i, old, e.frameOfLastChange, frame, start, step.endFrame, step.changes);
        if (v != old) {
            e.value.store(v, std::memory_order_relaxed);
            e.frameOfLastChange = frame;
            e.frameOfFirstChangeForMark = markFrame;
            evaluate = true;
        }
    }
}

bool CVNAudioPlaybackEngine::loopTrainerMoveToLoopStart(bool trainerOn) const {
    const int32_t end = m_trainer.endAction.load(std::memory_order_relaxed);
    // The last pass of a trainer that stops or ends the loop plays on past the loop end.
    return !(trainerOn && m_internalLoopTrainerNumLoopsRemaining <= 1 &&
             m_internalLoopTrainerStepRepetitionsRemaining <= 1 && (end == 1 || end == 2));
}

bool CVNAudioPlaybackEngine::loopTrainerSetParameters(CVNAudioParametersStruct& out, bool async) {
    out = m_currentParameters;
    const float m = float(std::max<int64_t>(0, m_internalLoopTrainerNumLoopsRemaining - 1));
    bool changed = false;
    // True when the stage changes the value.
    const auto stage = [&](int type, bool enabled, float end, float increment) {
        if (!enabled)
            return false;
        CVNAudioParameterValueStruct& e = out.paramValue[size_t(type)];
        const float v = end - increment * m;
        if (e.value.load(std::memory_order_relaxed) == v)
            return false;
        e.value.store(v, std::memory_order_relaxed);
        e.changed = true;
        e.frameOfLastChange = -1;
        e.frameOfFirstChangeForMark = -1;
        changed = true;
        return true;
    };
    if (stage(CVNPlaybackParamTypeTempo, m_trainer.tempoEnabled.load(), m_trainer.endTempo.load(),
              m_trainer.tempoIncrement.load()) &&
        async)
        m_nextTempoChangeAsync = true;
    if (stage(CVNPlaybackParamTypePitch, m_trainer.pitchEnabled.load(), m_trainer.endPitch.load(),
              m_trainer.pitchIncrement.load()) &&
        async)
        m_nextPitchChangeAsync = true;
    return changed;
}

bool CVNAudioPlaybackEngine::loopEndStep(CVNTimeStretchAudioPlayer* player, bool trainerOn) {
    const int64_t a = internalLoopStart()->frame(), b = internalLoopEnd()->frame();
    if (a == b || m_internalLoopType == 2) {
        // Together with the seek to the loop start this plays the loop once and holds at its start.
        player->engineInsertLoopOnceEnd();
    } else if (m_loopDelayType.load(std::memory_order_relaxed) == 1) {
        player->engineInsertDelay(m_loopDelayTime.load(std::memory_order_relaxed), true);
    } else if (m_loopDelayType.load(std::memory_order_relaxed) == 2) {
        player->engineInsertDelay(internalLoopEnd()->time() - internalLoopStart()->time(), true);
    }
    if (!trainerOn)
        return false;
    // Count the pass that just ended.
    bool values = false, ended = false;
    const int32_t end = m_trainer.endAction.load(std::memory_order_relaxed);
    if (m_internalLoopTrainerStepRepetitionsRemaining >= 2) {
        --m_internalLoopTrainerStepRepetitionsRemaining;
    } else if (m_internalLoopTrainerNumLoopsRemaining >= 2) {
        --m_internalLoopTrainerNumLoopsRemaining;
        m_internalLoopTrainerStepRepetitionsRemaining = m_trainer.stepRepeats.load();
        values = loopTrainerSetParameters(m_trainerValues, false);
    } else if (end == 3) {
        m_internalLoopTrainerNumLoopsRemaining = m_trainer.numLoops.load();
        m_internalLoopTrainerStepRepetitionsRemaining = m_trainer.stepRepeats.load();
        values = loopTrainerSetParameters(m_trainerValues, false);
    } else {
        m_internalLoopTrainerNumLoopsRemaining = 0;
        m_internalLoopTrainerStepRepetitionsRemaining = 0;
        m_internalLoopTrainerEnabled = false;
        ended = true;
    }
    OutputEntry counters;
    counters.type = CVNAudioPlaybackActionTypeLoopTrainer;
    counters.loops = m_internalLoopTrainerNumLoopsRemaining;
    counters.reps = m_internalLoopTrainerStepRepetitionsRemaining;
    if (values) {
        // The step is the audio's from the loop's return: the player executes it here, as it reads the pass that
        // begins, and the song takes the values when the new tempo is heard (where the stretcher's factor changes,
        // which its buffering may put a little before the return). Handed to the main thread at once instead,
        // they would be shown a ring and a stretcher's latency early and reach the audio only after the main
        // thread's turn, somewhere in the pass.
        OutputEntry step;
        step.type = CVNAudioPlaybackActionTypeLoopTrainer;
        step.counters = false;
        for (const int type : {CVNPlaybackParamTypeTempo, CVNPlaybackParamTypePitch}) {
            const CVNAudioParameterValueStruct& e = m_trainerValues.paramValue[size_t(type)];
            if (!e.changed)
                continue;
            step.valueMask |= 1u << type;
            step.values[size_t(type)] = e.value.load(std::memory_order_relaxed);
            player->engineInsertParameterChange(type, step.values[size_t(type)]);
        }
        step.withTempoChange = step.valueMask & (1u << CVNPlaybackParamTypeTempo);
        if (step.valueMask)
            fileOutputEntry(std::move(step));
    }
    fileOutputEntry(std::move(counters));
    if (ended && end == 1) {
        player->engineInsertStop();
    } else if (ended && end == 2) {
        m_internalLoopEnabled = false;
        fileLoopChange(1, false, m_internalLoopType, loopStart()->time(), nullptr, loopEnd()->time(), nullptr);
        if (playbackEnd()->frame() == internalLoopEnd()->frame())
            player->engineInsertEndOfFile();
    }
    return values;
}

void CVNAudioPlaybackEngine::upNextStep() {
    const bool enabled = m_upNextLoopEnabled;
    const int32_t type = m_upNextLoopType;
    const uint64_t c = m_upNextLoopChanges;
    const double start = m_upNextLoopStartLocation ? m_upNextLoopStartLocation->time() : loopStart()->time();
    const double end = m_upNextLoopEndLocation ? m_upNextLoopEndLocation->time() : loopEnd()->time();
    if (c != 0)
        fileLoopChange(c, enabled, type, start, m_upNextLoopStartMark.lock(), end, m_upNextLoopEndMark.lock());
    // The public up-next mark still holds the mark until the jump is heard, so nothing is freed here.
    m_internalUpNextMark.reset();
    m_internalUpNextMarkId = nullptr;
    setupUpNextLocations();
    outputAddReport(CVNAudioPlaybackActionTypeUpNext, nullptr);
    if (c & 1)
        m_internalLoopEnabled = enabled;
    if (c & 4)
        internalLoopStart()->setTime(start);
    if (c & 8)
        internalLoopEnd()->setTime(end);
    if (c & 2)
        m_internalLoopType = type;
}

void CVNAudioPlaybackEngine::endlessLoopStep(CVNTimeStretchAudioPlayer* player) {
    if (internalLoopStart()->frame() == internalLoopEnd()->frame()) {
        if (player)
            player->engineInsertLoopOnceEnd();
        return;
    }
    if (player)
        player->engineInsertStop();
    platform::DispatchQueue::main()->async([] {
        const QString text = platform::localizedString(
            QStringLiteral("InfiniteLoop"), QStringLiteral("Localizable"),
            QStringLiteral("Infinite loop: Please disable loop mode or remove a Skip Mark."));
        platform::NotificationCenter::defaultCenter().post(kInfiniteLoopNotification, {},
                                                           QVariantMap{{QStringLiteral("warningText"), text}});
    });
}

void CVNAudioPlaybackEngine::reportMark(int which, const MarkPtr& mark, bool waitForAudio, int playingMode,
                                        uint64_t evaluation) {
    static constexpr int32_t kTypes[3] = {CVNAudioPlaybackActionTypeMark, CVNAudioPlaybackActionTypeMorphcue,
                                          CVNAudioPlaybackActionTypeNonLoopMark};
    const int32_t type = kTypes[which];
    if (platform::isMainThread() && !waitForAudio) {
        executeReport(type, mark);
        return;
    }
    // The processing thread does not post to the main queue while playing: the report goes out with the
    // audio of the frame being executed, through the output list, which has room kept for it.
    if (waitForAudio || playingMode == 1) {
        outputAddReport(type, mark);
        return;
    }
    const std::weak_ptr<CVNAudioPlaybackMark> weakMark = mark;
    const bool none = !mark;
    platform::DispatchQueue::main()->async([weak = weakSelf(), weakMark, none, type, evaluation] {
        const Ptr engine = weak.lock();
        const MarkPtr m = weakMark.lock();
        // A mark that went away meanwhile is not reported, nor the marks of a place evaluated again since.
        if (engine && (m || none) && engine->m_markEvaluation.load() == evaluation)
            engine->executeReport(type, m);
    });
}

int64_t CVNAudioPlaybackEngine::inputExecuteActionsAtFrame(int64_t F, int playingMode, bool userInitiated) {
    m_sliceLock.lock();
    if (userInitiated)
        m_inputSkippedBackwardsToFrame = -1;
    const int64_t K = m_inputSkippedBackwardsToFrame;
    const WorkingSchedule* working = m_working.get();
    const uint64_t count = working ? working->slices.size() : 0;

    const bool loopOn = playingMode == 1 && m_internalLoopEnabled;
    const bool upNextPending = playingMode == 1 && m_upNextLocation && m_upNextJumpToLocation;
    const bool trainerOn = loopOn && m_internalLoopTrainerEnabled;
    int64_t B = upNextPending ? m_upNextLocation->frame() : loopOn ? internalLoopEnd()->frame() : -1;
    if (trainerOn && m_internalLoopTrainerAwaitingEntry && F <= internalLoopEnd()->frame())
        m_internalLoopTrainerAwaitingEntry = false;

    uint64_t index;
    int64_t scanFrom;
    bool evaluate = false;
    // Report frames of the current mark, the Morphcue mark and the non-loop mark; -1 for nothing to report.
    std::array<int64_t, 3> reportFrame{-1, -1, -1};
    std::array<const MarkPtr*, 3> reportMarkOf{nullptr, nullptr, nullptr};
    if (F < m_inputActionFrame || m_inputActionFrame == -1) {
        // Rescan from the song's start up to F.
        rescanParameters();
        if (F == -1)
            F = 0;
        index = 0;
        scanFrom = count ? working->firstActionFrame(0) : 0;
        evaluate = true;
        reportFrame = {0, 0, 0};
    } else {
        index = m_inputActionSliceIndex;
        scanFrom = m_inputActionFrame;
    }

    int64_t X = kNoFrame;
    int64_t N = F;
    int64_t T = -1;
    bool boundaryJump = false; // the loop jump (or up-next jump) was decided
    bool upNextJump = false;
    const WorkingAction* endAction = nullptr;
    const WorkingAction* delayAction = nullptr;
    // The actions due in the slice at hand: a run of the schedule's flat array.
    const WorkingAction* due = nullptr;
    size_t batch = 0;
    bool last = false;
    while (!last) {
        const WorkingSlice* slice = index < count ? &working->slices[index] : nullptr;
        batch = 0;
        if (slice) {
            const WorkingAction* actions = working->actions.data() + slice->first;
            const CVNAudioPlaybackSlice::Range range = CVNAudioPlaybackSlice::dueRange(
                slice->number, slice->count, scanFrom, F, &X, [actions](size_t i) { return actions[i].frame; },
                [actions](size_t i) { return actions[i].isolated; });
            if (range.length > 0) {
                due = actions + range.location;
                batch = range.length;
            }
        }
        if (batch && (B == -1 || due->frame < B))
            N = due->frame;
        else if (B != -1)
            N = std::min(B, X);
        else
            N = X;
        N = std::min(N, F);
        last = !slice || N == F;

        const WorkingAction* jump = nullptr;
        for (size_t i = 0; i < batch; ++i) {
            const WorkingAction* action = due + i;
            if (B != -1 && action->frame >= B)
                break;
            switch (action->type) {
            case CVNAudioPlaybackActionTypeEnd:
            case CVNAudioPlaybackActionTypeStop:
                if (playingMode != 0) {
                    endAction = action;
                    last = true;
                }
                break;
            case CVNAudioPlaybackActionTypeJump:
                if (!jump && action->actionFrame != CVNAudioFileLocation::kUnsetFrame &&
                    action->actionFrame != action->frame)
                    jump = action;
                break;
            case CVNAudioPlaybackActionTypeDelay:
                if (N == F)
                    delayAction = action; // never while catching up
                break;
            case CVNAudioPlaybackActionTypeSkip:
                if (!jump)
                    jump = action;
                break;
            case CVNAudioPlaybackActionTypeChange:
                // A rescan passes several steps at once: each is computed at its own frame (one run early at
                // the frame executed), so the ramp's end step lands on its target.
                rampStep(*action, std::min(action->frame, F), evaluate);
                break;
            case CVNAudioPlaybackActionTypeMark: {
                const MarkPtr& m = action->action->mark();
                const MarkPtr* current = reportMarkOf[0];
                const bool bothLoops = current && *current && m &&
                                       (*current)->audioMarkType() == CVNAudioMarkTypeLoop &&
                                       m->audioMarkType() == CVNAudioMarkTypeLoop &&
                                       (*current)->location()->frame() == m->location()->frame();
                if (bothLoops) {
                    const int64_t mEnd = loopEndFrame(*m);
                    if (mEnd >= loopEndFrame(**current) && mEnd < F) {
                        reportFrame[0] = mEnd;
                        reportMarkOf[0] = &m;
                    }
                } else {
                    reportFrame[0] = action->frame;
                    reportMarkOf[0] = &m;
                }
                if (m && m->audioMarkType() != CVNAudioMarkTypeLoop) {
                    reportFrame[2] = action->frame;
                    reportMarkOf[2] = &m;
                }
                break;
            }
            case CVNAudioPlaybackActionTypeMorphcue:
                reportFrame[1] = action->frame;
                reportMarkOf[1] = &action->action->mark();
                break;
            case CVNAudioPlaybackActionTypeLoopMarkEnd: {
                const MarkPtr& m = action->action->mark();
                const MarkPtr* current = reportMarkOf[0];
                if (m && current && *current && (*current)->audioMarkType() == CVNAudioMarkTypeLoop &&
                    (*current)->location()->frame() == m->location()->frame() &&
                    loopEndFrame(**current) <= loopEndFrame(*m)) {
                    reportFrame[0] = action->frame;
                    reportMarkOf[0] = &m;
                }
                break;
            }
            default:
                break;
            }
        }

        // Resolve the jump.
        T = -1;
        bool jumped = false;
        bool consumed = false;
        if (jump) {
            if (jump->type == CVNAudioPlaybackActionTypeSkip) {
                const MarkPtr next = markAfterMark(jump->action->mark());
                T = next ? next->location()->frame() : playbackEnd()->frame();
                // A skip region covering the whole loop would skip the loop.
                if (loopOn && jump->frame == internalLoopStart()->frame() && T >= internalLoopEnd()->frame())
                    T = -1;
            } else {
                T = jump->actionFrame;
            }
            if ((upNextPending || loopOn) && T != -1 && B != -1 && T >= B) {
                B = -1;
                consumed = true;
                boundaryJump = true;
                if (upNextPending) {
                    upNextJump = true;
                    T = m_upNextJumpToLocation->frame();
                } else if (loopTrainerMoveToLoopStart(trainerOn)) {
                    T = internalLoopStart()->frame();
                }
            }
            // Catching up to where reading stands, a jump passed on the way is taken only if that place lies in
            // what it skips (a seek into a skipped part): the range start's jump or a skip behind the reading was
            // taken when reading passed it, and taking it again would play the song from its target once more.
            const bool behind = evaluate && jump->frame < F && T <= F;
            jumped = !(T == F || T == jump->frame || T == -1 || behind);
            if (!jumped)
                T = -1;
        }
        if (!jumped) {
            // A boundary consumed by a dropped jump counts as reached.
            const bool reached = B == -1 ? consumed : N >= B;
            if ((upNextPending || loopOn) && reached) {
                B = -1;
                boundaryJump = true;
                upNextJump = upNextPending;
                T = upNextPending                           ? m_upNextJumpToLocation->frame()
                    : loopTrainerMoveToLoopStart(trainerOn) ? internalLoopStart()->frame()
                                                            : -1;
            } else {
                if (X == kNoFrame) {
                    // The slice has nothing more: the next one's first action is next.
                    if (++index < count) {
                        X = working->firstActionFrame(index);
                    } else {
                        index = kNotFoundIndex;
                        last = true;
                    }
                }
                if (B != -1 && B < X) {
                    X = B; // the next call stops at the boundary
                    index = kNotFoundIndex;
                }
            }
        }
        if (T != -1) {
            T = std::min(T, playbackEnd()->frame() >= 0 ? playbackEnd()->frame() : T);
            if (T > N) {
                const WorkingSlice* next =
                    workingSliceAtOrAfterSliceNumber(CVNAudioPlaybackSlice::sliceNumberForFrame(T), &index);
                X = next ? std::max(working->actions[next->first].frame, T) : kNoFrame;
                if (!next)
                    index = kNotFoundIndex;
                if (B != -1 && B < X) {
                    X = B;
                    index = kNotFoundIndex;
                }
            } else {
                if (!userInitiated)
                    m_inputSkippedBackwardsToFrame = T;
                X = -1;
                index = kNotFoundIndex;
                last = true;
            }
        }
        if (last || X > F)
            break;
        scanFrom = X; // the next action is already due
    }

    // Values to hand back: the working ones that differ from those in force, and those that differ from a value still
    // waiting for the main queue (an earlier evaluation's, which these supersede even where they are the ones in
    // force: a song restored is read where the player stood before it is read where the song was left).
    CVNAudioParametersStruct* handBack = nullptr;
    if (evaluate && m_mildMorphcue.load(std::memory_order_relaxed)) {
        const uint64_t controlled = m_morphcueChangeFlags.load(std::memory_order_relaxed);
        const uint32_t waiting = m_handBackMask.load();
        bool any = false;
        for (int i = 0; i < CVNAudioParametersStruct::kCount; ++i) {
            CVNAudioParameterValueStruct& e = m_audioParameters.paramValue[size_t(i)];
            const float v = e.value.load(std::memory_order_relaxed);
            e.changed = i < 4 && (controlled & CVNPlaybackParams::flagForPlaybackParamType(i)) &&
                        (v != m_currentParameters.paramValue[size_t(i)].value.load(std::memory_order_relaxed) ||
                         ((waiting & (1u << i)) && v != m_handBackValue[size_t(i)].load()));
            any = any || e.changed;
        }
        if (any)
            handBack = &m_audioParameters;
    }

    if (playingMode == 0) {
        m_inputActionFrame = -1;
    } else {
        m_inputActionSliceIndex = index;
        m_inputActionSlice = index < count ? &working->slices[index] : nullptr;
        m_inputActionFrame = X;
    }

    uint64_t evaluation = 0;
    if (playingMode != 1 && std::any_of(reportFrame.begin(), reportFrame.end(), [](int64_t f) { return f != -1; }))
        evaluation = m_markEvaluation.fetch_add(1) + 1;
    for (size_t k = 0; k < reportFrame.size(); ++k)
        if (reportFrame[k] != -1)
            reportMark(int(k), reportMarkOf[k] ? *reportMarkOf[k] : kNoMark, playingMode != 0 && reportFrame[k] == F,
                       playingMode, evaluation);

    if (playingMode != 0) {
        const std::shared_ptr<CVNTimeStretchAudioPlayer> held = steeredPlayer();
        CVNTimeStretchAudioPlayer* const player = held.get();
        if (player && playingMode == 1)
            for (size_t i = 0; i < batch; ++i)
                if (due[i].type == CVNAudioPlaybackActionTypeBlock)
                    outputAddAction(CVNAudioPlaybackAction::actionWithAction(*due[i].action));
        if (player && delayAction && m_mildMorphcue.load(std::memory_order_relaxed))
            player->engineInsertDelay(delayAction->actionTime, false);
        if (T != -1 && T == K) {
            endlessLoopStep(player);
            boundaryJump = false;
        } else if (player && T != -1) {
            if (T != F || upNextJump) {
                m_inputMovedToFrame = T;
                player->engineSeekToFrame(T);
            } else {
                player->engineInsertStop(); // a loop of length 0
            }
        }
        if (player) {
            if (endAction && endAction->type == CVNAudioPlaybackActionTypeEnd)
                player->engineInsertEndOfFile();
            else if (endAction)
                player->engineInsertStop();
            else if (!m_hasEndAction && X == kNoFrame && player->fileLengthInFrames() > 0 &&
                     F >= player->fileLengthInFrames())
                player->engineInsertEndOfFile(); // no playback range: the song ends with its file
            if (upNextJump)
                upNextStep();
            else if (boundaryJump && loopEndStep(player, trainerOn && !m_internalLoopTrainerAwaitingEntry))
                handBack = nullptr; // the trainer's values go with its output entry, where they are heard
            if (boundaryJump && !upNextJump)
                m_internalLoopTrainerAwaitingEntry = false;
        }
    }
    const int64_t answer = m_inputActionFrame;
    if (handBack)
        postHandBack(*handBack);
    m_sliceLock.unlock();
    return answer;
}

int64_t CVNAudioPlaybackEngine::inputSeekedToFrame(int64_t frame) {
    m_sliceLock.lock();
    if (frame != m_inputMovedToFrame) {
        // A seek the engine did not ask for: rescan at the next call. The audible range and the export flag
        // depend on the schedule only, so the processing thread does not recompute them here; nor does it make
        // the up-next plan (that reads the published marks and allocates): the main thread does, when woken.
        bool changed = false;
        const bool upNextStale = resetInternalLoopVariables(changed);
        resetCursorAndUnlock();
        if (upNextStale) {
            m_upNextRefreshPending = true;
            CVNTimeStretchAudioPlayerMainWake::wake(m_handBackPosted);
        }
        return -1;
    }
    if (frame != -1)
        m_inputMovedToFrame = -1;
    const int64_t answer = m_inputActionFrame;
    m_sliceLock.unlock();
    return answer;
}

void CVNAudioPlaybackEngine::inputReadToFrame(int64_t frame) {
    std::lock_guard lock(m_sliceLock);
    if (m_inputSkippedBackwardsToFrame != -1 && m_inputSkippedBackwardsToFrame < frame)
        m_inputSkippedBackwardsToFrame = -1;
}

CVNAudioPlaybackEngine::MarkPtr CVNAudioPlaybackEngine::markAfterMark(const MarkPtr& mark) const {
    const Marks* marks = m_workingMarks.get();
    if (!marks || marks->empty())
        return nullptr;
    if (!mark)
        return marks->front();
    for (size_t i = 0; i < marks->size(); ++i)
        if ((*marks)[i]->isEqual(*mark))
            return i + 1 < marks->size() ? (*marks)[i + 1] : nullptr;
    return nullptr;
}

const CVNAudioPlaybackEngine::WorkingSlice*
CVNAudioPlaybackEngine::workingSliceAtOrAfterSliceNumber(int64_t sliceNumber, uint64_t* index) const {
    const WorkingSchedule* working = m_working.get();
    if (!working) {
        if (index)
            *index = 0;
        return nullptr;
    }
    const auto& slices = working->slices;
    const auto it = std::lower_bound(slices.begin(), slices.end(), sliceNumber,
                                     [](const WorkingSlice& s, int64_t n) { return s.number < n; });
    if (index)
        *index = uint64_t(it - slices.begin());
    return it == slices.end() ? nullptr : &*it;
}
