/*
 * Maps a content-mode number to a gravity and works out the rectangle that contents of a given
 * size take up in a layer's bounds.
 */
#include "utilities/CVNLayerContentMode.h"

#include <algorithm>

CVNContentsGravity contentsGravityForContentMode(int contentMode) {
    // The cast below relies on the enumerators running from 0 to 11 in content-mode order.
    if (contentMode < 0 || contentMode > 11)
        return CVNContentsGravity::Resize;
    return CVNContentsGravity(contentMode);
}

QRectF contentsRectForGravity(CVNContentsGravity gravity, const QSizeF& contents, const QRectF& bounds) {
    using G = CVNContentsGravity;
    // Contents with a zero or negative side stop here, which keeps the divisions below from
    // dividing by zero.
    if (gravity == G::Resize || contents.isEmpty())
        return bounds;
    if (gravity == G::ResizeAspect || gravity == G::ResizeAspectFill) {
        const double sx = bounds.width() / contents.width();
        const double sy = bounds.height() / contents.height();
        // For 100x50 contents in 200x200 bounds at the origin the ratios are 2 and 4: fit gives
        // 200x100 at (0, 50), fill gives 400x200 at (-100, 0).
        const double s = gravity == G::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const QSizeF size(contents.width() * s, contents.height() * s);
        return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                      size.height());
    }
    // Unscaled contents start centred, and each edge then overrides one axis; a corner overrides
    // both.
    double x = bounds.center().x() - contents.width() / 2;
    double y = bounds.center().y() - contents.height() / 2;
    if (gravity == G::Left || gravity == G::TopLeft || gravity == G::BottomLeft)
        x = bounds.left();
    if (gravity == G::Right || gravity == G::TopRight || gravity == G::BottomRight)
        x = bounds.right() - contents.width();
    if (gravity == G::Top || gravity == G::TopLeft || gravity == G::TopRight)
        y = bounds.top();
    if (gravity == G::Bottom || gravity == G::BottomLeft || gravity == G::BottomRight)
        y = bounds.bottom() - contents.height();
    return QRectF(QPointF(x, y), contents);
}
