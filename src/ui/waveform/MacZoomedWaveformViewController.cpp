/*
 * Shows a zoomed waveform that slides under a fixed playhead in the middle of the viewport, so
 * that scroll position x stands for time x times the seconds per point. Playhead actions and a
 * refresh timer feed updateWaveformScrollPosition, which either jumps the scroll bar or starts a
 * glide stepped once per screen frame. In the other direction, a scroll the user makes is turned
 * into a new playback position. Two flags, m_settingOrigin and m_isScrolling, stop these
 * directions from answering each other. Scroll updates do nothing until loadView has built the
 * wiring and set m_canUpdateDisplay.
 */
#include "ui/waveform/MacZoomedWaveformViewController.h"

#include "app/AppShellPanes.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNAudioMark.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadFrames.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNColoredBorderView.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNMacScrollViews.h"
#include "ui/toolkit/CVNReadoutLabel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {

constexpr int kRulerHeight = 22;

// Keeps the playhead line over the middle of the visible area and the document as tall as the viewport.
class ZoomedViewportFilter : public QObject {
public:
    ZoomedViewportFilter(QObject* parent, std::function<void()> relayout)
        : QObject(parent), m_relayout(std::move(relayout)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The resize is only observed: the event goes on through the base class, so the viewport
        // still handles it itself.
        if (event->type() == QEvent::Resize)
            m_relayout();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_relayout;
};

} // namespace

const platform::ClassInfo& MacZoomedWaveformViewController::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<MacZoomedWaveformViewController>("MacZoomedWaveformViewController",
                                                                    MacBaseWaveformViewController::staticClassInfo())
            .build();
    return info;
}

MacZoomedWaveformViewController::MacZoomedWaveformViewController() = default;

MacZoomedWaveformViewController::~MacZoomedWaveformViewController() {
    // Cancels both timers, the refresh tick and the glide frame. Their callbacks hold weak
    // pointers, so one that is already due finds no controller and does nothing.
    disableDisplayUpdates();
    stopGlide();
}

