#pragma once

#include <QByteArray>
#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QPainter;
class QWidget;

// What a waveform view's drawer reads when its cache is refreshed.
class CVNScrollableWaveFormDataSource {
public:
    virtual ~CVNScrollableWaveFormDataSource() = default;
    virtual QByteArray dataForWaveFormDisplayAndNumSamples(uint64_t* numSamples, const QWidget* view) = 0;
    virtual double maxDataValueForYScaleForView(const QWidget* view) = 0;
    virtual double drawingOffsetForView(const QWidget* view) = 0;
    virtual double drawingOffsetForMarkSpaceInView(const QWidget* view) = 0;
    virtual int64_t scrollableWaveformDrawingType() = 0;
    virtual double secondsPerPointForView(const QWidget* view) = 0;
    virtual QSizeF contentSizeForView(const QWidget* view) = 0;
};

// What it reads at every draw.
class CVNScrollableWaveFormDynamicDataSource {
public:
    virtual ~CVNScrollableWaveFormDynamicDataSource() = default;
    virtual bool loopEnabledForView(const QWidget* view) = 0;
    virtual double loopStartOffsetForView(const QWidget* view) = 0;
    virtual double loopEndOffsetForView(const QWidget* view) = 0;
    virtual double scrollOffsetForView(const QWidget* view) = 0;
    virtual QPointF contentOffsetForView(const QWidget* view) = 0;
};

// The drawer of a waveform view: caches what it reads from its data sources and strokes one vertical line per
// point column, in the loop colour inside the loop. Main thread only.
class ScrollableWaveFormHelper {
public:
    static constexpr double kStripRefreshInterval = 1.0 / 30.0;
    static constexpr double kDeferredRefreshDelay = 0.066666666;

    // The columns of one draw, grouped into runs of one colour, in drawing order.
    struct Run {
        bool loop = false;
        QVector<QLineF> lines;
    };
    struct Plan {
        QVector<Run> runs;
        // The data index of each column drawn, in order (for tests and the benchmark).
        QVector<int64_t> indices;
    };

    ScrollableWaveFormHelper() = default;

    void setDataSource(CVNScrollableWaveFormDataSource* source) { m_dataSource = source; }
    void setDynamicDataSource(CVNScrollableWaveFormDynamicDataSource* source) { m_dynamicDataSource = source; }
    CVNScrollableWaveFormDataSource* dataSource() const { return m_dataSource; }
    CVNScrollableWaveFormDynamicDataSource* dynamicDataSource() const { return m_dynamicDataSource; }

    bool dataSourceNeedsRefresh() const { return m_dataSourceNeedsRefresh; }
    void setDataSourceNeedsRefresh(bool stale) { m_dataSourceNeedsRefresh = stale; }
    void refreshFromDataSourceAndView(const QWidget* view);

    // The lines of the dirty rectangle of a view of the given size.
    Plan planForRect(const QWidget* view, const QSizeF& size, const QRectF& dirty);
    void drawLineWaveFormInView(const QWidget* view, const QSizeF& size, const QRectF& dirty, QPainter& painter,
                                const QColor& waveFormStrokeColor, const QColor& loopStrokeColor);
    // The same lines written straight into a transparent image whose top left lies at `origin` in the view, at
    // the image's device pixel ratio. The lines of a column fall on whole device pixels across at a whole ratio,
    // so only their ends are partly covered: this gives the pixels antialiased stroking gives, for a small part
    // of its cost. False, with nothing drawn, at any other ratio or image format.
    bool drawLineWaveFormIntoImage(const QWidget* view, const QSizeF& size, const QRectF& dirty, QImage& image,
                                   const QPointF& origin, const QColor& waveFormStrokeColor,
                                   const QColor& loopStrokeColor);
    QRectF rectForRefreshLoopOffsetsForView(const QWidget* view, const QRectF& bounds);

    // Repaints the view in four quarter strips over four turns of the main queue, at most once per 1/30 s.
    void rollingRefreshBackwards(bool backwards, QWidget* view, const std::shared_ptr<ScrollableWaveFormHelper>& self);
    // How a strip is invalidated; the view drops its cached images there. Default: QWidget::update.
    void setInvalidator(std::function<void(QWidget*, const QRect&)> invalidate) {
        m_invalidate = std::move(invalidate);
    }
    bool refreshRequestPending() const { return m_refreshRequestPending; }
    double lastRefreshTime() const { return m_lastRefreshTime; }

    uint64_t numSamplesForDisplay() const { return m_numSamplesForDisplay; }
    double yScaleValue() const { return m_yScaleValue; }
    double drawingOffset() const { return m_drawingOffset; }
    double markDrawingYScaleOffset() const { return m_markDrawingYScaleOffset; }
    int64_t waveformDrawingType() const { return m_waveformDrawingType; }

private:
    void runStrips(bool backwards, QWidget* view, const std::shared_ptr<ScrollableWaveFormHelper>& self);

    CVNScrollableWaveFormDataSource* m_dataSource = nullptr;
    CVNScrollableWaveFormDynamicDataSource* m_dynamicDataSource = nullptr;
    QByteArray m_dataForWaveFormDisplay;
    uint64_t m_numSamplesForDisplay = 0;
    double m_yScaleValue = 1.0;
    double m_drawingOffset = 0;
    double m_scrollOffset = 0;
    double m_markDrawingYScaleOffset = 10.0;
    int64_t m_waveformDrawingType = 0;
    bool m_loopEnabled = false;
    double m_loopStartOffset = 0, m_loopEndOffset = 0;
    bool m_dataSourceNeedsRefresh = true;
    // Guards the cache while it is re-read and while drawing; taken before the model's lock, never after.
    std::mutex m_dataRefreshLock;
    std::function<void(QWidget*, const QRect&)> m_invalidate;
    double m_lastRefreshTime = 0;
    bool m_refreshRequestPending = false;
};
