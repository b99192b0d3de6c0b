/*
 * Drives whole import sessions, and a few single steps of them, against a store in a temporary
 * directory and checks the records, playlists, copies and result texts that come out. Questions
 * the import would put to the user go to a prompter that answers from a script, so a test sets the
 * script before it starts a session and reads afterwards what was shown. A session answers through
 * a callback on the main loop, and the fixture's run() waits for it and for the audio jobs behind
 * it. Runs within one test build on each other, because files imported earlier count as existing
 * later.
 */
#include "ImportFixture.h"

#include "store/CVNFileImport.h"
#include "store/TSLibraryImport.h"
#include "model/CVNManagedRecord.h"
#include "utilities/CVNPerformBlock.h"

namespace {

// Answers each prompt with the next scripted button title (and suppression box), recording what it showed.
class ScriptedPrompter : public CVNImportPrompter {
public:
    // Used up from the front, one entry for each prompt. An entry left over would answer the first
    // prompt of the next session, so tests assign a whole new list instead of appending.
    QList<std::pair<QString, bool>> script;
    // Grows over sessions until a test clears it, so counts of prompts are meaningful only after a
    // clear.
    QList<CVNImportPrompt> shown;
    void showPrompt(const CVNImportPrompt& prompt, Answer answer) override {
        shown.append(prompt);
        // With the script used up the answer is Cancel, so a prompt a test did not foresee ends
        // the session instead of leaving it waiting.
        const auto [title, suppressed] = script.isEmpty() ? std::pair{QStringLiteral("Cancel"), false} : script.takeFirst();
        // The answer is the position of the title among this prompt's buttons, which change with
        // the situation: Skip is 3 in Replace, Cancel, Keep Both, Skip, Add. A title the prompt
        // does not offer gives -1. The answer is given before showPrompt returns.
        answer(prompt.buttons.indexOf(title), suppressed);
    }
};

} // namespace

// Sets up an import with a scripted prompter and one folder whose files it may delete. Subclass
// tests reach the store through the helpers below, which look playlists up by parent and name.
struct FileImport : ImportFixture {
    using NodePtr = CVNMediaController::NodePtr;
    // Shared with the import through its options, so a script set here after the import was
    // created still reaches it.
    std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
    CVNFileImport::Ptr files;
    QString tmp;

    void SetUp() override {
        ImportFixture::SetUp();
        tmp = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        CVNFileImport::Options o;
        o.prompter = prompter;
        // The one folder in which sources may be deleted. Files made under music() lie outside it,
        // and the deletion test relies on that contrast.
        o.deletableSourceFolders = {tmp};
        files = CVNFileImport::create(controller, o);
    }
    void TearDown() override {
        files.reset();
        ImportFixture::TearDown();
    }
    // Runs a session to its completion and lets the audio jobs finish.
    QVariantMap run(const QStringList& paths, const NodePtr& target, quint64 flags = 0) {
        QVariantList urls;
        for (const QString& p : paths)
            urls.append(QUrl::fromLocalFile(p));
        std::optional<QVariantMap> results;
        // The local is captured by reference, so the wait below has to come before the method
        // returns.
        files->importFileURLs(urls, target, CVNMildTypeImportedFile, flags, [&](const QVariantMap& r) { results = r; });
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return results.has_value(); }));
        // The results may arrive while audio jobs are still tracked. Waiting for them keeps one
        // run from reaching into the next and lets tests look at the files straight away.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return importer->numberOfTrackedJobs() == 0; }));
        drainImports();
        return results.value_or(QVariantMap());
    }
    // A missing key or a value of another type gives an empty map, so a lookup in it finds nothing
    // rather than failing.
    static QMap<QUrl, QVariant> mapOf(const QVariantMap& results, const QString& key) {
        return results.value(key).value<QMap<QUrl, QVariant>>();
    }
    // Gives a null node when the parent has no such child, which the tests use to check that
    // something was not created. The type is asked for only where a folder and a playlist of the
    // same name have to be told apart.
    NodePtr child(const NodePtr& parent, const QString& name, int* type = nullptr) {
        return controller->mediaPlaylistWithParent(parent, name, type);
    }
    QStringList songTitles(const NodePtr& list) {
        QStringList titles;
        for (const auto& s : cvnRecordsForKey<CVNMediaItemLocalData>(*list, QStringLiteral("mediaItems")))
            titles.append(s->itemTitle());
        // Sorted so that the expected lists do not depend on the order in which the songs were
        // added.
        titles.sort();
        return titles;
    }
    NodePtr folderNode(const QString& name) { return controller->mediaPlaylistCreateFolderWithName(name, {}); }
    NodePtr playlistNode(const QString& name) { return controller->mediaPlaylistCreateWithName(name, {}); }
};

