#pragma once

#include "ui/toolkit/CVNNSButton.h"

// The styled button: its button type picks the bezel drawings and focus ring, its label type the icons, their
// size, insets and pressed colour.
class VelloraMacButton : public CVNNSButton {
    Q_OBJECT
public:
    explicit VelloraMacButton(QWidget* parent = nullptr);

    const QString& velloraButtonType() const { return m_velloraButtonType; }
    void setVelloraButtonType(const QString& type);
    const QString& velloraButtonLabelType() const { return m_velloraButtonLabelType; }
    void setVelloraButtonLabelType(const QString& labelType);

    // The icon drawings of a label type. Null out-parameters are skipped; outputs the label does not list are
    // left as the caller set them. Returns the image size (20 x 16 unless the label says otherwise).
    static QSizeF getDrawingFunctionForLabelType(const QString& labelType, CVNImageDrawFunction* defaultImageDrawFunction,
                                                 CVNImageDrawFunction* onImageDrawFunction,
                                                 CVNImageDrawFunction* mixedImageDrawFunction, CVNEdgeInsets* insets,
                                                 QColor* enabledImageColor = nullptr);

    // The icon drawings live in the artwork, above this folder: it installs how a drawing's name is resolved.
    using IconResolver = CVNImageDrawFunction (*)(const QString& name);
    static void setIconDrawingResolver(IconResolver resolver);
    static IconResolver iconDrawingResolver();

private:
    QString m_velloraButtonType;
    QString m_velloraButtonLabelType;
};
