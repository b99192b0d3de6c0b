/*
 * Forwards the response graph's reads to an equalizer controller held weakly. Each call locks the
 * controller for its own duration, and once it is gone the graph gets default ranges, an empty
 * filter list and no bypass.
 */
#include "ui/equalizer/CVNEqualizerGraphDataSource.h"

#include "equalizer/EqualizerController.h"

std::shared_ptr<CVNEqualizerControllerGraphSource>
CVNEqualizerControllerGraphSource::create(const std::shared_ptr<EqualizerController>& eq) {
    return std::make_shared<CVNEqualizerControllerGraphSource>(eq);
}

CVNRange CVNEqualizerControllerGraphSource::equalizerFrequencyRange() const {
    const auto eq = m_eq.lock();
    return eq ? eq->equalizerFrequencyRange() : CVNRange{};
}

CVNRange CVNEqualizerControllerGraphSource::equalizerGainRange() const {
    const auto eq = m_eq.lock();
    return eq ? eq->equalizerGainRange() : CVNRange{};
}

void CVNEqualizerControllerGraphSource::equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins,
                                                                   uint32_t* responseSize) {
    // With the controller gone, the bins and responseSize keep what the caller put in them.
    if (const auto eq = m_eq.lock())
        eq->equalizerFrequencyResponse(bins, responseSize);
}

bool CVNEqualizerControllerGraphSource::equalizerBypassed() const {
    const auto eq = m_eq.lock();
    return eq && eq->equalizerBypassed();
}

QList<std::shared_ptr<CVNEqualizerFilter>> CVNEqualizerControllerGraphSource::equalizerFilters() const {
    const auto eq = m_eq.lock();
    return eq ? eq->equalizerFilters() : QList<std::shared_ptr<CVNEqualizerFilter>>{};
}
