/*
 * Draws small vector icons with a QPainter and finds a drawing function by its name. Except for
 * DrawIconFilter, the drawings collect solids and cut-outs in an IconPath, then fill or stroke it.
 * Under the non-zero rule a solid counts +1 and a cut-out -1, and a spot stays empty only where
 * the sum is 0: a cut-out over two overlapping solids, or one reaching outside its solid, still
 * paints. The order of figures within one path is therefore free, while separate fills cover each
 * other in call order. The name table comes from the same macro list as the declarations.
 */
#include "artwork/CVNIconDrawings.h"

#include "artwork/CVNIconPath.h"

#include <QPainter>

using artwork::IconPath;

namespace {

// Fixed colours for parts that don't follow the caller's colour: this red is the disc of the
// delete icons, and the grey below fills DrawIconTranscribeSkip.
const QColor kDeleteRed = QColor::fromRgbF(0.678f, 0.0f, 0.101f, 1.0f);
const QColor kTranscribeGrey = QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f);

// An eighth note 12.5 x 15 design points, placed at (x, y) and scaled.
QPainterPath note(double x, double y, double scale) {
    // A single closed outline, so the whole note counts as one layer and can be cut from a ribbon
    // or a disc in one piece.
    QPainterPath figure = IconPath::parse("M5.6 0 L7.2 0 C8 3 12.5 4 12 8.5 C11.5 6 9.5 5 7.2 4.8 L7.2 12 "
                                          "C7.2 13.8 5.4 15 3.3 15 C1.3 15 0 14 0 12.7 C0 11 1.8 9.8 3.8 9.8 "
                                          "C4.5 9.8 5.1 9.9 5.6 10.2 Z");
    // QTransform applies the last call first: points are scaled, then moved, so x and y stay in
    // box points. With (4.3, 1.5, 0.45) the figure's point (7.2, 12) becomes (3.24, 5.4) and lands
    // at (7.54, 6.9).
    QTransform place;
    place.translate(x, y);
    place.scale(scale, scale);
    return place.map(figure);
}

// A bookmark ribbon from x0 to x1, top to bottom, notch apex at notchY.
QPainterPath ribbon(double x0, double x1, double top, double bottom, double notchY) {
    QPainterPath figure;
    figure.moveTo(x0, top);
    figure.lineTo(x1, top);
    figure.lineTo(x1, bottom);
    // The notch sits midway between the sides. As y grows downward, notchY must be less than
    // bottom for it to point up into the ribbon, and anything cut from the middle of the ribbon
    // must end above notchY.
    figure.lineTo((x0 + x1) / 2, notchY);
    figure.lineTo(x0, bottom);
    figure.closeSubpath();
    return figure;
}

// Loop arrows in the box: a band with rounded ends, an arrow head pointing right on the upper run and one
// pointing left on the lower run. The heads stand out from the band's outer edge and stop at its inner edge, so
// the hole stays open even at one pixel per point (heads reaching into it read as a chain link).
void addLoop(IconPath& icon, double x, double y, double w, double h) {
    // The height alone sets the thickness. With y = 1 and h = 14 the band is 2.8 thick and runs
    // from 3.1 to 12.9, leaving 2.1 above and below for the heads to stand out.
    const double band = h * 0.2;
    const double top = y + h * 0.15, bottom = y + h * 0.85;
    // Both radii are half the height of their rectangle (0.35h of 0.7h, 0.15h of 0.3h), so the
    // ends are semicircles and the band keeps its thickness round the bend. This needs w to be at
    // least 0.7h.
    icon.roundRect(x, top, w, bottom - top, h * 0.35);
    icon.roundRect(x + band, top + band, w - 2 * band, bottom - top - 2 * band, h * 0.35 - band, true);
    const double mid = x + w / 2;
    const double upperInner = top + band, lowerInner = bottom - band;
    // QString::arg writes a double with a decimal point whatever the locale, which is what
    // IconPath::parse reads. The Latin-1 buffer is a temporary that dies at the end of the
    // statement. For y = 1, h = 14 and mid = 10 the head runs from x 8.6 to its tip at (13.5,
    // 3.45).
    icon.shape(QString("M%1 %2 L%3 %4 L%1 %5 Z")
                   .arg(mid - h * 0.1).arg(y).arg(mid + h * 0.25).arg((y + upperInner) / 2).arg(upperInner)
                   .toLatin1()
                   .constData());
    // The upper head turned half a circle about the loop's centre; a change to one head has to be
    // mirrored in the other to keep the symmetry.
    icon.shape(QString("M%1 %2 L%3 %4 L%1 %5 Z")
                   .arg(mid + h * 0.1).arg(lowerInner).arg(mid - h * 0.25).arg((lowerInner + y + h) / 2).arg(y + h)
                   .toLatin1()
                   .constData());
}

