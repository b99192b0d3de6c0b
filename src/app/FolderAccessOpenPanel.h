#pragma once

#include "store/CVNFolderAccessPanel.h"

#include <QDialog>
#include <QUrl>

class QFileDialog;
class QLabel;

// The open panel that asks the user to open a folder of media files the application cannot read: the request's
// title and message above a folder browser that starts at the folder asked for, with the request's confirm button.
// One folder can be chosen and none created.
class FolderAccessOpenPanel : public QDialog {
    Q_OBJECT

public:
    explicit FolderAccessOpenPanel(const CVNFolderAccessRequest& request, QWidget* parent = nullptr);

    QFileDialog* browser() const { return m_browser; }
    QLabel* message() const { return m_message; }
    // The folder confirmed, or empty while the panel has not been confirmed.
    QUrl chosenURL() const { return m_chosen; }

    // Runs the panel modally; the folder confirmed or empty. The window that was key before is key again after.
    static QUrl run(const CVNFolderAccessRequest& request);

protected:
    bool event(QEvent* event) override;

private:
    QFileDialog* m_browser = nullptr;
    QLabel* m_message = nullptr;
    QUrl m_chosen;
};

class AppController;

// Every unreadable import source without a grant asks through this panel from now on, and so does the controller
// for a dropped folder it cannot read (without a name; the import goes on whatever the answer).
void installFolderAccessPanel(AppController& controller);
