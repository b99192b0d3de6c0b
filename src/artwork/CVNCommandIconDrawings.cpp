/*
 * Draws small command icons as vector shapes and finds them by image name. Each drawing builds an
 * IconPath on the frame it is given, adds shapes in coordinates from 0 to 20 across and 0 to 16
 * down, and fills the result in the one colour passed. commandIconDrawingNamed picks the function
 * from kDrawings, so a new icon needs both a function and a table entry.
 */
#include "artwork/CVNCommandIconDrawings.h"

#include "artwork/CVNIconPath.h"

#include <QPainter>

using artwork::IconPath;

namespace {

// A bookmark ribbon, as the marks' icons draw it.
constexpr const char* kRibbonLeft = "M2 1 L8 1 L8 15 L5 12 L2 15 Z";
// The left ribbon moved 10 units to the right: 2 to 8 becomes 12 to 18.
constexpr const char* kRibbonRight = "M12 1 L18 1 L18 15 L15 12 L12 15 Z";

// The shaft spans 1 to 7 and ends where the arrow head begins, centred with it on y = 8.
void drawGoToMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).rect(1, 6.5, 6, 3).shape("M7 3 L11.5 8 L7 13 Z").shape(kRibbonRight).fill(painter, color);
}

void drawSelectNextMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).shape(kRibbonLeft).shape("M11 3 L13.5 3 L18.5 8 L13.5 13 L11 13 L16 8 Z").fill(painter, color);
}

// Mirror image of drawSelectNextMark about x = 10, each x becoming 20 - x (18.5 gives 1.5), so the
// two need changing together.
void drawSelectPrevMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).shape(kRibbonRight).shape("M9 3 L6.5 3 L1.5 8 L6.5 13 L9 13 L4 8 Z").fill(painter, color);
}

// The side arrows mirror each other; their tips at 5.5 and 14.5 stay half a unit clear of the
// ribbon's edges at 6 and 14.
void drawGoToSelectedMark(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .shape("M6 0 L14 0 L14 16 L10 12 L6 16 Z")
        .circle(10, 5.5, 2, true)
        .shape("M0 6.5 L3 6.5 L3 4 L5.5 8 L3 12 L3 9.5 L0 9.5 Z")
        .shape("M20 6.5 L17 6.5 L17 4 L14.5 8 L17 12 L17 9.5 L20 9.5 Z")
        .fill(painter, color);
}

// The right note sits 1.5 higher than the left in head, stem and beam; moving one part alone would
// break the joins.
void drawMusicStore(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .oval(2, 10.5, 6, 4.5)
        .rect(6.5, 2, 1.5, 10.5)
        .oval(11, 9, 6, 4.5)
        .rect(15.5, 0.5, 1.5, 10.5)
        .shape("M6.5 2 L17 0.5 L17 3 L6.5 4.5 Z")
        .fill(painter, color);
}

void drawStartOfSong(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame).rect(2, 1, 2.5, 14).shape("M18 1 L18 15 L5.5 8 Z").fill(painter, color);
}

void drawLoopTrainer(QPainter& painter, const QColor& color, const QRectF& frame) {
    // Steps up, one loop after another, each a little faster.
    IconPath::fixed(frame)
        .shape("M1 15 L1 11.5 L5.5 11.5 L5.5 8 L10 8 L10 4.5 L14.5 4.5 L14.5 15 Z")
        .shape("M15.5 5 L15.5 2.5 L13.5 2.5 L17 0 L20 2.5 L18 2.5 L18 5 Z")
        .fill(painter, color);
}

void drawPitch(QPainter& painter, const QColor& color, const QRectF& frame) {
    IconPath::fixed(frame)
        .oval(1, 10.5, 6, 4.5)
        .rect(5.5, 1, 1.5, 11.5)
        .shape("M14.5 0 L19 4.5 L10 4.5 Z")
        .rect(13.75, 4.5, 1.5, 7)
        .shape("M14.5 16 L19 11.5 L10 11.5 Z")
        .fill(painter, color);
}

void drawTempo(QPainter& painter, const QColor& color, const QRectF& frame) {
    // A metronome: its body, a window cut in it, and the pendulum swung out.
    IconPath::fixed(frame)
        .shape("M4 15 L14 15 L11 1 L7 1 Z")
        .cut("M7 13 L11 13 L9.8 7 L8.2 7 Z")
        .shape("M8.4 11.6 L15.8 2.2 L17 3.2 L9.6 12.6 Z")
        .fill(painter, color);
}

// Shared by both page icons; returned by value so that each adds its own arrow before filling.
IconPath lyricsPage(const QRectF& frame) {
    IconPath page = IconPath::fixed(frame);
    page.rect(1, 0.5, 10, 15);
    for (double y : {3.5, 6.5, 9.5, 12.5})
        page.rect(3, y, 6, 1.2, true);
    return page;
}

void drawLyricsPageUp(QPainter& painter, const QColor& color, const QRectF& frame) {
    lyricsPage(frame).shape("M16 1 L19.5 6.5 L12.5 6.5 Z").rect(15, 6.5, 2, 8).fill(painter, color);
}

void drawLyricsPageDown(QPainter& painter, const QColor& color, const QRectF& frame) {
    lyricsPage(frame).rect(15, 1.5, 2, 8).shape("M16 15 L19.5 9.5 L12.5 9.5 Z").fill(painter, color);
}

struct Entry {
    const char* name;
    CVNImageDrawFunction function;
};
constexpr Entry kDrawings[] = {
    {"label_go_to_mark", drawGoToMark},
    {"label_select_nextmark", drawSelectNextMark},
    {"label_select_prevmark", drawSelectPrevMark},
    {"label_go_to_selected_mark", drawGoToSelectedMark},
    {"label_itunes", drawMusicStore},
    {"label_start_of_song", drawStartOfSong},
    {"label_loop_trainer", drawLoopTrainer},
    {"label_pitch", drawPitch},
    {"label_tempo", drawTempo},
    {"label_lyrics_pageup", drawLyricsPageUp},
    {"label_lyrics_pagedown", drawLyricsPageDown},
};

} // namespace

// The match is exact and case-sensitive; a name not in the table gives nullptr, which the caller
// has to expect.
CVNImageDrawFunction commandIconDrawingNamed(const QString& imageName) {
    for (const Entry& e : kDrawings)
        if (imageName == QLatin1String(e.name))
            return e.function;
    return nullptr;
}
