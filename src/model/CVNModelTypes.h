/*
 * Gives names to the integers and bit flags kept in records or passed between the model's classes.
 * Plain enums are used, so a value converts to int without a cast, but an int read from a store
 * may lie outside the named values and has to be checked by its reader. Add new values with unused
 * numbers.
 */
#pragma once

#include <cstdint>

// Enumerations of the store's records; stored as integers, so the values are fixed.

enum CVNAudioMarkType : int {
    // The migration to version 16 replaces this value with loop or position, depending on whether
    // the mark has a loop time.
    CVNAudioMarkTypeUndefined = 0,
    CVNAudioMarkTypeLoop = 1,
    CVNAudioMarkTypePosition = 2,
    CVNAudioMarkTypeSkip = 3,
};

enum CVNImportStatus : int {
    CVNImportStatusUninitialized = 0,
    CVNImportStatusNotImported = 1,
    CVNImportStatusCopyingFile = 2,
    CVNImportStatusInvalidFile = 3,
    CVNImportStatusFailed = 4,
    CVNImportStatusNeedsAnalysis = 5,
    CVNImportStatusAnalyzing = 6,
    CVNImportStatusReadyToPlay = 7,
    CVNImportStatusRedoAnalysis = 8,
};

enum CVNMildType : int {
    CVNMildTypeUndefined = 0,
    CVNMildTypeImportedFile = 1,
    CVNMildTypeMusicLibrary = 2,
    CVNMildTypeRecording = 3,
    CVNMildTypeDownload = 4,
    CVNMildTypeDropbox = 5,
    CVNMildTypeImport = 6,
    CVNMildTypeClipboard = 7,
};

enum CVNMediaPlaylistType : int {
    CVNMediaPlaylistTypePlaylist = 0,
    CVNMediaPlaylistTypeFolder = 1,
    CVNMediaPlaylistTypeGroup = 2,
    CVNMediaPlaylistTypeAllTunes = 3,
    CVNMediaPlaylistTypeAllTunesWithMarks = 4,
    CVNMediaPlaylistTypeSongs = 5,
    CVNMediaPlaylistTypePlaylists = 6,
    CVNMediaPlaylistTypeArtists = 7,
    CVNMediaPlaylistTypeAlbums = 8,
};

// The names are the parameter sets' attribute keys.
enum CVNPlaybackParamType : int {
    // The values from 0 to 12 are also indexes into the key table in CVNPlaybackParams.cpp, so a
    // new type needs its key at the same position there.
    CVNPlaybackParamTypeTempo = 0,
    CVNPlaybackParamTypePitch = 1,
    CVNPlaybackParamTypeFileGain = 2,
    CVNPlaybackParamTypeFilePan = 3,
    CVNPlaybackParamTypeLineGain = 4,
    CVNPlaybackParamTypeLinePan = 5,
    CVNPlaybackParamTypeFilePanModeCombined = 6,
    CVNPlaybackParamTypeLinePanModeCombined = 7,
    CVNPlaybackParamTypeFileGainDb = 8,
    CVNPlaybackParamTypeLineGainDb = 9,
    CVNPlaybackParamTypeFileCCCState = 10,
    CVNPlaybackParamTypeFileCCCFreq = 11,
    CVNPlaybackParamTypeFileCCCOctaves = 12,
    // Stands one past the last real type and is the answer for a key that names no parameter.
    CVNPlaybackParamTypeNone = 13,
};

using CVNPlaybackParamFlags = uint32_t;
// These bits do not follow from the type numbers: file gain is type 2, yet 1 << 2 is the bit of
// file pan. Use flagForPlaybackParamType to get from one to the other.
constexpr CVNPlaybackParamFlags CVNPlaybackParamFlagTempo = 1;
constexpr CVNPlaybackParamFlags CVNPlaybackParamFlagPitch = 2;
constexpr CVNPlaybackParamFlags CVNPlaybackParamFlagFilePan = 4;
constexpr CVNPlaybackParamFlags CVNPlaybackParamFlagFileGain = 8;
constexpr CVNPlaybackParamFlags CVNPlaybackParamFlagLinePan = 16;
constexpr CVNPlaybackParamFlags CVNPlaybackParamFlagLineGain = 32;

// Values of the combined pan keys, which join a mode and a mono switch in one number; see
// combinedFromModeAndMono.
enum CVNPanMode : int {
    CVNPanModeBalance = 0,
    CVNPanModeBalanceMono = 1,
    CVNPanModePan = 2,
};

enum CVNAudioPlayerQuality : int {
    CVNAudioPlayerQualityPro = 0,
    CVNAudioPlayerQualityHQ = 1,
};

// Numbering starts at 1, so a missing value read as 0 matches neither loop type.
enum CVNLoopType : int {
    CVNLoopTypeForever = 1,
    CVNLoopTypeOnce = 2,
};

enum CVNLoopDelayType : int {
    CVNLoopDelayTypeNone = 0,
    CVNLoopDelayTypeFixed = 1,
    CVNLoopDelayTypeLoopLength = 2,
};

enum CVNLoopTrainerEndAction : int {
    CVNLoopTrainerEndActionContinue = 0,
    CVNLoopTrainerEndActionStop = 1,
    CVNLoopTrainerEndActionDisable = 2,
    CVNLoopTrainerEndActionRestart = 3,
};

enum CVNControlNameStyle : int {
    CVNControlNameStyleNone = 0,
    CVNControlNameStyleFull = 1,
    CVNControlNameStyleLowerCase = 2,
    CVNControlNameStyleBasic = 3,
    CVNControlNameStyleAbbreviated = 4,
};

enum CVNUnitsStyle : int {
    CVNUnitsStyleNone = 0,
    CVNUnitsStyleFull = 1,
    CVNUnitsStyleAbbreviated = 2,
};

using CVNMarkSelectionMode = uint32_t;
// Bits that can be combined: 3 means both auto play and play next.
constexpr CVNMarkSelectionMode CVNMarkSelectionModeAutoPlay = 1;
constexpr CVNMarkSelectionMode CVNMarkSelectionModePlayNext = 2;

enum CVNPlaybackMode : int {
    CVNPlaybackModeContinue = 0,
    CVNPlaybackModeRestartPlaylist = 1,
    CVNPlaybackModeStopAtEndOfSong = 2,
};

enum CVNMediaFetchSort : int {
    CVNMediaFetchSortManual = 0,
    CVNMediaFetchSortTitle = 1,
    CVNMediaFetchSortDateAdded = 2,
    CVNMediaFetchSortBpm = 3,
    CVNMediaFetchSortDatePlayed = 4,
    CVNMediaFetchSortNumberOfAudiomarks = 5,
    CVNMediaFetchSortArtist = 6,
    CVNMediaFetchSortAlbum = 7,
    CVNMediaFetchSortNoteText = 8,
    CVNMediaFetchSortDuration = 9,
    CVNMediaFetchSortStatus = 10,
};

// There is no entry for 0, so a missing value read as 0 is none of these views.
enum CVNMediaItemViewType : int {
    CVNMediaItemViewTypeTunes = 1,
    CVNMediaItemViewTypeAllTunes = 2,
    CVNMediaItemViewTypeMarks = 3,
    CVNMediaItemViewTypeSongs = 4,
    CVNMediaItemViewTypePlaylists = 5,
    CVNMediaItemViewTypeArtists = 6,
    CVNMediaItemViewTypeAlbums = 7,
    CVNMediaItemViewTypeVideos = 8,
};
