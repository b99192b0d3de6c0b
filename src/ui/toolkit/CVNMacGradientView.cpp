/*
 * Paints a vertical colour gradient over a view's background, clipped to rounded corners if
 * wanted, and adds edge lines for the toolbar strip; the setters store values and request a
 * repaint that reads them.
 */
#include "ui/toolkit/CVNMacGradientView.h"

#include "ui/toolkit/AppColors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

CVNMacGradientView::CVNMacGradientView(QWidget* parent) : CVNMacUIView(parent) {}

void CVNMacGradientView::setGradientWithColors(const QList<QColor>& colors) {
    // An empty list leaves the background as it is, so an earlier colour does not come back.
    if (!colors.isEmpty())
        setBackgroundColor(Qt::transparent);
    m_gradientColors = colors;
    update();
}

void CVNMacGradientView::setLayerCornerRadius(double radius) {
    m_layerCornerRadius = radius;
    update();
}

void CVNMacGradientView::drawLayer(QPainter& painter) {
    painter.save();
    if (m_layerCornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_layerCornerRadius, m_layerCornerRadius);
        painter.setClipPath(clip);
    }
    // Drawn after the clip is set, so the background gets the rounded corners too.
    CVNMacUIView::drawLayer(painter);
    if (!m_gradientColors.isEmpty()) {
        QLinearGradient gradient(0, 0, 0, height());
        const qsizetype n = m_gradientColors.size();
        // Three colours sit at 0, 0.5 and 1; a single one needs its own case because n - 1 would
        // be zero.
        for (qsizetype i = 0; i < n; ++i)
            gradient.setColorAt(n == 1 ? 0.0 : double(i) / double(n - 1), m_gradientColors[i]);
        painter.fillRect(rect(), gradient);
    }
    painter.restore();
}

CVNMacToolbarView::CVNMacToolbarView(QWidget* parent) : CVNMacGradientView(parent) { commonInit(); }

void CVNMacToolbarView::commonInit() { setBackgroundColorForPalette(&AppColors::subToolbarBackgroundColor); }

void CVNMacToolbarView::drawRect(QPainter& painter, const QRectF&) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(AppColors::velloraMacToolbarLineColor(), 1.0));
    // The half-unit offset centres the one-unit line on a pixel row.
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    painter.restore();
}
