/*
 * Ties Qt controls to keys of observable objects in both directions. Reports come in through
 * followWidget, which asks for the initial and each new value and hands it to a small lambda for
 * the control's kind. User edits go out through write, which sets the value inside the object's
 * perform block. The tests on focus, modification and blocked signals keep a report from replacing
 * text being typed and from being sent back as an edit.
 */
#include "ui/marks/MacMarksControlBindings.h"

#include "utilities/CVNPerformBlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

namespace MacMarksControlBindings {

namespace {

// A nil or null value becomes an empty string, so a key without a value clears the control.
QString textOf(const QVariant& v) {
    return platform::isNilOrNull(v) ? QString() : v.toString();
}

// A widget deleted before the report arrives is skipped.
template <class W>
void followWidget(const Registry& kvo, const platform::ObjectPtr& observer, W* widget,
                  const platform::ObjectPtr& object, const QString& key,
                  std::function<void(W&, const QVariant&)> apply) {
    QPointer<W> guard(widget);
    kvo->addKvoWithObject(object, observer, key,
                          platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
                          CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                          [guard, apply](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                         const platform::KeyValueChange& change) {
                              if (guard)
                                  apply(*guard, change.newValue);
                          });
}

} // namespace

void write(const platform::ObjectPtr& object, const QString& key, const QVariant& value) {
    if (!object)
        return;
    // The queued block holds the object weakly: a pending write does not extend the object's life,
    // and the value is dropped if the object is gone when the block runs.
    std::weak_ptr<platform::Object> weak = object;
    cvnPerformBlock(object, [weak, key, value] {
        if (auto o = weak.lock())
            o->setValueForKey(value, key);
    });
}

void follow(const Registry& kvo, const platform::ObjectPtr& observer, QWidget* context,
            const platform::ObjectPtr& object, const QString& key, std::function<void(const QVariant&)> apply) {
    // The context widget serves only as the lifetime guard; `apply` is not called once it has been
    // deleted.
    followWidget<QWidget>(kvo, observer, context, object, key, [apply](QWidget&, const QVariant& v) { apply(v); });
}

void bindText(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QLineEdit* field,
              const platform::ObjectPtr& object, const QString& key) {
    followWidget<QLineEdit>(kvo, observer, field, object, key, [](QLineEdit& f, const QVariant& v) {
        // Focus alone does not hold back a report, only focus together with an unwritten edit.
        // setText also clears the modified flag, so reported text does not count as an edit when
        // editing finishes.
        if (!f.hasFocus() || !f.isModified()) {
            f.setText(textOf(v));
            f.setCursorPosition(0); // a long text shows its beginning
        }
    });
    std::weak_ptr<platform::Object> weak = object;
    QObject::connect(field, &QLineEdit::editingFinished, scope, [field, weak, key] {
        if (!field->isModified())
            return;
        // Cleared before the write, so the value coming back is accepted while the field still has
        // focus, and a second editingFinished writes nothing.
        field->setModified(false);
        write(weak.lock(), key, field->text());
    });
}

void bindText(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QPlainTextEdit* view,
              const platform::ObjectPtr& object, const QString& key) {
    followWidget<QPlainTextEdit>(kvo, observer, view, object, key, [](QPlainTextEdit& e, const QVariant& v) {
        if (!e.hasFocus() && e.toPlainText() != textOf(v))
            e.setPlainText(textOf(v));
    });
    std::weak_ptr<platform::Object> weak = object;
    // A note is written as it is typed, as a text view bound with continuous updates does.
    QObject::connect(view, &QPlainTextEdit::textChanged, scope, [view, weak, key] {
        // setPlainText emits textChanged too. Reports are applied only without focus, so this test
        // keeps them from being written back.
        if (view->hasFocus())
            write(weak.lock(), key, view->toPlainText());
    });
}

void bindText(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QComboBox* box,
              const platform::ObjectPtr& object, const QString& key) {
    followWidget<QComboBox>(kvo, observer, box, object, key, [](QComboBox& b, const QVariant& v) {
        if (!b.hasFocus())
            b.setCurrentText(textOf(v));
    });
    std::weak_ptr<platform::Object> weak = object;
    auto commit = [box, weak, key] {
        const auto o = weak.lock();
        // Return and a choice from the list can both lead here for one edit; comparing with the
        // stored value skips a write that would change nothing.
        if (o && textOf(o->valueForKey(key)) != box->currentText())
            write(o, key, box->currentText());
    };
    if (box->lineEdit())
        QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, scope, commit);
    QObject::connect(box, &QComboBox::textActivated, scope, commit);
}

void bindCheck(const Registry& kvo, const platform::ObjectPtr& observer, QObject* scope, QCheckBox* box,
               const platform::ObjectPtr& object, const QString& key) {
    followWidget<QCheckBox>(kvo, observer, box, object, key, [](QCheckBox& b, const QVariant& v) {
        const bool on = !platform::isNilOrNull(v) && v.toBool();
        if (b.isChecked() != on) {
            const QSignalBlocker block(&b);
            b.setChecked(on);
        }
    });
    std::weak_ptr<platform::Object> weak = object;
    // clicked follows user action and not setChecked, so a reported state is not written back.
    QObject::connect(box, &QCheckBox::clicked, scope, [weak, key](bool on) { write(weak.lock(), key, on); });
}

} // namespace MacMarksControlBindings
