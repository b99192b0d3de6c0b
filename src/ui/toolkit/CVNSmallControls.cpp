/*
 * Draws a tinted icon into an off-screen image that painting only has to centre, and adds small
 * helpers for numbers, stored flags and table scrolling. A label type selects the drawing function
 * and the icon size. A new type, colour or enabled state then goes through updateImage(), which
 * rebuilds m_image and schedules a repaint. The free functions keep no state, and those taking
 * variants each have their own rule for a missing value.
 */
#include "ui/toolkit/CVNSmallControls.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/CVNAccessibility.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

VelloraMacImageView::VelloraMacImageView(QWidget* parent) : QWidget(parent) { CVNAccessibility::install(); }

void VelloraMacImageView::setVelloraButtonLabelType(const QString& labelType) {
    // Two missing types are equal, a missing one and a string are not.
    if (m_hasLabelType == !labelType.isNull() && (labelType.isNull() || labelType == m_labelType))
        return;
    m_labelType = labelType;
    // QString compares a null and an empty string as equal, so this flag is what tells "no type"
    // from an empty type.
    m_hasLabelType = !labelType.isNull();
    CVNImageDrawFunction function = nullptr;
    m_imageSize = VelloraMacButton::getDrawingFunctionForLabelType(labelType, &function, nullptr, nullptr, nullptr);
    m_function = function;
    updateImage();
}

void VelloraMacImageView::setImageSizeUsesBounds(bool uses) {
    if (uses == m_imageSizeUsesBounds)
        return;
    // Turning the flag off leaves the bounds size in m_imageSize until another label type brings
    // its own.
    m_imageSizeUsesBounds = uses;
    if (uses && m_imageSize != QSizeF(size()))
        updateImage();
}

QColor VelloraMacImageView::enabledImageColor() const {
    // Setting the colour to nullopt brings this default back at the next read.
    if (!m_enabledImageColor)
        m_enabledImageColor = QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f);
    return *m_enabledImageColor;
}

void VelloraMacImageView::setEnabledImageColor(const std::optional<QColor>& color) {
    m_enabledImageColor = color;
    updateImage();
}

QColor VelloraMacImageView::disabledImageColor() const {
    if (!m_disabledImageColor)
        m_disabledImageColor = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    return *m_disabledImageColor;
}

void VelloraMacImageView::setDisabledImageColor(const std::optional<QColor>& color) {
    m_disabledImageColor = color;
    updateImage();
}

void VelloraMacImageView::updateImage() {
    if (m_imageSizeUsesBounds && m_imageSize != QSizeF(size()))
        m_imageSize = size();
    const qreal scale = devicePixelRatioF();
    // Rounding up keeps a fractional scale from cutting the icon: 15 points at 1.25 are 18.75, so
    // 19 pixels. At least 1 pixel each way keeps the image valid for QPainter when a size is 0.
    QImage image(qMax(1, int(std::ceil(m_imageSize.width() * scale))), qMax(1, int(std::ceil(m_imageSize.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in logical units, so m_function gets m_imageSize
    // unscaled.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    if (m_function) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.save();
        m_function(painter, isEnabled() ? enabledImageColor() : disabledImageColor(),
                   QRectF(QPointF(0, 0), m_imageSize));
        painter.restore();
    }
    m_image = image;
    update();
}

void VelloraMacImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF shown = m_image.deviceIndependentSize();
    // A 20 x 16 icon in a 40 x 30 widget lands at (10, 7); a larger icon gets a negative offset
    // and is cropped evenly.
    painter.drawImage(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), m_image);
}

void VelloraMacImageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The tint is baked into the image, so a repaint alone would still show the old state's
    // colour.
    if (event->type() == QEvent::EnabledChange)
        updateImage();
}

bool CVNNumberEnhancements::numberIsEqualToNumber(const QVariant& a, const QVariant& b) {
    const bool aMissing = platform::isNilOrNull(a), bMissing = platform::isNilOrNull(b);
    if (aMissing || bMissing)
        return aMissing && bMissing;
    // Comparing as doubles makes an integer 3 equal to 3.0.
    return a.toDouble() == b.toDouble();
}

bool CVNNumberEnhancements::isWithin(const QVariant& a, double tolerance, const QVariant& b) {
    // Unlike in numberIsEqualToNumber(), a missing value and 0 match here, even with tolerance 0.
    const double x = platform::isNilOrNull(a) ? 0.0 : a.toDouble();
    const double y = platform::isNilOrNull(b) ? 0.0 : b.toDouble();
    return std::abs(x - y) <= tolerance;
}

bool boolForKeyWithDefaultValue(const platform::UserDefaults& defaults, const QString& key, bool defaultValue) {
    const QVariant stored = defaults.objectForKey(key);
    // A stored false wins over a default of true; only a missing or null object falls back.
    return platform::isNilOrNull(stored) ? defaultValue : stored.toBool();
}

int scrollRowToVisibleMiddleTarget(int row, int rowAtBottom, int rowAtCentre, int numberOfRows) {
    const int d = rowAtBottom - rowAtCentre;
    // Aims past the row by half a page. With row 20 at the bottom and 15 at the centre, d is 5:
    // row 30 gives 35, and row 3 gives -2, clamped to 0.
    const int target = row >= rowAtCentre ? row + d : row - d;
    // The inner max keeps the upper bound from dropping below 0, which std::clamp does not allow;
    // an empty table gives 0.
    return std::clamp(target, 0, std::max(0, numberOfRows - 1));
}
