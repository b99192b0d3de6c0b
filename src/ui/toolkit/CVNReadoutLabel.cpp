#include "ui/toolkit/CVNReadoutLabel.h"

#include "ui/toolkit/CVNAccessibility.h"

#include <QAccessible>
#include <QTextDocumentFragment>

CVNReadoutLabel::CVNReadoutLabel(const QString& caption, QWidget* parent) : QLabel(parent) {
    CVNAccessibility::install();
    setAccessibleName(caption);
}

QString CVNReadoutLabel::shownText() const {
    const bool rich =
        textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    const QString shown = rich ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
    const QString words = shown.simplified();
    return words.isEmpty() ? caption() : words;
}

void CVNReadoutLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // QLabel::setText is not virtual and the owners set the text through QLabel pointers; the change is told when it
    // is drawn, so a value that moves every frame is told at most once a frame.
    if (text() == m_announced)
        return;
    m_announced = text();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}
