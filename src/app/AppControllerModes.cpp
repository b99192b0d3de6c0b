// Pane modes, their buttons' state, the warning notice and the restoration of the main window.
#include "app/AppController.h"

#include "app/AppPanes.h"
#include "app/MainWindowInterface.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/toolkit/CVNColoredBorderView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QThread>
#include <cmath>

namespace {
const QString kMarksVisible = QStringLiteral("marksVisible");
const QString kUpNextVisible = QStringLiteral("upNextVisible");
const QString kShowTunesList = QStringLiteral("showTunesList");
const QString kAppMode = QStringLiteral("appMode");

// Two empty values count as equal, but an empty value and 0 do not, so going from unset to 0 is
// still announced as a change. Other values are compared as integers, which makes true and 1 the
// same state.
bool sameState(const QVariant& a, const QVariant& b) {
    const bool aNil = platform::isNilOrNull(a);
    const bool bNil = platform::isNilOrNull(b);
    if (aNil || bNil)
        return aNil && bNil;
    return a.toLongLong() == b.toLongLong();
}

// A restored value is used only when it has the type the key was written with.
std::optional<bool> restoredBool(const QVariantMap& coder, const QString& key) {
    // A key that is absent yields an invalid variant, so it ends as nullopt just like a value of
    // another type. The type test comes first because toBool() would also convert numbers and
    // strings.
    const QVariant v = coder.value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}
std::optional<qint64> restoredInteger(const QVariantMap& coder, const QString& key) {
    const QVariant v = coder.value(key);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        // Numbers come back from the state file as doubles; only whole ones are integers.
        const double d = v.toDouble();
        // 2.0 comes back as 2, while 1.5, NaN and infinities give nullopt. The bound of 1e15 lies
        // well inside the range where a double holds each whole number exactly, so the cast to
        // qint64 cannot overflow or lose digits.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15)
            return qint64(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
} // namespace

// The buttons are recomputed between the two notifications, so an observer told that the mode has
// changed already finds the button states and enabled flags that belong to it. Setting the current
// mode again notifies nobody.
void AppController::setAppMode(int32_t mode) {
    if (mode == m_appMode)
        return;
    willChangeValueForKey(kAppMode);
    m_appMode = mode;
    updateModeButtonsStateAndEnabled();
    didChangeValueForKey(kAppMode);
}

void AppController::setShowTunesList(bool show) {
    if (show == m_showTunesList)
        return;
    willChangeValueForKey(kShowTunesList);
    m_showTunesList = show;
    updateModeButtonsStateAndEnabled();
    didChangeValueForKey(kShowTunesList);
}

// Forcing the list is kept apart from m_showTunesList, so lifting the force brings back whatever
// the user had chosen before.
void AppController::setForceShowTunesList(bool force) {
    if (force == m_forceShowTunesList)
        return;
    willChangeValueForKey(QStringLiteral("forceShowTunesList"));
    m_forceShowTunesList = force;
    updateModeButtonsStateAndEnabled();
    didChangeValueForKey(QStringLiteral("forceShowTunesList"));
}

// Returns true only when the stored value really changed. The public state setters rely on this to
// decide whether to act, and it also ends the recursion when updateModeButtonsStateAndEnabled()
// writes back a value that is already there.
bool AppController::setStateNotifying(QVariant& member, const QVariant& value, const QString& key) {
    if (sameState(member, value))
        return false;
    willChangeValueForKey(key);
    member = value;
    didChangeValueForKey(key);
    return true;
}

// The doSet variants only store and notify. updateModeButtonsStateAndEnabled() must use them and
// not the public setters, which would treat a recomputed state as a user's choice and switch the
// mode.
bool AppController::doSetTunesModeState(const QVariant& s) {
    return setStateNotifying(m_tunesModeState, s, QStringLiteral("tunesModeState"));
}
bool AppController::doSetWaveformModeState(const QVariant& s) {
    return setStateNotifying(m_waveformModeState, s, QStringLiteral("waveformModeState"));
}
bool AppController::doSetLyricsModeState(const QVariant& s) {
    return setStateNotifying(m_lyricsModeState, s, QStringLiteral("lyricsModeState"));
}
bool AppController::doSetEqualizerModeState(const QVariant& s) {
    return setStateNotifying(m_equalizerModeState, s, QStringLiteral("equalizerModeState"));
}

// Acts as the input side of the library button: 1 shows the list, while 0 or an empty value hides
// it. The update that follows writes the same state again, finds no change and stops there.
void AppController::setTunesModeState(const QVariant& state) {
    if (doSetTunesModeState(state))
        setShowTunesList(!platform::isNilOrNull(state) && state.toInt() == 1);
}

// Shared path of the three pane buttons. Only a state that changes to 1 selects the pane; 0 or an
// empty value is stored without switching anything.
void AppController::modeStateChosen(const QVariant& state, int32_t mode,
                                    bool (AppController::*doSet)(const QVariant&)) {
    // Clicking the button of the mode already shown changes nothing.
    if (m_appMode == mode && !m_showTunesList)
        return;
    if ((this->*doSet)(state) && !platform::isNilOrNull(state) && state.toInt() == 1) {
        // The mode changes before the list is hidden. Choosing lyrics while the list is up stores
        // 1, setAppMode(2) recomputes it to 0 because the list still counts as shown, and
        // setShowTunesList(false) then brings it back to 1. If lyrics was already the mode, the
        // first call does nothing and the second does the work.
        setAppMode(mode);
        setShowTunesList(false);
    }
}

void AppController::setWaveformModeState(const QVariant& s) {
    // The mode numbers 0 for waveform, 1 for equalizer and 2 for lyrics must match the comparisons
    // in updateModeButtonsStateAndEnabled() and the range check in restoreStateWithCoder().
    modeStateChosen(s, 0, &AppController::doSetWaveformModeState);
}
void AppController::setEqualizerModeState(const QVariant& s) {
    modeStateChosen(s, 1, &AppController::doSetEqualizerModeState);
}
void AppController::setLyricsModeState(const QVariant& s) {
    modeStateChosen(s, 2, &AppController::doSetLyricsModeState);
}

void AppController::setBoolNotifying(bool& member, bool value, const QString& key) {
    if (member == value)
        return;
    willChangeValueForKey(key);
    member = value;
    didChangeValueForKey(key);
}

void AppController::setTunesButtonEnabled(bool e) {
    setBoolNotifying(m_tunesButtonEnabled, e, QStringLiteral("tunesButtonEnabled"));
}
void AppController::setWaveformButtonEnabled(bool e) {
    setBoolNotifying(m_waveformButtonEnabled, e, QStringLiteral("waveformButtonEnabled"));
}
void AppController::setLyricsButtonEnabled(bool e) {
    setBoolNotifying(m_lyricsButtonEnabled, e, QStringLiteral("lyricsButtonEnabled"));
}
void AppController::setEqualizerButtonEnabled(bool e) {
    setBoolNotifying(m_equalizerButtonEnabled, e, QStringLiteral("equalizerButtonEnabled"));
}

QVariant AppController::modeButtonStateIsCurrentMode(bool isCurrent) const {
    // While the list covers the panes no pane button is on, even the one whose mode is still
    // remembered in m_appMode.
    if (m_forceShowTunesList || m_showTunesList)
        return 0;
    return isCurrent ? 1 : 0;
}

// A forced list locks the pane buttons. A list the user opened leaves them all enabled, the
// current mode's included, since clicking that one is the way back to its pane. With the list
// hidden, the current mode's button is disabled.
bool AppController::modeButtonEnabledIsCurrentMode(bool isCurrent) const {
    if (m_forceShowTunesList)
        return false;
    if (m_showTunesList)
        return true;
    return !isCurrent;
}

// Derives all four buttons from m_appMode, m_showTunesList and m_forceShowTunesList, so it has to
// run after any of them changes. With mode 2 and no list, lyrics is on and disabled while the
// other three are off and enabled.
void AppController::updateModeButtonsStateAndEnabled() {
    doSetTunesModeState((m_forceShowTunesList || m_showTunesList) ? 1 : 0);
    setTunesButtonEnabled(!m_forceShowTunesList);
    doSetWaveformModeState(modeButtonStateIsCurrentMode(m_appMode == 0));
    setWaveformButtonEnabled(modeButtonEnabledIsCurrentMode(m_appMode == 0));
    doSetLyricsModeState(modeButtonStateIsCurrentMode(m_appMode == 2));
    setLyricsButtonEnabled(modeButtonEnabledIsCurrentMode(m_appMode == 2));
    doSetEqualizerModeState(modeButtonStateIsCurrentMode(m_appMode == 1));
    setEqualizerButtonEnabled(modeButtonEnabledIsCurrentMode(m_appMode == 1));
    // Only the user's choice to show the library collapses the side bar.
    if (auto sideBar = m_tunesAndMarksSideBarViewController; sideBar && m_ui) {
        // A required width of zero or less leaves the constraint as it is.
        const double required = sideBar->requiredWidth();
        if (required > 0)
            m_ui->upNextMarksContainerViewWidthConstraint.setConstant(m_showTunesList ? 0 : required);
    }
}

void AppController::scrollLyricsOnePageUp(bool up) {
    if (auto mode = velloraModeViewController())
        mode->scrollLyricsOnePageUp(up);
}

// ----- restoration

void AppController::encodeRestorableStateWithCoder(QVariantMap& coder) {
    // Without a side bar both flags are written as false, so the keys are present in the saved
    // state either way.
    auto sideBar = tunesAndMarksSideBarViewController();
    coder.insert(kMarksVisible, sideBar ? sideBar->marksVisible() : false);
    coder.insert(kUpNextVisible, sideBar ? sideBar->upNextVisible() : false);
    coder.insert(kShowTunesList, m_showTunesList);
    coder.insert(kAppMode, int(m_appMode));
    if (auto mode = velloraModeViewController())
        mode->encodeRestorableStateWithCoder(coder);
}

void AppController::restoreStateWithCoder(const QVariantMap& coder) {
    m_didShowTunesToolTip = true;
    if (auto sideBar = tunesAndMarksSideBarViewController()) {
        // An absent key hides the pane, whereas a value of the wrong type keeps the pane's present
        // visibility.
        auto flag = [&coder](const QString& key, bool now) {
            return coder.contains(key) ? restoredBool(coder, key).value_or(now) : false;
        };
        sideBar->setMarksVisible(flag(kMarksVisible, sideBar->marksVisible()), false);
        sideBar->setUpNextVisible(flag(kUpNextVisible, sideBar->upNextVisible()), false);
    }
    // A missing key reads as 0 or NO; a value of the wrong type is ignored; a mode outside the three panes is
    // the waveform.
    qint64 mode = coder.contains(kAppMode) ? restoredInteger(coder, kAppMode).value_or(m_appMode) : 0;
    // A stored 7 becomes 0, while a stored 1.5 is not an integer and has already been replaced by
    // the current mode.
    if (mode < 0 || mode > 2)
        mode = 0;
    const bool show =
        coder.contains(kShowTunesList) ? restoredBool(coder, kShowTunesList).value_or(m_showTunesList) : false;
    // Both members are assigned inside both notification pairs, and the buttons are updated once.
    // Going through the two setters would show observers a state with the new mode but the old
    // list flag.
    willChangeValueForKey(kAppMode);
    willChangeValueForKey(kShowTunesList);
    m_appMode = int32_t(mode);
    m_showTunesList = show;
    updateModeButtonsStateAndEnabled();
    didChangeValueForKey(kAppMode);
    didChangeValueForKey(kShowTunesList);
    if (auto modeController = velloraModeViewController())
        modeController->restoreStateWithCoder(coder);
}

// ----- warning notice

void AppController::setWarningNoticeText(const QString& text, double duration) {
    // Only the notification depends on the text being new. The same text sent again still goes on
    // to show the notice for the full duration.
    if (text != m_warningNoticeText) {
        willChangeValueForKey(QStringLiteral("warningNoticeText"));
        m_warningNoticeText = text;
        didChangeValueForKey(QStringLiteral("warningNoticeText"));
    }
    if (!m_ui)
        return;
    auto* notice = m_ui->warningNoticeColoredBorderView;
    // Empty text dismisses the notice. The label is not cleared, so the old words stay readable
    // while the view fades.
    if (text.isEmpty()) {
        notice->fadeView();
        return;
    }
    QLabel* field = m_ui->warningNoticeTextField;
    field->setText(text); // the field's font and colour stay
    const QRectF box = QFontMetricsF(field->font())
                           .boundingRect(QRectF(0, 0, 500, 400), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    // Word wrapping cannot break a long unbroken word, so the measured box may exceed 500 by 400
    // and is capped here. The notice therefore never grows beyond 570 by 440.
    const QSizeF size = warningNoticeSizeForTextBox(QSizeF(qMin(box.width(), 500.0), qMin(box.height(), 400.0)));
    m_ui->warningNoticeHeightConstraint.setConstant(size.height());
    m_ui->warningNoticeWidthConstraint.setConstant(size.width());
    notice->raise();
    notice->showForDuration(duration);
}

// Rounds up before adding the margins, so a fractional text size is not cut: 199.2 by 32 gives 270
// by 72.
QSizeF AppController::warningNoticeSizeForTextBox(const QSizeF& textBox) {
    return QSizeF(std::ceil(textBox.width()) + 70, std::ceil(textBox.height()) + 40);
}

// May be called on any thread. The text is taken out of the notification at once, and the views
// are touched only on the main thread. The weak pointer lets the controller go away while the
// block is queued, in which case nothing is shown. A missing warningText reads as empty and so
// fades the notice.
void AppController::playerInfiniteLoopNotification(const platform::Notification& notification) {
    const QString text = notification.userInfo.value(QStringLiteral("warningText")).toString();
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    auto show = [weak, text] {
        if (auto me = weak.lock())
            me->setWarningNoticeText(text, kInfiniteLoopWarningDuration);
    };
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        show();
    else
        platform::DispatchQueue::main()->async(show);
}
