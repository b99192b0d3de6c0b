/*
 * Decides when the marks' text inputs let go of the keyboard focus. The end of an edit asks the
 * delegate, and its consent clears the focus; without an answering delegate the focus stays put.
 * The combo box also asks when it loses the focus, and takes it back if refused.
 */
#include "ui/marks/MacMarksTextControls.h"

#include <QFocusEvent>
#include <QTimer>

namespace {
void resign(QWidget* widget) {
    // Clearing the focus can emit editingFinished again; this check ends that recursion.
    if (widget->hasFocus())
        widget->clearFocus();
}
} // namespace

MacMarksTextField::MacMarksTextField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::editingFinished, this, &MacMarksTextField::textDidEndEditing);
}

void MacMarksTextField::textDidEndEditing() {
    if (m_delegate && m_delegate->respondsToShouldResignFirstResponder() &&
        m_delegate->cvnResponderShouldResignFirstResponder(this))
        resign(this);
}

MacMarksComboBox::MacMarksComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &MacMarksComboBox::textDidEndEditing);
}

bool MacMarksComboBox::resignFirstResponder() {
    if (!m_delegate || !m_delegate->respondsToShouldResignFirstResponder())
        return true;
    return m_delegate->cvnResponderShouldResignFirstResponder(this);
}

void MacMarksComboBox::showPopup() {
    // Set before the base call, because opening the list already moves the focus.
    m_popupShown = true;
    QComboBox::showPopup();
}

void MacMarksComboBox::hidePopup() {
    QComboBox::hidePopup();
    // Cleared last, so that focus events during closing still count as the popup's.
    m_popupShown = false;
}

void MacMarksComboBox::textDidEndEditing() {
    if (m_popupShown)
        return;
    if (m_delegate && m_delegate->respondsToShouldResignFirstResponder() &&
        m_delegate->cvnResponderShouldResignFirstResponder(this))
        resign(this);
}

void MacMarksComboBox::focusOutEvent(QFocusEvent* event) {
    // A popup of its own (the list) is not a loss of focus to refuse.
    // (Opening the list moves the keyboard to it with no popup reason: the flag tells.)
    if (event->reason() != Qt::PopupFocusReason && !m_popupShown && !resignFirstResponder()) {
        QPointer<MacMarksComboBox> self(this);
        // Deferred, because the focus change is still under way here.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->setFocus(Qt::OtherFocusReason);
        });
    }
    QComboBox::focusOutEvent(event);
}
