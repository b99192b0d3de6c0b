#pragma once

#include <memory>

class AppController;
class QMenu;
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
// Logs "<objectName> item shown at X,Y" (and " checked" after a checked item) for each named item of the menu each
// time it opens, so the item is reached by its name rather than by counting rows.
void logItemPositionsWhenShown(QMenu* menu);
// Logs "The <objectName> has the keyboard" each time the control takes the keyboard focus, so typing can be
// matched with where it went.
void logKeyboardFocus(QWidget* control);
// The same, and for a line editor "The <objectName> reads "<text>"" whenever its text changes (typed or set).
void logFocusAndText(QWidget* control);
// Logs `message` each time the window takes the keyboard, so that typed keys can be matched with the window that
// had them.
void logWhenActivated(QWidget* window, const QString& message);

// A styled button of the panes: named (objectName, accessible name and tooltip), of the given button and label
// types and fixed size.
VelloraMacButton* makePaneButton(QWidget* parent, const QString& name, const QString& accessible,
                                 const QString& labelType, const QString& buttonType, const QSize& size);