// A fader: a thin slot and a knob across it.
void addFader(IconPath& icon, double x, double top, double bottom, double knobY) {
    // The knob reaches 1.2 above and below knobY, so knobY has to lie between top + 1.2 and bottom
    // - 1.2 to stay on the slot. A smaller knobY puts the knob higher.
    icon.rect(x - 0.6, top, 1.2, bottom - top);
    icon.roundRect(x - 2.0, knobY - 1.2, 4.0, 2.4, 0.6);
}

// Stays within x 0.5 to 6.1, clear of the first fader knob, which starts at 9.5 in
// drawSourceFaders.
void addSmallMic(IconPath& icon) {
    constexpr double x = 0.5;
    icon.roundRect(x + 1.2, 2.5, 3.2, 6.0, 1.6);
    // Each arg call fills the lowest marker still left, so the calls must run in order from %1 to
    // %9. The last one, x + 1.0, is the left control point of the outer curve and not the
    // rightmost position.
    icon.shape(QString("M%1 6 L%2 6 L%2 7.5 C%2 9 %3 10 %4 10 C%5 10 %6 9 %6 7.5 L%6 6 L%7 6 L%7 7.5 "
                       "C%7 9.8 %8 11 %4 11 C%9 11 %1 9.8 %1 7.5 Z")
                   .arg(x).arg(x + 0.8).arg(x + 1.8).arg(x + 2.8).arg(x + 3.8).arg(x + 4.8).arg(x + 5.6).arg(x + 4.6)
                   .arg(x + 1.0)
                   .toLatin1()
                   .constData());
    icon.rect(x + 2.3, 11, 1.0, 2.5);
    icon.rect(x + 0.8, 13.5, 4.0, 1.0);
}

// The wheel is a disc cut out of the body with a smaller solid put back in its middle, where the
// layers add up to 1 - 1 + 1 = 1 and paint again.
void addSmallPlayer(IconPath& icon) {
    constexpr double x = 1.0;
    icon.roundRect(x, 2, 6, 12, 1.5);
    icon.rect(x + 1, 3, 4, 3.5, true);
    icon.circle(x + 3, 10.2, 2.0, true);
    icon.circle(x + 3, 10.2, 0.8);
}

// The source figure at the left and two faders: short with centred knobs, or tall with knobs apart when on.
void drawSourceFaders(QPainter& painter, const QColor& color, const QRectF& frame, void (*source)(IconPath&),
                      bool on) {
    IconPath icon = IconPath::fixed(frame);
    source(icon);
    // Knobs are 4 wide, so the two faders cover x 9.5 to 13.5 and 14.5 to 18.5, one point apart
    // and inside the 20-point box. When off, 8 is the middle of the slot from 3 to 13.
    addFader(icon, 11.5, on ? 0.5 : 3, on ? 15.5 : 13, on ? 4.5 : 8);
    addFader(icon, 16.5, on ? 0.5 : 3, on ? 15.5 : 13, on ? 10.5 : 8);
    icon.fill(painter, color);
}

// The frame of the mode icons, with a half-transparent shadow one point below: black, and a white shadow, around a
// dark or coloured glyph (a light bezel); the glyph's own colour, and a black shadow, around a light one, which a
// dark bezel carries and where black would vanish.
void drawModeFrame(QPainter& painter, const QRectF& frame, const QColor& glyph) {
    // The half-point offsets let a pen one point wide cover whole points when the frame starts on
    // a whole one: the left side fills x 2 to 3 and the bottom y 14 to 15. The room inside is x 3
    // to 17, y 1 to 14.
    const QRectF box(frame.x() + 2.5, frame.y() + 0.5, 15, 14);
    // HSL lightness is the mean of the largest and smallest component: white gives 1.0, but pure
    // red gives 0.5 and so gets the black frame.
    const bool onDark = glyph.lightnessF() > 0.6;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(onDark ? QColor::fromRgbF(0, 0, 0, 0.5f) : QColor::fromRgbF(1, 1, 1, 0.5f), 1.0));
    // The shadow goes first because its sides lie on the frame's own sides; the frame drawn
    // afterwards covers them and leaves the shadow below the horizontal lines.
    painter.drawRect(box.translated(0, 1));
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(onDark ? glyph : QColor(Qt::black), 1.0));
    painter.drawRect(box);
}

// The red badge disc with a white X at the lower right of the mark icons.
void drawDeleteBadge(QPainter& painter, const QRectF& frame) {
    // Two paths, since a fill has one colour, and the disc must come first. The X reaches about
    // 3.1 from the centre, well inside the radius of 4.5.
    IconPath::fixed(frame).circle(15, 11.5, 4.5).fill(painter, kDeleteRed);
    IconPath::fixed(frame).cross(15, 11.5, 3.0, 0.9, 45).fill(painter, Qt::white);
}

