/*
 * Draws the label's text as usual and then a thin outline over it, along the inside of the
 * widget's edge.
 */
#include "ui/marks/CVNToolTipTextField.h"

#include <QPainter>

CVNToolTipTextField::CVNToolTipTextField(QWidget* parent) : QLabel(parent) {
    setOutlineColor(std::nullopt);
}

QColor CVNToolTipTextField::defaultOutlineColor() {
    return QColor::fromRgbF(0.925f, 0.925f, 0.925f, 1.0f);
}

void CVNToolTipTextField::setOutlineColor(const std::optional<QColor>& color) {
    m_outlineColor = color.value_or(defaultOutlineColor());
    update();
}

void CVNToolTipTextField::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(m_outlineColor, 1.0));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so the half-unit inset keeps the whole line inside the
    // widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
