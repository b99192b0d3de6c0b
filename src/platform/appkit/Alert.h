#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace appkit {

class Window;

// A system-style alert: a message, informative text, buttons whose return codes count from 1000 in the order they
// were added (the first is the default button), an optional accessory view and suppression check box. Shown as a
// sheet on a window, or on its own when there is none; the completion gets the pressed button's code.
class Alert : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstButtonReturn = 1000;

    explicit Alert(QWidget* parent = nullptr);
    ~Alert() override;

    void setMessageText(const QString& text);
    QString messageText() const;
    void setInformativeText(const QString& text);
    QString informativeText() const;

    // The button gets the next return code.
    QPushButton* addButtonWithTitle(const QString& title);
    QList<QPushButton*> buttons() const { return m_buttons; }
    int returnCodeOfButton(const QPushButton* button) const;

    void setAccessoryView(QWidget* view);
    QWidget* accessoryView() const { return m_accessory; }
    void setShowsSuppressionButton(bool shows);
    bool showsSuppressionButton() const;
    QCheckBox* suppressionButton() const { return m_suppression; }

    // Without a window the alert shows on its own, modal to the application, without blocking the caller.
    void beginSheetModalForWindow(Window* window, std::function<void(int returnCode)> completion);
    // Ends the alert as if the button with that code had been pressed (also what a click does).
    void endWithReturnCode(int returnCode);
    // The code that closing the alert or Escape ends it with: the set one, else the last button's.
    int cancelReturnCode() const;
    void setCancelReturnCode(int returnCode) { m_cancelCode = returnCode; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void layoutButtons();
    QLabel* m_message;
    QLabel* m_informative;
    QWidget* m_accessoryHolder;
    QWidget* m_accessory = nullptr;
    QCheckBox* m_suppression;
    QWidget* m_buttonRow;
    QList<QPushButton*> m_buttons;
    std::function<void(int)> m_completion;
    bool m_asSheet = false;
    bool m_ended = false;
    int m_cancelCode = 0;
};

} // namespace appkit
