/*
 * Paints the handles and lines of the filter controls and keeps each picture under its name.
 * image() calls make() on the first request for a name, make() picks shape and colours, and the
 * shape functions draw in points on a transparent canvas of doubled resolution. The cache is a
 * static hash without a lock, so calls must not overlap on different threads.
 */
#include "ui/equalizer/CVNEqualizerHandleImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kScale = 2.0;

QImage canvas(double w, double h) {
    QImage image(int(w * kScale), int(h * kScale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before a painter opens the image, so that drawing is in points: canvas(18, 18) holds 36
    // by 36 pixels but counts as 18 by 18.
    image.setDevicePixelRatio(kScale);
    return image;
}

QImage disc(double size, const QColor& fill, const QColor& ring, bool hollow) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the ring's pen. At size 18 the ring's rectangle is 15 wide, and a
    // hollow disc gets a dot of 15 - 8 = 7 inside it.
    const QRectF r(1.5, 1.5, size - 3, size - 3);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(hollow ? QBrush(Qt::NoBrush) : QBrush(fill));
    p.drawEllipse(r);
    if (hollow) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(r.adjusted(4, 4, -4, -4));
    }
    return image;
}

// Points right; the left handle shows it turned half way round.
QImage sideHandle(const QColor& fill) {
    QImage image = canvas(8, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(1, 2);
    path.lineTo(7, 8);
    path.lineTo(1, 14);
    path.closeSubpath();
    p.setPen(QPen(QColor(20, 20, 20, 160), 0.75));
    p.setBrush(fill);
    p.drawPath(path);
    return image;
}

QImage line(double w, double h) {
    QImage image = canvas(w, h);
    // Filling ignores the pixel ratio and covers all the pixels, 16 by 2 for a line of 8 by 1.
    image.fill(QColor(235, 235, 235, 210));
    return image;
}

QImage make(const QString& name) {
    const QColor active(90, 200, 255), selected(255, 200, 60), bypassed(140, 140, 140), ring(250, 250, 250);
    if (name == QLatin1String("handle_eq_enabled"))
        return disc(18, active, ring, false);
    if (name == QLatin1String("handle_eq_disabled"))
        return disc(18, bypassed, QColor(180, 180, 180), true);
    if (name == QLatin1String("handle_eq_selected"))
        return disc(18, selected, ring, false);
    if (name == QLatin1String("handle_eq_bypassed"))
        return disc(18, selected, QColor(200, 200, 200), true);
    if (name == QLatin1String("handle_eq_pressed"))
        return disc(18, QColor(255, 255, 255), selected, false);
    if (name == QLatin1String("handle_eq_enabled_ipad"))
        return disc(28, active, ring, false);
    if (name == QLatin1String("handle_eq_bw_right"))
        return sideHandle(QColor(230, 230, 230));
    if (name == QLatin1String("handle_eq_bw_right_pressed"))
        return sideHandle(selected);
    if (name == QLatin1String("line_eq_bw_horizontal"))
        return line(8, 1);
    if (name == QLatin1String("line_eq_bw_vertical"))
        return line(1, 8);
    return {};
}

} // namespace

QImage CVNEqualizerHandleImages::image(const QString& name) {
    static QHash<QString, QImage> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, make(name));
    // An unknown name's null image is cached as well, and QImage shares its pixels, so returning a
    // copy is cheap.
    return *it;
}
