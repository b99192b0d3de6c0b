/*
 * Builds a menu row from widgets: a separator line on top, then an image, a column of texts and a
 * submenu triangle side by side. Subclasses fill the text column through addTextField and hand
 * their picture to setImage. The mouse entering or leaving the row sets one highlight flag, and a
 * change of that flag schedules the repaint in which paintEvent picks the background colour.
 */
#include "online/MacLessonMenuItemView.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int kImageSize = 40;
}

MacLessonMenuItemView::MacLessonMenuItemView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setMinimumWidth(320);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_topLine = new QFrame(this);
    m_topLine->setObjectName(QStringLiteral("topHorizontalLine"));
    m_topLine->setFrameShape(QFrame::HLine);
    m_topLine->setFrameShadow(QFrame::Sunken);
    outer->addWidget(m_topLine);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(10, 6, 8, 6);
    row->setSpacing(10);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAccessibleName(tr("Image"));
    m_imageView->setFixedSize(kImageSize, kImageSize);
    m_imageView->setAlignment(Qt::AlignCenter);
    row->addWidget(m_imageView, 0, Qt::AlignTop);
    // The texts get their own container so that addTextField can append to its layout after this
    // constructor has run. The stretch of 1 gives the column the width that the image and the
    // triangle leave over.
    m_texts = new QWidget(this);
    auto* texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    row->addWidget(m_texts, 1);
    m_subMenuImageView = new QLabel(this);
    m_subMenuImageView->setObjectName(QStringLiteral("subMenuImageView"));
    m_subMenuImageView->setAccessibleName(tr("Submenu"));
    m_subMenuImageView->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(10, 10));
    row->addWidget(m_subMenuImageView, 0, Qt::AlignVCenter);
    outer->addLayout(row);
}

QLabel* MacLessonMenuItemView::addTextField(const QString& objectName, const QString& accessibleName, bool emphasized) {
    auto* label = new QLabel(m_texts);
    // The texts come from the catalogue: shown as they are, never as markup that could link or load images.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setAccessibleName(accessibleName);
    if (emphasized) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    } else {
        QPalette palette = label->palette();
        // Secondary texts borrow the palette's placeholder colour, read once when the label is
        // made, so they look dimmer than the emphasized one.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    // Mouse events pass to the menu, which opens the row's submenu.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QVBoxLayout*>(m_texts->layout())->addWidget(label);
    return label;
}

void MacLessonMenuItemView::setImage(const QImage& image) {
    // A null image empties the label, whose fixed size keeps the texts where they are.
    if (image.isNull()) {
        m_imageView->clear();
        return;
    }
    // The longer side is fitted to 40 pixels: a 120 by 60 image becomes 40 by 20 and sits centred
    // in the square label. Smaller images are enlarged the same way.
    m_imageView->setPixmap(
        QPixmap::fromImage(image.scaled(kImageSize, kImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void MacLessonMenuItemView::setShouldDrawHighlight(bool highlight) {
    if (highlight == m_highlight)
        return;
    m_highlight = highlight;
    update();
}

void MacLessonMenuItemView::enterEvent(QEnterEvent* event) {
    setShouldDrawHighlight(true);
    QWidget::enterEvent(event);
}

void MacLessonMenuItemView::leaveEvent(QEvent* event) {
    setShouldDrawHighlight(false);
    QWidget::leaveEvent(event);
}

void MacLessonMenuItemView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The fill covers the whole row. Child widgets paint after their parent, so the image and
    // texts stay visible on top of it.
    painter.fillRect(rect(), m_highlight ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
    QWidget::paintEvent(event);
}
