#pragma once

#include "app/AppWindowControllers.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>

class MarkNavigationPanelViewController;
class TunesNavigationViewController;

// The bottom strip of the main window: hosts the transport, the mark navigation and the loop panel side by side.
class MacBottomToolbarViewController : public MacAudioBaseViewController, public BottomToolbarPanels {
public:
    MacBottomToolbarViewController();

    std::shared_ptr<TunesNavigationViewController> tunesNavigationViewController();
    std::shared_ptr<MarkNavigationPanelViewController> markNavigationPanelViewController();
    std::shared_ptr<MacAudioBaseViewController> basicLoopPanelViewController();
    // The loop panel as the menu commands reach it (none while its pane is a placeholder).
    std::shared_ptr<BasicLoopPanelCommands> basicLoopPanelViewController() const override;

    QWidget* tunesNavigationContainerView() const { return m_tunesNavigationContainerView; }
    QWidget* markNavigationPanelContainerView() const { return m_markNavigationPanelContainerView; }
    QWidget* basicLoopPanelContainerView() const { return m_basicLoopPanelContainerView; }

    QWidget* makeView() override;
    void loadView() override;

private:
    QPointer<QWidget> m_tunesNavigationContainerView;
    QPointer<QWidget> m_markNavigationPanelContainerView;
    QPointer<QWidget> m_basicLoopPanelContainerView;
    std::shared_ptr<TunesNavigationViewController> m_tunesNavigationViewController;
    std::shared_ptr<MarkNavigationPanelViewController> m_markNavigationPanelViewController;
    std::shared_ptr<MacAudioBaseViewController> m_basicLoopPanelViewController;
};
