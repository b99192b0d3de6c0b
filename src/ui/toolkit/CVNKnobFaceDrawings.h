#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The rotary knob's face around the centre (25, 25) of its 50 x 50 frame. The face and the bezel ring with its
// handle use only the frame's origin; the pan symbol scales with the frame; the gain symbol's waves stay put.
void DrawKnobFace(QPainter& painter, const QRectF& frame);
void DrawPanKnobSymbol(QPainter& painter, const QRectF& frame);
void DrawGainKnobSymbol(QPainter& painter, const QRectF& frame);
void DrawKnobBezelAndHandle(QPainter& painter, const QColor& bezelColor, const QColor& handleColor,
                            const QRectF& frame);
