#include "artwork/VelloraLogoDrawing.h"

#include "artwork/CVNIconPath.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <cmath>

using artwork::IconPath;

namespace {

constexpr double kPi = 3.14159265358979323846;
const QPointF kEmblemCentre(34.234, 38.742);

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

QGradientStops greyStops() { return {{0.0, rgb(0.796, 0.796, 0.796)}, {1.0, rgb(0.933, 0.933, 0.933)}}; }
QGradientStops orangeStops() {
    return {{0.0, rgb(1.0, 0.792, 0.094)}, {0.555, rgb(0.894, 0.373, 0.071)}, {1.0, rgb(0.663, 0.22, 0.0)}};
}

// Fills the clip with a gradient drawn in the given space; the pad spread extends it both ways.
void fillClipped(QPainter& painter, const QPainterPath& clip, const QTransform& space, const QGradient& gradient) {
    painter.save();
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setTransform(space, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    const QRectF everything = space.inverted().mapRect(clip.boundingRect().adjusted(-2, -2, 2, 2));
    painter.drawRect(everything);
    painter.restore();
}

QLinearGradient greyGradient(QPointF from, QPointF to) {
    QLinearGradient gradient(from, to);
    gradient.setStops(greyStops());
    return gradient;
}

// One tick of the gauge: a thin quadrilateral pointing at the emblem's centre.
QPainterPath tick(double angleDeg, double middleRadius, double length, double width) {
    const double a = angleDeg * kPi / 180.0;
    const QPointF radial(std::cos(a), -std::sin(a));
    const QPointF across(-radial.y(), radial.x());
    const QPointF inner = kEmblemCentre + (middleRadius - length / 2) * radial;
    const QPointF outer = kEmblemCentre + (middleRadius + length / 2) * radial;
    QPainterPath path;
    path.moveTo(inner + width / 2 * across);
    path.lineTo(outer + width / 2 * across);
    path.lineTo(outer - width / 2 * across);
    path.lineTo(inner - width / 2 * across);
    path.closeSubpath();
    return path;
}

// The 51 ticks split into the blue left end, the grey middle and the red right end.
void gaugeTicks(QPainterPath& blue, QPainterPath& grey, QPainterPath& red) {
    constexpr int kTicks = 51;
    constexpr double kFirst = 13.9, kLast = 166.1;
    for (int i = 0; i < kTicks; ++i) {
        const double angle = kFirst + i * (kLast - kFirst) / (kTicks - 1);
        const bool isLong = i % 5 == 0;
        const QPainterPath one = isLong ? tick(angle, 27.1, 6.25, 0.54) : tick(angle, 29.2, 2.03, 0.41);
        (i < 6 ? red : i >= kTicks - 6 ? blue : grey).addPath(one);
    }
}

// The word mark's letters as centrelines; stroked with round ends they become rounded lower-case letters.
QPainterPath wordMarkCentreLines() {
    constexpr double top = 32.8, base = 69.8, ascender = 7.7, r = 18.5, mid = 51.3, gap = 5.9;
    QPainterPath lines;
    double x = 81.3; // left edge of the first centreline: faces start 6 points further left
    auto bowl = [&](double cx) { lines.addEllipse(QPointF(cx, mid), r, r); };
    // v
    lines.moveTo(x, top);
    lines.lineTo(x + 16, base);
    lines.lineTo(x + 32, top);
    x += 32 + 12 + gap;
    // e: the bar, then the bowl open at the lower right
    const double ecx = x + r;
    lines.moveTo(ecx - r, mid);
    lines.lineTo(ecx + r, mid);
    lines.arcTo(QRectF(ecx - r, mid - r, 2 * r, 2 * r), 0, 320);
    x += 2 * r + 12 + gap;
    // l l
    for (int i = 0; i < 2; ++i) {
        lines.moveTo(x, ascender);
        lines.lineTo(x, base);
        x += 12 + gap;
    }
    // o
    bowl(x + r);
    x += 2 * r + 12 + gap;
    // r
    lines.moveTo(x, top);
    lines.lineTo(x, base);
    lines.moveTo(x, mid);
    lines.cubicTo(x, top + 6, x + 8, top, x + 22, top);
    x += 22 + 12 + gap;
    // a: the bowl and its stem at the right
    bowl(x + r);
    lines.moveTo(x + 2 * r, top);
    lines.lineTo(x + 2 * r, base);
    return lines;
}

QPainterPath strokedLetters(double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(wordMarkCentreLines()).simplified();
}

} // namespace

void DrawVelloraLogo(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    // 1. Emblem rim.
    const QPainterPath rim = IconPath::parse("M34.234 4.508 C15.028 4.604 -0.096 19.134 0 38.742 "
                                             "C0.093 57.647 14.208 73.01 34.234 72.975 L68.467 72.975 L68.467 38.742 "
                                             "C68.467 18.933 53.34 4.414 34.234 4.508 Z");
    fillClipped(painter, rim, {}, greyGradient({34.234, 66.862}, {24.453, 5.731}));

    // 2. Emblem face with the slanted radial orange gradient.
    const QPainterPath face = IconPath::parse("M50.228 70.53 L66.022 70.53 L66.022 38.742 "
                                              "C66.022 21.185 51.79 6.953 34.234 6.953 "
                                              "C16.677 6.953 2.445 21.185 2.445 38.742 "
                                              "C2.445 56.298 16.677 70.53 34.234 70.53 Z");
    QRadialGradient radial(QPointF(137.445, 494.203), 35.899);
    radial.setStops(orangeStops());
    fillClipped(painter, face, QTransform(1.377, 1.443, -1.154, 1.101, 415.514, -735.576), radial);

    // 3 to 5. The gauge: blue left end, grey middle at reduced opacity, red right end.
    QPainterPath blue, grey, red;
    gaugeTicks(blue, grey, red);
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgb(0.475, 0.698, 1.0));
    painter.drawPath(blue);
    painter.save();
    painter.setOpacity(0.745);
    fillClipped(painter, grey, {}, greyGradient({47.683, 68.085}, {28.121, 6.953}));
    painter.restore();
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgb(0.843, 0.255, 0.255));
    painter.drawPath(red);

    // 6. The needle: an eighth note, seven cubic segments.
    const QPainterPath needle = IconPath::parse("M23.23 11.844 C29 14 39 21 40 30 C36.5 26 31.5 23.5 27.6 22.4 "
                                                "C29.5 32 32 43 34.2 52.4 C41.5 50.5 48.6 54 48.8 60 "
                                                "C49 66.5 41 70.2 34 68.8 C27.5 67.5 25.5 60 30.8 55.4 "
                                                "C27.5 41 24.5 26 23.23 11.844 Z");
    fillClipped(painter, needle, {}, greyGradient({37.902, 65.64}, {33.795, 12.826}));

    // 7. Word mark rim, 1.5 points wider than the faces all round.
    const QTransform rimSpace(0.981, 0, 0, 0.98, -1645.136, -335.684);
    fillClipped(painter, strokedLetters(15.0), rimSpace,
                greyGradient({1859.505, 421.95}, {1859.505, 341.58}));

    // 8. Word mark faces.
    QLinearGradient faceGradient(QPointF(-1204.122, 4137.903), QPointF(-1203.056, 4455.476));
    faceGradient.setStops(orangeStops());
    fillClipped(painter, strokedLetters(12.0), QTransform(0.245, 0, 0, 0.244, 465.994, -1009.228), faceGradient);

    painter.restore();
}
