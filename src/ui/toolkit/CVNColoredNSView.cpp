/*
 * Paints three simple widgets: a view filled with one colour, a divider built on it in the toolbar
 * line colour, and a box with an optional rounded fill and either a title or a separator line.
 * Their setters store a value and ask for a repaint, which reads it back.
 */
#include "ui/toolkit/CVNColoredNSView.h"

#include "ui/toolkit/AppColors.h"

#include <QPaintEvent>
#include <QPainter>

CVNColoredNSView::CVNColoredNSView(QWidget* parent) : QWidget(parent) {}

QColor CVNColoredNSView::backgroundColor() const {
    // An unset colour is invalid; the first reading turns it into clear, which is why the member
    // is mutable.
    if (!m_backgroundColor.isValid())
        m_backgroundColor = QColor(Qt::transparent);
    return m_backgroundColor;
}

void CVNColoredNSView::setBackgroundColor(const QColor& color) {
    if (color == m_backgroundColor)
        return; // an equal colour changes nothing and notifies nobody
    // Sent before the assignment, so a directly connected listener still reads the old colour here
    // and the new one at the second signal.
    emit backgroundColorWillChange();
    m_backgroundColor = color;
    emit backgroundColorDidChange();
    update();
}

void CVNColoredNSView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor());
}

CVNBlackDividerLineView::CVNBlackDividerLineView(QWidget* parent) : CVNColoredNSView(parent) {
    setupCVNBlackDivierLineView();
}

void CVNBlackDividerLineView::setupCVNBlackDivierLineView() {
    setBackgroundColor(AppColors::velloraMacToolbarLineColor());
}

CVNNSBox::CVNNSBox(QWidget* parent) : QWidget(parent) {}

void CVNNSBox::setBoxType(BoxType type) {
    m_boxType = type;
    update();
}

void CVNNSBox::setCustomBackgroundColor(const QColor& color) {
    m_customBackgroundColor = color;
    update();
}

void CVNNSBox::setTitle(const QString& title) {
    m_title = title;
    update();
}

QRectF CVNNSBox::customFillRect() const {
    if (m_boxType != Primary && m_boxType != Secondary)
        return {};
    // Leaves 3 at the sides, 4 above and 2 below: a box 100 by 50 gets a fill of 94 by 44 at (3,
    // 4).
    return QRectF(3, 4, width() - 6, height() - 6);
}

void CVNNSBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF fill = customFillRect();
    if (!fill.isNull() && m_customBackgroundColor.isValid()) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_customBackgroundColor);
        painter.drawRoundedRect(fill, 4, 4);
        painter.restore();
    }
    // The box's own drawing: a separator line, or the title.
    if (m_boxType == Separator) {
        painter.setPen(AppColors::velloraMacToolbarLineColor());
        painter.drawLine(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
    } else if (!m_title.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        // The title sits in the top 16 pixels, 8 in from either side, over the fill.
        painter.drawText(QRectF(8, 0, width() - 16, 16), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
}
