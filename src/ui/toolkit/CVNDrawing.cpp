/*
 * Loads, converts, tints and draws images, measures and draws text, and picks a fixed-pitch font.
 * Image lookups try a process-wide table before the Qt resources, and a failed load comes back as
 * a null image, which the helpers that build new images pass on. Boxed text goes through three
 * steps: fit the font size, measure the wrapped text with that font, then draw it in the shifted
 * rectangle. Each step relies on the one before, so the wrap rule used for centring has to match
 * the one used for drawing.
 */
#include "ui/toolkit/CVNDrawing.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace CVNImageEnhancements {

namespace {
// A function-local static is built on first use, so an image can be registered even while other
// globals are being initialised. The table has no lock, so callers must not change it from several
// threads at once.
QHash<QString, QImage>& registry() {
    static QHash<QString, QImage> images;
    return images;
}
// Limits the encoded bytes, not the decoded pixels; exactly 64 MiB is still accepted.
constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;
} // namespace

// A second registration under the same name replaces the first. A null image registered here also
// hides a resource of that name.
void registerImage(const QString& name, const QImage& image) { registry().insert(name, image); }

QImage imageNamed(const QString& name) {
    if (name.isEmpty())
        return {};
    // Registered artwork wins over a resource of the same name. When neither exists, the QImage
    // built from the missing resource is null.
    if (auto it = registry().constFind(name); it != registry().constEnd())
        return *it;
    return QImage(QStringLiteral(":/images/%1.png").arg(name));
}

QImage imageNamedOrDefault(const QString& name, const QImage& defaultImage) {
    const QImage image = imageNamed(name);
    return image.isNull() ? defaultImage : image;
}

QImage imageWithData(const QByteArray& data) {
    if (data.isEmpty() || data.size() > kMaxImageBytes)
        return {};
    return QImage::fromData(data);
}

QImage imageWithContentsOfFile(const QString& path) {
    QFile file(path);
    // The size is tested before readAll, so an oversized file is turned away without being read
    // into memory; imageWithData then tests what was really read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxImageBytes)
        return {};
    return imageWithData(file.readAll());
}

QImage cvnImageWithContentsOfURL(const QUrl& url) {
    // Only local files: images are never fetched from the network here.
    return url.isLocalFile() ? imageWithContentsOfFile(url.toLocalFile()) : QImage();
}

QImage bitmapRep(const QImage& image) {
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QByteArray pngRepresentation(const QImage& image) {
    QByteArray data;
    const QImage bitmap = bitmapRep(image);
    if (bitmap.isNull())
        return data;
    // The buffer writes straight into data, so data has to be declared first and outlive it.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    bitmap.save(&buffer, "PNG");
    return data;
}

void drawAtPoint(QPainter& painter, const QImage& image, const QPointF& point) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(point, image);
    painter.restore();
}

void drawInRect(QPainter& painter, const QImage& image, const QRectF& rect, bool flipped) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (flipped) {
        painter.drawImage(rect, image);
    } else {
        // Moves the origin to the rectangle's bottom left and turns y upwards. With top 10 and
        // height 20, local y 0 lands at 30 and local y 20 at 10, so the image's first row ends up
        // at the bottom.
        painter.translate(rect.left(), rect.bottom());
        painter.scale(1, -1);
        painter.drawImage(QRectF(0, 0, rect.width(), rect.height()), image);
    }
    painter.restore();
}

QImage cvnImageWithColor(const QImage& image, const QColor& color) {
    if (image.isNull())
        return {};
    QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(image.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    // The copy has the source's pixel ratio, so the painter works in logical units: 200 pixels at
    // ratio 2 are filled as 100 units.
    const QRectF r(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio());
    p.drawImage(r, image);
    // SourceIn keeps the colour only in proportion to the alpha already painted, so the image must
    // be drawn first. A half-transparent pixel under opaque red becomes half-transparent red.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(r, color);
    p.end();
    return tinted;
}

QImage cvnLayerContentsForContentsScale(const QImage& image, double scale) {
    if (image.isNull())
        return {};
    // An image of 300 pixels at ratio 2 is 150 points wide; a scale of 1.5 becomes 2 and gives 300
    // pixels again. Zero and negative scales count as 1.
    const double s = scale > 0 ? std::ceil(scale) : 1.0; // whole scales, as the images recommend
    const QSizeF points = QSizeF(image.size()) / image.devicePixelRatio();
    QImage contents = image.scaled((points * s).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    contents.setDevicePixelRatio(s);
    return contents;
}

} // namespace CVNImageEnhancements

namespace CVNStringDrawing {

namespace {
QFont fontOrSystem(const QFont* font) {
    if (font)
        return *font;
    QFont system = QApplication::font();
    system.setPointSizeF(12);
    return system;
}

// AlignNatural and unknown values fall through to left.
int qtAlignment(int alignment) {
    switch (alignment) {
    case AlignRight:
        return Qt::AlignRight;
    case AlignCenter:
        return Qt::AlignHCenter;
    case AlignJustified:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeft;
    }
}

// Without a wrap flag, as for Clipping, only line breaks in the string itself start new lines.
QRectF boundingRect(const QString& string, const QFont& font, const QSizeF& size, int lineBreakMode, int alignment) {
    int flags = qtAlignment(alignment) | Qt::AlignTop;
    if (lineBreakMode == WordWrapping)
        flags |= Qt::TextWordWrap;
    else if (lineBreakMode == CharWrapping)
        flags |= Qt::TextWrapAnywhere;
    QFontMetricsF metrics(font);
    QRectF r = metrics.boundingRect(QRectF(QPointF(0, 0), size), flags, string);
    // The last visible line is cut off at the limit.
    return QRectF(r.topLeft(), QSizeF(std::min(r.width(), size.width()), std::min(r.height(), size.height())));
}
} // namespace

QSizeF drawAtPoint(QPainter& painter, const QString& string, const QPointF& point, const QFont& font,
                   const QColor& color) {
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(string), metrics.height());
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(point, size), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, string);
    painter.restore();
    return size;
}

