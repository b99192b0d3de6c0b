#pragma once

#include <QObject>

// A text field being edited keeps its keys: the arrows, Home and End, Delete, Backspace, Space, Return and Enter
// (with any modifier) move its insertion point, edit its text or end the edit instead of reaching the playback
// commands of the menus. One guard serves every editor of every window: line and text edits, spin boxes, the
// editors of table and outline cells.
class TextFieldKeyGuard : public QObject {
public:
    // Installs one guard on the application.
    static void install();
    static bool isTextEditing(const QObject* object);
    static bool isEditingKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
