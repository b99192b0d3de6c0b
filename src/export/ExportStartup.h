#pragma once

// Makes the export command of the main window open the save panel with the export accessory. Called once at
// start-up.
void registerExportAccessory();
