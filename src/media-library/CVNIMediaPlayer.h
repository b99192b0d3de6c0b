#pragma once

// The media-library framework's whole interface.
#include "media-library/CVNILibraryDocument.h"
#include "media-library/CVNIMediaAccess.h"
#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaEntity.h"
#include "media-library/CVNIMediaItem.h"
#include "media-library/CVNIMediaItemArtwork.h"
#include "media-library/CVNIMediaItemCollection.h"
#include "media-library/CVNIMediaLibrary.h"
#include "media-library/CVNIMediaPlaylist.h"
#include "media-library/CVNIMediaPredicate.h"
#include "media-library/CVNIMediaQuery.h"
#include "media-library/CVNIMediaQuerySection.h"
#include "media-library/CVNIMusicPlayerController.h"
#include "media-library/CVNINowPlayingInfoCenter.h"
#include "media-library/CVNIPlaylistMediaItem.h"
