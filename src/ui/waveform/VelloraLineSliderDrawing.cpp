/*
 * Builds the outlines and colours of a slider's handles and hands out blocks that paint a handle
 * or its vertical line. A handle block captures only the type: at each call it has
 * handleShapeForType work out the path for the given rectangle, passes the result to
 * fillAndStroke, and then adds a letter or label where the type has one. Line blocks take their
 * position and colour from the type in the same way. Both kinds split tall drawing into bands of
 * device rows. The geometry has y growing downward, and rectangles are floored to whole points so
 * that edges at half points give crisp one-point strokes.
 */
#include "ui/waveform/VelloraLineSliderDrawing.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNDrawing.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

std::shared_ptr<const VelloraLineSliderExtraDrawingData>
VelloraLineSliderExtraDrawingData::lineSliderDrawingDataWithHandleText(const QString& text, const QFont* font,
                                                                       const QColor& fontColor, double verticalOffset,
                                                                       double horizontalOffset) {
    auto data = std::make_shared<VelloraLineSliderExtraDrawingData>();
    data->handleText = text;
    // Copied, so the caller's font need not outlive this data. Without one the pointer stays empty
    // and drawLabel uses its own default.
    if (font)
        data->handleFont = std::make_shared<QFont>(*font);
    data->handleFontColor = fontColor;
    data->verticalOffset = verticalOffset;
    data->horizontalOffset = horizontalOffset;
    return data;
}

// Extends the path toward the corner and rounds it in the direction of the second point. The path
// ends where the rounding ends, not at that second point, so the next call or closeSubpath draws
// the rest of the side.
void addArcToPoint(QPainterPath& path, const QPointF& corner, const QPointF& toward, double radius) {
    const QPointF from = path.currentPosition();
    const QPointF a = from - corner, b = toward - corner;
    const double la = std::hypot(a.x(), a.y()), lb = std::hypot(b.x(), b.y());
    // A side of no length has no direction and would divide by zero below. Radius 0 is an ordinary
    // request for a sharp corner, which narrow mark handles make.
    if (radius <= 0 || la == 0 || lb == 0) {
        path.lineTo(corner);
        return;
    }
    const QPointF ua = a / la, ub = b / lb;
    // Rounding can push the product slightly past 1, where acos would return NaN.
    const double cosine = std::clamp(ua.x() * ub.x() + ua.y() * ub.y(), -1.0, 1.0);
    const double angle = std::acos(cosine);
    // Sides that fold back on each other or run straight on have no corner to round, and the
    // divisions below would blow up.
    if (angle < 1e-6 || std::fabs(angle - M_PI) < 1e-6) {
        path.lineTo(corner);
        return;
    }
    // How far from the corner the rounding begins and ends: at a right angle with radius 2 it is
    // 2. It is not limited to the length of the sides, so callers must keep the radius small
    // enough for them.
    const double tangent = radius / std::tan(angle / 2);
    const QPointF start = corner + ua * tangent, end = corner + ub * tangent;
    path.lineTo(start);
    // The rounding is a quarter-ish circle; a quadratic through the corner is within a hair of it at these sizes.
    const QPointF bisector = (ua + ub) / std::hypot((ua + ub).x(), (ua + ub).y());
    // The centre lies on the line that halves the angle; for a right angle with radius 2 it is
    // about 2.83 from the corner.
    const QPointF centre = corner + bisector * (radius / std::sin(angle / 2));
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt's angles grow counter-clockwise with y up; the control's y grows down.
    const double startAngle = std::atan2(-(start.y() - centre.y()), start.x() - centre.x()) * 180 / M_PI;
    // Brought into -180 to 180 so that the arc goes the short way round: a start at -180 and an
    // end at 90 give 270, which becomes -90. Without this the arc would bulge around the far side
    // of the circle.
    double sweep = std::atan2(-(end.y() - centre.y()), end.x() - centre.x()) * 180 / M_PI - startAngle;
    while (sweep > 180)
        sweep -= 360;
    while (sweep < -180)
        sweep += 360;
    path.arcTo(circle, startAngle, sweep);
}

