// Deleting playlist-tree nodes and songs, the confirmation texts that come before, and the table of songs that
// are being reordered inside a list.
#include "store/CVNMediaController.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "store/CVNPlaylistTreeSupport.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>

using namespace cvn_tree;

namespace {

using SongPtr = CVNMediaController::SongPtr;
using SongList = CVNMediaController::SongList;
using NodePtr = CVNMediaController::NodePtr;
using NodeList = CVNMediaController::NodeList;

// These texts are English lookup keys and are translated where they are used, so changing one here
// also needs its entry in the translations.
const QString kRetrieval = QStringLiteral("Music library imports can be imported again from the music library later.");
const QString kNotPermanent = QStringLiteral("Removal of a playlist does not permanently delete the referenced tunes.");
// Each %@ is filled in order. The two line formats differ in the space before the last part: the
// suffix from mediaItemPlaylistsCountWhenGT1 brings its own, the phrase from
// mediaPlaylistStringForChildCount doesn't.
const QString kLineWithSuffix = QStringLiteral("\n    '%@'%@");
const QString kLineWithPhrase = QStringLiteral("\n    '%@' %@");
const QString kParagraph = QStringLiteral("\n\n%@");
// Both limits have to be exceeded before a list is cut: more than 10 songs in that list and more
// than 20 in the whole message.
constexpr qsizetype kLinesBeforeCut = 10;
constexpr qsizetype kTotalForCut = 20;

qsizetype markCount(const CVNMediaItemLocalData& song) {
    return song.objectsForKey(QStringLiteral("audioMark")).size();
}
// Counts every list that holds the song, including the automatic ones. The phrases below subtract
// those.
qsizetype listCount(const CVNMediaItemLocalData& song) {
    return song.objectsForKey(QStringLiteral("playlists")).size();
}
QString number(qsizetype n) {
    return QString::number(qulonglong(n));
}
QString songTitle(const CVNMediaItemLocalData& song) {
    return song.title().toString();
}
// Callers may pass null for a text they don't need.
void store(QString* to, const QString& value) {
    if (to)
        *to = value;
}

} // namespace

// ----- phrases

QString CVNMediaController::mediaItemAudiomarkCountString(const SongPtr& song, bool showWith) {
    // A null string means that there are no marks, and the phrases below test for it with isNull.
    // An empty string would not do, as it is not null.
    if (!song)
        return {};
    const qsizetype n = markCount(*song);
    if (n == 0)
        return {};
    // A single mark is named without a number, so that the word fits into "and its audiomark".
    // Three marks give "and its 3 audiomarks".
    if (n == 1)
        return localized(showWith ? QStringLiteral("with one audiomark") : QStringLiteral("audiomark"));
    return fillFormat(localized(showWith ? QStringLiteral("with %u audiomarks") : QStringLiteral("%u audiomarks")),
                      {number(n)});
}

QString CVNMediaController::mediaItemAudiomarkCountString(const SongPtr& song) {
    QString phrase;
    cvnPerformBlockAndWait(song, [&] { phrase = mediaItemAudiomarkCountString(song, false); });
    return phrase;
}

QString CVNMediaController::doMediaItemDeletedMarksString(const SongPtr& song) {
    const QString marks = mediaItemAudiomarkCountString(song, false);
    // Returns an empty string and not a null one, so that it fills its place in the sentence with
    // nothing.
    return marks.isNull() ? QStringLiteral("") : fillFormat(localized(QStringLiteral("and its %@")), {marks});
}

QString CVNMediaController::mediaItemPlaylistsCountWhenGT1(const SongPtr& song) {
    if (!song)
        return {};
    const QString marks = mediaItemAudiomarkCountString(song, true);
    // One list is taken off the count for All Tunes. A song with two marks in three lists gives "
    // (with 2 audiomarks; from 2 playlists)", and one without marks that is only in All Tunes
    // gives an empty string.
    const qsizetype n = listCount(*song);
    QString lists;
    if (n >= 2) // All Tunes left out
        lists = fillFormat(localized(n - 1 < 2 ? QStringLiteral("from %lu playlist") : QStringLiteral("from %lu playlists")),
                           {number(n - 1)});
    if (marks.isNull() && lists.isNull())
        return QStringLiteral("");
    // The semicolon appears only when both parts exist. The leading space belongs to the result,
    // so callers put it directly behind the title.
    return fillFormat(QStringLiteral(" (%@%@%@)"),
                      {marks, !marks.isNull() && !lists.isNull() ? QStringLiteral("; ") : QString(), lists});
}

