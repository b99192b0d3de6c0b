#include "IconRendering.h"

#include "artwork/CVNIconDrawings.h"
#include "artwork/VelloraLogoDrawing.h"
#include "artwork/VelloraMacLogoView.h"

#include <QSet>
#include <gtest/gtest.h>

using vtest::artwork::Canvas;

namespace {

const QColor kRed = QColor::fromRgbF(1, 0, 0, 1);
const QColor kBlue = QColor::fromRgbF(0, 0, 1, 1);

bool isColour(const QColor& pixel, const QColor& expected, int tolerance = 3) {
    return pixel.alpha() == 255 && std::abs(pixel.red() - expected.red()) <= tolerance &&
           std::abs(pixel.green() - expected.green()) <= tolerance &&
           std::abs(pixel.blue() - expected.blue()) <= tolerance;
}

QSize designSize(const char* name) {
    const QString n = QLatin1String(name);
    if (n == "DrawIconShuffle")
        return {16, 12};
    if (n == "DrawIconPlayNext" || n == "DrawIconCloud")
        return {16, 16};
    if (n == "DrawIconUpNextList")
        return {20, 20};
    return {20, 16};
}

} // namespace

TEST(IconDrawings, AllSeventyThreeAreDistinctAndStayInsideTheirDesignBox) {
    const auto icons = allIconDrawings();
    ASSERT_EQ(icons.size(), 73u);
    QSet<QString> names;
    QSet<QByteArray> looks;
    for (const CVNIconDrawingEntry& entry : icons) {
        SCOPED_TRACE(entry.name);
        names.insert(QLatin1String(entry.name));
        EXPECT_EQ(iconDrawingNamed(QLatin1String(entry.name)), entry.function);
        const QSize size = designSize(entry.name);
        // Drawn at an offset origin in a larger canvas, so anything spilling out of the box shows.
        Canvas canvas(size.width() + 10, size.height() + 10, 2.0);
        canvas.drawIcon(entry.function, kBlue, QRectF(5, 5, size.width(), size.height()));
        const QRectF ink = canvas.inkBounds(40);
        ASSERT_FALSE(ink.isEmpty());
        // The mode frame's shadow lies one point below the frame.
        EXPECT_TRUE(QRectF(4.5, 4.5, size.width() + 1, size.height() + 1.5).contains(ink)) << ink.x() << "," << ink.y()
                                                                                         << " " << ink.width() << "x"
                                                                                         << ink.height();
        looks.insert(QByteArray(reinterpret_cast<const char*>(canvas.image().constBits()),
                                canvas.image().sizeInBytes()));
    }
    EXPECT_EQ(names.size(), 73);
    EXPECT_EQ(looks.size(), 73) << "two icons draw the same picture";
    EXPECT_EQ(iconDrawingNamed("DrawIconNothing"), nullptr);
}

TEST(IconDrawings, CountersAndCutOutsStayEmptyUnderTheNonZeroRule) {
    struct Probe {
        CVNImageDrawFunction icon;
        QPointF ink;
        QPointF clear;
    };
    const Probe probes[] = {
        {DrawIconA, {4, 15.5}, {10, 8.2}},       // the triangular counter
        {DrawIconB, {4, 8}, {9, 4.5}},           // upper counter
        {DrawIconB, {4, 8}, {9, 11.1}},          // lower counter
        {DrawIconReplay, {16, 2}, {12, 8}},      // triangle outline
        {DrawIconSkip, {4, 2}, {8, 8}},          //
        {DrawIconAdd, {5, 8}, {10, 8}},          // plus cut out of the disc
        {DrawIconAlbums, {5, 14}, {12, 13}},     // note cut out of the front sleeve
        {DrawIconIPod, {6, 14}, {10, 4}},        // screen opening
        {DrawIconPlayNext, {8, 1.5}, {8.5, 8}},  // play triangle cut out of the disc
        {DrawIconMarkList, {10, 10}, {10, 13}},  // the ribbon's notch
        {DrawIconTranscribeSkip, {4, 2}, {7, 8}} // the arrow cut out
    };
    for (const Probe& probe : probes) {
        Canvas canvas(20, 20, 4.0);
        canvas.drawIcon(probe.icon, kBlue, QRectF(0, 0, 20, 16));
        EXPECT_GT(canvas.pixelAt(probe.ink.x(), probe.ink.y()).alpha(), 200) << probe.ink.x() << "," << probe.ink.y();
        EXPECT_TRUE(canvas.isClearAt(probe.clear.x(), probe.clear.y())) << probe.clear.x() << "," << probe.clear.y();
    }
}