namespace {

// Moves the origin to whole points and keeps the size. Going through float first lets a value such
// as 9.99999999 count as 10 instead of dropping a whole point.
QRectF floored(const QRectF& r) {
    return QRectF(std::floor(float(r.x())), std::floor(float(r.y())), r.width(), r.height());
}

QFont helveticaNeue12() {
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setPointSizeF(12);
    return font;
}

// The raster engine hands a fill of about a hundred runs of pixels or more to Qt's thread pool and waits for it, which
// wakes a dozen threads at every frame a handle moves. So what is taller than a few rows of the device is drawn in
// bands of rows, each clipped to its band: a line has a run or three a row, a stroked outline up to a dozen. The
// bands count rows of the device, so a window on a screen of two or more device pixels a point keeps them as short.
constexpr double kLineBandRows = 16, kShapeBandRows = 8;

// The height in the painter's units of `deviceRows` rows of its device.
double rowsOfTheDevice(const QPainter& painter, double deviceRows) {
    // How many device rows one painter unit spans, which also holds under rotation. At a scale of
    // 2, 8 rows are 4 units; a collapsed transform of scale 0 falls back to the row count itself.
    const double scale = std::hypot(painter.deviceTransform().m12(), painter.deviceTransform().m22());
    return scale > 0 ? deviceRows / scale : deviceRows;
}

// Calls paint once for each band with the whole shape, so the callback must be repeatable and give
// the same picture each time.
void paintInBands(QPainter& painter, const QRectF& bounds, const std::function<void()>& paint) {
    const double band = rowsOfTheDevice(painter, kShapeBandRows);
    if (bounds.height() <= band) {
        paint();
        return;
    }
    // The bands do not overlap, so a half-transparent fill is not laid down twice. Bounds from 0
    // to 20 at scale 1 give bands at 0, 8 and 16.
    for (double top = std::floor(bounds.top()); top < bounds.bottom(); top += band) {
        painter.save();
        // A point wider on both sides so that only the rows are cut, and intersected so that the
        // caller's own clip still holds. The save and restore around it matter: without them the
        // second band would be intersected with the first and come out empty.
        painter.setClipRect(QRectF(bounds.left() - 1, top, bounds.width() + 2, band), Qt::IntersectClip);
        paint();
        painter.restore();
    }
}

void fillAndStroke(QPainter& painter, const VelloraLineSliderDrawing::Shape& shape) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The bounds grow by the full width of the widest stroke, although a stroke reaches only half
    // its width past the path; bounds too small would leave its edge out of the bands.
    const double pen = std::max(shape.strokeWidth, shape.glyphStrokeWidth);
    // A stroke thinner than a pixel of the device is drawn as runs of a pixel or two, and cut at a band's edge it
    // would meet itself at a slightly different place: the glyph's, which comes last, is drawn whole.
    const bool thinGlyphStroke = shape.glyphStrokeWidth < rowsOfTheDevice(painter, 1);
    const QColor glyphFill = CVNColor::cvnColorWithWhite(1, 0.5);
    // The control point rectangle can be larger than the path but not smaller, so no part is
    // missed. An empty glyph adds nothing to the union.
    paintInBands(painter,
                 shape.path.controlPointRect().united(shape.glyph.controlPointRect()).adjusted(-pen, -pen, pen, pen),
                 [&] {
                     // The body goes first and the glyph on top of it, within the same band.
                     painter.setBrush(shape.fill);
                     painter.setPen(QPen(shape.stroke, shape.strokeWidth));
                     painter.drawPath(shape.path);
                     if (!shape.glyph.isEmpty()) {
                         painter.setBrush(glyphFill);
                         // A glyph stroke of 0.25 counts as thin at scales 1 and 2, where a device
                         // row is 1 and 0.5 units, and is left for the pass after the bands. At
                         // scale 4 it is a full row and is drawn here.
                         painter.setPen(thinGlyphStroke ? QPen(Qt::NoPen) : QPen(Qt::white, shape.glyphStrokeWidth));
                         painter.drawPath(shape.glyph);
                     }
                 });
    if (!shape.glyph.isEmpty() && thinGlyphStroke) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, shape.glyphStrokeWidth));
        painter.drawPath(shape.glyph);
    }
    painter.restore();
}