void addLoopMarkGlyph(IconPath& icon) {
    icon.add(ribbon(3, 10, 1, 13, 10), false);
    // The arc runs counter-clockwise from 60 to 280 degrees, and the head sits at that end, on the
    // mean radius 5.5. If the start or sweep changes, the head's angle must follow. Its tip lands
    // near (10.4, 11.9), just outside the badge disc.
    icon.arcBand(6.5, 7, 4.9, 6.1, 60, 220);
    icon.arcArrowHead(6.5, 7, 5.5, 280, 1, 2.0, 3.0);
}

void addMarkWithNote(IconPath& icon) {
    icon.add(ribbon(2, 11, 0, 15, 11), false);
    icon.add(note(4.3, 1.5, 0.45), true);
}

// A mark glyph with its badge at the lower right: the plus cut out of a disc in the glyph's colour, or the red
// disc with a white X over it.
void drawMarkWithBadge(QPainter& painter, const QColor& color, const QRectF& frame, void (*glyph)(IconPath&),
                       bool deleting) {
    IconPath icon = IconPath::fixed(frame);
    glyph(icon);
    // The plus spans x 12 to 18, to the right of both mark ribbons, so it cuts the disc's layer
    // alone even where the disc overlaps a ribbon's edge.
    if (!deleting)
        icon.circle(15, 11.5, 4.5).cross(15, 11.5, 3.0, 0.9, 0, true);
    icon.fill(painter, color);
    // After the fill, because the red disc has to cover the part of the mark beneath it.
    if (deleting)
        drawDeleteBadge(painter, frame);
}

// The product emblem: a disc whose lower-right quarter is a square corner, in a box of the given size.
QPainterPath emblem(double x, double y, double size) {
    QPainterPath figure = IconPath::parse("M34.234 4.508 C15.028 4.604 -0.096 19.134 0 38.742 "
                                          "C0.093 57.647 14.208 73.01 34.234 72.975 L68.467 72.975 L68.467 38.742 "
                                          "C68.467 18.933 53.34 4.414 34.234 4.508 Z");
    // Read from the last call up: the figure is first moved up so that its top is at 0, then
    // scaled from 68.467 units to size, then placed. For emblem(2, 0, 16) the top point (34.234,
    // 4.508) ends at (10, 0).
    QTransform place;
    place.translate(x, y);
    place.scale(size / 68.467, size / 68.467);
    place.translate(0, -4.508);
    return place.map(figure);
}

} // namespace

void DrawIconA(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .shape("M18 16 L14 16 L13 13 L7 13 L6 16 L2 16 L8 0 L12 0 Z")
        .cut("M12 10 L10 4.44 L8 10 Z")
        .fill(painter, color);
}

void DrawIconX(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Arms of 8.5 fit a box 16 high because they are turned: the outermost corners lie (8.5 + 2) x
    // 0.707 = 7.4 from the centre along each axis.
    IconPath::fixed(frame).cross(10, 8, 8.5, 2.0, 45).fill(painter, color);
}

void DrawIconB(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .shape("M3 0 L11 0 C14 0 15.5 1.8 15.5 4 C15.5 5.8 14.5 7 13 7.6 C15 8.2 16.5 9.6 16.5 11.8 "
               "C16.5 14.4 14.6 16 11.5 16 L3 16 Z")
        .cut("M6.5 2.8 L10.5 2.8 C11.6 2.8 12.2 3.5 12.2 4.5 C12.2 5.5 11.6 6.3 10.5 6.3 L6.5 6.3 Z")
        .cut("M6.5 9.1 L11 9.1 C12.3 9.1 13 10 13 11.1 C13 12.3 12.3 13.2 11 13.2 L6.5 13.2 Z")
        .fill(painter, color);
}

void DrawIconRepeat(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    addLoop(icon, 0.5, 1, 19, 14);
    icon.fill(painter, color);
}

void DrawIconDelay(QPainter& painter, const QColor& color, const QRectF& frame) {
    // From 115 degrees, 320 clockwise ends at 155, leaving a gap of 40 degrees at the upper left.
    // The hand points to 135, the middle of that gap. The ring's top is at y 2.4, where the small
    // upper disc ends.
    IconPath::fixed(frame)
        .arcBand(10, 9.2, 5.0, 6.8, 115, -320)
        .shape("M9.1 9.9 L10.5 8.3 L6.4 5.6 Z")
        .circle(10, 9.2, 1.3)
        .circle(10, 1.2, 1.2)
        .fill(painter, color);
}

