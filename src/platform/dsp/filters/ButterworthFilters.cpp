#include "platform/dsp/filters/ButterworthFilters.h"

#include <algorithm>
#include <cmath>

namespace platform::filters {

namespace {

using Complex = std::complex<double>;

// A pole or zero; zeros may lie at infinity.
struct Root {
    Complex value;
    bool infinite = false;
};

// One first- or second-order piece of a design, analog or digital. A second-order piece holds a pair of
// roots whose polynomial has real coefficients.
struct Section {
    int order = 0;
    Root poles[2];
    Root zeros[2];
};

struct Layout {
    int count = 0;
    std::array<Section, kMaxStages> sections;
};

// The normalized low-pass prototype (cutoff 1 rad/s). The poles lie on a circle of radius poleRadius; with
// shelfZeros the zeros lie on one of radius zeroRadius, otherwise they are all at infinity.
Layout prototype(int order, double poleRadius, double zeroRadius, bool shelfZeros) {
    Layout layout;
    auto zero = [&](Complex direction) { return shelfZeros ? Root{zeroRadius * direction} : Root{0, true}; };
    for (int k = 0; k < order / 2; ++k) {
        const Complex p = std::polar(1.0, M_PI * (2 * k + 1 + order) / (2.0 * order));
        Section& s = layout.sections[layout.count++];
        s.order = 2;
        s.poles[0] = {poleRadius * p};
        s.poles[1] = {poleRadius * std::conj(p)};
        s.zeros[0] = zero(p);
        s.zeros[1] = zero(std::conj(p));
    }
    if (order % 2) {
        Section& s = layout.sections[layout.count++];
        s.order = 1;
        s.poles[0] = {-poleRadius};
        s.zeros[0] = zero(-1.0);
    }
    return layout;
}

template <class F> void forEachRoot(Layout& layout, F f) {
    for (int i = 0; i < layout.count; ++i) {
        Section& s = layout.sections[i];
        for (int j = 0; j < s.order; ++j) {
            f(s.poles[j]);
            f(s.zeros[j]);
        }
    }
}

// s -> s / w
void toLowPass(Layout& layout, double w) {
    forEachRoot(layout, [w](Root& r) {
        if (!r.infinite)
            r.value *= w;
    });
}

// s -> w / s
void toHighPass(Layout& layout, double w) {
    forEachRoot(layout, [w](Root& r) { r = r.infinite ? Root{0} : Root{w / r.value}; });
}

// The two roots that one prototype root x becomes under s -> (s^2 + w0^2) / (B s) (band pass) or
// s -> B s / (s^2 + w0^2) (band stop).
std::pair<Root, Root> bandRoots(const Root& x, bool stop, double w0, double width) {
    if (x.infinite) {
        if (stop)
            return {Root{Complex(0, w0)}, Root{Complex(0, -w0)}};
        return {Root{0}, Root{0, true}};
    }
    const Complex b = stop ? width / x.value : x.value * width;
    const Complex d = std::sqrt(b * b - 4 * w0 * w0);
    return {Root{(b + d) / 2.0}, Root{(b - d) / 2.0}};
}

// Each prototype section of order n becomes n second-order sections.
Layout toBand(const Layout& prototype, bool stop, double w0, double width) {
    Layout out;
    auto add = [&out](Root p0, Root p1, std::pair<Root, Root> zeros) {
        Section& s = out.sections[out.count++];
        s.order = 2;
        s.poles[0] = p0;
        s.poles[1] = p1;
        s.zeros[0] = zeros.first;
        s.zeros[1] = zeros.second;
    };
    for (int i = 0; i < prototype.count; ++i) {
        const Section& s = prototype.sections[i];
        const std::pair<Root, Root> poles = bandRoots(s.poles[0], stop, w0, width);
        const std::pair<Root, Root> zeros = bandRoots(s.zeros[0], stop, w0, width);
        if (s.order == 1) {
            add(poles.first, poles.second, zeros);
            continue;
        }
        // The conjugate of a root maps to the conjugates of its images, so pairing each image with its
        // conjugate keeps both sections real. An infinite zero's images already form a real pair.
        auto pair = [&](const Root& z) { return s.zeros[0].infinite ? zeros : std::pair{z, Root{std::conj(z.value)}}; };
        add(poles.first, Root{std::conj(poles.first.value)}, pair(zeros.first));
        add(poles.second, Root{std::conj(poles.second.value)}, pair(zeros.second));
    }
    return out;
}

Complex bilinear(const Root& r) {
    return r.infinite ? Complex(-1) : (2.0 + r.value) / (2.0 - r.value);
}

// Digital sections, each scaled to unit gain at z = reference (1 or -1, where the whole design has unit gain).
Cascade toDigital(const Layout& layout, double reference) {
    Cascade c;
    for (int i = 0; i < layout.count; ++i) {
        const Section& s = layout.sections[i];
        Biquad q;
        if (s.order == 2) {
            const Complex p0 = bilinear(s.poles[0]), p1 = bilinear(s.poles[1]);
            const Complex z0 = bilinear(s.zeros[0]), z1 = bilinear(s.zeros[1]);
            q.b1 = -(z0 + z1).real();
            q.b2 = (z0 * z1).real();
            q.a1 = -(p0 + p1).real();
            q.a2 = (p0 * p1).real();
        } else {
            q.b1 = -bilinear(s.zeros[0]).real();
            q.a1 = -bilinear(s.poles[0]).real();
        }
        const double g = q.responseAt(reference).real();
        q.b0 /= g;
        q.b1 /= g;
        q.b2 /= g;
        c.stages[c.stageCount++] = q;
    }
    return c;
}

struct Common {
    double sampleRate;
    int order;
    double frequency;
};

Common common(const Params& p) {
    const double fs = p[0];
    return {fs, int(p[1]), std::min(p[2], kHighestNormalizedFrequency * fs)};
}

double shelfRadius(double gainDb, int order) {
    return std::pow(10.0, gainDb / 20 / (2.0 * order));
}

Cascade shelf(const Params& p, bool high) {
    const Common c = common(p);
    const double a = shelfRadius(p[3], c.order);
    Layout layout = prototype(c.order, 1 / a, a, true);
    const double w = butterworth::warp(c.frequency, c.sampleRate);
    if (high)
        toHighPass(layout, w);
    else
        toLowPass(layout, w);
    // The shelf's unit-gain end: Nyquist for a low shelf, DC for a high shelf.
    return toDigital(layout, high ? 1 : -1);
}

Cascade band(const Params& p, bool stop) {
    const Common c = common(p);
    const auto band = butterworth::analogBand(c.frequency, p[3], c.sampleRate);
    const double a = stop ? 1 : shelfRadius(p[4], c.order);
    const Layout layout = toBand(prototype(c.order, 1 / a, a, !stop), stop, band.centre, band.width);
    return toDigital(layout, 1);
}

std::vector<const ParamInfo*> passParams() {
    return {&params::sampleRate(), &params::order(), &params::frequency()};
}
std::vector<const ParamInfo*> shelfParams() {
    return {&params::sampleRate(), &params::order(), &params::frequency(), &params::gain()};
}
std::vector<const ParamInfo*> bandShelfParams() {
    return {&params::sampleRate(), &params::order(), &params::frequency(), &params::bandwidth(), &params::gain()};
}
std::vector<const ParamInfo*> bandStopParams() {
    return {&params::sampleRate(), &params::order(), &params::frequency(), &params::bandwidth()};
}

} // namespace

namespace butterworth {

double warp(double frequency, double sampleRate) {
    return 2 * std::tan(M_PI * frequency / sampleRate);
}

AnalogBand analogBand(double centre, double bandwidth, double sampleRate) {
    const double highest = kHighestNormalizedFrequency * sampleRate;
    centre = std::min(centre, highest);
    const double lo = std::max(centre - bandwidth / 2, 0.0);
    const double hi = std::min(centre + bandwidth / 2, highest);
    const double w0 = warp(centre, sampleRate), wlo = warp(lo, sampleRate);
    double width = warp(hi, sampleRate) - wlo;
    // The analog band's edges multiply to w0^2. Where warping stretches the upper edge (a band reaching into
    // the upper half of the spectrum, and without bound as it nears Nyquist), that width would pull the lower
    // edge far below lo: the band would act octaves below itself. The width is kept so the lower edge stays at
    // lo; the upper edge then lies above hi, which the warp compresses towards Nyquist.
    if (wlo > 0)
        width = std::min(width, w0 * w0 / wlo - wlo);
    return {w0, width};
}

const Design lowPass{"Butterworth Low Pass", passParams, [](const Params& p) {
                         const Common c = common(p);
                         Layout layout = prototype(c.order, 1, 1, false);
                         toLowPass(layout, warp(c.frequency, c.sampleRate));
                         return toDigital(layout, 1);
                     }};

const Design highPass{"Butterworth High Pass", passParams, [](const Params& p) {
                          const Common c = common(p);
                          Layout layout = prototype(c.order, 1, 1, false);
                          toHighPass(layout, warp(c.frequency, c.sampleRate));
                          return toDigital(layout, -1);
                      }};

const Design lowShelf{"Butterworth Low Shelf", shelfParams, [](const Params& p) { return shelf(p, false); }};
const Design highShelf{"Butterworth High Shelf", shelfParams, [](const Params& p) { return shelf(p, true); }};
const Design bandShelf{"Butterworth Band Shelf", bandShelfParams, [](const Params& p) { return band(p, false); }};
const Design bandStop{"Butterworth Band Stop", bandStopParams, [](const Params& p) { return band(p, true); }};

} // namespace butterworth

} // namespace platform::filters
