/*
 * Runs a one-field sheet that sets a playback position, a loop point, the loop's length or the
 * loop's place. The job type picks a label, a start value and a range, which are taken from the
 * playback controller once, when the window loads, and put into the formatter and the field. Done
 * commits the text, hands the seconds to the controller call for the same type and then lets the
 * base class end the sheet. The type therefore has to be set before the window loads and stay the
 * same until Done, or the label and range would belong to another job than the one applied.
 */
#include "ui/marks/JumpToPositionWindowController.h"

#include "app/AppShellPanes.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <algorithm>

namespace {

QString tr(const QString& english) {
    return platform::localizedString(english, {}, english);
}

// Puts the two ends in ascending order, so a loop whose A lies after its B still gives a range
// with its minimum first: between(25, 10) is 10 to 25.
CVNRange between(double p, double q) {
    return {std::min(p, q), std::max(p, q)};
}

} // namespace

JumpToPositionWindowController::JumpToPositionWindowController()
    : MacAudioBaseWindowController(QStringLiteral("JumpToPositionWindowController")) {}

JumpToPositionWindowController::~JumpToPositionWindowController() = default;

QString JumpToPositionWindowController::title() const {
    return m_windowControllerType == JumpToTime ? tr("Playhead Position") : tr("Loop");
}

// Without a playback controller, or for an unknown type, the job is empty: no label and a start of
// 0. With A = 10, B = 25 and limits 0 and 60, the loop length starts at 15 and may be 0 to 60.
// Moving starts at 10 and may go from 0 to 45, because A can go no further than 60 - 15 before B
// would pass its limit.
JumpToPositionWindowController::Job JumpToPositionWindowController::jobForType(int32_t type) {
    const auto c = audioPlaybackController();
    if (!c)
        return {};
    const double a = c->loopPositionA(), b = c->loopPositionB();
    const double aMin = c->loopPositionAMinimum(), bMax = c->loopPositionBMaximum();
    switch (type) {
    case JumpToTime:
        return {tr("Jump To Time"), c->mediaItemCurrentPosition(),
                between(c->playbackStartTime(), c->playbackEndTime())};
    case SetAPosition:
        return {tr("Set A Position:"), a, between(aMin, b)};
    case SetBPosition:
        return {tr("Set B Position:"), b, between(a, bMax)};
    case SetLoopLength:
        return {tr("Set Loop Length:"), b - a, between(0, bMax - aMin)};
    case MoveLoop:
        return {tr("Move Loop to Position:"), a, between(aMin, bMax - (b - a))};
    default:
        return {};
    }
}

void JumpToPositionWindowController::buildContent(QBoxLayout* layout) {
    QWidget* parent = layout->parentWidget();
    m_timeDescriptionLabel = new QLabel(parent);
    m_timeDescriptionLabel->setObjectName(QStringLiteral("timeDescriptionLabel"));
    layout->addWidget(m_timeDescriptionLabel);
    m_timeFormatter = CVNTimeIntervalFormatter::marksAndPlayback();
    m_timeEntryTextField = new CVNFormattedTextField(parent);
    m_timeEntryTextField->setObjectName(QStringLiteral("timeEntryTextField"));
    m_timeEntryTextField->setAccessibleName(tr("Time"));
    m_timeEntryTextField->setAlignment(Qt::AlignRight);
    m_timeEntryTextField->setMinimumWidth(160);
    m_timeEntryTextField->setFormatter(m_timeFormatter);
    // The handler's answer is dropped here; the refusal reaches doneButtonPressed() through
    // commitEditing() returning false.
    m_timeEntryTextField->setDidFailToFormatHandler(
        [this](const QString& text, const QString& error) { controlDidFailToFormatString(text, error); });
    layout->addWidget(m_timeEntryTextField);
    logPositionWhenShown(m_timeEntryTextField);
    logKeyboardFocus(m_timeEntryTextField);
    QObject::connect(m_timeEntryTextField, &QLineEdit::textEdited, m_timeEntryTextField,
                     [](const QString& text) { CVNTrace(QStringLiteral("The time entry reads \"%1\"").arg(text)); });
}

void JumpToPositionWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    if (m_windowControllerType < JumpToTime || m_windowControllerType > MoveLoop)
        return;
    // The values are read once: a loop changed while the sheet is open is not followed.
    const Job job = jobForType(m_windowControllerType);
    m_timeDescriptionLabel->setText(job.label);
    m_timeEntryTextField->setAccessibleName(job.label);
    // The range goes in before the start value, so the formatter already has this job's limits
    // when the field receives its value.
    m_timeFormatter->setRange(job.range);
    m_timeEntryTextField->setObjectValue(job.start);
}

void JumpToPositionWindowController::doneButtonPressed() {
    // An entry that cannot be read keeps the sheet open with its alert.
    if (m_timeEntryTextField && !m_timeEntryTextField->commitEditing())
        return;
    // The value is read after the commit, so it is the one just typed. With no controller nothing
    // is applied, but the sheet still ends through the base call below, which has to come last
    // because it stops the modal loop.
    const auto c = audioPlaybackController();
    if (c && m_timeEntryTextField) {
        const double seconds = m_timeEntryTextField->objectValue().toDouble();
        CVNLog(QStringLiteral("The position sheet sets %1 s (job %2)").arg(seconds).arg(m_windowControllerType));
        switch (m_windowControllerType) {
        case JumpToTime:
            c->setMediaItemCurrentPosition(seconds);
            break;
        case SetAPosition:
            c->setLoopPositionA(seconds);
            break;
        case SetBPosition:
            c->setLoopPositionB(seconds);
            break;
        case SetLoopLength:
            c->loopSetLength(seconds);
            break;
        case MoveLoop:
            c->loopSetPosition(seconds);
            break;
        default:
            break;
        }
    }
    MacAudioBaseWindowController::doneButtonPressed();
}

bool JumpToPositionWindowController::controlDidFailToFormatString(const QString& text,
                                                                  const QString& errorDescription) {
    // The focus moving to the alert commits the field again; one alert at a time.
    if (m_showingAlert)
        return false;
    m_showingAlert = true;
    CVNLog(QStringLiteral("The time entry \"%1\" could not be read").arg(text));
    // The sheet's window lives as long as this controller; the alert ends before either goes.
    QPointer<CVNFormattedTextField> field = m_timeEntryTextField;
    QPointer<appkit::Window> sheet = window();
    auto* self = this;
    // Both buttons end here. The base destructor deletes the window, so a null sheet means the
    // controller is gone and self must not be touched. The flag is cleared before the field is
    // used, so that a later bad entry can raise its own alert.
    const auto ended = [field, sheet, self](bool discard) {
        if (!sheet)
            return;
        self->m_showingAlert = false;
        if (field && discard)
            field->abortEditing();
        else if (field)
            field->setFocus();
    };
    PRPAlertView::showWithTitle(
        tr("Invalid Time Entered"), errorDescription, tr("Discard Changes"), [ended](PRPAlertView&) { ended(true); },
        tr("OK"), [ended](PRPAlertView&) { ended(false); }, sheet);
    return false;
}