void DrawIconStepper(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Each arc covers 120 degrees, to 150 and to 330, and leaves 60 for the head that starts
    // there. Arc and head meet at an edge without overlapping; two cut-outs on the same spot would
    // sum to -1 and paint it.
    IconPath::fixed(frame)
        .shape("M1 16 L1 11 L7 11 L7 6 L13 6 L13 1 L19 1 L19 16 Z")
        .arcBand(12, 11.5, 2.0, 3.1, 30, 120, true)
        .arcArrowHead(12, 11.5, 2.55, 150, 1, 1.5, 1.8, true)
        .arcBand(12, 11.5, 2.0, 3.1, 210, 120, true)
        .arcArrowHead(12, 11.5, 2.55, 330, 1, 1.5, 1.8, true)
        .fill(painter, color);
}

void DrawIconForward(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).shape("M2 2 L10 8 L2 14 Z").shape("M10 2 L18 8 L10 14 Z").fill(painter, color);
}

// DrawIconForward mirrored about x = 10. The mirrored points run the other way round, an area of
// -48 instead of 48 for the first triangle, and IconPath::add turns them back so that they still
// count as solids.
void DrawIconRewind(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).shape("M18 2 L10 8 L18 14 Z").shape("M10 2 L2 8 L10 14 Z").fill(painter, color);
}

void DrawIconReplay(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The mirror image of DrawIconSkip about x = 10: 17 matches 3 and 7.3 matches 12.7, so the two
    // need changing together.
    IconPath::fixed(frame).shape("M17 0 L17 16 L2 8 Z").cut("M14.5 4.2 L14.5 11.8 L7.3 8 Z").fill(painter, color);
}

void DrawIconSkip(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).shape("M3 0 L3 16 L18 8 Z").cut("M5.5 4.2 L5.5 11.8 L12.7 8 Z").fill(painter, color);
}

void DrawIconPlay(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).shape("M3 0 L3 16 L19 8 Z").fill(painter, color);
}

void DrawIconPause(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).rect(5, 1, 3, 14).rect(12, 1, 3, 14).fill(painter, color);
}

void DrawIconMinus(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).rect(2, 6, 16, 4).fill(painter, color);
}

void DrawIconPlus(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The bars are 4 thick and centred on y = 8, as in DrawIconMinus, so the two icons match side
    // by side.
    IconPath::fixed(frame).cross(10, 8, 7, 2, 0).fill(painter, color);
}

void DrawIconSharp(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The slanted bars cross the upright ones. Both are solids, so the crossings count 2 and stay
    // filled; an even-odd fill would leave holes there.
    IconPath::fixed(frame)
        .rect(7.5, 1, 1.5, 15)
        .rect(11, 0, 1.5, 15)
        .shape("M4.5 5.5 L15.5 3.5 L15.5 6 L4.5 8 Z")
        .shape("M4.5 10.5 L15.5 8.5 L15.5 11 L4.5 13 Z")
        .fill(painter, color);
}

void DrawIconFlat(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .shape("M6 0 L7.6 0 L7.6 8.6 C9.8 6.9 13.5 6.8 13.5 9.6 C13.5 12.2 10 14.5 6 16 Z")
        .cut("M7.6 10.6 C9.2 9.3 11.7 9 11.7 10.5 C11.7 11.9 9.6 13.4 7.6 14.3 Z")
        .fill(painter, color);
}

void DrawIconNextMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .add(ribbon(1, 7, 0, 15, 12), false)
        .rect(9, 6, 5, 4)
        .shape("M14 2 L19 8 L14 14 Z")
        .fill(painter, color);
}

void DrawIconPrevMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    // DrawIconNextMark mirrored about x = 10: the ribbon at 1 to 7 becomes 13 to 19, and the arrow
    // tip moves from 19 to 1.
    IconPath::fixed(frame)
        .add(ribbon(13, 19, 0, 15, 12), false)
        .rect(6, 6, 5, 4)
        .shape("M6 2 L1 8 L6 14 Z")
        .fill(painter, color);
}

void DrawIconLoop(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    addLoop(icon, 1, 1, 18, 14);
    icon.fill(painter, color);
}

void DrawIconLoopOnce(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    // The loop is kept small to make room for the disc: its upper right bend has radius 4.2 about
    // (8.3, 9), which leaves about 0.7 to the disc of radius 4 at (15.8, 4.2).
    addLoop(icon, 0.5, 3, 12, 12);
    icon.circle(15.8, 4.2, 4.0)
        .cut("M14.2 3.0 L15.5 1.6 L16.6 1.6 L16.6 6.8 L15.3 6.8 L15.3 3.4 L14.2 4.1 Z")
        .fill(painter, color);
}

void DrawIconSongs(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Even-odd is harmless here because the note is the only figure; it would punch holes in icons
    // whose solids overlap.
    IconPath::fixed(frame).add(note(3.5, 0.5, 1.0), false).setEvenOdd().fill(painter, color);
}

