/*
 * Chooses and draws the look of a button from its state, its pressed and enabled flags and the
 * stored images and functions. The two ForCurrentState methods select the candidates for the state
 * and pass them to pick, which falls back to the pressed look and then to the defaults. drawBezel
 * and drawImage paint the result, with opacity and insets worked out by the small helpers. The
 * cell knows no widget and asks for no repaint, so its owner must set the state before drawing and
 * repaint after a change.
 */
#include "ui/toolkit/CVNNSButtonCell.h"

#include "ui/toolkit/AppColors.h"

#include <QPainter>

namespace {

void drawNothing(QPainter&, const QRectF&) {}

} // namespace

namespace {

// The state's pair, else the pressed fallback, else the defaults; image and function each on their own.
template <typename Function>
QImage pick(const QImage& stateImage, Function stateFunction, bool pressed, const QImage& pressedImage,
            Function pressedFunction, const QImage& defaultImage, Function defaultFunction, Function* out) {
    // The pressed pair takes part only when the pressed look applies; otherwise empty values let
    // the choice run through to the defaults.
    const QImage fallbackImage = pressed ? pressedImage : QImage();
    const Function fallbackFunction = pressed ? pressedFunction : nullptr;
    // Since image and function are chosen apart, they can come from different levels: with only an
    // on image and a default function set, the on state returns both, and drawImage then uses the
    // function.
    if (out)
        *out = stateFunction ? stateFunction : fallbackFunction ? fallbackFunction : defaultFunction;
    if (!stateImage.isNull())
        return stateImage;
    return fallbackImage.isNull() ? defaultImage : fallbackImage;
}

} // namespace

QImage CVNNSButtonCell::imageForCurrentState(CVNImageDrawFunction* function) const {
    QImage image;
    CVNImageDrawFunction chosen = nullptr;
    if (m_state == MixedState) {
        // A missing pressed variant does not fall back to the plain one of the same state: pressed
        // and mixed without m_highlightedMixedImage goes on to m_alternateImage, then m_image.
        image = m_isHighlighted ? m_highlightedMixedImage : m_mixedImage;
        chosen = m_isHighlighted ? m_highlightedMixedImageDrawFunction : m_mixedImageDrawFunction;
    } else if (m_state == OnState) {
        image = m_isHighlighted ? m_highlightedOnImage : m_onImage;
        chosen = m_isHighlighted ? m_highlightedOnImageDrawFunction : m_onImageDrawFunction;
    }
    // hasPressedLook() also covers a disabled cell drawn as highlighted, while the choices above
    // look at m_isHighlighted alone. Such a cell in the on state tries m_onImage first and the
    // pressed image after it.
    return pick(image, chosen, hasPressedLook(), m_alternateImage, m_highlightedImageDrawFunction, m_image,
                m_defaultImageDrawFunction, function);
}

QImage CVNNSButtonCell::bezelImageForCurrentState(CVNBezelDrawFunction* function) const {
    QImage image;
    CVNBezelDrawFunction chosen = nullptr;
    // Mixed needs no switch to use its own bezel. On does: with neither flag set it draws the same
    // bezel as off, and with both set the on bezel wins over the highlighted one.
    if (m_state == MixedState) {
        image = m_isHighlighted ? m_highlightedMixedBezelImage : m_mixedBezelImage;
        chosen = m_isHighlighted ? m_highlightedMixedBezelDrawFunction : m_mixedBezelDrawFunction;
    } else if (m_state == OnState && m_enableDrawingOfBezelOnState) {
        image = m_isHighlighted ? m_highlightedOnBezelImage : m_onBezelImage;
        chosen = m_isHighlighted ? m_highlightedOnBezelDrawFunction : m_onBezelDrawFunction;
    } else if (m_state == OnState && m_enableDrawingOfBezelOnAsHighlighted) {
        image = m_highlightedBezelImage;
        chosen = m_highlightedBezelDrawFunction;
    }
    return pick(image, chosen, hasPressedLook(), m_highlightedBezelImage, m_highlightedBezelDrawFunction,
                m_defaultBezelImage, m_defaultBezelDrawFunction, function);
}

// Reads as (enabled or drawn as highlighted) ? 1.0 : 0.5. The result is multiplied into the
// painter's opacity, so a caller's own fading is kept.
double CVNNSButtonCell::imageAlpha() const { return m_enabled || m_drawDisabledAsHighlighted ? 1.0 : 0.5; }
double CVNNSButtonCell::bezelAlpha() const { return m_enabled || m_drawDisabledAsHighlighted ? 1.0 : 0.75; }

QColor CVNNSButtonCell::imageColorForCurrentState() const {
    // Mixed counts here as well as on, but both need the on-bezel switch; pressed takes the
    // enabled colour without it.
    const bool useEnabled = m_isHighlighted || (m_state != OffState && m_enableDrawingOfBezelOnState);
    return useEnabled ? m_enabledImageColor : m_defaultImageColor;
}

QRectF CVNNSButtonCell::insetRect(const QRectF& frame) const {
    const CVNEdgeInsets& in = m_imageEdgeInsets;
    // Insets of top 2, left 3, bottom 4, right 5 turn a 36 x 25 frame at the origin into 28 x 19
    // at (3, 2). Nothing is clamped, so insets larger than the frame give a negative size.
    return QRectF(frame.x() + in.left, frame.y() + in.top, frame.width() - (in.left + in.right),
                  frame.height() - (in.top + in.bottom));
}

