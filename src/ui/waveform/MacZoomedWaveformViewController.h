#pragma once

#include "platform/foundation/MainThreadFrames.h"
#include "ui/toolkit/VelloraSecondsRulerView.h"
#include "ui/waveform/MacBaseWaveformViewController.h"

#include <QPointF>
#include <QPointer>

#include "ui/toolkit/CVNColoredBorderView.h"
class CVNMacGradientView;
#include <QLabel>
class CVNMacScrollView;
class CVNMacScroller;
namespace appkit {
class RunLoopTimer;
}

// The main waveform pane: the current song at a fixed 0.009 s per point in a horizontally scrolling view under a
// fixed playhead line. While the song plays, a display timer re-aims a long linear glide of the scroll position
// every 5 s toward where the playhead will be 7.5 s later, at the current playback speed; the glide is stepped at
// the display's refresh rate by the run loop's clock, and what the player tells the main thread meanwhile is taken
// as each of its frames begins.
class MacZoomedWaveformViewController : public MacBaseWaveformViewController, public VelloraSecondsRulerViewDelegate {
    VELLORA_OBJECT(MacZoomedWaveformViewController)
public:
    static constexpr double kDisplayRefreshTimerInterval = 5.0;
    static constexpr double kAnimationDurationMultiplier = 1.5;

    MacZoomedWaveformViewController();
    ~MacZoomedWaveformViewController() override;

    QWidget* makeView() override;
    void loadView() override;

    CVNMacScrollView* scrollView() const { return m_scrollView; }
    MacPlayheadVerticalLineView* playheadVerticalLineView() const { return m_playheadLine; }
    VelloraSecondsRulerView* ruler() const { return m_ruler; }

    bool useAnimationContext() const { return m_useAnimationContext; }
    double displayRefreshTimerInterval() const { return m_displayRefreshTimerInterval; }
    double animationDurationMultiplier() const { return m_animationDurationMultiplier; }
    double animationDuration() const { return m_animationDuration; }
    bool displayTimerRunning() const { return m_displayRefreshTimer != nullptr; }
    QPointF displayCenterOffset() const { return m_displayCenterOffset; }
    bool canUpdateDisplay() const { return m_canUpdateDisplay; }
    bool isScrolling() const { return m_isScrolling; }
    uint64_t playheadAction() const { return m_playheadAction; }
    // The scroll position (the clip view's origin) and where a running glide is headed.
    double clipOriginX() const;
    bool glideRunning() const { return m_glide.running; }
    double glideTargetX() const { return m_glide.toX; }
    // The playback speed factor the glide uses (tests set it; otherwise the controller's output tempo change).
    double playbackSpeedFactor() const;

    void setPlayheadAction(uint64_t action, double time);
    void updateWaveformScrollPosition(bool pull, bool useActionTime = false);
    void enableDisplayUpdates();
    void disableDisplayUpdates();
    void displayRefreshTimerExpired();
    void showWaveFormViewAnimated(bool animated) override;
    void hideWaveFormViewAnimated(bool animated) override;
    void updateForStatusChange(int32_t status) override;
    void updateForMildChange() override;
    void mediaItemCurrentPositionChangedTo(double seconds) override;
    void macWaveformControlUserDidLeftDragWithEvent(QMouseEvent* event) override;
    void scrollViewFrameDidChange();

    // ----- model delegate
    double drawingWidth() override;
    QSizeF contentSizeForView(const QWidget*) override;
    void refreshDataSourceForAllViews(bool) override;
    void refreshAudioMarks() override;
    void refreshForWaveFormDataUpdate() override;
    void updateForDrawingOffsetChange() override;
    void updateCenterOffset(double offset, bool animated) override;

