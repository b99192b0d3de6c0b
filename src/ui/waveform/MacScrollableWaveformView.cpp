/*
 * Shows a waveform by copying cached images instead of drawing lines on each paint. A paint first
 * refits the scale and reloads the helper's data if either is due, then takes the images for the
 * dirty strip from the tile cache, rendering those that are absent, and at last trims the cache.
 * The other methods mostly decide which tiles are stale: a change of colour, height or data drops
 * them all, a changed strip only those under it. The second widget draws one vertical line in its
 * middle.
 */
#include "ui/waveform/MacScrollableWaveformView.h"

#include "ui/toolkit/AppColors.h"
#include "ui/waveform/WaveFormScrollViewHelper.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace {
// Enough tiles for two screens of a wide window; the rest are rendered again when shown.
constexpr int kMaximumTiles = 48;
} // namespace

MacScrollableWaveformView::MacScrollableWaveformView(QWidget* parent)
    : CVNMacScrollableView(parent), m_helper(std::make_shared<ScrollableWaveFormHelper>()),
      m_waveFormStrokeColor(AppColors::waveFormStrokeColor()), m_loopStrokeColor(AppColors::loopStrokeColor()) {
    setBackgroundColor(Qt::transparent);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The helper reports changed strips through this callback. For a view of this class the tiles
    // under the strip must go too, since a plain update would copy the same old images again.
    m_helper->setInvalidator([](QWidget* view, const QRect& rect) {
        if (auto* self = qobject_cast<MacScrollableWaveformView*>(view))
            self->invalidateRect(rect);
        else
            view->update(rect);
    });
}

MacScrollableWaveformView::~MacScrollableWaveformView() = default;

void MacScrollableWaveformView::setWaveFormStrokeColor(const QColor& color) {
    m_waveFormStrokeColor = color;
    // The colours are baked into the images, so a new one makes every cached tile stale.
    m_tiles.clear();
    update();
}

void MacScrollableWaveformView::setLoopStrokeColor(const QColor& color) {
    m_loopStrokeColor = color;
    m_tiles.clear();
    update();
}

void MacScrollableWaveformView::refreshFromDataSource() {
    // Only sets the flag; the reload runs in the next paintEvent, so several calls before a paint
    // cost one refresh.
    m_helper->setDataSourceNeedsRefresh(true);
    m_tiles.clear();
    update();
}

void MacScrollableWaveformView::refreshLoopOffsets() {
    const QRectF strip = m_helper->rectForRefreshLoopOffsetsForView(this, QRectF(rect()));
    if (!strip.isEmpty())
        invalidateRect(strip.toAlignedRect());
}

void MacScrollableWaveformView::rollingRefreshBackwards(bool backwards) {
    m_helper->rollingRefreshBackwards(backwards, this, m_helper);
}

void MacScrollableWaveformView::invalidateRect(const QRect& area) {
    if (area.isEmpty())
        return;
    // Floor rather than integer division, which rounds towards zero: a left edge of -10 belongs to
    // tile -1, not 0. The right edge of a QRect is its last column, so an area from 0 to 255
    // touches tile 0 alone.
    const int first = int(std::floor(double(area.left()) / kTileWidth));
    const int last = int(std::floor(double(area.right()) / kTileWidth));
    for (int index = first; index <= last; ++index)
        m_tiles.remove(index);
    // The neighbours' lines reach one point into this strip.
    update(area.adjusted(-2, 0, 2, 0));
}

void MacScrollableWaveformView::resizeEvent(QResizeEvent* event) {
    // A new height changes every line.
    if (event->size().height() != event->oldSize().height())
        m_tiles.clear();
    CVNMacScrollableView::resizeEvent(event);
}

const QImage& MacScrollableWaveformView::tile(int index, double dpr) {
    auto found = m_tiles.find(index);
    // A tile counts as a hit only at the same pixel ratio and pixel height, so moving the window
    // to a screen with another ratio renders it again.
    if (found != m_tiles.end() && found->devicePixelRatio() == dpr && found->height() == int(std::ceil(height() * dpr)))
        return *found;
    QImage image(int(std::ceil(kTileWidth * dpr)), int(std::ceil(height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const double x = double(index) * kTileWidth;
    // One column more on each side: a line at a tile's edge lies half in its neighbour.
    const QRectF columns(x - 1, 0, kTileWidth + 2, height());
    if (!m_helper->drawLineWaveFormIntoImage(this, QSizeF(size()), columns, image, QPointF(x, 0), m_waveFormStrokeColor,
                                             m_loopStrokeColor)) {
        // The helper did not draw into the image itself, so it draws through a painter, shifted so
        // that the view's column x lands on the image's column 0.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-x, 0);
        m_helper->drawLineWaveFormInView(this, QSizeF(size()), columns, painter, m_waveFormStrokeColor,
                                         m_loopStrokeColor);
    }
    ++m_renderedTiles;
    // The reference points into the hash and holds only until the hash next changes; paintEvent
    // draws it before it asks for another tile.
    return *m_tiles.insert(index, std::move(image));
}

void MacScrollableWaveformView::dropTilesOutside(const QRect& keep) {
    if (m_tiles.size() <= kMaximumTiles)
        return;
    // Four tiles of margin stay on each side: a kept area from 1000 to 1999 covers tiles 3 to 7,
    // so -1 to 11 survive.
    const int first = keep.left() / kTileWidth - 4, last = keep.right() / kTileWidth + 4;
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (it.key() < first || it.key() > last)
            it = m_tiles.erase(it);
        else
            ++it;
    }
}

void MacScrollableWaveformView::paintEvent(QPaintEvent* event) {
    // A whole-song view refits its scale to a new width before it draws.
    if (m_model && m_model->recalculateSecondsPerPointIfNecessary())
        m_tiles.clear();
    if (m_helper->dataSourceNeedsRefresh()) {
        // Has to come before the tiles are rendered, because they are drawn from the data the
        // helper loads here.
        m_helper->refreshFromDataSourceAndView(this);
        m_tiles.clear();
    }
    const QRect dirty = event->rect();
    if (dirty.isEmpty() || height() <= 0)
        return;
    const double dpr = devicePixelRatioF();
    QPainter painter(this);
    painter.setClipRect(dirty);
    const int first = int(std::floor(double(dirty.left()) / kTileWidth));
    const int last = int(std::floor(double(dirty.right()) / kTileWidth));
    for (int index = first; index <= last; ++index) {
        const QImage& image = tile(index, dpr);
        painter.drawImage(QPointF(double(index) * kTileWidth, 0), image);
    }
    // The dirty area is joined in so that tiles just drawn outside the visible part are not thrown
    // away at once.
    dropTilesOutside(visibleRect().toAlignedRect().united(dirty));
}

MacPlayheadVerticalLineView::MacPlayheadVerticalLineView(QWidget* parent) : CVNMacUIView(parent) {
    setBackgroundColor(Qt::transparent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MacPlayheadVerticalLineView::drawRect(QPainter& painter, const QRectF&) {
    const QRectF bounds = rect();
    // Half a point puts the line on the centre of a pixel column: a width of 3 gives 1.5, so a
    // one-point pen fills that column instead of smearing over two.
    const double x = bounds.x() + std::floor(bounds.width() / 2) + 0.5;
    painter.setPen(QPen(XXAppColors::playheadStrokeColor(), 1.0));
    painter.drawLine(QPointF(x, bounds.y()), QPointF(x, bounds.y() + bounds.height()));
}
