/*
 * Rasterises drawings into an offscreen image so tests can probe single pixels and ink extents.
 * Callers work in points throughout; the stored scale converts to pixels when reading back.
 */
#include "IconRendering.h"

#include <cmath>

namespace vtest::artwork {

Canvas::Canvas(double width, double height, double scale)
    : m_image(int(std::ceil(width * scale)), int(std::ceil(height * scale)), QImage::Format_ARGB32_Premultiplied),
      m_scale(scale) {
    // Makes painters work in points: at scale 2, a 20 x 16 drawing covers 40 x 32 pixels.
    m_image.setDevicePixelRatio(scale);
    m_image.fill(Qt::transparent);
}

void Canvas::draw(const std::function<void(QPainter&)>& drawing) {
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawing(painter);
}

void Canvas::drawIcon(CVNImageDrawFunction icon, const QColor& color, const QRectF& frame) {
    draw([&](QPainter& painter) {
        painter.save();
        icon(painter, color, frame);
        painter.restore();
    });
}

QColor Canvas::pixelAt(double x, double y) const {
    // The point must lie inside the image. At scale 4, (2.5, 7) reads pixel (10, 28).
    return QColor::fromRgba(m_image.pixel(int(std::floor(x * m_scale)), int(std::floor(y * m_scale))));
}

QRectF Canvas::inkBounds(int alphaThreshold) const {
    int left = m_image.width(), top = m_image.height(), right = -1, bottom = -1;
    for (int y = 0; y < m_image.height(); ++y)
        for (int x = 0; x < m_image.width(); ++x)
            if (qAlpha(m_image.pixel(x, y)) > alphaThreshold) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    // Both ends are inclusive, hence the + 1: columns 2 to 5 at scale 2 give x 1, width 2.
    return QRectF(left / m_scale, top / m_scale, (right - left + 1) / m_scale, (bottom - top + 1) / m_scale);
}

} // namespace vtest::artwork