void DrawIconArtists(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .circle(11.5, 4.2, 3.2)
        .shape("M5.5 16 C5.5 11.2 8.4 9.2 11.5 9.2 C14.6 9.2 17.5 11.2 17.5 16 Z")
        .roundRect(2.6, 4.2, 2.6, 4.0, 1.3)
        .rect(3.4, 8.2, 1.0, 6.8)
        .rect(1.4, 15, 5.0, 1.0)
        .fill(painter, color);
}

void DrawIconPlaylists(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The long rows end at x 11, one point before the note. Each radius is half the row's height,
    // which gives round ends.
    IconPath::fixed(frame)
        .roundRect(1, 1, 10, 2.2, 1.1)
        .roundRect(1, 5, 10, 2.2, 1.1)
        .roundRect(1, 9, 10, 2.2, 1.1)
        .roundRect(1, 13, 7, 2.2, 1.1)
        .add(note(12, 4, 0.6), false)
        .fill(painter, color);
}

void DrawIconAlbums(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The L-shaped piece stays one point away from the front square, so it reads as a second
    // sleeve behind it. The note spans x 8.5 to 17.25 and y 4.5 to 15, inside the square.
    IconPath::fixed(frame)
        .shape("M1 0 L15 0 L15 2 L3 2 L3 13 L1 13 Z")
        .rect(4, 3, 15, 13)
        .add(note(8.5, 4.5, 0.7), true)
        .fill(painter, color);
}

void DrawIconAdd(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).circle(10, 8, 7.5).cross(10, 8, 4.5, 1.1, 0, true).fill(painter, color);
}

void DrawIconDelete(QPainter& painter, const QColor&, const QRectF& frame) {
    // The white disc lies underneath and shows through the X cut from the red one. Its radius is
    // 6.5 against 7, so no white rim appears round the edge. The caller's colour is ignored.
    IconPath::fixed(frame).oval(3.5, 1.5, 13, 13).fill(painter, Qt::white);
    IconPath::fixed(frame).circle(10, 8, 7).cross(10, 8, 4.2, 1.1, 45, true).fill(painter, kDeleteRed);
}

void DrawIconAddLoopMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawMarkWithBadge(painter, color, frame, addLoopMarkGlyph, false);
}

void DrawIconDeleteLoopMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawMarkWithBadge(painter, color, frame, addLoopMarkGlyph, true);
}

void DrawIconAddMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawMarkWithBadge(painter, color, frame, addMarkWithNote, false);
}

void DrawIconDeleteMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawMarkWithBadge(painter, color, frame, addMarkWithNote, true);
}

void DrawIconMic(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .roundRect(7.5, 0, 5, 8.5, 2.5)
        .shape("M5.5 5 L6.7 5 L6.7 7 C6.7 9.2 8.3 10.7 10 10.7 C11.7 10.7 13.3 9.2 13.3 7 L13.3 5 L14.5 5 L14.5 7 "
               "C14.5 9.8 12.5 11.9 10 11.9 C7.5 11.9 5.5 9.8 5.5 7 Z")
        .rect(9.4, 11.9, 1.2, 2.6)
        .roundRect(6.5, 14.5, 7, 1.5, 0.7)
        .fill(painter, color);
}

void DrawIconPan(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .rect(11.5, 10, 2.5, 3)
        .shape("M14 10 L17.5 7 L17.5 16 L14 13 Z")
        .rect(6, 10, 2.5, 3)
        .shape("M6 10 L2.5 7 L2.5 16 L6 13 Z")
        .fill(painter, color);
}

void DrawIconGain(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The arc is centred on the speaker's mouth at x 10 and spreads 50 degrees to either side of
    // straight right.
    IconPath::fixed(frame)
        .rect(3, 9.5, 3, 4)
        .shape("M6 9.5 L10 6.5 L10 16 L6 13.5 Z")
        .arcBand(10, 11.5, 4.0, 5.3, -50, 100)
        .fill(painter, color);
}

void DrawIconAudioMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).add(ribbon(4, 16, 0, 16, 12), false).add(note(6.5, 2, 0.55), true).fill(painter, color);
}

void DrawIconMarkAutoPlay(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The disc overlaps the ribbon between x 6.5 and 9. The triangle starts at 11, where only the
    // disc lies, so it really opens.
    IconPath::fixed(frame)
        .add(ribbon(1, 9, 0, 16, 12.5), false)
        .circle(13, 9, 6.5)
        .cut("M11 5.8 L11 12.2 L16.5 9 Z")
        .fill(painter, color);
}

