/*
 * Declares the pane that holds the mark buttons and keeps their add or delete face in step with
 * playback.
 */
#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>

#include "ui/toolkit/VelloraMacButton.h"

class AudioPlaybackController;

// Previous mark, add (or delete the mark at the playhead), next mark. Main thread.
class MarkNavigationPanelViewController : public MacAudioBaseViewController {
public:
    MarkNavigationPanelViewController();
    ~MarkNavigationPanelViewController() override;

    void prevMarkButtonPressed();
    void nextMarkButtonPressed();
    void addMarkButtonPressed(Qt::KeyboardModifiers modifiers);
    void updateMarkButton();

    // These return null until makeView has run.
    VelloraMacButton* prevMarkButton() const { return m_prevMarkButton; }
    VelloraMacButton* addMarkButton() const { return m_addMarkButton; }
    VelloraMacButton* nextMarkButton() const { return m_nextMarkButton; }

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> playback();

    // The view owns the buttons; QPointer turns null when they are destroyed, which
    // updateMarkButton relies on.
    QPointer<VelloraMacButton> m_prevMarkButton;
    QPointer<VelloraMacButton> m_addMarkButton;
    QPointer<VelloraMacButton> m_nextMarkButton;
    // Set by loadView only when there is a playback controller, and removed in the destructor.
    CVNKeyValueObserver::Ptr m_canDeleteMarkKvo;
};
