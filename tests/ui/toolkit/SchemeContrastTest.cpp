// The painted controls read in the light and in the dark scheme: the contrast of what they draw is measured on the
// pixels they paint, whatever font the machine has.
#include "artwork/CVNIconDrawings.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "ui/toolkit/VelloraSecondsRulerView.h"

#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

QPalette schemePalette(bool dark) {
    if (!dark) {
        QPalette light;
        light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        light.setColor(QPalette::WindowText, Qt::black);
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        light.setColor(QPalette::Button, QColor(0xef, 0xef, 0xef));
        light.setColor(QPalette::ButtonText, Qt::black);
        light.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
        return light;
    }
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    return p;
}

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image);
    return image;
}

// The colour most pixels of the area have: what the area is painted on.
QColor background(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// The strongest contrast any pixel of the area has with the background: the core of a stroke or a letter.
double strongestContrast(const QImage& image, const QRect& area, const QColor& behind) {
    double strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, AppColors::contrastRatio(QColor::fromRgb(image.pixel(x, y)), behind));
    return strongest;
}

void drawSquareGlyph(QPainter& painter, const QColor& color, const QRectF& frame) {
    painter.fillRect(QRectF(frame.center() - QPointF(4, 4), QSizeF(8, 8)), color);
}

} // namespace

TEST(SchemeContrast, RulerNumbersAndButtonGlyphsReadInTheLightAndTheDarkScheme) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark scheme" : "light scheme");
        const QPalette palette = schemePalette(dark);
        EXPECT_EQ(AppColors::isDarkPalette(palette), dark);

        // The ruler's numbers: text, so 4.5:1 against the ruler's strip.
        VelloraSecondsRulerView ruler;
        ruler.setPalette(palette);
        ruler.setMeasurementUnits(VelloraSecondsRulerView::kSecondsUnit);
        ruler.setSecondsPerPoint(0.01);
        ruler.resize(400, 22);
        const QImage strip = rendered(ruler);
        const QColor behindNumbers = background(strip, strip.rect());
        EXPECT_GE(strongestContrast(strip, QRect(0, 0, 400, 16), behindNumbers), 4.5)
            << behindNumbers.name().toStdString();
        EXPECT_EQ(AppColors::isDarkPalette(palette), behindNumbers.lightnessF() < 0.5)
            << "the strip does not follow the scheme";

        // A toolbar button's glyph over its translucent bezel, on a pane painted the scheme's way.
        CVNMacUIView pane;
        pane.setPalette(palette);
        pane.setBackgroundColorForPalette(&AppColors::subToolbarBackgroundColor);
        pane.resize(60, 40);
        auto* button = new VelloraMacButton(&pane);
        button->setVelloraButtonType(QStringLiteral("rounded"));
        button->setDefaultImageDrawFunction(&drawSquareGlyph);
        button->setGeometry(10, 5, 40, 30);
        const QImage shot = rendered(pane);
        const QRect glyph(26, 16, 8, 8), bezel(14, 8, 6, 24);
        const QColor behindGlyph = background(shot, bezel);
        const QColor glyphColour = background(shot, glyph);
        EXPECT_GE(AppColors::contrastRatio(glyphColour, behindGlyph), 4.5)
            << glyphColour.name().toStdString() << " on " << behindGlyph.name().toStdString();
        EXPECT_EQ(AppColors::isDarkPalette(palette), background(shot, QRect(0, 0, 8, 40)).lightnessF() < 0.5)
            << "the pane does not follow the scheme";

        // A mode icon's frame, part of its glyph and held to the glyph's 4.5:1, against the bezel right behind it
        // along the whole of its left edge, from the gradient's light top to its dark bottom, on each of the mode
        // buttons' bezels. The icon's pixels are those that differ from the same button drawn without it.
        for (const char* type : {"roundedLeft", "square", "roundedRight"}) {
            SCOPED_TRACE(type);
            const auto modeShot = [&](VelloraMacButton::IconResolver resolver) {
                const VelloraMacButton::IconResolver before = VelloraMacButton::iconDrawingResolver();
                VelloraMacButton::setIconDrawingResolver(resolver);
                CVNMacUIView modes;
                modes.setPalette(palette);
                modes.setBackgroundColorForPalette(&AppColors::subToolbarBackgroundColor);
                modes.resize(60, 40);
                auto* mode = new VelloraMacButton(&modes);
                mode->setVelloraButtonType(QString::fromLatin1(type));
                mode->setVelloraButtonLabelType(QStringLiteral("lyricsMode"));
                mode->setGeometry(10, 6, 40, 28);
                const QImage shot = rendered(modes);
                VelloraMacButton::setIconDrawingResolver(before);
                return shot;
            };
            const QImage bare = modeShot(+[](const QString&) -> CVNImageDrawFunction {
                return +[](QPainter&, const QColor&, const QRectF&) {};
            });
            const QImage drawn = modeShot(&iconDrawingNamed);
            int left = drawn.width(), top = drawn.height(), bottom = -1;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (drawn.pixel(x, y) != bare.pixel(x, y)) {
                        left = std::min(left, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            ASSERT_LT(left + 1, drawn.width()) << "no icon drawn";
            const auto contrastAt = [&](int x, int y) {
                return AppColors::contrastRatio(QColor::fromRgb(drawn.pixel(x, y)), QColor::fromRgb(bare.pixel(x, y)));
            };
            double weakest = 21;
            // Past the corners and the shadow under the bottom edge; an edge between pixels spreads over two columns.
            for (int y = top + 2; y <= bottom - 3; ++y)
                weakest = std::min(weakest, std::max(contrastAt(left, y), contrastAt(left + 1, y)));
            EXPECT_GE(weakest, 4.5) << "the mode icon's frame";
        }
    }
    // The measure itself: black on white is 21:1, a colour on itself 1:1, and the pick falls back when it must.
    EXPECT_NEAR(AppColors::contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(AppColors::contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 1e-9);
    EXPECT_EQ(AppColors::readableTextColor(QColor(0xd9, 0xd9, 0xd9), QColor(0xee, 0xee, 0xee)), QColor(Qt::black));
    EXPECT_EQ(AppColors::readableTextColor(QColor(0x38, 0x38, 0x38), QColor(0xee, 0xee, 0xee)),
              QColor(0xee, 0xee, 0xee));
}
