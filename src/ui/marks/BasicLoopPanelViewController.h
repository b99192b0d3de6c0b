#pragma once

#include "app/AppWindowControllers.h"
#include "platform/appkit/MenuValidation.h"
#include "ui/toolkit/MacAudioBaseViewController.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <memory>

class AudioPlaybackController;

// The loop section of the bottom toolbar: A and B at the playhead, reset, looping on and off (with the loop type in
// its menu), the delay before each repeat, the loop trainer and the loop mark. The buttons only call the playback
// controller and the main window's controller; their states follow the playback controller.
class BasicLoopPanelViewController : public MacAudioBaseViewController,
                                     public BasicLoopPanelCommands,
                                     public appkit::MenuDelegate {
public:
    BasicLoopPanelViewController();
    ~BasicLoopPanelViewController() override;

    VelloraMacButton* loopAButton() const { return m_loopAButton; }
    VelloraMacButton* loopBButton() const { return m_loopBButton; }
    VelloraMacButton* loopXButton() const { return m_loopXButton; }
    VelloraMacButton* loopTypeButton() const { return m_loopTypeButton; }
    VelloraMacButton* loopAddMarkButton() const { return m_loopAddMarkButton; }
    VelloraMacButton* intervalTrainerButton() const { return m_intervalTrainerButton; }
    VelloraMacButton* loopDelayButton() const { return m_loopDelayButton; }
    QAction* intervalTrainerMenuItem() const { return m_intervalTrainerMenuItem; }
    QMenu* loopButtonMenu() const { return m_loopButtonMenu; }

    void loopAButtonPressed(QObject* sender) override;
    void loopBButtonPressed(QObject* sender) override;
    void loopXButtonPressed(QObject* sender) override;
    void loopDelayButtonPressed();
    void loopTypeButtonPressed();
    void loopTypeMenuItemSelected(QAction* item);
    void intervalTrainerButtonPressed();
    void intervalTrainerMenuItemSelected(QObject* sender);
    // Deletes the current loop mark (after confirmation), or adds one (Alt: and opens its editor).
    void loopAddMarkButtonPressed(Qt::KeyboardModifiers modifiers);
    void menuNeedsUpdate(QMenu* menu) override;

    void updateLoopEnabledState();
    void updateLoopType();
    void updateLoopDelayButton();
    void updateLoopTrainerButton();
    void updateLoopMarkButton();

    QWidget* makeView() override;
    void loadView() override;
    void registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                          platform::NotificationCenter& center) override;
    void deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                              platform::NotificationCenter& center) override;

private:
    std::shared_ptr<AudioPlaybackController> playback();
    platform::ObjectPtr mainWindowController();
    // Sends a main-window command along the chain from the main window's controller.
    void sendToMainWindowController(const QString& action, QObject* sender);
    void removeObservations();

    QPointer<VelloraMacButton> m_loopAButton, m_loopBButton, m_loopXButton, m_loopTypeButton, m_loopAddMarkButton,
        m_intervalTrainerButton, m_loopDelayButton;
    QPointer<QAction> m_intervalTrainerMenuItem;
    QPointer<QMenu> m_loopButtonMenu, m_intervalTrainerMenu;
    QList<CVNKeyValueObserver::Ptr> m_kvos;
    double m_lastPosition = 0;
};