TEST_F(FileImport, FolderTreesByImportFlags) {
    const QString drop = dir.filePath(QStringLiteral("drop"));
    // Makes a tree with songs at two depths: a1 and a2 in A, s1 in A/Sub, and b1 in B. An empty
    // path from toneAt means the file could not be made.
    for (const char* f : {"A/a1.mp3", "A/a2.mp3", "A/Sub/s1.mp3", "B/b1.mp3"})
        ASSERT_FALSE(toneAt(QDir(drop).filePath(QString::fromLatin1(f))).isEmpty());
    const QString a = QDir(drop).filePath(QStringLiteral("A")), b = QDir(drop).filePath(QStringLiteral("B"));

    // Flags 0, or a playlist as the target: folders are ignored.
    auto f0 = folderNode(QStringLiteral("F0"));
    // No script is set for this run, the next one or the one into F2, so a prompt would be
    // answered with Cancel. The two ignored runs must therefore leave the store without these
    // songs, or the lists under F2 would come out short.
    run({a}, f0, 0);
    EXPECT_FALSE(child(f0, QStringLiteral("A")));
    auto p0 = playlistNode(QStringLiteral("P0"));
    run({a}, p0, CVNImportFlagFolderPlaylist);
    EXPECT_TRUE(songTitles(p0).isEmpty());

    // Bit 2: each folder holds a same-named playlist of its files, its subfolders nested folders.
    auto f2 = folderNode(QStringLiteral("F2"));
    run({a}, f2, CVNImportFlagFolderPlaylist);
    // Starts at a value that is neither expected type, so a lookup that leaves it untouched cannot
    // pass for a match.
    int type = -1;
    // The same name appears twice on the way down: the folder F2/A holds the playlist F2/A/A, and
    // likewise F2/A/Sub holds F2/A/Sub/Sub. The type tells which of the two was found.
    auto fa = child(f2, QStringLiteral("A"), &type);
    ASSERT_TRUE(fa);
    EXPECT_EQ(type, CVNMediaPlaylistTypeFolder);
    auto pa = child(fa, QStringLiteral("A"), &type);
    ASSERT_TRUE(pa);
    EXPECT_EQ(type, CVNMediaPlaylistTypePlaylist);
    EXPECT_EQ(songTitles(pa), (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
    auto sub = child(fa, QStringLiteral("Sub"), &type);
    ASSERT_TRUE(sub);
    EXPECT_EQ(type, CVNMediaPlaylistTypeFolder);
    auto psub = child(sub, QStringLiteral("Sub"));
    ASSERT_TRUE(psub);
    EXPECT_EQ(songTitles(psub), QStringList{QStringLiteral("s1")});

    // Bit 4: a folder with a playlist of the directory's own files; two folders both get theirs.
    // The files are in the store already: their existing songs are added to the new playlists.
    prompter->script = {{QStringLiteral("Add"), true}};
    // The one scripted answer has the box ticked, so it has to serve for a1, a2 and b1 alike.
    auto f4 = folderNode(QStringLiteral("F4"));
    run({a, b}, f4, CVNImportFlagDirectoryPlaylists);
    auto fa4 = child(f4, QStringLiteral("A"));
    ASSERT_TRUE(fa4);
    auto pa4 = child(fa4, QStringLiteral("A"));
    ASSERT_TRUE(pa4);
    EXPECT_EQ(songTitles(pa4), (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
    EXPECT_FALSE(child(fa4, QStringLiteral("Sub"))) << "its subdirectories are not imported";
    // B was dropped next to A, so its node hangs directly under F4 and not inside A.
    auto fb4 = child(f4, QStringLiteral("B"));
    ASSERT_TRUE(fb4);
    ASSERT_TRUE(child(fb4, QStringLiteral("B")));
    EXPECT_EQ(songTitles(child(fb4, QStringLiteral("B"))), QStringList{QStringLiteral("b1")});

    // Loose files on a folder with bit 2 go into a playlist named like that folder.
    prompter->script = {{QStringLiteral("Add"), true}};
    // A ticked box lasts for its own session, so the answer had to be scripted again for this one.
    auto loose = folderNode(QStringLiteral("Loose"));
    run({QDir(a).filePath(QStringLiteral("a1.mp3"))}, loose, CVNImportFlagFolderPlaylist);
    auto ploose = child(loose, QStringLiteral("Loose"));
    ASSERT_TRUE(ploose);
    EXPECT_EQ(songTitles(ploose), QStringList{QStringLiteral("a1")});
}

TEST_F(FileImport, LinksBackIntoTheDroppedTreeAreFollowedOnce) {
    const QString drop = dir.filePath(QStringLiteral("loop/Top"));
    const QString other = dir.filePath(QStringLiteral("loop/Other"));
    for (const QString& f : {drop + QStringLiteral("/top.mp3"), drop + QStringLiteral("/Sub/sub.mp3"),
                             other + QStringLiteral("/other.mp3")})
        ASSERT_FALSE(toneAt(f).isEmpty());
    // A relative target is resolved from the directory that holds the link. Self therefore points
    // to Top itself, and Sub/Up one level up, to Top again. Followed without a memory of the
    // folders already visited, either would lead round without end.
    ASSERT_TRUE(QFile::link(QStringLiteral("."), drop + QStringLiteral("/Self")));
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), drop + QStringLiteral("/Sub/Up")));
    ASSERT_TRUE(QFile::link(other, drop + QStringLiteral("/Sub/Elsewhere"))); // a folder not seen yet: followed

    prompter->script = {{QStringLiteral("Add"), true}};
    auto into = folderNode(QStringLiteral("Into"));
    // The walk has to enter Elsewhere through its link, as the folder Other was not dropped
    // itself.
    run({drop}, into, CVNImportFlagFolderPlaylist);
    // Taken from the whole store and not from one playlist, so a second record made through a link
    // would appear as a repeated title.
    QStringList all;
    for (const auto& s : controller->allMediaItemLocalDataInSortOrder(1, true).value_or(QList<SongPtr>()))
        all.append(s->itemTitle());
    all.sort();
    EXPECT_EQ(all, (QStringList{QStringLiteral("other"), QStringLiteral("sub"), QStringLiteral("top")}));
    auto top = child(into, QStringLiteral("Top"));
    ASSERT_TRUE(top);
    EXPECT_FALSE(child(top, QStringLiteral("Self")));
    // A child called Top is expected, since the folder's own playlist has its name. What must not
    // exist is a Top that has a Sub in it, which would mean the tree was entered again through a
    // link.
    EXPECT_FALSE(child(top, QStringLiteral("Top")) && child(child(top, QStringLiteral("Top")), QStringLiteral("Sub")));
}

TEST_F(FileImport, SideFilesPairWithTheMediaFilesOfTheirStem) {
    const QString d = dir.filePath(QStringLiteral("pair"));
    QStringList paths;
    for (const char* f : {"Song.mp3", "Song.m4a", "Song.txt", "Song.vlcfg", "Notes.txt", "Backup.JSON", "cover.jpg"}) {
        const QString p = QDir(d).filePath(QString::fromLatin1(f));
        const QString ext = QFileInfo(p).suffix();
        // The audio names get a real tone and the others a few bytes of text. The two comparisons
        // together form the condition, because || binds more tightly than the conditional
        // operator.
        ASSERT_TRUE(ext == QStringLiteral("mp3") || ext == QStringLiteral("m4a") ? !toneAt(p).isEmpty()
                                                                                 : writeFile(p, "text"));
        paths.append(p);
    }
    QVariantList urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    // A plain string and a file that does not exist go in along with the rest. Neither may end up
    // in the lists, which the exact sizes and contents below check.
    urls.append(QStringLiteral("not a URL"));
    urls.append(QUrl::fromLocalFile(QDir(d).filePath(QStringLiteral("missing.mp3"))));
    QMap<QUrl, QVariantMap> extra;
    QList<QUrl> order, lyrics, configs;
    // Calls the sorting step by itself: it fills the map and the three lists passed in, and no
    // session is started, so there is no main loop to wait for.
    files->getImportMediaItemURLs(urls, {}, CVNMildTypeImportedFile, 0, {}, extra, order, lyrics, configs);
    const QUrl txt = QUrl::fromLocalFile(QDir(d).filePath(QStringLiteral("Song.txt")));
    const QUrl cfg = QUrl::fromLocalFile(QDir(d).filePath(QStringLiteral("Song.vlcfg")));
    // The two media files are Song.mp3 and Song.m4a. They share a stem, so the one Song.txt and
    // the one Song.vlcfg are attached to both of them.
    ASSERT_EQ(order.size(), 2);
    for (const QUrl& media : order) {
        EXPECT_EQ(extra.value(media).value(kCVNExtraInfoLyricsURL).toUrl(), txt);
        EXPECT_EQ(extra.value(media).value(kCVNExtraInfoVlcfgURL).toUrl(), cfg);
        EXPECT_EQ(extra.value(media).value(kCVNExtraInfoMildType).toUInt(), 1u);
    }
    // A side file that found its song is not listed a second time, so only Notes.txt is left here.
    // The picture appears in none of the lists.
    EXPECT_EQ(lyrics, QList<QUrl>{QUrl::fromLocalFile(QDir(d).filePath(QStringLiteral("Notes.txt")))});
    // The extension is in capitals, so it has to be recognised without regard to case.
    EXPECT_EQ(configs, QList<QUrl>{QUrl::fromLocalFile(QDir(d).filePath(QStringLiteral("Backup.JSON")))});
}

TEST_F(FileImport, AnsweringTheFileExistsPrompt) {
    const QString x = toneAt(music(QStringLiteral("X.mp3")));
    const QString y = toneAt(music(QStringLiteral("Y.mp3")));
    const QString z = toneAt(music(QStringLiteral("Z.mp3")));
    // A first import without a target, so that all three files exist in the store when the cases
    // below bring them in again.
    run({x, y, z}, {});
    auto target = playlistNode(QStringLiteral("Target"));
    // Finds a song by the place its copy would take, worked out from the source path, and so finds
    // the record of the first import and not one of the later copies.
    const auto existing = [&](const QString& path) {
        return controller->mediaItemLocalDataFromPath(CVNFileImport::outputURLForMedia(QUrl::fromLocalFile(path), 1, {}).toLocalFile());
    };
    auto songX = existing(x);
    ASSERT_TRUE(songX);

    const struct {
        const char* what;
        QList<std::pair<QString, bool>> script;
        // One prompt when the box is ticked, as the answer then covers the remaining files, and
        // three when it is not.
        int prompts;
        QList<qint64> codes; // per file X, Y, Z: 17, 89, 0 a new song, -1 no entry
        bool cancelled;
        // What the controller still holds after the session. The row that follows the Keep Both
        // answer ends at Ask, so an answer remembered in one session does not last into the next.
        quint64 remembered;
    } cases[] = {
        {"Replace, remembered", {{QStringLiteral("Replace"), true}}, 1, {17, 17, 17}, false, CVNImportAllOptionReplace},
        {"Add, remembered", {{QStringLiteral("Add"), true}}, 1, {17, 17, 17}, false, CVNImportAllOptionAddExisting},
        {"Skip, remembered", {{QStringLiteral("Skip"), true}}, 1, {89, 89, 89}, false, CVNImportAllOptionSkip},
        {"Keep Both, remembered", {{QStringLiteral("Keep Both"), true}}, 1, {0, 0, 0}, false, CVNImportAllOptionKeepBoth},
        {"Skip without the box asks again",
         {{QStringLiteral("Skip"), false}, {QStringLiteral("Skip"), false}, {QStringLiteral("Replace"), false}},
         3, {89, 89, 17}, false, CVNImportAllOptionAsk},
        {"Cancel remembers nothing and ends the session", {{QStringLiteral("Cancel"), true}}, 1, {89, -1, -1}, true,
         CVNImportAllOptionAsk},
    };
    // The rows import the same three files over and over. Keep Both adds copies under new names,
    // so X, Y and Z go on existing and the rows after it are still asked about them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompter->shown.clear();
        prompter->script = c.script;
        const auto results = run({x, y, z}, target);
        EXPECT_EQ(prompter->shown.size(), c.prompts);
        EXPECT_EQ(controller->importAllOption(), c.remembered);
        EXPECT_EQ(results.value(kCVNImportResultsKeyCancelled).toBool(), c.cancelled);
        const auto media = mapOf(results, kCVNImportResultsKeyMediaItems);
        const QStringList paths{x, y, z};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const QUrl url = QUrl::fromLocalFile(paths[i]);
            // After Cancel the file that was asked about has an entry with its code, but the
            // session never got to the other two, so they have none: 89, -1, -1.
            if (c.codes[i] < 0) {
                EXPECT_FALSE(media.contains(url));
            } else if (c.codes[i] == 0) {
                // Keep Both gives an entry that holds a song and not an error. The sources are
                // named X, Y and Z, so a dash in the name of the copy can only have come from the
                // new name it was given.
                const auto song = CVNFileImport::songOf(media.value(url));
                ASSERT_TRUE(song);
                EXPECT_TRUE(song->itemTitle().contains(QStringLiteral(" - Copy "))) << song->itemTitle().toStdString();
                EXPECT_TRUE(QFileInfo(song->cachedAudioDataURLAsPath()).completeBaseName().contains(QLatin1Char('-')));
            } else {
                // Replace and Add both report 17 for a file that was there already, so the code
                // alone does not tell them apart.
                EXPECT_TRUE(CVNFileImport::isPOSIXError(media.value(url), c.codes[i]));
            }
        }
    }
    // "Add" reported the existing song and put it in the target.
    EXPECT_TRUE(songTitles(target).contains(QStringLiteral("X")));

    // What the prompt shows with several files and a playlist target, and with one file alone.
    prompter->shown.clear();
    // Two answers without the box, one for each file, so that both prompts are served.
    prompter->script = {{QStringLiteral("Skip"), false}, {QStringLiteral("Skip"), false}};
    run({x, y}, target);
    ASSERT_FALSE(prompter->shown.isEmpty());
    // Refers to an entry inside the list, so everything about it has to be checked before the list
    // is cleared below.
    const auto& many = prompter->shown.first();
    EXPECT_EQ(many.title, QStringLiteral("File Exists"));
    EXPECT_EQ(many.buttons, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel"), QStringLiteral("Keep Both"),
                                         QStringLiteral("Skip"), QStringLiteral("Add")}));
    EXPECT_EQ(many.message, QStringLiteral("The file 'X.mp3' you are importing already exists with title 'X'.\n\n"
                                           "Replace the existing file? Keep both? Skip this file? "
                                           "Add the existing file to playlist 'Target'?"));
    EXPECT_EQ(many.suppressionText, QStringLiteral("Apply to all existing files."));
    prompter->shown.clear();
    prompter->script = {{QStringLiteral("Cancel"), false}};
    // A single file and no target. Without other files there is nothing to skip to or to apply an
    // answer to, so Skip and the box are gone, and without a playlist there is no Add.
    run({x}, {});
    ASSERT_EQ(prompter->shown.size(), 1);
    EXPECT_EQ(prompter->shown.first().buttons,
              (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel"), QStringLiteral("Keep Both")}));
    EXPECT_TRUE(prompter->shown.first().suppressionText.isEmpty());
}

TEST_F(FileImport, SummaryTexts) {
    // Makes n made-up URLs, f1.mp3 to fn.mp3. No files are needed, since the text uses just their
    // names.
    const auto urls = [](int n) {
        QList<QUrl> out;
        for (int i = 1; i <= n; ++i)
            out.append(QUrl::fromLocalFile(QStringLiteral("/m/f%1.mp3").arg(i)));
        return out;
    };
    // The caller supplies the wording with a place for the number, so this function does not
    // choose between singular and plural: one success gives "1 media files." here, while the whole
    // session further down says "1 media file."
    const QString ok = QStringLiteral("Successfully imported %lu media files.");
    const QString failed = QStringLiteral("Failed to import the following media files:");
    const struct {
        QString before;
        quint64 successes;
        int failures;
        QString expected;
    } cases[] = {
        {{}, 2, 0, QStringLiteral("Successfully imported 2 media files.")},
        {{}, 0, 1, QStringLiteral("Failed to import the following media files:\n    f1.mp3")},
        {QStringLiteral("Before"), 1, 4,
         QStringLiteral("Before\n\nSuccessfully imported 1 media files.\n\nFailed to import the following media "
                        "files:\n    f1.mp3\n    f2.mp3\n    f3.mp3\n    f4.mp3")},
        {{}, 0, 5,
         QStringLiteral("Failed to import the following media files:\n    f1.mp3\n    f2.mp3\n    f3.mp3\n\nand 2 others.")},
        {QStringLiteral("Kept"), 0, 0, QStringLiteral("Kept")},
    };
    // Parts are joined by an empty line, and a part with a count of zero is left out. Four
    // failures are all named, while five give three names and a remainder: 3 + 2 = 5. With nothing
    // to add, the earlier text comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(CVNFileImport::importAddToResults(c.before, c.successes, ok, urls(c.failures), failed), c.expected);

    // A whole session: one song, a lyrics file that matches none, a settings file the (absent) backup service refuses.
    const QString song = toneAt(music(QStringLiteral("Fine.mp3")));
    const QString notes = music(QStringLiteral("Notes.txt"));
    const QString settings = music(QStringLiteral("Settings.vlcfg"));
    ASSERT_TRUE(writeFile(notes, "words"));
    ASSERT_TRUE(writeFile(settings, "{}"));
    const auto results = run({song, notes, settings}, {});
    EXPECT_EQ(results.value(kCVNImportResultsKeyResultSummaryTitle).toString(), QStringLiteral("Import Results"));
    EXPECT_EQ(results.value(kCVNImportResultsKeyResultSummaryDesc).toString(),
              QStringLiteral("Successfully imported 1 media file.\n\nFailed to import the following lyrics files:\n"
                             "    Notes.txt\n\nFailed to import the following configuration files:\n    Settings.vlcfg"));
    // Side files that fail are counted under their own keys, so the media count stays at zero
    // although the summary lists two failures.
    EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 0u);
    EXPECT_EQ(results.value(kCVNImportResultsKeyLyricsErrorCount).toULongLong(), 1u);
    EXPECT_EQ(results.value(kCVNImportResultsKeyConfigErrorCount).toULongLong(), 1u);
    EXPECT_EQ(controller->importPercentDone(), 1.0);

    // An empty session: no summary, all counts 0, the session number raised twice.
    const quint64 before = controller->importSession();
    const auto empty = run({}, {});
    // Asks for the key and not for its text, as an empty summary would be something else than none
    // at all.
    EXPECT_FALSE(empty.contains(kCVNImportResultsKeyResultSummaryDesc));
    EXPECT_FALSE(empty.value(kCVNImportResultsKeyCancelled).toBool());
    EXPECT_EQ(empty.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 0u);
    EXPECT_EQ(controller->importSession(), before + 2);
}

