#pragma once

class QPainter;

// The product logo (emblem and word mark) at fixed coordinates from the painter's origin, about 361 x 78 points,
// y growing downward. It reads neither a frame nor the area to redraw; the painter's clip does the rest.
void DrawVelloraLogo(QPainter& painter);
