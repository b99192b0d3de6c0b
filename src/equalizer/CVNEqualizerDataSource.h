#pragma once

#include "model/CVNRange.h"

#include <memory>

class CVNEqualizerFilter;

// One bin of a summed response: the caller sets the frequency, the equalizer fills the magnitude.
struct AudioUnitFrequencyResponseBin {
    double mFrequency = 0; // Hz; a negative value ends the array
    double mMagnitude = 0; // dB
};

// What a live filter asks of the equalizer it belongs to (the equalizer controller).
class CVNEqualizerDataSource {
public:
    virtual ~CVNEqualizerDataSource() = default;

    virtual double equalizerSampleRate() const = 0;
    virtual CVNRange equalizerFrequencyRange() const = 0;
    virtual CVNRange equalizerGainRange() const = 0;
    virtual CVNRange equalizerFrequencyOfNeighbors(const CVNEqualizerFilter& filter) const = 0;
    // Keeps an object that the render threads may still be reading (a replaced digital filter) alive until
    // every render pass that could have seen it has ended. Main thread.
    virtual void equalizerReleaseAfterRender(std::shared_ptr<void> object) = 0;
    // False while the equalizer only draws (a preset's thumbnail): its filters then leave their records as
    // stored, instead of writing back the values they clamp on attaching.
    virtual bool equalizerWritesFilterRecords() const { return true; }
};
