#pragma once

#include <memory>

class AppController;
class QString;
class QSize;
class QWidget;
class VelloraMacButton;

// Registers the main window's own panes (toolbars, transport, mode container, side bar, lyrics) with the pane
// factory. Called once at start-up, before the main window controller makes its panes.
void registerAppShellPanes();

// The main window controller, as the panes reach it. Never kept by a pane: the controller owns its panes.
std::shared_ptr<AppController> mainWindowControllerOfPanes();

// The main window controller's commands of these panes (the preferences window); a command it already answers
// is left alone.
void installAppShellCommands(AppController& controller);

// Logs "<objectName> shown at X,Y" (the centre in screen coordinates) whenever the control is drawn at a new place,
// so a report of a click that did nothing can be matched with where the control was.
void logPositionWhenShown(QWidget* control);
// Logs `line` each time the window takes the keys: whoever drives it from outside waits for that before typing.
void logWhenKey(QWidget* window, const QString& line);

// A styled button of the panes: named (objectName, accessible name and tooltip), of the given button and label
// types and fixed size.
VelloraMacButton* makePaneButton(QWidget* parent, const QString& name, const QString& accessible,
                                 const QString& labelType, const QString& buttonType, const QSize& size);
