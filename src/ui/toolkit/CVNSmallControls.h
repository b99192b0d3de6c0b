#pragma once

#include "ui/toolkit/CVNDrawFunctions.h"

#include <QColor>
#include <QSizeF>
#include <QVariant>
#include <QWidget>
#include <optional>

namespace platform {
class UserDefaults;
}

// An image view that shows one of the button icons, looked up by label type.
class VelloraMacImageView : public QWidget {
    Q_OBJECT
public:
    explicit VelloraMacImageView(QWidget* parent = nullptr);

    const QString& velloraButtonLabelType() const { return m_labelType; }
    void setVelloraButtonLabelType(const QString& labelType);
    bool imageSizeUsesBounds() const { return m_imageSizeUsesBounds; }
    void setImageSizeUsesBounds(bool uses);
    QSizeF imageSize() const { return m_imageSize; }
    CVNImageDrawFunction defaultImageDrawFunction() const { return m_function; }
    // Unset colours read as grey 0.25 (enabled) and 0.5 (disabled) and stay stored.
    QColor enabledImageColor() const;
    void setEnabledImageColor(const std::optional<QColor>& color);
    QColor disabledImageColor() const;
    void setDisabledImageColor(const std::optional<QColor>& color);

    // The image shown: the icon at imageSize in the colour of the enabled state; empty without a drawing.
    const QImage& image() const { return m_image; }
    void updateImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_labelType;
    bool m_hasLabelType = false;
    bool m_imageSizeUsesBounds = false;
    QSizeF m_imageSize{20, 16};
    CVNImageDrawFunction m_function = nullptr;
    mutable std::optional<QColor> m_enabledImageColor, m_disabledImageColor;
    QImage m_image;
};

namespace CVNNumberEnhancements {
// Both missing is equal, one missing is not, else the numbers' own equality.
bool numberIsEqualToNumber(const QVariant& a, const QVariant& b);
// |a - b| <= tolerance, a missing number counting as 0.
bool isWithin(const QVariant& a, double tolerance, const QVariant& b);
} // namespace CVNNumberEnhancements

// The stored boolean when the key holds an object, else the given default.
bool boolForKeyWithDefaultValue(const platform::UserDefaults& defaults, const QString& key, bool defaultValue);

// The row to scroll to so that `row` ends up about in the middle: rows b (at the bottom point) and c (at the
// centre) of the visible area give the offset; clamped to the table.
int scrollRowToVisibleMiddleTarget(int row, int rowAtBottom, int rowAtCentre, int numberOfRows);