QSizeF cvnSizeWithFont(const QString& string, const QFont* font, const QSizeF& size, int lineBreakMode,
                       int alignment) {
    const QRectF r = boundingRect(string, fontOrSystem(font), size, lineBreakMode, alignment);
    return QSizeF(std::ceil(r.width()), std::ceil(r.height()));
}

QSizeF cvnSizeWithFont(const QString& string, const QFont* font, const QSizeF& size) {
    return cvnSizeWithFont(string, font, size, WordWrapping, AlignNatural);
}

QSizeF cvnSizeWithFont(const QString& string, const QFont* font) {
    // The large limit stands in for "unbounded"; text wider than 4096 still wraps.
    return cvnSizeWithFont(string, font, QSizeF(4096, 4096));
}

// For size 50 x 20, area 102 x 22 and padding 2 the factors are 2 and 1, so the result is 1. A
// zero size divides by zero and an area smaller than the padding gives a negative factor, so
// callers check the result.
float scaleToAspectFit(const QSizeF& size, const QSizeF& area, float padding) {
    const float sx = float((area.width() - padding) / size.width());
    const float sy = float((area.height() - padding) / size.height());
    return std::min(sx, sy);
}

QFont fontSizedForAreaSize(const QString& string, const QSizeF& area, const QFont& font) {
    QFont twelve(font);
    twelve.setPointSizeF(12);
    // Measures at 12 points and assumes that text grows in proportion to the point size: a factor
    // of 1.5 gives 18 points.
    const QSizeF measured = cvnSizeWithFont(string, &twelve);
    const float scale = scaleToAspectFit(measured, area, 2.0f);
    QFont sized(font);
    // A factor that is infinite, NaN, zero or negative is no usable font size; the caller's size
    // then stays.
    if (std::isfinite(scale) && scale > 0)
        sized.setPointSizeF(12.0 * scale);
    return sized;
}

QRectF centeredTextRect(const QString& string, const QRectF& rect, const QFont& font) {
    const QRectF r = boundingRect(string, font, rect.size(), CharWrapping, AlignCenter);
    const double h = std::ceil(r.height());
    QRectF moved = rect;
    // A rectangle 40 high with text 15 high gives floor(12.5) - 1, so the text starts 11 lower.
    // Text that fills the height exactly moves up by 1.
    moved.translate(0, double(std::floor(float((rect.height() - h) * 0.5f))) - 1.0);
    return moved;
}

void drawInRect(QPainter& painter, const QString& string, const QRectF& rect, const QFont& font, const QColor& color,
                bool autoSizeFont, bool centerVertically) {
    // The font has to be settled first, because centring measures the text with it.
    const QFont used = autoSizeFont ? fontSizedForAreaSize(string, rect.size(), font) : font;
    const QRectF target = centerVertically ? centeredTextRect(string, rect, used) : rect;
    painter.save();
    painter.setFont(used);
    painter.setPen(color);
    painter.drawText(target, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, string);
    painter.restore();
}

QString stringFromRect(const QRectF& r) {
    return QString::asprintf("{{%1.1f, %1.1f}, {%1.1f, %1.1f}}", r.x(), r.y(), r.width(), r.height());
}
QString stringFromPoint(const QPointF& p) { return QString::asprintf("{%1.1f, %1.1f}", p.x(), p.y()); }
QString stringFromSize(const QSizeF& s) { return QString::asprintf("{%1.1f, %1.1f}", s.width(), s.height()); }

} // namespace CVNStringDrawing

namespace CVNFonts {

namespace {
// Tries the system font's requested family, then the one it resolves to, then the common names,
// then any installed fixed-pitch family that is not private. If all fail, the system name is
// returned even though it was not reported as fixed-pitch.
QString fixedPitchFamily() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QStringList candidates{system.family(), QFontInfo(system).family()};
    candidates << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono") << QStringLiteral("Noto Mono")
               << QStringLiteral("Ubuntu Mono") << QStringLiteral("Hack") << QStringLiteral("Source Code Pro")
               << QStringLiteral("Nimbus Mono PS") << QStringLiteral("FreeMono") << QStringLiteral("Courier New");
    for (const QString& family : std::as_const(candidates))
        if (!family.isEmpty() && QFontDatabase::hasFamily(family) && QFontDatabase::isFixedPitch(family))
            return family;
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : installed)
        if (!QFontDatabase::isPrivateFamily(family) && QFontDatabase::isFixedPitch(family))
            return family;
    return system.family();
}
} // namespace

QFont fixedPitchFont(double pointSize) {
    // Searched once, on the first call, which needs a running GUI application for the font
    // database. Fonts installed later are not noticed.
    static const QString family = fixedPitchFamily();
    QFont font(family);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setFixedPitch(true);
    // QFont does not accept a size of zero or less, so the default size is kept then.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

} // namespace CVNFonts
