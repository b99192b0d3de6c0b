#pragma once

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QUrl>

class QCheckBox;

// What goes with songs added through the open panel: whether they are played where they lie or copied into the
// library (the "linkToAddToVelloraSongs" setting the import reads). Its view lives as long as the controller and is
// lent to each panel.
class MacAddToVelloraOpenPanelAccessoryViewController {
public:
    MacAddToVelloraOpenPanelAccessoryViewController() = default;
    ~MacAddToVelloraOpenPanelAccessoryViewController();
    MacAddToVelloraOpenPanelAccessoryViewController(const MacAddToVelloraOpenPanelAccessoryViewController&) = delete;
    MacAddToVelloraOpenPanelAccessoryViewController&
    operator=(const MacAddToVelloraOpenPanelAccessoryViewController&) = delete;

    QWidget* view();
    QCheckBox* linkCheckBox() const { return m_link; }

private:
    QWidget* m_view = nullptr;
    QCheckBox* m_link = nullptr;
};

// The add-songs panel: several files and folders at once, chosen from the list or typed into the name field, with
// the accessory below. Double-clicking a folder opens it; choosing it (Open or Return) adds what it holds.
class AddToVelloraOpenPanel : public QFileDialog {
public:
    AddToVelloraOpenPanel(QWidget* parent, const QString& title, QWidget* accessory);
    ~AddToVelloraOpenPanel() override;

    // The files and folders chosen when the panel was confirmed.
    QList<QUrl> chosenUrls() const { return m_chosen; }

    void accept() override;

private:
    QStringList selectedPaths() const;
    QStringList typedPaths() const;

    QPointer<QWidget> m_accessory; // its controller may go first
    QList<QUrl> m_chosen;
};
