#pragma once

#include "equalizer/CVNEqualizerDataSource.h"
#include "model/CVNRange.h"

#include <QList>
#include <QPointF>
#include <cstdint>
#include <memory>

class CVNEqualizerFilter;
class EqualizerController;

// What the response graph reads of one equalizer.
class CVNEqualizerGraphDataSource {
public:
    virtual ~CVNEqualizerGraphDataSource() = default;
    virtual CVNRange equalizerFrequencyRange() const = 0;
    virtual CVNRange equalizerGainRange() const = 0;
    // Fills the gains of the bins before the first negative frequency, at most 1024.
    virtual void equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins, uint32_t* responseSize) = 0;
    virtual bool equalizerBypassed() const = 0;
    virtual QList<std::shared_ptr<CVNEqualizerFilter>> equalizerFilters() const = 0;
};

// The graph's data source over an equalizer controller, which it holds weakly.
class CVNEqualizerControllerGraphSource : public CVNEqualizerGraphDataSource {
public:
    static std::shared_ptr<CVNEqualizerControllerGraphSource> create(const std::shared_ptr<EqualizerController>& eq);
    explicit CVNEqualizerControllerGraphSource(const std::shared_ptr<EqualizerController>& eq) : m_eq(eq) {}

    std::shared_ptr<EqualizerController> controller() const { return m_eq.lock(); }
    CVNRange equalizerFrequencyRange() const override;
    CVNRange equalizerGainRange() const override;
    void equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins, uint32_t* responseSize) override;
    bool equalizerBypassed() const override;
    QList<std::shared_ptr<CVNEqualizerFilter>> equalizerFilters() const override;

private:
    std::weak_ptr<EqualizerController> m_eq;
};

// Told by the graph when it must be redrawn, and of a double click into empty space.
class CVNEqualizerGraphDelegate {
public:
    virtual ~CVNEqualizerGraphDelegate() = default;
    virtual void equalizerGraphSetNeedsDisplay() = 0;
    virtual void equalizerGraphDoubleTapAtPoint(QPointF point) = 0;
};
