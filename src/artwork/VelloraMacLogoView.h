#pragma once

#include "ui/toolkit/CVNMacUIView.h"

// Shows the product logo at fixed coordinates from its top-left corner; a smaller view clips it.
class VelloraMacLogoView : public CVNMacUIView {
    Q_OBJECT
public:
    using CVNMacUIView::CVNMacUIView;

    // Draws the whole artwork; the dirty area is not read (painting clips to it).
    void iDrawRect(QPainter& painter, const QRectF& rect);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};
