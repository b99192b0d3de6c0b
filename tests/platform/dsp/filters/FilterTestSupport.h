#pragma once

#include "platform/dsp/filters/ButterworthFilters.h"
#include "platform/dsp/filters/RbjFilters.h"

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace filtertest {

using platform::filters::Filter;
using platform::filters::Params;

// One design with one parameter set.
struct Subject {
    std::string label;
    std::function<std::unique_ptr<Filter>()> make;
    Params params;
};

template <class T> Subject design(std::string label, Params params) {
    return {std::move(label), [] { return std::make_unique<T>(2); }, params};
}

inline std::unique_ptr<Filter> build(const Subject& d) {
    auto f = d.make();
    f->setParams(d.params);
    return f;
}

inline double db(double magnitude) { return 20 * std::log10(magnitude); }

// The impulse response of a freshly made filter, processed in uneven blocks so state carries across them.
inline std::vector<float> impulseResponse(Filter& f, int length, float scale = 1) {
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    left[0] = 1;
    right[0] = scale;
    for (int start = 0, block = 1; start < length; start += block, block = block * 3 % 509 + 1) {
        const int n = std::min(block, length - start);
        float* channels[] = {left.data() + start, right.data() + start};
        f.process(n, channels, 2);
    }
    left.insert(left.end(), right.begin(), right.end());
    return left; // left channel, then right
}

// The transform of a finite sequence at normalized frequency f.
inline std::complex<double> dft(const float* h, int length, double f) {
    std::complex<double> sum = 0;
    for (int n = 0; n < length; ++n)
        sum += double(h[n]) * std::polar(1.0, -2 * M_PI * f * n);
    return sum;
}

} // namespace filtertest
