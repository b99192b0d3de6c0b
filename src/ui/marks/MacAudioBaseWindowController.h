#pragma once

#include "platform/appkit/Window.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <memory>

class AudioPlaybackController;
class MacAudioBaseViewController;
class QBoxLayout;
class CVNFormattedTextField;

// The base of the application's small windows and sheets: an optional pane shown in a container view, Done and
// Cancel, and the playback controller. Run as a sheet, it is a modal loop on its window until Done or Cancel:
// Done commits the field being edited first (an entry a field cannot read keeps the sheet open, saying why), Cancel leaves an edit in progress uncommitted (values committed
// earlier in the sheet stay).
class MacAudioBaseWindowController : public appkit::WindowController {
public:
    explicit MacAudioBaseWindowController(QString interfaceName);
    ~MacAudioBaseWindowController() override;

    QString interfaceName() const { return m_interfaceName; }

    // Taken from the shared playback controller on first use unless one was set.
    std::shared_ptr<AudioPlaybackController> audioPlaybackController();
    void setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller);
    QWidget* containerView() const { return m_containerView.data(); }
    void setContainerView(QWidget* view) { m_containerView = view; }
    std::shared_ptr<MacAudioBaseViewController> macAudioBaseViewController() const { return m_pane; }
    void setMacAudioBaseViewController(const std::shared_ptr<MacAudioBaseViewController>& pane) { m_pane = pane; }

    // A sheet that applies its entries on Done extends this and calls it to end the sheet.
    virtual void doneButtonPressed();
    void cancelButtonPressed();
    QPushButton* doneButton() const { return m_doneButton.data(); }
    // What the sheet says of an entry it could not read (hidden while there is none).
    QLabel* entryErrorLabel() const { return m_entryErrorLabel.data(); }
    QPushButton* cancelButton() const { return m_cancelButton.data(); }

    // Runs the window as a modal sheet on `parent` (none: the main window); the loop's response.
    int showWindowAsModalSheetFromWindow(QWidget* parent);
    // Whether the sheet's modal loop is running now.
    bool isRunningAsSheet() const { return m_running; }
    // Done or Cancel was pressed since the sheet was last shown.
    bool endRequested() const { return m_endRequested; }

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;
    // Fills the window's content above the Done and Cancel row.
    virtual void buildContent(QBoxLayout* layout) = 0;
    // The sheet's title line.
    virtual QString title() const = 0;

private:
    void showEntryError(CVNFormattedTextField* field, const QString& why);

    QString m_interfaceName;
    std::shared_ptr<AudioPlaybackController> m_controller;
    QPointer<QWidget> m_containerView;
    std::shared_ptr<MacAudioBaseViewController> m_pane;
    QPointer<QPushButton> m_doneButton, m_cancelButton;
    QPointer<QLabel> m_entryErrorLabel;
    bool m_running = false;
    bool m_endRequested = false;
};
