#pragma once

#include "platform/audio/AudioBufferList.h"

#include <cstdint>

// The equalizer the player's render callbacks run, implemented by the equalizer controllers. Both calls
// come from real-time threads: no locks, no allocation.
class CVNAudioPlayerEqualizer {
public:
    virtual ~CVNAudioPlayerEqualizer() = default;
    // Marks every filter for a state reset before its next processing.
    virtual void resetFilters() = 0;
    // Filters the list in place.
    virtual void processBuffers(platform::AudioBufferList* list, uint32_t frames) = 0;
};

// Until an equalizer is attached: the sound passes unchanged.
class CVNPassThroughEqualizer final : public CVNAudioPlayerEqualizer {
public:
    void resetFilters() override {}
    void processBuffers(platform::AudioBufferList*, uint32_t) override {}
};
