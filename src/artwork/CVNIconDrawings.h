#pragma once

#include "ui/toolkit/CVNDrawFunctions.h"

#include <QString>
#include <span>

// The icon drawings of the styled buttons: each builds its paths afresh and fills (four of them stroke) them in
// the given colour, non-zero winding unless it says otherwise. The caller saves and restores the painter's
// state around a call; the functions leave their pen and brush set.
#define VELLORA_ICON_DRAWINGS(X)                                                                                      \
    X(DrawIconA) X(DrawIconX) X(DrawIconB) X(DrawIconRepeat) X(DrawIconDelay) X(DrawIconStepper) X(DrawIconForward)   \
    X(DrawIconRewind) X(DrawIconReplay) X(DrawIconSkip) X(DrawIconPlay) X(DrawIconPause) X(DrawIconMinus)             \
    X(DrawIconPlus) X(DrawIconSharp) X(DrawIconFlat) X(DrawIconNextMark) X(DrawIconPrevMark) X(DrawIconLoop)          \
    X(DrawIconLoopOnce) X(DrawIconSongs) X(DrawIconArtists) X(DrawIconPlaylists) X(DrawIconAlbums) X(DrawIconAdd)     \
    X(DrawIconDelete) X(DrawIconAddLoopMark) X(DrawIconDeleteLoopMark) X(DrawIconAddMark) X(DrawIconDeleteMark)       \
    X(DrawIconMic) X(DrawIconPan) X(DrawIconGain) X(DrawIconAudioMark) X(DrawIconMarkAutoPlay) X(DrawIconITunesMusic) \
    X(DrawIconIPod) X(DrawIconMorphcue) X(DrawIconUpdate) X(DrawIconBulletList) X(DrawIconEQBypass)                  \
    X(DrawIconTunesMode) X(DrawIconWaveformMode) X(DrawIconLyricsMode) X(DrawIconEQMode) X(DrawIconMarksMode)        \
    X(DrawIconList) X(DrawIconTranscribePlay) X(DrawIconTranscribeSkip) X(DrawIconTranscribeReplay)                  \
    X(DrawIconVolumeMin) X(DrawIconVolumeMax) X(DrawIconBottomMode) X(DrawIconFilter) X(DrawIconVelloras)            \
    X(DrawIconEQBypassOn) X(DrawIconEQBypassInputOn) X(DrawIconEQBypassMusicOn) X(DrawIconEQBypassInput)             \
    X(DrawIconEQBypassMusic) X(DrawIconAutoLoopBetweenMarks) X(DrawIconShuffle) X(DrawIconDelayMixed)                \
    X(DrawIconPauseFadeout) X(DrawIconAll) X(DrawIconNone) X(DrawIconRadioList) X(DrawIconPlayNext)                  \
    X(DrawIconGoToOnSelection) X(DrawIconCloud) X(DrawIconUpNextList) X(DrawIconListWithMark) X(DrawIconMarkList)

#define VELLORA_DECLARE_ICON(name) void name(QPainter& painter, const QColor& color, const QRectF& frame);
VELLORA_ICON_DRAWINGS(VELLORA_DECLARE_ICON)
#undef VELLORA_DECLARE_ICON

struct CVNIconDrawingEntry {
    const char* name;
    CVNImageDrawFunction function;
};

// Every icon drawing with its name, in declaration order.
std::span<const CVNIconDrawingEntry> allIconDrawings();
// The drawing of that name, or null.
CVNImageDrawFunction iconDrawingNamed(const QString& name);