// Builds the widget tree and stores its parts in the fields that loadView wires up afterwards. The
// ruler sits above the scroll view and outside it, so it has to be told the scroll position
// separately.
QWidget* MacZoomedWaveformViewController::makeView() {
    auto* root = new CVNMacGradientView;
    root->setObjectName(QStringLiteral("MacZoomedWaveformViewController"));
    root->setAccessibleName(QStringLiteral("Close waveform"));
    m_gradientView = root;
    logPositionWhenShown(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_ruler = new VelloraSecondsRulerView(root);
    m_ruler->setObjectName(QStringLiteral("secondsRuler"));
    m_ruler->setAccessibleName(QStringLiteral("Seconds ruler"));
    m_ruler->setFixedHeight(kRulerHeight);
    layout->addWidget(m_ruler);

    m_scrollView = new CVNMacScrollView(root);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setAccessibleName(QStringLiteral("Waveform scroll view"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The document's size is set by hand in refreshForWaveFormDataUpdate. A resizable widget would
    // be fitted to the viewport by the scroll area, which would work against the width calculated
    // there.
    m_scrollView->setWidgetResizable(false);
    m_scrollView->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scrollView, 1);

    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    m_documentView = new MacScrollableWaveformView;
    m_documentView->setObjectName(QStringLiteral("waveFormView"));
    m_documentView->setAccessibleName(QStringLiteral("Waveform"));
    m_scrollView->setWidget(m_documentView);
    // The scroll area makes its document fill its background with the window's grey: the playback gradient behind
    // must show through, so that quiet passages read as clearly as in the whole-song view.
    m_documentView->setAutoFillBackground(false);
    setWaveFormView(m_documentView);

    // A child of the viewport, not of the document, so the line stays still while the waveform
    // moves beneath it. The notice panels have the same parent for the same reason.
    m_playheadLine = new MacPlayheadVerticalLineView(m_scrollView->viewport());
    m_playheadLine->setObjectName(QStringLiteral("playheadVerticalLineView"));
    m_playheadLine->setAccessibleName(QStringLiteral("Playhead"));

    // The notice panels over the waveform: the loop's status and the song's title and notes.
    auto overlay = [this](const QString& name, const QString& field, const QString& caption, QColor border,
                          QPointer<CVNColoredBorderView>& view, QPointer<QLabel>& label) {
        view = new CVNColoredBorderView(m_scrollView->viewport());
        view->setObjectName(name);
        view->setAccessibleName(name);
        view->setBorderColor(border);
        view->setEnableShadows(true);
        // Panels start fully transparent and appear only through showForDuration.
        view->setAlpha(0);
        label = new CVNReadoutLabel(caption, view);
        label->setObjectName(field);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: white;"));
    };
    overlay(QStringLiteral("loopInfoDisplayView"), QStringLiteral("loopInfoDisplayTextField"), QObject::tr("Loop Info"),
            AppColors::loopStrokeColor(), m_loopInfoDisplayView, m_loopInfoDisplayTextField);
    overlay(QStringLiteral("songTitleAndNoteView"), QStringLiteral("songTitleAndNoteTextField"),
            QObject::tr("Song Title and Note"), Qt::white, m_songTitleAndNoteView, m_songTitleAndNoteTextField);
    overlay(QStringLiteral("audioMarkDisplayView"), QStringLiteral("audioMarkDisplayTextField"),
            QObject::tr("Mark Info"), XXAppColors::audioMarkStrokeColor(), m_audioMarkDisplayView,
            m_audioMarkDisplayTextField);
    // A click puts the mark's label and the title away; the loop's status stays while the loop runs.
    m_songTitleAndNoteView->setEnableTapToFade(true);
    m_audioMarkDisplayView->setEnableTapToFade(true);
    return root;
}

// Connects the views from makeView to the helper, the player and the controller. The callbacks
// capture a weak pointer to this object, so none of them keeps it alive.
void MacZoomedWaveformViewController::loadView() {
    MacBaseWaveformViewController::loadView();
    // 1. This platform always animates.
    CVNLogDebug(QStringLiteral("%1 %2").arg(QStringLiteral("-[MacZoomedWaveformViewController loadView]"),
                                       QStringLiteral("Enabling use of Animation for waveform drawing - detected OS-X "
                                                      "10.9 or higher")));
    // The glide time is built from the same interval and multiplier as the lead distance in
    // updateWaveformScrollPosition. Changing one without the other would make the waveform glide
    // at a speed that differs from the playback.
    m_animationDuration = m_displayRefreshTimerInterval * m_animationDurationMultiplier;
    // 2. The background.
    if (m_gradientView)
        m_gradientView->setGradientWithColors(AppColors::velloraPlaybackGradientColors());
    if (!m_scrollView || !waveFormView())
        return;
    // 3. Time 0 lies under the playhead when the scroll position is 0.
    helper()->setFitDataDrawingOffset(std::ceil(float(0.5 * m_scrollView->viewport()->width())));
    // 4. The live time of the player.
    const std::weak_ptr<MacZoomedWaveformViewController> weak =
        std::static_pointer_cast<MacZoomedWaveformViewController>(shared_from_this());
    helper()->setCurrentTimeBlock([weak] {
        const auto self = weak.lock();
        return self ? self->playerCurrentTime() : 0.0;
    });
    // 5. The handles: the fixed line is the playhead.
    if (auto* control = waveFormControl()) {
        control->setObjectName(QStringLiteral("closeWaveFormControl"));
        control->setLargeHandles(true);
        // An empty size and the hidden playhead leave the fixed line as the only playhead on
        // screen.
        control->setPlayheadHandleSize(QSizeF(0, 0));
        control->setShowPlayhead(false);
        control->setRepeatPointHandleSize(QSizeF(47, 51));
        control->setLoopHandleSize(QSizeF(31, 55));
        control->setMarkHandleSize(QSizeF(45, 55));
        control->setLoopMarkHandleSize(QSizeF(45, 55));
        control->setShowLoopHandles(true);
        control->setContentOffset({});
        control->setContentSize(QSizeF(waveFormView()->size()));
    }
    // 6. The viewport's size keeps the playhead in the middle and time 0 under it.
    auto relayout = [weak] {
        const auto self = weak.lock();
        if (!self || !self->m_scrollView)
            return;
        QWidget* viewport = self->m_scrollView->viewport();
        if (self->m_playheadLine) {
            // The line is 3 wide and starts one pixel left of the middle: in a viewport 800 wide
            // it covers 399 to 401, centred on 400.
            self->m_playheadLine->setGeometry(viewport->width() / 2 - 1, 0, 3, viewport->height());
            self->m_playheadLine->raise();
        }
        if (self->m_documentView && self->m_documentView->height() != viewport->height())
            self->m_documentView->resize(self->m_documentView->width(), viewport->height());
        self->placeOverlays();
        // Comes last because it recalculates the drawing offset and the document's width from the
        // new viewport, and then refreshes the views from the data source.
        self->scrollViewFrameDidChange();
    };
    // The filter is a child of the scroll view and goes with it, while the widget it watches is
    // the viewport, whose size also changes when a scroll bar appears or goes.
    m_scrollView->viewport()->installEventFilter(new ZoomedViewportFilter(m_scrollView, relayout));
    // 7. The ruler.
    m_ruler->setMeasurementUnits(VelloraSecondsRulerView::kSecondsUnit);
    m_ruler->setSecondsPerPoint(helper()->secondsPerPoint());
    m_ruler->setVelloraSecondsRulerViewDelegate(this);
    QScrollBar* bar = m_scrollView->horizontalScrollBar();
    // Follows every change of the scroll bar, whether from the user or from a glide, so the ruler
    // stays level with the waveform.
    QObject::connect(bar, &QScrollBar::valueChanged, m_ruler, [weak](int value) {
        if (const auto self = weak.lock(); self && self->m_ruler)
            self->m_ruler->setVisibleOriginX(value);
    });
    // 8. A scroll the user makes moves the playhead.
    QObject::connect(m_documentView, &CVNMacScrollableView::newVisibleRectChanged, m_documentView,
                     [weak](const QRectF& rect) {
                         const auto self = weak.lock();
                         // setClipOriginX raises this flag around its own scroll bar change.
                         // Without the check, each glide step would be taken for a scroll by the
                         // user and written back as a new playback position.
                         if (!self || self->m_settingOrigin)
                             return;
                         const double x = rect.x();
                         // The write is put off to the main queue, outside the scroll
                         // notification. Only x is carried over; the scale and the current
                         // position are read when the block runs.
                         platform::DispatchQueue::main()->async([weak, x] {
                             const auto pane = weak.lock();
                             if (!pane)
                                 return;
                             const double t = pane->helper()->secondsPerPoint() * x;
                             // At 0.01 seconds per point, x = 250 gives 2.5 seconds. Differences
                             // of up to 0.0001 seconds are ignored, so a position that is already
                             // right is not written again.
                             if (std::fabs(t - pane->mediaItemCurrentPosition()) > 0.0001) {
                                 // While this is set, updateCenterOffset returns early, so a
                                 // position change reported during the write can't scroll the view
                                 // the user is moving.
                                 pane->m_isScrolling = true;
                                 pane->writeMediaItemCurrentPosition(t);
                                 if (pane->waveFormControl())
                                     pane->waveFormControl()->setCurrentValue(t);
                                 pane->m_isScrolling = false;
                             }
                         });
                     });
    if (auto* scroller = m_scrollView->horizontalScroller()) {
        // Dragging the scroller also tells the player that the user is scrubbing, and that it has
        // ended when the drag stops.
        QObject::connect(scroller, &CVNMacScroller::userIsScrollingChanged, scroller, [weak](bool scrolling) {
            if (const auto self = weak.lock()) {
                self->setUserScrubAction(scrolling ? kScrubActionScroll : kScrubActionEnd);
                self->m_isScrolling = scrolling;
            }
        });
    }
    // 9. Playhead actions steer the scrolling.
    setPlayheadActionChangedBlock(cvnBlock<Pane, uint64_t, double>([](Pane pane, uint64_t action, double time) {
        static_cast<MacZoomedWaveformViewController&>(pane).setPlayheadAction(action, time);
    }));
    // 10. The overlays follow the controller's loop status, the song's title and playing.
    const auto c = audioPlaybackController();
    if (c) {
        auto observe = [&](const QString& key,
                           std::function<void(MacZoomedWaveformViewController&, const QVariant&)> apply) {
            // The observers are kept in m_overlayKvos. Each asks the object for the key's value
            // when the block runs on the main thread, so a late notification applies the present
            // value and not the one it was sent for.
            m_overlayKvos.push_back(CVNKeyValueObserver::addKvoWithObject(
                c, observer(), key, platform::KeyValueObservingOptionNew, CVNKeyValueObserverBlockMethodMainAsync,
                nullptr,
                [weak, key, apply](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                   const platform::KeyValueChange&) {
                    if (const auto self = weak.lock(); self && object)
                        apply(*self, object->valueForKey(key));
                }));
        };
        observe(QStringLiteral("loopStatusLabelText"),
                [](MacZoomedWaveformViewController& self, const QVariant& v) { self.loopStatusLabelTextChanged(v); });
        observe(QStringLiteral("mildTitleAndNotes"), [](MacZoomedWaveformViewController& self, const QVariant& v) {
            self.songTitleAndNoteLabelTextChanged(v);
        });
        observe(QStringLiteral("isPlaying"),
                [](MacZoomedWaveformViewController& self, const QVariant& v) { self.isPlayingChanged(v.toBool()); });
        // A mark the user picks (in the list, by navigation) gets its label shown at once.
        observe(QStringLiteral("audioMarkSelectedByUser"), [](MacZoomedWaveformViewController& self, const QVariant&) {
            self.mediaItemCurrentPositionChangedTo(self.mediaItemCurrentPosition());
        });
    }
    // Set at the very end, because updateWaveformScrollPosition returns at once while it is false.
    // The first update afterwards jumps, so the view doesn't start from wherever the scroll bar
    // happens to be.
    m_canUpdateDisplay = true;
    m_nextUpdateJumpFirst = true;
}

// ----- overlays

namespace {
// Measures within a box of 500 by 300, which bounds the panels that are sized from the result.
QSizeF measured(const QLabel* label, const QString& text) {
    return CVNStringDrawing::cvnSizeWithFont(text, &label->font(), QSizeF(500, 300));
}
} // namespace

// Positions depend on the viewport and on the panels' own sizes, so call this after either has
// changed. Each panel is raised again to stay above the playhead line, which the resize handler
// raises too.
void MacZoomedWaveformViewController::placeOverlays() {
    if (!m_scrollView)
        return;
    const int width = m_scrollView->viewport()->width();
    if (m_loopInfoDisplayView) {
        m_loopInfoDisplayView->move((width - m_loopInfoDisplayView->width()) / 2, 8);
        m_loopInfoDisplayView->raise();
    }
    if (m_songTitleAndNoteView) {
        m_songTitleAndNoteView->move(12, 8);
        m_songTitleAndNoteView->raise();
    }
    if (m_audioMarkDisplayView) {
        // Under the loop status, just right of the playhead, so the label sits by the mark it names; above the loop
        // handles along the foot, which it would otherwise cover.
        const int x = std::min(width / 2 + 12, std::max(0, width - m_audioMarkDisplayView->width() - 8));
        const int handles =
            waveFormControl() ? int(std::ceil(waveFormControl()->loopBSlider()->handleSize().height())) : 0;
        m_audioMarkDisplayView->move(
            x, std::max(0, m_scrollView->viewport()->height() - m_audioMarkDisplayView->height() - 12 - handles));
        m_audioMarkDisplayView->raise();
    }
}

// Returns whether the text differs from the last one, which displayAudioMark uses to choose
// between extending and showing again. A null text is stored but leaves the panel as it is.
bool MacZoomedWaveformViewController::changeAudioMarkDisplayText(const QString& text) {
    // Qt treats a null string and an empty one as equal, so the null state is compared as well.
    if (text == m_audioMarkDisplayText && text.isNull() == m_audioMarkDisplayText.isNull())
        return false;
    m_audioMarkDisplayText = text;
    if (!text.isNull() && m_audioMarkDisplayView) {
        m_audioMarkDisplayTextField->setText(text);
        const QSizeF size = measured(m_audioMarkDisplayTextField, text);
        // The padding is added after rounding up: text measuring 100.3 by 20 gives a panel of 171
        // by 60. The label is then stretched over the whole panel and centres its text.
        m_audioMarkDisplayView->setFixedSize(int(std::ceil(size.width()) + 70), int(std::ceil(size.height()) + 40));
        m_audioMarkDisplayTextField->setGeometry(m_audioMarkDisplayView->rect());
        placeOverlays();
    }
    return true;
}

// Decides whether the mark panel appears, stays longer, changes its text or fades. The choice
// depends on whether the mark or song is new, whether the text changed, and whether the panel is
// showing or already waiting to show something after a fade.
void MacZoomedWaveformViewController::displayAudioMark(const platform::ObjectPtr& mark, const platform::ObjectPtr& mild,
                                                       const QString& label, double duration) {
    CVNColoredBorderView* overlay = m_audioMarkDisplayView;
    if (!overlay)
        return;
    // The earlier song and mark are held as plain pointers and only compared, never followed.
    const bool songChanged = mild.get() != m_previouslyDisplayedMild;
    const bool newSubject = (mark && mark.get() != m_previouslyDisplayedAudioMark) || songChanged;
    // A call without a mark keeps the previous one on record, so when that mark comes back in the
    // same song it does not count as a new subject.
    if (mark)
        m_previouslyDisplayedAudioMark = mark.get();
    m_previouslyDisplayedMild = mild.get();
    const auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    const bool animated = controller && controller->canAnimate();

    if (label.isEmpty()) {
        if (!overlay->showing() && !m_audioMarkDisplayInfinite)
            return;
        // Drops a text still waiting for the fade to finish, since there is no longer a label to
        // show.
        overlay->clearFadeBlock();
        if (songChanged || m_audioMarkDisplayInfinite) {
            overlay->fadeView();
        } else if (overlay->showing()) {
            const double remaining = overlay->durationRemaining();
            // Shortens the time left but never lengthens it: with 5 seconds remaining and a
            // duration of 2 the fade comes after 2, while with 1 second remaining it stays at 1. A
            // negative remaining time is replaced as well.
            if (remaining > duration || remaining < 0)
                overlay->fadeViewAfterDuration(duration);
        }
        m_audioMarkDisplayInfinite = false;
        return;
    }
    const bool textChanged = changeAudioMarkDisplayText(label);
    if (!newSubject && !textChanged) {
        // Same mark and same text: the panel only gets more time, without being shown afresh.
        overlay->extendDuration(duration);
    } else if (!overlay->showing() && !overlay->willExecuteBlockAfterFading()) {
        // A duration of 0 is remembered as having no end. Such a panel is faded at once when a
        // later call brings no label, where a timed one may run out its time.
        m_audioMarkDisplayInfinite = duration == 0;
        overlay->showForDuration(duration, animated);
    } else if (newSubject && textChanged) {
        m_audioMarkDisplayInfinite = duration == 0;
        QPointer<CVNColoredBorderView> guard(overlay);
        std::weak_ptr<platform::Object> weak = weak_from_this();
        // A different mark with a different text: the panel fades first and comes back in the
        // block. The block checks that panel and controller still exist and that the text hasn't
        // been cleared in the meantime.
        overlay->fadeViewAndExecuteBlock([guard, weak, duration, animated] {
            auto self = std::static_pointer_cast<MacZoomedWaveformViewController>(weak.lock());
            if (guard && self && !self->m_audioMarkDisplayText.isEmpty())
                guard->showForDuration(duration, animated);
        });
    } else if (textChanged && !overlay->willExecuteBlockAfterFading()) {
        // Only the text changed for the same mark, so it is shown straight away with no fade
        // between. If a block is waiting after a fade, that block will bring the panel back.
        m_audioMarkDisplayInfinite = duration == 0;
        overlay->showForDuration(duration, animated);
    }
}

// Chooses the mark to name. While navigating or standing still it is the current mark; while
// playing or scrubbing it is the one the controller reports as due for display.
void MacZoomedWaveformViewController::showAudioMarkLabelForPosition() {
    const auto c = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    if (!c)
        return;
    const auto player = c->audioPlayer();
    const bool scrubbing = player && player->userIsScrubbing();
    platform::ObjectPtr mark;
    QString label;
    double duration = 0;
    if (c->navigatingMarks() || (!scrubbing && !c->isPlaying())) {
        const auto current = c->currentMarkMustBeNonLoopMark(false);
        label = c->audioMarkLabelTextFromAudioMark(current, 0, &duration);
        mark = current;
        // Cleared once used, so the next position change during playback goes back to the marks
        // ahead.
        c->setNavigatingMarks(false);
    } else {
        double leadIn = 0, leadOut = 0;
        const auto ahead = c->audioMarkToDisplayLeadInTime(&leadIn, &leadOut);
        // The lead-in is rounded up to whole seconds, so 2.3 is passed as 3 and the number only
        // changes once per second.
        label = c->audioMarkLabelTextFromAudioMark(ahead, std::ceil(leadIn), &duration);
        mark = ahead;
    }
    displayAudioMark(mark, mild(), label, duration);
}

void MacZoomedWaveformViewController::setLoopIntervalStatusLabelText(const QString& text, double duration) {
    if (!m_loopInfoDisplayView)
        return;
    m_loopInfoDisplayTextField->setText(text);
    const QSizeF size = measured(m_loopInfoDisplayTextField, text);
    m_loopInfoDisplayView->setFixedSize(int(std::ceil(size.width()) + 70), int(std::ceil(size.height()) + 40));
    m_loopInfoDisplayTextField->setGeometry(m_loopInfoDisplayView->rect());
    placeOverlays();
    m_loopInfoDisplayView->showForDuration(duration);
}

void MacZoomedWaveformViewController::setSongTitleAndNoteLabelText(const QString& text, double duration) {
    if (!m_songTitleAndNoteView)
        return;
    m_songTitleAndNoteTextField->setText(text);
    const QSizeF size = measured(m_songTitleAndNoteTextField, text);
    // Tighter padding than the other two panels: text of 120 by 16 gives 138 by 25.
    m_songTitleAndNoteView->setFixedSize(int(std::ceil(size.width()) + 2 + 16), int(std::ceil(size.height()) + 1 + 8));
    m_songTitleAndNoteTextField->setGeometry(m_songTitleAndNoteView->rect());
    placeOverlays();
    m_songTitleAndNoteView->showForDuration(duration);
}

void MacZoomedWaveformViewController::loopStatusLabelTextChanged(const QVariant& text) {
    if (platform::isNilOrNull(text)) {
        if (m_loopInfoDisplayView)
            m_loopInfoDisplayView->fadeView();
        return;
    }
    // The duration of 0 sets no time limit here; the panel is taken away by the null text handled
    // above.
    setLoopIntervalStatusLabelText(text.toString(), 0);
}

void MacZoomedWaveformViewController::songTitleAndNoteLabelTextChanged(const QVariant& text) {
    if (platform::isNilOrNull(text)) {
        if (m_songTitleAndNoteView)
            m_songTitleAndNoteView->fadeView();
        return;
    }
    const auto c = audioPlaybackController();
    const bool playing = c && c->valueForKey(QStringLiteral("isPlaying")).toBool();
    // The title shows for 5 seconds during playback and for 60 at rest. If playback starts within
    // that time, isPlayingChanged fades it early.
    setSongTitleAndNoteLabelText(text.toString(), playing ? 5.0 : 60.0);
}

void MacZoomedWaveformViewController::isPlayingChanged(bool playing) {
    // The next label counts as new, so it shows for the time that fits playing or standing still.
    m_audioMarkDisplayText = QString();
    if (playing && m_songTitleAndNoteView && m_songTitleAndNoteView->showing())
        m_songTitleAndNoteView->fadeView();
    // The handles come to rest where the playback left them, whether or not a frame is painted after the stop.
    if (!playing && waveFormControl())
        waveFormControl()->logRestingHandles();
}

// ----- geometry

double MacZoomedWaveformViewController::drawingWidth() {
    return m_scrollView ? m_scrollView->viewport()->width() : 0;
}

// Reports the visible area, not the full width of the document, which is many times wider for a
// long song.
QSizeF MacZoomedWaveformViewController::contentSizeForView(const QWidget*) {
    return m_scrollView ? QSizeF(m_scrollView->viewport()->size()) : QSizeF();
}

void MacZoomedWaveformViewController::scrollViewFrameDidChange() {
    if (m_scrollView)
        helper()->setFitDataDrawingOffset(std::ceil(float(0.5 * m_scrollView->viewport()->width())));
    refreshForWaveFormDataUpdate();
}

double MacZoomedWaveformViewController::clipOriginX() const {
    return m_scrollView ? m_scrollView->horizontalScrollBar()->value() : 0;
}

// The one place that moves the scroll bar from code. Rounds to a whole pixel and keeps within the
// bar's range, so callers may pass a goal before the start or past the end of the song.
void MacZoomedWaveformViewController::setClipOriginX(double x) {
    // Infinite or undefined values are turned away because converting them to an int has no
    // defined result.
    if (!m_scrollView || !std::isfinite(x))
        return;
    QScrollBar* bar = m_scrollView->horizontalScrollBar();
    const double clamped = std::clamp(std::round(x), double(bar->minimum()), double(bar->maximum()));
    m_settingOrigin = true;
    bar->setValue(int(clamped));
    m_settingOrigin = false;
    if (waveFormControl())
        waveFormControl()->logRestingHandles();
}

// Seconds per frame of the screen the view is on: 144 Hz gives about 0.0069. A rate outside 20 to
// 500, such as a screen reporting 0, counts as 60.
double MacZoomedWaveformViewController::frameInterval() const {
    const QScreen* screen =
        m_scrollView && m_scrollView->screen() ? m_scrollView->screen() : QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 60.0;
    return 1.0 / (rate >= 20 && rate <= 500 ? rate : 60.0);
}

// Begins a glide, or re-aims the running one from where the view stands now, so a new goal doesn't
// cause a jump.
void MacZoomedWaveformViewController::startGlide(double toX, double duration) {
    m_glide.running = true;
    m_glide.fromX = clipOriginX();
    m_glide.toX = toX;
    m_glide.startTime = appkit::RunLoopClock::main().now();
    m_glide.duration = duration;
    if (!m_stepping)
        m_stepping = std::make_unique<platform::MainThreadFrames::Stepping>();
    // With a frame already scheduled, that frame picks up the new goal. Stepping here as well
    // would leave two chains of frames running.
    if (!m_frameTimer)
        glideFrame();
}

// Leaves the view where the last frame put it; the goal is not applied.
void MacZoomedWaveformViewController::stopGlide() {
    m_glide.running = false;
    if (m_frameTimer)
        m_frameTimer->invalidate();
    m_frameTimer.reset();
    m_stepping.reset();
}

// One step of the glide. It schedules the next frame itself until the goal is reached, and works
// from elapsed time, so a late or missed frame changes the smoothness but not the speed.
void MacZoomedWaveformViewController::glideFrame() {
    m_frameTimer.reset();
    if (!m_glide.running) {
        m_stepping.reset();
        return;
    }
    const double now = appkit::RunLoopClock::main().now();
    const double progress =
        m_glide.duration > 0 ? std::clamp((now - m_glide.startTime) / m_glide.duration, 0.0, 1.0) : 1.0;
    // Linear motion: from 100 to 120, halfway through the duration, gives 110. A duration of 0
    // makes the progress 1 and lands on the goal at once.
    setClipOriginX(m_glide.fromX + (m_glide.toX - m_glide.fromX) * progress);
    if (progress >= 1.0) {
        m_glide.running = false;
        m_stepping.reset();
        return;
    }
    const std::weak_ptr<MacZoomedWaveformViewController> weak =
        std::static_pointer_cast<MacZoomedWaveformViewController>(shared_from_this());
    m_frameTimer = appkit::RunLoopClock::main().schedule(frameInterval(), [weak] {
        if (const auto self = weak.lock()) {
            // What the player told the main thread since the last frame is shown in this one (the glide may be
            // re-aimed by it before it steps).
            platform::MainThreadFrames::frameBegins();
            self->glideFrame();
        }
    });
}

// The tempo change is a percentage: 0 gives 1, -50 gives 0.5 and 100 gives 2. Without a controller
// the speed is 1.
double MacZoomedWaveformViewController::playbackSpeedFactor() const {
    const auto c = const_cast<MacZoomedWaveformViewController*>(this)->audioPlaybackController();
    const double change = c ? c->valueForKey(QStringLiteral("outputTempoChange")).toDouble() : 0;
    return (change + 100) / 100;
}

// ----- scrolling

void MacZoomedWaveformViewController::setPlayheadAction(uint64_t action, double time) {
    // A repeat of the same action and time is ignored. The separate flag lets the first action
    // through even if it equals the fields' starting values.
    if (m_playheadActionSet && action == m_playheadAction && time == m_playheadActionTime)
        return;
    m_playheadActionSet = true;
    m_playheadAction = action;
    m_playheadActionTime = time;
    updateWaveformScrollPosition(true, true);
}

// Takes the goal either from the helper (pull) or from the offset stored by updateCenterOffset,
// then lets the current playhead action decide between jumping, gliding and starting or stopping
// the refresh timer.
void MacZoomedWaveformViewController::updateWaveformScrollPosition(bool pull, bool useActionTime) {
    if (!m_canUpdateDisplay)
        return;
    double tx = m_displayCenterOffset.x();
    if (pull) {
        tx = helper()->pullCenterOffset();
        // When the refresh timer isn't running, a pulled update ends here. The switch below is
        // then reached through updateCenterOffset, which calls with pull false. The jump flag is
        // still unused at this point and is kept for that call.
        if (!m_displayRefreshTimer)
            return;
    }
    bool jump = m_nextUpdateJumpFirst;
    m_nextUpdateJumpFirst = false;
    bool animate = false;
    switch (m_playheadAction) {
    case 0:
    case 5:
        // Stops the ticks and goes straight to a position, which is the time given with the action
        // when the call comes from setPlayheadAction.
        disableDisplayUpdates();
        jump = true;
        if (useActionTime)
            tx = helper()->centerOffsetForTime(m_playheadActionTime);
        break;
    case 1:
        // Starts the ticks, each of which aims a new glide.
        enableDisplayUpdates();
        animate = true;
        break;
    case 2:
    case 3:
        disableDisplayUpdates();
        jump = true;
        break;
    case 4:
        // Keeps the ticks running but leaves the scroll position untouched.
        enableDisplayUpdates();
        return;
    case 6:
        // Jumps without touching the refresh timer, so ticks that are running go on.
        jump = true;
        if (useActionTime)
            tx = helper()->centerOffsetForTime(m_playheadActionTime);
        break;
    case 7:
        stopGlide();
        break;
    default:
        break;
    }
    if (m_useAnimationContext) {
        if (jump) {
            stopGlide();
            // Rounded as in setClipOriginX, so a goal within the same pixel causes no scroll.
            if (clipOriginX() != std::round(tx))
                setClipOriginX(tx);
        }
        if (animate) {
            const double spp = helper()->secondsPerPoint();
            if (spp > 0) {
                // Aims ahead by the distance playback covers during the glide. At speed 1, an
                // interval of 0.05 seconds, 0.01 seconds per point and a multiplier of 2, the lead
                // is 10 points in a glide of 0.1 seconds, which is exactly one second of music per
                // second.
                const double lead =
                    playbackSpeedFactor() * m_displayRefreshTimerInterval / spp * m_animationDurationMultiplier;
                startGlide(tx + lead, m_animationDuration);
            }
        }
    } else if (clipOriginX() != std::round(tx)) {
        setClipOriginX(tx);
    }
}

void MacZoomedWaveformViewController::enableDisplayUpdates() {
    if (m_displayRefreshTimer)
        return;
    const std::weak_ptr<MacZoomedWaveformViewController> weak =
        std::static_pointer_cast<MacZoomedWaveformViewController>(shared_from_this());
    // Repeats every interval; the first tick is due at once.
    m_displayRefreshTimer = appkit::RunLoopClock::main().schedule(0, [weak] {
        if (const auto self = weak.lock())
            self->displayRefreshTimerExpired();
    });
}

void MacZoomedWaveformViewController::disableDisplayUpdates() {
    if (m_displayRefreshTimer)
        m_displayRefreshTimer->invalidate();
    m_displayRefreshTimer.reset();
}

void MacZoomedWaveformViewController::displayRefreshTimerExpired() {
    if (!m_displayRefreshTimer)
        return;
    const std::weak_ptr<MacZoomedWaveformViewController> weak =
        std::static_pointer_cast<MacZoomedWaveformViewController>(shared_from_this());
    // The next tick is scheduled before the update, for two reasons: a pulled update returns early
    // when no timer exists, and an action that calls disableDisplayUpdates must find the new timer
    // to cancel it.
    m_displayRefreshTimer = appkit::RunLoopClock::main().schedule(m_displayRefreshTimerInterval, [weak] {
        if (const auto self = weak.lock())
            self->displayRefreshTimerExpired();
    });
    updateWaveformScrollPosition(true);
}

void MacZoomedWaveformViewController::showWaveFormViewAnimated(bool) {
    m_canUpdateDisplay = true;
    m_nextUpdateJumpFirst = true;
    updateWaveformScrollPosition(true);
}

void MacZoomedWaveformViewController::hideWaveFormViewAnimated(bool) {
    // Cleared before the timers are stopped, so no update can start them again while the view is
    // hidden.
    m_canUpdateDisplay = false;
    disableDisplayUpdates();
    stopGlide();
}

void MacZoomedWaveformViewController::updateForStatusChange(int32_t) {
    updateWaveformScrollPosition(true);
}

void MacZoomedWaveformViewController::updateForMildChange() {
    MacBaseWaveformViewController::updateForMildChange();
    // A mark of the next song that bears the same label is shown as the new label it is.
    m_audioMarkDisplayText = QString();
}

void MacZoomedWaveformViewController::mediaItemCurrentPositionChangedTo(double seconds) {
    if (exportIsRunning())
        return;
    // During a scroll the position comes from the view itself, so only the handles follow and the
    // base class's handling is left out. The mark label is brought up to date either way.
    if (m_isScrolling) {
        if (waveFormControl())
            waveFormControl()->setCurrentValue(seconds);
    } else {
        MacBaseWaveformViewController::mediaItemCurrentPositionChangedTo(seconds);
    }
    showAudioMarkLabelForPosition();
}

void MacZoomedWaveformViewController::updateCenterOffset(double offset, bool) {
    if (m_isScrolling)
        return;
    if (waveFormControl())
        waveFormControl()->setCurrentValue(mediaItemCurrentPosition());
    // With the refresh timer running, storing the offset is enough, since each tick pulls its own.
    // Without it, the stored value is applied now.
    m_displayCenterOffset = QPointF(offset, 0);
    if (!m_displayRefreshTimer)
        updateWaveformScrollPosition(false);
}

void MacZoomedWaveformViewController::macWaveformControlUserDidLeftDragWithEvent(QMouseEvent* event) {
    const QPointF point = event->scenePosition();
    // Dragging left moves forward in time: from 300 to 280 at 0.01 seconds per point adds 0.2
    // seconds. This is calculated before the base class receives the event as the start of a drag.
    const double position =
        mediaItemCurrentPosition() + helper()->secondsPerPoint() * (lastLeftClickDragPoint().x() - point.x());
    MacBaseWaveformViewController::macWaveformControlUserDidStartLeftDragWithEvent(event);
    writeMediaItemCurrentPosition(position);
}

// ----- model delegate

void MacZoomedWaveformViewController::refreshDataSourceForAllViews(bool) {
    if (waveFormView())
        waveFormView()->refreshFromDataSource();
    if (m_ruler)
        m_ruler->setSecondsPerPoint(helper()->secondsPerPoint());
}

// Runs the position handling again with the time unchanged, so the label follows marks that were
// edited, added or removed.
void MacZoomedWaveformViewController::refreshAudioMarks() {
    mediaItemCurrentPositionChangedTo(mediaItemCurrentPosition());
}

void MacZoomedWaveformViewController::refreshForWaveFormDataUpdate() {
    if (!m_scrollView || !waveFormView())
        return;
    QWidget* viewport = m_scrollView->viewport();
    const double offset = std::ceil(float(0.5 * viewport->width()));
    if (offset != helper()->fitDataDrawingOffset())
        helper()->setFitDataDrawingOffset(offset);
    // The extra viewport width leaves half a screen free at each end, so both the first and the
    // last sample can reach the playhead. With 5000 samples and a viewport of 800 the document is
    // 5800 wide and scrolls from 0 to 5000.
    const int width = int(helper()->numSamplesForDisplay()) + viewport->width();
    if (waveFormView()->size() != QSize(width, viewport->height()))
        waveFormView()->setGeometry(0, 0, width, viewport->height());
    if (auto* control = waveFormControl())
        control->setGeometry(waveFormView()->rect());
    refreshDataSourceForAllViews(true);
}

// Handles and ruler get the same offset as the waveform; otherwise their time 0 would not lie
// where the drawing starts.
void MacZoomedWaveformViewController::updateForDrawingOffsetChange() {
    if (waveFormControl())
        waveFormControl()->setDrawingOffset(QPointF(helper()->fitDataDrawingOffset(), 0));
    if (m_ruler)
        m_ruler->setOriginOffset(helper()->fitDataDrawingOffset());
}

// ----- ruler

void MacZoomedWaveformViewController::setLoopInTimeOrder(double a, double b) {
    const auto c = audioPlaybackController();
    if (!c || c->valueForKey(QStringLiteral("autoSetupLoopBetweenMarks")).toBool())
        return;
    const double duration = mediaItemDuration();
    auto clamp = [duration](double t) { return std::clamp(t, 0.0, duration > 0 ? duration : 0.0); };
    if (!std::isfinite(a) || !std::isfinite(b))
        return;
    a = clamp(a);
    b = clamp(b);
    if (a > b) {
        c->setValueForKey(a, QStringLiteral("loopPositionB"));
        c->setValueForKey(b, QStringLiteral("loopPositionA"));
    } else if (a < b) {
        c->setValueForKey(a, QStringLiteral("loopPositionA"));
        c->setValueForKey(b, QStringLiteral("loopPositionB"));
    }
}

void MacZoomedWaveformViewController::velloraRulerMouseDownAtTimeDraggedToTime(double downTime, double currentTime,
                                                                               QMouseEvent* event) {
    // Runs on every move of the drag, so the loop points follow the mouse before the button is
    // released.
    setLoopInTimeOrder(downTime, currentTime);
    if (event && waveFormControl())
        waveFormControl()->autoscroll(event->globalPosition());
}

void MacZoomedWaveformViewController::velloraRulerMouseDownAtTimeUpAtTime(double downTime, double upTime) {
    setLoopInTimeOrder(downTime, upTime);
    // The points are written first, so the loop is switched on with its final range.
    if (const auto c = audioPlaybackController())
        c->setValueForKey(true, QStringLiteral("loopEnabled"));
}

// Switches the loop off but leaves its two points in place.
void MacZoomedWaveformViewController::velloraRulerDidDoubleClickAtTime(double) {
    if (const auto c = audioPlaybackController())
        c->setValueForKey(false, QStringLiteral("loopEnabled"));
}

// Uses the same condition as setLoopInTimeOrder, so the cursor is withheld when dragging on the
// ruler would set no loop.
bool MacZoomedWaveformViewController::velloraRulerShouldShowCursor() {
    const auto c = audioPlaybackController();
    return !c || !c->valueForKey(QStringLiteral("autoSetupLoopBetweenMarks")).toBool();
}
