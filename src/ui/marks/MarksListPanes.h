#pragma once

// Registers the marks list of the side bar and the Audiomarks preferences pane with the pane factory.
void registerMarksListPanes();