bool validType(int type) {
    return type >= 0 && type <= 7;
}

// The mark ribbon of types 3 to 6; `notchMoved` tells whether a narrow handle's notch was lifted.
QPainterPath markPath(int type, const QRectF& rect, double& width, double strokeWidth, bool* notchMoved) {
    const QRectF f = floored(rect);
    // Handles up to 9 points wide get sharp corners and a half-point stroke in place of the one
    // asked for. The width is handed back through the reference, and handleShapeForType stores it
    // in the shape.
    const bool narrow = rect.width() <= 9;
    const double rho = narrow ? 0 : 2;
    width = narrow ? 0.5 : strokeWidth;
    const double l = f.left() + 0.5, r = f.right() - 0.5, t = f.top() + 0.5, cx = f.center().x();
    const double bottom = f.bottom() - 0.5;
    // Three quarters of the way down. On a sharp-cornered handle the tails below it are held to 4
    // points: at height 20 from y 0 the notch would be 15 and the bottom is 19.5, so it moves to
    // 15.5.
    double notch = f.center().y() + 0.25 * rect.height();
    bool moved = false;
    if (rho == 0 && bottom - notch > 4) {
        notch = bottom - 4;
        moved = true;
    }
    if (notchMoved)
        *notchMoved = moved;
    QPainterPath path;
    path.moveTo(l, notch);
    addArcToPoint(path, QPointF(l, t), QPointF(cx, t), rho);
    addArcToPoint(path, QPointF(r, t), QPointF(r, notch), rho);
    // A loop start keeps only the right tail and a loop end only the left one, the side on which
    // lineXForType puts their line. The other mark types get both tails with the notch between
    // them.
    if (type == MacLineSliderHandleTypeLoopMarkStart) {
        path.lineTo(r, bottom);
        path.lineTo(cx, notch);
        path.lineTo(l, notch);
    } else if (type == MacLineSliderHandleTypeLoopMarkEnd) {
        path.lineTo(r, notch);
        path.lineTo(cx, notch);
        path.lineTo(l, bottom);
        path.lineTo(l, notch);
    } else {
        path.lineTo(r, bottom);
        path.lineTo(cx, notch);
        path.lineTo(l, bottom);
        path.lineTo(l, notch);
    }
    path.closeSubpath();
    return path;
}

QPainterPath skipArrow(const QRectF& rect, bool notchMoved) {
    // The arrow's centre is at 0.6 of the height, or at half of it when the notch was moved.
    const double k = notchMoved ? 1.0 : 1.2;
    const double gx = rect.x() + 0.5 * rect.width(), gy = rect.y() + k * rect.height() / 2;
    const double g = 0.9 * rect.width();
    // A ring between ri and ro, and an arrowhead whose base reaches f beyond it on either side. At
    // width 20: g 18, ro 9, ri 4.5, f 2.25, gg 2.25 and h 4.5, so the base runs from 2.25 to
    // 11.25, which is twice h.
    const double ro = g / 2, ri = g / 4, f = (ro - ri) / 2, gg = ri - f, h = (ro + f - gg) / 2;
    // 198 and 315 degrees. With y growing down the arc starts at the left, passes over the top and
    // ends at the upper right.
    const double a0 = 3.4557519189487724, a1 = 5.497787143782138;
    auto at = [&](double radius, double angle) {
        return QPointF(gx + radius * std::cos(angle), gy + radius * std::sin(angle));
    };
    auto arc = [&](QPainterPath& path, double radius, double from, double to) {
        // Angles grow toward +y (down) here; Qt's grow toward -y.
        const QRectF circle(gx - radius, gy - radius, 2 * radius, 2 * radius);
        // Both the start and the sweep change sign, so a call from a1 to a0 runs backwards, as the
        // inner edge needs.
        path.arcTo(circle, -from * 180 / M_PI, -(to - from) * 180 / M_PI);
    };
    QPainterPath path;
    path.moveTo(at(ri, a0));
    path.lineTo(at(ro, a0));
    arc(path, ro, a0, a1);
    path.lineTo(at(ro + f, a1));
    // The tip lies h past the middle of the base, along the direction in which the arc is
    // travelling at 315 degrees, which is down and to the right in equal parts.
    path.lineTo(at(gg + h, a1) + QPointF(h * 0.7071067811865476, h * 0.7071067811865476));
    path.lineTo(at(gg, a1));
    path.lineTo(at(ri, a1));
    arc(path, ri, a1, a0);
    path.closeSubpath();
    return path;
}

