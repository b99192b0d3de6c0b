#include "ui/waveform/VelloraLineSliderDrawing.h"

#include "ui/toolkit/AppColors.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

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

// Every handle and its line at the sizes the two waveforms give them, at one and two device pixels a point.
struct PooledFillCase {
    int type;
    QSizeF size;
};
const std::vector<PooledFillCase> kHandlesOfTheWaveforms = {
    {MacLineSliderHandleTypePlayhead, {25, 27}},    {MacLineSliderHandleTypeLoopA, {15, 27}},
    {MacLineSliderHandleTypeLoopB, {15, 27}},       {MacLineSliderHandleTypeMark, {45, 55}},
    {MacLineSliderHandleTypeSkipMark, {45, 55}},    {MacLineSliderHandleTypeLoopMarkStart, {45, 55}},
    {MacLineSliderHandleTypeLoopMarkEnd, {45, 55}}, {MacLineSliderHandleTypeRepeatPoint, {10, 10}},
    {MacLineSliderHandleTypeMark, {9, 30}},         {MacLineSliderHandleTypeSkipMark, {9, 30}},
    {MacLineSliderHandleTypeLoopMarkEnd, {9, 30}},
};

// The threads of Qt's pools ("Thread (pooled)") by id, with their wake-ups so far as the kernel counts them: a
// thread that ran a job given to it and waits again has given up the processor once more.
std::map<int, long> pooledThreads() {
    std::map<int, long> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        if (!text.contains("Name:\tThread (pooled)\n"))
            continue;
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                out[tid.toInt()] = line.mid(24).trimmed().toLong();
    }
    return out;
}

// The wake-ups of pool threads since `before`, a thread started since counting all of its own.
long pooledWakeUpsSince(const std::map<int, long>& before) {
    long woken = 0;
    for (const auto& [tid, now] : pooledThreads()) {
        const auto was = before.find(tid);
        woken += now - (was == before.end() ? 0 : was->second);
    }
    return woken;
}

} // namespace

// The raster engine hands a fill of a hundred runs of pixels or more to Qt's thread pool and waits for it: a handle
// that moved in every frame of a playing song woke a dozen threads each time. Drawn as the window draws them (a
// clip of two rectangles, a position that moves a point and a bit), no handle or line wakes a pool thread, and the
// bands they are drawn in leave every pixel within two levels of what one whole fill and stroke of the shape leave.
TEST(HandleDrawings, NoHandleOrLineWakesQtsThreadPoolAndTheBandsLeaveTheShapeAsItIs) {
    for (const auto& c : kHandlesOfTheWaveforms) {
        for (double dpr : {1.0, 2.0}) {
            SCOPED_TRACE(QStringLiteral("type %1, %2x%3 at %4x")
                             .arg(c.type)
                             .arg(c.size.width())
                             .arg(c.size.height())
                             .arg(dpr)
                             .toStdString());
            QImage image(int(120 * dpr), int(200 * dpr), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            const QRegion clip = QRegion(0, 0, 120, 45) + QRegion(10, 45, 110, 155);
            const std::map<int, long> before = pooledThreads();
            constexpr int kFrames = 20;
            for (int frame = 0; frame < kFrames; ++frame) {
                image.fill(Qt::transparent);
                QPainter painter(&image);
                painter.setClipRegion(clip);
                const QRectF rect(QPointF(20.3 + frame * 1.1, 20), c.size);
                VelloraLineSliderDrawing::lineDrawingBlockForType(c.type)(painter, nullptr,
                                                                          QRectF(rect.x(), 0, rect.width(), 190), 1.0);
                VelloraLineSliderDrawing::handleDrawingBlockForType(c.type)(painter, nullptr, rect, 1.5);
            }
            // A thread that ran a job of an earlier test may count its last wait only now: one each at most.
            EXPECT_LE(pooledWakeUpsSince(before), long(before.size())) << "in " << kFrames << " frames";

            // The last frame's handle, drawn whole in one fill and one stroke (the loop's handles also write their
            // letter).
            if (c.type == MacLineSliderHandleTypeLoopA || c.type == MacLineSliderHandleTypeLoopB)
                continue;
            const QRectF last(QPointF(20.3 + (kFrames - 1) * 1.1, 20), c.size);
            image.fill(Qt::transparent);
            QImage whole = image;
            {
                QPainter painter(&image);
                VelloraLineSliderDrawing::handleDrawingBlockForType(c.type)(painter, nullptr, last, 1.5);
            }
            {
                const auto shape = VelloraLineSliderDrawing::handleShapeForType(c.type, last, 1.5);
                QPainter painter(&whole);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setBrush(shape.fill);
                painter.setPen(QPen(shape.stroke, shape.strokeWidth));
                painter.drawPath(shape.path);
                if (!shape.glyph.isEmpty()) {
                    painter.setBrush(CVNColor::cvnColorWithWhite(1, 0.5));
                    painter.setPen(QPen(Qt::white, shape.glyphStrokeWidth));
                    painter.drawPath(shape.glyph);
                }
            }
            int largest = 0; // the largest difference of a channel
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb banded = image.pixel(x, y), drawnWhole = whole.pixel(x, y);
                    for (int shift : {0, 8, 16, 24})
                        largest = std::max(largest,
                                           std::abs(int((banded >> shift) & 0xff) - int((drawnWhole >> shift) & 0xff)));
                }
            EXPECT_LE(largest, 2);
        }
    }
}
