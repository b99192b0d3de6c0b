/*
 * Checks media import through TSLibraryImport: cutting the mdat payload out of a QuickTime movie,
 * copying a file by URL, choosing the folder to request access for, and reporting a refusal.
 * Movies are assembled in memory from atoms and written to the fixture's directory. Import results
 * come back through a completion callback that fills an Outcome, and the tests read it as soon as
 * importAsset returns, so they rely on the callback having run by then.
 */
#include "ImportFixture.h"

#include "store/TSLibraryImport.h"

#include <QtEndian>

namespace {

// Builds one atom: a big-endian 32-bit size, four type bytes, then the payload. The size counts
// the 8 header bytes, so a 16-byte payload gives 24. Passing declared writes that number instead,
// whatever the real length, which is how the malformed cases are made.
QByteArray atom(const char* type, const QByteArray& payload, qint64 declared = -1) {
    QByteArray out(4, 0);
    qToBigEndian<quint32>(quint32(declared >= 0 ? declared : payload.size() + 8), out.data());
    return out + QByteArray(type, 4) + payload;
}

// Builds an atom with the extended header: a 32-bit size of 1 says that the real size follows the
// type as 64 bits. The header is then 16 bytes, so a 5-byte payload is stored as 21.
QByteArray largeAtom(const char* type, const QByteArray& payload) {
    QByteArray out(4, 0);
    qToBigEndian<quint32>(1, out.data());
    QByteArray size(8, 0);
    qToBigEndian<quint64>(quint64(payload.size() + 16), size.data());
    return out + QByteArray(type, 4) + size + payload;
}

// Filled by the completion callback. The initial status of -1 and zero calls remain if the
// callback never runs.
struct Outcome {
    std::optional<platform::Error> error;
    qint64 status = -1;
    int calls = 0;
};

} // namespace

using LibraryImport = ImportFixture;

