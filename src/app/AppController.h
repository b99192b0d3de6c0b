#pragma once

#include "platform/appkit/MenuValidation.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <QHash>
#include <QList>
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class MacAddToVelloraOpenPanelAccessoryViewController;
class AudioPlaybackController;
class BasicLoopPanelCommands;
class MarksTableEditor;
class CVNAudioDevice;
class CVNAudioDeviceManager;
class CVNAudioMark;
class CVNKVOManager;
class CVNMediaController;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;
class MacAudioBaseViewController;
class MacTunesAndMarksSideBarViewController;
class QAction;
class QMenu;
class MacVelloraModeViewController;
class PreferencesWindowController;
struct MainWindowInterface;
namespace appkit {
class Window;
class WindowController;
} // namespace appkit

// The controller of the main window: embeds the panes, follows the current song with the control state, shows
// short status texts and warning notices, owns the pane mode and its buttons' state, saves and restores the
// window's layout, and is the one way files come into the library. Main thread.
class AppController : public platform::Object, public appkit::Responder, public appkit::MenuDelegate {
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
    // Another store than the shared one (tests).
    void setCvnMediaController(const std::shared_ptr<CVNMediaController>& store) { m_cvnMediaController = store; }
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
    // What the add-songs panel shows below its list (made once, lent to each panel).
    MacAddToVelloraOpenPanelAccessoryViewController& addToVelloraOpenPanelAccessoryViewController();
    // What the import's completion does with the pipeline's results (public for tests). `oneFile`: the import was
    // of one file handed over by itself.
    void importFinished(const QVariantMap& results, ImportCompletion completion, bool oneFile = false);
    // Whether the outcome is told in the status line rather than the results alert: one file handed over by itself
    // became the one song, and nothing failed, was passed over or came beside it.
    static bool importOutcomeFitsTheStatus(const QVariantMap& results, qsizetype songs, bool oneFile);
    // Asks for access to a folder the process cannot read; the answer goes to the block (the default asks nobody).
    std::function<void(const QUrl& url, std::function<void()> done)> rightsAccessRequester;
    // Opens the restore window (the backup subsystem comes later); nothing by default.
    std::function<void()> openRestoreWindow;

    // ----- menu commands and their validation (AppControllerCommands.cpp)
    using MarkPtr = std::shared_ptr<CVNAudioMark>;
    // Adds a mark at the playhead, or asks whether to delete the current one (then answers none).
    MarkPtr addOrDeleteMark();
    MarkPtr addOrDeleteLoopMark();
    // The loop panel and the marks editor of panes that later parts build; none until they are there.
    std::shared_ptr<BasicLoopPanelCommands> basicLoopPanel();
    std::shared_ptr<MarksTableEditor> marksTableViewController();
    std::shared_ptr<appkit::WindowController> aboutWindowController();
    std::shared_ptr<appkit::WindowController> getInfoWindowController();
    // Validation of the items whose actions this controller answers.
    bool validateMenuItem(const appkit::ValidatedItem& item);
    // Runs a window-modal sheet of the class on the main window and returns when it has closed; false when the
    // class cannot be made yet.
    bool runSheet(const QString& className, const QVariantMap& configuration = {});
    // Opens web addresses, mail links and documents with the desktop (tests watch them).
    std::function<bool(const QUrl& url)> openURL;

    // ----- dynamic menus (AppControllerMenus.cpp)
    void menuNeedsUpdate(QMenu* menu) override;
    void updateAddMarkMenu(QMenu* menu, QAction* heading, const QString& action);
    void updateEqualizerPresetMenu(QMenu* menu);
    void equalizerPresetMenuItemSelected(QAction* item);
    void updateLoopModeMenu(QMenu* menu);
    void addLoopTypeMenuItemsToMenu(QMenu* menu, const QString& action);
    void updateLoopTypeMenuItemsInMenu(QMenu* menu);
    void updateLessonsMenu(QMenu* menu);
    void setPartnerDataArray(const QVariantList& partners);
    QVariantList partnerDataArray() const { return m_partnerDataArray; }
    // Makes the Lessons menu's item of one partner (the lesson catalogue provides it; none: no item).
    std::function<QAction*(const QVariant& partner, bool isFirstMenuItem, QMenu* menu)> lessonPartnerMenuItemMaker;
    // How many times each dynamic menu was rebuilt (tests check one rebuild per opening).
    int menuRebuildCount(const QMenu* menu) const { return m_menuRebuildCounts.value(menu); }

