#pragma once

#include "app/AppPanes.h"
#include "ui/toolkit/MacAudioBaseViewController.h"
#include "ui/waveform/MacScrollableWaveformView.h"
#include "ui/waveform/MacWaveformControl.h"
#include "ui/waveform/ScrollableWaveFormHelper.h"
#include "ui/waveform/WaveFormScrollViewHelper.h"

#include <QPointer>
#include <functional>
#include <memory>

class QMenu;
namespace appkit {
class RunLoopTimer;
class WindowController;
} // namespace appkit
struct CVNScrollWheelEvent;

// The common base of the two waveform panes: owns the peak model and keeps it fed from the playback controller,
// lays the handle control over the waveform view, answers the view's data sources, turns two-finger scrolls over
// the waveform into scrubbing and opens the context menus of the background, the loop handles and the marks.
class MacBaseWaveformViewController : public MacAudioBaseViewController,
                                      public CVNWaveFormScrollViewHelperDelegateProtocol,
                                      public CVNScrollableWaveFormDataSource,
                                      public CVNScrollableWaveFormDynamicDataSource,
                                      public MacWaveformControlDelegate,
                                      public AppWaveformVisibility {
    VELLORA_OBJECT(MacBaseWaveformViewController)
public:
    // The scrub actions of the audio player.
    static constexpr uint64_t kScrubActionEnd = 1;
    static constexpr uint64_t kScrubActionDragPlayhead = 2;
    static constexpr uint64_t kScrubActionScroll = 3;
    // A mouse wheel has no end of gesture: its scrub ends this long after the last turn.
    static constexpr double kWheelScrubTimeout = 0.3;

    MacBaseWaveformViewController();
    ~MacBaseWaveformViewController() override;

    WaveFormScrollViewHelper* helper() const { return m_helper.get(); }
    MacScrollableWaveformView* waveFormView() const { return m_waveFormView; }
    MacWaveformControl* waveFormControl() const { return m_waveFormControl; }
    int64_t waveformDrawingType() const { return m_waveformDrawingType; }
    void setWaveformDrawingType(int64_t type);

    void loadView() override;
    void registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                          platform::NotificationCenter& center) override;
    void deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                              platform::NotificationCenter& center) override;

    // ----- what the player is told and asked (tests replace these)
    struct PlayerAccess {
        std::function<void(uint64_t action)> setUserScrubAction;
        std::function<bool()> userIsScrubbing;
        std::function<int()> exportStatus;
        std::function<double()> currentTime;
    };
    void setPlayerAccess(PlayerAccess access) { m_player = std::move(access); }
    void setUserScrubAction(uint64_t action);
    bool playerIsScrubbing() const;
    bool exportIsRunning() const;
    double playerCurrentTime() const;

    // ----- the playback controller's values
    double mediaItemCurrentPosition() const;
    double mediaItemDuration() const;
    // Moves the playhead; the position is kept inside the song, and a position that is no number goes nowhere.
    void writeMediaItemCurrentPosition(double seconds);

    // ----- hooks of the two panes
    // The mode container hides and shows the close view's pane through these.
    void showWaveFormViewAnimated(bool animated) override { Q_UNUSED(animated); }
    void hideWaveFormViewAnimated(bool animated) override { Q_UNUSED(animated); }
    virtual void updateForStatusChange(int32_t status) { Q_UNUSED(status); }
    virtual void updateForMildChange();
    virtual void mediaItemCurrentPositionChangedTo(double seconds);
    virtual void updateDisplayForMild(const platform::ObjectPtr& mild, int32_t importState, float progress);
    void refreshControls();
    void updateWaveformData();
    void scrollingEventChanged(const CVNScrollWheelEvent& event);

    // ----- model delegate
    void refreshDataSourceForAllViews(bool) override {}
    // Both panes redraw their one waveform view.
    void refreshDisplayForAllViews(bool) override;
    void refreshLoopOffsetsForAllViews(bool) override;
    void refreshAllViewsRollingBackwards(bool backwards) override;
    void refreshAudioMarks() override {}
    void refreshForDurationUpdate() override { refreshControls(); }
    void refreshForWaveFormDataUpdate() override {}
    void updateFitDataToBounds(bool) override {}
    void updateForSecondsPerPointChange(double) override { refreshDataSourceForAllViews(true); }
    void updateForDrawingOffsetChange() override {}
    void updateCenterOffset(double, bool) override {}
    double drawingWidth() override { return 0; }

    // ----- data sources
    QByteArray dataForWaveFormDisplayAndNumSamples(uint64_t* numSamples, const QWidget* view) override;
    double maxDataValueForYScaleForView(const QWidget*) override { return m_helper->yScaleValue(); }
    double drawingOffsetForView(const QWidget*) override { return m_helper->fitDataDrawingOffset(); }
    double drawingOffsetForMarkSpaceInView(const QWidget*) override;
    int64_t scrollableWaveformDrawingType() override { return m_waveformDrawingType; }
    double secondsPerPointForView(const QWidget*) override { return m_helper->secondsPerPoint(); }
    QSizeF contentSizeForView(const QWidget*) override { return {}; }
    bool loopEnabledForView(const QWidget*) override { return m_helper->loopEnabled(); }
    double loopStartOffsetForView(const QWidget*) override { return m_helper->loopStartOffset(); }
    double loopEndOffsetForView(const QWidget*) override { return m_helper->loopEndOffset(); }
    double scrollOffsetForView(const QWidget*) override { return 0; }
    QPointF contentOffsetForView(const QWidget*) override { return {}; }

    // ----- control delegate
    void macWaveformControlUserDidRightClickOnBackgroundAtLocation(const QPointF& location, double time) override;
    void macWaveformControlUserDidRightClickOnLoopPositionAatLocation(const QPointF& location) override;
    void macWaveformControlUserDidRightClickOnLoopPositionBatLocation(const QPointF& location) override;
    void macWaveformControlUserDidRightClickOnMark(const platform::ObjectPtr& mark, double time,
                                                   const QPointF& location) override;
    void macWaveformControlUserDidStartLeftDragWithEvent(QMouseEvent* event) override;

    // ----- menus
    QMenu* waveformBackgroundContextMenu();
    QMenu* loopAContextMenu();
    QMenu* loopBContextMenu();
    QMenu* audioMarkContextMenu();
    platform::ObjectPtr rightClickedMark() const { return m_rightClickedMark.lock(); }
    double rightClickedAtTime() const { return m_rightClickedAtTime; }
    QPointF rightClickLocationInWindow() const { return m_rightClickLocationInWindow; }
    QPointF lastLeftClickDragPoint() const { return m_lastLeftClickDragPoint; }
    // Menus pop up through this (tests record instead of showing).
    void setMenuPresenter(std::function<void(QMenu*, const QPointF&)> presenter) {
        m_menuPresenter = std::move(presenter);
    }
    void editMarkMenuItemSelected(qsizetype index);
    void deleteMarkMenuItemSelected(qsizetype index);
    // The marks editor the mark menu opened (made on first use), none before.
    std::shared_ptr<appkit::WindowController> marksEditor() const { return m_marksEditor; }

