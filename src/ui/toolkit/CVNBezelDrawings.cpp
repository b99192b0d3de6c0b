/*
 * Paints the bezels of the styled buttons at fixed sizes. Each public function comes from a macro
 * that binds one shape to one look and hands both to drawBezel. That builds the path at the
 * origin, moves it to the frame, then lays down fill, shadow, outline and, where they apply, ring
 * and arrow. Nothing is kept between calls, and the painter gets its state back. The names made
 * here have to match the header's list, from which the declarations and the entry table come.
 */
#include "ui/toolkit/CVNBezelDrawings.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

enum class Shape {
    RoundSmall, RoundLarge, Square, Rounded, RoundedLeft, RoundedRight, Left, LeftPressed, Right,
    RoundedLeftLarge, RoundedRightLarge, StepperInc, StepperDec
};
// On and PressedOn both take the pressed fill and the blue ring, so a switch that is on looks the
// same while it is held down.
enum class Look { Normal, Pressed, On, PressedOn };

QColor grey(double g, double a) { return QColor::fromRgbF(float(g), float(g), float(g), float(a)); }
QColor blue() { return QColor::fromRgbF(0.244f, 0.512f, 0.999f, 1.0f); }

// A blend towards opaque black (shadow level) or opaque white (highlight level): the alpha blends towards 1 too,
// which is what gives a clear stop its dark bottom.
QColor blended(const QColor& c, double towards, double level) {
    // Level 0 keeps v and level 1 gives the target. For the clear grey 0.878 darkened by 0.4, each
    // colour part becomes 0.878 × 0.6 = 0.527 and the alpha becomes 0.4.
    auto mix = [&](double v, double target) { return float(v + (target - v) * level); };
    return QColor::fromRgbF(mix(c.redF(), towards), mix(c.greenF(), towards), mix(c.blueF(), towards),
                            mix(c.alphaF(), 1.0));
}

// Fills a path with a three-stop gradient at -90 degrees: from the bottom edge (location 0) to the top.
void fillGradient(QPainter& painter, const QPainterPath& path, bool pressed) {
    const QRectF box = path.boundingRect();
    // Both ends share one x, so the colour changes only with height. The stops scale with the
    // shape: in the 24 high square, 0.67 lies about 16 above the bottom edge.
    QLinearGradient gradient(QPointF(box.center().x(), box.bottom()), QPointF(box.center().x(), box.top()));
    const QColor base = grey(0.878, 0.0);
    if (pressed) {
        gradient.setColorAt(0.0, blended(base, 0.0, 0.7));
        gradient.setColorAt(0.99, grey(0.571, 0.35));
        gradient.setColorAt(1.0, base);
    } else {
        gradient.setColorAt(0.0, blended(base, 0.0, 0.4));
        gradient.setColorAt(0.67, grey(0.733, 0.45));
        // The last stop is at 0.9 and the gradient pads by default, so the top tenth keeps this
        // light tone, grey 0.939 at alpha 0.5.
        gradient.setColorAt(0.9, blended(base, 1.0, 0.5));
    }
    painter.fillPath(path, gradient);
}

