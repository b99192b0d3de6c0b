#pragma once

#include <QRectF>
#include <QSizeF>

// Where a layer draws its contents in its bounds, by the view content-mode numbers: 0 resize to fill,
// 1 aspect fit, 2 aspect fill, 3 centre, 4 top, 5 top right, 6 right, 7 bottom right, 8 bottom, 9 bottom left,
// 10 left, 11 top left. Any other number resizes to fill.
enum class CVNContentsGravity {
    Resize,
    ResizeAspect,
    ResizeAspectFill,
    Center,
    Top,
    TopRight,
    Right,
    BottomRight,
    Bottom,
    BottomLeft,
    Left,
    TopLeft
};

CVNContentsGravity contentsGravityForContentMode(int contentMode);
// The rectangle (y growing downwards) that contents of the given size fill in the bounds.
QRectF contentsRectForGravity(CVNContentsGravity gravity, const QSizeF& contents, const QRectF& bounds);
