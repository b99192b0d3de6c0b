/*
 * Covers the texts shown before songs and playlists are deleted, and the deletions themselves. The
 * warning methods change nothing: they fill a title and a message and tell by their result whether
 * there is anything to confirm. The delete methods are called separately, and drain() has to run
 * before their outcome is checked. Deleting a playlist normally leaves its songs alone; they go
 * too if the caller asks for it or if the list is All Tunes. New songs from the fixture are in All
 * Tunes at once, so its content shows which songs are left.
 */
#include "PlaylistTreeFixture.h"

using PlaylistDeletion = PlaylistTreeFixture;

namespace {

// Closes the part about music library imports, the songs that can be fetched again. Imported files
// and recordings get no such promise.
const QString kRetrieval = QStringLiteral("\n\nMusic library imports can be imported again from the music library later.");
// In the full texts below this ends the message when a listed playlist holds songs; where all the
// nodes are empty it is absent.
const QString kNotPermanent =
    QStringLiteral("\n\nRemoval of a playlist does not permanently delete the referenced tunes.");

// Builds the expected song lines with numbers padded to two digits: prefix T from 1 to 10 gives
// 'T01' to 'T10', each on its own line.
QString lines(const QString& prefix, int from, int to) {
    QString out;
    for (int i = from; i <= to; ++i)
        out += QStringLiteral("\n    '%1%2'").arg(prefix).arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

} // namespace

// The result is the number of songs asked about. Title and wording depend on whether the songs are
// music library imports, other songs or a mixture, and on whether there is one song or several.
TEST_F(PlaylistDeletion, SongWarningTexts) {
    auto p1 = playlist(QStringLiteral("P1"));
    auto p2 = playlist(QStringLiteral("P2"));
    const auto warn = [&](const SongList& list, uint32_t incoming, uint32_t expectedCount, const QString& title,
                          const QString& message) {
        // The preset title proves that the call really writes one.
        QString gotTitle = QStringLiteral("untouched"), gotMessage;
        EXPECT_EQ(controller->doMediaItemsWarningForDelete(list, &gotMessage, &gotTitle, incoming), expectedCount);
        EXPECT_EQ(gotTitle, title);
        EXPECT_EQ(gotMessage, message);
    };

    // One music-library song with two marks, in All Tunes, the marked list and two playlists.
    auto marked2 = song(QStringLiteral("Lib Song"), CVNMildTypeMusicLibrary);
    controller->addAudioMarkToMediaItemLocalData(marked2, 1.0, {});
    controller->addAudioMarkToMediaItemLocalData(marked2, 2.0, {});
    p1->addMediaItemsObject(marked2);
    p2->addMediaItemsObject(marked2);
    // The marks put the song on the marked list by themselves. The single-song text counts neither
    // that list nor All Tunes, so two playlists are named, not four.
    ASSERT_TRUE(marked()->mediaItems().contains(marked2));
    warn({marked2}, 0, 1, QStringLiteral("Remove Music Library Import"),
         QStringLiteral("Remove music library import 'Lib Song'and its 2 audiomarks?") + kRetrieval +
             QStringLiteral("\n\nThe Tune will be removed from 2 playlists."));

    auto inOne = song(QStringLiteral("In One"), CVNMildTypeMusicLibrary);
    p1->addMediaItemsObject(inOne);
    warn({inOne}, 0, 1, QStringLiteral("Remove Music Library Import"),
         QStringLiteral("Remove music library import 'In One'?") + kRetrieval +
             QStringLiteral("\n\nThe Tune will be removed from one playlist."));
    auto inNone = song(QStringLiteral("In None"), CVNMildTypeMusicLibrary);
    warn({inNone}, 0, 1, QStringLiteral("Remove Music Library Import"),
         QStringLiteral("Remove music library import 'In None'?") + kRetrieval);

    // A recording cannot be fetched from the music library again, so the text speaks of permanent
    // deletion and leaves out the note on importing.
    auto take = song(QStringLiteral("Take 1"), CVNMildTypeRecording);
    controller->addAudioMarkToMediaItemLocalData(take, 1.0, {});
    warn({take}, 0, 1, QStringLiteral("Permanently Delete Tune"),
         QStringLiteral("Permanently delete 'Take 1'and its audiomark?"));

    // Lists: each line carries its marks and its other lists; long lists stop after ten lines.
    const auto numbered = [&](const QString& prefix, int count, int mildType) {
        SongList out;
        for (int i = 1; i <= count; ++i)
            out.append(song(QStringLiteral("%1%2").arg(prefix).arg(i, 2, 10, QLatin1Char('0')), mildType));
        return out;
    };
    // Fifteen songs are still listed in full, whereas 25 are cut to ten lines and "15 others".
    // Lines announced by the caller count towards that decision: with 10 more to come, 12 songs
    // are already cut to ten lines and "2 others".
    const SongList others25 = numbered(QStringLiteral("T"), 25, CVNMildTypeImportedFile);
    warn(others25, 0, 25, QStringLiteral("Permanently Delete Tunes"),
         QStringLiteral("Permanently Delete Tunes") + lines(QStringLiteral("T"), 1, 10) +
             QStringLiteral("\nand 15 others."));
    warn(others25.mid(0, 15), 0, 15, QStringLiteral("Permanently Delete Tunes"),
         QStringLiteral("Permanently Delete Tunes") + lines(QStringLiteral("T"), 1, 15));
    warn(others25.mid(0, 12), 10, 12, QStringLiteral("Permanently Delete Tunes"),
         QStringLiteral("Permanently Delete Tunes") + lines(QStringLiteral("T"), 1, 10) +
             QStringLiteral("\nand 2 others."));

    const SongList imports = numbered(QStringLiteral("I"), 3, CVNMildTypeMusicLibrary);
    const SongList two = numbered(QStringLiteral("O"), 2, CVNMildTypeImportedFile);
    // The mark also puts O01 on the marked list. The list form counts that list but not All Tunes,
    // so O01 is "from 2 playlists" and O02, on P1 alone, "from 1 playlist".
    controller->addAudioMarkToMediaItemLocalData(two[0], 1.0, {});
    p1->addMediaItemsObject(two[0]);
    p1->addMediaItemsObject(two[1]);
    // A mixture gets the neutral title and two sections, permanent deletions before music library
    // imports, with the import note after the second.
    warn(two + imports, 0, 5, QStringLiteral("Delete Tunes"),
         QStringLiteral("Permanently Delete Tunes\n    'O01' (with one audiomark; from 2 playlists)"
                        "\n    'O02' (from 1 playlist)\n\nRemove Music Library Imports:") +
             lines(QStringLiteral("I"), 1, 3) + kRetrieval);
    warn(imports, 0, 3, QStringLiteral("Remove Music Library Imports"),
         QStringLiteral("Remove Music Library Imports:") + lines(QStringLiteral("I"), 1, 3) + kRetrieval);

    QString title = QStringLiteral("untouched");
    // With no songs the result is 0 even though 3 further lines are announced. The title is not
    // written, and a null message pointer is accepted.
    EXPECT_EQ(controller->doMediaItemsWarningForDelete({}, nullptr, &title, 3), 0u);
    EXPECT_EQ(title, QStringLiteral("untouched"));
    EXPECT_EQ(controller->mediaItemAudiomarkCountString(marked2), QStringLiteral("2 audiomarks"));
    // A song without marks gives a null string, not "0 audiomarks".
    EXPECT_TRUE(controller->mediaItemAudiomarkCountString(inOne).isNull());
}

// One node alone is described in a sentence; several nodes, or a folder with non-empty content,
// become a list. Folders count their direct children, and nested nodes appear with their path,
// such as 'F/P'.
TEST_F(PlaylistDeletion, PlaylistWarningTexts) {
    const auto warn = [&](const NodeList& nodes, bool deleteMild, bool expected, const QString& title,
                          const QString& message) {
        QString gotTitle = QStringLiteral("untouched"), gotMessage = QStringLiteral("untouched");
        EXPECT_EQ(controller->mediaPlaylistWarningForDelete(nodes, deleteMild, &gotMessage, &gotTitle), expected);
        EXPECT_EQ(gotTitle, title);
        EXPECT_EQ(gotMessage, message);
    };
    // An empty playlist needs no confirmation. Both texts are still written, as they come back
    // empty and not as "untouched".
    warn({playlist(QStringLiteral("Empty"))}, false, false, QString(), QStringLiteral(""));

    auto seven = playlist(QStringLiteral("Seven"));
    seven->addMediaItems(songs({"1", "2", "3", "4", "5", "6", "7"}));
    warn({seven}, false, true, QStringLiteral("Remove Playlist"),
         QStringLiteral("Playlist 'Seven' references 7 tunes. Remove it?") + kNotPermanent);

    auto f = folder(QStringLiteral("F"));
    auto inF = playlist(QStringLiteral("P"), f);
    inF->addMediaItems(songs({"a", "b", "c"}));
    // One folder was passed, but its playlist holds songs, so both get a line, the folder before
    // its content.
    warn({f}, false, true, QStringLiteral("Remove Playlists and Folders"),
         QStringLiteral("Remove the following non-empty playlists and folders:\n    'F' (one playlist)"
                        "\n    'F/P' (3 tunes)") +
             kNotPermanent);

    auto empties = folder(QStringLiteral("Empties"));
    playlist(QStringLiteral("e1"), empties);
    folder(QStringLiteral("e2"), empties);
    // Nothing in the folder holds songs, so a single sentence with the number of children is
    // enough.
    warn({empties}, false, true, QStringLiteral("Remove Playlist Folder"),
         QStringLiteral("Playlist folder 'Empties' contains 2 empty playlists or folders. Remove them?"));
    // In the list form the empty children e1 and e2 get no lines of their own; they appear only in
    // the count of their folder. The nodes keep the order in which they were passed.
    warn({empties, f}, false, true, QStringLiteral("Remove Playlists and Folders"),
         QStringLiteral("Remove the following non-empty playlists and folders:\n    'Empties' (2 playlists or folders)"
                        "\n    'F' (one playlist)\n    'F/P' (3 tunes)") +
             kNotPermanent);
    auto outer = folder(QStringLiteral("Outer"));
    folder(QStringLiteral("Inner"), outer);
    // With folders alone the title names only folders, and as no songs are involved the note about
    // them is missing.
    warn({outer, empties}, false, true, QStringLiteral("Remove Playlist Folders"),
         QStringLiteral("Remove the following non-empty playlists and folders:\n    'Outer' (one folder)"
                        "\n    'Empties' (2 playlists or folders)"));

    // With the songs: their warning first, then the nodes.
    auto small = playlist(QStringLiteral("Small"));
    small->addMediaItems(songs({"x", "y"}));
    // Deleting the songs as well always gives the list form here, even for one playlist, since the
    // song lines come in front of it.
    warn({small}, true, true, QStringLiteral("Remove Playlists, Folders, and Tunes"),
         QStringLiteral("Permanently Delete Tunes\n    'x' (from 1 playlist)\n    'y' (from 1 playlist)"
                        "\n\nRemove the following non-empty playlists and folders:\n    'Small' (2 tunes)") +
             kNotPermanent);
    // The flag has no effect if the subtree holds no songs: the text is the plain one for a folder
    // with empty content.
    warn({outer}, true, true, QStringLiteral("Remove Playlist Folder"),
         QStringLiteral("Playlist folder 'Outer' contains 1 empty playlists or folders. Remove them?"));
    // All Tunes deletes its songs whatever the flag.
    QString title, message;
    // The songs made so far are 7 in Seven, 3 in P and 2 in Small, hence the 12 tunes named below.
    EXPECT_TRUE(controller->mediaPlaylistWarningForDelete({allTunes()}, false, &message, &title));
    EXPECT_EQ(title, QStringLiteral("Remove Playlists, Folders, and Tunes"));
    // Song '1' is also in Seven, and that is the one list counted; All Tunes itself is not.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Permanently Delete Tunes\n    '1' (from 1 playlist)")));
    EXPECT_TRUE(message.contains(QStringLiteral("\n\nRemove the following non-empty playlists and folders:\n    '") +
                                 allTunes()->name() + QStringLiteral("' (12 tunes)")));
    // No nodes means nothing to confirm, whatever the flag, and a null message pointer is accepted
    // here as well.
    EXPECT_FALSE(controller->mediaPlaylistWarningForDelete({}, true, nullptr, &title));

    // Removing songs: from a playlist nothing to confirm; from All Tunes (or with no list) they are deleted.
    const SongList some = seven->mediaItems().mid(0, 2);
    title = QStringLiteral("untouched");
    // Songs taken off an ordinary playlist stay in the store, so there is no question and the
    // title is not even written.
    EXPECT_FALSE(controller->mediaPlaylistWarningForDeleteMediaItems(seven, some, false, nullptr, &title));
    EXPECT_EQ(title, QStringLiteral("untouched"));
    // With the flag set the same call is a real deletion and gets the songs' own warning.
    EXPECT_TRUE(controller->mediaPlaylistWarningForDeleteMediaItems(seven, some, true, nullptr, &title));
    EXPECT_EQ(title, QStringLiteral("Permanently Delete Tunes"));
    title.clear();
    // The marked list asks as well, although the flag is false, just as All Tunes and a missing
    // list do.
    EXPECT_TRUE(controller->mediaPlaylistWarningForDeleteMediaItems(marked(), some, false, nullptr, &title));
    EXPECT_TRUE(controller->mediaPlaylistWarningForDeleteMediaItems(nullptr, some, false, nullptr, &title));
    // An empty selection leaves nothing to confirm, even for All Tunes with the flag set.
    EXPECT_FALSE(controller->mediaPlaylistWarningForDeleteMediaItems(allTunes(), {}, true, nullptr, &title));
    // The indexes refer to the arranged list passed in; {0} picks one song, hence the title in the
    // singular.
    EXPECT_TRUE(controller->mediaPlaylistWithArrangedMediaItemsWarningForDeleteMediaItemsAtIndexes(
        allTunes(), allTunes()->mediaItems(), {0}, false, nullptr, &title));
    EXPECT_EQ(title, QStringLiteral("Permanently Delete Tune"));
}

// Folder F holds the folder Sub, with the playlist Deep in it, and the playlist Beside. The song
// "in both" is also in Keep, outside the subtree, which shows that neither the song nor the other
// playlist suffers.
TEST_F(PlaylistDeletion, DeletingAFolderDeletesItsSubtree) {
    auto f = folder(QStringLiteral("F"));
    auto sub = folder(QStringLiteral("Sub"), f);
    auto deep = playlist(QStringLiteral("Deep"), sub);
    auto beside = playlist(QStringLiteral("Beside"), f);
    auto keep = playlist(QStringLiteral("Keep"));
    const SongList s = songs({"in deep", "in both"});
    deep->addMediaItems(s);
    beside->addMediaItemsObject(s[1]);
    keep->addMediaItemsObject(s[1]);
    // Saved first, so that the deletion applies to objects already in the store.
    saveSync();

    // The roots and the fixed lists of the Tunes root stay.
    controller->mediaPlaylistDelete({f, playlistsRoot(), allTunes(), tunesRoot(), deep}, false);
    drain();
    // Once saved, a deleted node may simply have no context any more, so either sign is accepted.
    for (const auto& node : {f, sub, deep, beside})
        EXPECT_TRUE(node->isDeleted() || !node->managedObjectContext()) << node->name().toStdString();
    EXPECT_EQ(namesOf(controller->allMediaPlaylistsAndFolders()), (QStringList{playlistsRoot()->name(), "Keep"}));
    EXPECT_EQ(allTunes()->parent(), tunesRoot());
    EXPECT_EQ(titlesOf(allTunes()->mediaItems()), (QStringList{"in deep", "in both"})) << "songs stay";
    EXPECT_EQ(titlesOf(keep->mediaItems()), QStringList{"in both"});
    saveSync();
    // Reading from a fresh store shows that the deletion was written and not just made in memory.
    reopen();
    EXPECT_EQ(namesOf(controller->allMediaPlaylistsAndFolders()), (QStringList{playlistsRoot()->name(), "Keep"}));
    // Fetches by entity instead of walking the tree, so a node cut off from its parent but never
    // deleted would show up in the count. The total is 10, with 2 fixed lists under Tunes and 4
    // under iTunes.
    platform::FetchRequest all(CVNMediaPlaylist::kEntityName);
    EXPECT_EQ(*context()->countForFetchRequest(all), 3 + 2 + 4 + 1) << "three roots, six fixed lists and Keep";
}

// With the flag set the songs go from everywhere, not just from the deleted folder: "gone 1" is
// also in Keep and disappears there too, while "stays", which is only in Keep, remains.
TEST_F(PlaylistDeletion, DeletingWithTheSongs) {
    auto f = folder(QStringLiteral("F"));
    auto p = playlist(QStringLiteral("P"), f);
    auto keep = playlist(QStringLiteral("Keep"));
    const SongList s = songs({"gone 1", "gone 2"});
    auto stays = song(QStringLiteral("stays"));
    p->addMediaItems(s);
    keep->addMediaItems({s[0], stays});
    controller->mediaPlaylistDelete({f}, true);
    drain();
    EXPECT_EQ(titlesOf(record()->mediaItems()), QStringList{"stays"});
    EXPECT_EQ(titlesOf(allTunes()->mediaItems()), QStringList{"stays"});
    EXPECT_EQ(titlesOf(keep->mediaItems()), QStringList{"stays"});
    for (const auto& gone : s)
        EXPECT_TRUE(gone->isDeleted() || !gone->managedObjectContext());
}

// Taking a song off a playlist can delete it as well, if it is a music library import that was
// never fetched and holds nothing of the user's. The notes are what saves the second song here.
TEST_F(PlaylistDeletion, RemovingSongsFromLists) {
    auto p = playlist(QStringLiteral("P"));
    auto untouched = song(QStringLiteral("untouched"), CVNMildTypeMusicLibrary);
    untouched->setImportStatus(CVNImportStatusNotImported);
    auto withNotes = song(QStringLiteral("with notes"), CVNMildTypeMusicLibrary);
    withNotes->setImportStatus(CVNImportStatusNotImported);
    withNotes->setValueForKey(QStringLiteral("practise the bridge"), QStringLiteral("notes"));
    auto file = song(QStringLiteral("file"));
    p->addMediaItems({untouched, withNotes, file});
    EXPECT_FALSE(controller->mediaItemIsITunesImportThatCouldBeDeleted(untouched)) << "still in a playlist";

    // The third argument does not ask for the songs to be deleted; the last one, true here, lets
    // the untouched import go once no playlist holds it.
    controller->mediaPlaylistDeleteMediaItems(p, {untouched, withNotes, file}, false, true);
    drain();
    EXPECT_TRUE(p->mediaItems().isEmpty());
    EXPECT_EQ(titlesOf(allTunes()->mediaItems()), (QStringList{"with notes", "file"}))
        << "the untouched music-library song left its last playlist and went";

    // From All Tunes the songs go, whatever the flag; the positions form takes displayed rows.
    controller->mediaPlaylistWithArrangedMediaItemsDeleteMediaItemsAtIndexes(allTunes(), allTunes()->mediaItems(), {1},
                                                                             false);
    drain();
    EXPECT_EQ(titlesOf(record()->mediaItems()), QStringList{"with notes"});
    EXPECT_TRUE(file->isDeleted() || !file->managedObjectContext());

    // Each case starts from a song that could be deleted, a music library import not yet fetched,
    // without marks and in no playlist, and then changes one thing. The expected answer therefore
    // shows the effect of that one change.
    const struct {
        const char* what;
        std::function<void(const SongPtr&)> change;
        bool could;
    } cases[] = {
        {"untouched", [](const SongPtr&) {}, true},
        {"imported file", [](const SongPtr& s) { s->setMildTypeAsEnum(CVNMildTypeImportedFile); }, false},
        {"already imported", [](const SongPtr& s) { s->setImportStatus(CVNImportStatusNeedsAnalysis); }, false},
        {"has a mark", [&](const SongPtr& s) { controller->addAudioMarkToMediaItemLocalData(s, 1.0, {}); }, false},
        {"lyrics edited", [](const SongPtr& s) { s->setLyricsUserEditedAsBool(true); }, false},
        {"empty notes", [](const SongPtr& s) { s->setValueForKey(QStringLiteral(""), QStringLiteral("notes")); }, true},
        {"in a playlist", [&](const SongPtr& s) { p->addMediaItemsObject(s); }, false},
    };
    for (const auto& c : cases) {
        auto s = song(QString::fromUtf8(c.what), CVNMildTypeMusicLibrary);
        // Set before the change is applied, so that the case with another status can overwrite it.
        s->setImportStatus(CVNImportStatusNotImported);
        c.change(s);
        EXPECT_EQ(controller->mediaItemIsITunesImportThatCouldBeDeleted(s), c.could) << c.what;
    }
}

// The controller keeps at most one list of moving songs for each container, looked up by the
// container's address. A container without an entry, or a null one, gives no value.
TEST_F(PlaylistDeletion, MovingTable) {
    auto p = playlist(QStringLiteral("P"));
    auto q = playlist(QStringLiteral("Q"));
    const SongList s = songs({"a", "b"});
    EXPECT_FALSE(controller->objectsMovingInContainer(p.get()).has_value());
    EXPECT_FALSE(controller->objectsMovingInContainer(nullptr).has_value());
    controller->objectsAreMovingInContainer(SongList{s[0]}, p.get());
    EXPECT_EQ(controller->objectsMovingInContainer(p.get()), SongList{s[0]});
    // Entries are separate: what moves in P is not reported for Q.
    EXPECT_FALSE(controller->objectsMovingInContainer(q.get()).has_value());
    controller->objectsAreMovingInContainer(SongList{s[1]}, p.get());
    EXPECT_EQ(controller->objectsMovingInContainer(p.get()), SongList{s[1]}) << "replaced";
    // Passing no list ends the move and takes the entry away, so the container reads as it did
    // before the first call.
    controller->objectsAreMovingInContainer(std::nullopt, p.get());
    EXPECT_FALSE(controller->objectsMovingInContainer(p.get()).has_value());
}