TEST_F(LibraryImport, CutsTheMediaDataOutOfAMovie) {
    // The explicit length keeps the terminating NUL as the sixteenth byte, so the payload ends in
    // a zero that must survive extraction.
    const QByteArray mp3("\xff\xfb\x90\x44 mp3 frames", 16);
    // Declared sizes of 5 and 2 are below the 8-byte header, and 4000 exceeds the 24 bytes
    // present, so these fail. A size of 0 is valid and takes the rest of the file. Three bytes
    // cannot hold a header, and that ends as a missing mdat.
    const struct {
        const char* what;
        QByteArray movie;
        std::optional<QByteArray> written; // none: the walk fails
        QString reason;
    } cases[] = {
        {"ftyp, wide, mdat", atom("ftyp", QByteArray(12, 'f')) + atom("wide", {}) + atom("mdat", mp3), mp3, {}},
        {"an empty mdat", atom("ftyp", QByteArray(12, 'f')) + atom("mdat", {}), QByteArray(), {}},
        {"a 64-bit size", atom("ftyp", QByteArray(12, 'f')) + largeAtom("mdat", mp3), mp3, {}},
        {"a 64-bit size before it", largeAtom("free", QByteArray(5, 'x')) + atom("mdat", mp3), mp3, {}},
        {"size 0 runs to the end", atom("ftyp", QByteArray(12, 'f')) + atom("mdat", mp3, 0), mp3, {}},
        {"no mdat", atom("ftyp", QByteArray(12, 'f')) + atom("moov", QByteArray(30, 'm')), std::nullopt,
         QStringLiteral("Didn't find mdat chunk")},
        {"a size below the header", atom("ftyp", QByteArray(12, 'f')) + atom("free", {}, 5) + atom("mdat", mp3),
         std::nullopt, QStringLiteral("Invalid atom size")},
        {"a size of 2", atom("free", {}, 2), std::nullopt, QStringLiteral("Invalid atom size")},
        {"an mdat that runs past the end", atom("mdat", mp3, 4000), std::nullopt,
         QStringLiteral("Atom runs past the end of the file")},
        {"a truncated header", QByteArray("\0\0\0", 3), std::nullopt, QStringLiteral("Didn't find mdat chunk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString movie = dir.filePath(QStringLiteral("movie.mov"));
        const QString out = dir.filePath(QStringLiteral("out.mp3"));
        // The cases share one output path; a file left by an earlier case would defeat the check
        // that a failed walk creates none.
        QFile::remove(out);
        ASSERT_TRUE(writeFile(movie, c.movie));
        try {
            TSLibraryImport::extractQuicktimeMovie(movie, out);
            // Reached only when extraction did not throw, so a case that expects failure stops
            // here. An empty mdat still has a value: an empty array, distinct from none.
            ASSERT_TRUE(c.written.has_value());
            EXPECT_EQ(contents(out), *c.written);
        } catch (const platform::Error& error) {
            ASSERT_FALSE(c.written.has_value()) << error.toString().toStdString();
            EXPECT_EQ(error.domain, kTSLibraryImportErrorDomain);
            EXPECT_EQ(error.code, TSLibraryImportErrorUnknown);
            EXPECT_EQ(error.localizedDescription(), c.reason);
            EXPECT_FALSE(QFileInfo::exists(out));
        }
    }
}

TEST_F(LibraryImport, OutcomesOfTheCopyStep) {
    const QString source = dir.filePath(QStringLiteral("in/Song.mp3"));
    ASSERT_TRUE(writeFile(source, QByteArray(300000, 's')));
    const QString existing = dir.filePath(QStringLiteral("out/Existing.mp3"));
    const QString procLink = dir.filePath(QStringLiteral("in/Proc.mp3"));
    // A symbolic link gives the /proc file an .mp3 name inside the test directory.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), procLink));
    const struct {
        const char* what;
        QUrl from, to;
        qint64 status;
        // Without a value, the error is not examined, even for a failed status.
        std::optional<qint64> code;
    } cases[] = {
        {"source and destination equal: nothing copied", QUrl::fromLocalFile(source), QUrl::fromLocalFile(source),
         TSLibraryImport::StatusCompleted, std::nullopt},
        {"an existing destination is replaced", QUrl::fromLocalFile(source), QUrl::fromLocalFile(existing),
         TSLibraryImport::StatusCompleted, std::nullopt},
        {"no destination", QUrl::fromLocalFile(source), QUrl(), TSLibraryImport::StatusFailed,
         TSLibraryImportErrorUnknown},
        {"a library URL of an unsupported kind", QUrl(QStringLiteral("ipod-library://item/item.wma?id=1")),
         QUrl::fromLocalFile(existing), TSLibraryImport::StatusFailed, TSLibraryImportErrorUnknown},
        {"a library URL without an exporter", QUrl(QStringLiteral("ipod-library://item/item.aiff?id=1")),
         QUrl::fromLocalFile(existing), TSLibraryImport::StatusFailed, TSLibraryImportErrorUnknown},
        // The kernel reports size 0 for it, then hands out more: the copy must not pass as complete.
        {"a source that yields more than its size", QUrl::fromLocalFile(procLink),
         QUrl::fromLocalFile(existing), TSLibraryImport::StatusFailed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the old content before each case, since a successful case replaces it and the
        // failure check below compares against it.
        ASSERT_TRUE(writeFile(existing, "old"));
        Outcome outcome;
        auto copier = TSLibraryImport::create();
        copier->importAsset(c.from, c.to,
                            [&](const TSLibraryImport::Ptr& done) {
                                ++outcome.calls;
                                outcome.status = done->status();
                                outcome.error = done->error();
                            },
                            {});
        // Exactly one completion is required on success and on failure alike.
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(copier->outputURL(), c.to);
        if (c.code) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code, *c.code);
        }
        if (c.status == TSLibraryImport::StatusCompleted) {
            EXPECT_EQ(contents(c.to.toLocalFile()), contents(source));
        } else if (!c.to.isEmpty()) {
            // After a failure the destination may be gone or still hold its old bytes; anything
            // else means a partial write.
            const QString to = c.to.toLocalFile();
            EXPECT_TRUE(!QFileInfo::exists(to) || contents(to) == "old") << "never a partial copy";
        }
    }
}

TEST_F(LibraryImport, AShortCopyFailsAndLeavesNothing) {
    // /proc files report size 0 and then yield data: the bytes that arrive differ from the size read first.
    const QString destination = dir.filePath(QStringLiteral("short.bin"));
    platform::Error error;
    EXPECT_FALSE(TSLibraryImport::copyFile(QStringLiteral("/proc/self/status"), destination, &error));
    EXPECT_EQ(error.domain, platform::Error::kPOSIXDomain);
    EXPECT_FALSE(QFileInfo::exists(destination));
    // The wildcard also catches leftovers whose names extend the destination's, such as a
    // temporary file with a suffix.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("short.bin*")}, QDir::Files | QDir::Hidden), QStringList());
}

// The expected folder is the deepest iTunes one on the path: "iTunes Music" wins over its parent
// "iTunes", and lower-case "itunes" counts too. With none, it is the file's own folder.
TEST_F(LibraryImport, TheFolderToAskAccessFor) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/home/u/Music/iTunes/iTunes Music/Artist/Song.mp3", "/home/u/Music/iTunes/iTunes Music/"},
        {"/home/u/Music/itunes/Album/Song.mp3", "/home/u/Music/itunes/"},
        {"/home/u/Elsewhere/Song.mp3", "/home/u/Elsewhere/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSLibraryImport::folderToAskForSource(QUrl::fromLocalFile(QString::fromLatin1(c.path))).toLocalFile(),
                  QString::fromLatin1(c.folder));
}

TEST_F(LibraryImport, DeniedFolderAccessIsReportedWithTheFolderName) {
    if (geteuid() == 0)
        GTEST_SKIP() << "every file is readable to root";
    const QString source = dir.filePath(QStringLiteral("iTunes Music/Song.mp3"));
    ASSERT_TRUE(writeFile(source, "x"));
    // Clears every permission bit, so even the owner cannot read the file.
    QFile::setPermissions(source, QFileDevice::Permissions());
    // An empty URL from the panel stands for the user's refusal.
    TSLibraryImport::setFolderAccessPanel([](const QUrl&, const QString&) { return QUrl(); });
    Outcome outcome;
    TSLibraryImport::create()->importAsset(QUrl::fromLocalFile(source), QUrl::fromLocalFile(dir.filePath("o.mp3")),
                                           [&](const TSLibraryImport::Ptr& done) {
                                               ++outcome.calls;
                                               outcome.error = done->error();
                                           },
                                           {});
    // The panel is set on the class, not on one import, so it is reset before the assertions: a
    // failing ASSERT returns at once and would leave it in place for later tests.
    TSLibraryImport::setFolderAccessPanel({});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, CVNURLErrorNoPermissionsToReadFile);
    EXPECT_EQ(outcome.error->localizedDescription(), QStringLiteral("User denied access to media."));
    // The error carries just the last folder's name, not its full path.
    EXPECT_EQ(outcome.error->userInfo.value(QStringLiteral("NSErrorFailingURLStringKey")).toString(),
              QStringLiteral("iTunes Music"));
}
