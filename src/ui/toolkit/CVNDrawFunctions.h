#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// Plain drawing functions that buttons, image views and the icon lookup exchange; null means none.
// They draw into the painter they are given, which stands for the current graphics context.
using CVNBezelDrawFunction = void (*)(QPainter& painter, const QRectF& frame);
using CVNImageDrawFunction = void (*)(QPainter& painter, const QColor& color, const QRectF& frame);
