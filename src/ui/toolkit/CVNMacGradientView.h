#pragma once

#include "ui/toolkit/CVNMacUIView.h"

#include <QList>

// A view whose layer is a vertical gradient of the given colours (top to bottom).
class CVNMacGradientView : public CVNMacUIView {
    Q_OBJECT
public:
    explicit CVNMacGradientView(QWidget* parent = nullptr);
    // Not empty: the background becomes clear. Empty removes the gradient.
    virtual void setGradientWithColors(const QList<QColor>& colors);
    QList<QColor> gradientColors() const { return m_gradientColors; }
    // The gradient is clipped by this radius, as a layer's corner radius clips it.
    double layerCornerRadius() const { return m_layerCornerRadius; }
    void setLayerCornerRadius(double radius);

protected:
    void drawLayer(QPainter& painter) override;

private:
    QList<QColor> m_gradientColors;
    double m_layerCornerRadius = 0;
};

// The toolbar strip: light grey, with a line along its top and bottom edges.
class CVNMacToolbarView : public CVNMacGradientView {
    Q_OBJECT
public:
    explicit CVNMacToolbarView(QWidget* parent = nullptr);
    bool isOpaque() const override { return true; }

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    void commonInit();
};