void drawLabel(QPainter& painter, const VelloraLineSliderExtraDrawingData* extra, const QRectF& origin) {
    // Only a null text means no label; an empty text that is not null goes on to be drawn.
    if (!extra || extra->handleText.isNull())
        return;
    // The offsets shift the rectangle and leave its size alone, so a shifted label keeps the
    // handle's full width and height to lay out in.
    const QRectF textRect(origin.x() + extra->horizontalOffset, origin.y() + extra->verticalOffset, origin.width(),
                          origin.height());
    const QFont font = extra->handleFont ? *extra->handleFont : helveticaNeue12();
    CVNStringDrawing::drawInRect(painter, extra->handleText, textRect, font, extra->handleFontColor, !extra->handleFont,
                                 true);
}

} // namespace

VelloraLineSliderDrawing::Shape VelloraLineSliderDrawing::handleShapeForType(int type, const QRectF& rect,
                                                                             double strokeWidth) {
    Shape shape;
    shape.strokeWidth = strokeWidth;
    switch (type) {
    case MacLineSliderHandleTypePlayhead: {
        // A pentagon with rounded top corners and its point at the bottom centre. A rectangle of
        // 20 by 24 at 0,0 gives l 2.5, r 17.5, t 2.5 and b 21.5, with the sides ending at y 12.
        const QRectF i = floored(rect.adjusted(2, 2, -2, -2));
        const double l = i.left() + 0.5, r = i.right() - 0.5, t = i.top() + 0.5, b = i.bottom() - 0.5;
        const double cx = i.center().x(), cy = i.center().y();
        shape.path.moveTo(l, cy);
        shape.path.lineTo(cx, b);
        shape.path.lineTo(r, cy);
        addArcToPoint(shape.path, QPointF(r, t), QPointF(cx, t), 2);
        addArcToPoint(shape.path, QPointF(l, t), QPointF(l, cy), 2);
        shape.path.closeSubpath();
        shape.stroke = XXAppColors::playheadStrokeColor();
        shape.fill = XXAppColors::playheadFillColor();
        break;
    }
    case MacLineSliderHandleTypeLoopA:
    case MacLineSliderHandleTypeLoopB: {
        const QRectF o = floored(rect);
        // The body is 3 points shorter than the rectangle at the top and at the bottom; the
        // corners of radius 3 flare out into that space along the straight side.
        const QRectF i = o.adjusted(0, 3, 0, -3);
        const double l = i.left() + 0.5, r = i.right() - 0.5, t = i.top() + 0.5, b = i.bottom() + 0.5;
        const double cx = i.center().x(), cy = i.center().y();
        const double top = o.top() - 0.5, bottom = o.bottom() + 0.5;
        // A has its straight side on the right and B mirrors it on the left. For A the last
        // rounding ends exactly at `bottom`, 3 below b, and closing the path draws the straight
        // side back up to the start.
        if (type == MacLineSliderHandleTypeLoopA) {
            shape.path.moveTo(r, top);
            addArcToPoint(shape.path, QPointF(r, t), QPointF(cx, t), 3);
            addArcToPoint(shape.path, QPointF(l, t), QPointF(l, cy), 3);
            addArcToPoint(shape.path, QPointF(l, b), QPointF(cx, b), 3);
            addArcToPoint(shape.path, QPointF(r, b), QPointF(r, bottom), 3);
        } else {
            shape.path.moveTo(l, top);
            addArcToPoint(shape.path, QPointF(l, t), QPointF(cx, t), 3);
            addArcToPoint(shape.path, QPointF(r, t), QPointF(r, cy), 3);
            addArcToPoint(shape.path, QPointF(r, b), QPointF(cx, b), 3);
            addArcToPoint(shape.path, QPointF(l, b), QPointF(l, bottom), 3);
        }
        shape.path.closeSubpath();
        shape.stroke = AppColors::loopStrokeColor();
        shape.fill = XXAppColors::loopFillColor();
        break;
    }
    case MacLineSliderHandleTypeMark:
    case MacLineSliderHandleTypeSkipMark:
    case MacLineSliderHandleTypeLoopMarkStart:
    case MacLineSliderHandleTypeLoopMarkEnd: {
        bool notchMoved = false;
        // Passes the shape's own stroke width as the result, so a narrow handle's thinner stroke
        // replaces the one set at the top.
        shape.path = markPath(type, rect, shape.strokeWidth, strokeWidth, &notchMoved);
        if (type == MacLineSliderHandleTypeMark) {
            shape.stroke = XXAppColors::audioMarkStrokeColor();
            shape.fill = XXAppColors::audioMarkFillColor();
        } else if (type == MacLineSliderHandleTypeSkipMark) {
            shape.stroke = XXAppColors::skipMarkStrokeColor();
            shape.fill = XXAppColors::skipMarkFillColor();
            shape.glyph = skipArrow(rect, notchMoved);
            // The glyph is 0.9 of the width: 10 wide gives 9 and the hairline, 12 wide gives 10.8
            // and the shape's own stroke.
            shape.glyphStrokeWidth = 0.9 * rect.width() < 10 ? 0.25 : shape.strokeWidth;
        } else {
            shape.stroke = XXAppColors::loopMarkStrokeColor();
            shape.fill = XXAppColors::loopMarkFillColor();
        }
        break;
    }
    case MacLineSliderHandleTypeRepeatPoint: {
        // Corners of radius 1 below a width of 20, otherwise 2. Only the two left corners are
        // rounded; the right side runs to a point at mid-height.
        const double rho = rect.width() < 20 ? 1 : 2;
        const QRectF i = floored(rect.adjusted(1, 0, -1, 0));
        const double l = i.left() + 0.5, r = i.right() - 0.5, t = i.top() + 0.5, b = i.bottom() - 0.5;
        const double cx = i.center().x(), cy = i.center().y();
        shape.path.moveTo(cx, b);
        shape.path.lineTo(r, cy);
        shape.path.lineTo(cx, t);
        addArcToPoint(shape.path, QPointF(l, t), QPointF(l, cy), rho);
        addArcToPoint(shape.path, QPointF(l, b), QPointF(cx, b), rho);
        shape.path.closeSubpath();
        shape.stroke = XXAppColors::startPositionStrokeColor();
        shape.fill = XXAppColors::startPositionFillColor();
        break;
    }
    // Leaves the path empty. Blocks from handleDrawingBlockForType do not get here, since it turns
    // such types away first.
    default:
        break;
    }
    return shape;
}

