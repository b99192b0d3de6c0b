/*
 * Collects icon figures in design coordinates and paints them through a transform. fixed and
 * proportional choose the transform; the figure methods append to m_path and return the object, so
 * calls chain. Closed figures pass through add, which orients solids and cut-outs in opposite
 * directions so that a non-zero fill subtracts one from the other. fill and stroke map the path at
 * that moment and leave it unchanged.
 */
#include "artwork/CVNIconPath.h"

#include <QPainter>
#include <QPolygonF>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace artwork {

namespace {
constexpr double kPi = 3.14159265358979323846;

double rad(double deg) { return deg * kPi / 180.0; }
} // namespace

// Shoelace sum over the flattened subpaths, positive for clockwise on screen as y grows downward.
// The corners (0,0), (2,0), (2,1), (0,1) give 4 / 2 = 2. The modulo joins the last point to the
// first.
double signedArea(const QPainterPath& figure) {
    double area = 0;
    for (const QPolygonF& polygon : figure.toSubpathPolygons()) {
        for (qsizetype i = 0; i < polygon.size(); ++i) {
            const QPointF& a = polygon[i];
            const QPointF& b = polygon[(i + 1) % polygon.size()];
            area += a.x() * b.y() - b.x() * a.y();
        }
    }
    return area / 2.0;
}

// Only moves the figures; the frame's size has no effect.
IconPath IconPath::fixed(const QRectF& frame) { return IconPath(QTransform::fromTranslate(frame.x(), frame.y())); }

// Scales x and y separately, so a frame of other proportions distorts the icon. The design sizes
// must not be zero.
IconPath IconPath::proportional(const QRectF& frame, double designWidth, double designHeight) {
    QTransform map;
    map.translate(frame.x(), frame.y());
    map.scale(frame.width() / designWidth, frame.height() / designHeight);
    return IconPath(map);
}

QPainterPath IconPath::parse(const char* figure) {
    QPainterPath path;
    const char* p = figure;
    // from_chars, not strtod: the figures' numbers have a point whatever the user's locale says.
    auto number = [&p]() {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == ',')
            ++p;
        // from_chars rejects a leading plus sign, so it is skipped here.
        if (*p == '+')
            ++p;
        double value = 0;
        const auto [end, error] = std::from_chars(p, p + std::strlen(p), value);
        // On failure the position stays put and the result is 0.
        if (error == std::errc())
            p = end;
        return value;
    };
    while (*p) {
        const char command = *p++;
        switch (command) {
        case 'M': {
            // Separate initialisers read x before y; as function arguments their order would be
            // unspecified.
            const double x = number(), y = number();
            path.moveTo(x, y);
            break;
        }
        case 'L': {
            const double x = number(), y = number();
            path.lineTo(x, y);
            break;
        }
        case 'C': {
            const double c1x = number(), c1y = number(), c2x = number(), c2y = number(), x = number(), y = number();
            path.cubicTo(c1x, c1y, c2x, c2y, x, y);
            break;
        }
        case 'Z':
            path.closeSubpath();
            break;
        // Skips spaces, and also unknown letters or surplus numbers, without an error.
        default:
            break;
        }
    }
    return path;
}

IconPath& IconPath::add(const QPainterPath& figure, bool isCut) {
    const double area = signedArea(figure);
    // Solids positive, cut-outs negative.
    const bool reverse = isCut ? area > 0 : area < 0;
    m_path.addPath(reverse ? figure.toReversed() : figure);
    return *this;
}

IconPath& IconPath::line(const char* figure) {
    m_path.addPath(parse(figure));
    return *this;
}

IconPath& IconPath::rect(double x, double y, double w, double h, bool isCut) {
    QPainterPath figure;
    figure.addRect(x, y, w, h);
    return add(figure, isCut);
}

IconPath& IconPath::roundRect(double x, double y, double w, double h, double radius, bool isCut) {
    QPainterPath figure;
    figure.addRoundedRect(x, y, w, h, radius, radius);
    return add(figure, isCut);
}

IconPath& IconPath::oval(double x, double y, double w, double h, bool isCut) {
    QPainterPath figure;
    figure.addEllipse(x, y, w, h);
    return add(figure, isCut);
}

IconPath& IconPath::arcBand(double cx, double cy, double innerRadius, double outerRadius, double startDeg,
                            double sweepDeg, bool isCut) {
    const QRectF outer(cx - outerRadius, cy - outerRadius, 2 * outerRadius, 2 * outerRadius);
    const QRectF inner(cx - innerRadius, cy - innerRadius, 2 * innerRadius, 2 * innerRadius);
    QPainterPath figure;
    figure.arcMoveTo(outer, startDeg);
    figure.arcTo(outer, startDeg, sweepDeg);
    // arcTo first draws a line to the inner circle, then runs back along it; closing adds the
    // other straight end.
    figure.arcTo(inner, startDeg + sweepDeg, -sweepDeg);
    figure.closeSubpath();
    return add(figure, isCut);
}

IconPath& IconPath::cross(double cx, double cy, double halfLength, double halfWidth, double angleDeg, bool isCut) {
    const double l = halfLength, a = halfWidth;
    const QPointF corners[12] = {{-a, -l}, {a, -l}, {a, -a}, {l, -a}, {l, a},   {a, a},
                                 {a, l},   {-a, l}, {-a, a}, {-l, a}, {-l, -a}, {-a, -a}};
    const double c = std::cos(rad(angleDeg)), s = std::sin(rad(angleDeg));
    QPainterPath figure;
    for (int i = 0; i < 12; ++i) {
        // With y downward, a positive angle turns clockwise on screen.
        const QPointF p(cx + corners[i].x() * c - corners[i].y() * s, cy + corners[i].x() * s + corners[i].y() * c);
        i == 0 ? figure.moveTo(p) : figure.lineTo(p);
    }
    figure.closeSubpath();
    return add(figure, isCut);
}

IconPath& IconPath::arcArrowHead(double cx, double cy, double radius, double atDeg, double sweepSign,
                                 double halfWidth, double length, bool isCut) {
    // Radial and tangent directions on screen (y grows downward).
    const double t = rad(atDeg);
    const QPointF radial(std::cos(t), -std::sin(t));
    // Travel direction: counter-clockwise on screen for a positive sweep, clockwise for a negative one.
    const QPointF tangent = sweepSign > 0 ? QPointF(-std::sin(t), -std::cos(t)) : QPointF(std::sin(t), std::cos(t));
    // The base is centred on the radius, so pass the band's mean: 2.55 for 2.0 to 3.1.
    const QPointF base(cx + radius * radial.x(), cy + radius * radial.y());
    QPainterPath figure;
    figure.moveTo(base + halfWidth * radial);
    figure.lineTo(base + length * tangent);
    figure.lineTo(base - halfWidth * radial);
    figure.closeSubpath();
    return add(figure, isCut);
}

QPainterPath IconPath::path() const { return m_map.map(m_path); }

void IconPath::fill(QPainter& painter, const QColor& color) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path());
}

void IconPath::stroke(QPainter& painter, const QColor& color, double width, double miterLimit) const {
    // The path is already mapped, so the width is in painter units and doesn't grow with the icon.
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(miterLimit);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path());
}

} // namespace artwork
