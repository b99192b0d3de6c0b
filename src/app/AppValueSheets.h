#pragma once

// Makes the value-entry sheets (gain, pan, tempo, pitch) the menu commands open by class name.
void registerValueSheets();
