/*
 * Configures a button's look from two strings, a button type for the bezel and a label type for
 * the icon. Each string is searched for in a constant table, and the matching row is pushed into
 * the base class through its setters. Bezel rows hold drawing functions directly, while icon rows
 * hold names that a process-wide resolver turns into functions. That resolver has to be installed
 * before a label type is set, since the names are resolved at that moment and the results are
 * stored in the button.
 */
#include "ui/toolkit/VelloraMacButton.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNBezelDrawings.h"

#include <QApplication>
#include <QPalette>
#include <atomic>

namespace {

// Null until a resolver is installed; until then every icon name resolves to no drawing.
std::atomic<VelloraMacButton::IconResolver> g_iconResolver{nullptr};

// A slot of the button-type table: leave it, clear it, or set a drawing.
struct Slot {
    // A null function alone could not tell "remove the drawing" from "do not touch it", hence the
    // separate kind. Keep is the default, so a value-initialized slot changes nothing.
    enum Kind { Keep, Clear, Set } kind = Keep;
    CVNBezelDrawFunction function = nullptr;
};
constexpr Slot keep{};
// Clear goes through the setter with a null function, which removes what an earlier type had put
// there.
constexpr Slot none{Slot::Clear, nullptr};
constexpr Slot set(CVNBezelDrawFunction f) { return {Slot::Set, f}; }

// One bezel look, with a slot for each button state. The radius is read only when circular is
// false, so the circular rows leave it at 0.
struct ButtonTypeRow {
    const char* type;
    Slot normal, highlighted, on, highlightedOn, mixed;
    bool circular;
    double radius;
};

// A kept slot retains the drawing of the type set before: going from "square" to
// "roundedLeftLarge" replaces the normal and highlighted drawings but leaves the square "on"
// drawing. The stepper rows clear that slot instead. Type names must be unique, as the search
// stops at the first match.
const ButtonTypeRow kButtonTypes[] = {
    {"roundSmall", set(DrawBezelRoundSmall), set(DrawBezelRoundSmallHighlighted), set(DrawBezelRoundSmallOn), keep,
     keep, true, 0},
    {"roundLarge", set(DrawBezelRoundLarge), set(DrawBezelRoundLargeHighlighted), set(DrawBezelRoundLargeOn),
     set(DrawBezelRoundLargeOn), keep, true, 0},
    {"roundedLeft", set(DrawBezelRoundedLeft), set(DrawBezelRoundedLeftHighlighted), set(DrawBezelRoundedLeftOn), keep,
     set(DrawBezelRoundedLeftOn), false, 4},
    {"roundedRight", set(DrawBezelRoundedRight), set(DrawBezelRoundedRightHighlighted), set(DrawBezelRoundedRightOn),
     keep, keep, false, 4},
    {"square", set(DrawBezelSquare), set(DrawBezelSquareHighlighted), set(DrawBezelSquareOn), keep, keep, false, 0},
    {"rounded", set(DrawBezelRounded), set(DrawBezelRoundedHighlighted), set(DrawBezelRoundedOn), keep, keep, false, 4},
    {"left", set(DrawBezelLeft), set(DrawBezelLeftHighlighted), set(DrawBezelLeftOn), keep, keep, false, 12},
    {"right", set(DrawBezelRight), set(DrawBezelRightHighlighted), set(DrawBezelRightOn), keep, keep, false, 12},
    {"stepperInc", set(DrawBezelStepperInc), set(DrawBezelStepperIncHighlighted), none, keep, keep, false, 4},
    {"stepperDec", set(DrawBezelStepperDec), set(DrawBezelStepperDecHighlighted), none, keep, keep, false, 4},
    {"roundedLeftLarge", set(DrawBezelRoundedLeftLarge), set(DrawBezelRoundedLeftLargeHighlighted), keep, keep, keep,
     false, 6},
    {"roundedRightLarge", set(DrawBezelRoundedRightLarge), set(DrawBezelRoundedRightLargeHighlighted), keep, keep, keep,
     false, 6},
};

// A label row: icon drawing names (empty: not written), insets (negative: not written), size.
struct LabelRow {
    // The defaults let a plain icon row give just two strings. The fields are filled by position,
    // so a row that needs a later field must spell out those before it: "labelShuffle" writes four
    // times -1 to reach its 16 x 12 size.
    const char* label;
    const char* defaultIcon;
    const char* onIcon = "";
    const char* mixedIcon = "";
    double top = -1, left = -1, bottom = -1, right = -1;
    double width = 20, height = 16;
};

// The four numbers after the icon names are top, left, bottom and right. "labelDelay" with 1, -1,
// -1, 1 therefore sets top and right to 1 and leaves left and bottom alone. "labelLoopOffOnOnce"
// draws the same loop icon for off and on, and a different one for mixed.
const LabelRow kLabels[] = {
    {"labelStepper", "DrawIconStepper"},
    {"labelRewind", "DrawIconRewind"},
    {"labelForward", "DrawIconForward"},
    {"labelPlus", "DrawIconPlus"},
    {"labelMinus", "DrawIconMinus"},
    {"labelSharp", "DrawIconSharp"},
    {"labelFlat", "DrawIconFlat"},
    {"labelSongs", "DrawIconSongs"},
    {"labelArtists", "DrawIconArtists"},
    {"labelAlbums", "DrawIconAlbums"},
    {"labelAdd", "DrawIconAdd"},
    {"labelDelete", "DrawIconDelete"},
    {"labelToggleMarks", "DrawIconAudioMark"},
    {"labelMic", "DrawIconMic"},
    {"labelIPod", "DrawIconIPod"},
    {"labelPan", "DrawIconPan"},
    {"labelGain", "DrawIconGain"},
    {"labelAudioMark", "DrawIconAudioMark"},
    {"labelMarkAutoPlay", "DrawIconMarkAutoPlay"},
    {"labelITunesMusic", "DrawIconITunesMusic"},
    {"labelUpdate", "DrawIconUpdate"},
    {"labelList", "DrawIconList"},
    {"tunesMode", "DrawIconTunesMode"},
    {"waveformMode", "DrawIconWaveformMode"},
    {"EQMode", "DrawIconEQMode"},
    {"lyricsMode", "DrawIconLyricsMode"},
    {"marksMode", "DrawIconMarksMode"},
    {"bottomMode", "DrawIconBottomMode"},
    {"volumeMin", "DrawIconVolumeMin"},
    {"volumeMax", "DrawIconVolumeMax"},
    {"labelVelloras", "DrawIconVelloras"},
    {"labelFilter", "DrawIconFilter"},
    {"autoLoopBetweenMarks", "DrawIconAutoLoopBetweenMarks"},
    {"goToOnSelection", "DrawIconGoToOnSelection"},
    {"labelAll", "DrawIconAll"},
    {"labelNone", "DrawIconNone"},
    {"labelPauseFadeout", "DrawIconPauseFadeout"},
    {"labelTranscribeReplay", "DrawIconTranscribeReplay"},
    {"markList", "DrawIconMarkList"},
    {"labelLoop", "DrawIconLoop", "", "", 1},
    {"labelLoopOnce", "DrawIconLoopOnce", "", "", 1},
    {"labelLoopOffOnOnce", "DrawIconLoop", "DrawIconLoop", "DrawIconLoopOnce", 1},
    {"labelDelay", "DrawIconDelay", "DrawIconDelay", "DrawIconDelayMixed", 1, -1, -1, 1},
    {"labelA", "DrawIconA", "", "", 1, 1},
    {"labelB", "DrawIconB", "", "", 1, -1, -1, 1},
    {"labelX", "DrawIconX", "", "", 1},
    {"labelReplay", "DrawIconReplay", "", "", 1, -1, -1, 1},
    {"labelPlay", "DrawIconPlay", "DrawIconPause", "", 1},
    {"labelTranscribePlay", "DrawIconTranscribePlay", "DrawIconPause", "", 1},
    {"labelSkip", "DrawIconSkip", "", "", 1, 1},
    {"labelTranscribeSkip", "DrawIconTranscribeSkip", "", "", 1, 1},
    {"labelShuffle", "DrawIconShuffle", "", "", -1, -1, -1, -1, 16, 12},
    {"labelNextMark", "DrawIconNextMark", "", "", 1, 1},
    {"labelPrevMark", "DrawIconPrevMark", "", "", 1, -1, -1, 1},
    {"labelPlaylists", "DrawIconPlaylists", "", "", 1},
    {"labelToggleAddDeleteMark", "DrawIconAddMark", "DrawIconDeleteMark", "", 1, 1},
    {"labelToggleAddDeleteLoopMark", "DrawIconAddLoopMark", "DrawIconDeleteLoopMark", "", 1, 1},
    {"labelMorphcue", "DrawIconMorphcue", "", "", 1},
    {"labelEQBypass", "DrawIconEQBypass", "DrawIconEQBypassOn"},
    {"labelEQBypassInput", "DrawIconEQBypassInput", "DrawIconEQBypassInputOn"},
    {"labelEQBypassMusic", "DrawIconEQBypassMusic", "DrawIconEQBypassMusicOn"},
    {"playNext", "DrawIconPlayNext", "", "", -1, -1, -1, -1, 16, 16},
    {"cloud", "DrawIconCloud", "", "", -1, -1, -1, -1, 16, 16},
    {"upNextList", "DrawIconUpNextList", "", "", -1, -1, -1, -1, 20, 20},
};
// Pins the row count, so adding or dropping a row stops the build until this number is changed
// too.
static_assert(std::size(kLabels) == 64);

// The setter comes in as a member pointer, so one rule for keeping, clearing and setting serves
// all five bezel states.
void apply(const Slot& slot, void (CVNNSButton::*setter)(CVNBezelDrawFunction), CVNNSButton& button) {
    if (slot.kind != Slot::Keep)
        (button.*setter)(slot.function);
}

CVNImageDrawFunction resolve(const char* name) {
    // Loaded once into a local, so the null test and the call use the same resolver even if
    // another thread stores a new one in between.
    const VelloraMacButton::IconResolver resolver = g_iconResolver.load();
    return resolver && *name ? resolver(QLatin1String(name)) : nullptr;
}

// Identity, not equality: the same characters in memory (copies of one string share them).
bool isSameStringObject(const QString& a, const QString& b) { return a.constData() == b.constData() && a.size() == b.size(); }

// Reads the application palette at the time of the call; a button keeps the colour it was given
// until its label type is applied again.
QColor alternateSelectedControlColor() { return QApplication::palette().color(QPalette::Active, QPalette::Highlight); }

} // namespace