QRectF CVNNSButtonCell::imageFunctionRect(const QRectF& frame, const QRectF& controlBounds) const {
    QRectF rect = frame;
    if (m_imageSize.isValid() && !m_imageSize.isNull()) {
        const QRectF outer = frame.width() == 0 && frame.height() == 0 ? controlBounds : frame;
        // Centres the image size in the frame before the insets apply: 16 x 16 in a 36 x 25 frame
        // starts at (10, 4.5). With no image size set, the function gets the whole frame less the
        // insets.
        rect = QRectF(outer.x() + (outer.width() - m_imageSize.width()) / 2,
                      outer.y() + (outer.height() - m_imageSize.height()) / 2, m_imageSize.width(),
                      m_imageSize.height());
    }
    return insetRect(rect);
}

void CVNNSButtonCell::drawImage(QPainter& painter, const QRectF& frame, const QRectF& controlBounds) const {
    CVNImageDrawFunction function = nullptr;
    const QImage image = imageForCurrentState(&function);
    if (function) {
        painter.save();
        painter.setOpacity(painter.opacity() * imageAlpha());
        function(painter, imageColorForCurrentState(), imageFunctionRect(frame, controlBounds));
        painter.restore();
    } else if (!image.isNull()) {
        painter.save();
        painter.setOpacity(painter.opacity() * imageAlpha());
        // A stored image is scaled to fill the inset frame; the image size affects drawing
        // functions only.
        painter.drawImage(insetRect(frame), image);
        painter.restore();
    }
}

void CVNNSButtonCell::drawBezel(QPainter& painter, const QRectF& frame) const {
    CVNBezelDrawFunction function = nullptr;
    const QImage image = bezelImageForCurrentState(&function);
    // Leaves before the triangle too, so the triangle needs a bezel or a stored m_image. That
    // image only counts in this test and is not drawn here.
    if (!function && image.isNull() && m_image.isNull())
        return;
    if (!image.isNull()) {
        painter.save();
        painter.setOpacity(painter.opacity() * bezelAlpha());
        painter.drawImage(insetRect(frame), image);
        painter.restore();
    }
    if (function) {
        painter.save();
        painter.setOpacity(painter.opacity() * bezelAlpha());
        // Runs after the image, so it paints over it, and gets the full frame while the image gets
        // the inset one.
        function(painter, frame);
        painter.restore();
    }
    if (m_showDropMenuTriangle) {
        painter.save();
        const double x = frame.right() - 6;
        // The light triangle goes first and the dark one lands 1 higher, leaving a light edge
        // below. In a 36 x 25 frame both start at x 30, with tops at y 21 and y 20.
        drawTriangle(painter, QRectF(x, frame.bottom() - 4, 6, 4), QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
        drawTriangle(painter, QRectF(x, frame.bottom() - 5, 6, 4), CVNColor::darkGray());
        painter.restore();
    }
}

// Points downwards, and leaves its pen and brush set on the painter, so callers save and restore
// around it.
void CVNNSButtonCell::drawTriangle(QPainter& painter, const QRectF& rect, const QColor& color) {
    QPainterPath path;
    path.moveTo(rect.topLeft());
    path.lineTo(rect.x() + rect.width(), rect.y());
    path.lineTo(rect.x() + rect.width() / 2, rect.y() + rect.height());
    path.closeSubpath();
    painter.setPen(QPen(color, 0.5));
    painter.setBrush(color);
    painter.drawPath(path);
}

QColor CVNNSButtonCell::titleColor(const QPalette& palette) const {
    const bool dim = !m_enabled && !m_drawDisabledAsHighlighted;
    return palette.color(dim ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
}

QRectF CVNNSButtonCell::drawTitle(QPainter& painter, const QString& title, const QRectF& frame,
                                  const QPalette& palette) const {
    const QRectF rect = frame.translated(0, -3);
    QRectF used;
    painter.save();
    painter.setPen(titleColor(palette));
    painter.drawText(rect, Qt::AlignCenter, title, &used);
    painter.restore();
    return used;
}

QPainterPath CVNNSButtonCell::focusRingMask(const QRectF& frame) const {
    QPainterPath path;
    if (m_useCircularFocusRing)
        path.addEllipse(frame);
    else
        path.addRoundedRect(frame, m_focusRingCornerRadius, m_focusRingCornerRadius);
    return path;
}

// Replaces only the default function; bezel images and the functions of other states still draw.
void CVNNSButtonCell::configureAsBorderless() { m_defaultBezelDrawFunction = &drawNothing; }

QImage configureWithFilterSearchFieldImage() {
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    painter.setPen(QPen(grey, 1.0));
    painter.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    QPainterPath half;
    const QRectF arc(0.5, 0.5, 11, 11);
    half.arcMoveTo(arc, 180);
    // Qt counts angles anticlockwise, so -180 from the left end sweeps over the top to the right
    // end. The line to the centre (6, 6) and the closing line form the flat lower edge.
    half.arcTo(arc, 180, -180);
    half.lineTo(6, 6);
    half.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey);
    painter.drawPath(half);
    return image;
}
