/*
 * Gives the media library code its shared vocabulary: bit values for media kinds, and the string
 * keys for item and playlist properties, notifications and now-playing information. The kinds are
 * plain integers meant to be combined with OR and tested with AND. The strings are declared here
 * and defined in one source file, so static initialisers elsewhere cannot count on them being set
 * up already.
 */
#pragma once

#include <QString>
#include <QtGlobal>

// Media kinds of items and of media-type predicates, as bits.
using CVNIMediaType = qint64;
// Audio kinds sit in the low byte and video kinds in the next one. One item can carry several:
// CVNIMediaItem::mediaType() gives 0x2 | 0x8 = 0xa for an audio podcast that is also iTunes U, so
// test a kind with AND, not with ==.
constexpr CVNIMediaType CVNIMediaTypeMusic = 0x1;
constexpr CVNIMediaType CVNIMediaTypePodcast = 0x2;
constexpr CVNIMediaType CVNIMediaTypeAudioBook = 0x4;
constexpr CVNIMediaType CVNIMediaTypeAudioITunesU = 0x8;
// Covers the whole low byte, including bits no kind above uses; a new audio kind has to stay
// within it to be matched.
constexpr CVNIMediaType CVNIMediaTypeAnyAudio = 0xff;
constexpr CVNIMediaType CVNIMediaTypeMovie = 0x100;
constexpr CVNIMediaType CVNIMediaTypeTVShow = 0x200;
constexpr CVNIMediaType CVNIMediaTypeVideoPodcast = 0x400;
constexpr CVNIMediaType CVNIMediaTypeMusicVideo = 0x800;
constexpr CVNIMediaType CVNIMediaTypeVideoITunesU = 0x1000;
// The same for the second byte: 0x600, a TV show that is also a video podcast, gives a nonzero AND
// with this mask and zero with the audio one.
constexpr CVNIMediaType CVNIMediaTypeAnyVideo = 0xff00;
// As a signed 64-bit value, -1 has every bit set, so AND with it leaves any kind unchanged.
constexpr CVNIMediaType CVNIMediaTypeAny = -1;

// Property keys: valueForProperty() reaches the getter of the same name where there is one.
extern const QString CVNIMediaItemPropertyPersistentID;
// A key gives a value where its text equals a property name registered in the class information of
// the object; otherwise valueForProperty() answers an invalid QVariant.
extern const QString CVNIMediaItemPropertyMediaType;
extern const QString CVNIMediaItemPropertyTitle;
extern const QString CVNIMediaItemPropertyAlbumTitle;
extern const QString CVNIMediaItemPropertyAlbumPersistentID;
extern const QString CVNIMediaItemPropertyArtist;
extern const QString CVNIMediaItemPropertyArtistPersistentID;
extern const QString CVNIMediaItemPropertyAlbumArtist;
extern const QString CVNIMediaItemPropertyAlbumArtistPersistentID;
extern const QString CVNIMediaItemPropertyGenre;
extern const QString CVNIMediaItemPropertyGenrePersistentID;
extern const QString CVNIMediaItemPropertyComposer;
extern const QString CVNIMediaItemPropertyComposerPersistentID;
extern const QString CVNIMediaItemPropertyPlaybackDuration;
extern const QString CVNIMediaItemPropertyAlbumTrackNumber;
extern const QString CVNIMediaItemPropertyAlbumTrackCount;
extern const QString CVNIMediaItemPropertyDiscNumber;
extern const QString CVNIMediaItemPropertyDiscCount;
extern const QString CVNIMediaItemPropertyArtwork;
extern const QString CVNIMediaItemPropertyLyrics;
extern const QString CVNIMediaItemPropertyIsCompilation;
extern const QString CVNIMediaItemPropertyReleaseDate;
extern const QString CVNIMediaItemPropertyBeatsPerMinute;
extern const QString CVNIMediaItemPropertyComments;
extern const QString CVNIMediaItemPropertyAssetURL;
extern const QString CVNIMediaItemPropertyIsCloudItem;
extern const QString CVNIMediaItemPropertyPodcastTitle;
extern const QString CVNIMediaItemPropertyPodcastPersistentID;
extern const QString CVNIMediaItemPropertyPlayCount;
extern const QString CVNIMediaItemPropertySkipCount;
extern const QString CVNIMediaItemPropertyRating;
extern const QString CVNIMediaItemPropertyLastPlayedDate;
extern const QString CVNIMediaItemPropertyUserGrouping;
extern const QString CVNIMediaItemPropertyBookmarkTime;
extern const QString CVNIMediaEntityPropertyPersistentID;
extern const QString CVNIMediaPlaylistPropertyPersistentID;
extern const QString CVNIMediaPlaylistPropertyName;
extern const QString CVNIMediaPlaylistPropertyPlaylistAttributes;
extern const QString CVNIMediaPlaylistPropertySeedItems;
extern const QString CVNIMediaPlaylistPropertyParentPersistentID;
extern const QString CVNIMediaPlaylistPropertyIsFolder;

// Notifications and the bookmark key of the user defaults.
extern const QString CVNIMediaLibraryDidChangeNotification;
extern const QString CVNIMediaLibraryPrivateDidChangeNotification;
extern const QString CVNIMediaLibraryITunesLibrarySecurityBookmarkKey;
extern const QString CVNIMusicPlayerControllerPlaybackStateDidChangeNotification;
extern const QString CVNIMusicPlayerControllerNowPlayingItemDidChangeNotification;
extern const QString CVNIMusicPlayerControllerVolumeDidChangeNotification;

// Keys of the now-playing information.
extern const QString CVNINowPlayingInfoPropertyElapsedPlaybackTime;
extern const QString CVNINowPlayingInfoPropertyPlaybackRate;
extern const QString CVNINowPlayingInfoPropertyPlaybackQueueIndex;
extern const QString CVNINowPlayingInfoPropertyPlaybackQueueCount;
extern const QString CVNINowPlayingInfoPropertyChapterNumber;
extern const QString CVNINowPlayingInfoPropertyChapterCount;
