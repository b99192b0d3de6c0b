#pragma once

#include "ui/marks/CVNFormatter.h"
#include "utilities/CVNBindingManager.h"

#include <QLineEdit>
#include <functional>
#include <memory>

// A text field that shows its value through a formatter and edits it: the display text while it is not being
// edited, the editing text once it has the focus. Return or losing the focus commits an edit; an entry the
// formatter cannot read leaves the value as it was when the editing began. Bound ("value"), a commit writes at
// the bound key path inside the object's perform block and the field follows when the binding brings the value
// back; unbound, it keeps the value itself.
class CVNFormattedTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit CVNFormattedTextField(QWidget* parent = nullptr);
    ~CVNFormattedTextField() override;

    std::shared_ptr<CVNFormatter> formatter() const { return m_formatter; }
    void setFormatter(std::shared_ptr<CVNFormatter> formatter);

    QVariant objectValue() const { return m_value; }
    // Shows the value (the display text, or the editing text while editing has begun).
    void setObjectValue(const QVariant& value);

    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;

    // Whether the text was changed since the editing began.
    bool isEditing() const { return m_editing; }
    // Reads the text and writes the value; false (and the old value shown) when the entry is refused.
    bool commitEditing();
    // Drops an edit in progress: the value stays, its text comes back.
    void abortEditing();
    // Asked when the formatter refuses an entry, with the text and the formatter's message. While one is set the
    // refused text stays and editing goes on (the handler decides what the user is told); unset, the field returns
    // to the value it had.
    using FormatFailureHandler = std::function<void(const QString& text, const QString& errorDescription)>;
    void setDidFailToFormatHandler(FormatFailureHandler handler) { m_didFailToFormat = std::move(handler); }

    // Whether a refused entry stays in the field, still being edited, for the user to correct (entryRefused says
    // why); otherwise the field returns to its value.
    void setKeepsRefusedEntry(bool keeps) { m_keepsRefusedEntry = keeps; }

signals:
    // An entry the formatter refused, with its message.
    void entryRefused(const QString& errorDescription);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showValue(bool editingText);
    void writeValue(const QVariant& value);

    std::shared_ptr<CVNFormatter> m_formatter;
    CVNBindingManager::Ptr m_binding;
    QVariant m_value;
    bool m_keepsRefusedEntry = false;
    QVariant m_editingValue;
    bool m_editing = false;
    FormatFailureHandler m_didFailToFormat;
};
