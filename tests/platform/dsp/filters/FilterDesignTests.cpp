/*
 * Checks filter designs from the outside: each test sets parameters, then reads back the response,
 * the processed samples or the clamped values. The helpers at the top restate each design as a
 * magnitude formula in the analog domain, and closedForms() pairs those formulas with parameter
 * sets for two tests. One compares response() with the formula, the other compares the samples the
 * filter really produces with response(), so together they tie the audio path to the mathematics.
 * The remaining tests cover landmark gains, extreme parameters, clamping, and bands close to the
 * top of the spectrum.
 */
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

using namespace filtertest;
using namespace platform::filters;

namespace {

constexpr double kFs = 44100;

// The analog frequency that the bilinear transform maps digital frequency f (Hz) to.
double omega(double f) { return 2 * std::tan(M_PI * f / kFs); }

// |H|^2 of the Butterworth shelf prototype at analog x, gain g (amplitude), order n.
double shelfPower(double x, double g, int n) {
    // Taking the magnitude first lets bandX() pass negative values for frequencies below the
    // centre. At x = 0 the result is g^2, at x = 1 it is g, and for large x it tends to 1. A 12 dB
    // shelf therefore has 6 dB at its cutoff.
    const double x2n = std::pow(std::fabs(x), 2 * n);
    return (g + x2n) / (1 / g + x2n);
}

// Analog band variable (w^2 - w0^2) / (B w) for a centre and a bandwidth in Hz.
double bandX(double f, double centre, double bandwidth) {
    // The result is 0 at the centre, negative below it and positive above. f must not be 0,
    // because w is a divisor.
    const double w = omega(f), w0 = omega(centre);
    // Each edge is warped on its own, so both must lie between 0 and half the sample rate: 1000 Hz
    // with a width of 500 uses 750 and 1250 Hz.
    const double b = omega(centre + bandwidth / 2) - omega(centre - bandwidth / 2);
    return (w * w - w0 * w0) / (b * w);
}

// The cookbook's analog frequency, normalized to the cutoff.
double rbjX(double f, double f0) { return std::tan(M_PI * f / kFs) / std::tan(M_PI * f0 / kFs); }

double rbjShelfPower(double x, double dbGain, double slope, bool high) {
    // Dividing by 40 gives the square root of the amplitude gain, so a^4 is the power gain on the
    // plateau. At x = 1 both terms are equal and a^2 remains, which is half the gain in dB.
    const double a = std::pow(10.0, dbGain / 40);
    // This is 1/Q^2 derived from the slope. A slope of 1 gives 2 whatever the gain; steeper slopes
    // lower it, and it can turn negative: 24 dB with slope 4 gives about 4.23 * -0.75 + 2 = -1.17.
    const double iq2 = (a + 1 / a) * (1 / slope - 1) + 2;
    const double x2 = x * x;
    const double lowTerm = (a - x2) * (a - x2) + a * iq2 * x2;
    const double highTerm = (1 - a * x2) * (1 - a * x2) + a * iq2 * x2;
    return a * a * (high ? highTerm / lowTerm : lowTerm / highTerm);
}

// Pairs a filter and its parameters with the linear magnitude expected at a frequency in Hz.
struct ClosedForm {
    Subject design;
    std::function<double(double f)> magnitude;
};

// The formulas must repeat the numbers in the parameter lists beside them, so change both
// together. Power exponents are twice the order (4 for order 2, 6 for order 3), and high-pass and
// high-shelf forms invert the frequency ratio.
std::vector<ClosedForm> closedForms() {
    // The lambdas outlive this function inside the returned vector, so they capture these gains by
    // value.
    const double g12 = std::pow(10.0, 12 / 20.0), gm9 = std::pow(10.0, -9 / 20.0), g10 = std::pow(10.0, 10 / 20.0);
    return {
        {design<ButterworthLowPass>("low pass 2", {kFs, 2, 1000}),
         [](double f) { return 1 / std::sqrt(1 + std::pow(omega(f) / omega(1000), 4)); }},
        {design<ButterworthLowPass>("low pass 3", {kFs, 3, 5000}),
         [](double f) { return 1 / std::sqrt(1 + std::pow(omega(f) / omega(5000), 6)); }},
        {design<ButterworthHighPass>("high pass 2", {kFs, 2, 300}),
         [](double f) { return 1 / std::sqrt(1 + std::pow(omega(300) / omega(f), 4)); }},
        {design<ButterworthLowShelf>("low shelf", {kFs, 2, 500, 12}),
         [g12](double f) { return std::sqrt(shelfPower(omega(f) / omega(500), g12, 2)); }},
        {design<ButterworthHighShelf>("high shelf", {kFs, 2, 4000, -9}),
         [gm9](double f) { return std::sqrt(shelfPower(omega(4000) / omega(f), gm9, 2)); }},
        {design<ButterworthBandShelf>("band shelf", {kFs, 2, 1000, 500, 10}),
         [g10](double f) { return std::sqrt(shelfPower(bandX(f, 1000, 500), g10, 2)); }},
        {design<ButterworthBandShelf>("band shelf 4", {kFs, 4, 3000, 2000, -15}),
         [](double f) { return std::sqrt(shelfPower(bandX(f, 3000, 2000), std::pow(10.0, -0.75), 4)); }},
        {design<ButterworthBandStop>("band stop", {kFs, 2, 1000, 200}),
         [](double f) { return 1 / std::sqrt(1 + std::pow(bandX(f, 1000, 200), -4)); }},
        {design<RbjLowPass>("rbj low pass", {kFs, 2000, 4}),
         [](double f) {
             // With Q = 4 the damping term x^2 / Q^2 is x^2 / 16, which leaves a magnitude of
             // exactly 4 at the cutoff.
             const double x = rbjX(f, 2000);
             return 1 / std::sqrt((1 - x * x) * (1 - x * x) + x * x / 16);
         }},
        {design<RbjHighPass>("rbj high pass", {kFs, 300, M_SQRT1_2}),
         [](double f) {
             // Here Q^2 is 1/2, so the damping term is 2 * x^2 and the magnitude at x = 1 is
             // 1/sqrt(2).
             const double x = rbjX(f, 300);
             return x * x / std::sqrt((1 - x * x) * (1 - x * x) + 2 * x * x);
         }},
        {design<RbjLowShelf>("rbj low shelf", {kFs, 250, 6, 1}),
         [](double f) { return std::sqrt(rbjShelfPower(rbjX(f, 250), 6, 1, false)); }},
        {design<RbjHighShelf>("rbj high shelf", {kFs, 8000, -12, 0.5}),
         [](double f) { return std::sqrt(rbjShelfPower(rbjX(f, 8000), -12, 0.5, true)); }},
    };
}

// Steps by a constant ratio, giving 23 frequencies from 20 Hz to about 20.4 kHz. Staying above 0
// avoids divisions by zero in the formulas, and staying below 22050 keeps the tangent finite.
std::vector<double> sweep() {
    std::vector<double> f;
    for (double x = 20; x < 21000; x *= 1.37)
        f.push_back(x);
    return f;
}

} // namespace

