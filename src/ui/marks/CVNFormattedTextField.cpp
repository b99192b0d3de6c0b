/*
 * Keeps a value apart from the text that shows it, with a flag that tells a user's edit from text
 * set by the code. The first typed change raises the flag and remembers the value; a commit then
 * parses the text and hands the result to writeValue, while an abort goes back to the remembered
 * value. Values arriving through the binding are shown at once unless an edit is in progress.
 */
#include "ui/marks/CVNFormattedTextField.h"

#include "platform/foundation/Bindings.h"
#include "platform/foundation/KeyValueChange.h"
#include "utilities/CVNPerformBlock.h"

#include <QFocusEvent>
#include <QKeyEvent>

CVNFormattedTextField::CVNFormattedTextField(QWidget* parent) : QLineEdit(parent) {
    m_binding = CVNBindingManager::bindingManagerForParent(
        this, {"value"}, {}, [this](QObject*, const QString&, const QVariant& value) {
            setObjectValue(platform::isNilOrNull(value) ? QVariant() : value);
        });
    // textEdited comes only from the user's changes, not from setText, so showValue can replace
    // the text without starting an edit.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (!m_editing) {
            m_editing = true;
            m_editingValue = m_value;
        }
    });
}

CVNFormattedTextField::~CVNFormattedTextField() {
    m_binding->unbindAll();
}

void CVNFormattedTextField::setFormatter(std::shared_ptr<CVNFormatter> formatter) {
    m_formatter = std::move(formatter);
    showValue(hasFocus());
}

void CVNFormattedTextField::setObjectValue(const QVariant& value) {
    m_value = value;
    // An edit in progress keeps its text; the new value is what a refused entry returns to.
    if (m_editing) {
        m_editingValue = value;
        return;
    }
    showValue(hasFocus());
}

void CVNFormattedTextField::showValue(bool editingText) {
    QString text;
    if (m_formatter)
        text = editingText ? m_formatter->editingStringForObjectValue(m_value)
                           : m_formatter->stringForObjectValue(m_value);
    else if (!platform::isNilOrNull(m_value))
        text = m_value.toString();
    setText(text);
}

bool CVNFormattedTextField::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                                 const QVariantMap& options) {
    return m_binding->bind(binding, object, keyPath, options);
}

bool CVNFormattedTextField::unbind(const QString& binding) {
    return m_binding->unbind(binding);
}

QVariantMap CVNFormattedTextField::infoForBinding(const QString& binding) const {
    return m_binding->infoForBinding(binding);
}

bool CVNFormattedTextField::commitEditing() {
    if (!m_editing)
        return true;
    // The flag drops before the write, so a value that comes back through the binding during
    // writeValue is shown and not held back as if the user were still typing.
    m_editing = false;
    QVariant parsed;
    QString error;
    // Without a formatter the text itself is the value, and no entry can be refused.
    const bool ok =
        m_formatter ? m_formatter->getObjectValue(&parsed, text(), &error, m_editingValue) : (parsed = text(), true);
    if (!ok && m_didFailToFormat) {
        // Raised again before the handler runs, so the handler finds the field still editing; a
        // set handler takes precedence over m_keepsRefusedEntry.
        m_editing = true;
        m_didFailToFormat(text(), error);
        return false;
    }
    if (!ok && m_keepsRefusedEntry) {
        m_editing = true;
        emit entryRefused(error);
        return false;
    }
    if (!ok) {
        m_value = m_editingValue;
        showValue(hasFocus());
        emit entryRefused(error);
        return false;
    }
    writeValue(parsed);
    return true;
}

void CVNFormattedTextField::abortEditing() {
    if (!m_editing)
        return;
    m_editing = false;
    m_value = m_editingValue;
    showValue(hasFocus());
}

void CVNFormattedTextField::writeValue(const QVariant& value) {
    const QVariantMap info = m_binding->infoForBinding(QStringLiteral("value"));
    const platform::ObjectPtr object = info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    // Stored and shown first, so an unbound field is done here and a bound one shows the entry
    // until the model answers.
    m_value = value;
    showValue(hasFocus());
    if (!object || keyPath.isEmpty())
        return;
    const std::weak_ptr<platform::Object> weak = object;
    cvnPerformBlock(object, [weak, keyPath, value] {
        if (const auto strong = weak.lock())
            strong->setValueForKeyPath(value, keyPath);
    });
}

void CVNFormattedTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // A refused entry left for correction keeps its text when the focus returns, since m_editing
    // is still set.
    if (!m_editing) {
        showValue(true);
        selectAll();
    }
}

void CVNFormattedTextField::focusOutEvent(QFocusEvent* event) {
    commitEditing();
    // A refused entry that stays for correction keeps its text.
    if (!m_editing)
        showValue(false);
    QLineEdit::focusOutEvent(event);
}

void CVNFormattedTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        commitEditing();
        // The key goes on to the window, whose default action (Done on a sheet) it is.
        event->ignore();
        return;
    }
    // Escape is taken here only during an edit; otherwise the base class gets the key.
    if (event->key() == Qt::Key_Escape && m_editing) {
        abortEditing();
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