VelloraLineSliderDrawing::DrawBlock VelloraLineSliderDrawing::handleDrawingBlockForType(int type) {
    // An unknown type gives an empty block, so the caller has to test it before calling.
    if (!validType(type))
        return {};
    return [type](QPainter& painter, const VelloraLineSliderExtraDrawingData* extra, const QRectF& rect,
                  double strokeWidth) {
        const Shape shape = handleShapeForType(type, rect, strokeWidth);
        fillAndStroke(painter, shape);
        // Only marks and loop marks read the extra data. Loop handles draw a fixed letter, and the
        // playhead, skip mark and repeat point draw no text.
        if (type == MacLineSliderHandleTypeLoopA || type == MacLineSliderHandleTypeLoopB) {
            // The same inset as the body in handleShapeForType; a change to one needs the other,
            // or the letter leaves the middle of the handle.
            const QRectF i = floored(rect).adjusted(0, 3, 0, -3);
            CVNStringDrawing::drawInRect(
                painter, type == MacLineSliderHandleTypeLoopA ? QStringLiteral("A") : QStringLiteral("B"), i,
                helveticaNeue12(), XXAppColors::loopLabelColor(), true, true);
        } else if (type == MacLineSliderHandleTypeMark) {
            drawLabel(painter, extra, floored(rect));
        } else if (type == MacLineSliderHandleTypeLoopMarkStart || type == MacLineSliderHandleTypeLoopMarkEnd) {
            drawLabel(painter, extra, rect);
        }
    };
}

