/*
 * Keeps editing keys from triggering shortcuts while a text field has them. An application-wide
 * filter catches the event Qt sends before it matches shortcuts, and acts only if both the
 * receiver and the key qualify.
 */
#include "app/TextFieldKeyGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

void TextFieldKeyGuard::install() {
    static TextFieldKeyGuard* guard = nullptr;
    // Without an application nothing is installed, and a later call can still do it; further calls
    // add no second filter.
    if (!guard && qApp) {
        guard = new TextFieldKeyGuard;
        guard->setParent(qApp);
        qApp->installEventFilter(guard);
    }
}

bool TextFieldKeyGuard::isTextEditing(const QObject* object) {
    // A read-only field does not count, so Space or an arrow pressed there can still trigger a
    // shortcut.
    if (auto* line = qobject_cast<const QLineEdit*>(object))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(object))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(object))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(object))
        return !spin->isReadOnly();
    return false;
}

bool TextFieldKeyGuard::isEditingKey(int key) {
    // Only the key code is compared; letters are left out and take the normal path.
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Space:
    case Qt::Key_Return: // ends the edit (commits a cell, a name, a sheet's value); never play or pause
    case Qt::Key_Enter:
        return true;
    default:
        return false;
    }
}

bool TextFieldKeyGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && isTextEditing(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isEditingKey(key->key())) {
            // Accepted here, the key goes to the field and no shortcut fires.
            key->accept();
            // Ends the filtering of this event only; the key press itself follows as a separate
            // event and reaches the field.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
