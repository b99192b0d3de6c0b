/*
 * Copies a mark's scheduled parameter changes into a fixed table of atomics, so that they can be
 * read without going back to the mark. A fill clears the table, then enters the mark's context and
 * writes one entry for each flagged parameter. The raw flag sets are kept beside the table.
 */
#include "audio/scheduling/CVNAudioPlaybackParameters.h"

#include "model/CVNAudioMark.h"
#include "model/CVNPlaybackParams.h"
#include "utilities/CVNPerformBlock.h"

std::shared_ptr<CVNAudioPlaybackParameters>
CVNAudioPlaybackParameters::parametersFromAudioMark(const std::shared_ptr<CVNAudioMark>& mark) {
    return std::make_shared<CVNAudioPlaybackParameters>(mark);
}

// A fill writes only flagged parameters, so without this step a change that was switched off would
// keep its old entry.
void CVNAudioPlaybackParameters::clearParameterChanges() {
    for (Entry& e : m_parameterChanges) {
        e.type.store(0, std::memory_order_relaxed);
        e.value.store(0, std::memory_order_relaxed);
    }
    setChanges(0);
    setIncremental(0);
}

void CVNAudioPlaybackParameters::getParameterChangesFromAudioMark(const std::shared_ptr<CVNAudioMark>& mark) {
    clearParameterChanges();
    if (!mark)
        return;
    // Waiting keeps the reference captures valid. CVNAudioPlaybackMark calls this from inside the
    // same mark's context, so the code relies on such nested waits being allowed.
    cvnPerformBlockAndWait(mark, [&] {
        const uint64_t changes = mark->changeFlagsAsBits();
        const uint64_t incremental = mark->changeIncrementalAsBits();
        setChanges(changes);
        setIncremental(incremental);
        const std::shared_ptr<CVNPlaybackParams> params = mark->changePlaybackParams();
        for (int32_t i = 0; i < kParameterCount; ++i) {
            // The change flag decides first: a parameter flagged only as incremental keeps type 0.
            // With both bits set and a value of 2, the entry becomes {2, 2.0}; with the change bit
            // alone, {1, 2.0}.
            const uint64_t bit = CVNPlaybackParams::flagForPlaybackParamType(i);
            if (!(changes & bit))
                continue;
            // Without a parameter record the change is still entered, with value 0.
            const float value = params ? params->valueForParamType(i).toFloat() : 0.0f;
            setParameterChange(i, {(incremental & bit) ? CVNAudioParameterChangeIncremental
                                                       : CVNAudioParameterChangeAbsolute,
                                   value});
        }
    });
}

float CVNAudioPlaybackParameters::valueForParamType(int32_t type) const {
    return parameterChange(type).value;
}

int32_t CVNAudioPlaybackParameters::changeForParamType(int32_t type) const {
    return parameterChange(type).type;
}

CVNAudioParameterChangeStruct CVNAudioPlaybackParameters::parameterChange(int32_t type) const {
    // An index outside 0 to 5 yields type 0 and value 0, which also covers the two accessors
    // above.
    if (type < 0 || type >= kParameterCount)
        return {};
    const Entry& e = m_parameterChanges[size_t(type)];
    return {e.type.load(std::memory_order_relaxed), e.value.load(std::memory_order_relaxed)};
}

// Writes the entry alone; the flag sets are not updated, so a caller must set them itself, as the
// fill does.
void CVNAudioPlaybackParameters::setParameterChange(int32_t type, CVNAudioParameterChangeStruct change) {
    if (type < 0 || type >= kParameterCount)
        return;
    Entry& e = m_parameterChanges[size_t(type)];
    e.type.store(change.type, std::memory_order_relaxed);
    e.value.store(change.value, std::memory_order_relaxed);
}
