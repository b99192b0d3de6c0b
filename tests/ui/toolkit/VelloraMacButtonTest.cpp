/*
 * Checks which drawing functions, focus ring and icons a button's type and label strings select,
 * and then the bezel drawings themselves. Setting a type fills some slots of the button's cell and
 * leaves the others alone, so the tests first fill the slots with a do-nothing marker and then see
 * which ones changed. The drawing tests skip the button: they call the functions on transparent
 * images and compare pixels.
 */
#include "ui/toolkit/CVNBezelDrawings.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Stands for "untouched": it has the signature of a bezel drawing but is none of them, so finding
// it in a slot after a type is set proves the type left that slot alone. A null slot means
// something else, that the type cleared it.
void marker(QPainter&, const QRectF&) {}

struct Slots {
    CVNBezelDrawFunction normal, highlighted, on, highlightedOn, mixed;
};

// Reads the slots back from the cell, where the button's setters put them, in the order of the
// fields above.
Slots slotsOf(VelloraMacButton& b) {
    const CVNNSButtonCell& c = b.uiButtonCell();
    return {c.defaultBezelDrawFunction(), c.highlightedBezelDrawFunction(), c.onBezelDrawFunction(),
            c.highlightedOnBezelDrawFunction(), c.mixedBezelDrawFunction()};
}

} // namespace

TEST(VelloraMacButton, ButtonTypeSlotsKeepWhatADashLeaves) {
    struct Row {
        const char* type;
        Slots expected; // marker where the row keeps the slot
        bool circular;
        // The test sets 99 before the type, so 99 in a row means the type sets no radius of its
        // own.
        double radius;
    };
    const Row rows[] = {
        {"roundSmall", {DrawBezelRoundSmall, DrawBezelRoundSmallHighlighted, DrawBezelRoundSmallOn, marker, marker}, true, 99},
        {"roundLarge", {DrawBezelRoundLarge, DrawBezelRoundLargeHighlighted, DrawBezelRoundLargeOn, DrawBezelRoundLargeOn, marker}, true, 99},
        {"roundedLeft", {DrawBezelRoundedLeft, DrawBezelRoundedLeftHighlighted, DrawBezelRoundedLeftOn, marker, DrawBezelRoundedLeftOn}, false, 4},
        {"roundedRight", {DrawBezelRoundedRight, DrawBezelRoundedRightHighlighted, DrawBezelRoundedRightOn, marker, marker}, false, 4},
        {"square", {DrawBezelSquare, DrawBezelSquareHighlighted, DrawBezelSquareOn, marker, marker}, false, 0},
        {"rounded", {DrawBezelRounded, DrawBezelRoundedHighlighted, DrawBezelRoundedOn, marker, marker}, false, 4},
        {"left", {DrawBezelLeft, DrawBezelLeftHighlighted, DrawBezelLeftOn, marker, marker}, false, 12},
        {"right", {DrawBezelRight, DrawBezelRightHighlighted, DrawBezelRightOn, marker, marker}, false, 12},
        {"stepperInc", {DrawBezelStepperInc, DrawBezelStepperIncHighlighted, nullptr, marker, marker}, false, 4},
        {"stepperDec", {DrawBezelStepperDec, DrawBezelStepperDecHighlighted, nullptr, marker, marker}, false, 4},
        {"roundedLeftLarge", {DrawBezelRoundedLeftLarge, DrawBezelRoundedLeftLargeHighlighted, marker, marker, marker}, false, 6},
        {"roundedRightLarge", {DrawBezelRoundedRightLarge, DrawBezelRoundedRightLargeHighlighted, marker, marker, marker}, false, 6},
        {"borderless", {nullptr, marker, marker, marker, marker}, false, 99}, // default: the empty drawing
        {"noSuchType", {marker, marker, marker, marker, marker}, false, 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // A new button for each row, because slots a type does not set would carry over from the
        // row before.
        VelloraMacButton button;
        button.setDefaultBezelDrawFunction(marker);
        button.setHighlightedBezelDrawFunction(marker);
        button.setOnBezelDrawFunction(marker);
        button.setHighlightedOnBezelDrawFunction(marker);
        button.setMixedBezelDrawFunction(marker);
        button.setFocusRingCornerRadius(99);
        // The type must come after the markers and the 99, or they would overwrite what it chose.
        button.setVelloraButtonType(QString::fromLatin1(row.type));
        const Slots got = slotsOf(button);
        // A null here does not mean an empty slot. The borderless type installs a drawing that the
        // table cannot name, so the check is only that the slot holds something other than null
        // and the marker.
        if (row.expected.normal)
            EXPECT_EQ(got.normal, row.expected.normal);
        else
            EXPECT_TRUE(got.normal != nullptr && got.normal != marker);
        EXPECT_EQ(got.highlighted, row.expected.highlighted);
        EXPECT_EQ(got.on, row.expected.on);
        EXPECT_EQ(got.highlightedOn, row.expected.highlightedOn);
        EXPECT_EQ(got.mixed, row.expected.mixed);
        EXPECT_EQ(button.uiButtonCell().useCircularFocusRing(), row.circular);
        EXPECT_EQ(button.uiButtonCell().focusRingCornerRadius(), row.radius);
    }
}

TEST(VelloraMacButton, LaterTypesLeaveEarlierSlots) {
    VelloraMacButton button;
    button.setVelloraButtonType("roundedLeft");
    button.setVelloraButtonType("square");
    // Square sets no mixed drawing, so the one from roundedLeft remains, while the radius goes
    // from 4 to 0. What a button draws can therefore depend on the types it had before.
    EXPECT_EQ(slotsOf(button).mixed, DrawBezelRoundedLeftOn);
    EXPECT_EQ(button.uiButtonCell().focusRingCornerRadius(), 0);
    VelloraMacButton round;
    round.setVelloraButtonType("roundSmall");
    round.setVelloraButtonType("roundLarge");
    EXPECT_TRUE(round.uiButtonCell().useCircularFocusRing());
    EXPECT_EQ(slotsOf(round).highlightedOn, DrawBezelRoundLargeOn);
}

TEST(VelloraMacButton, TheSameStringObjectTwiceDoesNothingAnEqualCopyRunsAgain) {
    VelloraMacButton button;
    const QString type = QStringLiteral("square");
    button.setVelloraButtonType(type);
    // Shows whether the next call does any work: the marker survives if the setter returns early
    // and is replaced if the type is applied again.
    button.setDefaultBezelDrawFunction(marker);
    const QString same = button.velloraButtonType(); // a copy shares the very characters
    button.setVelloraButtonType(same);
    EXPECT_EQ(slotsOf(button).normal, marker);
    // Joined at run time so that it has its own buffer. The setter compares the strings' storage
    // and not their text, and the assertion below makes sure the two really are separate.
    QString copy = QString::fromUtf8("squ") + QString::fromUtf8("are");
    ASSERT_FALSE(copy.isSharedWith(button.velloraButtonType()));
    button.setVelloraButtonType(copy);
    EXPECT_EQ(slotsOf(button).normal, DrawBezelSquare);
}

TEST(VelloraMacButton, UnknownLabelGivesNoIconsZeroInsetsAndTheDefaultSize) {
    VelloraMacButton button;
    button.setVelloraButtonLabelType("labelNoSuchIcon");
    const CVNNSButtonCell& cell = button.uiButtonCell();
    EXPECT_EQ(cell.defaultImageDrawFunction(), nullptr);
    EXPECT_EQ(cell.onImageDrawFunction(), nullptr);
    EXPECT_EQ(cell.mixedImageDrawFunction(), nullptr);
    EXPECT_EQ(cell.imageEdgeInsets(), CVNEdgeInsets{});
    // The default size and the colours are set even though no icon was found.
    EXPECT_EQ(cell.imageSize(), QSizeF(20, 16));
    EXPECT_EQ(cell.defaultImageColor(), QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f));
    EXPECT_EQ(cell.enabledImageColor(), QApplication::palette().color(QPalette::Active, QPalette::Highlight));
}