TEST(FilterDesign, MagnitudeMatchesClosedFormOfEachDesign) {
    for (const auto& c : closedForms()) {
        auto filter = build(c.design);
        for (double f : sweep()) {
            const double expected = c.magnitude(f);
            const double actual = std::abs(filter->response(f / kFs));
            // The relative part covers large gains, while the absolute part keeps the bound usable
            // where the expected magnitude is close to zero.
            EXPECT_NEAR(actual, expected, 1e-9 + 1e-7 * expected) << c.design.label << " at " << f << " Hz";
        }
    }
}

TEST(FilterDesign, LandmarksInDecibels) {
    struct Case {
        Subject design;
        double frequency;
        double expectedDb;
        double tolerance;
    };
    // -3.0103 dB is 20 * log10(1/sqrt(2)), rounded, hence the 1e-4 tolerance. Shelves have half
    // their dB gain at the cutoff. Plateaus and far ends are only approached, never quite reached,
    // so they get looser bounds than cutoffs and centres.
    const Case cases[] = {
        {design<ButterworthLowPass>("low pass at cutoff", {kFs, 2, 1000}), 1000, -3.0103, 1e-4},
        {design<ButterworthLowPass>("4th order at cutoff", {kFs, 4, 1000}), 1000, -3.0103, 1e-4},
        {design<ButterworthLowPass>("low pass passband", {kFs, 2, 1000}), 20, 0, 1e-4},
        {design<ButterworthHighPass>("high pass at cutoff", {kFs, 2, 300}), 300, -3.0103, 1e-4},
        {design<ButterworthLowShelf>("low shelf plateau", {kFs, 2, 500, 12}), 5, 12, 0.01},
        {design<ButterworthLowShelf>("low shelf at cutoff", {kFs, 2, 500, 12}), 500, 6, 1e-6},
        {design<ButterworthLowShelf>("low shelf far end", {kFs, 2, 500, 12}), 20000, 0, 0.01},
        {design<ButterworthHighShelf>("high shelf plateau", {kFs, 2, 4000, -9}), 21000, -9, 0.05},
        {design<ButterworthHighShelf>("high shelf at cutoff", {kFs, 2, 4000, -9}), 4000, -4.5, 1e-6},
        {design<ButterworthBandShelf>("parametric centre", {kFs, 2, 1000, 500, 10}), 1000, 10, 1e-9},
        {design<ButterworthBandShelf>("parametric cut centre", {kFs, 2, 12000, 3000, -18}), 12000, -18, 1e-9},
        {design<ButterworthBandShelf>("parametric far away", {kFs, 2, 1000, 500, 10}), 20, 0, 0.01},
        {design<RbjLowPass>("rbj low pass peak is Q", {kFs, 2000, 4}), 2000, 20 * std::log10(4.0), 1e-9},
        {design<RbjHighPass>("rbj high pass at cutoff", {kFs, 300, M_SQRT1_2}), 300, -3.0103, 1e-4},
        {design<RbjLowShelf>("rbj low shelf plateau", {kFs, 250, 6, 1}), 1, 6, 1e-3},
        {design<RbjLowShelf>("rbj low shelf at cutoff", {kFs, 250, 6, 1}), 250, 3, 1e-9},
        {design<RbjHighShelf>("rbj high shelf at cutoff", {kFs, 8000, -12, 0.5}), 8000, -6, 1e-9},
    };
    for (const auto& c : cases) {
        auto filter = build(c.design);
        EXPECT_NEAR(db(std::abs(filter->response(c.frequency / kFs))), c.expectedDb, c.tolerance) << c.design.label;
    }
}

