#pragma once

#include "utilities/CVNKVOManager.h"

#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QObject;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Two-way ties between plain Qt controls and a key of an observable object, as the marks editors' interface
// files would bind them: the control shows the value the object reports (on the main thread) and a user edit is
// written at the key inside the object's perform block, so the control follows only when the value comes back.
// The observations belong to the given registry and the control's signals are connected within `scope`:
// removing the object's observations there and deleting the scope ends the tie.
namespace MacMarksControlBindings {

using Registry = std::shared_ptr<CVNKVOManager>;

// A field that is being edited keeps its text; the edit is written when editing ends.
void bindText(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QLineEdit* field,
              const platform::ObjectPtr& object, const QString& key);
void bindText(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QPlainTextEdit* view,
              const platform::ObjectPtr& object, const QString& key);
// The editable text of a combo box.
void bindText(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QComboBox* box,
              const platform::ObjectPtr& object, const QString& key);
void bindCheck(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QCheckBox* box,
               const platform::ObjectPtr& object, const QString& key);
// Calls `apply` with each value the object reports for the key (initial value included), on the main thread.
void follow(const Registry& kvo, const platform::ObjectPtr& observer, QWidget* context,
            const platform::ObjectPtr& object, const QString& key, std::function<void(const QVariant&)> apply);
// Writes a value at the key inside the object's perform block.
void write(const platform::ObjectPtr& object, const QString& key, const QVariant& value);

} // namespace MacMarksControlBindings
