/*
 * Builds the equalizer's opaque blue gradient of five stops, brightening to the fourth and ending
 * on the second's colour.
 */
#include "utilities/CVNEqualizerPalette.h"

namespace AppColors {
QList<QColor> equalizerBackgroundGradient() {
    auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); };
    return {rgb(0.05, 0.1, 0.15), rgb(0.075, 0.15, 0.25), rgb(0.1, 0.2, 0.35), rgb(0.125, 0.25, 0.45),
            rgb(0.075, 0.15, 0.25)};
}
} // namespace AppColors
