#pragma once

// Registers the library browser pane with the pane factory and draws the library's icons. Called once at start-up.
void registerLibraryPanes();
