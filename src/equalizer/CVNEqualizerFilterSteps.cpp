// The live filter's editing aids: steps, stepping, defaults and display texts.
#include "equalizer/CVNEqualizerFilter.h"

#include "equalizer/CVNEqualizerFilterData.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNPerformBlock.h"

#include <cmath>

namespace {

// One row of a step table: `step` applies to values from `from` upwards, until a row with a higher
// threshold takes over.
struct Step {
    double from;
    double step;
};
// Rows run from the highest threshold down because stepFor() takes the first match. At 1000 Hz the
// increment is 100, while the decrement fails 1000 > 1000 and falls to the 500 row, giving 50.
constexpr Step kFrequencySteps[] = {{10000, 500}, {2500, 200}, {1000, 100}, {500, 50}, {250, 20},
                                    {100, 10},    {50, 5},     {40, 2},     {30, 1}};
// Applies below 30 Hz, and at exactly 30 Hz for the decrement.
constexpr double kFrequencyStepBelow = 0.5;
// Descending like the frequency table: at a Q of 1 the increment is 0.1 and the decrement 0.05.
constexpr Step kQSteps[] = {{2, 0.2}, {1, 0.1}, {0.7, 0.05}};
constexpr double kQStepBelow = 0.02;

// The increment applies from the threshold itself, the decrement only above it.
template <size_t N> double stepFor(const Step (&table)[N], double below, double x, bool up) {
    for (const Step& s : table)
        if (up ? x >= s.from : x > s.from)
            return s.step;
    return below;
}

QString localized(const char* text) {
    return platform::localizedString(QString::fromLatin1(text));
}

} // namespace

double CVNEqualizerFilter::frequencyNumberIncrementForFrequency(double hz) {
    return stepFor(kFrequencySteps, kFrequencyStepBelow, hz, true);
}
double CVNEqualizerFilter::frequencyNumberDecrementForFrequency(double hz) {
    return stepFor(kFrequencySteps, kFrequencyStepBelow, hz, false);
}
double CVNEqualizerFilter::qIncrementForQ(double q) {
    return stepFor(kQSteps, kQStepBelow, q, true);
}
double CVNEqualizerFilter::qDecrementForQ(double q) {
    return stepFor(kQSteps, kQStepBelow, q, false);
}
// Gain moves by 1 dB above zero and by 4 dB below it. At 0 the direction decides: up gives 1, down
// gives 4.
double CVNEqualizerFilter::gainIncrementForGain(double db) {
    return db >= 0 ? 1 : 4;
}
double CVNEqualizerFilter::gainDecrementForGain(double db) {
    return db > 0 ? 1 : 4;
}

double CVNEqualizerFilter::parameterValue(int kind) const {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        return m_frequency;
    case CVNEqualizerParameterBandwidth:
        return m_bandwidth;
    case CVNEqualizerParameterGain:
        return m_gain;
    case CVNEqualizerParameterResonance:
        return m_resonance;
    default:
        return 0;
    }
}

// Hands the value to the parameter's setter instead of writing the field. Other kinds, octaves and
// Q among them, are ignored here and read as 0 in parameterValue().
void CVNEqualizerFilter::setParameterValue(int kind, double value) {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        setFrequency(value);
        break;
    case CVNEqualizerParameterBandwidth:
        setBandwidth(value);
        break;
    case CVNEqualizerParameterGain:
        setGain(value);
        break;
    case CVNEqualizerParameterResonance:
        setResonance(value);
        break;
    default:
        break;
    }
}

// Moves the parameter to a multiple of its current step instead of adding the step, so an uneven
// value lands on the grid at once. Bandwidth, gain and resonance stay as they are when the filter
// does not support them; frequency has no such test.
void CVNEqualizerFilter::parameterIncrease(int kind, bool up) {
    double a = 0;
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        a = up ? m_frequencyIncrement : m_frequencyDecrement;
        break;
    case CVNEqualizerParameterBandwidth:
        if (!bandwidthSupported())
            return;
        a = up ? m_bandwidthIncrement : m_bandwidthDecrement;
        break;
    case CVNEqualizerParameterGain:
        if (!gainSupported())
            return;
        a = up ? m_gainIncrement : m_gainDecrement;
        break;
    case CVNEqualizerParameterResonance:
        if (!resonanceSupported())
            return;
        a = up ? m_resonanceIncrement : m_resonanceDecrement;
        break;
    default:
        return;
    }
    // A zero step would make fmod() return NaN, which would then reach the setter.
    if (a == 0)
        return;
    const double x = parameterValue(kind);
    // fmod() keeps the sign of x, so r lies between -a and a, and negative gains need branches of
    // their own.
    const double r = std::fmod(x, a);
    double next;
    // With a = 100, 1030 leaves r = 30 and goes to 1100, but 1080 leaves r = 80, above 75, and
    // goes to 1200. With a = 4, -6 leaves r = -2 and goes to -4, while -4.5 leaves r = -0.5 and
    // goes to 0.
    if (up) {
        // The next multiple of the step above x; one closer than a quarter step is skipped.
        if (-a / 4 <= r && r <= 3 * a / 4)
            next = x + a - r;
        else if (r < -a / 4)
            next = x - r;
        else
            next = x + 2 * a - r;
    } else {
        // The mirror image downwards. With a = 100, 1030 goes to 1000, but 1020 is within a
        // quarter step of 1000 and goes to 900. With a = 4, -7 leaves r = -3 and goes to -8, while
        // -7.5 leaves r = -3.5 and goes to -12.
        if (-3 * a / 4 <= r && r <= a / 4)
            next = x - r - a;
        else if (r < -3 * a / 4)
            next = x - r - 2 * a;
        else
            next = x - r;
    }
    setParameterValue(kind, next);
}

