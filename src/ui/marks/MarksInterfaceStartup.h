#pragma once

// Installs what the marks and playback-parameter interface provides to the layers below it: the time formatter
// the records use, the marks list's row model for the playback controller, the value tip of the knobs and the
// waveform's mark handles. Called once at start-up, before the playback controller is created.
void installMarksInterface();
