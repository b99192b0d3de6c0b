#pragma once

// The MIDI preferences pane for the preferences window, and the MIDI service the application delegate creates
// when launching has finished.
void registerMidiPanes();
