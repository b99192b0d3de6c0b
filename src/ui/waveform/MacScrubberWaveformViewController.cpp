/*
 * Builds and feeds the pane that shows the whole song in one width, with time texts on both sides.
 * makeView creates the widgets and their grid; loadView lets the base class load, then sets the
 * margin, the handle sizes and the blocks that keep the loop texts current. News of the position
 * or of another song goes to the base class first and then to updateCurrentPositionViews, which
 * reads position and duration afresh. The view does not scroll, so a new centre offset just moves
 * the playhead.
 */
#include "ui/waveform/MacScrubberWaveformViewController.h"

#include "app/AppShellPanes.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNReadoutLabel.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPropertyAnimation>

namespace {

// The fixed-pitch font and the minimum width keep the columns beside the waveform from changing
// width with each digit.
QLabel* timeField(QWidget* parent, const QString& name, const QString& accessible, Qt::Alignment alignment) {
    auto* label = new CVNReadoutLabel(accessible, parent);
    label->setObjectName(name);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFont(CVNFonts::fixedPitchFont(11));
    label->setStyleSheet(QStringLiteral("color: rgb(225, 225, 225);"));
    label->setMinimumWidth(78);
    return label;
}

// Fades a label by the opacity of a graphics effect, which the first call attaches to it. A null
// label is ignored, so callers may pass a field that is already gone.
void fadeTo(QLabel* label, double alpha) {
    if (!label)
        return;
    // A fade still running gives way to this one, which starts where it left the label.
    for (auto* running : label->findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        running->stop();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
    // The first state, or one no one sees change, is taken at once: a window that comes up shows its loop times
    // as they are instead of fading them.
    if (!effect || !label->isVisible()) {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(label);
            label->setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha);
        return;
    }
    // qFuzzyCompare does not work near zero; the two opacities in use, 1.0 and 0.3, are clear of
    // it.
    if (qFuzzyCompare(effect->opacity(), alpha))
        return;
    // The label is the parent so that the next fade finds this animation among its children. No
    // start value is set, so it starts from the opacity the effect has now.
    auto* animation = new QPropertyAnimation(effect, "opacity", label);
    animation->setDuration(200);
    animation->setEndValue(alpha);
    // Stopping counts as well as finishing, so an animation that a newer fade cuts short is
    // deleted too.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

const platform::ClassInfo& MacScrubberWaveformViewController::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<MacScrubberWaveformViewController>("MacScrubberWaveformViewController",
                                                                      MacBaseWaveformViewController::staticClassInfo())
            .build();
    return info;
}

// Lays out three columns: current time over loop A, the waveform, remaining time over loop B. The
// fields are kept in guarded pointers that turn null when Qt deletes the widgets, which is why
// later updates test them.
QWidget* MacScrubberWaveformViewController::makeView() {
    auto* root = new CVNMacGradientView;
    root->setObjectName(QStringLiteral("MacScrubberWaveformViewController"));
    logPositionWhenShown(root);
    root->setAccessibleName(QStringLiteral("Whole song waveform"));
    m_gradientView = root;
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(6, 2, 6, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    m_currentTime =
        timeField(root, QStringLiteral("currentTimeTextField"), QStringLiteral("Current time"), Qt::AlignRight);
    m_remainingTime =
        timeField(root, QStringLiteral("remainingTimeTextField"), QStringLiteral("Remaining time"), Qt::AlignLeft);
    m_loopA = timeField(root, QStringLiteral("loopATextField"), QStringLiteral("Loop A"), Qt::AlignRight);
    m_loopB = timeField(root, QStringLiteral("loopBTextField"), QStringLiteral("Loop B"), Qt::AlignLeft);
    auto* view = new MacScrollableWaveformView(root);
    view->setObjectName(QStringLiteral("waveFormView"));
    view->setAccessibleName(QStringLiteral("Whole song waveform"));
    view->setMinimumWidth(120);
    setWaveFormView(view);
    grid->addWidget(m_currentTime, 0, 0);
    grid->addWidget(m_loopA, 1, 0);
    // Spans both rows, so the waveform is as high as the two lines of text together.
    grid->addWidget(view, 0, 1, 2, 1);
    grid->addWidget(m_remainingTime, 0, 2);
    grid->addWidget(m_loopB, 1, 2);
    // Width gained or lost by the pane goes to the waveform; the text columns keep theirs.
    grid->setColumnStretch(1, 1);
    return root;
}

void MacScrubberWaveformViewController::loadView() {
    MacBaseWaveformViewController::loadView();
    if (m_gradientView)
        m_gradientView->setGradientWithColors(AppColors::velloraPlaybackGradientColors());
    helper()->setFitDataToBounds(true);
    // Must equal the control's drawing offset set below, or the handles would stand beside the
    // sound they mark. In a control 600 points wide, both leave 25 points at each end and spread
    // the song over 550.
    helper()->setFitDataDrawingOffset(kDrawingMargin);
    if (auto* control = waveFormControl()) {
        control->setPlayheadHandleSize(QSizeF(25, 27));
        control->setShowPlayhead(true);
        control->setRepeatPointHandleSize(QSizeF(10, 10));
        // The anchor is a share of the handle's size: 1.0 across puts the 10-point handle wholly
        // to the left of its position, and 0 down keeps it at the top edge.
        control->setRepeatPointHandlePosition(QPointF(1.0, 0));
        control->setLoopHandleSize(QSizeF(15, 27));
        control->setMarkHandleSize(QSizeF(9, 30));
        control->setLoopMarkHandleSize(QSizeF(9, 30));
        control->setDrawingOffset(QPointF(kDrawingMargin, 0));
        control->setShowLoopHandles(true);
    }
    // The blocks get the pane as an argument and capture nothing, so the controller holds no
    // reference to itself through them. The casts rely on the pane being the controller the block
    // was set on.
    setLoopEnabledChangedBlock(cvnBlock<Pane, bool>([](Pane pane, bool enabled) {
        static_cast<MacScrubberWaveformViewController&>(pane).updateLoopTextFieldsForEnabledState(enabled);
    }));
    setLoopPositionAChangedBlock(cvnBlock<Pane, double>([](Pane pane, double seconds) {
        auto& self = static_cast<MacScrubberWaveformViewController&>(pane);
        if (self.m_loopA)
            self.m_loopA->setText(QStringLiteral("A | %1").arg(MacWaveformControl::formattedTime(seconds)));
    }));
    setLoopPositionBChangedBlock(cvnBlock<Pane, double>([](Pane pane, double seconds) {
        auto& self = static_cast<MacScrubberWaveformViewController&>(pane);
        if (self.m_loopB)
            self.m_loopB->setText(QStringLiteral("%1 | B").arg(MacWaveformControl::formattedTime(seconds)));
    }));
    // Fills the time fields now, so they need not wait for the next position change.
    updateCurrentPositionViews();
}

// A loop that is off keeps its times readable, dimmed to 0.3, instead of hiding them.
void MacScrubberWaveformViewController::updateLoopTextFieldsForEnabledState(bool enabled) {
    fadeTo(m_loopA, enabled ? 1.0 : 0.3);
    fadeTo(m_loopB, enabled ? 1.0 : 0.3);
}

void MacScrubberWaveformViewController::updateCurrentPositionViews() {
    const double position = mediaItemCurrentPosition();
    if (m_currentTime)
        m_currentTime->setText(MacWaveformControl::formattedTime(position));
    if (m_remainingTime) {
        const QString remaining = MacWaveformControl::formattedTime(mediaItemDuration() - position);
        // Remaining time is shown as negative: 200 seconds with 50 played gives -2:30.000. Past
        // the end the text already has its minus sign and gets no second one. A time that is not
        // finite formats to an empty string and stays empty rather than becoming a lone minus.
        m_remainingTime->setText(remaining.isEmpty()                      ? QString()
                                 : remaining.startsWith(QLatin1Char('-')) ? remaining
                                                                          : QStringLiteral("-") + remaining);
    }
}

void MacScrubberWaveformViewController::mediaItemCurrentPositionChangedTo(double seconds) {
    // During an export the news stops here, before the base class, so neither its display nor the
    // time fields follow.
    if (exportIsRunning())
        return;
    MacBaseWaveformViewController::mediaItemCurrentPositionChangedTo(seconds);
    updateCurrentPositionViews();
}

void MacScrubberWaveformViewController::updateDisplayForMild(const platform::ObjectPtr& mild, int32_t importState,
                                                             float progress) {
    MacBaseWaveformViewController::updateDisplayForMild(mild, importState, progress);
    updateCurrentPositionViews();
}

void MacScrubberWaveformViewController::updateForMildChange() {
    MacBaseWaveformViewController::updateForMildChange();
    // Another song changes the duration as well as the position, so both texts are worked out
    // again.
    updateCurrentPositionViews();
}

double MacScrubberWaveformViewController::drawingWidth() {
    return waveFormView() ? waveFormView()->width() : 0;
}

QSizeF MacScrubberWaveformViewController::contentSizeForView(const QWidget*) {
    // The size of the whole pane, not of the view passed in, and an invalid size while no view is
    // loaded.
    return viewIfLoaded() ? QSizeF(viewIfLoaded()->size()) : QSizeF();
}

void MacScrubberWaveformViewController::refreshDataSourceForAllViews(bool) {
    // The argument makes no difference here. The view just notes that its data is stale and
    // reloads it at its next paint.
    if (waveFormView())
        waveFormView()->refreshFromDataSource();
}

// With the whole song in sight there is nothing to centre or animate, so both arguments are
// ignored and the playhead handle takes the current position.
void MacScrubberWaveformViewController::updateCenterOffset(double, bool) {
    if (waveFormControl())
        waveFormControl()->setCurrentValue(mediaItemCurrentPosition());
}
