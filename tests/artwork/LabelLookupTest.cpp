/*
 * Checks how a button label name turns into icon functions, insets, a size and a colour. One table
 * of expected rows drives two checks per label: first the static lookup, whose output arguments
 * are filled with recognisable values beforehand so that skipped writes show, then a real button,
 * which must end up with exactly the row's values. The remaining tests cover callers that pass
 * null for outputs they do not want, and the pixels a button finally paints.
 */
#include "IconRendering.h"

#include "artwork/CVNArtworkInstall.h"
#include "artwork/CVNIconDrawings.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// Installs the icon drawings before each test, so no test relies on another having run first.
class LabelLookup : public testing::Test {
protected:
    void SetUp() override { installArtworkIconDrawings(); }
};

// An empty icon name means the label has no separate drawing for that state: the lookup then
// leaves the caller's pointer alone, while the button reports null. A zero inset is treated in the
// same two ways.
struct LabelRow {
    const char* label;
    const char *defaultIcon, *onIcon, *mixedIcon;
    CVNEdgeInsets insets;
    QSizeF size;
};

// The whole table: 64 labels with their icons, insets (top, left, bottom, right) and sizes.
const LabelRow kRows[] = {
    {"labelStepper", "DrawIconStepper", "", "", {}, {20, 16}},
    {"labelRewind", "DrawIconRewind", "", "", {}, {20, 16}},
    {"labelForward", "DrawIconForward", "", "", {}, {20, 16}},
    {"labelPlus", "DrawIconPlus", "", "", {}, {20, 16}},
    {"labelMinus", "DrawIconMinus", "", "", {}, {20, 16}},
    {"labelSharp", "DrawIconSharp", "", "", {}, {20, 16}},
    {"labelFlat", "DrawIconFlat", "", "", {}, {20, 16}},
    {"labelSongs", "DrawIconSongs", "", "", {}, {20, 16}},
    {"labelArtists", "DrawIconArtists", "", "", {}, {20, 16}},
    {"labelAlbums", "DrawIconAlbums", "", "", {}, {20, 16}},
    {"labelAdd", "DrawIconAdd", "", "", {}, {20, 16}},
    {"labelDelete", "DrawIconDelete", "", "", {}, {20, 16}},
    {"labelToggleMarks", "DrawIconAudioMark", "", "", {}, {20, 16}},
    {"labelMic", "DrawIconMic", "", "", {}, {20, 16}},
    {"labelIPod", "DrawIconIPod", "", "", {}, {20, 16}},
    {"labelPan", "DrawIconPan", "", "", {}, {20, 16}},
    {"labelGain", "DrawIconGain", "", "", {}, {20, 16}},
    {"labelAudioMark", "DrawIconAudioMark", "", "", {}, {20, 16}},
    {"labelMarkAutoPlay", "DrawIconMarkAutoPlay", "", "", {}, {20, 16}},
    {"labelITunesMusic", "DrawIconITunesMusic", "", "", {}, {20, 16}},
    {"labelUpdate", "DrawIconUpdate", "", "", {}, {20, 16}},
    {"labelList", "DrawIconList", "", "", {}, {20, 16}},
    {"tunesMode", "DrawIconTunesMode", "", "", {}, {20, 16}},
    {"waveformMode", "DrawIconWaveformMode", "", "", {}, {20, 16}},
    {"EQMode", "DrawIconEQMode", "", "", {}, {20, 16}},
    {"lyricsMode", "DrawIconLyricsMode", "", "", {}, {20, 16}},
    {"marksMode", "DrawIconMarksMode", "", "", {}, {20, 16}},
    {"bottomMode", "DrawIconBottomMode", "", "", {}, {20, 16}},
    {"volumeMin", "DrawIconVolumeMin", "", "", {}, {20, 16}},
    {"volumeMax", "DrawIconVolumeMax", "", "", {}, {20, 16}},
    {"labelVelloras", "DrawIconVelloras", "", "", {}, {20, 16}},
    {"labelFilter", "DrawIconFilter", "", "", {}, {20, 16}},
    {"autoLoopBetweenMarks", "DrawIconAutoLoopBetweenMarks", "", "", {}, {20, 16}},
    {"goToOnSelection", "DrawIconGoToOnSelection", "", "", {}, {20, 16}},
    {"labelAll", "DrawIconAll", "", "", {}, {20, 16}},
    {"labelNone", "DrawIconNone", "", "", {}, {20, 16}},
    {"labelPauseFadeout", "DrawIconPauseFadeout", "", "", {}, {20, 16}},
    {"labelTranscribeReplay", "DrawIconTranscribeReplay", "", "", {}, {20, 16}},
    {"markList", "DrawIconMarkList", "", "", {}, {20, 16}},
    {"labelLoop", "DrawIconLoop", "", "", {1, 0, 0, 0}, {20, 16}},
    {"labelLoopOnce", "DrawIconLoopOnce", "", "", {1, 0, 0, 0}, {20, 16}},
    {"labelLoopOffOnOnce", "DrawIconLoop", "DrawIconLoop", "DrawIconLoopOnce", {1, 0, 0, 0}, {20, 16}},
    {"labelDelay", "DrawIconDelay", "DrawIconDelay", "DrawIconDelayMixed", {1, 0, 0, 1}, {20, 16}},
    {"labelA", "DrawIconA", "", "", {1, 1, 0, 0}, {20, 16}},
    {"labelB", "DrawIconB", "", "", {1, 0, 0, 1}, {20, 16}},
    {"labelX", "DrawIconX", "", "", {1, 0, 0, 0}, {20, 16}},
    {"labelReplay", "DrawIconReplay", "", "", {1, 0, 0, 1}, {20, 16}},
    {"labelPlay", "DrawIconPlay", "DrawIconPause", "", {1, 0, 0, 0}, {20, 16}},
    {"labelTranscribePlay", "DrawIconTranscribePlay", "DrawIconPause", "", {1, 0, 0, 0}, {20, 16}},
    {"labelSkip", "DrawIconSkip", "", "", {1, 1, 0, 0}, {20, 16}},
    {"labelTranscribeSkip", "DrawIconTranscribeSkip", "", "", {1, 1, 0, 0}, {20, 16}},
    {"labelShuffle", "DrawIconShuffle", "", "", {}, {16, 12}},
    {"labelNextMark", "DrawIconNextMark", "", "", {1, 1, 0, 0}, {20, 16}},
    {"labelPrevMark", "DrawIconPrevMark", "", "", {1, 0, 0, 1}, {20, 16}},
    {"labelPlaylists", "DrawIconPlaylists", "", "", {1, 0, 0, 0}, {20, 16}},
    {"labelToggleAddDeleteMark", "DrawIconAddMark", "DrawIconDeleteMark", "", {1, 1, 0, 0}, {20, 16}},
    {"labelToggleAddDeleteLoopMark", "DrawIconAddLoopMark", "DrawIconDeleteLoopMark", "", {1, 1, 0, 0}, {20, 16}},
    {"labelMorphcue", "DrawIconMorphcue", "", "", {1, 0, 0, 0}, {20, 16}},
    {"labelEQBypass", "DrawIconEQBypass", "DrawIconEQBypassOn", "", {}, {20, 16}},
    {"labelEQBypassInput", "DrawIconEQBypassInput", "DrawIconEQBypassInputOn", "", {}, {20, 16}},
    {"labelEQBypassMusic", "DrawIconEQBypassMusic", "DrawIconEQBypassMusicOn", "", {}, {20, 16}},
    {"playNext", "DrawIconPlayNext", "", "", {}, {16, 16}},
    {"cloud", "DrawIconCloud", "", "", {}, {16, 16}},
    {"upNextList", "DrawIconUpNextList", "", "", {}, {20, 20}},
};

