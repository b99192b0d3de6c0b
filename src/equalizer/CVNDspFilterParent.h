#pragma once

// What a digital filter reads from the live filter that owns it: its parameters in the units the designs take.
class CVNDspFilterParent {
public:
    virtual ~CVNDspFilterParent() = default;

    virtual double frequency() const = 0;   // Hz
    virtual double bandwidthHz() const = 0; // Hz
    virtual double octaves() const = 0;
    virtual double gain() const = 0;      // dB
    virtual double resonance() const = 0; // 0.05 to 5
    virtual double sampleRate() const = 0;
};
