/*
 * Lets the base view paint first, so that the logo drawn by iDrawRect lands on top of it.
 */
#include "artwork/VelloraMacLogoView.h"

#include "artwork/VelloraLogoDrawing.h"

void VelloraMacLogoView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
    CVNMacUIView::drawRect(painter, dirtyRect);
    iDrawRect(painter, dirtyRect);
}

void VelloraMacLogoView::iDrawRect(QPainter& painter, const QRectF&) { DrawVelloraLogo(painter); }
