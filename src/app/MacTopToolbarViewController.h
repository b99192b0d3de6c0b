#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>

#include "ui/toolkit/VelloraMacButton.h"

#include <QLabel>
#include <QToolButton>

class AppController;
class AudioPlaybackController;

// The strip at the top of the main window: what is playing (title, artist and album, artwork), a status label
// with the song's import progress or its tempo at the present speed, the four mode buttons and the up-next
// queue button. Main thread; the tempo observation may report on any thread and hops to the main queue.
class MacTopToolbarViewController : public MacAudioBaseViewController {
public:
    MacTopToolbarViewController();
    ~MacTopToolbarViewController() override;

    void updateAllViews();
    void updateDisplayForImportState(int32_t status, float progress);
    void rewindButtonPressed();
    void forwardButtonPressed();
    void upNextQueueButtonClicked();
    // Opens the get-information window on the current song alone; nothing without a current song.
    void getInfoMenuSelected();
    QToolButton* getInfoButton() const { return m_getInfoButton; }
    // The four mode buttons follow the main window controller's mode states and enabled flags.
    void updateModeButtons();

    QLabel* songTitleTextField() const { return m_songTitleTextField; }
    QLabel* artistAlbumTextField() const { return m_artistAlbumTextField; }
    QLabel* albumArtworkImageView() const { return m_albumArtworkImageView; }
    QLabel* statusLabel() const { return m_statusLabel; }
    VelloraMacButton* waveformButton() const { return m_waveformButton; }
    VelloraMacButton* eqButton() const { return m_eqButton; }
    VelloraMacButton* lyricsButton() const { return m_lyricsButton; }
    VelloraMacButton* tunesButton() const { return m_tunesButton; }
    // The artist and album line, with the unknown names filled in; empty when both are missing.
    static QString artistAlbumLine(const QString& artist, const QString& album);

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> playback();
    std::shared_ptr<AppController> mainWindowController();

    QPointer<QLabel> m_songTitleTextField;
    QPointer<QLabel> m_artistAlbumTextField;
    QPointer<QLabel> m_albumArtworkImageView;
    QPointer<QLabel> m_statusLabel;
    QPointer<VelloraMacButton> m_waveformButton;
    QPointer<VelloraMacButton> m_eqButton;
    QPointer<VelloraMacButton> m_lyricsButton;
    QPointer<VelloraMacButton> m_tunesButton;
    QPointer<VelloraMacButton> m_upNextButton;
    QPointer<QToolButton> m_getInfoButton;
    QPointer<QWidget> m_boxView;
    QPointer<QWidget> m_upNextQueuePopover;
    std::shared_ptr<MacAudioBaseViewController> m_upNextQueueViewController;
    CVNKeyValueObserver::Ptr m_tempoChangeKvo;
    CVNKeyValueObserver::Ptr m_modeButtonsKvo;
};
