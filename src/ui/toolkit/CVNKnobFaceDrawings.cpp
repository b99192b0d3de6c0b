/*
 * Paints the parts of a rotary knob as filled and stroked paths in the painter's own coordinates,
 * with y growing downwards. Small helpers build the shapes, and each drawing function switches on
 * antialiasing, paints them and restores the painter. Nothing is kept between calls, so the order
 * in which a caller draws the parts decides what covers what.
 */
#include "ui/toolkit/CVNKnobFaceDrawings.h"

#include "ui/toolkit/AppColors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QColor grey(double g, double a) { return QColor::fromRgbF(float(g), float(g), float(g), float(a)); }

// A ring: the outer circle and the inner one running the other way, so the non-zero rule keeps the inside empty.
QPainterPath ring(const QPointF& centre, double inner, double outer) {
    QPainterPath outside, inside;
    outside.addEllipse(centre, outer, outer);
    inside.addEllipse(centre, inner, inner);
    QPainterPath path = outside;
    path.addPath(inside.toReversed());
    path.setFillRule(Qt::WindingFill);
    return path;
}

// The knob gradient; at -90 degrees it runs from the bottom of the shape (location 0) to its top, at +90 back.
void fillKnobGradient(QPainter& painter, const QPainterPath& path, double angle) {
    // For a ring this is the box of the outer circle, so the gradient spans the full height and
    // not just the band.
    const QRectF box = path.boundingRect();
    const QPointF bottom(box.center().x(), box.bottom()), top(box.center().x(), box.top());
    // Only the sign of the angle counts; zero runs from top to bottom like a positive one.
    QLinearGradient gradient = angle < 0 ? QLinearGradient(bottom, top) : QLinearGradient(top, bottom);
    gradient.setColorAt(0.0, grey(0.498, 0.494));
    gradient.setColorAt(0.51, grey(0.692, 0.498));
    gradient.setColorAt(1.0, grey(0.887, 0.502));
    painter.fillPath(path, gradient);
}

// The corners are fractions of the frame, and the left symbol mirrors x as 1 - x. In a frame 50
// wide the first corner lies at 41 on the right and at 9 on the left.
QPainterPath loudspeaker(const QRectF& frame, bool right) {
    const double w = frame.width(), h = frame.height();
    const double xs[6] = {0.82, 0.74, 0.68, 0.68, 0.74, 0.82};
    const double ys[6] = {0.72, 0.80, 0.80, 0.88, 0.88, 0.96};
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        const QPointF p(frame.x() + (right ? xs[i] : 1.0 - xs[i]) * w, frame.y() + ys[i] * h);
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// A bar from y 12 towards the centre ending in a half circle.
QPainterPath handleBar(const QPointF& o, double left, double right, double capCentreY) {
    const double r = (right - left) / 2;
    QPainterPath path;
    path.moveTo(o.x() + left, o.y() + 12);
    path.lineTo(o.x() + right, o.y() + 12);
    path.lineTo(o.x() + right, o.y() + capCentreY);
    // Starts at the right edge, where the last line ended, and sweeps through the lower side to
    // the left edge. With left 24, right 26 and cap centre 19 the radius is 1 and the tip lies at
    // y 20.
    path.arcTo(QRectF(o.x() + left, o.y() + capCentreY - r, 2 * r, 2 * r), 0, -180);
    path.closeSubpath();
    return path;
}

} // namespace

void DrawKnobFace(QPainter& painter, const QRectF& frame) {
    const QPointF centre = frame.topLeft() + QPointF(25, 25);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(ring(centre, 12, 14), CVNColor::darkGray());
    QPainterPath disc;
    disc.addEllipse(QRectF(frame.x() + 12, frame.y() + 12, 26, 26));
    // The disc has radius 13 and so overlaps the inner half of the dark ring. The gradient is
    // about half transparent, which lets that ring show through; filling in the other order would
    // change the look.
    fillKnobGradient(painter, disc, -90);
    fillKnobGradient(painter, ring(centre, 14, 16), 90);
    painter.restore();
}

void DrawPanKnobSymbol(QPainter& painter, const QRectF& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(loudspeaker(frame, true), grey(0.427, 1.0));
    painter.fillPath(loudspeaker(frame, false), grey(0.427, 1.0));
    painter.restore();
}

void DrawGainKnobSymbol(QPainter& painter, const QRectF& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(loudspeaker(frame, true), grey(0.427, 1.0));
    const QPointF centre = frame.topLeft() + QPointF(42, 42);
    for (double r : {3.0, 6.0}) {
        QPainterPath wave;
        // From 270 through 0 to 90 degrees: the side of larger x.
        wave.arcMoveTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -90);
        // Without the arcMoveTo before it, a line from (0, 0) would be joined to the arc.
        wave.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -90, 180);
        painter.strokePath(wave, QPen(grey(0.427, 1.0), 1.0));
    }
    painter.restore();
}

void DrawKnobBezelAndHandle(QPainter& painter, const QColor& bezelColor, const QColor& handleColor,
                            const QRectF& frame) {
    const QPointF o = frame.topLeft();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // This dark bar is half a unit wider on each side and its tip reaches y 22 instead of 20. It
    // must come first so that it remains visible as an edge around the handle.
    painter.fillPath(handleBar(o, 23.5, 26.5, 20.5), CVNColor::darkGray());
    painter.fillPath(handleBar(o, 24, 26, 19), handleColor);
    painter.fillPath(ring(o + QPointF(25, 25), 14, 16), bezelColor);
    painter.restore();
}