VelloraMacButton::VelloraMacButton(QWidget* parent) : CVNNSButton(parent) {}

// Only replaces the pointer. Buttons that already have a label type keep the drawings resolved
// earlier.
void VelloraMacButton::setIconDrawingResolver(IconResolver resolver) { g_iconResolver.store(resolver); }
VelloraMacButton::IconResolver VelloraMacButton::iconDrawingResolver() { return g_iconResolver.load(); }

void VelloraMacButton::setVelloraButtonType(const QString& type) {
    // The very string already held changes nothing; an equal copy runs the whole setter again.
    if (isSameStringObject(type, m_velloraButtonType))
        return;
    // The assignment shares the characters with the caller's string, which is what lets the
    // identity test above recognise that string next time.
    m_velloraButtonType = type;
    // Every type gets the flat square style; this button has no other bezel style to switch.
    if (type == QLatin1String("borderless")) {
        // Borderless has no table row: the cell configures itself, and the function returns before
        // any bezel slot or focus ring is touched.
        uiButtonCell().configureAsBorderless();
        update();
        return;
    }
    // A type found in no row leaves the bezel drawings and focus ring as they were, yet the string
    // is still stored and the button repainted.
    for (const ButtonTypeRow& row : kButtonTypes) {
        if (type != QLatin1String(row.type))
            continue;
        // The bezel goes in state by state, and slots marked keep are skipped, so the result can
        // depend on the type set before.
        apply(row.normal, &CVNNSButton::setDefaultBezelDrawFunction, *this);
        apply(row.highlighted, &CVNNSButton::setHighlightedBezelDrawFunction, *this);
        apply(row.on, &CVNNSButton::setOnBezelDrawFunction, *this);
        apply(row.highlightedOn, &CVNNSButton::setHighlightedOnBezelDrawFunction, *this);
        apply(row.mixed, &CVNNSButton::setMixedBezelDrawFunction, *this);
        if (row.circular)
            setUseCircularFocusRing(true);
        else
            setFocusRingCornerRadius(row.radius);
        break;
    }
    update();
}