double VelloraLineSliderDrawing::lineXForType(int type, const QRectF& r) {
    switch (type) {
    case MacLineSliderHandleTypeLoopA:
        return r.x() + r.width() - 0.5;
    case MacLineSliderHandleTypeLoopB:
        return r.x() - 0.5;
    case MacLineSliderHandleTypeLoopMarkStart:
    case MacLineSliderHandleTypeRepeatPoint:
        return r.x() + r.width() + 0.5;
    case MacLineSliderHandleTypeLoopMarkEnd:
        return r.x() + 0.5;
    default:
        return r.x() + std::floor(r.width() / 2) + 0.5;
    }
}

QColor VelloraLineSliderDrawing::lineColorForType(int type) {
    switch (type) {
    case MacLineSliderHandleTypePlayhead:
        return XXAppColors::playheadStrokeColor();
    case MacLineSliderHandleTypeMark:
        return XXAppColors::audioMarkLineHandleColor();
    case MacLineSliderHandleTypeSkipMark:
        return XXAppColors::skipMarkLineHandleColor();
    case MacLineSliderHandleTypeRepeatPoint:
        return XXAppColors::startPositionFillColor();
    // The loop handles A and B land here too and share the colour of the loop marks.
    default:
        return XXAppColors::loopMarkLineHandleColor();
    }
}

VelloraLineSliderDrawing::DrawBlock VelloraLineSliderDrawing::lineDrawingBlockForType(int type) {
    if (!validType(type))
        return {};
    return [type](QPainter& painter, const VelloraLineSliderExtraDrawingData*, const QRectF& rect, double width) {
        const double x = lineXForType(type, rect);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // The line with flat caps is this rectangle, filled in bands of rows (see paintInBands).
        const QRectF line(x - width / 2, rect.y(), width, rect.height());
        const QColor color = lineColorForType(type);
        const double band = rowsOfTheDevice(painter, kLineBandRows);
        for (double top = line.top(); top < line.bottom();) {
            // Bands end at multiples of the band height, not at steps from the line's top: from 5
            // with bands of 16 they end at 16, 32 and so on. The edges therefore stay put while
            // the line moves, and a top already on an edge still advances by a full band.
            const double bottom = std::min(line.bottom(), std::floor(top / band + 1) * band);
            painter.fillRect(QRectF(line.left(), top, line.width(), bottom - top), color);
            top = bottom;
        }
        painter.restore();
    };
}

// For each named type the first number matches the side where lineXForType puts the line: 1 for
// the right edge, 0.5 for the middle, 0 for the left. Change the two together.
QPointF VelloraLineSliderDrawing::handlePositionForType(int type) {
    switch (type) {
    case MacLineSliderHandleTypePlayhead:
        return {0.5, 0.4};
    case MacLineSliderHandleTypeLoopA:
        return {1.0, 1.0};
    case MacLineSliderHandleTypeLoopB:
        return {0.0, 1.0};
    case MacLineSliderHandleTypeMark:
    case MacLineSliderHandleTypeSkipMark:
        return {0.5, 0.0};
    case MacLineSliderHandleTypeLoopMarkStart:
        return {1.0, 0.0};
    case MacLineSliderHandleTypeLoopMarkEnd:
        return {0.0, 0.0};
    case MacLineSliderHandleTypeRepeatPoint:
        return {1.0, 0.5};
    default:
        return {0.0, 0.0};
    }
}
