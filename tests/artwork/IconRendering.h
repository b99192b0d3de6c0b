#pragma once

#include "ui/toolkit/CVNDrawFunctions.h"

#include <QImage>
#include <QPainter>
#include <functional>

namespace vtest::artwork {

// Renders a drawing onto a transparent image of the given size in points at a device pixel ratio; probes read
// pixels through points (pixelAt takes point coordinates).
class Canvas {
public:
    Canvas(double width, double height, double scale = 1.0);
    void draw(const std::function<void(QPainter&)>& drawing);
    void drawIcon(CVNImageDrawFunction icon, const QColor& color, const QRectF& frame);
    // The pixel under the point (in points).
    QColor pixelAt(double x, double y) const;
    bool isClearAt(double x, double y) const { return pixelAt(x, y).alpha() == 0; }
    const QImage& image() const { return m_image; }
    // Bounding box (in points) of the pixels whose alpha exceeds the threshold.
    QRectF inkBounds(int alphaThreshold = 8) const;

private:
    QImage m_image;
    double m_scale;
};

} // namespace vtest::artwork