    // ----- mark overlay: the label of the mark at or ahead of the playhead
    CVNColoredBorderView* audioMarkDisplayView() const { return m_audioMarkDisplayView; }
    QLabel* audioMarkDisplayTextField() const { return m_audioMarkDisplayTextField; }
    QString audioMarkDisplayText() const { return m_audioMarkDisplayText; }
    bool audioMarkDisplayInfinite() const { return m_audioMarkDisplayInfinite; }
    // False when the text equals the one shown (a null text is none); else takes it and sizes the overlay to it.
    bool changeAudioMarkDisplayText(const QString& text);
    // Shows, keeps, replaces or fades the mark overlay for the label of the mark of the song; a duration of 0
    // keeps it until the label goes.
    void displayAudioMark(const platform::ObjectPtr& mark, const platform::ObjectPtr& mild, const QString& label,
                          double duration);

    // ----- loop status and title overlays
    CVNColoredBorderView* loopInfoDisplayView() const { return m_loopInfoDisplayView; }
    QLabel* loopInfoDisplayTextField() const { return m_loopInfoDisplayTextField; }
    CVNColoredBorderView* songTitleAndNoteView() const { return m_songTitleAndNoteView; }
    QLabel* songTitleAndNoteTextField() const { return m_songTitleAndNoteTextField; }
    void setLoopIntervalStatusLabelText(const QString& text, double duration);
    void setSongTitleAndNoteLabelText(const QString& text, double duration);
    void loopStatusLabelTextChanged(const QVariant& text);
    void songTitleAndNoteLabelTextChanged(const QVariant& text);
    void isPlayingChanged(bool playing);

    // ----- ruler
    void velloraRulerMouseDownAtTimeDraggedToTime(double downTime, double currentTime, QMouseEvent* event) override;
    void velloraRulerMouseDownAtTimeUpAtTime(double downTime, double upTime) override;
    void velloraRulerDidDoubleClickAtTime(double downTime) override;
    bool velloraRulerShouldShowCursor() override;

protected:
    QString paneName() const override { return QStringLiteral("Close waveform"); }

private:
    struct Glide {
        bool running = false;
        double fromX = 0, toX = 0, startTime = 0, duration = 0;
    };
    void setClipOriginX(double x);
    void startGlide(double toX, double duration);
    void stopGlide();
    void glideFrame();
    void setLoopInTimeOrder(double a, double b);
    double frameInterval() const;
    void placeOverlays();
    void showAudioMarkLabelForPosition();

    QPointer<CVNMacGradientView> m_gradientView;
    QPointer<CVNMacScrollView> m_scrollView;
    QPointer<MacPlayheadVerticalLineView> m_playheadLine;
    QPointer<VelloraSecondsRulerView> m_ruler;
    QPointer<MacScrollableWaveformView> m_documentView;
    QPointer<CVNColoredBorderView> m_loopInfoDisplayView, m_songTitleAndNoteView, m_audioMarkDisplayView;
    QPointer<QLabel> m_loopInfoDisplayTextField, m_songTitleAndNoteTextField, m_audioMarkDisplayTextField;
    QString m_audioMarkDisplayText;
    bool m_audioMarkDisplayInfinite = false;
    // Compared by identity only: which mark and song the overlay last spoke of.
    const void* m_previouslyDisplayedAudioMark = nullptr;
    const void* m_previouslyDisplayedMild = nullptr;

    bool m_useAnimationContext = true;
    double m_displayRefreshTimerInterval = kDisplayRefreshTimerInterval;
    double m_animationDurationMultiplier = kAnimationDurationMultiplier;
    double m_animationDuration = kDisplayRefreshTimerInterval * kAnimationDurationMultiplier;
    std::shared_ptr<appkit::RunLoopTimer> m_displayRefreshTimer;
    std::shared_ptr<appkit::RunLoopTimer> m_frameTimer;
    // Held while the glide steps: the player's deliveries then wait for its frames.
    std::unique_ptr<platform::MainThreadFrames::Stepping> m_stepping;
    QPointF m_displayCenterOffset;
    bool m_canUpdateDisplay = true;
    bool m_nextUpdateJumpFirst = true;
    bool m_isScrolling = false;
    bool m_settingOrigin = false;
    uint64_t m_playheadAction = 0;
    double m_playheadActionTime = 0;
    bool m_playheadActionSet = false;
    Glide m_glide;
    std::vector<CVNKeyValueObserver::Ptr> m_overlayKvos;
};