TEST_F(FileImport, CorruptAndUnreadableFilesLeaveNothingBehind) {
    const QString corrupt = music(QStringLiteral("Corrupt.mp3"));
    // Has the name of a song but no audio in it, so the failure has to come from opening it and
    // not from its extension.
    ASSERT_TRUE(writeFile(corrupt, QByteArray(8192, '\x5a')));
    const QString unreadable = music(QStringLiteral("Unreadable.mp3"));
    ASSERT_TRUE(QFile::link(music(QStringLiteral("nowhere/gone.mp3")), unreadable)); // a link to nothing
    const qsizetype songsBefore = controller->configData()->mediaItems().size();
    for (const QString& path : {corrupt, unreadable}) {
        SCOPED_TRACE(path.toStdString());
        std::optional<QVariantMap> outcome;
        // The file is handed to the import step directly, without importFileURLs, so the test
        // begins the session itself.
        files->importSessionInit();
        files->importMediaAtURL(QUrl::fromLocalFile(path), {{kCVNExtraInfoMildType, 1}}, 0,
                                [&](const QVariantMap& o, const QVariantMap&) { outcome = o; });
        // Checked without turning the main loop, so for these two files the outcome has to arrive
        // before the call returns. The first ASSERT also guards the access to the outcome after
        // it.
        ASSERT_TRUE(outcome);
        const auto error = CVNFileImport::errorOf(outcome->value(kCVNImportResultsKeyMediaItems));
        ASSERT_TRUE(error);
        // The domain tells the two failures apart: the corrupt file is refused by the media side,
        // the dangling link by the file system.
        EXPECT_EQ(error->domain, path == corrupt ? kCVNAVFoundationErrorDomain : platform::Error::kPOSIXDomain);
    }
    // Through the pipeline the corrupt file is listed as failed.
    const auto results = run({corrupt}, {});
    EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 1u);
    EXPECT_TRUE(results.value(kCVNImportResultsKeyResultSummaryDesc).toString().contains(QStringLiteral("Corrupt.mp3")));
    // The count was taken before the direct calls, so this covers both those and the run through
    // the pipeline.
    EXPECT_EQ(controller->configData()->mediaItems().size(), songsBefore);
    EXPECT_EQ(filesIn(offline()), QStringList());
}