    // ----- gain, pan and audio-device menus (AppControllerAudioMenus.cpp)
    std::shared_ptr<CVNAudioDeviceManager> audioDeviceManager();
    void updateGainMenu(QMenu* menu);
    void updateMixMenu(QMenu* menu);
    void updateInputDeviceMenu(QMenu* menu);
    void updateOutputDeviceMenu(QMenu* menu);
    void updateInputLatencyMenu(QMenu* menu);
    void createDeviceMenuFor(QMenu* menu, const std::shared_ptr<CVNAudioDevice>& current,
                             const QList<std::shared_ptr<CVNAudioDevice>>& devices, const QString& action);
    void deviceMenuItemSelected(QAction* item, bool input);
    void setMixPanValueForMenuItem(QAction* item, float value);
    // Whether the line input's device admits the latency choice (0 low, 1 normal, 2 high).
    bool inputLatencySupported(int choice);
    bool musicGainMenuEnabled();
    bool inputGainMenuEnabled();

    // ----- settings files (AppControllerSettings.cpp)
    void exportConfigAll(bool all);
    void importConfigMenuItemSelected();
    struct FilePanel {
        bool save = true;
        QString title;
        QString message;
        QStringList allowedFileTypes;
        QString nameFieldValue;
    };
    // Runs the panel as a sheet on the main window; the block gets the chosen file, or an empty URL.
    std::function<void(const FilePanel& panel, std::function<void(const QUrl& chosen)> done)> runFilePanel;

    // ----- help (AppControllerHelp.cpp)
    static QString supportMailURL(const QString& address, const QString& subject, const QString& applicationName,
                                  const QString& version, const QString& identifier, const QString& model,
                                  const QString& system);
    static QUrl introductoryVideoURL(const QUrl& site, const QStringList& preferredLanguages);
    // The installed document, or an empty path when it is not there.
    static QString bundleDocumentPath(const QString& name, const QString& type);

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
    std::shared_ptr<MacAddToVelloraOpenPanelAccessoryViewController> m_addToVelloraOpenPanelAccessoryViewController;
    bool m_awaitingFirstAudio = false; // from a start until the player first moves the position
    int64_t m_lastHeardSecond = -1;    // the whole second of song time last logged as heard
    double m_lastLoggedRest = -1;      // the position last logged since a stop; -1 while playing

    SongPtr m_mild;
    // A song that came in by itself and the status line's word on it, said once it is current and ready to play:
    // earlier, what the player's loading of the song announces would cover it.
    std::weak_ptr<CVNMediaItemLocalData> m_importedSongToAnnounce;
    QString m_importAnnouncement;
    double m_statusAlpha = 0;
    appkit::RunLoopTimerPtr m_statusHideTimer;
    platform::NotificationCenter::TokenPtr m_infiniteLoopToken;
    std::mutex m_lessonsMenuUpdateLock;

    void registerMenuCommands();
    void installMenus();
    void registerAudioMenuCommands();
    void registerHelpCommands();
    void sheetOrNothing(const QString& className, const QVariantMap& configuration = {});
    std::shared_ptr<CVNAudioDeviceManager> m_audioDeviceManager;
    std::shared_ptr<appkit::WindowController> m_aboutWindowController;
    std::shared_ptr<appkit::WindowController> m_getInfoWindowController;
    QVariantList m_partnerDataArray;
    QHash<const QMenu*, int> m_menuRebuildCounts;
    // A rebuild that re-enters (through an observation it sets off) is deferred to the end of the running one.
    QList<QMenu*> m_menusBeingRebuilt;
    QList<QMenu*> m_deferredMenuRebuilds;
    bool m_lessonsMenuRebuilding = false;
    bool m_lessonsMenuRebuildDeferred = false;
};
