#pragma once

#include "ui/toolkit/CVNDrawFunctions.h"

// The bezels of the styled buttons: twelve fixed shapes drawn at the frame's origin (the size is not read), each in
// a normal, pressed, on (pressed in, with a blue ring inside) and pressed-on look; the stepper halves carry an
// arrow instead.
#define VELLORA_BEZEL_DRAWINGS(X)                                                                                      \
    X(DrawBezelRoundSmall) X(DrawBezelRoundSmallHighlighted) X(DrawBezelRoundSmallOn)                                  \
    X(DrawBezelRoundSmallHighlightedOn) X(DrawBezelRoundLarge) X(DrawBezelRoundLargeHighlighted)                       \
    X(DrawBezelRoundLargeOn) X(DrawBezelRoundLargeHighlightedOn) X(DrawBezelSquare) X(DrawBezelSquareHighlighted)      \
    X(DrawBezelSquareOn) X(DrawBezelSquareHighlightedOn) X(DrawBezelRounded) X(DrawBezelRoundedHighlighted)            \
    X(DrawBezelRoundedOn) X(DrawBezelRoundedHighlightedOn) X(DrawBezelRoundedLeft) X(DrawBezelRoundedLeftHighlighted)  \
    X(DrawBezelRoundedLeftOn) X(DrawBezelRoundedLeftHighlightedOn) X(DrawBezelRoundedRight)                            \
    X(DrawBezelRoundedRightHighlighted) X(DrawBezelRoundedRightOn) X(DrawBezelRoundedRightHighlightedOn)               \
    X(DrawBezelLeft) X(DrawBezelLeftHighlighted) X(DrawBezelLeftOn) X(DrawBezelLeftHighlightedOn) X(DrawBezelRight)    \
    X(DrawBezelRightHighlighted) X(DrawBezelRightOn) X(DrawBezelRightHighlightedOn) X(DrawBezelRoundedLeftLarge)       \
    X(DrawBezelRoundedLeftLargeHighlighted) X(DrawBezelRoundedRightLarge) X(DrawBezelRoundedRightLargeHighlighted)     \
    X(DrawBezelStepperInc) X(DrawBezelStepperIncHighlighted) X(DrawBezelStepperDec) X(DrawBezelStepperDecHighlighted)

#define VELLORA_DECLARE_BEZEL(name) void name(QPainter& painter, const QRectF& frame);
VELLORA_BEZEL_DRAWINGS(VELLORA_DECLARE_BEZEL)
#undef VELLORA_DECLARE_BEZEL

struct CVNBezelDrawingEntry {
    const char* name;
    CVNBezelDrawFunction function;
};
// All forty, in declaration order.
const CVNBezelDrawingEntry* allBezelDrawings(int* count);
