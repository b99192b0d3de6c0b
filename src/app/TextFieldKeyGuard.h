#pragma once

#include <QObject>

// A text field being edited keeps its keys: the arrows, Home and End, Delete, Backspace and Space (with any
// modifier) move its insertion point or edit its text instead of reaching the playback commands of the menus.
class TextFieldKeyGuard : public QObject {
public:
    // Installs one guard on the application.
    static void install();
    static bool isTextEditing(const QObject* object);
    static bool isEditingKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
