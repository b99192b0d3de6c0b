/*
 * Pins down how a button cell chooses and places its drawings, and how the button widget shares
 * its state with that cell. Most tests set up a bare cell and ask which image function, bezel
 * function, colour, alpha or rectangle it picks, without any widget. Marker functions that draw
 * nothing stand in for real drawings, since only their addresses are compared. The last test uses
 * a real button with coloured bezels, and checks that clicks, setChecked and setState all move one
 * and the same state.
 */
#include "ui/toolkit/CVNNSButton.h"
#include "ui/toolkit/CVNNSButtonCell.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Distinct drawings, told apart by address.
void imgDefault(QPainter&, const QColor&, const QRectF&) {}
void imgHighlighted(QPainter&, const QColor&, const QRectF&) {}
void imgOn(QPainter&, const QColor&, const QRectF&) {}
void imgHighlightedOn(QPainter&, const QColor&, const QRectF&) {}
void imgMixed(QPainter&, const QColor&, const QRectF&) {}
void imgHighlightedMixed(QPainter&, const QColor&, const QRectF&) {}
void bzDefault(QPainter&, const QRectF&) {}
void bzHighlighted(QPainter&, const QRectF&) {}
void bzOn(QPainter&, const QRectF&) {}
void bzHighlightedOn(QPainter&, const QRectF&) {}
void bzMixed(QPainter&, const QRectF&) {}
void bzHighlightedMixed(QPainter&, const QRectF&) {}

// The two colours must differ, or the matrix could not tell which one the cell picked.
const QColor kDefaultColour = Qt::gray;
const QColor kEnabledColour = Qt::blue;

// Fills every image and bezel slot, so the state matrix sees the cell's first choice and never a
// fallback for an empty slot.
CVNNSButtonCell fullCell() {
    CVNNSButtonCell cell;
    cell.setDefaultImageDrawFunction(imgDefault);
    cell.setHighlightedImageDrawFunction(imgHighlighted);
    cell.setOnImageDrawFunction(imgOn);
    cell.setHighlightedOnImageDrawFunction(imgHighlightedOn);
    cell.setMixedImageDrawFunction(imgMixed);
    cell.setHighlightedMixedImageDrawFunction(imgHighlightedMixed);
    cell.setDefaultBezelDrawFunction(bzDefault);
    cell.setHighlightedBezelDrawFunction(bzHighlighted);
    cell.setOnBezelDrawFunction(bzOn);
    cell.setHighlightedOnBezelDrawFunction(bzHighlightedOn);
    cell.setMixedBezelDrawFunction(bzMixed);
    cell.setHighlightedMixedBezelDrawFunction(bzHighlightedMixed);
    cell.setDefaultImageColor(kDefaultColour);
    cell.setEnabledImageColor(kEnabledColour);
    return cell;
}

// One case of the matrix: the state and five flags go into the cell, the remaining fields are what
// it must answer. The rows are brace-initialised by position, so reordering the fields silently
// changes their meaning.
struct StateRow {
    int state;
    bool highlighted, enabled, disabledAsHighlighted, bezelOnState, bezelOnAsHighlighted;
    CVNImageDrawFunction image;
    CVNBezelDrawFunction bezel;
    QColor colour;
    double imageAlpha, bezelAlpha;
};

} // namespace

