#pragma once

// The range type is shared with the equalizer's filter wrappers; it is a plain header-only value.
#include "model/CVNRange.h"

// The supplier of the ranges that parameter clamping uses (the playback controller). Every operation
// answers at once and never fails.
class CVNPlaybackParamsRangeProcotol {
public:
    virtual ~CVNPlaybackParamsRangeProcotol() = default;
    virtual CVNRange tempoRange() const = 0;  // percent change
    virtual CVNRange pitchRange() const = 0;  // semitones
    virtual CVNRange panRange() const = 0;    // -1 to +1
    virtual CVNRange gainRange() const = 0;   // linear factor
    virtual CVNRange gainRangeDb() const = 0; // dB
};
