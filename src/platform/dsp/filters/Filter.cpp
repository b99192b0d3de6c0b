#include "platform/dsp/filters/Filter.h"

#include <algorithm>
#include <cmath>

namespace platform::filters {

namespace {

struct Coefficients {
    double b0, b1, b2, a1, a2;
};

// Runs one channel through `Stages` sections, sample by sample so the signal stays in double precision from
// the first section to the last. Direct form I: its state is only past inputs and outputs, so it takes new
// coefficients without a jump in its internal signals. With a glide, each coefficient moves in equal steps
// from `from` to `to` over the first `glide` frames; the set of stable sections is convex, so every section
// on the way is stable too.
template <int Stages, class State>
void runChannel(const Cascade& from, const Cascade& to, int glide, State* state, float* data, int frames) {
    Coefficients c[Stages], step[Stages];
    double x1[Stages], x2[Stages], y1[Stages], y2[Stages];
    for (int s = 0; s < Stages; ++s) {
        const Biquad& f = from.stages[s];
        const Biquad& t = to.stages[s];
        const double k = glide > 0 ? 1.0 / glide : 0;
        c[s] = {f.b0, f.b1, f.b2, f.a1, f.a2};
        step[s] = {(t.b0 - f.b0) * k, (t.b1 - f.b1) * k, (t.b2 - f.b2) * k, (t.a1 - f.a1) * k, (t.a2 - f.a2) * k};
        x1[s] = state[s].x1;
        x2[s] = state[s].x2;
        y1[s] = state[s].y1;
        y2[s] = state[s].y2;
    }
    auto run = [&](int begin, int end, bool moving) {
        for (int i = begin; i < end; ++i) {
            double v = data[i];
            for (int s = 0; s < Stages; ++s) {
                if (moving) {
                    c[s].b0 += step[s].b0;
                    c[s].b1 += step[s].b1;
                    c[s].b2 += step[s].b2;
                    c[s].a1 += step[s].a1;
                    c[s].a2 += step[s].a2;
                }
                const double y = c[s].b0 * v + c[s].b1 * x1[s] + c[s].b2 * x2[s] - c[s].a1 * y1[s] - c[s].a2 * y2[s];
                x2[s] = x1[s];
                x1[s] = v;
                y2[s] = y1[s];
                y1[s] = y;
                v = y;
            }
            data[i] = float(v);
        }
    };
    if (glide > 0) {
        run(0, glide, true);
        // The rest on the exact target, free of accumulated rounding.
        for (int s = 0; s < Stages; ++s) {
            const Biquad& t = to.stages[s];
            c[s] = {t.b0, t.b1, t.b2, t.a1, t.a2};
        }
    }
    run(glide, frames, false);
    for (int s = 0; s < Stages; ++s)
        state[s] = {x1[s], x2[s], y1[s], y2[s]};
}

template <class State>
void runChannel(int stages, const Cascade& from, const Cascade& to, int glide, State* state, float* data, int frames) {
    switch (stages) {
    case 1:
        return runChannel<1>(from, to, glide, state, data, frames);
    case 2:
        return runChannel<2>(from, to, glide, state, data, frames);
    case 3:
        return runChannel<3>(from, to, glide, state, data, frames);
    case 4:
        return runChannel<4>(from, to, glide, state, data, frames);
    default:
        return;
    }
}

inline void flush(double& v) {
    if (std::fabs(v) < 1e-30)
        v = 0;
}

} // namespace

Filter::Filter(int channelCount, std::vector<const ParamInfo*> paramInfo)
    : m_channelCount(std::clamp(channelCount, 1, kMaxChannels)), m_paramInfo(std::move(paramInfo)) {}

void Filter::initialize() {
    m_params = defaultParams();
    redesign();
    m_published.acquire();
    m_running = m_published.front();
}

int Filter::paramIndex(ParamId id) const {
    for (int i = 0; i < paramCount(); ++i) {
        if (m_paramInfo[i]->id == id)
            return i;
    }
    return -1;
}

Params Filter::defaultParams() const {
    Params p{};
    for (int i = 0; i < paramCount(); ++i)
        p[i] = m_paramInfo[i]->defaultValue;
    return p;
}

void Filter::setParams(const Params& params) {
    Params clamped{};
    for (int i = 0; i < paramCount(); ++i)
        clamped[i] = m_paramInfo[i]->clamp(params[i]);
    if (clamped == m_params)
        return;
    m_params = clamped;
    redesign();
}

void Filter::setParam(int index, double value) {
    if (index < 0 || index >= paramCount())
        return;
    Params p = m_params;
    p[index] = value;
    setParams(p);
}

void Filter::redesign() {
    const Cascade next = design(m_params);
    // The designs guard their inputs; should one still come out unstable, the last stable one stays.
    if (!next.isStable() && m_design.stageCount > 0)
        return;
    m_design = next;
    m_published.publish(m_design);
}

void Filter::reset() {
    m_published.acquire();
    m_running = m_published.front();
    m_state = {};
    m_primed = false;
}

void Filter::process(int frames, float* const* channels, int count) {
    if (frames <= 0 || !channels)
        return;
    count = std::min(count, m_channelCount);
    const Cascade from = m_running;
    int glide = 0;
    if (m_published.acquire()) {
        m_running = m_published.front();
        // A filter that has not run since it was made or reset has nothing to glide from.
        glide = m_primed ? std::min(frames, kGlideFrames) : 0;
    }
    const int stages = glide ? std::max(from.stageCount, m_running.stageCount) : m_running.stageCount;
    for (int c = 0; c < count; ++c) {
        if (channels[c])
            runChannel(stages, glide ? from : m_running, m_running, glide, m_state[c].data(), channels[c], frames);
    }
    // Stages the design does not use start from silence when a later one uses them again.
    for (auto& channel : m_state) {
        for (int s = m_running.stageCount; s < kMaxStages; ++s)
            channel[s] = {};
    }
    m_primed = true;
    flushDenormals(m_running.stageCount);
}

void Filter::flushDenormals(int stageCount) {
    for (auto& channel : m_state) {
        for (int s = 0; s < stageCount; ++s) {
            flush(channel[s].x1);
            flush(channel[s].x2);
            flush(channel[s].y1);
            flush(channel[s].y2);
        }
    }
}

} // namespace platform::filters
