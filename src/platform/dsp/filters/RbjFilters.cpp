/*
 * Computes single-section pass and shelf filters directly in digital form. Each design lambda
 * hands its clamped parameters to pass() or shelf(), which take the cosine and sine from angle()
 * and let single() normalize the result into a one-stage cascade.
 */
#include "platform/dsp/filters/RbjFilters.h"

#include "platform/dsp/filters/ButterworthFilters.h"

#include <algorithm>
#include <cmath>

namespace platform::filters {

namespace {

struct Angle {
    double cos;
    double sin;
};

Angle angle(double sampleRate, double frequency) {
    // Staying below Nyquist keeps the sine positive, and with it alpha and beta. At a sample rate
    // of 11025, a frequency of 22040 becomes about 5511.4.
    const double w0 = 2 * M_PI * std::min(frequency, kHighestNormalizedFrequency * sampleRate) / sampleRate;
    return {std::cos(w0), std::sin(w0)};
}

Cascade single(double b0, double b1, double b2, double a0, double a1, double a2) {
    Cascade c;
    c.stageCount = 1;
    c.stages[0] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    return c;
}

// The k / 2, k, k / 2 numerator gives unit gain at DC for a low pass; the sign flip on b1 moves
// that to Nyquist for a high pass.
Cascade pass(const Params& p, bool high) {
    const Angle w = angle(p[0], p[1]);
    const double alpha = w.sin / (2 * p[2]);
    const double k = high ? 1 + w.cos : 1 - w.cos;
    const double b1 = high ? -k : k;
    return single(k / 2, b1, k / 2, 1 + alpha, -2 * w.cos, 1 - alpha);
}

Cascade shelf(const Params& p, bool high) {
    const Angle w = angle(p[0], p[1]);
    // This is the square root of the linear gain, hence 40 rather than 20: the shelf's full gain
    // is a squared.
    const double a = std::pow(10.0, p[2] / 40);
    const double beta = 2 * std::sqrt(a) * (w.sin / 2) * rbj::shelfInverseQ(a, p[3]);
    // A high shelf is the low shelf with cos w0 and the odd coefficients negated.
    const double c = high ? -w.cos : w.cos;
    const double s = high ? -1 : 1;
    return single(a * ((a + 1) - (a - 1) * c + beta), s * 2 * a * ((a - 1) - (a + 1) * c),
                  a * ((a + 1) - (a - 1) * c - beta), (a + 1) + (a - 1) * c + beta, s * -2 * ((a - 1) + (a + 1) * c),
                  (a + 1) + (a - 1) * c - beta);
}

// The order here fixes the indices that pass() reads, as shelfParams() does for shelf().
std::vector<const ParamInfo*> passParams() {
    return {&params::sampleRate(), &params::frequency(), &params::q()};
}
std::vector<const ParamInfo*> shelfParams() {
    return {&params::sampleRate(), &params::frequency(), &params::gain(), &params::slope()};
}

} // namespace

namespace rbj {

double shelfInverseQ(double a, double slope) {
    // Steep slopes with large gains drive the expression negative, and its root would be NaN. At a
    // = 3.98 and slope 4 it is about -1.17, so the floor applies and the result is 1/16.
    const double floor = 1.0 / 256;
    return std::sqrt(std::max((a + 1 / a) * (1 / slope - 1) + 2, floor));
}

} // namespace rbj

namespace rbj {

const Design lowPass{"RBJ Low Pass", passParams, [](const Params& p) { return pass(p, false); }};
const Design highPass{"RBJ High Pass", passParams, [](const Params& p) { return pass(p, true); }};
const Design lowShelf{"RBJ Low Shelf", shelfParams, [](const Params& p) { return shelf(p, false); }};
const Design highShelf{"RBJ High Shelf", shelfParams, [](const Params& p) { return shelf(p, true); }};

} // namespace rbj

} // namespace platform::filters
