#pragma once

class AppController;
struct MainWindowInterface;

// The commands that put the window's features within reach: the marks list and the up-next list of the side bar
// (View menu items and toolbar buttons, checked while shown) and the song's Morphcue switch (a checked item of the
// Marks menu). Each control follows the state it shows, whoever changed it.
void installWindowReachCommands(AppController& controller, MainWindowInterface& ui);
// Brings the side bar's controls in step with what it shows (after the saved state came back, say).
void updateSideBarControls(AppController& controller, MainWindowInterface& ui);
