// Draws the application icons (the logo's emblem on a rounded tile) as PNG files for the icon theme, at build time.
#include "artwork/VelloraLogoDrawing.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {
// The emblem's box in the logo's coordinates (the word mark lies to its right).
const QRectF kEmblem(-2, -1, 74, 81);

QImage icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = size * 0.06;
    const QRectF tile(inset, inset, size - 2 * inset, size - 2 * inset);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, size * 0.18, size * 0.18);
    QLinearGradient background(tile.topLeft(), tile.bottomLeft());
    background.setColorAt(0, QColor(58, 58, 62));
    background.setColorAt(1, QColor(24, 24, 27));
    painter.fillPath(rounded, background);
    // The emblem fitted into the tile with a margin.
    const double scale = (tile.height() * 0.82) / kEmblem.height();
    painter.translate(tile.center());
    painter.scale(scale, scale);
    painter.translate(-kEmblem.center());
    painter.setClipRect(kEmblem);
    DrawVelloraLogo(painter);
    return image;
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = out.filePath(QStringLiteral("%1x%1/apps").arg(size));
        QDir().mkpath(folder);
        if (!icon(size).save(QDir(folder).filePath(QStringLiteral("com.corvanetech.Vellora.png"))))
            return 1;
    }
    return 0;
}
