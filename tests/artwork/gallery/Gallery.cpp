// Renders every button type in every state, the knobs at several values, every icon and the logo to one PNG sheet
// per device pixel ratio (1x and 2x), for looking at the artwork.
#include "artwork/CVNArtworkInstall.h"
#include "artwork/CVNIconDrawings.h"
#include "artwork/VelloraLogoDrawing.h"
#include "ui/toolkit/VelloraKnobSlider.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

// The sheet is 760 by 1010 in logical units, and renderSheet multiplies both by the scale. With
// cells of 40 the icon grid gets 760 / 40 = 19 columns.
constexpr double kWidth = 760;
constexpr double kCell = 40;

// Sizes are chosen by the exact name in the icon table. A name not listed here, including a
// renamed one, gets 20 x 16 without any message.
QSizeF iconSize(const QString& name) {
    if (name == "DrawIconShuffle")
        return {16, 12};
    if (name == "DrawIconPlayNext" || name == "DrawIconCloud")
        return {16, 16};
    if (name == "DrawIconUpNextList")
        return {20, 20};
    return {20, 16};
}

// Changes the painter's font and pen and leaves them changed, so callers restore the painter
// before calling this and not after. Text sits at the bottom of the box and may break inside a
// word, since type and icon names have no spaces.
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
            // The running index gives both column and row: index 20 with 19 per row lands in
            // column 1 of row 1, at x = 40 and y = top + 40.
            y = top + (index / perRow) * kCell;
            const QSizeF size = iconSize(QLatin1String(entry.name));
            // Centred across the cell, so a 20 wide icon has 10 free on either side. It starts 4
            // below the cell's top, which leaves the lower part for the label.
            const QRectF frame(x + (kCell - size.width()) / 2, y + 4, size.width(), size.height());
            painter.save();
            entry.function(painter, colour, frame);
            painter.restore();
            // Skips the eight letters of "DrawIcon", so "DrawIconCloud" is labelled "Cloud".
            drawLabel(painter, QRectF(x, y, kCell, kCell - 1), QString(entry.name).mid(8));
            ++index;
        }
        // Rounds up to a full row so that the next colour starts at the left edge. With 19 per
        // row, 45 becomes (45 + 18) / 19 * 19 = 57, while an exact 38 stays 38 and leaves no blank
        // row.
        index = ((index + perRow - 1) / perRow) * perRow;
    }
    return top + (index / perRow) * kCell + 10;
}

// Every button type in every state: off, on, mixed; each plain, pressed and disabled.
double drawButtons(QPainter& painter, double top) {
    // Read in parallel with labels by index, and the loop takes its count from this array alone. A
    // type added here needs a label at the same position, or the loop reads past the end of
    // labels.
    const char* types[] = {"roundSmall", "roundLarge", "roundedLeft", "roundedRight", "square", "rounded",
                           "left", "right", "stepperInc", "stepperDec", "roundedLeftLarge", "roundedRightLarge",
                           "borderless"};
    const char* labels[] = {"labelPlay", "labelLoop", "labelA", "labelB", "labelMorphcue", "labelDelay", "labelSkip",
                            "labelReplay", "labelStepper", "labelStepper", "labelRewind", "labelForward",
                            "labelToggleAddDeleteMark"};
    const int states[] = {CVNNSButtonCell::OffState, CVNNSButtonCell::OnState, CVNNSButtonCell::MixedState};
    double y = top;
    for (int t = 0; t < int(std::size(types)); ++t) {
        const QString type = QString::fromLatin1(types[t]);
        const bool stepper = type.startsWith("stepper");
        // The tests run in order. "roundLarge" is caught by its ending, and anything that matches
        // none of them gets 36 x 25.
        const QSizeF size = stepper                   ? QSizeF(12, 12)
                            : type.endsWith("Large")  ? QSizeF(36, 35)
                            : type == "roundSmall"    ? QSizeF(26, 26)
                                                      : QSizeF(36, 25);
        VelloraMacButton button;
        button.setVelloraButtonType(type);
        button.setVelloraButtonLabelType(stepper ? QString() : QLatin1String(labels[t]));
        button.setEnableDrawingOfBezelOnState(true);
        int column = 0;
        for (int state : states)
            for (int look = 0; look < 3; ++look) {
                // Each look starts from a new cell object taken from the button, so the state and
                // flags set for one look do not carry over to the next.
                CVNNSButtonCell cell = button.uiButtonCell();
                cell.setState(state);
                cell.setHighlighted(look == 1);
                cell.setEnabled(look != 2);
                // Three states times three looks give columns 0 to 8, 44 apart. The last starts at
                // 10 + 8 * 44 = 362, and the type name follows at 406.
                const QRectF frame(10 + column * 44, y, size.width(), size.height());
                painter.save();
                cell.drawBezel(painter, frame);
                cell.drawImage(painter, frame, frame);
                painter.restore();
                ++column;
            }
        drawLabel(painter, QRectF(10 + column * 44, y, 120, size.height()), type);
        y += size.height() + 6;
    }
    return y + 4;
}

// Pan, gain and plain knobs at several values, with ticks, and one disabled.
double drawKnobs(QPainter& painter, double top) {
    const char* kinds[] = {"pan", "gain", ""};
    const double values[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    // The sixth knob in a row is the disabled one. It has no entry in values, which is why v is
    // checked before indexing and 0.3 is used instead. Only the third row has tick marks.
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 6; ++v) {
            VelloraKnobSlider knob;
            knob.setKnobSliderType(QLatin1String(kinds[k]));
            knob.setNumberOfTickMarks(k == 2 ? 11 : 0);
            knob.setValueDefault(0.5);
            knob.setDoubleValue(v < 5 ? values[v] : 0.3);
            knob.setEnabled(v < 5);
            painter.save();
            // The cell draws into a 50 x 50 box at the origin, so the painter is moved instead.
            // Steps of 56 leave a gap of 6 between knobs.
            painter.translate(10 + v * 56, top + k * 56);
            knob.cell().drawBarInside(painter, QRectF(0, 0, 50, 50), knob.doubleValue(), knob.minValue(),
                                      knob.maxValue(), knob.numberOfTickMarks(), knob.isEnabled());
            painter.restore();
        }
    return top + 3 * 56 + 6;
}

// Draws the sections from top to bottom, each starting at the y the one before returned. The
// height is fixed and not summed from them, so added rows may need a larger value or the logo at
// the bottom is cut off.
QImage renderSheet(double scale) {
    const double height = 1010;
    QImage sheet(int(kWidth * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so that drawing uses the same logical coordinates at both
    // scales. At 2.0 the image has 1520 x 2020 pixels but still measures 760 x 1010 to the
    // painter.
    sheet.setDevicePixelRatio(scale);
    sheet.fill(QColor::fromRgbF(0.85f, 0.85f, 0.85f, 1));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing, true);
    double y = drawIcons(painter, 10);
    y = drawButtons(painter, y);
    y = drawKnobs(painter, y);
    painter.save();
    painter.translate(10, y);
    DrawVelloraLogo(painter);
    painter.restore();
    return sheet;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. The
    // offscreen plugin lets this run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installArtworkIconDrawings();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELLORA_GALLERY_DIR);
    for (double scale : {1.0, 2.0}) {
        const QString path = QStringLiteral("%1/gallery@%2x.png").arg(folder).arg(int(scale));
        // QImage::save does not create folders, so a missing one ends here with exit code 1. A
        // failure at 2x leaves the 1x sheet already written.
        if (!renderSheet(scale).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