TEST(FilterDesign, BandStopNullsItsCentre) {
    for (double centre : {40.0, 1000.0, 15000.0}) {
        ButterworthBandStop filter;
        // The width follows the centre, so the stop has the same proportions each time: 1000 Hz
        // gives 875 to 1125 Hz.
        filter.setParams({kFs, 2, centre, centre / 4});
        // Compared as a linear magnitude, since a perfect null has no finite value in dB.
        EXPECT_LT(std::abs(filter.response(centre / kFs)), 1e-6) << centre;
        EXPECT_NEAR(std::abs(filter.response(centre / 8 / kFs)), 1, 1e-3) << centre;
    }
}

// Transforming the impulse response checks phase as well as magnitude, which the closed forms
// leave out.
TEST(FilterDesign, ImpulseResponseAgreesWithComplexResponse) {
    constexpr int kLength = 16384;
    for (const auto& c : closedForms()) {
        auto filter = build(c.design);
        // The buffer holds the first channel's kLength samples followed by the second's. The
        // second impulse is scaled by 0.5, so mixing up the channels would show as a wrong level.
        const std::vector<float> h = impulseResponse(*filter, kLength, 0.5f);
        // The list includes both ends of the spectrum, 0 and half the sample rate; that works here
        // because the closed formulas aren't evaluated.
        for (double f : {0.0, 30.0, 440.0, 1000.0, 2500.0, 7000.0, 16000.0, 22050.0}) {
            const std::complex<double> expected = filter->response(f / kFs);
            const std::complex<double> left = dft(h.data(), kLength, f / kFs);
            const std::complex<double> right = dft(h.data() + kLength, kLength, f / kFs);
            // Grows with gains above 1 but never falls below 2e-4, so a stop band isn't held to a
            // relative error that float samples can't meet.
            const double tolerance = 2e-4 * std::max(1.0, std::abs(expected));
            EXPECT_NEAR(left.real(), expected.real(), tolerance) << c.design.label << " at " << f;
            EXPECT_NEAR(left.imag(), expected.imag(), tolerance) << c.design.label << " at " << f;
            // The second channel runs on its own state.
            EXPECT_NEAR(std::abs(right - 0.5 * expected), 0, tolerance) << c.design.label << " at " << f;
        }
    }
}