// A do-nothing drawing whose address differs from null and from the real icons, so an output still
// equal to it was not written.
void untouched(QPainter&, const QColor&, const QRectF&) {}

// An empty name gives null without a search. A name that iconDrawingNamed does not know gives null
// as well, so a misspelt table entry is not reported here.
CVNImageDrawFunction named(const char* name) { return *name ? iconDrawingNamed(QLatin1String(name)) : nullptr; }

} // namespace

TEST_F(LabelLookup, SixtyFourLabelsGiveTheirIconsInsetsSizesAndColours) {
    ASSERT_EQ(std::size(kRows), 64u);
    // The colour the lookup must hand back for every row except labelMorphcue.
    const QColor alternate = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    for (const LabelRow& row : kRows) {
        SCOPED_TRACE(row.label);
        // What the lookup does not write keeps the caller's values.
        CVNImageDrawFunction d = untouched, on = untouched, mixed = untouched;
        // The table's insets are only 0 or 1, so a 9 found afterwards can only be the caller's own
        // value.
        CVNEdgeInsets insets{9, 9, 9, 9};
        QColor colour;
        const QSizeF size = VelloraMacButton::getDrawingFunctionForLabelType(QLatin1String(row.label), &d, &on, &mixed,
                                                                             &insets, &colour);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(d, named(row.defaultIcon));
        // Guards the comparison above, which would also pass if the lookup and a misspelt table
        // name both gave null.
        ASSERT_NE(d, nullptr);
        // For labelPlay, on becomes DrawIconPause while mixed, which has no name in that row, must
        // still be the placeholder.
        EXPECT_EQ(on, *row.onIcon ? named(row.onIcon) : untouched);
        EXPECT_EQ(mixed, *row.mixedIcon ? named(row.mixedIcon) : untouched);
        // Only insets above zero are written. labelA, with {1, 1, 0, 0}, therefore comes back as
        // top 1, left 1, bottom 9, right 9.
        EXPECT_EQ(insets.top, row.insets.top > 0 ? row.insets.top : 9);
        EXPECT_EQ(insets.left, row.insets.left > 0 ? row.insets.left : 9);
        EXPECT_EQ(insets.bottom, 9); // never written
        EXPECT_EQ(insets.right, row.insets.right > 0 ? row.insets.right : 9);
        EXPECT_EQ(colour, QLatin1String(row.label) == "labelMorphcue" ? XXAppColors::morphcueColor() : alternate);

        // The button applies all of it, clearing what an earlier label left.
        VelloraMacButton button;
        // This label sets all three functions and a top inset, so anything the next label fails to
        // clear shows up below. After labelStepper, for example, the on and mixed functions must
        // be null and the insets zero.
        button.setVelloraButtonLabelType("labelLoopOffOnOnce");
        button.setVelloraButtonLabelType(QLatin1String(row.label));
        const CVNNSButtonCell& cell = button.uiButtonCell();
        EXPECT_EQ(cell.imageSize(), row.size);
        EXPECT_EQ(cell.defaultImageDrawFunction(), named(row.defaultIcon));
        // Unlike the bare lookup, the button must report null here when the row names no icon, not
        // keep a previous function.
        EXPECT_EQ(cell.onImageDrawFunction(), named(row.onIcon));
        EXPECT_EQ(cell.mixedImageDrawFunction(), named(row.mixedIcon));
        EXPECT_EQ(cell.imageEdgeInsets(), row.insets);
        // The button's default image colour is the same dark grey for every label, whatever colour
        // the lookup returned for it.
        EXPECT_EQ(cell.defaultImageColor(), QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f));
    }
}

