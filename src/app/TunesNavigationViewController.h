#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>

#include "ui/toolkit/VelloraMacButton.h"

#include <QToolButton>

class AudioPlaybackController;

// The transport of the bottom toolbar: play and pause, the jumps back and ahead, the previous and next song, and
// a menu with delayed play, fade and the playback preferences. It follows the playback controller's play-button
// state and transcribe mode. Main thread.
class TunesNavigationViewController : public MacAudioBaseViewController {
public:
    static constexpr double kPlayRightInset = 9, kPlayTopInset = 1, kPlayBottomInset = 13;

    TunesNavigationViewController();
    ~TunesNavigationViewController() override;

    void playButtonPressed(Qt::KeyboardModifiers modifiers);
    void previousButtonPressed();
    void nextButtonPressed();
    void rewindButtonPressed();
    void forwardButtonPressed();
    void delayedPlayMenuItemSelected();
    void fadeInOrOutMenuItemSelected();
    void playbackPreferencesMenuItemSelected();
    void updatePlaybackButtons();
    void updateButtonsForTranscribeMode();

    VelloraMacButton* playButton() const { return m_playButton; }
    VelloraMacButton* replayButton() const { return m_replayButton; }
    VelloraMacButton* forwardButton() const { return m_forwardButton; }
    VelloraMacButton* rewindSongButton() const { return m_rewindSongButton; }
    VelloraMacButton* forwardSongButton() const { return m_forwardSongButton; }

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> playback();

    QPointer<VelloraMacButton> m_playButton;
    QPointer<VelloraMacButton> m_replayButton;
    QPointer<VelloraMacButton> m_forwardButton;
    QPointer<VelloraMacButton> m_rewindSongButton;
    QPointer<VelloraMacButton> m_forwardSongButton;
    QPointer<QToolButton> m_menuButton;
    CVNKeyValueObserver::Ptr m_playButtonStateKvo;
    CVNKeyValueObserver::Ptr m_repeatPlaybackStartPointKvo;
};