TEST(FilterDesign, OutOfRangeParametersStayStable) {
    const double nan = std::nan("");
    // These combine values that strain the design formulas: a negative 1/Q^2 from steep slopes,
    // cutoffs above half the rate (5512.5 Hz at 11025), a band whose lower edge would be negative
    // (10 - 11020 Hz), and NaN in every parameter.
    const Subject cases[] = {
        design<RbjLowShelf>("slope steeper than the gain allows", {kFs, 1000, 24, 4}),
        design<RbjHighShelf>("deep cut, steep slope", {kFs, 1000, -96, 4}),
        design<ButterworthLowPass>("cutoff above Nyquist", {11025, 2, 22040}),
        design<ButterworthHighPass>("lowest cutoff, highest rate", {192000, 2, 10}),
        design<ButterworthBandStop>("band wider than the spectrum", {192000, 2, 10, 22040}),
        design<ButterworthBandShelf>("band at the top, deep cut", {kFs, 2, 22040, 10, -96}),
        design<ButterworthBandShelf>("centre above Nyquist", {11025, 2, 20000, 5000, 24}),
        design<RbjLowPass>("sharpest resonance at the bottom", {192000, 10, 16}),
        design<RbjHighPass>("beyond every range", {1e9, -5, 1e6}),
        design<ButterworthLowShelf>("not a number", {nan, nan, nan, nan}),
    };
    for (const auto& d : cases) {
        auto filter = build(d);
        EXPECT_TRUE(filter->cascade().isStable()) << d.label;
        std::vector<float> left(4096), right(4096);
        // A repeatable noise-like signal between -1 and 0.99 that needs no random generator. It
        // repeats after 200 samples; index 1 gives 7919 % 200 = 119, hence 0.19.
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = (i * 7919 % 200) / 100.0f - 1;
        float* channels[] = {left.data(), right.data()};
        filter->process(int(left.size()), channels, 2);
        float peak = 0;
        for (float v : left) {
            // Must come before the maximum: std::max(peak, NaN) returns peak, so a NaN would
            // otherwise go unnoticed.
            ASSERT_TRUE(std::isfinite(v)) << d.label;
            peak = std::max(peak, std::fabs(v));
        }
        // A generous ceiling, 60 dB above the input, that leaves room for strong resonance and
        // boost while still catching runaway growth.
        EXPECT_LT(peak, 1000) << d.label;
    }
}

TEST(FilterDesign, ParametersAreClampedIntoTheirRanges) {
    RbjLowPass filter;
    filter.setParams({1e6, 5, 100});
    EXPECT_EQ(filter.params()[0], 192000);
    EXPECT_EQ(filter.params()[1], 10);
    EXPECT_EQ(filter.params()[2], 16);
    ButterworthLowPass order;
    // A fractional order is rounded to the nearest whole one, here 3, which then takes two stages
    // because a stage covers at most two orders.
    order.setParams({kFs, 2.6, 1000});
    EXPECT_EQ(order.params()[1], 3);
    EXPECT_EQ(order.cascade().stageCount, 2);
}

namespace {

// The width in Hz whose band, centre ± half the width, spans `octaves` octaves.
double widthForOctaves(double centre, double octaves) {
    // Solves hi / lo = p with hi + lo = 2 * centre. For 18000 Hz and one octave, p is 2 and the
    // width 12000, so the band runs from 12000 to 24000 Hz.
    const double p = std::pow(2.0, octaves);
    return 2 * centre * (p - 1) / (p + 1);
}

} // namespace