QString CVNMediaController::mediaItemRemoveFromPlaylistsAlert(const SongPtr& song, const QString& text) {
    if (!song)
        return text;
    const qsizetype n = listCount(*song);
    // A song in a single list leaves no user playlist, so the text goes back unchanged.
    if (n <= 1)
        return text;
    // Both automatic lists are left out: All Tunes always, the marked list when the song has marks.
    const qsizetype lists = song->valueForKey(QStringLiteral("audioMarkCount")).toLongLong() != 0 ? n - 2 : n - 1;
    if (lists <= 0)
        return text;
    // A marked song in All Tunes, the marked list and one playlist has n = 3, which leaves lists =
    // 1 and the singular sentence.
    const QString sentence =
        lists == 1 ? localized(QStringLiteral("The Tune will be removed from one playlist."))
                   : fillFormat(localized(QStringLiteral("The Tune will be removed from %lu playlists.")), {number(lists)});
    // A null text gives the sentence alone, without a blank line before it.
    return (text.isNull() ? QString() : text + QStringLiteral("\n\n")) + sentence;
}

QString CVNMediaController::mediaPlaylistStringForChildCount(const NodePtr& node) {
    if (!node)
        return {};
    // Only direct children are counted, not those in folders further down. An empty node gives a
    // null string.
    if (holdsNodes(node->playlistTypeAsEnum())) {
        const NodeList children = node->children();
        if (children.isEmpty())
            return {};
        if (children.size() == 1)
            return localized(children.first()->playlistTypeAsEnum() == CVNMediaPlaylistTypeFolder
                                 ? QStringLiteral("(one folder)")
                                 : QStringLiteral("(one playlist)"));
        return fillFormat(localized(QStringLiteral("(%lu playlists or folders)")), {number(children.size())});
    }
    const qsizetype songs = node->mediaItems().size();
    if (songs == 0)
        return {};
    if (songs == 1)
        return localized(QStringLiteral("(one tune)"));
    return fillFormat(localized(QStringLiteral("(%lu tunes)")), {number(songs)});
}

CVNMediaController::NodeList CVNMediaController::doMediaPlaylistGetDescendants(const NodePtr& node, bool nonEmptyOnly) {
    NodeList out;
    if (!node)
        return out;
    const int type = node->playlistTypeAsEnum();
    // A node that can't hold other nodes is its own only result, or none if it is empty and only
    // non-empty ones are wanted.
    if (!holdsNodes(type)) {
        if (!nonEmptyOnly || !node->mediaItems().isEmpty())
            out.append(node);
        return out;
    }
    const NodeList children = node->children();
    // A folder is listed before what it contains. Other nodes that hold nodes, such as the roots,
    // add only their contents. A folder counts as non-empty as soon as it has children, even if
    // these are all empty.
    if (type == CVNMediaPlaylistTypeFolder && (!nonEmptyOnly || !children.isEmpty()))
        out.append(node);
    for (const auto& child : children) {
        if (holdsNodes(child->playlistTypeAsEnum()))
            appendUnique(out, doMediaPlaylistGetDescendants(child, nonEmptyOnly));
        else if (!nonEmptyOnly || !child->mediaItems().isEmpty())
            appendUnique(out, child);
    }
    return out;
}

void CVNMediaController::doMediaPlaylistDelete(const NodePtr& node, SongList* mildToDelete) {
    if (!node)
        return;
    // Deletes nothing: it walks the subtree and gathers its songs, the children's first. A song
    // held by several lists is added once. With a null list there is nothing to gather.
    for (const auto& child : node->children())
        doMediaPlaylistDelete(child, mildToDelete);
    if (mildToDelete)
        appendUnique(*mildToDelete, node->mediaItems());
}

// ----- warnings

