#pragma once

#include <QColor>
#include <QList>

// The palette's colours that the equalizer draws with below the interface: preset thumbnails are rendered by
// the equalizer itself, which does not link the interface toolkit. The toolkit's palette (AppColors.h) offers
// the same operation.
namespace AppColors {
// The equalizer background gradient, top to bottom.
QList<QColor> equalizerBackgroundGradient();
} // namespace AppColors