TEST(BezelDrawings, FixedShapesAtTheOriginLeaveThePainterAsFound) {
    int count = 0;
    const CVNBezelDrawingEntry* entries = allBezelDrawings(&count);
    // Pins the size of the table, so adding or removing a drawing means changing this number too.
    ASSERT_EQ(count, 40);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(entries[i].name);
        QImage small(60, 60, QImage::Format_ARGB32_Premultiplied), large(60, 60, QImage::Format_ARGB32_Premultiplied);
        small.fill(Qt::transparent);
        large.fill(Qt::transparent);
        QPainter a(&small), b(&large);
        const QTransform before = a.transform();
        // Both frames start at (5, 5) but one is empty and the other 200 by 100. Equal images then
        // show that only the origin places the shape.
        entries[i].function(a, QRectF(5, 5, 0, 0));
        entries[i].function(b, QRectF(5, 5, 200, 100));
        // A drawing that moves the painter to the frame's origin has to undo it, or whatever is
        // painted next would be shifted.
        EXPECT_EQ(a.transform(), before);
        EXPECT_EQ(a.pen().style(), Qt::SolidLine); // the default pen is back
        a.end();
        b.end();
        EXPECT_EQ(small, large); // the frame's size is not read
    }
}

TEST(BezelDrawings, PressedLeftMovesOnePointAndStepperIncrementCastsNoShadow) {
    auto inkLeft = [](CVNBezelDrawFunction f) {
        QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        f(painter, QRectF(0, 0, 0, 0));
        painter.end();
        // Goes column by column from the left and gives the first x with a pixel more than half
        // opaque, so faint shadows and soft edges are passed over; -1 means no such pixel.
        for (int x = 0; x < 60; ++x)
            for (int y = 0; y < 60; ++y)
                if (qAlpha(image.pixel(x, y)) > 128)
                    return x;
        return -1;
    };
    // The pressed left half starts one point further right, while the pressed right half below
    // keeps its left edge.
    EXPECT_EQ(inkLeft(DrawBezelLeftHighlighted) - inkLeft(DrawBezelLeft), 1);
    EXPECT_EQ(inkLeft(DrawBezelRightHighlighted), inkLeft(DrawBezelRight));
    auto pixelBelowRight = [](CVNBezelDrawFunction f) {
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        f(painter, QRectF(0, 0, 0, 0));
        painter.end();
        return qAlpha(image.pixel(12, 6)); // just right of the outline: only a shadow reaches it
    };
    EXPECT_EQ(pixelBelowRight(DrawBezelStepperInc), 0);
    EXPECT_GT(pixelBelowRight(DrawBezelStepperDec), 0);
}