// A rectangle whose corners listed get quarter circles of the radius.
QPainterPath cornered(double x, double y, double w, double h, double r, bool topLeft, bool topRight, bool bottomRight,
                      bool bottomLeft) {
    // The outline runs clockwise from the top left. Qt measures arc angles counter-clockwise from
    // three o'clock, so each corner sweeps -90: the top right goes from 90 (up) to 0 (right).
    // Without an arc the two lines meet in a sharp corner.
    QPainterPath path;
    path.moveTo(x + (topLeft ? r : 0), y);
    path.lineTo(x + w - (topRight ? r : 0), y);
    if (topRight)
        path.arcTo(QRectF(x + w - 2 * r, y, 2 * r, 2 * r), 90, -90);
    path.lineTo(x + w, y + h - (bottomRight ? r : 0));
    if (bottomRight)
        path.arcTo(QRectF(x + w - 2 * r, y + h - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(x + (bottomLeft ? r : 0), y + h);
    if (bottomLeft)
        path.arcTo(QRectF(x, y + h - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(x, y + (topLeft ? r : 0));
    if (topLeft)
        path.arcTo(QRectF(x, y, 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

// A rectangle with one side a half circle of radius h/2 (left or right).
QPainterPath halfRound(double x, double y, double w, double h, bool roundLeft) {
    const double r = h / 2;
    QPainterPath path;
    if (roundLeft) {
        path.moveTo(x + w, y);
        path.lineTo(x + w, y + h);
        path.lineTo(x + r, y + h);
        // 270 is the bottom of the circle; sweeping -180 goes round the left side to the top.
        // closeSubpath then draws the top edge back to the start.
        path.arcTo(QRectF(x, y, h, h), 270, -180);
    } else {
        path.moveTo(x, y);
        path.lineTo(x + w - r, y);
        path.arcTo(QRectF(x + w - h, y, h, h), 90, -180);
        path.lineTo(x, y + h);
    }
    path.closeSubpath();
    return path;
}

// The outer path (inset 0) or the ring path (inset 1) of a shape, relative to the origin.
QPainterPath shapePath(Shape shape, double inset) {
    // A pen one wide straddles its path, so the half puts the stroke on whole pixels when the
    // frame has whole coordinates. The inset moves the edges in on both sides: the square is 35 by
    // 24 from 0.5, its ring 33 by 22 from 1.5.
    const double o = 0.5 + inset;
    switch (shape) {
    case Shape::RoundSmall: {
        QPainterPath p;
        p.addEllipse(QRectF(o, o, 25 - 2 * inset, 25 - 2 * inset));
        return p;
    }
    case Shape::RoundLarge: {
        QPainterPath p;
        p.addEllipse(QRectF(o, o, 34 - 2 * inset, 34 - 2 * inset));
        return p;
    }
    case Shape::Square: {
        QPainterPath p;
        p.addRect(QRectF(o, o, 35 - 2 * inset, 24 - 2 * inset));
        return p;
    }
    case Shape::Rounded: {
        QPainterPath p;
        // The radius shrinks with the inset, from 4 to 3 for the ring, which keeps both curves
        // around the same centres.
        p.addRoundedRect(QRectF(o, o, 35 - 2 * inset, 24 - 2 * inset), 4 - inset, 4 - inset);
        return p;
    }
    case Shape::RoundedLeft:
        return cornered(o, o, 35 - 2 * inset, 24 - 2 * inset, 4 - inset, true, false, false, true);
    case Shape::RoundedRight:
        return cornered(o, o, 35 - 2 * inset, 24 - 2 * inset, 4 - inset, false, true, true, false);
    case Shape::Left:
        return halfRound(o, o, 25 - 2 * inset, 24 - 2 * inset, true);
    case Shape::LeftPressed:
        return halfRound(o + 1, o, 25 - 2 * inset, 24 - 2 * inset, true);
    case Shape::Right:
        return halfRound(o, o, 25 - 2 * inset, 24 - 2 * inset, false);
    case Shape::RoundedLeftLarge:
        // The large and stepper halves are bound only to looks without a ring, so the inset is not
        // read here; with an on look their ring would land right on the outline.
        return cornered(0.5, 0.5, 35, 34, 6, true, false, false, true);
    case Shape::RoundedRightLarge:
        return cornered(0.5, 0.5, 35, 34, 6, false, true, true, false);
    case Shape::StepperInc:
        return cornered(0.5, 0.5, 11, 10, 4, false, true, false, false);
    case Shape::StepperDec:
        return cornered(0.5, 0.5, 11, 10, 4, false, false, true, false);
    }
    return {};
}

void drawBezel(QPainter& painter, const QRectF& frame, Shape shape, Look look) {
    const QTransform place = QTransform::fromTranslate(frame.x(), frame.y());
    const QPainterPath outer = place.map(shapePath(shape, 0));
    const bool pressed = look == Look::Pressed || look == Look::PressedOn;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A switch that is on stays pressed in, with its ring: seen at a glance, not only up close.
    fillGradient(painter, outer, pressed || look == Look::On);
    const QPen outline(grey(0.276, 1.0), 1.0);
    if (shape == Shape::StepperInc) {
        painter.strokePath(outer, outline);
    } else {
        // The outline's shadow: offset (1.1, -1.1), that is right and down on screen, no blur, under the stroke.
        painter.save();
        painter.strokePath(outer.translated(1.1, 1.1), QPen(grey(0.75, 0.503), 1.0));
        painter.restore();
        painter.strokePath(outer, outline);
    }
    if (look == Look::On || look == Look::PressedOn) {
        painter.strokePath(place.map(shapePath(shape == Shape::LeftPressed ? Shape::Left : shape, 1)),
                           QPen(blue(), 1.0));
    }
    if (shape == Shape::StepperInc || shape == Shape::StepperDec) {
        // The arrow is centred on x = 6, the middle of the 11 wide half that starts at 0.5.
        // Increment points up with its tip at 2.5, decrement down with its tip at 7.5.
        QPainterPath arrow;
        if (shape == Shape::StepperInc) {
            arrow.moveTo(2.5, 6.5);
            arrow.lineTo(9.5, 6.5);
            arrow.lineTo(6.0, 2.5);
        } else {
            arrow.moveTo(2.5, 3.5);
            arrow.lineTo(9.5, 3.5);
            arrow.lineTo(6.0, 7.5);
        }
        arrow.closeSubpath();
        painter.fillPath(place.map(arrow), pressed ? blue() : grey(0.276, 1.0));
    }
    painter.restore();
}

} // namespace

#define VELLORA_BEZEL(name, shape, look)                                                                               \
    void name(QPainter& painter, const QRectF& frame) { drawBezel(painter, frame, Shape::shape, Look::look); }
// Makes the four looks of a shape by gluing suffixes to the prefix. A shape with other pairings is
// written out below, such as the left half, whose Highlighted look uses LeftPressed.
#define VELLORA_BEZEL_FAMILY(prefix, shape)                                                                            \
    VELLORA_BEZEL(prefix, shape, Normal)                                                                               \
    VELLORA_BEZEL(prefix##Highlighted, shape, Pressed)                                                                 \
    VELLORA_BEZEL(prefix##On, shape, On)                                                                               \
    VELLORA_BEZEL(prefix##HighlightedOn, shape, PressedOn)

VELLORA_BEZEL_FAMILY(DrawBezelRoundSmall, RoundSmall)
VELLORA_BEZEL_FAMILY(DrawBezelRoundLarge, RoundLarge)
VELLORA_BEZEL_FAMILY(DrawBezelSquare, Square)
VELLORA_BEZEL_FAMILY(DrawBezelRounded, Rounded)
VELLORA_BEZEL_FAMILY(DrawBezelRoundedLeft, RoundedLeft)
VELLORA_BEZEL_FAMILY(DrawBezelRoundedRight, RoundedRight)
VELLORA_BEZEL(DrawBezelLeft, Left, Normal)
VELLORA_BEZEL(DrawBezelLeftHighlighted, LeftPressed, Pressed)
VELLORA_BEZEL(DrawBezelLeftOn, Left, On)
VELLORA_BEZEL(DrawBezelLeftHighlightedOn, Left, PressedOn)
VELLORA_BEZEL_FAMILY(DrawBezelRight, Right)
VELLORA_BEZEL(DrawBezelRoundedLeftLarge, RoundedLeftLarge, Normal)
VELLORA_BEZEL(DrawBezelRoundedLeftLargeHighlighted, RoundedLeftLarge, Pressed)
VELLORA_BEZEL(DrawBezelRoundedRightLarge, RoundedRightLarge, Normal)
VELLORA_BEZEL(DrawBezelRoundedRightLargeHighlighted, RoundedRightLarge, Pressed)
VELLORA_BEZEL(DrawBezelStepperInc, StepperInc, Normal)
VELLORA_BEZEL(DrawBezelStepperIncHighlighted, StepperInc, Pressed)
VELLORA_BEZEL(DrawBezelStepperDec, StepperDec, Normal)
VELLORA_BEZEL(DrawBezelStepperDecHighlighted, StepperDec, Pressed)

const CVNBezelDrawingEntry* allBezelDrawings(int* count) {
#define VELLORA_BEZEL_ENTRY(name) {#name, &name},
    // Built from the header's list, so names and order follow it. The array is static, so the
    // returned pointer stays valid after the call.
    static const CVNBezelDrawingEntry entries[] = {VELLORA_BEZEL_DRAWINGS(VELLORA_BEZEL_ENTRY)};
#undef VELLORA_BEZEL_ENTRY
    if (count)
        *count = int(std::size(entries));
    return entries;
}
