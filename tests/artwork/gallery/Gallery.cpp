// Renders every icon and the logo to one PNG sheet per device pixel ratio, for looking at the artwork.
#include "artwork/CVNIconDrawings.h"
#include "artwork/VelloraLogoDrawing.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

constexpr double kWidth = 760;
constexpr double kCell = 40;

QSizeF iconSize(const QString& name) {
    if (name == "DrawIconShuffle")
        return {16, 12};
    if (name == "DrawIconPlayNext" || name == "DrawIconCloud")
        return {16, 16};
    if (name == "DrawIconUpNextList")
        return {20, 20};
    return {20, 16};
}

void drawLabel(QPainter& painter, const QRectF& box, const QString& text) {
    QFont font = painter.font();
    font.setPixelSize(6);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWrapAnywhere, text);
}

// Icons in rows, in the colours of a plain and of a pressed button.
double drawIcons(QPainter& painter, double top) {
    const QColor colours[] = {QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1), QColor::fromRgbF(0.2f, 0.45f, 0.95f, 1)};
    const int perRow = int(kWidth / kCell);
    int index = 0;
    double y = top;
    for (const QColor& colour : colours) {
        for (const CVNIconDrawingEntry& entry : allIconDrawings()) {
            const double x = (index % perRow) * kCell;
            y = top + (index / perRow) * kCell;
            const QSizeF size = iconSize(QLatin1String(entry.name));
            const QRectF frame(x + (kCell - size.width()) / 2, y + 4, size.width(), size.height());
            painter.save();
            entry.function(painter, colour, frame);
            painter.restore();
            drawLabel(painter, QRectF(x, y, kCell, kCell - 1), QString(entry.name).mid(8));
            ++index;
        }
        index = ((index + perRow - 1) / perRow) * perRow;
    }
    return top + (index / perRow) * kCell + 10;
}

QImage renderSheet(double scale) {
    const double height = 640;
    QImage sheet(int(kWidth * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(scale);
    sheet.fill(QColor::fromRgbF(0.85f, 0.85f, 0.85f, 1));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing, true);
    double y = drawIcons(painter, 10);
    painter.save();
    painter.translate(10, y);
    DrawVelloraLogo(painter);
    painter.restore();
    return sheet;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELLORA_GALLERY_DIR);
    for (double scale : {1.0, 2.0}) {
        const QString path = QStringLiteral("%1/gallery@%2x.png").arg(folder).arg(int(scale));
        if (!renderSheet(scale).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