TEST(IconDrawings, FixedIconsKeepTheirSizeAndMoveWithTheOrigin) {
    Canvas plain(24, 20, 2.0), inset(24, 20, 2.0);
    plain.drawIcon(DrawIconA, kBlue, QRectF(0, 0, 20, 16));
    inset.drawIcon(DrawIconA, kBlue, QRectF(1, 1, 19, 15)); // labelA's insets: top 1, left 1
    const QRectF a = plain.inkBounds(128), b = inset.inkBounds(128);
    EXPECT_NEAR(b.x() - a.x(), 1.0, 0.01);
    EXPECT_NEAR(b.y() - a.y(), 1.0, 0.01);
    EXPECT_NEAR(b.height(), a.height(), 0.01);
    EXPECT_NEAR(a.height(), 16.0, 0.6);
}

TEST(IconDrawings, ProportionalIconsStretchToTheFrame) {
    Canvas small(40, 40, 1.0), large(40, 40, 1.0);
    small.drawIcon(DrawIconMarkList, kBlue, QRectF(0, 0, 20, 16));
    large.drawIcon(DrawIconMarkList, kBlue, QRectF(0, 0, 40, 32));
    EXPECT_NEAR(large.inkBounds(128).width(), 2 * small.inkBounds(128).width(), 2.0);
    EXPECT_NEAR(large.inkBounds(128).height(), 2 * small.inkBounds(128).height(), 2.0);
    // The notch's apex at 0.69231 of the height.
    EXPECT_GT(large.pixelAt(20, 0.69231 * 32 - 1.5).alpha(), 200);
    EXPECT_TRUE(large.isClearAt(19.5, 0.69231 * 32 + 4));
}

TEST(IconDrawings, FixedColoursIgnoreThePassedColour) {
    for (CVNImageDrawFunction icon : {DrawIconDelete, DrawIconTranscribeSkip}) {
        Canvas red(20, 16, 2.0), blue(20, 16, 2.0);
        red.drawIcon(icon, kRed, QRectF(0, 0, 20, 16));
        blue.drawIcon(icon, kBlue, QRectF(0, 0, 20, 16));
        EXPECT_EQ(red.image(), blue.image());
    }
    Canvas del(20, 16, 4.0);
    del.drawIcon(DrawIconDelete, kBlue, QRectF(0, 0, 20, 16));
    EXPECT_TRUE(isColour(del.pixelAt(10, 8), Qt::white));                                    // white through the X
    EXPECT_TRUE(isColour(del.pixelAt(10, 2), QColor::fromRgbF(0.678f, 0.0f, 0.101f, 1.0f))); // red disc
    Canvas skip(20, 16, 4.0);
    skip.drawIcon(DrawIconTranscribeSkip, kRed, QRectF(0, 0, 20, 16));
    EXPECT_TRUE(isColour(skip.pixelAt(4, 8), QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f)));
}

