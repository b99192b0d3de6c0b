#pragma once

class QWidget;

// How long the start-up keeps the main thread, told in the log: the time since the program's entry and the main
// thread's processor time, at the steps of the launch and when the main window is first on the screen. What comes
// before the entry (the dynamic linker, static initialisers) is the processor time the thread had spent by then.
namespace StartupClock {

// The program's entry: the first thing main() does.
void mainStarted();
// A step of the launch, logged with its times ("Start-up: <step> at … ms").
void mark(const char* step);
// Logs once, after the first paint of the window has reached the screen: "The main window is on the screen …".
void watchFirstPaint(QWidget* window);

} // namespace StartupClock