void VelloraMacButton::setVelloraButtonLabelType(const QString& labelType) {
    if (isSameStringObject(labelType, m_velloraButtonLabelType))
        return;
    m_velloraButtonLabelType = labelType;
    // The light scheme's glyph colour; the button paints the one of the palette it has (see CVNNSButton).
    uiButtonCell().setDefaultImageColor(QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f));
    // These must start as null because the lookup writes only the icons a row names. Going from
    // "labelPlay" to "labelPlus" thus clears the pause icon for the on state; unlike bezels, icons
    // do not carry over.
    CVNImageDrawFunction defaultFunction = nullptr, onFunction = nullptr, mixedFunction = nullptr;
    CVNEdgeInsets insets;
    QColor enabledColor;
    const QSizeF size =
        getDrawingFunctionForLabelType(labelType, &defaultFunction, &onFunction, &mixedFunction, &insets, &enabledColor);
    setImageSize(size);
    setDefaultImageDrawFunction(defaultFunction);
    setOnImageDrawFunction(onFunction);
    setMixedImageDrawFunction(mixedFunction);
    // The detour through float rounds the inset to single precision; whole numbers such as the
    // table's 1 come through unchanged.
    setLeftInset(double(float(insets.left)));
    setRightInset(double(float(insets.right)));
    setTopInset(double(float(insets.top)));
    setBottomInset(double(float(insets.bottom)));
    setEnabledImageColor(enabledColor);
}

