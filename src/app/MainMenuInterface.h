#pragma once

#include <QString>
#include <QStringList>

struct MainWindowInterface;

// The menus of the main menu beyond the file, playback and view items: settings files, transport, loop, marks,
// the sound's level and placement, audio devices, lessons and help. Each item sends its action along the
// responder chain (no target); items and menus that code reaches are outlets in `menuItems` and `menus`.
void addMainMenuItems(MainWindowInterface& ui);

// The actions of the fixed items added here, in menu order (tests walk them).
QStringList mainMenuItemActions();