TEST(ButtonCell, StateMatrixPicksImageBezelColourAndAlpha) {
    using C = CVNNSButtonCell;
    // The image follows the state, but the bezel does so only in part. An on cell keeps the
    // default bezel unless bezel-on is set, while a mixed cell uses its mixed bezel regardless.
    // Bezel-on-as-pressed borrows the pressed bezel without changing the colour. The enabled
    // colour appears when an enabled cell is pressed, or when bezel-on is set in an on or mixed
    // state. Disabling dims the image to 0.5 and the bezel to 0.75, unless disabled-as-pressed
    // swaps in the pressed drawings at full strength.
    const StateRow rows[] = {
        // state, pressed, enabled, disabled-as-pressed, bezel-on, bezel-on-as-pressed
        {C::OffState, false, true, false, false, false, imgDefault, bzDefault, kDefaultColour, 1, 1},
        {C::OffState, true, true, false, false, false, imgHighlighted, bzHighlighted, kEnabledColour, 1, 1},
        {C::OnState, false, true, false, false, false, imgOn, bzDefault, kDefaultColour, 1, 1},
        {C::OnState, false, true, false, true, false, imgOn, bzOn, kEnabledColour, 1, 1},
        {C::OnState, true, true, false, true, false, imgHighlightedOn, bzHighlightedOn, kEnabledColour, 1, 1},
        {C::OnState, false, true, false, false, true, imgOn, bzHighlighted, kDefaultColour, 1, 1},
        {C::OnState, true, true, false, false, false, imgHighlightedOn, bzHighlighted, kEnabledColour, 1, 1},
        {C::MixedState, false, true, false, false, false, imgMixed, bzMixed, kDefaultColour, 1, 1},
        {C::MixedState, false, true, false, true, false, imgMixed, bzMixed, kEnabledColour, 1, 1},
        {C::MixedState, true, true, false, false, false, imgHighlightedMixed, bzHighlightedMixed, kEnabledColour, 1, 1},
        {C::OffState, false, false, false, false, false, imgDefault, bzDefault, kDefaultColour, 0.5, 0.75},
        {C::OffState, false, false, true, false, false, imgHighlighted, bzHighlighted, kDefaultColour, 1, 1},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << row.state << " pressed " << row.highlighted << " enabled "
                                        << row.enabled << " flags " << row.disabledAsHighlighted << row.bezelOnState
                                        << row.bezelOnAsHighlighted);
        // A new cell for each row keeps flags from leaking into the next one.
        CVNNSButtonCell cell = fullCell();
        cell.setState(row.state);
        cell.setHighlighted(row.highlighted);
        cell.setEnabled(row.enabled);
        cell.setDrawDisabledAsHighlighted(row.disabledAsHighlighted);
        cell.setEnableDrawingOfBezelOnState(row.bezelOnState);
        cell.setEnableDrawingOfBezelOnAsHighlighted(row.bezelOnAsHighlighted);
        // Both start as null, so a choice the cell fails to report shows up as a mismatch instead
        // of the previous row's answer.
        CVNImageDrawFunction image = nullptr;
        CVNBezelDrawFunction bezel = nullptr;
        cell.imageForCurrentState(&image);
        cell.bezelImageForCurrentState(&bezel);
        EXPECT_EQ(image, row.image);
        EXPECT_EQ(bezel, row.bezel);
        EXPECT_EQ(cell.imageColorForCurrentState(), row.colour);
        // Exact comparison works here because 0.5, 0.75 and 1 have exact binary representations.
        EXPECT_EQ(cell.imageAlpha(), row.imageAlpha);
        EXPECT_EQ(cell.bezelAlpha(), row.bezelAlpha);
    }
}

// Only the default image, the default bezel and the pressed bezel are set, so the on state has no
// drawing of its own and each query has to fall back.
TEST(ButtonCell, MissingStateDrawingsFallBackToPressedThenDefault) {
    CVNNSButtonCell cell;
    cell.setDefaultImageDrawFunction(imgDefault);
    cell.setDefaultBezelDrawFunction(bzDefault);
    cell.setHighlightedBezelDrawFunction(bzHighlighted);
    cell.setState(CVNNSButtonCell::OnState);
    CVNImageDrawFunction image = nullptr;
    CVNBezelDrawFunction bezel = nullptr;
    cell.imageForCurrentState(&image);
    EXPECT_EQ(image, imgDefault);
    // With pressed added, the two lookups part ways: the bezel finds its pressed function, while
    // the image goes on to the default.
    cell.setHighlighted(true);
    cell.imageForCurrentState(&image);
    cell.bezelImageForCurrentState(&bezel);
    EXPECT_EQ(image, imgDefault); // no pressed image function either
    EXPECT_EQ(bezel, bzHighlighted);
    // Image and function are chosen independently: a stored on image with a default function.
    QImage onImage(4, 4, QImage::Format_ARGB32);
    cell.setHighlighted(false);
    cell.setOnImage(onImage);
    // The return value carries the stored image and the out parameter the function, so one call
    // can give the on image together with the default function. Only the size is compared, as the
    // pixels were never filled.
    EXPECT_EQ(cell.imageForCurrentState(&image).size(), QSize(4, 4));
    EXPECT_EQ(image, imgDefault);
}

TEST(ButtonCell, ImageRectangleIsCentredThenInset) {
    CVNNSButtonCell cell;
    cell.setImageSize({20, 16});
    // Centring leaves half the spare room on each side: x = 10 + (30 - 20) / 2 = 15 and y = 10 +
    // (24 - 16) / 2 = 14.
    EXPECT_EQ(cell.imageFunctionRect({10, 10, 30, 24}, {}), QRectF(15, 14, 20, 16));
    // A zero frame takes the control's bounds.
    EXPECT_EQ(cell.imageFunctionRect({0, 0, 0, 0}, {0, 0, 40, 40}), QRectF(10, 12, 20, 16));
    // The insets shrink the rectangle after it is centred and it is not centred again. The last
    // two values are bottom 0 and right 2, so x and y grow by 1, the width becomes 20 - 1 - 2 = 17
    // and the height 16 - 1 - 0 = 15.
    cell.setImageEdgeInsets({1, 1, 0, 2});
    EXPECT_EQ(cell.imageFunctionRect({10, 10, 30, 24}, {}), QRectF(16, 15, 17, 15));
    // Without an image size the frame itself is inset.
    cell.setImageSize({});
    // The same insets applied to the whole frame: 30 - 3 = 27 wide and 24 - 1 = 23 high.
    EXPECT_EQ(cell.imageFunctionRect({0, 0, 30, 24}, {}), QRectF(1, 1, 27, 23));
}

