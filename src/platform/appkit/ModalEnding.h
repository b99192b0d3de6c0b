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
};

} // namespace appkit
