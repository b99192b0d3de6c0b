/*
 * Gives a filter's centre handle its keyboard behaviour by way of named actions. The constructor
 * binds each action name to a handler, and keyPressEvent() only translates a key into such a name
 * and performs it, so keys and menu items run the same code. Changes to the filter go through the
 * weakly held helper, and selection and deletion through its delegate. When the helper is gone,
 * these actions do nothing.
 */
#include "ui/equalizer/CVNMacEqualizerHandle.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/Log.h"
#include "ui/equalizer/CVNEqualizerControlHelper.h"

#include <QKeyEvent>

namespace {
struct Step {
    const char* action;
    int kind;
    bool up;
};
// One row per movement action: its name, the parameter it steps and the direction. The names must
// match those in keyPressEvent() exactly, or the key finds no handler.
constexpr Step kSteps[] = {
    {"moveRight:", CVNEqualizerParameterFrequency, true},
    {"moveLeft:", CVNEqualizerParameterFrequency, false},
    {"moveRightAndModifySelection:", CVNEqualizerParameterBandwidth, true},
    {"moveLeftAndModifySelection:", CVNEqualizerParameterBandwidth, false},
    {"moveUp:", CVNEqualizerParameterGain, true},
    {"moveDown:", CVNEqualizerParameterGain, false},
    {"moveUpAndModifySelection:", CVNEqualizerParameterResonance, true},
    {"moveDownAndModifySelection:", CVNEqualizerParameterResonance, false},
};
} // namespace

CVNMacEqualizerHandle::CVNMacEqualizerHandle(QWidget* parent) : CVNMacUIImageView(parent) {
    setCanBeFirstResponder(true);
    setFocusPolicy(Qt::StrongFocus);
    setContentMode(CVNPlacementCenter);
    for (const Step& step : kSteps) {
        const int kind = step.kind;
        const bool up = step.up;
        handleAction(QString::fromLatin1(step.action), [this, kind, up](QObject*) { stepParameter(kind, up); });
    }
    handleAction(QStringLiteral("insertTab:"), [this](QObject*) { insertTab(false); });
    handleAction(QStringLiteral("insertBacktab:"), [this](QObject*) { insertTab(true); });
    handleAction(QStringLiteral("deleteBackward:"), [this](QObject*) { deleteBackward(); });
    handleAction(QStringLiteral("insertNewline:"), [this](QObject*) { insertNewline(); });
}

void CVNMacEqualizerHandle::selectControl() {
    // The handle does not mark itself as selected; it asks the delegate, which decides what
    // selection involves.
    const auto h = helper();
    if (h && h->delegate())
        h->delegate()->eqControlHelperSetSelected(true);
}

void CVNMacEqualizerHandle::stepParameter(int kind, bool up) {
    // The local shared pointer keeps the helper alive through the delegate call and the step.
    const auto h = helper();
    if (!h)
        return;
    // Selecting comes before the step, so the first arrow key on an unselected handle both selects
    // it and changes the filter.
    if (!h->selected())
        selectControl();
    if (const auto filter = h->filter()) {
        filter->parameterIncrease(kind, up);
        CVNLog(QStringLiteral("Equalizer handle key stepped %1 to %2 Hz %3 dB")
                   .arg(filter->name())
                   .arg(filter->frequency(), 0, 'f', 1)
                   .arg(filter->gain(), 0, 'f', 2));
    }
}

void CVNMacEqualizerHandle::insertTab(bool backward) {
    if (!hasFocus())
        return;
    // Calls the base version by name, because this class overrides focusNextPrevChild() to return
    // false. That override stops Qt from using up Tab itself, so the key reaches keyPressEvent()
    // and comes here.
    QWidget::focusNextPrevChild(!backward);
}

void CVNMacEqualizerHandle::deleteBackward() {
    // Deleting may tear down the control that owns the helper; the local shared pointer holds the
    // helper until the call returns.
    const auto h = helper();
    if (h && h->delegate())
        h->delegate()->eqControlHelperDelete();
}

void CVNMacEqualizerHandle::insertNewline() {
    selectControl();
}

bool CVNMacEqualizerHandle::insertText(const QString& text) {
    // Empty text and two spaces are both refused, which lets the key go on to the base class.
    if (text != QLatin1String(" "))
        return false;
    selectControl();
    return true;
}

// The keys as the desktop's standard bindings name them; the menus' arrow items reach the handle as actions
// through the responder chain.
void CVNMacEqualizerHandle::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    QString action;
    switch (event->key()) {
    case Qt::Key_Right:
        action = shift ? QStringLiteral("moveRightAndModifySelection:") : QStringLiteral("moveRight:");
        break;
    case Qt::Key_Left:
        action = shift ? QStringLiteral("moveLeftAndModifySelection:") : QStringLiteral("moveLeft:");
        break;
    case Qt::Key_Up:
        action = shift ? QStringLiteral("moveUpAndModifySelection:") : QStringLiteral("moveUp:");
        break;
    case Qt::Key_Down:
        action = shift ? QStringLiteral("moveDownAndModifySelection:") : QStringLiteral("moveDown:");
        break;
    case Qt::Key_Tab:
        action = QStringLiteral("insertTab:");
        break;
    // Qt reports Shift+Tab as a key of its own, so the shift flag is not consulted here.
    case Qt::Key_Backtab:
        action = QStringLiteral("insertBacktab:");
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        action = QStringLiteral("deleteBackward:");
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        action = QStringLiteral("insertNewline:");
        break;
    default:
        break;
    }
    if (!action.isEmpty() && performAction(action, this)) {
        event->accept();
        return;
    }
    // Text is tried only for keys without an action. A named action that nobody performed skips
    // this and falls through to the base class.
    if (action.isEmpty() && insertText(event->text())) {
        event->accept();
        return;
    }
    CVNMacUIImageView::keyPressEvent(event);
}