void DrawIconITunesMusic(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Disc and cut-out leave a ring 1.4 thick; the note's parts are solids laid into the emptied
    // middle, so their overlaps merge.
    IconPath::fixed(frame)
        .circle(10, 8, 7.8)
        .circle(10, 8, 6.4, true)
        .oval(5.5, 9.5, 3.2, 2.4)
        .oval(10, 8.5, 3.2, 2.4)
        .rect(8, 4.6, 1, 6.2)
        .rect(12.4, 3.6, 1, 6.2)
        .shape("M8 4.6 L13.4 3.2 L13.4 4.6 L8 6 Z")
        .fill(painter, color);
}

void DrawIconIPod(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .roundRect(5, 0, 10, 16, 2)
        .rect(6.5, 1.5, 7, 5.5, true)
        .circle(10, 11.3, 3.3, true)
        .circle(10, 11.3, 1.3)
        .fill(painter, color);
}

void DrawIconMorphcue(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Knobs show only where they cross a slot, as 1 - 1 + 1 = 1; beside it they merge with the
    // ribbon. The slots end at y 10, above the notch at 11.5.
    IconPath::fixed(frame)
        .add(ribbon(4, 16, 0, 16, 11.5), false)
        .rect(7, 2, 1.4, 8, true)
        .rect(11.6, 2, 1.4, 8, true)
        .roundRect(6, 3.5, 3.4, 2, 0.5)
        .roundRect(10.6, 6.5, 3.4, 2, 0.5)
        .fill(painter, color);
}

void DrawIconUpdate(QPainter& painter, const QColor& color, const QRectF& frame) {
    // From 65 degrees, 305 clockwise ends at -240, which is 120. The head sits there and points
    // clockwise into the remaining gap of 55 degrees, of which it takes about 31.
    IconPath::fixed(frame)
        .arcBand(10, 8.5, 5.0, 6.8, 65, -305)
        .arcArrowHead(10, 8.5, 5.9, 120, -1, 3.0, 3.5)
        .fill(painter, color);
}

void DrawIconBulletList(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    // y is the top of a row 3 high; the dot fills it and the bar of 2 starts half a point lower,
    // so both share the centre y + 1.5.
    for (double y : {1.5, 6.5, 11.5})
        icon.circle(2.5, y + 1.5, 1.5).roundRect(6, y + 0.5, 13, 2, 1);
    icon.fill(painter, color);
}

void DrawIconEQBypass(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    for (double x : {5.0, 10.0, 15.0})
        addFader(icon, x, 3, 13, 8);
    icon.fill(painter, color);
}

void DrawIconEQBypassOn(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    // Longer slots and staggered knobs set this state apart from DrawIconEQBypass, where the knobs
    // line up at 8.
    addFader(icon, 5, 0.5, 15.5, 5);
    addFader(icon, 10, 0.5, 15.5, 11);
    addFader(icon, 15, 0.5, 15.5, 7);
    icon.fill(painter, color);
}

void DrawIconEQBypassInput(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawSourceFaders(painter, color, frame, addSmallMic, false);
}

void DrawIconEQBypassInputOn(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawSourceFaders(painter, color, frame, addSmallMic, true);
}

void DrawIconEQBypassMusic(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawSourceFaders(painter, color, frame, addSmallPlayer, false);
}

void DrawIconEQBypassMusicOn(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawSourceFaders(painter, color, frame, addSmallPlayer, true);
}

void DrawIconTunesMode(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).add(note(6.2, 2.4, 0.68), false).setEvenOdd().fill(painter, color);
    drawModeFrame(painter, frame, color);
}

void DrawIconWaveformMode(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .shape("M3 14 L3 11 L4.5 8 L6 12 L7.5 5 L9 11 L10.5 3 L12 10 L13.5 6 L15 12 L17 9 L17 14 Z")
        .fill(painter, color);
    drawModeFrame(painter, frame, color);
}

void DrawIconLyricsMode(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    // Uneven widths make the rows look like lines of text. The longest ends at x 15.5 and the last
    // row at y 12.9, both inside the mode frame.
    const double widths[6] = {11, 9, 11, 10, 11, 7};
    for (int i = 0; i < 6; ++i)
        icon.rect(4.5, 2.4 + i * 1.9, widths[i], 1.0);
    icon.fill(painter, color);
    drawModeFrame(painter, frame, color);
}

void DrawIconEQMode(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::fixed(frame);
    addFader(icon, 6.5, 2.5, 12.5, 9);
    addFader(icon, 10, 2.5, 12.5, 5);
    addFader(icon, 13.5, 2.5, 12.5, 7.5);
    icon.fill(painter, color);
    drawModeFrame(painter, frame, color);
}

void DrawIconMarksMode(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).add(ribbon(5, 15, 1, 14, 10), false).fill(painter, color);
    drawModeFrame(painter, frame, color);
}

void DrawIconList(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawModeFrame(painter, frame, color);
    IconPath icon = IconPath::fixed(frame);
    for (int i = 0; i < 4; ++i)
        icon.rect(4.5, 2.5 + i * 3, 11, 1.5);
    icon.fill(painter, color);
}

