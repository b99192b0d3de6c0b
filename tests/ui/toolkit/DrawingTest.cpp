/*
 * Checks the drawing helpers: text measuring and centring, image tinting and decoding, and the
 * bezel gradients. Expected values are either computed from Qt's own font metrics, so they hold
 * for whatever font the system supplies, or read back from pixels of small images.
 */
#include "ui/toolkit/CVNBezelDrawings.h"
#include "ui/toolkit/CVNDrawing.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

using namespace CVNStringDrawing;

TEST(DrawingTest, MeasuringRoundsUpAndANullFontIsTheTwelvePointSystemFont) {
    QFont twelve = QApplication::font();
    twelve.setPointSizeF(12);
    const QSizeF withNull = cvnSizeWithFont(QStringLiteral("Seconds"), nullptr);
    const QSizeF withTwelve = cvnSizeWithFont(QStringLiteral("Seconds"), &twelve);
    EXPECT_EQ(withNull, withTwelve);
    // A value equal to its own ceiling is a whole number, which tests the rounding without knowing
    // the font's real size.
    EXPECT_EQ(withNull.width(), std::ceil(withNull.width()));
    EXPECT_EQ(withNull.height(), std::ceil(withNull.height()));
    // The plain fit would be 52 / 100 = 0.52, but with 2 as the last argument the expected scale
    // is 0.5.
    EXPECT_FLOAT_EQ(scaleToAspectFit(QSizeF(100, 20), QSizeF(52, 52), 2), 0.5f);
}

TEST(DrawingTest, VerticalCentringMovesTheRectangleDownByHalfTheSpareHeightLessOne) {
    QFont font = QApplication::font();
    const QString text = QStringLiteral("Loop");
    const QRectF rect(0, 0, 200, 40);
    const double h = std::ceil(QFontMetricsF(font).boundingRect(rect, Qt::AlignHCenter | Qt::TextWrapAnywhere, text).height());
    const QRectF placed = centeredTextRect(text, rect, font);
    // For a text 17 high the spare height is 23, half of it 11.5, rounded down to 11, less one
    // gives 10. The rectangle keeps its full height of 40, so it is shifted and not shrunk.
    EXPECT_EQ(placed.y(), std::floor(float((40 - h) * 0.5f)) - 1.0);
    EXPECT_EQ(placed.height(), 40);
    EXPECT_EQ(stringFromRect(QRectF(1, 2, 3.5, 4)), QStringLiteral("{{1.0, 2.0}, {3.5, 4.0}}"));
}

TEST(DrawingTest, TintedCopyKeepsTransparencyAndTakesTheColourWhereOpaque) {
    QImage icon(4, 4, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    icon.setPixelColor(1, 1, Qt::black);
    const QImage tinted = CVNImageEnhancements::cvnImageWithColor(icon, QColor(255, 0, 0));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(tinted.pixelColor(1, 1), QColor(255, 0, 0));
    // Undecodable bytes give a null image, and an unknown name gives the fallback, even when that
    // fallback is itself null.
    EXPECT_TRUE(CVNImageEnhancements::imageWithData(QByteArray("not an image")).isNull());
    const QImage fallback(2, 2, QImage::Format_ARGB32);
    EXPECT_EQ(CVNImageEnhancements::imageNamedOrDefault(QStringLiteral("noSuchImage"), fallback).size(), QSize(2, 2));
    EXPECT_TRUE(CVNImageEnhancements::imageNamedOrDefault(QStringLiteral("noSuchImage"), QImage()).isNull());
    // PNG is lossless, so the tinted pixel must survive encoding and decoding unchanged.
    const QImage back = CVNImageEnhancements::imageWithData(CVNImageEnhancements::pngRepresentation(tinted));
    EXPECT_EQ(back.pixelColor(1, 1), QColor(255, 0, 0));
}

TEST(DrawingTest, BezelGradientsDarkenTowardsTheBottomEvenFromAClearStop) {
    // Both looks start at the bottom from a clear grey blended towards opaque black: 40 % normal, 70 % pressed.
    const struct {
        const char* look;
        CVNBezelDrawFunction draw;
        int minAlpha, maxAlpha, maxValue;
    } rows[] = {{"normal", DrawBezelSquare, 85, 125, 160}, {"pressed", DrawBezelSquareHighlighted, 150, 190, 100}};
    // The alpha bounds bracket the blend: 40 % of 255 is 102, within 85 to 125, and 70 % is about
    // 179, within 150 to 190.
    for (const auto& row : rows) {
        QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope destroys the painter, which ends painting before the pixel is read.
            QPainter painter(&image);
            row.draw(painter, QRectF(0, 0, 35, 24));
        }
        const QColor bottom = image.pixelColor(17, 21); // just above the outline
        EXPECT_GE(bottom.alpha(), row.minAlpha) << row.look;
        EXPECT_LE(bottom.alpha(), row.maxAlpha) << row.look;
        EXPECT_LE(bottom.value(), row.maxValue) << row.look; // a dark bottom, not a light haze
    }
}
