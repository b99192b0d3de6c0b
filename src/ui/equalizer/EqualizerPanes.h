#pragma once

// Registers the equalizer mode's pane (the music and input switch with its two equalizer panes) with the pane
// factory. Called once at start-up, before the mode container makes its panes.
void registerEqualizerPanes();