uint32_t CVNMediaController::doMediaItemsWarningForDelete(const SongList& songs, QString* warningMessage,
                                                          QString* warningTitle, uint32_t incomingCount) {
    // Returns how many songs the text covers, and zero means that no text was written.
    // `incomingCount` only adds to the total that decides whether long lists are cut.
    if (songs.isEmpty())
        return 0;
    SongList imports, others;
    // Music-library songs are kept apart, because they can be imported again while the others are
    // lost for good. The wording depends on this split.
    for (const auto& song : songs)
        (song->mildTypeAsEnum() == CVNMildTypeMusicLibrary ? imports : others).append(song);

    QString title, message;
    // A single song gets a sentence with its title, its marks and its playlists. Any larger
    // selection gets a list.
    if (imports.size() == 1 && others.isEmpty()) {
        const auto& song = imports.first();
        title = localized(QStringLiteral("Remove Music Library Import"));
        message = fillFormat(localized(QStringLiteral("Remove music library import '%@'%@?")),
                             {songTitle(*song), doMediaItemDeletedMarksString(song)}) +
                  fillFormat(kParagraph, {localized(kRetrieval)});
        message = mediaItemRemoveFromPlaylistsAlert(song, message);
    } else if (imports.isEmpty() && others.size() == 1) {
        const auto& song = others.first();
        title = localized(QStringLiteral("Permanently Delete Tune"));
        message = fillFormat(localized(QStringLiteral("Permanently delete '%@'%@?")),
                             {songTitle(*song), doMediaItemDeletedMarksString(song)});
        message = mediaItemRemoveFromPlaylistsAlert(song, message);
    } else {
        title = localized(imports.isEmpty()   ? QStringLiteral("Permanently Delete Tunes")
                          : others.isEmpty() ? QStringLiteral("Remove Music Library Imports")
                                             : QStringLiteral("Delete Tunes"));
        // With 12 own songs and 9 imports the total is 21, so the first list stops after ten lines
        // with "and 2 others." and the imports are shown in full. The 12 songs alone stay below
        // the limit and are all listed.
        const qsizetype total = imports.size() + others.size() + qsizetype(incomingCount);
        // Long lists stop after ten lines, with the number of the others.
        const auto appendLines = [&](const SongList& list) {
            for (qsizetype i = 0; i < list.size(); ++i) {
                message += fillFormat(kLineWithSuffix,
                                      {songTitle(*list[i]), mediaItemPlaylistsCountWhenGT1(list[i])});
                if (i + 1 == kLinesBeforeCut && total > kTotalForCut && list.size() > kLinesBeforeCut) {
                    message += fillFormat(localized(QStringLiteral("\nand %lu others.")),
                                          {number(list.size() - kLinesBeforeCut)});
                    break;
                }
            }
        };
        message = QStringLiteral("");
        if (!others.isEmpty()) {
            message += localized(QStringLiteral("Permanently Delete Tunes"));
            appendLines(others);
        }
        // The blank line before this heading is needed only when the other songs were listed above
        // it.
        if (!imports.isEmpty()) {
            message += fillFormat(QStringLiteral("%@%@"), {others.isEmpty() ? QStringLiteral("") : QStringLiteral("\n\n"),
                                                           localized(QStringLiteral("Remove Music Library Imports:"))});
            appendLines(imports);
            message += fillFormat(kParagraph, {localized(kRetrieval)});
        }
    }
    store(warningMessage, message);
    store(warningTitle, title);
    return uint32_t(imports.size() + others.size());
}