protected:
    virtual QString paneName() const { return QStringLiteral("Waveform pane"); }
    // Each pane builds its widgets in makeView and names its waveform view here before the base sets up.
    void setWaveFormView(MacScrollableWaveformView* view) { m_waveFormView = view; }
    platform::ObjectPtr observer() const { return m_observer; }
    void popUp(QMenu* menu, const QPointF& location);

private:
    QMenu* contextMenuForLoopIsLoopB(bool loopB);
    platform::ObjectPtr markAtIndex(qsizetype index);
    void addPresetMarkLabelsToMenu(QMenu* menu);
    void observePlayback(const QString& key, bool initial, int32_t method,
                         std::function<void(MacBaseWaveformViewController&, const QVariant&)> apply);

    std::unique_ptr<WaveFormScrollViewHelper> m_helper;
    QPointer<MacScrollableWaveformView> m_waveFormView;
    QPointer<MacWaveformControl> m_waveFormControl;
    int64_t m_waveformDrawingType = 0;
    PlayerAccess m_player;
    platform::ObjectPtr m_observer;
    std::vector<CVNKeyValueObserver::Ptr> m_kvos;
    platform::NotificationCenter::TokenPtr m_statusToken;
    platform::NotificationCenter::TokenPtr m_drawingTypeToken;
    QPointer<QMenu> m_backgroundMenu, m_addMarkSubMenu, m_loopAMenu, m_loopBMenu, m_markMenu;
    std::weak_ptr<platform::Object> m_rightClickedMark;
    double m_rightClickedAtTime = 0;
    QPointF m_rightClickLocationInWindow, m_lastLeftClickDragPoint;
    qsizetype m_rightClickedMarkIndex = -1;
    std::function<void(QMenu*, const QPointF&)> m_menuPresenter;
    std::shared_ptr<appkit::RunLoopTimer> m_wheelTimer;
    std::shared_ptr<appkit::WindowController> m_marksEditor;
};
