#pragma once

// Registers the zoomed and the whole-song waveform panes with the main window's pane factory.
void registerWaveformPanes();