// A filter that came from a preset takes the preset record's value as its default; otherwise the
// current frequency becomes the default. The block owns both the filter and the record through
// shared pointers, so neither can go away before it has run.
void CVNEqualizerFilter::setupFrequencyDefault() {
    if (const auto preset = m_presetFilterData) {
        auto self = std::static_pointer_cast<CVNEqualizerFilter>(shared_from_this());
        cvnPerformBlock(preset, [self, preset] { self->m_frequencyDefault = preset->frequencyAsDouble(); });
        return;
    }
    m_frequencyDefault = m_frequency;
}

void CVNEqualizerFilter::setupBandwidthDefault() {
    // Widths are kept in octaves in the record and converted here to the filter's current units. Q
    // is derived from the width in Hz, so the octaves are converted to Hz first in every case.
    auto widthDefault = [this](double frequency, double octaves) {
        const double hz = bandwidthForFrequencyOctaves(frequency, octaves);
        switch (m_bandwidthUnits) {
        case CVNEqualizerBandwidthUnitsHz:
            return hz;
        case CVNEqualizerBandwidthUnitsOctaves:
            return octaves;
        case CVNEqualizerBandwidthUnitsQ:
            return qForFrequencyBandwidth(frequency, hz);
        default:
            return 0.0;
        }
    };
    if (const auto preset = m_presetFilterData) {
        auto self = std::static_pointer_cast<CVNEqualizerFilter>(shared_from_this());
        // widthDefault captures a bare `this`; the captured `self` keeps that pointer valid until
        // the block has run.
        cvnPerformBlock(preset, [self, preset, widthDefault] {
            self->m_bandwidthDefault = widthDefault(preset->frequencyAsDouble(), preset->bandwidthOctavesAsDouble());
        });
        return;
    }
    // Without a preset the default is one octave around the current frequency, expressed in the
    // current units.
    m_bandwidthDefault = widthDefault(m_frequency, 1);
}

void CVNEqualizerFilter::setupGainDefault() {
    if (const auto preset = m_presetFilterData) {
        auto self = std::static_pointer_cast<CVNEqualizerFilter>(shared_from_this());
        cvnPerformBlock(preset, [self, preset] { self->m_gainDefault = preset->gainAsDouble(); });
        return;
    }
    // Without a preset the default is 0 dB, which neither amplifies nor attenuates.
    m_gainDefault = 0;
}

void CVNEqualizerFilter::setupResonanceDefault() {
    if (const auto preset = m_presetFilterData) {
        auto self = std::static_pointer_cast<CVNEqualizerFilter>(shared_from_this());
        cvnPerformBlock(preset, [self, preset] { self->m_resonanceDefault = preset->resonanceAsDouble(); });
        return;
    }
    m_resonanceDefault = 0;
}

QString CVNEqualizerFilter::parameterToString(int kind) {
    switch (kind) {
    case CVNEqualizerParameterBypass:
        return localized("Bypass");
    case CVNEqualizerParameterFrequency:
        return localized("Frequency");
    case CVNEqualizerParameterBandwidth:
        return localized("Bandwidth");
    case CVNEqualizerParameterOctaves:
        return localized("Octaves");
    case CVNEqualizerParameterQ:
        return localized("Q");
    case CVNEqualizerParameterGain:
        return localized("Gain");
    case CVNEqualizerParameterResonance:
        return localized("Resonance");
    default:
        return QStringLiteral("Unknown");
    }
}