TEST_F(LabelLookup, OnlyTheDefaultFunctionWhenThatIsAllTheCallerAsks) {
    CVNImageDrawFunction d = nullptr;
    // labelPlay also has an on icon, so this call really exercises skipping an output passed as
    // null. The colour argument is left out altogether.
    EXPECT_EQ(VelloraMacButton::getDrawingFunctionForLabelType("labelPlay", &d, nullptr, nullptr, nullptr),
              QSizeF(20, 16));
    EXPECT_EQ(d, &DrawIconPlay);
    // d is not reset in between: it still holds DrawIconPlay from the call above, which is how the
    // check below can tell that nothing was written. The size falls back to 20 x 16.
    EXPECT_EQ(VelloraMacButton::getDrawingFunctionForLabelType(QString(), &d, nullptr, nullptr, nullptr),
              QSizeF(20, 16));
    EXPECT_EQ(d, &DrawIconPlay); // an unknown (nil) label writes nothing
}

TEST_F(LabelLookup, ButtonDrawsItsIconFromTheLookupInTheStateColour) {
    VelloraMacButton button;
    // The probe positions below are worked out from this size: (36 - 20) / 2 = 8 and (25 - 16) / 2
    // = 4.5. Changing it moves the icon, and the probes must move too.
    button.resize(36, 25);
    button.setVelloraButtonType("square");
    button.setVelloraButtonLabelType("labelA");
    const QColor grey = QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f);
    // The probes index raw pixels, so they match those point positions when the grab has one pixel
    // per point.
    QImage image = button.grab().toImage();
    // labelA: 20 x 16 centred in 36 x 25 at (8, 4.5), moved by the insets (1, 1): the leg's foot at about (12, 20).
    const QColor foot = QColor::fromRgba(image.pixel(12, 20));
    // The grey is 64 per channel, so the tolerance accepts 34 to 94, leaving room for antialiased
    // edges.
    EXPECT_NEAR(foot.red(), grey.red(), 30);
    EXPECT_NEAR(foot.blue(), grey.blue(), 30);
    // The triangular counter shows the bezel, not the icon.
    const QColor counter = QColor::fromRgba(image.pixel(18, 13));
    // The bound lies above the 94 accepted for the foot, so a counter filled with the icon's grey
    // fails. Taking off the origin and insets, pixel (18, 13) is about (9, 7.5) within the icon.
    EXPECT_GT(counter.red(), 110);
}