bool CVNMediaController::mediaPlaylistWarningForDelete(const NodeList& nodes, bool deleteMild,
                                                       QString* warningMessage, QString* warningTitle) {
    // Nothing is deleted here. The result says whether to ask at all: if the selection holds only
    // empty playlists and no songs are affected, it is false.
    if (nodes.isEmpty())
        return false;
    const auto any = nodes.first();
    qsizetype warned = 0;
    qsizetype listedCount = 0;
    cvnPerformBlockAndWait(any, [&] {
        const auto record = configDataForManagedObjectContext(any->managedObjectContext());
        const auto allTunes = record ? record->mediaPlaylistAllTunesOfType(CVNMediaPlaylistTypeAllTunes) : nullptr;
        QString message = QStringLiteral("");
        QString title;
        // Deleting All Tunes means deleting the songs in it, so that list brings up the song
        // warning even when `deleteMild` is false.
        if (deleteMild || (allTunes && nodes.contains(allTunes))) {
            SongList songs;
            for (const auto& node : nodes)
                doMediaPlaylistDelete(node, &songs);
            warned = doMediaItemsWarningForDelete(songs, &message, &title, 0);
        }
        // Nodes are gathered without repeats, so a playlist selected along with its folder is
        // listed once.
        NodeList listed;
        for (const auto& node : nodes)
            appendUnique(listed, doMediaPlaylistGetDescendants(node, true));
        listedCount = listed.size();
        // This short form is used only when no songs are deleted along with the node.
        if (warned == 0 && listed.size() == 1) {
            const auto& node = listed.first();
            // A folder that is the only entry can contain nothing but empty playlists and folders,
            // since any non-empty one would have been listed too. The sentence relies on that.
            if (node->playlistTypeAsEnum() == CVNMediaPlaylistTypeFolder) {
                title = localized(QStringLiteral("Remove Playlist Folder"));
                message = fillFormat(
                    localized(QStringLiteral("Playlist folder '%@' contains %lu empty playlists or folders. Remove them?")),
                    {doMediaPlaylistPath(node, true), number(node->children().size())});
            } else {
                title = localized(QStringLiteral("Remove Playlist"));
                message = fillFormat(localized(QStringLiteral("Playlist '%@' references %lu tunes. Remove it?")),
                                     {doMediaPlaylistPath(node, true), number(node->mediaItems().size())}) +
                          fillFormat(kParagraph, {localized(kNotPermanent)});
            }
        } else if (!listed.isEmpty()) {
            const qsizetype folders = std::count_if(listed.cbegin(), listed.cend(), [](const NodePtr& n) {
                return n->playlistTypeAsEnum() == CVNMediaPlaylistTypeFolder;
            });
            // True when at least one entry is not a folder. One folder and two playlists are
            // mixed, while two folders alone are not. The title and the closing note on referenced
            // tunes depend on it.
            const bool mixed = folders < listed.size();
            if (warned > 0)
                title = localized(mixed ? QStringLiteral("Remove Playlists, Folders, and Tunes")
                                        : QStringLiteral("Remove Playlist Folders and Tunes"));
            else
                title = localized(folders == 0 ? QStringLiteral("Remove Playlists")
                                  : mixed      ? QStringLiteral("Remove Playlists and Folders")
                                               : QStringLiteral("Remove Playlist Folders"));
            // The song warning may already stand in the message. This part is then added below it
            // after a blank line, and the title above covers both.
            message += fillFormat(QStringLiteral("%@%@"),
                                  {warned > 0 ? QStringLiteral("\n\n") : QStringLiteral(""),
                                   localized(QStringLiteral("Remove the following non-empty playlists and folders:"))});
            for (const auto& node : listed)
                message += fillFormat(kLineWithPhrase,
                                      {doMediaPlaylistPath(node, true), mediaPlaylistStringForChildCount(node)});
            if (mixed)
                message += fillFormat(kParagraph, {localized(kNotPermanent)});
        }
        store(warningMessage, message);
        store(warningTitle, title);
    });
    return listedCount + warned != 0;
}

bool CVNMediaController::mediaPlaylistWarningForDeleteMediaItems(const NodePtr& node, const SongList& songs,
                                                                 bool deleteMild, QString* warningMessage,
                                                                 QString* warningTitle) {
    if (songs.isEmpty())
        return false;
    // Without a node the first song decides which block the work runs in.
    const platform::ObjectPtr target = node ? platform::ObjectPtr(node) : platform::ObjectPtr(songs.first());
    bool confirm = false;
    cvnPerformBlockAndWait(target, [&] {
        // Leaving an ordinary playlist deletes nothing; leaving All Tunes or the marked list deletes the songs.
        const bool deleting = deleteMild || !node || isTunesRoot(node->parent());
        // The caller gets false and both texts stay as they were, since no song is lost.
        if (!deleting)
            return;
        confirm = doMediaItemsWarningForDelete(songs, warningMessage, warningTitle, 0) != 0;
    });
    return confirm;
}

// ----- deletions

void CVNMediaController::mediaPlaylistDelete(const NodeList& nodes, bool deleteMild) {
    if (nodes.isEmpty())
        return;
    // The first node provides the context for the whole selection, so it must not be null and the
    // others have to belong to the same context. Null entries further on are skipped.
    const auto context = nodes.first()->managedObjectContext();
    cvnPerformBlockAndWait(context, [&] {
        SongList songs;
        for (const auto& node : nodes) {
            // The roots and the fixed lists of the Tunes root stay; a node already gone with a deleted folder
            // needs nothing more.
            if (!node || node->isDeleted() || isTunesRoot(node) || isTunesRoot(node->parent()) ||
                isPlaylistsRoot(node))
                continue;
            // The songs have to be gathered before the node is deleted, because its subtree can't
            // be walked afterwards.
            if (deleteMild)
                doMediaPlaylistDelete(node, &songs);
            // The node is taken out of its parent first, so that the parent no longer lists a node
            // about to be deleted.
            node->setParent(nullptr);
            context->deleteObject(node); // the subtree goes with it
        }
        // Songs go after all the nodes. They were gathered without repeats across the selection,
        // so each is removed once even if several of the deleted lists held it. Option 2 removes
        // files and record.
        for (const auto& song : songs)
            removeImportedDataForMediaItemLocalData(song, 2);
        cvnSaveContextAsync(context);
    });
}

