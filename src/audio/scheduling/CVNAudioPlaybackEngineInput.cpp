// The processing thread's side: the input cursor over the working slices, under the slice lock. Nothing here
// allocates or takes another lock while the scratch buffer is big enough (it is sized when working copies are
// installed); the player is called only under the slice lock, never the other way round.

#include "audio/scheduling/CVNAudioPlaybackEngine.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int64_t kNoFrame = CVNAudioPlaybackSlice::kNoFrame;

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

int64_t CVNAudioPlaybackEngine::inputExecuteActionsAtFrame(int64_t F, int playingMode, bool userInitiated) {
    m_sliceLock.lock();
    if (userInitiated)
        m_inputSkippedBackwardsToFrame = -1;
    const Slices* slices = m_workingSlices.get();
    const uint64_t count = slices ? slices->size() : 0;

    uint64_t index;
    int64_t scanFrom;
    if (F < m_inputActionFrame || m_inputActionFrame == -1) {
        // Rescan from the song's start up to F.
        rescanParameters();
        if (F == -1)
            F = 0;
        index = 0;
        scanFrom = count ? (*slices)[0]->firstActionFrame() : 0;
    } else {
        index = m_inputActionSliceIndex;
        scanFrom = m_inputActionFrame;
    }

    int64_t X = kNoFrame;
    const CVNAudioPlaybackAction* endAction = nullptr;
    for (;;) {
        const CVNAudioPlaybackSlice* slice = index < count ? (*slices)[index].get() : nullptr;
        size_t batch = 0;
        if (slice) {
            const CVNAudioPlaybackSlice::Range range = slice->actionsFromFrame(scanFrom, F, &X);
            if (range.length > 0) {
                if (m_sliceActions.capacity() < range.length) {
                    // Sized at install time; growing here is the last resort.
                    m_sliceActions.reserve(range.length + 16 + m_sliceActions.capacity());
                    if (m_sliceActions.capacity() < range.length)
                        CVNLog(QStringLiteral("Could not allocate slice actions!"));
                }
                if (m_sliceActions.capacity() >= range.length) {
                    m_sliceActions.clear();
                    const auto& actions = slice->actionsSorted();
                    for (uint64_t i = range.location; i < range.location + range.length; ++i)
                        m_sliceActions.push_back(actions[i].get());
                    batch = range.length;
                }
            }
        }
        int64_t N = batch ? m_sliceActions.front()->frame() : X;
        N = std::min(N, F);
        bool last = !slice || N == F;

        for (size_t i = 0; i < batch; ++i) {
            const CVNAudioPlaybackAction* action = m_sliceActions[i];
            switch (action->type()) {
            case CVNAudioPlaybackActionTypeEnd:
            case CVNAudioPlaybackActionTypeStop:
                if (playingMode != 0) {
                    endAction = action;
                    last = true;
                }
                break;
            default:
                // Jumps, delays, skips, ramps and mark reports are executed by the input side proper.
                break;
            }
        }

        if (X == kNoFrame) {
            // The slice has nothing more: the next one's first action is next.
            if (++index < count) {
                X = (*slices)[index]->firstActionFrame();
            } else {
                index = kNotFoundIndex;
                last = true;
            }
        }
        if (last || X > F)
            break;
        scanFrom = X; // the next action is already due
    }

    if (playingMode == 0) {
        m_inputActionFrame = -1;
    } else {
        m_inputActionSliceIndex = index;
        m_inputActionSlice = index < count ? (*slices)[index].get() : nullptr;
        m_inputActionFrame = X;
    }

    if (playingMode != 0) {
        const std::shared_ptr<CVNTimeStretchAudioPlayer> player = steeredPlayer();
        if (player) {
            if (endAction && endAction->type() == CVNAudioPlaybackActionTypeEnd)
                player->engineInsertEndOfFile();
            else if (endAction)
                player->engineInsertStop();
            else if (!m_hasEndAction && X == kNoFrame && player->fileLengthInFrames() > 0 &&
                     F >= player->fileLengthInFrames())
                player->engineInsertEndOfFile(); // no playback range: the song ends with its file
        }
    }
    const int64_t answer = m_inputActionFrame;
    m_sliceLock.unlock();
    return answer;
}

int64_t CVNAudioPlaybackEngine::inputSeekedToFrame(int64_t frame) {
    m_sliceLock.lock();
    if (frame != m_inputMovedToFrame) {
        // A seek the engine did not ask for: rescan at the next call. The audible range and the export flag
        // depend on the schedule only, so the processing thread does not recompute them here.
        resetInternalVariables();
        resetCursorAndUnlock();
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

CVNAudioPlaybackEngine::SlicePtr CVNAudioPlaybackEngine::workingSliceAtOrAfterSliceNumber(int64_t sliceNumber,
                                                                                         uint64_t* index) const {
    const Slices* slices = m_workingSlices.get();
    if (!slices) {
        if (index)
            *index = 0;
        return nullptr;
    }
    const auto it = std::lower_bound(slices->begin(), slices->end(), sliceNumber,
                                     [](const SlicePtr& s, int64_t n) { return s->sliceNumber() < n; });
    if (index)
        *index = uint64_t(it - slices->begin());
    return it == slices->end() ? nullptr : *it;
}
