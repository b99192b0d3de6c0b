/*
 * These tests check what the built media library offers to programs that link against it. They
 * compare the exported text constants with their expected values, run nm on the library file to
 * see that no symbols outside the interface leak out, and pin down the calls that give null. The
 * last one checks that loading the library alone puts a tag on the main queue. The tests do not
 * depend on each other and share no fixture.
 */
#include "LibraryFixtures.h"

#include "support/TestSupport.h"

#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

namespace {

// The texts are part of the interface, since code may store them or compare against them. They
// cannot be derived from the constants' names: the album's persistent identifier is "albumPID",
// and the library's change notification has a text with another prefix. Three of the constants
// share the text "persistentID".
TEST(ExportedInterface, ConstantsHaveTheirValues) {
    const struct {
        // A reference binds to the exported constant itself, so the table makes no copies of the
        // strings.
        const QString& constant;
        const char* value;
    } table[] = {
        {CVNIMediaItemPropertyPersistentID, "persistentID"},
        {CVNIMediaItemPropertyMediaType, "mediaType"},
        {CVNIMediaItemPropertyTitle, "title"},
        {CVNIMediaItemPropertyAlbumTitle, "albumTitle"},
        {CVNIMediaItemPropertyAlbumPersistentID, "albumPID"},
        {CVNIMediaItemPropertyArtist, "artist"},
        {CVNIMediaItemPropertyArtistPersistentID, "artistPID"},
        {CVNIMediaItemPropertyAlbumArtist, "albumArtist"},
        {CVNIMediaItemPropertyAlbumArtistPersistentID, "albumArtistPID"},
        {CVNIMediaItemPropertyGenre, "genre"},
        {CVNIMediaItemPropertyGenrePersistentID, "genrePID"},
        {CVNIMediaItemPropertyComposer, "composer"},
        {CVNIMediaItemPropertyComposerPersistentID, "composerPID"},
        {CVNIMediaItemPropertyPlaybackDuration, "playbackDuration"},
        {CVNIMediaItemPropertyAlbumTrackNumber, "albumTrackNumber"},
        {CVNIMediaItemPropertyAlbumTrackCount, "albumTrackCount"},
        {CVNIMediaItemPropertyDiscNumber, "discNumber"},
        {CVNIMediaItemPropertyDiscCount, "discCount"},
        {CVNIMediaItemPropertyArtwork, "artwork"},
        {CVNIMediaItemPropertyLyrics, "lyrics"},
        {CVNIMediaItemPropertyIsCompilation, "isCompilation"},
        {CVNIMediaItemPropertyReleaseDate, "releaseDate"},
        {CVNIMediaItemPropertyBeatsPerMinute, "beatsPerMinute"},
        {CVNIMediaItemPropertyComments, "comments"},
        {CVNIMediaItemPropertyAssetURL, "assetURL"},
        {CVNIMediaItemPropertyIsCloudItem, "isCloudItem"},
        {CVNIMediaItemPropertyPodcastTitle, "podcastTitle"},
        {CVNIMediaItemPropertyPodcastPersistentID, "podcastPID"},
        {CVNIMediaItemPropertyPlayCount, "playCount"},
        {CVNIMediaItemPropertySkipCount, "skipCount"},
        {CVNIMediaItemPropertyRating, "rating"},
        {CVNIMediaItemPropertyLastPlayedDate, "lastPlayedDate"},
        {CVNIMediaItemPropertyUserGrouping, "userGrouping"},
        {CVNIMediaItemPropertyBookmarkTime, "bookmarkTime"},
        {CVNIMediaEntityPropertyPersistentID, "persistentID"},
        {CVNIMediaPlaylistPropertyPersistentID, "persistentID"},
        {CVNIMediaPlaylistPropertyName, "name"},
        {CVNIMediaPlaylistPropertyPlaylistAttributes, "playlistAttributes"},
        {CVNIMediaPlaylistPropertySeedItems, "seedItems"},
        {CVNIMediaPlaylistPropertyParentPersistentID, "parentPersistentID"},
        {CVNIMediaPlaylistPropertyIsFolder, "isFolder"},
        {CVNIMediaLibraryDidChangeNotification, "MPMediaLibraryDidChangeNotification"},
        {CVNIMediaLibraryPrivateDidChangeNotification, "CVNIMediaLibraryPrivateDidChangeNotification"},
        {CVNIMediaLibraryITunesLibrarySecurityBookmarkKey, "CVNIMediaLibraryITunesLibrarySecurityBookmarkKey"},
        {CVNIMusicPlayerControllerPlaybackStateDidChangeNotification,
         "CVNIMusicPlayerControllerPlaybackStateDidChangeNotification"},
        {CVNIMusicPlayerControllerNowPlayingItemDidChangeNotification,
         "CVNIMusicPlayerControllerNowPlayingItemDidChangeNotification"},
        {CVNIMusicPlayerControllerVolumeDidChangeNotification, "CVNIMusicPlayerControllerVolumeDidChangeNotification"},
        {CVNINowPlayingInfoPropertyElapsedPlaybackTime, "CVNINowPlayingInfoPropertyElapsedPlaybackTime"},
        {CVNINowPlayingInfoPropertyPlaybackRate, "CVNINowPlayingInfoPropertyPlaybackRate"},
        {CVNINowPlayingInfoPropertyPlaybackQueueIndex, "CVNINowPlayingInfoPropertyPlaybackQueueIndex"},
        {CVNINowPlayingInfoPropertyPlaybackQueueCount, "CVNINowPlayingInfoPropertyPlaybackQueueCount"},
        {CVNINowPlayingInfoPropertyChapterNumber, "CVNINowPlayingInfoPropertyChapterNumber"},
        {CVNINowPlayingInfoPropertyChapterCount, "CVNINowPlayingInfoPropertyChapterCount"},
    };
    // Catches a row lost in editing. A constant added to the library is not noticed by itself: it
    // needs a new row and a higher number here.
    EXPECT_EQ(std::size(table), 53u);
    for (const auto& row : table)
        EXPECT_EQ(row.constant, QString::fromLatin1(row.value));
}

TEST(ExportedInterface, OnlyTheInterfaceIsExported) {
    const QString nm = vtest::findProgram(QStringLiteral("nm"));
    // The test depends on a tool of the machine it runs on, so a missing nm skips it instead of
    // failing it.
    if (nm.isEmpty())
        GTEST_SKIP() << "nm is not installed";
    QProcess p;
    // The options list the dynamic symbols only, leave out those the library merely imports, and
    // turn mangled names back into C++ ones, which the patterns below rely on. The library's path
    // is a string literal set by the build.
    p.start(nm, {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                 QStringLiteral(MEDIA_PLAYER_LIBRARY)});
    // Also false when nm could not be started, so the exit code below belongs to a run that ended.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0);
    // Splits a line into address, type letter and name: "0000000000012340 T
    // CVNIMediaQuery::items()" gives T and CVNIMediaQuery::items().
    const QRegularExpression line(QStringLiteral("^[0-9a-f]+ ([A-Za-z]) (.*)$"));
    // Anchored at both ends, so the name itself has to begin with the prefix: a std::vector of
    // CVNI items would be reported. After a plain CVNI name only "::" may follow, so a free
    // function, shown with its parameter list, would be reported as well.
    const QRegularExpression allowed(QStringLiteral(
        "^(kCVNMainQueueSpecificKey|CVNI\\w*(::.*)?|(typeinfo|typeinfo name|vtable) for CVNI.*|non-virtual thunk to CVNI.*)$"));
    QStringList exported;
    int interface = 0;
    // Empty parts are skipped because the output ends in a newline; the empty text after it would
    // fail the match below.
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = line.match(l);
        // A line of another shape ends the test at once, so that no symbol is passed over unread.
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        if (m.captured(1).at(0).isLower())
            continue; // local to the library
        if (!allowed.match(m.captured(2)).hasMatch())
            exported.append(m.captured(2));
        else
            ++interface;
    }
    // Offending names are gathered first and printed together, one to a line, so a single run
    // shows all of them.
    EXPECT_TRUE(exported.isEmpty()) << exported.join(QLatin1Char('\n')).toStdString();
    // Guards against an empty pass: if nm printed nothing, or the interface were hidden too, the
    // list above would also be empty.
    EXPECT_GT(interface, 100);
}

