#include "backup/VelloraCloudBackupDocument.h"

#include "platform/foundation/KeyedArchiver.h"
#include "support/TestSupport.h"
#include "utilities/CVNDataConversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <zlib.h>

using platform::Error;

namespace {

QVariantMap sampleBackup() {
    QVariantMap mark{{QStringLiteral("time"), 12.5}, {QStringLiteral("name"), QStringLiteral("Verse ♪ 2")},
                     {QStringLiteral("changePlaybackParams"), QVariantMap{{QStringLiteral("tempo"), 0.8}}}};
    QVariantMap song{{QStringLiteral("title"), QStringLiteral("Ça va / \"quoted\"")},
                     {QStringLiteral("persistentIDAsString"), QStringLiteral("-4242424242424242")},
                     {QStringLiteral("audioMarks"), QVariantList{mark}},
                     {QStringLiteral("lyrics"), QVariant::fromValue(nullptr)}};
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("dateCreated"), 473385600.25},
            {QStringLiteral("hostName"), QStringLiteral("studio-mac")},
            {QStringLiteral("backupName"), QStringLiteral("Mac Automatic Backup (studio-mac)")},
            {QStringLiteral("trackData"), QVariantList{song}},
            {QStringLiteral("configData"), QVariantMap{{QStringLiteral("equalizerPresets"), QVariantList{}}}}};
}

