#pragma once

// Hands the icon drawings to the toolkit's styled buttons, which look them up by name. Call once at start-up,
// before the first button gets a label type.
void installArtworkIconDrawings();
