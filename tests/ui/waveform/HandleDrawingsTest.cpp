#include "ui/waveform/VelloraLineSliderDrawing.h"

#include "ui/toolkit/AppColors.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct HandleCase {
    int type;
    QSizeF size;
    QPointF inside; // a point well inside the shape, relative to the handle's origin
};

QImage render(const VelloraLineSliderDrawing::DrawBlock& block, const QRectF& rect, double dpr, double width) {
    QImage image(int(60 * dpr), int(60 * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    block(painter, nullptr, rect, width);
    return image;
}

QColor at(const QImage& image, const QPointF& p) {
    const double dpr = image.devicePixelRatio();
    return QColor::fromRgba(qUnpremultiply(image.pixel(int(p.x() * dpr), int(p.y() * dpr))));
}

TEST(HandleDrawings, EveryTypeFillsItsShapeAtOneAndTwoTimes) {
    const std::vector<HandleCase> cases = {
        {MacLineSliderHandleTypePlayhead, {25, 27}, {12.5, 8}},
        {MacLineSliderHandleTypeLoopA, {15, 27}, {12, 5}},
        {MacLineSliderHandleTypeLoopB, {15, 27}, {3, 5}},
        {MacLineSliderHandleTypeMark, {45, 55}, {10, 10}},
        {MacLineSliderHandleTypeSkipMark, {45, 55}, {4, 30}},
        {MacLineSliderHandleTypeLoopMarkStart, {45, 55}, {10, 10}},
        {MacLineSliderHandleTypeLoopMarkEnd, {45, 55}, {35, 10}},
        {MacLineSliderHandleTypeRepeatPoint, {10, 10}, {4, 5}},
    };
    for (const auto& c : cases) {
        for (double dpr : {1.0, 2.0}) {
            SCOPED_TRACE(QStringLiteral("type %1 at %2x").arg(c.type).arg(dpr).toStdString());
            const QRectF rect(QPointF(2, 2), c.size);
            const auto shape = VelloraLineSliderDrawing::handleShapeForType(c.type, rect, 1.5);
            ASSERT_FALSE(shape.path.isEmpty());
            EXPECT_TRUE(shape.path.contains(rect.topLeft() + c.inside));
            const QImage image = render(VelloraLineSliderDrawing::handleDrawingBlockForType(c.type), rect, dpr, 1.5);
            const QColor inside = at(image, rect.topLeft() + c.inside);
            EXPECT_NEAR(inside.red(), shape.fill.red(), 12);
            EXPECT_NEAR(inside.green(), shape.fill.green(), 12);
            EXPECT_NEAR(inside.blue(), shape.fill.blue(), 12);
            // Nothing outside the handle's rectangle (beyond the stroke).
            EXPECT_EQ(at(image, rect.bottomRight() + QPointF(4, 4)).alpha(), 0);
            // The line lies at its type's x in its colour.
            const QRectF line(rect.x(), 0, rect.width(), 60);
            const QImage lineImage = render(VelloraLineSliderDrawing::lineDrawingBlockForType(c.type), line, dpr, 1.0);
            const double x = VelloraLineSliderDrawing::lineXForType(c.type, line);
            const QColor drawn = at(lineImage, QPointF(x, 30));
            EXPECT_GT(drawn.alpha(), 0);
            EXPECT_NEAR(drawn.red(), VelloraLineSliderDrawing::lineColorForType(c.type).red(), 12);
            EXPECT_EQ(at(lineImage, QPointF(x + 3, 30)).alpha(), 0);
        }
    }
}

TEST(HandleDrawings, NarrowMarksAreSquareWithTheirNotchFourPointsUp) {
    const auto narrow = VelloraLineSliderDrawing::handleShapeForType(MacLineSliderHandleTypeMark, {0, 0, 9, 30}, 1.5);
    EXPECT_EQ(narrow.strokeWidth, 0.5);
    // The notch at x = centre: the V's tip is at y = 25.5.
    EXPECT_TRUE(narrow.path.contains(QPointF(4.5, 25.0)));
    EXPECT_FALSE(narrow.path.contains(QPointF(4.5, 26.5)));
    // Square corners: the very corner is inside the outline.
    EXPECT_TRUE(narrow.path.contains(QPointF(0.6, 0.6)));
    const auto wide = VelloraLineSliderDrawing::handleShapeForType(MacLineSliderHandleTypeMark, {0, 0, 10, 30}, 1.5);
    EXPECT_EQ(wide.strokeWidth, 1.5);
    EXPECT_FALSE(wide.path.contains(QPointF(0.6, 0.6))); // rounded with radius 2
}

TEST(HandleDrawings, AnchorsAndTypesOutsideTheRange) {
    EXPECT_EQ(VelloraLineSliderDrawing::handlePositionForType(0), QPointF(0.5, 0.4));
    EXPECT_EQ(VelloraLineSliderDrawing::handlePositionForType(1), QPointF(1.0, 1.0));
    EXPECT_EQ(VelloraLineSliderDrawing::handlePositionForType(6), QPointF(0.0, 0.0));
    EXPECT_EQ(VelloraLineSliderDrawing::handlePositionForType(7), QPointF(1.0, 0.5));
    for (int type : {-1, 8, 1000}) {
        EXPECT_FALSE(VelloraLineSliderDrawing::handleDrawingBlockForType(type));
        EXPECT_FALSE(VelloraLineSliderDrawing::lineDrawingBlockForType(type));
        EXPECT_EQ(VelloraLineSliderDrawing::handlePositionForType(type), QPointF(0, 0));
    }
}

} // namespace