void DrawIconBottomMode(QPainter& painter, const QColor& color, const QRectF& frame) {
    drawModeFrame(painter, frame, color);
    // Fills the bottom of the frame edge to edge: x 3 to 17 and y 14 are exactly the inner sides
    // of the frame's lines.
    IconPath::fixed(frame).rect(3, 10, 14, 4).fill(painter, color);
}

void DrawIconTranscribePlay(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The arc ends at 70 + 250 = 320 degrees, where the head begins. Both cut-outs lie inside the
    // triangle and share only an edge.
    IconPath::fixed(frame)
        .shape("M3 0 L3 16 L19 8 Z")
        .arcBand(8.5, 8, 2.0, 3.2, 70, 250, true)
        .arcArrowHead(8.5, 8, 2.6, 320, 1, 1.8, 2.0, true)
        .fill(painter, color);
}

void DrawIconTranscribeSkip(QPainter& painter, const QColor&, const QRectF& frame) {
    // The arrow's shaft ends at x 9, where its head starts, so the two cut-outs don't overlap. The
    // grey is used whatever colour is passed.
    IconPath::fixed(frame)
        .shape("M3 0 L3 16 L18 8 Z")
        .rect(5, 7, 4, 2, true)
        .cut("M9 5 L12.5 8 L9 11 Z")
        .fill(painter, kTranscribeGrey);
}

void DrawIconTranscribeReplay(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .shape("M17 0 L17 16 L2 8 Z")
        .cut("M8.5 6 L12 6 L14 8 L12 10 L8.5 10 Z")
        .fill(painter, color);
}

void DrawIconVolumeMin(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::proportional(frame).rect(4, 5.5, 4, 5).shape("M8 5.5 L13 1 L13 15 L8 10.5 Z").fill(painter, color);
}

void DrawIconVolumeMax(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Three waves around the speaker's mouth at (8, 8), each 1.2 thick with 1.3 between them.
    // Being proportional, the icon stretches with the frame.
    IconPath::proportional(frame)
        .rect(1, 5.5, 3, 5)
        .shape("M4 5.5 L8 2 L8 14 L4 10.5 Z")
        .arcBand(8, 8, 2.5, 3.7, -55, 110)
        .arcBand(8, 8, 5.0, 6.2, -55, 110)
        .arcBand(8, 8, 7.5, 8.7, -55, 110)
        .fill(painter, color);
}

void DrawIconFilter(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Drawn straight in painter coordinates. With the pen one point wide the ring measures 12 x
    // 12, centred 6 points from the frame's corner.
    QPainterPath circle;
    circle.addEllipse(frame.x() + 0.5, frame.y() + 0.5, 11, 11);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.0));
    painter.drawPath(circle);
    // Upper half of the circle, from 180 degrees through the top to 0.
    const QRectF arc(frame.x() + 0.5, frame.y() + 0.5, 11, 11);
    // Qt arcs start at the right and count counter-clockwise, so a sweep of -180 from 180 passes
    // over the top. Closing through the centre gives the half disc.
    QPainterPath half;
    half.arcMoveTo(arc, 180);
    half.arcTo(arc, 180, -180);
    half.lineTo(frame.x() + 6, frame.y() + 6);
    half.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(half);
}

void DrawIconVelloras(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).add(emblem(2, 0, 16), false).add(note(6.5, 2.3, 0.68), true).fill(painter, color);
}

void DrawIconAutoLoopBetweenMarks(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::proportional(frame);
    // The ribbons end at x 4 and start again at 16, which leaves one point on either side of the
    // loop from 5 to 15.
    icon.add(ribbon(0.5, 4, 0, 16, 12.5), false).add(ribbon(16, 19.5, 0, 16, 12.5), false);
    addLoop(icon, 5, 3, 10, 10);
    icon.fill(painter, color);
}

void DrawIconShuffle(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The second arrow is the first mirrored about y = 6, the middle of the 16 x 12 design box.
    // Where they cross the layers add up, so the crossing is solid.
    IconPath::proportional(frame, 16, 12)
        .shape("M0 8.5 L3 8.5 L8.5 2.5 L11.5 2.5 L11.5 0.5 L16 3.5 L11.5 6.5 L11.5 4.5 L9.4 4.5 L3.9 10.5 L0 10.5 Z")
        .shape("M0 1.5 L3.9 1.5 L9.4 7.5 L11.5 7.5 L11.5 5.5 L16 8.5 L11.5 11.5 L11.5 9.5 L8.5 9.5 L3 3.5 L0 3.5 Z")
        .fill(painter, color);
}