// Around a dark or coloured glyph (a light bezel) the frame is black with a white shadow; around a light glyph (a
// dark bezel, where black would vanish) it takes the glyph's colour with a dark shadow.
TEST(IconDrawings, ModeFrameStaysBlackWhileTheGlyphTakesTheColour) {
    const struct {
        const char* what;
        QColor glyph, frame;
        bool whiteShadow;
    } rows[] = {
        {"red glyph", kRed, Qt::black, true},
        {"dark grey glyph", QColor(0x40, 0x40, 0x40), Qt::black, true},
        {"white glyph", Qt::white, Qt::white, false},
        {"light grey glyph", QColor(0xee, 0xee, 0xee), QColor(0xee, 0xee, 0xee), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Canvas canvas(20, 17, 4.0);
        canvas.drawIcon(DrawIconBottomMode, row.glyph, QRectF(0, 0, 20, 16));
        EXPECT_TRUE(isColour(canvas.pixelAt(2.5, 7), row.frame, 10));
        EXPECT_TRUE(isColour(canvas.pixelAt(10, 12), row.glyph));
        // The shadow one point below the frame's bottom edge, at half alpha (premultiplied: white reads as grey 128,
        // black as black).
        const QColor shadow = canvas.pixelAt(10, 15.5);
        EXPECT_GT(shadow.alpha(), 80);
        if (row.whiteShadow) {
            EXPECT_GE(shadow.red(), shadow.alpha() - 3);
        } else {
            EXPECT_LE(shadow.red(), 3);
        }
    }
}

TEST(IconDrawings, FilterUsesOnlyTheTopLeftTwelvePointsWithItsUpperHalfFilled) {
    Canvas canvas(20, 16, 4.0);
    canvas.drawIcon(DrawIconFilter, kBlue, QRectF(0, 0, 20, 16));
    EXPECT_TRUE(QRectF(0, 0, 12, 12).contains(canvas.inkBounds()));
    EXPECT_TRUE(isColour(canvas.pixelAt(6, 3), kBlue));
    EXPECT_TRUE(canvas.isClearAt(6, 9));
}

TEST(IconDrawings, AllAndNoneShareTheirCircleInTheDefaultBox) {
    Canvas all(20, 16, 4.0), none(20, 16, 4.0);
    all.drawIcon(DrawIconAll, kBlue, QRectF(0, 0, 20, 16));
    none.drawIcon(DrawIconNone, kBlue, QRectF(0, 0, 20, 16));
    for (QPointF onCircle : {QPointF(2.5, 8), QPointF(17.5, 8), QPointF(10, 0.5), QPointF(10, 15.5)}) {
        EXPECT_GT(all.pixelAt(onCircle.x(), onCircle.y()).alpha(), 100);
        EXPECT_GT(none.pixelAt(onCircle.x(), onCircle.y()).alpha(), 100);
    }
    EXPECT_TRUE(none.isClearAt(10, 8));
}

TEST(LogoDrawing, FixedArtworkWithMirroredGaugeEnds) {
    Canvas canvas(380, 90, 4.0);
    canvas.draw([](QPainter& painter) { DrawVelloraLogo(painter); });
    const QRectF ink = canvas.inkBounds();
    EXPECT_GE(ink.left(), -0.2);
    EXPECT_LE(ink.right(), 362.5);
    EXPECT_LE(ink.bottom(), 78.5);
    EXPECT_GT(ink.right(), 340);
    // The first and last long ticks: red at 13.9 degrees, light blue at 166.1.
    const QColor red = canvas.pixelAt(34.234 + 26.31, 38.742 - 6.51);
    const QColor blue = canvas.pixelAt(34.234 - 26.31, 38.742 - 6.51);
    EXPECT_GT(red.red(), red.blue() + 60);
    EXPECT_GT(blue.blue(), blue.red() + 60);
    // The rim's grey outside the face, the face's orange inside.
    const QColor rim = canvas.pixelAt(67.5, 72);
    EXPECT_NEAR(rim.red(), rim.blue(), 4);
    const QColor face = canvas.pixelAt(60, 65);
    EXPECT_GT(face.red(), face.blue() + 100);
}

TEST(LogoDrawing, SmallerViewsClipTheSameArtwork) {
    Canvas whole(380, 90, 1.0), part(100, 40, 1.0);
    whole.draw([](QPainter& painter) { DrawVelloraLogo(painter); });
    part.draw([](QPainter& painter) { DrawVelloraLogo(painter); });
    EXPECT_EQ(part.image(), whole.image().copy(0, 0, 100, 40));
}

TEST(LogoDrawing, LogoViewDrawsTheSameArtworkClipped) {
    VelloraMacLogoView view;
    view.resize(200, 60);
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Canvas expected(200, 60, shown.devicePixelRatio());
    expected.draw([](QPainter& painter) { DrawVelloraLogo(painter); });
    ASSERT_EQ(shown.size(), expected.image().size());
    // Same artwork: compare a few probes (the view paints over its own background).
    for (QPoint p : {QPoint(30, 40), QPoint(60, 65), QPoint(120, 50), QPoint(190, 30)}) {
        const QColor a = QColor::fromRgba(shown.pixel(p)), b = QColor::fromRgba(expected.image().pixel(p));
        if (b.alpha() == 255) {
            EXPECT_NEAR(a.red(), b.red(), 2) << p.x() << "," << p.y();
            EXPECT_NEAR(a.green(), b.green(), 2);
        }
    }
}

TEST(IconDrawings, LoopArrowsKeepTheirHoleOpenAtOneAndTwoPixelsPerPoint) {
    // Where each icon puts its loop (x, y, w, h of the design box) and the column through the hole to look down:
    // the middle, where both arrow heads sit, or beside the stopwatch hand that fills the middle.
    const struct {
        const char* name;
        CVNImageDrawFunction icon;
        double x, y, w, h, column;
    } rows[] = {
        {"Loop", DrawIconLoop, 1, 1, 18, 14, 10},
        {"Repeat", DrawIconRepeat, 0.5, 1, 19, 14, 10},
        {"LoopOnce", DrawIconLoopOnce, 0.5, 3, 12, 12, 6.5},
        {"AutoLoopBetweenMarks", DrawIconAutoLoopBetweenMarks, 5, 3, 10, 10, 10},
        {"DelayMixed", DrawIconDelayMixed, 1, 2, 18, 12, 7.2},
    };
    for (double scale : {1.0, 2.0}) {
        for (const auto& row : rows) {
            Canvas canvas(20, 16, scale);
            canvas.drawIcon(row.icon, Qt::black, QRectF(0, 0, 20, 16));
            const double band = row.h * 0.2;
            const double holeTop = row.y + row.h * 0.15 + band, holeBottom = row.y + row.h * 0.85 - band;
            int clear = 0;
            for (double py = holeTop; py < holeBottom; py += 1.0 / scale)
                clear += canvas.pixelAt(row.column, py).alpha() < 64 ? 1 : 0;
            EXPECT_GE(clear, int(scale)) << row.name << " at " << scale << "x: the hole is closed";
            // And the band itself is there above and below the hole.
            EXPECT_GT(canvas.pixelAt(row.x + row.w / 2, row.y + row.h * 0.15 + band / 2).alpha(), 128) << row.name;
        }
    }
}
