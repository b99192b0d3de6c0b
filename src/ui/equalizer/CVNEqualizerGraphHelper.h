#pragma once

#include "ui/equalizer/CVNEqualizerGraphDataSource.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <memory>
#include <vector>

class QPainter;

// The drawing-independent model of the response graph: the frequency axis (logarithmic), the gain axis (square
// root of the gain), the resonance handle length, and the drawing of grid, unity line and summed response.
// Coordinates are flipped (y down, the highest gain at the top). Main thread.
class CVNEqualizerGraphHelper {
public:
    static constexpr size_t kMaximumResponseBins = 1024;

    CVNEqualizerGraphHelper();
    ~CVNEqualizerGraphHelper();
    CVNEqualizerGraphHelper(const CVNEqualizerGraphHelper&) = delete;
    CVNEqualizerGraphHelper& operator=(const CVNEqualizerGraphHelper&) = delete;

    std::shared_ptr<CVNEqualizerGraphDataSource> dataSource() const { return m_dataSource.lock(); }
    // Derives the display gain range from the data source's gain range, once.
    void setDataSource(const std::shared_ptr<CVNEqualizerGraphDataSource>& dataSource);
    CVNEqualizerGraphDelegate* delegate() const { return m_delegate; }
    void setDelegate(CVNEqualizerGraphDelegate* delegate) { m_delegate = delegate; }

    QSizeF graphSize() const { return m_graphSize; }
    void setGraphSize(const QSizeF& size, bool setNeedsDisplay = true);
    // Top, left, bottom, right as the margins' top, left, bottom, right.
    QMarginsF graphEdgeInsets() const { return m_insets; }
    void setGraphEdgeInsets(const QMarginsF& insets, bool setNeedsDisplay = true);
    QSizeF graphSizeMinusInsets() const { return m_inner; }
    void setupGraphSizeMinusInsetsSetNeedsDisplay(bool setNeedsDisplay);

    QColor graphTextColor() const { return m_textColor; }
    void setGraphTextColor(const QColor& color);
    QFont graphTextFont() const { return m_textFont; }
    void setGraphTextFont(const QFont& font);
    void setGraphTextFontToDefault();
    QColor graphLineColor() const { return m_lineColor; }
    void setGraphLineColor(const QColor& color);
    QColor graphUnityGainLineColor() const { return m_unityColor; }
    void setGraphUnityGainLineColor(const QColor& color);
    QColor graphFrequencyResponseColor() const { return m_responseColor; }
    void setGraphFrequencyResponseColor(const QColor& color);
    double graphFrequencyResponseWidth() const { return m_responseWidth; }
    void setGraphFrequencyResponseWidth(double width) { m_responseWidth = width; }

    // The lists are copied; setting the same contents again changes nothing. An empty list restores the
    // built-in one with its unit index.
    const std::vector<double>& graphMarkedFrequencies() const { return m_markedFrequencies; }
    size_t graphIndexOfHzText() const { return m_indexOfHzText; }
    void setGraphMarkedFrequencies(const std::vector<double>& frequencies, size_t textIndex);
    const std::vector<double>& graphMarkedGains() const { return m_markedGains; }
    size_t graphIndexOfDbText() const { return m_indexOfDbText; }
    void setGraphMarkedGains(const std::vector<double>& gains, size_t textIndex);

    void setGradientColors(const QList<QColor>& colors) { m_gradient = colors; }
    CVNRange displayGainRange() const { return m_displayGainRange; }
    double gainDivisor() const { return m_gainDivisor; }

    // Mappings.
    double pointForFrequency(double frequency) const;
    double frequencyForPoint(double x) const;
    double pointForGain(double gain) const;
    double gainForPoint(double y) const;
    double lengthForResonance(double resonance) const;
    double resonanceForLength(double length) const;

    // The curve's samples: count, and the bins of the last draw (frequency and gain).
    size_t numberOfFrequencies() const { return m_numberOfFrequencies; }
    void setNumberOfFrequencies(size_t count);
    const AudioUnitFrequencyResponseBin* responseBins() const { return m_bins.data(); }
    QSizeF prevSizeInsideInsets() const { return m_prevInner; }

    void drawEqualizerGraph(QPainter& painter, bool showGrid, bool showControls);
    void drawRect(QPainter& painter) { drawEqualizerGraph(painter, true, false); }
    // The parts that change only with the size, colours or lists (grid, labels, unity line), and the curve.
    void drawGrid(QPainter& painter, bool showGrid);
    void drawCurve(QPainter& painter, bool showControls);

    // A preset thumbnail: gradient, unity line, solid curve and one handle per filter, without insets.
    static QImage graphImageWithSize(const QSizeF& size, const std::shared_ptr<CVNEqualizerGraphDataSource>& source,
                                     const QList<QColor>& gradientColors);

private:
    void needsDisplay();
    void prepareSamples();
    bool strokeWithHairlines(QPainter& painter);

    std::weak_ptr<CVNEqualizerGraphDataSource> m_dataSource;
    CVNEqualizerGraphDelegate* m_delegate = nullptr;
    QSizeF m_graphSize{0, 0};
    QMarginsF m_insets;
    QSizeF m_inner{0, 0};
    QColor m_textColor, m_lineColor, m_unityColor, m_responseColor;
    QFont m_textFont;
    double m_responseWidth = 2.0;
    std::vector<double> m_markedFrequencies, m_markedGains;
    size_t m_indexOfHzText = 1, m_indexOfDbText = 3;
    CVNRange m_displayGainRange;
    double m_gainDivisor = 0;
    size_t m_numberOfFrequencies = 0;
    QSizeF m_prevInner{0, 0};
    QList<QColor> m_gradient;
    std::vector<AudioUnitFrequencyResponseBin> m_bins;
    std::vector<double> m_sampleX;
    QList<QPointF> m_curve, m_curveNormals, m_curveOffset;
};
