/*
 * Registers iconDrawingNamed as the class-wide icon resolver of VelloraMacButton.
 */
#include "artwork/CVNArtworkInstall.h"

#include "artwork/CVNIconDrawings.h"
#include "ui/toolkit/VelloraMacButton.h"

void installArtworkIconDrawings() { VelloraMacButton::setIconDrawingResolver(&iconDrawingNamed); }