QString CVNEqualizerFilter::parameterToShortString(int kind) {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        return localized("Freq");
    case CVNEqualizerParameterBandwidth:
        return localized("Band");
    case CVNEqualizerParameterOctaves:
        return localized("Octv");
    case CVNEqualizerParameterQ:
        return QStringLiteral("Q");
    case CVNEqualizerParameterGain:
        // Has a key of its own so that the short label can be translated differently from the full
        // "Gain".
        return platform::localizedString(QStringLiteral("GainShort"), QStringLiteral("Localizable"),
                                         QStringLiteral("Gain"));
    case CVNEqualizerParameterResonance:
        return localized("Res");
    default:
        return QStringLiteral("Unknown");
    }
}

// Octaves, Q and resonance have no unit and give an empty string, which formattedValue() then
// inserts as an empty last part.
QString CVNEqualizerFilter::parameterToUnits(int kind) {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
    case CVNEqualizerParameterBandwidth:
        return QStringLiteral("Hz");
    case CVNEqualizerParameterGain:
        return QStringLiteral("dB");
    default:
        return QString();
    }
}

// Shows about three significant digits, with "k" from 1000 upwards: 1250 as a frequency becomes
// 1.25 with the letter k, "1.25kHz" in the untranslated format.
QString CVNEqualizerFilter::formattedValue(double value, int kind, const QString& prefix) {
    const QString units = parameterToUnits(kind);
    double shown = value;
    QString letter;
    if (std::fabs(value) >= 1000) {
        shown = value / 1000;
        letter = QStringLiteral("k");
    }
    const double magnitude = std::fabs(shown);
    // The precision is chosen before rounding, so 999.6 stays below the "k" limit and is shown as
    // 1000 without decimals.
    const char* format = magnitude >= 100 ? "%@%1.0f%@%@" : magnitude >= 10 ? "%@%1.1f%@%@" : "%@%1.2f%@%@";
    // The localized format keeps its order: prefix, number, letter, units.
    const QString localizedFormat = localized(format);
    // Character 5 of the untranslated format is its decimal count, as in "%@%1.0f". A translation
    // can therefore move the text around the number but not change its precision.
    const int digits = QString::fromLatin1(format).mid(5, 1).toInt();
    QString number = QString::number(shown, 'f', digits);
    QString text = localizedFormat;
    const QString parts[] = {prefix, number, letter, units};
    int part = 0;
    QString out;
    // Fills the placeholders by hand: each %@ or %…f takes the next part, whatever its form, and
    // placeholders beyond the fourth produce nothing. A percent sign that starts neither form is
    // copied as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size()) {
            if (text[i + 1] == QLatin1Char('@')) {
                out += part < 4 ? parts[part++] : QString();
                ++i;
                continue;
            }
            // %1.Nf: the number.
            const qsizetype end = text.indexOf(QLatin1Char('f'), i);
            if (end > i) {
                out += part < 4 ? parts[part++] : QString();
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QString CVNEqualizerFilter::typeToString(int type) {
    // Indexed by the type's number, so the order must follow the enumeration from 0 to 10. The "no
    // type" value 11 is caught by the range check below.
    static const char* const kNames[] = {
        "Parametric", "Low Pass",  "High Pass",  "Resonant Low Pass",  "Resonant High Pass", "Band Pass",
        "Band Stop",  "Low Shelf", "High Shelf", "Resonant Low Shelf", "Resonant High Shelf"};
    if (type < 0 || type > CVNEqualizerFilterTypeResonantHighShelf)
        return QStringLiteral("Undefined Filter Type");
    return localized(kNames[type]);
}

QString CVNEqualizerFilter::typeToDetail(int type) {
    // Same order and range as the names in typeToString(). The English sentences are also the
    // localization keys, so changing one detaches it from its translations.
    static const char* const kDetails[] = {
        "Amplify or attenuate a range (bandwidth) from a center frequency.",
        "Attenuate frequencies above a cutoff frequency.",
        "Attenuate frequencies below a cutoff frequency.",
        "Attenuate frequencies above a cutoff frequency, and control the rate of attenuation with resonance.",
        "Attenuate frequencies below a cutoff frequency, and control the rate of attenuation with resonance.",
        "Attenuate frequencies outside a range (bandwidth) from a center frequency.",
        "Attenuate frequencies inside a range (bandwidth) from a center frequency.",
        "Amplify or attenuate frequencies below a cutoff frequency.",
        "Amplify or attenuate frequencies above a cutoff frequency.",
        "Amplify or attenuate frequencies below a cutoff frequency, and control the slope to the shelf with "
        "resonance.",
        "Amplify or attenuate frequencies above a cutoff frequency, and control the slope to the shelf with "
        "resonance.",
    };
    if (type < 0 || type > CVNEqualizerFilterTypeResonantHighShelf)
        return QStringLiteral("Undefined Filter Type");
    return localized(kDetails[type]);
}
