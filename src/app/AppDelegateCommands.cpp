// The playback commands that reach the application delegate through the responder chain.
#include "app/AppDelegate.h"

#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"

#include <QAction>

namespace {
using Command = std::function<void(AudioPlaybackController&)>;

// One row ties a menu item's outlet name and an action name to the call that carries the action
// out. Outlet may be null for an action that has no menu item, so readers of the table test it
// first. The strings are held as bare pointers and must be literals or otherwise outlive the
// table.
struct CommandRow {
    const char* outlet;
    const char* action;
    Command run; // none: answered elsewhere in the chain
};

// Moves the playhead by a signed number of seconds and clamps it only at the end it is heading
// for. With a range of 10 to 60, a nudge of 5 from 58 gives 63 and is cut to 60. From 2 the same
// nudge gives 7 and stays there, because the start is tested only when going backward.
void nudge(AudioPlaybackController& apc, double by) {
    double position = apc.mediaItemCurrentPosition() + by;
    if (by > 0 && position > apc.playbackEndTime())
        position = apc.playbackEndTime();
    if (by < 0 && apc.playbackStartTime() > position)
        position = apc.playbackStartTime();
    apc.setMediaItemCurrentPosition(position);
}

// The table is built on the first call and kept for the life of the program, so the returned
// reference stays valid. The outlet list, the action lookup and the handler registration all read
// it, which keeps them in step when a row is added.
const std::vector<CommandRow>& commandRows() {
    using A = AudioPlaybackController;
    // The lambdas capture nothing and get the controller as an argument, so the table can be built
    // before a controller exists. Row order is also the order in which the outlets are listed.
    static const std::vector<CommandRow> rows = {
        {"previousMarkMenuItem", "moveLeft:", [](A& a) { a.skipToPreviousAudioMark(true); }},
        {"nextMarkMenuItem", "moveRight:", [](A& a) { a.skipToNextAudioMark(true); }},
        {"forwardMenuItem", "moveWordRight:", [](A& a) { nudge(a, AppDelegate::kNudgeSeconds); }},
        {"reverseMenuItem", "moveWordLeft:", [](A& a) { nudge(a, -AppDelegate::kNudgeSeconds); }},
        {"extendLoopToPreviousMark", "moveWordLeftAndModifySelection:", [](A& a) { a.moveLoopAToPreviousMark(); }},
        {"extendLoopToNextMark", "moveWordRightAndModifySelection:", [](A& a) { a.moveLoopAToNextMark(); }},
        {"replayMenuItem", "moveLeftAndModifySelection:", [](A& a) { a.jumpBackward(); }},
        {"skipMenuItem", "moveRightAndModifySelection:", [](A& a) { a.jumpForward(); }},
        {"increaseTempoMenuItem", "moveUp:", [](A& a) { a.incrementTempo(false); }},
        {"fineIncreaseTempoMenuItem", "moveUpAndModifySelection:", [](A& a) { a.incrementTempo(true); }},
        {"decreaseTempoMenuItem", "moveDown:", [](A& a) { a.decrementTempo(false); }},
        {"fineDecreaseTempoMenuItem", "moveDownAndModifySelection:", [](A& a) { a.decrementTempo(true); }},
        {"increasePitchMenuItem", "moveToBeginningOfDocument:", [](A& a) { a.incrementPitch(false); }},
        {"fineIncreasePitchMenuItem",
         "moveToBeginningOfDocumentAndModifySelection:", [](A& a) { a.incrementPitch(true); }},
        {"decreasePitchMenuItem", "moveToEndOfDocument:", [](A& a) { a.decrementPitch(false); }},
        {"fineDecreasePitchMenuItem", "moveToEndOfDocumentAndModifySelection:", [](A& a) { a.decrementPitch(true); }},
        {"deleteMenuItem", "deleteSelection:", nullptr}, // the library browser's, when it is in the chain
        {"previousTrackMenuItem", "moveToBeginningOfLine:", [](A& a) { a.previousItem(); }},
        {"nextTrackMenuItem", "moveToEndOfLine:", [](A& a) { a.nextItem(); }},
        {"startOfTrackMenuItem", "moveToBeginningOfLineAndModifySelection:",
         [](A& a) { a.setMediaItemCurrentPosition(a.playbackStartTime()); }},
        {"endOfTrackMenuItem",
         "moveToEndOfLineAndModifySelection:", [](A& a) { a.setMediaItemCurrentPosition(a.playbackEndTime()); }},
        {"selectNextMarkMenuItem",
         "moveWordForwardAndModifySelection:", [](A& a) { a.audioMarkSecondarySelectNext(); }},
        {"selectPreviousMarkMenuItem",
         "moveWordBackwardAndModifySelection:", [](A& a) { a.audioMarkSecondarySelectPrev(); }},
        {nullptr, "playOrPause:", [](A& a) { a.playOrStop(); }},
    };
    return rows;
}
} // namespace

// Returns the names in table order and leaves out the row without an outlet. The delete item is
// listed although it has no command here.
QStringList AppDelegate::playbackMenuItemOutlets() {
    QStringList outlets;
    for (const CommandRow& row : commandRows())
        if (row.outlet)
            outlets.append(QString::fromLatin1(row.outlet));
    return outlets;
}

QString AppDelegate::actionForOutlet(const QString& outlet) {
    // The null test matters for an empty name too: it would compare equal to a null outlet and
    // yield the play action. A name that no row holds ends in a null string.
    for (const CommandRow& row : commandRows())
        if (row.outlet && outlet == QLatin1String(row.outlet))
            return QString::fromLatin1(row.action);
    return {};
}

// Null is accepted because the validator passes on the result of a cast, which is null when the
// item is not a QAction.
void AppDelegate::validateMenuItem(QAction* item) {
    if (item)
        item->setText(platform::localizedString(QStringLiteral("Skip"), {}, QStringLiteral("Skip")));
}

void AppDelegate::registerCommandHandlers() {
    auto validate = [this](const appkit::ValidatedItem& item) {
        // Every item that reaches the delegate is enabled; the skip item's title is set each time it is shown.
        if (item.action == QStringLiteral("moveRightAndModifySelection:"))
            validateMenuItem(qobject_cast<QAction*>(item.item));
        return true;
    };
    for (const CommandRow& row : commandRows()) {
        // An empty function must not be registered, since calling it would throw. Skipping the row
        // also leaves the action without a handler from this table.
        if (!row.run)
            continue;
        Command run = row.run;
        handleAction(
            QString::fromLatin1(row.action),
            [this, run](QObject*) {
                // The controller is looked up on each trigger instead of being captured, so a
                // command always acts on the current one and does nothing when there is none.
                if (auto apc = audioPlaybackController())
                    run(*apc);
            },
            validate);
    }
    // These two act on the delegate itself, so they need no playback controller and are registered
    // without the validator.
    handleAction(QStringLiteral("openFileMenuSelected:"), [this](QObject*) { openFileMenuSelected(); });
    handleAction(QStringLiteral("terminate:"), [this](QObject*) { terminate(); });
}
