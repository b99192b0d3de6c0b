#pragma once

#include "utilities/CVNEqualizerPalette.h"

#include <QColor>
#include <QBrush>
#include <QPalette>
#include <QList>
#include <QString>

// The two palettes of the interface, plus the calibrated shorthands and colour storage in the user defaults.
// Every operation makes a new colour value; nothing is cached. Calibrated white colours are grey RGB colours.

namespace CVNColor {
// Calibrated RGB.
QColor cvnColorWithRed(double red, double green, double blue, double alpha);
// Calibrated white.
QColor cvnColorWithWhite(double white, double alpha);
// Device white; kept apart from calibrated white only by name, both are grey RGB values here.
QColor deviceWhite(double white, double alpha);
// The system's dark grey: white 1/3 (Qt::darkGray is 1/2).
QColor darkGray();
} // namespace CVNColor

namespace AppColors {
QList<QColor> velloraPlaybackGradientColors();
QList<QColor> equalizerBackgroundGradient();
QColor waveFormStrokeColor();
QColor loopStrokeColor();
QColor velloraBackgroundColor();
QColor sliderBlueBackgroundColor();
QColor scrollSliderNumberColor();
QColor velloraTitleBarStartColor();
QColor velloraTitleBarEndColor();
QColor velloraTitleBarBottomColor();
QColor velloraInactiveTitleBarStartColor();
QColor velloraInactiveTitleBarEndColor();
QColor velloraInactiveTitleBarBottomColor();
QColor velloraSubToolbarBackgroundColor();
QColor velloraMacToolbarLineColor();
QColor tableViewHighlightEmphasized();
QColor tableViewHighlightNormal();

// Colours that follow the desktop's scheme: a palette is dark when its window colour is (Qt reports the scheme
// through the palette it hands the application).
bool isDarkPalette(const QPalette& palette);
// The glyph of a toolbar button over its translucent bezel.
QColor glyphColor(const QPalette& palette);
// The strips under and over the waveform (the seconds ruler, the tempo and pitch pane, the small toolbars): light
// grey in a light scheme, a step above the window in a dark one.
QColor subToolbarBackgroundColor(const QPalette& palette);
// The preferred text colour if it reads on the background (a contrast of 4.5:1), else black or white, whichever
// reads better.
QColor readableTextColor(const QColor& background, const QColor& preferred);
// The contrast of two opaque colours, 1 to 21, from their relative luminances.
double contrastRatio(const QColor& a, const QColor& b);
} // namespace AppColors

namespace XXAppColors {
QColor audioMarkStrokeColor();
QColor audioMarkLineHandleColor();
QColor audioMarkFillColor();
QColor audioMarkFontColor();
QColor audioMarkLargeFontColor();
QColor audioMarkSmallFontColor();
QColor loopMarkStrokeColor();
QColor loopMarkLineHandleColor();
QColor loopMarkFillColor();
QColor skipMarkStrokeColor();
QColor skipMarkFillColor();
QColor skipMarkLineHandleColor();
QList<QColor> morphcueGradient();
QColor morphcueColor();
QColor morphcueLightColor();
QColor loopFillColor();
QColor loopLabelColor();
QColor playheadStrokeColor();
QColor playheadFillColor();
QColor startPositionStrokeColor();
QColor startPositionFillColor();
// Tiled pattern brushes of the wheel slider's content (drawn in code, no image files).
QBrush scrollSliderContentViewBackgroundColor();
QBrush coloredScrollSliderContentViewBackgroundColor();
} // namespace XXAppColors

// Colours in the user defaults, stored as data.
namespace ColorSupport {
void cvnSetColor(const QColor& color, const QString& key);
// An invalid colour when the key holds no colour data.
QColor cvnColorForKey(const QString& key);
// The stored form, shared with the unarchive-from-data reading of colour defaults.
QByteArray archivedColor(const QColor& color);
QColor unarchivedColor(const QByteArray& data);
} // namespace ColorSupport