void DrawIconDelayMixed(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::proportional(frame);
    addLoop(icon, 1, 2, 18, 12);
    // The hub spans y 6.8 to 9.2 and so clears the band, whose hole runs from 6.2 to 9.8.
    icon.shape("M9.3 8.7 L10.6 7.4 L7.6 5.8 Z").circle(10, 8, 1.2).circle(10, 1, 1.0).fill(painter, color);
}

void DrawIconPauseFadeout(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::proportional(frame)
        .rect(6, 0.5, 3, 7)
        .rect(11, 0.5, 3, 7)
        .shape("M0 9 L0 16 L20 16 Z")
        .fill(painter, color);
}

void DrawIconAll(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::proportional(frame);
    // The tick is an open line, so it goes in through line(), which skips the orientation that
    // only matters for fills.
    icon.oval(2.5, 0.5, 15, 15).line("M6 8 L9 11 L14.5 4.5");
    icon.stroke(painter, color, 1.0, 4.0);
}

void DrawIconNone(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).oval(2.5, 0.5, 15, 15).stroke(painter, color);
}

void DrawIconRadioList(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::proportional(frame);
    for (int i = 0; i < 3; ++i) {
        const double y = 0.5 + i * 5.5;
        icon.roundRect(0, y, 20, 4, 2).circle(18, y + 2, 1.5, true);
        // The middle row gets a dot back inside its cut-out, which marks it as the chosen one; the
        // cut-out leaves a rim of 0.5 at the row's round end.
        if (i == 1)
            icon.circle(18, y + 2, 0.7);
    }
    icon.fill(painter, color);
}

void DrawIconPlayNext(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::proportional(frame, 16, 16)
        .circle(8, 8, 7.5)
        .cut("M6.5 4 L6.5 12 L12.5 8 Z")
        .circle(3.6, 6.3, 0.8, true)
        .circle(3.6, 9.7, 0.8, true)
        .fill(painter, color);
}

void DrawIconGoToOnSelection(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The ring spans x 5.5 to 16.5, half a point from the left triangle and one from the right.
    // The tick stays inside the inner radius of 4.3.
    IconPath::proportional(frame)
        .shape("M0 2 L5 8 L0 14 Z")
        .circle(11, 8, 5.5)
        .circle(11, 8, 4.3, true)
        .shape("M8.5 8 L9.5 7 L10.7 8.4 L13 5.8 L14 6.8 L10.7 10.4 Z")
        .shape("M17.5 6 L20 8 L17.5 10 Z")
        .fill(painter, color);
}

void DrawIconCloud(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::proportional(frame, 16, 16)
        .line("M4 12.5 C1.5 12.5 0.5 10.8 0.5 9.3 C0.5 7.6 1.9 6.3 3.6 6.3 C4 3.8 6 2.5 8 2.5 "
              "C10.4 2.5 12.1 4.3 12.3 6.5 C14 6.5 15.5 7.8 15.5 9.5 C15.5 11.2 14.2 12.5 12.4 12.5 Z")
        .stroke(painter, color, 1.0, 4.0);
}

void DrawIconUpNextList(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::proportional(frame, 20, 20);
    for (int i = 0; i < 4; ++i)
        icon.rect(2, 3 + i * 4.2, 16, 2.4);
    icon.fill(painter, color);
}

void DrawIconListWithMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath icon = IconPath::proportional(frame);
    for (int i = 0; i < 4; ++i)
        icon.rect(1, 2 + i * 3.5, 9, 1.6);
    icon.add(ribbon(13, 19, 0, 16, 12), false).fill(painter, color);
}

void DrawIconMarkList(QPainter& painter, const QColor& color, const QRectF& frame) {
    // The design box is 1 x 1, so the coordinates are fractions of the frame. In a frame of 18 x
    // 13 the ribbon spans x 4 to 14 and y 1 to 13, with its notch at 9.
    IconPath::proportional(frame, 1, 1)
        .shape("M0.22222 0.07692 L0.77778 0.07692 L0.77778 1 L0.5 0.69231 L0.22222 1 Z")
        .fill(painter, color);
}

std::span<const CVNIconDrawingEntry> allIconDrawings() {
#define VELLORA_ICON_ENTRY(name) {#name, &name},
    // The macro turns each listed name into its text and its address, so names and functions can't
    // drift apart. The array is static, which keeps the returned span valid after the call.
    static const CVNIconDrawingEntry entries[] = {VELLORA_ICON_DRAWINGS(VELLORA_ICON_ENTRY)};
#undef VELLORA_ICON_ENTRY
    return entries;
}

CVNImageDrawFunction iconDrawingNamed(const QString& name) {
    // A linear search for an exact, case-sensitive match; an empty or unknown name falls through
    // to null, which the caller has to check before calling.
    for (const CVNIconDrawingEntry& entry : allIconDrawings())
        if (name == QLatin1String(entry.name))
            return entry.function;
    return nullptr;
}
