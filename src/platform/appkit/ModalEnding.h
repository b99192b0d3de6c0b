#pragma once

#include <QObject>
#include <functional>

namespace appkit {

// What a quit ends before the shut-down runs: whatever the panels that do work registered (a progress panel cancels
// its work and cleans up there), every sheet (shown or waiting, through its cancel), every alert, dialog, popup and
// other modal window. One place, so that a quit from any source finds nothing open that refuses it.
class ModalEnding {
public:
    // `end` runs when the application quits while `owner` lives; register when the panel opens. An ender ends its
    // panel as its cancel button does (it may leave the panel for the general pass to hide).
    static void addEnder(QObject* owner, std::function<void()> end);
    // Ends everything open except `keep` (the main window), the registered enders first, most recent first.
    // Returns how many were ended.
    static int endAll(const QWidget* keep = nullptr);

    // Work that a quit would throw away asks the user first: `ask` poses its question and calls the answer it is
    // given with true to let the quit go on, false to keep working. Register when the work starts; the question
    // goes with `owner`. A quit that cannot wait for an answer (a signal from the session) does not ask.
    using QuitAnswer = std::function<void(bool quit)>;
    static void addQuitQuestion(QObject* owner, std::function<void(QuitAnswer answer)> ask);
    // Asks the questions of the owners still there, most recent first, one after the other, and runs `proceed`
    // once every one said yes (a no ends the asking). False when there was nothing to ask: the quit goes on now.
    // True while the questions are up, also for a second quit that comes meanwhile (it asks nothing again).
    static bool askBeforeQuit(std::function<void()> proceed);
    static bool isAskingBeforeQuit();
};

} // namespace appkit
