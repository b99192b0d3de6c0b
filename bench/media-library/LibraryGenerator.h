#pragma once

#include <QString>

// Writes a music-library file of generated tracks (29 keys each) and playlists, the first of them the hidden master
// list of every track; with the music list, the second is the music list of every track.
void writeLibrary(const QString& path, int tracks, int playlists, bool withMusicList = false);