TEST_F(FileImport, TypesTheCopierRefusesAreFailuresNotSongs) {
    // Audio that opens as media, under extensions the copier does not bring in.
    const QString aac = music(QStringLiteral("Raw.aac"));
    // The audio stream is copied unchanged into a bare ADTS file. Whether ffmpeg managed it shows
    // in the check that the file exists.
    vtest::audio::runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                     QStringLiteral("-i"), vtest::audio::toneFile(QStringLiteral("m4a")),
                                                     QStringLiteral("-c"), QStringLiteral("copy"),
                                                     QStringLiteral("-f"), QStringLiteral("adts"), aac});
    ASSERT_TRUE(QFileInfo::exists(aac));
    const QString m4b = music(QStringLiteral("Book.m4b"));
    // Byte for byte the same kind of file as Good.m4a below, under another extension, so the
    // refusal can only be due to the name.
    ASSERT_TRUE(QFile::copy(vtest::audio::toneFile(QStringLiteral("m4a")), m4b));
    const QString good = toneAt(music(QStringLiteral("Good.m4a")));
    const qsizetype songsBefore = controller->configData()->mediaItems().size();
    const auto results = run({aac, m4b, good}, {});
    // The refused files have to show up as errors and by name. Audio that can be opened is not
    // enough to count as imported.
    EXPECT_EQ(results.value(kCVNImportResultsKeyMediaErrorCount).toULongLong(), 2u);
    const QString summary = results.value(kCVNImportResultsKeyResultSummaryDesc).toString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Raw.aac")) && summary.contains(QStringLiteral("Book.m4b")))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("imported 3"))) << summary.toStdString();
    EXPECT_EQ(controller->configData()->mediaItems().size(), songsBefore + 1);
    // A record made before the copier refused its file would still be here with another status.
    for (const auto& s : controller->configData()->mediaItems())
        EXPECT_EQ(s->importStatus(), CVNImportStatusNeedsAnalysis) << "no dead record";
}

