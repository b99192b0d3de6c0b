#pragma once

class AppController;

// File ▸ Choose Music Library File…: the user picks the music application's library file, which the music-library
// tabs then show; the choice lasts, as the first entry of the recent-libraries list. When the file chosen before
// is gone at start, an alert offers the chooser again.
void installMusicLibraryFileCommand(AppController& controller);
