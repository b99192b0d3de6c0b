#pragma once

#include "app/AppPanes.h"
#include "platform/appkit/Animation.h"

#include <QPointer>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

class AppController;
class CVNKVOManager;
class MacLyricsViewController;

// The large central pane: one content pane at a time (0 the zoomed waveform, 1 the equalizer, 2 the lyrics) and
// the library browser over it while the main window shows the library. Each switch animates with a transition
// whose kind and direction say what happened. Main thread.
class MacVelloraModeViewController : public AppPaneViewController {
public:
    static constexpr double kAnimationDuration = 0.2;

    MacVelloraModeViewController();
    ~MacVelloraModeViewController() override;

    int32_t appMode() const { return m_appMode; }
    void setAppMode(int32_t mode);
    bool showTunesList() const { return m_showTunesList; }
    // Animated unless the main window forces the library (no song is ready).
    void setShowTunesList(bool show);
    void setShowTunesList(bool show, bool animated);
    void updateViewsForCurrentModeAnimated(bool animated);

    int32_t prevAppMode() const { return m_prevAppMode; }
    bool prevShowTunesList() const { return m_prevShowTunesList; }
    double animationDuration() const { return m_animationDuration; }

    // The content pane's view for a mode (made on first ask), or null for a mode without a pane.
    QWidget* modalViewForAppMode(int32_t mode);
    // The content pane's view for a mode when it has been made, else null (nothing is made).
    QWidget* loadedModalViewForAppMode(int32_t mode) const;
    QWidget* currentModalView() const { return m_currentModalView; }

    std::shared_ptr<MacAudioBaseViewController> macTunesOutlineViewController();
    std::shared_ptr<MacAudioBaseViewController> zoomedWaveformViewController();
    std::shared_ptr<MacLyricsViewController> lyricsViewController();
    std::shared_ptr<MacAudioBaseViewController> equalizerChoiceViewController();
    // The library browser and the equalizer pane, in that order.
    QList<std::shared_ptr<MacAudioBaseViewController>> viewControllersToRestore();

    void encodeRestorableStateWithCoder(QVariantMap& coder) const;
    void restoreStateWithCoder(const QVariantMap& coder);
    void scrollLyricsOnePageUp(bool up);

    // The last transition a switch ran (none for a switch without animation), for diagnostics and tests.
    struct Transition {
        appkit::TransitionType type;
        appkit::TransitionSubtype direction;
    };
    std::optional<Transition> lastTransition() const { return m_lastTransition; }

    QWidget* makeView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<AppController> mainWindowController();
    void addCurrentModalView(QWidget* view);

    int32_t m_appMode = 0;
    bool m_showTunesList = false;
    int32_t m_prevAppMode = 0;
    bool m_prevShowTunesList = false;
    double m_animationDuration = 0;
    QPointer<QWidget> m_currentModalView;
    std::optional<Transition> m_lastTransition;
    std::mutex m_changingModeLock; // "modeViewChangingLock": brackets one update, never nested
    std::shared_ptr<CVNKVOManager> m_kvoManager;

    std::shared_ptr<MacAudioBaseViewController> m_macTunesOutlineViewController;
    std::shared_ptr<MacAudioBaseViewController> m_zoomedWaveformViewController;
    std::shared_ptr<MacLyricsViewController> m_lyricsViewController;
    std::shared_ptr<MacAudioBaseViewController> m_equalizerChoiceViewController;
};
