#pragma once

#include <cstdint>

// Filter types; stored as integers, so the values are fixed.
enum CVNEqualizerFilterType : int {
    CVNEqualizerFilterTypeParametric = 0,
    CVNEqualizerFilterTypeLowPass = 1,
    CVNEqualizerFilterTypeHighPass = 2,
    CVNEqualizerFilterTypeResonantLowPass = 3,
    CVNEqualizerFilterTypeResonantHighPass = 4,
    CVNEqualizerFilterTypeBandPass = 5,
    CVNEqualizerFilterTypeBandStop = 6,
    CVNEqualizerFilterTypeLowShelf = 7,
    CVNEqualizerFilterTypeHighShelf = 8,
    CVNEqualizerFilterTypeResonantLowShelf = 9,
    CVNEqualizerFilterTypeResonantHighShelf = 10,
    CVNEqualizerFilterTypeNone = 11,
};

// Parameter kinds of a filter; the sample rate kind is used only by the digital filters.
enum CVNEqualizerParameter : int {
    CVNEqualizerParameterBypass = 0,
    CVNEqualizerParameterFrequency = 2,
    CVNEqualizerParameterBandwidth = 3,
    CVNEqualizerParameterOctaves = 4,
    CVNEqualizerParameterQ = 5,
    CVNEqualizerParameterGain = 6,
    CVNEqualizerParameterResonance = 7,
    CVNEqualizerParameterSampleRate = 8,
};
constexpr int CVNEqualizerParameterCount = 9;

// The unit a filter's width is shown and edited in.
enum CVNEqualizerBandwidthUnits : int {
    CVNEqualizerBandwidthUnitsHz = 0,
    CVNEqualizerBandwidthUnitsOctaves = 1,
    CVNEqualizerBandwidthUnitsQ = 2,
};

// Where a filter's frequency sits in the band it acts on.
enum CVNEqualizerFilterJustification : int {
    CVNEqualizerFilterJustificationCenter = 0,
    CVNEqualizerFilterJustificationLowerEdge = 1, // acts above it
    CVNEqualizerFilterJustificationUpperEdge = 2, // acts below it
};

// What changed in a filter.
using CVNEqualizerFilterChanges = uint32_t;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeBypass = 0x1;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeType = 0x2;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeFrequency = 0x4;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeBandwidth = 0x8;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeBandwidthHz = 0x10;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeQ = 0x20;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeGain = 0x40;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeResonance = 0x80;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeLock = 0x100;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeBandwidthUnits = 0x200;
constexpr CVNEqualizerFilterChanges CVNEqualizerFilterChangeAll = 0xFFFFFFFF;

inline int EqualizerFilterJustificationForType(int type) {
    static constexpr int kJustification[] = {0, 1, 2, 1, 2, 0, 0, 2, 1, 2, 1, 0};
    return type >= 0 && type <= CVNEqualizerFilterTypeNone ? kJustification[type]
                                                           : CVNEqualizerFilterJustificationCenter;
}
