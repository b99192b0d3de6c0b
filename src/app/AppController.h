#pragma once

#include "platform/appkit/Responder.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <QList>
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class AudioPlaybackController;
class CVNKVOManager;
class CVNMediaController;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;
class MacAudioBaseViewController;
class MacTunesAndMarksSideBarViewController;
class MacVelloraModeViewController;
class PreferencesWindowController;
struct MainWindowInterface;
namespace appkit {
class Window;
}

// The controller of the main window: embeds the panes, follows the current song with the control state, shows
// short status texts and warning notices, owns the pane mode and its buttons' state, saves and restores the
// window's layout, and is the one way files come into the library. Main thread.
class AppController : public platform::Object, public appkit::Responder {
    VELLORA_OBJECT(AppController)
public:
    using Ptr = std::shared_ptr<AppController>;
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using PlaylistPtr = std::shared_ptr<CVNMediaPlaylist>;
    using ImportCompletion = std::function<void(const QList<SongPtr>& songs)>;

    enum ControlState : int32_t { NotSetUp = 0, Starting = 1, NoSong = 2, SongReady = 3 };
    static constexpr double kStatusLabelHideDelay = 4.0;
    static constexpr double kStatusLabelFadeDuration = 0.2;
    static constexpr double kInfiniteLoopWarningDuration = 10.0;

    AppController();
    ~AppController() override;

    // The interface the controller's outlets point into; the controller does not own it.
    void setInterface(MainWindowInterface* ui) { m_ui = ui; }
    MainWindowInterface* interface() const { return m_ui; }
    void awakeFromNib();

    // ----- shared objects
    std::shared_ptr<AudioPlaybackController> audioPlaybackController();
    std::shared_ptr<CVNMediaController> cvnMediaController();
    appkit::Window* mainWindow() const;
    void setMainWindow(appkit::Window* window);

    // ----- child controllers, made on first read
    std::shared_ptr<MacAudioBaseViewController> bottomToolbarViewController();
    std::shared_ptr<MacAudioBaseViewController> topToolbarViewController();
    std::shared_ptr<MacAudioBaseViewController> scrubberWaveformViewController();
    std::shared_ptr<MacVelloraModeViewController> velloraModeViewController();
    std::shared_ptr<MacAudioBaseViewController> tempoPitchViewController();
    std::shared_ptr<MacTunesAndMarksSideBarViewController> tunesAndMarksSideBarViewController();
    // The preferences window, made on first read with its last tab restored (AppControllerPreferences.cpp).
    std::shared_ptr<PreferencesWindowController> prefsWindowController();

    // ----- control state
    int32_t controlState() const { return m_controlState; }
    void setControlState(int32_t state) { setControlState(state, false); }
    void setControlState(int32_t state, bool animated);
    bool didShowTunesToolTip() const { return m_didShowTunesToolTip; }
    // Shows the one-time hint on the tunes button (the toolbar that holds it comes later).
    std::function<void()> showTunesToolTip;

    // ----- status label
    void showStateLabelFieldWithText(const QString& text);
    QString statusText() const;
    double statusAlpha() const { return m_statusAlpha; }

    // ----- current song and its import status
    SongPtr mild() const { return m_mild; }
    void setMild(const SongPtr& song);
    void importStatusChanged(int status);
    QString warningNoticeText() const { return m_warningNoticeText; }
    void setWarningNoticeText(const QString& text) { setWarningNoticeText(text, 0); }
    void setWarningNoticeText(const QString& text, double duration);
    void playerInfiniteLoopNotification(const platform::Notification& notification);
    // The notice's size around a text measured to `textBox`: rounded up, plus the margins.
    static QSizeF warningNoticeSizeForTextBox(const QSizeF& textBox);

    // ----- showing the main window
    void showMainWindow();
    bool didShowMainWindow() const;