// The player and now-playing calls exist in the interface but give null, so callers have to check
// before use. The default library, in contrast, is one shared object, and two calls have to give
// the same pointer.
TEST(ExportedInterface, PlayerAndNowPlayingCentreAreInert) {
    EXPECT_FALSE(CVNIMusicPlayerController::systemMusicPlayer());
    EXPECT_FALSE(CVNIMusicPlayerController::applicationMusicPlayer());
    EXPECT_FALSE(CVNIMusicPlayerController::iPodMusicPlayer());
    EXPECT_FALSE(CVNINowPlayingInfoCenter::defaultCenter());
    EXPECT_EQ(CVNIMediaLibrary::defaultMediaLibrary(), CVNIMediaLibrary::defaultMediaLibrary());
}

} // namespace

// This program carries no initializer of its own: the tag on the main queue comes from the library's.
TEST(ExportedInterface, LoadingTheLibraryTagsTheMainQueueWithTheSharedKey) {
    // The address of printf serves only as a unique value and is not called through this pointer.
    // It works as a shared key because the program and the library, loaded into one process, see
    // the same address for it. The queue stores the key as its own value, so the check below
    // compares it with itself.
    const void* key = reinterpret_cast<const void*>(&std::printf);
    EXPECT_EQ(platform::DispatchQueue::main()->getSpecific(key), key);
}