struct BackupDocument : ::testing::Test {
    QTemporaryDir root;
    VelloraCloudBackupDocument::Places places{root.filePath(QStringLiteral("cache")),
                                              root.filePath(QStringLiteral("critical/VelloraCloudBackupDocument"))};
    QString folder = root.filePath(QStringLiteral("Config Export"));
    QString path(const QString& name = QStringLiteral("ucb_000473385600.25_studio-mac.vlcfgdata")) const {
        QDir().mkpath(folder);
        return QDir(folder).filePath(name);
    }
    QString write(const QVariantMap& dictionary, const QString& name = {}) {
        VelloraCloudBackupDocument doc(name.isEmpty() ? path() : path(name), places);
        doc.setBackupDictionary(dictionary);
        EXPECT_TRUE(doc.save());
        return doc.filePath();
    }
    void writeRaw(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList filesUnder(const QString& dir) const {
        QStringList out;
        for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
            out.append(info.fileName());
        return out;
    }
};

// A small gzip stream that inflates to that many zero bytes, made without holding them.
QByteArray gzipOfZeros(qint64 count) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = count;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 n = std::min<qint64>(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = uInt(n);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

QVariantMap plus(QVariantMap map, const QString& file) {
    map.insert(QStringLiteral("compressedFileURL"), QUrl::fromLocalFile(file));
    return map;
}

TEST_F(BackupDocument, WriteThenReadGivesTheDictionaryWithItsFileBothInflatedAndFromTheCache) {
    const QString file = write(sampleBackup());
    VelloraCloudBackupDocument first(file, places);
    Error error;
    ASSERT_TRUE(first.read(&error)) << error.toString().toStdString();
    EXPECT_EQ(first.backupDictionary(), plus(sampleBackup(), file));
    ASSERT_TRUE(QFileInfo::exists(first.decompressedCachedFilePath()));
    EXPECT_FALSE(QFileInfo::exists(first.zipLockFile()));

    // The second read decodes the cache: the backup file itself may now be unreadable.
    writeRaw(file, QByteArray("not gzip at all"));
    VelloraCloudBackupDocument second(file, places);
    ASSERT_TRUE(second.read(&error));
    EXPECT_EQ(second.backupDictionary(), plus(sampleBackup(), file));
}

TEST_F(BackupDocument, ADamagedCacheIsPassedOverAndWrittenAnew) {
    const QString file = write(sampleBackup());
    VelloraCloudBackupDocument doc(file, places);
    QDir().mkpath(places.cacheFolder);
    writeRaw(doc.decompressedCachedFilePath(), QByteArray("bplist00 damaged"));
    ASSERT_TRUE(doc.read());
    EXPECT_EQ(doc.backupDictionary(), plus(sampleBackup(), file));
    QFile cache(doc.decompressedCachedFilePath());
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    EXPECT_TRUE(platform::KeyedUnarchiver::unarchivedObjectWithData(cache.readAll()).has_value());
}

TEST_F(BackupDocument, KeyLockFileAndNameFormat) {
    VelloraCloudBackupDocument doc(path(), places);
    EXPECT_EQ(doc.key(), QStringLiteral("ucb_000473385600.25_studio-mac.vlcfgdata"));
    EXPECT_EQ(QFileInfo(doc.zipLockFile()).fileName(), QStringLiteral("ucb_000473385600.25_studio-mac.ziplock"));
    EXPECT_EQ(QFileInfo(doc.zipLockFile()).dir().dirName(), QStringLiteral("VelloraCloudBackupDocument"));
    EXPECT_EQ(QFileInfo(doc.decompressedCachedFilePath()).fileName(), doc.key());

    struct Case {
        QString prefix;
        double time;
        QString host;
        QString key;
    };
    const Case cases[] = {
        {QStringLiteral("acb_"), 473385600.25, QStringLiteral("studio-mac"),
         QStringLiteral("acb_000473385600.25_studio-mac.vlcfgdata")},
        {QStringLiteral("ucb_"), 0.0, QStringLiteral("h"), QStringLiteral("ucb_000000000000.00_h.vlcfgdata")},
        {QStringLiteral("acb_"), 1.005, QStringLiteral("h"), QStringLiteral("acb_000000000001.00_h.vlcfgdata")},
        {QStringLiteral("acb_"), 1234567890123.456, QStringLiteral("h"),
         QStringLiteral("acb_1234567890123.46_h.vlcfgdata")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelloraCloudBackupDocument::keyFor(c.prefix, c.time, c.host), c.key) << c.key.toStdString();

    const QString host = VelloraCloudBackupDocument::hostNameWithoutExtension(
        QStringLiteral("recording-studio-macbook-pro.local"));
    EXPECT_EQ(host, QStringLiteral("recording-studio-macbook-pro"));
    EXPECT_EQ(VelloraCloudBackupDocument::shortHostname(host), QStringLiteral("udio-macbook-pro"));
    EXPECT_EQ(VelloraCloudBackupDocument::shortHostname(QStringLiteral("studio-mac")), QStringLiteral("studio-mac"));
}

// Saving leaves the cache, so the first read of a backup written here inflates nothing.
TEST_F(BackupDocument, ASavedBackupIsReadFromItsCacheWithoutInflating) {
    int inflations = 0;
    VelloraCloudBackupDocument::setInflationHookForTesting([&](const auto&) { ++inflations; });
    const QString file = write(sampleBackup());
    VelloraCloudBackupDocument doc(file, places);
    ASSERT_TRUE(QFileInfo::exists(doc.decompressedCachedFilePath()));
    ASSERT_TRUE(doc.read());
    EXPECT_EQ(doc.backupDictionary(), plus(sampleBackup(), file));
    EXPECT_EQ(inflations, 0);
    QFile::remove(doc.decompressedCachedFilePath());
    ASSERT_TRUE(VelloraCloudBackupDocument(file, places).read());
    EXPECT_EQ(inflations, 1);
    VelloraCloudBackupDocument::setInflationHookForTesting({});
}

// A lock left behind counts one interrupted inflation: the file is inflated once more; a lock left by that
// retry refuses the file, and the lock stays to say so.
TEST_F(BackupDocument, ALeftOverLockIsOneFailedAttemptAndOnlyASecondRefusesTheFile) {
    struct Case {
        const char* what;
        QByteArray lock;
        bool read;
    };
    const Case cases[] = {
        {"a lock of an older release", QByteArray(), true}, {"one interrupted inflation", QByteArray("1"), true},
        {"an unreadable count", QByteArray("x"), true},     {"the retry interrupted too", QByteArray("2"), false},
        {"beyond the retry", QByteArray("7\n"), false},
    };
    for (const Case& c : cases) {
        const QString file = write(sampleBackup());
        VelloraCloudBackupDocument doc(file, places);
        QFile::remove(doc.decompressedCachedFilePath()); // a file saved on another machine
        QDir().mkpath(places.lockFolder);
        writeRaw(doc.zipLockFile(), c.lock);
        Error error;
        EXPECT_EQ(doc.read(&error), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(doc.backupDictionary(), plus(sampleBackup(), file)) << c.what;
            EXPECT_FALSE(QFileInfo::exists(doc.zipLockFile())) << c.what;
            EXPECT_TRUE(QFileInfo::exists(doc.decompressedCachedFilePath())) << c.what;
        } else {
            EXPECT_EQ(error.domain, QStringLiteral("com.corvanetech.vellora.cloudbackup.document")) << c.what;
            EXPECT_EQ(error.code, 5723) << c.what;
            EXPECT_EQ(error.userInfo.value(QStringLiteral("NSFilePath")).toUrl(), QUrl::fromLocalFile(file));
            EXPECT_TRUE(QFileInfo::exists(doc.zipLockFile())) << c.what;
            EXPECT_TRUE(doc.backupDictionary().isEmpty()) << c.what;
        }
        QFile::remove(doc.zipLockFile());
    }
}

TEST_F(BackupDocument, ReadErrorsOfTheTable) {
    Error error;
    VelloraCloudBackupDocument none(QString(), places);
    EXPECT_FALSE(none.read(&error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not read from nil URL"));

    VelloraCloudBackupDocument doc(path(), places);
    EXPECT_FALSE(doc.loadFromContents(QByteArray("x"), QStringLiteral("uncompressed"), &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Expected NSDictionary type."));
    EXPECT_FALSE(doc.loadFromContents(QVariantMap{}, QStringLiteral("compressed"), &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Expected NSData type."));
    EXPECT_FALSE(doc.loadFromContents(QByteArray(), QStringLiteral("zip"), &error));
    EXPECT_EQ(error.code, 22);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Unexpected input typeName"));

    VelloraCloudBackupDocument missing(path(QStringLiteral("gone.vlcfgdata")), places);
    EXPECT_FALSE(missing.read(&error));
    EXPECT_TRUE(error.isValid());
}

// Each hostile file is refused and leaves no cache, no lock file and the file itself untouched.
TEST_F(BackupDocument, HostileFilesAreRefusedWithNothingChanged) {
    const QByteArray archiveOfList =
        *platform::KeyedArchiver::archivedDataWithRootObject(QVariantList{QStringLiteral("not a dictionary")});
    QVariant deep = QVariantMap{{QStringLiteral("leaf"), 1}};
    for (int i = 0; i < 300; ++i)
        deep = QVariantList{deep};
    const QByteArray archiveDeep = *platform::KeyedArchiver::archivedDataWithRootObject(
        QVariantMap{{QStringLiteral("trackData"), deep}});
    VelloraCloudBackupDocument writer(path(), places);
    writer.setBackupDictionary(sampleBackup());
    const QByteArray good = *writer.contents();
    const QByteArray bomb = gzipOfZeros(VelloraCloudBackupDocument::kMaxInflatedBytes + 1024);
    ASSERT_LT(bomb.size(), 4 << 20);

    struct Case {
        const char* what;
        QByteArray bytes;
        qint64 code; // POSIX code, or 0 for any error
    };
    const Case cases[] = {
        {"zero bytes", QByteArray(), 96},
        {"not gzip", QByteArray("plain text, not a backup"), 0},
        {"gzip of garbage", CVNDataConversion::gzipDeflateWithError(QByteArray(5000, 'z')), 96},
        {"root is a list", CVNDataConversion::gzipDeflateWithError(archiveOfList), 96},
        {"too deep", CVNDataConversion::gzipDeflateWithError(archiveDeep), 96},
        {"truncated", good.left(good.size() / 2), 0},
        {"truncated tail", good.left(good.size() - 3), 0},
        {"gzip bomb", bomb, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path(QStringLiteral("acb_000000000001.00_h.vlcfgdata"));
        writeRaw(file, c.bytes);
        VelloraCloudBackupDocument doc(file, places);
        Error error;
        EXPECT_FALSE(doc.read(&error));
        EXPECT_TRUE(error.isValid());
        if (c.code) {
            EXPECT_EQ(error.code, c.code);
        }
        if (c.code == 96) {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not decompress data."));
        }
        EXPECT_TRUE(doc.backupDictionary().isEmpty());
        EXPECT_TRUE(filesUnder(places.cacheFolder).isEmpty());
        EXPECT_TRUE(filesUnder(places.lockFolder).isEmpty());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.bytes);
    }
}

TEST_F(BackupDocument, ForeignClassesInTheArchiveAreRefused) {
    // The keyed-archive layout of an object of some other class inside the backup dictionary.
    const QVariantMap top{{QStringLiteral("root"), QVariant::fromValue(platform::PlistUid{1})}};
    const QVariantList objects{
        QStringLiteral("$null"),
        QVariantMap{{QStringLiteral("NS.keys"), QVariantList{QVariant::fromValue(platform::PlistUid{2})}},
                    {QStringLiteral("NS.objects"), QVariantList{QVariant::fromValue(platform::PlistUid{3})}},
                    {QStringLiteral("$class"), QVariant::fromValue(platform::PlistUid{4})}},
        QStringLiteral("trackData"),
        QVariantMap{{QStringLiteral("$class"), QVariant::fromValue(platform::PlistUid{5})}},
        QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSDictionary")},
                    {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}}},
        QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSTask")},
                    {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSTask"), QStringLiteral("NSObject")}}},
    };
    const QVariantMap archive{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                              {QStringLiteral("$version"), 100000},
                              {QStringLiteral("$top"), top},
                              {QStringLiteral("$objects"), objects}};
    const auto bytes = platform::plist::write(archive, platform::PropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    const QString file = path();
    writeRaw(file, CVNDataConversion::gzipDeflateWithError(*bytes));
    VelloraCloudBackupDocument doc(file, places);
    Error error;
    EXPECT_FALSE(doc.read(&error));
    EXPECT_EQ(error.code, 96);
    EXPECT_TRUE(filesUnder(places.cacheFolder).isEmpty());
}

TEST_F(BackupDocument, NothingToWriteWithoutADictionary) {
    VelloraCloudBackupDocument doc(path(), places);
    EXPECT_FALSE(doc.contents().has_value());
    EXPECT_FALSE(doc.save());
    EXPECT_FALSE(QFileInfo::exists(doc.filePath()));
}

} // namespace

namespace {

// The fuzz corpus of the backup reader: our own backups read, the hostile regression files do not crash it.
TEST_F(BackupDocument, FuzzCorpusSeedsReadAndRegressionsAreRefused) {
    const QDir corpus(vtest::fixturesPath() + QStringLiteral("/../fuzz/corpus/backup_document"));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 5);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile source(corpus.filePath(name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString file = path(QStringLiteral("ucb_000000000001.00_fuzz.vlcfgdata"));
        writeRaw(file, source.readAll());
        VelloraCloudBackupDocument doc(file, places);
        QFile::remove(doc.decompressedCachedFilePath());
        Error error;
        const bool read = doc.read(&error);
        EXPECT_EQ(read, name.startsWith(QStringLiteral("seed-"))) << error.toString().toStdString();
        EXPECT_FALSE(QFileInfo::exists(doc.zipLockFile()));
        if (read) {
            EXPECT_EQ(doc.backupDictionary().value(QStringLiteral("version")).toInt(), 1);
            EXPECT_FALSE(doc.backupDictionary().value(QStringLiteral("trackData")).toList().isEmpty());
        }
    }
}

} // namespace