void CVNMediaController::mediaPlaylistDeleteMediaItems(const NodePtr& node, const SongList& songs, bool deleteMild,
                                                       bool deleteITunesMedia) {
    if (songs.isEmpty())
        return;
    const platform::ObjectPtr target = node ? platform::ObjectPtr(node) : platform::ObjectPtr(songs.first());
    cvnPerformBlockAndWait(target, [&] {
        // The same condition as in mediaPlaylistWarningForDeleteMediaItems. Both have to change
        // together, or songs would be deleted without the question being asked.
        const bool deleting = deleteMild || !node || isTunesRoot(node->parent());
        const auto context = node ? node->managedObjectContext() : songs.first()->managedObjectContext();
        if (node) {
            // Repeats are dropped before the node sees the songs.
            SongList unique;
            appendUnique(unique, songs);
            node->removeMediaItems(unique);
        }
        // After the removal, so that a music-library song that just left its last user playlist qualifies.
        for (const auto& song : songs)
            if (deleting || (deleteITunesMedia && doMediaItemIsITunesImportThatCouldBeDeleted(song)))
                removeImportedDataForMediaItemLocalData(song, 2);
        // Covers the changed list too when no song was deleted.
        cvnSaveContextAsync(context);
    });
}

// Answers whether a library song can go without losing anything the user made: it has no local
// import, no edited lyrics, no marks and no notes, and no list but All Tunes holds it. It reads
// the record directly, so it has to run in the song's block; the public variant below takes care
// of that.
bool CVNMediaController::doMediaItemIsITunesImportThatCouldBeDeleted(const SongPtr& song) {
    if (!song || song->mildTypeAsEnum() != CVNMildTypeMusicLibrary ||
        song->importStatus() != CVNImportStatusNotImported || song->lyricsUserEditedAsBool() ||
        markCount(*song) != 0)
        return false;
    // The test is for exactly one list. While a user playlist still holds the song there are two
    // or more, which is why the deletion above asks only after removing the song from its node.
    const auto lists = cvnRecordsForKey<CVNMediaPlaylist>(*song, QStringLiteral("playlists"));
    if (lists.size() != 1 || lists.first()->playlistTypeAsEnum() != CVNMediaPlaylistTypeAllTunes)
        return false;
    const QVariant notes = song->valueForKey(QStringLiteral("notes"));
    return platform::isNilOrNull(notes) || notes.toString().isEmpty();
}

bool CVNMediaController::mediaItemIsITunesImportThatCouldBeDeleted(const SongPtr& song) {
    bool could = false;
    cvnPerformBlockAndWait(song, [&] { could = doMediaItemIsITunesImportThatCouldBeDeleted(song); });
    return could;
}

// ----- songs being reordered

void CVNMediaController::objectsAreMovingInContainer(const std::optional<SongList>& objects,
                                                     const platform::Object* container) {
    // The key is a plain number and doesn't keep the container alive, so each entry has to be
    // cleared by a second call with nullopt. An empty song list is stored as an entry and is not
    // the same as clearing. The lock guards the table, which can be read from other threads.
    const quintptr key = objectDictionaryKey(container);
    std::lock_guard guard(m_objectsMovingLock);
    if (objects)
        m_objectsMovingPerContainer.insert(key, *objects);
    else
        m_objectsMovingPerContainer.remove(key);
}

std::optional<CVNMediaController::SongList>
CVNMediaController::objectsMovingInContainer(const platform::Object* container) {
    // Without a container, or without an entry for it, nothing is being reordered, and the result
    // is nullopt.
    if (!container)
        return std::nullopt;
    const quintptr key = objectDictionaryKey(container);
    std::lock_guard guard(m_objectsMovingLock);
    const auto it = m_objectsMovingPerContainer.constFind(key);
    if (it == m_objectsMovingPerContainer.cend())
        return std::nullopt;
    // The list is copied while the lock is still held, so the caller can go on using it after the
    // entry has been cleared.
    return it.value();
}