TEST_F(FileImport, DeletingSourcesOnlyInOurFoldersAndOnlyAfterACopy) {
    // The four files differ in the two things that decide about deletion: whether they lie in the
    // deletable folder and whether their import succeeds. Download.txt shares its stem with
    // Download.mp3 and so travels with it as its lyrics.
    const QString inTmp = toneAt(QDir(tmp).filePath(QStringLiteral("Download.mp3")));
    const QString inMusic = toneAt(music(QStringLiteral("Mine.mp3")));
    const QString brokenInTmp = QDir(tmp).filePath(QStringLiteral("Broken.mp3"));
    ASSERT_TRUE(writeFile(brokenInTmp, QByteArray(4096, 'b')));
    const QString lyricsInTmp = QDir(tmp).filePath(QStringLiteral("Download.txt"));
    ASSERT_TRUE(writeFile(lyricsInTmp, "words"));
    // The record that says the copy is in place is stored before the source goes.
    std::optional<bool> sourceThereWhenStored;
    // Looks at each save and notes, the first time the record of Download.mp3 says the copy is
    // there, whether the source still exists. Later saves are ignored, since by then the source
    // may rightly be gone. The optional stays empty if no such save came, and the comparison below
    // then fails too.
    const auto token = whenSaved([&](const QList<SongPtr>& written) {
        for (const auto& s : written)
            if (!sourceThereWhenStored && s->importStatus() == CVNImportStatusNeedsAnalysis &&
                QFileInfo(s->cachedAudioDataURLAsPath()).fileName() == QStringLiteral("Download.mp3"))
                sourceThereWhenStored = QFileInfo::exists(inTmp);
    });
    // The flag asks for deletion for the whole session, so what is spared is decided file by file.
    run({inTmp, inMusic, brokenInTmp, lyricsInTmp}, {}, CVNImportFlagDeleteSources);
    EXPECT_EQ(sourceThereWhenStored, std::optional<bool>(true));
    EXPECT_FALSE(QFileInfo::exists(inTmp)) << "copied, then removed";
    EXPECT_FALSE(QFileInfo::exists(lyricsInTmp)) << "attached, then removed";
    EXPECT_TRUE(QFileInfo::exists(inMusic)) << "the user's own file stays";
    EXPECT_TRUE(QFileInfo::exists(brokenInTmp)) << "a failed import removes nothing";
    auto song = controller->mediaItemLocalDataFromPath(QDir(offline()).filePath(QStringLiteral("Download.mp3")));
    ASSERT_TRUE(song);
    EXPECT_TRUE(QFileInfo::exists(song->cachedAudioDataURLAsPath()));
    // The text was taken into the record, so nothing is lost with the deleted lyrics file.
    EXPECT_EQ(song->valueForKey(QStringLiteral("lyrics")).toString(), QStringLiteral("words"));
}

