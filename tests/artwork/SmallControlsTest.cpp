#include "artwork/CVNArtworkInstall.h"
#include "artwork/CVNIconDrawings.h"
#include "ui/toolkit/CVNSmallControls.h"

#include <gtest/gtest.h>

namespace {
// The colour at the foot of the A's left leg.
QColor footColour(const VelloraMacImageView& view) {
    const QImage& image = view.image();
    return QColor::fromRgba(image.pixel(int(4 * image.devicePixelRatio()), int(15.5 * image.devicePixelRatio())));
}
} // namespace

TEST(VelloraMacImageView, ShowsTheLookedUpIconInTheStateColour) {
    installArtworkIconDrawings();
    VelloraMacImageView view;
    view.resize(30, 30);
    view.setVelloraButtonLabelType("labelA");
    EXPECT_EQ(view.defaultImageDrawFunction(), &DrawIconA);
    EXPECT_EQ(view.imageSize(), QSizeF(20, 16));
    EXPECT_NEAR(footColour(view).red(), 64, 2); // grey 0.25
    view.setEnabled(false);
    EXPECT_NEAR(footColour(view).red(), 128, 2); // grey 0.5
    view.setEnabled(true);
    EXPECT_NEAR(footColour(view).red(), 64, 2);
    // Switching to the bounds sizes the image to the view; switching back keeps that size.
    view.setImageSizeUsesBounds(true);
    EXPECT_EQ(view.imageSize(), QSizeF(30, 30));
    view.setImageSizeUsesBounds(false);
    EXPECT_EQ(view.imageSize(), QSizeF(30, 30));
    // An unknown label: no drawing, the default size, an empty image.
    view.setVelloraButtonLabelType("labelUnknown");
    EXPECT_EQ(view.defaultImageDrawFunction(), nullptr);
    EXPECT_EQ(view.imageSize(), QSizeF(20, 16));
    EXPECT_EQ(qAlpha(view.image().pixel(5, 5)), 0);
}

TEST(SmallControls, NumberComparisonsAndTheMiddleRow) {
    using namespace CVNNumberEnhancements;
    EXPECT_TRUE(numberIsEqualToNumber(QVariant(), QVariant()));
    EXPECT_FALSE(numberIsEqualToNumber(QVariant(), 0));
    EXPECT_TRUE(numberIsEqualToNumber(1.5, 1.5));
    EXPECT_TRUE(isWithin(1.5, 0.5, 1.0)); // inclusive
    EXPECT_FALSE(isWithin(1.51, 0.5, 1.0));
    EXPECT_TRUE(isWithin(QVariant(), 0.1, 0.05));
    // 20 visible rows: the bottom row is 10 below the centre.
    EXPECT_EQ(scrollRowToVisibleMiddleTarget(0, 19, 9, 100), 0);     // above the middle: clamped at the top
    EXPECT_EQ(scrollRowToVisibleMiddleTarget(50, 19, 9, 100), 60);   // below: ten further on
    EXPECT_EQ(scrollRowToVisibleMiddleTarget(99, 19, 9, 100), 99);   // clamped at the end
    EXPECT_EQ(scrollRowToVisibleMiddleTarget(5, 19, 9, 100), 0);     // above the centre row: the target lies above
}
