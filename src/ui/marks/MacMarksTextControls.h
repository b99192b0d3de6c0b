#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

// What the marks text controls ask their delegate (normally the row view) before giving up the keyboard focus.
// Both questions are optional: an unanswered question allows the change.
class CVNFirstResponderProtocol {
public:
    virtual ~CVNFirstResponderProtocol() = default;
    virtual bool respondsToShouldBecomeFirstResponder() const { return false; }
    virtual bool cvnResponderShouldBecomeFirstResponder(QWidget* responder) {
        Q_UNUSED(responder);
        return true;
    }
    virtual bool respondsToShouldResignFirstResponder() const { return false; }
    virtual bool cvnResponderShouldResignFirstResponder(QWidget* responder) {
        Q_UNUSED(responder);
        return true;
    }
};

// The marks list's and the mark editor's text field: when an edit ends and the delegate agrees, it gives up the
// keyboard focus.
class MacMarksTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit MacMarksTextField(QWidget* parent = nullptr);
    CVNFirstResponderProtocol* firstResponderDelegate() const { return m_delegate; }
    void setFirstResponderDelegate(CVNFirstResponderProtocol* delegate) { m_delegate = delegate; }
    void textDidEndEditing();

private:
    CVNFirstResponderProtocol* m_delegate = nullptr;
};

// The editable combo box of the label: it keeps the focus while its delegate says no.
class MacMarksComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit MacMarksComboBox(QWidget* parent = nullptr);
    CVNFirstResponderProtocol* firstResponderDelegate() const { return m_delegate; }
    void setFirstResponderDelegate(CVNFirstResponderProtocol* delegate) { m_delegate = delegate; }
    // Whether the box may give up the focus now.
    bool resignFirstResponder();
    void textDidEndEditing();

    // Opening the preset list moves the keyboard to it: that is not the end of editing.
    void showPopup() override;
    void hidePopup() override;
    bool isPopupShown() const { return m_popupShown; }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    CVNFirstResponderProtocol* m_delegate = nullptr;
    bool m_popupShown = false;
};