TEST_F(FileImport, SameNamedFilesOfOneSessionEachGetTheirOwnCopy) {
    // Two folders each with an "01.mp3" of different bytes, dropped together with the sources to be deleted.
    const QString a = toneAt(QDir(tmp).filePath(QStringLiteral("A/01.mp3")));
    const QString b = toneAt(QDir(tmp).filePath(QStringLiteral("B/01.mp3")));
    const QString c = toneAt(QDir(tmp).filePath(QStringLiteral("C/01.mp3")));
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || c.isEmpty());
    QMap<QString, QByteArray> bytes;
    for (const QString& p : {a, b, c}) {
        QFile file(p);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The size of the map drives both the length and the letter, and it grows with the insert
        // below: 64 bytes of a, then 96 of b, then 128 of c. The bytes go on the end of the tone,
        // so the files still open as MP3 but can be told apart.
        file.write(QByteArray(64 + 32 * bytes.size(), char('a' + bytes.size())));
        file.close();
        bytes.insert(p, contents(p));
    }
    // The sources are deleted in this run, so the comparisons below use the contents read
    // beforehand.
    const auto results = run({a, b, c}, {}, CVNImportFlagDeleteSources);
    // The second and third 01.mp3 must be given names of their own without a question, although
    // the first has taken the plain name by then.
    EXPECT_TRUE(prompter->shown.isEmpty()) << "nothing of this session existed before it";
    const auto media = mapOf(results, kCVNImportResultsKeyMediaItems);
    QSet<QString> copies;
    for (const QString& p : {a, b, c}) {
        SCOPED_TRACE(p.toStdString());
        const auto song = CVNFileImport::songOf(media.value(QUrl::fromLocalFile(p)));
        ASSERT_TRUE(song);
        const QString copy = song->cachedAudioDataURLAsPath();
        EXPECT_EQ(contents(copy), bytes.value(p)) << "the song plays its own file's audio";
        EXPECT_FALSE(QFileInfo::exists(p)) << "deleted only once its own copy is in place";
        copies.insert(copy);
    }
    // A set drops repeated paths, so three entries mean that no two songs share a copy.
    EXPECT_EQ(copies.size(), 3);
}