TEST(ButtonCell, BezelDrawsImageAndFunctionAndTriangleOnlyWithSomethingToDraw) {
    // Counts the pixels that are not fully transparent after the bezel is drawn on a clear image,
    // so zero means that nothing was painted.
    auto inkOf = [](const CVNNSButtonCell& cell) {
        QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        cell.drawBezel(painter, QRectF(0, 0, 30, 30));
        // Painting has to be finished before the pixels are read.
        painter.end();
        int inked = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        return inked;
    };
    CVNNSButtonCell cell;
    cell.setShowDropMenuTriangle(true);
    EXPECT_EQ(inkOf(cell), 0); // nothing to draw: no triangle either
    // Asking for the triangle is not enough on an empty cell; being borderless is what lets it
    // appear alone. Turning the triangle off again brings the count back to zero, so the ink came
    // from the triangle.
    cell.configureAsBorderless();
    EXPECT_GT(inkOf(cell), 0); // a borderless bezel still shows the triangle
    cell.setShowDropMenuTriangle(false);
    EXPECT_EQ(inkOf(cell), 0);
}

TEST(ButtonCell, DisabledTitleColourAndFocusRingShape) {
    CVNNSButtonCell cell;
    QPalette palette;
    // Different colours in the Active and Disabled groups reveal which group the title is taken
    // from. Disabled-as-pressed makes a disabled cell use the active one.
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::gray);
    cell.setEnabled(false);
    EXPECT_EQ(cell.titleColor(palette), QColor(Qt::gray));
    cell.setDrawDisabledAsHighlighted(true);
    EXPECT_EQ(cell.titleColor(palette), QColor(Qt::black));
    cell.setUseCircularFocusRing(true);
    EXPECT_TRUE(cell.focusRingMask({0, 0, 20, 20}).contains(QPointF(10, 10)));
    // A circle filling the 20 by 20 frame has radius 10, and (1, 1) lies about 12.7 from its
    // centre, so it falls outside. The square mask with corner radius 0 includes that point.
    EXPECT_FALSE(cell.focusRingMask({0, 0, 20, 20}).contains(QPointF(1, 1)));
    cell.setUseCircularFocusRing(false);
    cell.setFocusRingCornerRadius(0);
    EXPECT_TRUE(cell.focusRingMask({0, 0, 20, 20}).contains(QPointF(1, 1)));
}

TEST(ButtonCell, FilterSearchFieldImageHasItsUpperHalfFilled) {
    const QImage image = configureWithFilterSearchFieldImage();
    EXPECT_EQ(image.size(), QSize(12, 12));
    // Samples one column above and below the middle: row 3 must be opaque and row 8 clear.
    EXPECT_EQ(qAlpha(image.pixel(6, 3)), 255);
    EXPECT_EQ(qAlpha(image.pixel(6, 8)), 0);
}

namespace {
// Renders onto a transparent image of the button's size, so two pictures of one button can be
// compared pixel by pixel.
QImage grab(CVNNSButton& button) {
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image);
    return image;
}
void onBezel(QPainter& p, const QRectF& r) { p.fillRect(r, Qt::red); }
void offBezel(QPainter& p, const QRectF& r) { p.fillRect(r, Qt::blue); }
} // namespace

TEST(NSButton, DrawnStateAndCheckedStateAreOne) {
    CVNNSButton button;
    button.resize(20, 20);
    button.setDefaultBezelDrawFunction(offBezel);
    button.setOnBezelDrawFunction(onBezel);
    // Without this flag an on cell keeps its default bezel, and the on and off pictures would be
    // the same.
    button.setEnableDrawingOfBezelOnState(true);
    button.setCheckable(true);
    button.setFocusPolicy(Qt::NoFocus); // no focus ring in the pictures compared
    button.show();
    const QImage off = grab(button);

    QTest::mouseClick(&button, Qt::LeftButton); // the user turns it on
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(button.state(), 1);
    const QImage on = grab(button);
    EXPECT_NE(on, off);

    button.setChecked(false); // code through the toolkit-neutral side
    EXPECT_EQ(button.state(), 0);
    EXPECT_EQ(grab(button), off);
    button.setState(1); // and through the cell's side
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(grab(button), on);
    button.setState(-1); // mixed is not checked
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(button.state(), -1);
    // Mixed counts as unchecked, so a click from there goes to on, not to off.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.state(), 1);

    CVNNSButton momentary; // not checkable: a click leaves the state its owner set
    momentary.resize(20, 20);
    momentary.show();
    momentary.setState(1);
    QTest::mouseClick(&momentary, Qt::LeftButton);
    EXPECT_EQ(momentary.state(), 1);
}