    // ----- pane modes
    int32_t appMode() const { return m_appMode; }
    void setAppMode(int32_t mode);
    bool showTunesList() const { return m_showTunesList; }
    void setShowTunesList(bool show);
    bool forceShowTunesList() const { return m_forceShowTunesList; }
    void setForceShowTunesList(bool force);
    QVariant tunesModeState() const { return m_tunesModeState; }
    QVariant waveformModeState() const { return m_waveformModeState; }
    QVariant lyricsModeState() const { return m_lyricsModeState; }
    QVariant equalizerModeState() const { return m_equalizerModeState; }
    void setTunesModeState(const QVariant& state);
    void setWaveformModeState(const QVariant& state);
    void setLyricsModeState(const QVariant& state);
    void setEqualizerModeState(const QVariant& state);
    bool doSetTunesModeState(const QVariant& state);
    bool doSetWaveformModeState(const QVariant& state);
    bool doSetLyricsModeState(const QVariant& state);
    bool doSetEqualizerModeState(const QVariant& state);
    bool tunesButtonEnabled() const { return m_tunesButtonEnabled; }
    bool waveformButtonEnabled() const { return m_waveformButtonEnabled; }
    bool lyricsButtonEnabled() const { return m_lyricsButtonEnabled; }
    bool equalizerButtonEnabled() const { return m_equalizerButtonEnabled; }
    void setTunesButtonEnabled(bool enabled);
    void setWaveformButtonEnabled(bool enabled);
    void setLyricsButtonEnabled(bool enabled);
    void setEqualizerButtonEnabled(bool enabled);
    QVariant modeButtonStateIsCurrentMode(bool isCurrent) const;
    bool modeButtonEnabledIsCurrentMode(bool isCurrent) const;
    void updateModeButtonsStateAndEnabled();
    void scrollLyricsOnePageUp(bool up);

    // ----- restoration of the main window
    void encodeRestorableStateWithCoder(QVariantMap& coder);
    void restoreStateWithCoder(const QVariantMap& coder);

    // ----- import entry points
    void handleImportFromURLs(const QList<QUrl>& urls, const PlaylistPtr& playlist, quint32 mildType, quint64 flags,
                              ImportCompletion completion);
    void handleImportFromURLsWhichHaveBeenScreenedForPermissions(const QList<QUrl>& urls, const PlaylistPtr& playlist,
                                                                 quint32 mildType, quint64 flags,
                                                                 ImportCompletion completion);
    bool openFileFromURL(const QUrl& url, ImportCompletion completion = {});
    void importFileFromOpenPanelIntoPlaylist(const PlaylistPtr& playlist, ImportCompletion completion);
    // What the import's completion does with the pipeline's results (public for tests).
    void importFinished(const QVariantMap& results, ImportCompletion completion);
    // Asks for access to a folder the process cannot read; the answer goes to the block (the default asks nobody).
    std::function<void(const QUrl& url, std::function<void()> done)> rightsAccessRequester;
    // Opens the restore window (the backup subsystem comes later); nothing by default.
    std::function<void()> openRestoreWindow;

private:
    void observePlaybackController();
    void setBoolNotifying(bool& member, bool value, const QString& key);
    bool setStateNotifying(QVariant& member, const QVariant& value, const QString& key);
    void modeStateChosen(const QVariant& state, int32_t mode, bool (AppController::*doSet)(const QVariant&));
    void showNoSongView(bool show);
    void setStatusAlpha(double alpha);

    MainWindowInterface* m_ui = nullptr;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::weak_ptr<AudioPlaybackController> m_audioPlaybackController;
    std::weak_ptr<CVNMediaController> m_cvnMediaController;
    appkit::Window* m_mainWindow = nullptr;

    std::shared_ptr<MacAudioBaseViewController> m_bottomToolbarViewController;
    std::shared_ptr<MacAudioBaseViewController> m_topToolbarViewController;
    std::shared_ptr<MacAudioBaseViewController> m_scrubberWaveformViewController;
    std::shared_ptr<MacVelloraModeViewController> m_velloraModeViewController;
    std::shared_ptr<MacAudioBaseViewController> m_tempoPitchViewController;
    std::shared_ptr<MacTunesAndMarksSideBarViewController> m_tunesAndMarksSideBarViewController;
    std::shared_ptr<PreferencesWindowController> m_prefsWindowController;

    int32_t m_controlState = NotSetUp;
    int32_t m_appMode = 0;
    bool m_showTunesList = false;
    bool m_forceShowTunesList = false;
    QVariant m_tunesModeState;
    QVariant m_waveformModeState;
    QVariant m_lyricsModeState;
    QVariant m_equalizerModeState;
    bool m_tunesButtonEnabled = false;
    bool m_waveformButtonEnabled = false;
    bool m_lyricsButtonEnabled = false;
    bool m_equalizerButtonEnabled = false;
    QString m_warningNoticeText;
    int32_t m_lastPlaybackControllerMode = 0;
    bool m_didShowTunesToolTip = false;

    SongPtr m_mild;
    double m_statusAlpha = 0;
    appkit::RunLoopTimerPtr m_statusHideTimer;
    platform::NotificationCenter::TokenPtr m_infiniteLoopToken;
    std::mutex m_lessonsMenuUpdateLock;
};
