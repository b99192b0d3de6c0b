#pragma once

#include "ui/toolkit/CVNMacScrollViews.h"
#include "ui/waveform/ScrollableWaveFormHelper.h"

#include <QHash>
#include <QImage>
#include <memory>

class WaveFormScrollViewHelper;

// The view that shows a waveform. It paints from images of fixed-width tiles at the device pixel ratio, each
// rendered once from the drawer's cached data and dropped when what it shows changes, so a view gliding at
// playback speed only copies pixels.
class MacScrollableWaveformView : public CVNMacScrollableView {
    Q_OBJECT
public:
    static constexpr int kTileWidth = 256;

    explicit MacScrollableWaveformView(QWidget* parent = nullptr);
    ~MacScrollableWaveformView() override;

    std::shared_ptr<ScrollableWaveFormHelper> helper() const { return m_helper; }
    WaveFormScrollViewHelper* waveFormScrollViewHelper() const { return m_model; }
    void setWaveFormScrollViewHelper(WaveFormScrollViewHelper* model) { m_model = model; }
    QColor waveFormStrokeColor() const { return m_waveFormStrokeColor; }
    void setWaveFormStrokeColor(const QColor& color);
    QColor loopStrokeColor() const { return m_loopStrokeColor; }
    void setLoopStrokeColor(const QColor& color);
    static bool isCompatibleWithResponsiveScrolling() { return true; }

    void refreshFromDataSource();
    void refreshLoopOffsets();
    void rollingRefreshBackwards(bool backwards);
    // Drops the cached images under a rectangle and repaints it.
    void invalidateRect(const QRect& rect);
    int cachedTileCount() const { return int(m_tiles.size()); }
    // Renders tiles (no painting): the tiles rendered since the view was made.
    int renderedTileCount() const { return m_renderedTiles; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage& tile(int index, double dpr);
    void dropTilesOutside(const QRect& keep);

    std::shared_ptr<ScrollableWaveFormHelper> m_helper;
    WaveFormScrollViewHelper* m_model = nullptr;
    QColor m_waveFormStrokeColor;
    QColor m_loopStrokeColor;
    QHash<int, QImage> m_tiles;
    int m_renderedTiles = 0;
};

// The fixed playhead line of the zoomed display.
class MacPlayheadVerticalLineView : public CVNMacUIView {
    Q_OBJECT
public:
    explicit MacPlayheadVerticalLineView(QWidget* parent = nullptr);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};