// Finds the row for a label and writes its icons, insets and colour through the pointers,
// returning the image size. Each pointer may be null when the caller does not want that value.
// Outputs for which the row has no entry are not written, so callers must initialise their
// variables first.
QSizeF VelloraMacButton::getDrawingFunctionForLabelType(const QString& labelType,
                                                        CVNImageDrawFunction* defaultImageDrawFunction,
                                                        CVNImageDrawFunction* onImageDrawFunction,
                                                        CVNImageDrawFunction* mixedImageDrawFunction,
                                                        CVNEdgeInsets* insets, QColor* enabledImageColor) {
    CVNImageDrawFunction scratchFunction = nullptr;
    CVNEdgeInsets scratchInsets;
    CVNImageDrawFunction& defaultOut = defaultImageDrawFunction ? *defaultImageDrawFunction : scratchFunction;
    CVNImageDrawFunction& onOut = onImageDrawFunction ? *onImageDrawFunction : scratchFunction;
    CVNImageDrawFunction& mixedOut = mixedImageDrawFunction ? *mixedImageDrawFunction : scratchFunction;
    CVNEdgeInsets& insetsOut = insets ? *insets : scratchInsets;
    // Written before the search, so an unknown label also gets the highlight colour.
    if (enabledImageColor)
        *enabledImageColor = alternateSelectedControlColor();
    for (const LabelRow& row : kLabels) {
        if (labelType != QLatin1String(row.label))
            continue;
        // Written for every matching row, and null when no resolver is installed; the on and mixed
        // icons are written only if the row names them.
        defaultOut = resolve(row.defaultIcon);
        if (*row.onIcon)
            onOut = resolve(row.onIcon);
        if (*row.mixedIcon)
            mixedOut = resolve(row.mixedIcon);
        // The test is for negative, not for zero, so a row could set an inset to 0 explicitly.
        if (row.top >= 0)
            insetsOut.top = row.top;
        if (row.left >= 0)
            insetsOut.left = row.left;
        if (row.bottom >= 0)
            insetsOut.bottom = row.bottom;
        if (row.right >= 0)
            insetsOut.right = row.right;
        // The one label with its own enabled colour; it overrides the highlight colour stored
        // above.
        if (enabledImageColor && labelType == QLatin1String("labelMorphcue"))
            *enabledImageColor = XXAppColors::morphcueColor();
        return QSizeF(row.width, row.height);
    }
    // An unknown label gets the same 20 x 16 as a row without its own size. Its icons and insets
    // stay as the caller passed them, so the label setter ends up with no icon.
    return QSizeF(20, 16);
}
