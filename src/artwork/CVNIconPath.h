#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>

class QPainter;

namespace artwork {

// Builds one icon path in design coordinates and maps it into the frame. Every figure added is one closed
// subpath; solids are wound one way and cut-outs the other, so the non-zero rule leaves the cut-outs empty
// wherever they lie inside exactly one solid.
class IconPath {
public:
    // Every point is the frame's origin plus the design offset; the frame's size is not read.
    static IconPath fixed(const QRectF& frame);
    // Design coordinates in a designWidth x designHeight box stretch to the frame's width and height.
    static IconPath proportional(const QRectF& frame, double designWidth = 20.0, double designHeight = 16.0);

    // A figure in a small path language: "M x y", "L x y", "C c1x c1y c2x c2y x y", "Z" (absolute).
    IconPath& shape(const char* figure) { return add(parse(figure), false); }
    IconPath& cut(const char* figure) { return add(parse(figure), true); }
    IconPath& rect(double x, double y, double w, double h, bool isCut = false);
    IconPath& roundRect(double x, double y, double w, double h, double radius, bool isCut = false);
    IconPath& oval(double x, double y, double w, double h, bool isCut = false);
    IconPath& circle(double cx, double cy, double r, bool isCut = false) {
        return oval(cx - r, cy - r, 2 * r, 2 * r, isCut);
    }
    // A band between two radii along an arc; angles in degrees, 0 at three o'clock, positive upwards on screen.
    IconPath& arcBand(double cx, double cy, double innerRadius, double outerRadius, double startDeg, double sweepDeg,
                      bool isCut = false);
    // A cross of two bars (half length, half width) turned by the angle; 12 segments.
    IconPath& cross(double cx, double cy, double halfLength, double halfWidth, double angleDeg, bool isCut = false);
    // A triangle at the end of an arc band, pointing along the arc's direction of travel (the sign of its sweep).
    IconPath& arcArrowHead(double cx, double cy, double radius, double atDeg, double sweepSign, double halfWidth,
                           double length, bool isCut = false);
    IconPath& add(const QPainterPath& figure, bool isCut);
    // An open figure for stroking (no winding adjustment).
    IconPath& line(const char* figure);

    IconPath& setEvenOdd() {
        m_path.setFillRule(Qt::OddEvenFill);
        return *this;
    }
    QPainterPath path() const;
    void fill(QPainter& painter, const QColor& color) const;
    void stroke(QPainter& painter, const QColor& color, double width = 1.0, double miterLimit = 10.0) const;

    static QPainterPath parse(const char* figure);

private:
    explicit IconPath(const QTransform& map) : m_map(map) { m_path.setFillRule(Qt::WindingFill); }
    QTransform m_map;
    QPainterPath m_path;
};

// Signed area of a closed figure (its flattened outline); the sign gives its winding direction.
double signedArea(const QPainterPath& figure);

} // namespace artwork