// Warping stretches the upper half of the spectrum: a band reaching up there must still leave the octaves below
// it alone, whatever its width.
TEST(FilterDesign, BandsLeaveTheOctaveBelowAndAboveThemFlat) {
    struct BandDesign {
        const char* label;
        std::function<std::unique_ptr<Filter>(double rate, double centre, double width)> make;
    };
    // The outer lambda fixes the gain and returns a factory. The gain is captured by copy because
    // the factory is called after the outer call has ended.
    auto shelf = [](double gain) {
        return [gain](double rate, double centre, double width) -> std::unique_ptr<Filter> {
            auto f = std::make_unique<ButterworthBandShelf>(2);
            f->setParams({rate, 2, centre, width, gain});
            return f;
        };
    };
    const BandDesign designs[] = {
        {"band shelf +6 dB", shelf(6)},
        {"band shelf -6 dB", shelf(-6)},
        {"band stop",
         [](double rate, double centre, double width) -> std::unique_ptr<Filter> {
             auto f = std::make_unique<ButterworthBandStop>(2);
             f->setParams({rate, 2, centre, width});
             return f;
         }},
    };
    int checked = 0;
    for (const auto& d : designs)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (double centre : {100.0, 1000.0, 5000.0, 10000.0, 12000.0, 14000.0, 16000.0, 17000.0, 18000.0,
                                  19000.0, 20000.0})
                for (double octaves : {0.05, 0.3, 1.0, 2.0, 3.0, 4.0, 5.0}) {
                    const double width = widthForOctaves(centre, octaves);
                    auto filter = d.make(rate, centre, width);
                    const double lo = centre - width / 2, hi = centre + width / 2;
                    const std::string where = std::string(d.label) + " at " + std::to_string(rate) + " Hz, centre " +
                                              std::to_string(centre) + ", " + std::to_string(octaves) + " octaves";
                    // Probes one octave below the lower edge, where the response may differ from
                    // unity by at most 0.5 dB.
                    EXPECT_NEAR(db(std::abs(filter->response(lo / 2 / rate))), 0, 0.5) << where << ", below";
                    ++checked;
                    // The point an octave above the band is tested only if it stays clear of half
                    // the sample rate. For 10000 Hz and one octave it is about 26667 Hz, which is
                    // skipped at 44100 and 48000 but checked at 96000.
                    if (2 * hi < 0.49 * rate) {
                        EXPECT_NEAR(db(std::abs(filter->response(2 * hi / rate))), 0, 0.5) << where << ", above";
                        ++checked;
                    }
                }
    // The product counts designs, rates, centres and widths, 693 in all, and each contributes one
    // check below the band. Exceeding it proves that some checks above the band ran too.
    EXPECT_GT(checked, 3 * 3 * 11 * 7);

    // The bands that were heard far below themselves, at +12 dB and for the stop's depth.
    ButterworthBandShelf peak;
    // This band's upper edge, 24000 Hz, lies beyond half the sample rate, yet 1000 Hz must stay
    // within 0.1 dB of flat.
    peak.setParams({44100, 2, 18000, widthForOctaves(18000, 1), 12});
    EXPECT_NEAR(db(std::abs(peak.response(1000 / 44100.0))), 0, 0.1);
    peak.setParams({44100, 2, 16000, widthForOctaves(16000, 1), 12});
    EXPECT_NEAR(db(std::abs(peak.response(5000 / 44100.0))), 0, 0.5) << "more than an octave below 10.7 kHz";
    EXPECT_NEAR(db(std::abs(peak.response(16000 / 44100.0))), 12, 1e-9) << "the centre keeps the full gain";
    ButterworthBandStop stop;
    // The nominal band is about 11333 to 22667 Hz, so it also crosses half the sample rate.
    stop.setParams({44100, 2, 17000, widthForOctaves(17000, 1)});
    EXPECT_NEAR(db(std::abs(stop.response(1000 / 44100.0))), 0, 0.1);
    EXPECT_LT(std::abs(stop.response(17000 / 44100.0)), 1e-6) << "the null stays at the centre";
}