TEST_F(FileImport, LyricsSideFilesAreReadBeforeTheStagesWithoutHoldingTheCaller) {
    const QString song = toneAt(music(QStringLiteral("Sung.mp3")));
    const QString paired = music(QStringLiteral("Sung.txt"));
    // The file is called .txt but holds HTML. The lyrics are expected without the tags and with
    // each paragraph on a line of its own.
    ASSERT_TRUE(writeFile(paired, "<html><body><p>la</p><p>la la</p></body></html>"));
    std::optional<QVariantMap> results;
    files->importFileURLs({QUrl::fromLocalFile(song), QUrl::fromLocalFile(paired)}, {},
                          CVNMildTypeImportedFile, 0, [&](const QVariantMap& r) { results = r; });
    // The main loop has not turned since the call, so a result here would mean that the work was
    // done inside it. run() is not used in this test because it would wait and hide the
    // difference.
    EXPECT_FALSE(results.has_value()) << "the caller does not wait for the files to be read";
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return results.has_value(); }));
    drainImports();
    const auto media = mapOf(*results, kCVNImportResultsKeyMediaItems);
    const auto sung = CVNFileImport::songOf(media.value(QUrl::fromLocalFile(song)));
    ASSERT_TRUE(sung);
    EXPECT_EQ(sung->valueForKey(QStringLiteral("lyrics")).toString(), QStringLiteral("la\nla la"));
}
