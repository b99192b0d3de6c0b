#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

class QPainter;

// Image helpers: loading with a fallback, PNG forms, drawing shortcuts, tinted copies and layer contents.
namespace CVNImageEnhancements {
// Application images are registered by name (drawn artwork) or found as ":/images/<name>.png".
void registerImage(const QString& name, const QImage& image);
QImage imageNamed(const QString& name);
QImage imageNamedOrDefault(const QString& name, const QImage& defaultImage);
// Null images when the data or file is no image.
QImage imageWithData(const QByteArray& data);
QImage cvnImageWithContentsOfURL(const QUrl& url);
QImage imageWithContentsOfFile(const QString& path);
QImage bitmapRep(const QImage& image);
QByteArray pngRepresentation(const QImage& image);
void drawAtPoint(QPainter& painter, const QImage& image, const QPointF& point);
// Flipped: the context's y axis grows downwards (the toolkit's views); otherwise the image is drawn upside down
// relative to it, as in an unflipped context.
void drawInRect(QPainter& painter, const QImage& image, const QRectF& rect, bool flipped);
// The image's shape filled with the colour: its alpha kept, the colour everywhere it has content.
QImage cvnImageWithColor(const QImage& image, const QColor& color);
// Contents for a layer at the given backing scale (0 is taken as 1).
QImage cvnLayerContentsForContentsScale(const QImage& image, double scale);
} // namespace CVNImageEnhancements

// Text drawing and measuring with a font and colour in one call.
namespace CVNStringDrawing {
enum LineBreakMode { WordWrapping = 0, CharWrapping = 1, Clipping = 2 };
enum TextAlignment { AlignLeft = 0, AlignRight = 1, AlignCenter = 2, AlignJustified = 3, AlignNatural = 4 };

// Draws at the point (its top left); returns the size measured before drawing.
QSizeF drawAtPoint(QPainter& painter, const QString& string, const QPointF& point, const QFont& font,
                   const QColor& color);
// The size the string needs within `size`, width and height rounded up to whole points. A null font measures with
// the 12-point system font.
QSizeF cvnSizeWithFont(const QString& string, const QFont* font, const QSizeF& size, int lineBreakMode,
                       int alignment);
QSizeF cvnSizeWithFont(const QString& string, const QFont* font, const QSizeF& size);
QSizeF cvnSizeWithFont(const QString& string, const QFont* font);
// The factor that fits `size` into `area`, the padding taken once from each dimension.
float scaleToAspectFit(const QSizeF& size, const QSizeF& area, float padding);
QFont fontSizedForAreaSize(const QString& string, const QSizeF& area, const QFont& font);
// Centred in the rectangle; auto-sizing fits the font to the rectangle; vertical centring moves the text down.
void drawInRect(QPainter& painter, const QString& string, const QRectF& rect, const QFont& font, const QColor& color,
                bool autoSizeFont = true, bool centerVertically = true);
// The rectangle the centred drawing uses (for tests and hit areas).
QRectF centeredTextRect(const QString& string, const QRectF& rect, const QFont& font);
// Geometry as text: "{{x, y}, {w, h}}" and "{a, b}", one decimal each.
QString stringFromRect(const QRectF& rect);
QString stringFromPoint(const QPointF& point);
QString stringFromSize(const QSizeF& size);
} // namespace CVNStringDrawing

namespace CVNFonts {
// A font whose family the font database reports as fixed-pitch: the system's fixed font when it is one, else the
// first common monospace family installed. fontconfig's "monospace" alias may name a family Qt does not report as
// fixed-pitch (so its glyphs need not line up); the first fixed-pitch family found is kept for the process.
QFont fixedPitchFont(double pointSize);
} // namespace CVNFonts
