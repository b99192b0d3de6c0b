/*
 * Draws one of two images inside a view, placed or scaled by the content mode. The setters pick
 * the source image and pass it through setupImage to setupImageWithScale, which keeps a version
 * prepared for a given pixel ratio in m_contents. drawRect paints that version and prepares it
 * anew on the first draw after the view changes parent, when the real ratio is known.
 */
#include "ui/toolkit/CVNMacUIImageView.h"

#include "ui/toolkit/CVNDrawing.h"

#include <QEvent>
#include <QPainter>
#include <QWindow>

CVNMacUIImageView::CVNMacUIImageView(QWidget* parent) : CVNMacUIView(parent) { setupCVNMacUIImageView(); }

CVNMacUIImageView::CVNMacUIImageView(const QImage& image, QWidget* parent) : CVNMacUIView(parent) {
    // Pixels are divided by the image's own ratio to get points: 64 x 32 pixels at ratio 2 make a
    // 32 x 16 view.
    const QSizeF points = QSizeF(image.size()) / (image.isNull() ? 1.0 : image.devicePixelRatio());
    resize(points.toSize());
    setupCVNMacUIImageView();
    setImage(image);
}

CVNMacUIImageView::CVNMacUIImageView(const QImage& image, const QImage& highlightedImage, QWidget* parent)
    : CVNMacUIImageView(image, parent) {
    setHighlightedImage(highlightedImage);
}

void CVNMacUIImageView::setImage(const QImage& image) {
    // cacheKey identifies the pixel data, not its look: a shared copy counts as the same image,
    // while the same picture loaded twice counts as a change.
    if (image.cacheKey() == m_image.cacheKey() && image.isNull() == m_image.isNull())
        return;
    m_image = image;
    setupImage();
}

void CVNMacUIImageView::setHighlightedImage(const QImage& image) {
    if (image.cacheKey() == m_highlightedImage.cacheKey() && image.isNull() == m_highlightedImage.isNull())
        return;
    m_highlightedImage = image;
    setupImage();
}

void CVNMacUIImageView::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    setupImage();
}

void CVNMacUIImageView::setupImage() {
    // Without a window the scale is 0; the first draw prepares again.
    const QWidget* w = window();
    setupImageWithScale(w && w->windowHandle() ? w->devicePixelRatioF() : 0.0);
}

void CVNMacUIImageView::setupImageWithScale(double scale) {
    const QImage contents = CVNImageEnhancements::cvnLayerContentsForContentsScale(shownImage(), scale);
    if (contents.cacheKey() != m_contents.cacheKey() || contents.isNull() != m_contents.isNull())
        m_contents = contents;
    update();
}

bool CVNMacUIImageView::layerShouldInheritContentsScale(double newScale) {
    if (!m_image.isNull())
        setupImageWithScale(newScale);
    return true;
}

void CVNMacUIImageView::removeFromSuperview() {
    // Once the parent is gone it no longer deletes this view, so the caller has to own it.
    setParent(nullptr);
    m_firstDraw = false;
}

void CVNMacUIImageView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange)
        m_firstDraw = false;
    if (event->type() == QEvent::ScreenChangeInternal)
        layerShouldInheritContentsScale(devicePixelRatioF());
    CVNMacUIView::changeEvent(event);
}

// Places a size in points by the content mode, with y growing downwards. In a 100 x 60 view a 32 x
// 16 image lands at (34, 22) when centred and at (68, 44) at the bottom right. An image larger
// than the view gets a negative offset and is cut at the edges.
QRectF CVNMacUIImageView::placedRect(const QSizeF& s) const {
    const double x = 0, y = 0, W = width(), H = height(), w = s.width(), h = s.height();
    switch (contentMode()) {
    case CVNPlacementCenter:
        return QRectF(x + W / 2 - w / 2, y + H / 2 - h / 2, w, h);
    case CVNPlacementTop:
        return QRectF(x + W / 2 - w / 2, y, w, h);
    case CVNPlacementTopRight:
        return QRectF(x + W - w, y, w, h);
    case CVNPlacementRight:
        return QRectF(x + W - w, y + H / 2 - h / 2, w, h);
    case CVNPlacementBottomRight:
        return QRectF(x + W - w, y + H - h, w, h);
    case CVNPlacementBottom:
        return QRectF(x + W / 2 - w / 2, y + H - h, w, h);
    case CVNPlacementBottomLeft:
        return QRectF(x, y + H - h, w, h);
    case CVNPlacementLeft:
        return QRectF(x, y + H / 2 - h / 2, w, h);
    case CVNPlacementTopLeft:
        return QRectF(x, y, w, h);
    // The three scaling modes end here with the whole view; drawRect narrows the two proportional
    // ones itself.
    default:
        return QRectF(x, y, W, H);
    }
}

QRectF CVNMacUIImageView::focusRingMaskBounds() const {
    const QImage shown = shownImage();
    const QSizeF size = shown.isNull() ? QSizeF() : QSizeF(shown.size()) / shown.devicePixelRatio();
    return placedRect(size);
}

void CVNMacUIImageView::drawFocusRingMask(QPainter& painter) const {
    painter.drawImage(focusRingMaskBounds(), shownImage());
}

void CVNMacUIImageView::drawRect(QPainter& painter, const QRectF&) {
    if (!m_firstDraw) {
        // setupImageWithScale calls update(), so without this flag each paint would schedule
        // another one.
        m_firstDraw = true;
        setupImageWithScale(devicePixelRatioF());
    }
    if (m_contents.isNull())
        return;
    const QSizeF points = QSizeF(m_contents.size()) / m_contents.devicePixelRatio();
    QRectF target = placedRect(points);
    if (contentMode() == CVNPlacementScaleProportionallyToFit || contentMode() == CVNPlacementScaleProportionallyToFill) {
        // For 50 x 50 points in a 100 x 60 view the ratios are 2 and 1.2. Fit takes 1.2 and draws
        // 60 x 60 at (20, 0); fill takes 2 and draws 100 x 100 at (0, -20), losing the top and
        // bottom.
        const double sx = width() / points.width(), sy = height() / points.height();
        const double s = contentMode() == CVNPlacementScaleProportionallyToFit ? std::min(sx, sy) : std::max(sx, sy);
        const QSizeF scaled = points * s;
        target = QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    }
    painter.drawImage(target, m_contents);
}
