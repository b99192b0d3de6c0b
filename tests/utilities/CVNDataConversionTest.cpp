/*
 * Checks the conversions between bytes and text or compressed streams, the UTF-8 clean-up on
 * writing a file, and the UUID type with its stored application identifier. Expected values are
 * literal bytes, data compressed directly with zlib, or what a second reader finds on disk.
 * Failures are followed down to the POSIX code and the zlib code kept in the error's user info.
 * The UUID tests go from parsing and ordering to an identifier that must stay the same when the
 * defaults are opened again.
 */
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNDataConversion.h"
#include "utilities/CVNUUID.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace CVNDataConversion;

namespace {
// Wraps the data in a zlib header instead of a gzip one, so that inflation can be shown to take
// both. The buffer starts at the worst-case size, compress writes the real length back into size,
// and the result is cut to it.
QByteArray zlibCompress(const QByteArray& data) {
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()));
    out.resize(qsizetype(size));
    return out;
}
// Gives the same bytes on every run, repeating after 251: index 1 gives 7919 % 251 = 138 and index
// 2 gives 25. The product is taken in 64 bits because at 300000 bytes it passes 2.3 billion, more
// than a 32-bit int holds.
QByteArray sampleBytes(int n) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(char((qint64(i) * 7919) % 251));
    return bytes;
}
} // namespace

TEST(CVNDataConversion, HexBothWays) {
    EXPECT_EQ(hexadecimalString(QByteArray("\x00\x0f\xab", 3)), QStringLiteral("000fab"));
    EXPECT_EQ(hexadecimalString(QByteArray()), QString());
    struct Case {
        const char* text;
        bool ok;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"000FAB", true, QByteArray("\x00\x0f\xab", 3)},
        {"000fab", true, QByteArray("\x00\x0f\xab", 3)},
        {"", true, QByteArray()},
        {"0g1", false, {}},   // odd length
        {"0g", false, {}},    // not a digit
        {"12 4", false, {}},
        {"abc", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of what is expected, so a conversion that forgets to set the flag
        // fails the check.
        bool ok = !c.ok;
        const QByteArray bytes = dataFromHexidecimalString(QString::fromLatin1(c.text), &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(bytes, c.bytes);
        if (!c.ok) {
            // QByteArray compares null and empty as equal, so the comparison above cannot tell a
            // refusal from empty input. A refusal has to be null.
            EXPECT_TRUE(bytes.isNull());
        }
    }
}

TEST(CVNDataConversion, GzipAndZlibRoundTrips) {
    for (int size : {1, 1000, 300000}) {
        SCOPED_TRACE(size);
        const QByteArray original = sampleBytes(size);
        platform::Error error;
        const QByteArray gz = gzipDeflateWithError(original, &error);
        ASSERT_FALSE(gz.isEmpty());
        EXPECT_EQ(uchar(gz.at(0)), 0x1f); // gzip magic
        EXPECT_EQ(uchar(gz.at(1)), 0x8b);
        EXPECT_EQ(gzipInflateWithError(gz, &error), original);
        // The same call reads both wrappers without being told which one it gets.
        EXPECT_EQ(gzipInflateWithError(zlibCompress(original), &error), original);
    }
    // Highly compressible data grows the output buffer many times.
    const QByteArray zeros(5 << 20, '\0');
    EXPECT_EQ(gzipInflateWithError(gzipDeflateWithError(zeros)), zeros);
    // Empty input gives empty output in both directions. Deflating nothing does not produce a bare
    // header and trailer.
    EXPECT_TRUE(gzipInflateWithError(QByteArray()).isEmpty());
    EXPECT_TRUE(gzipDeflateWithError(QByteArray()).isEmpty());
}

TEST(CVNDataConversion, BadStreamsMapToPosixErrors) {
    const QByteArray gz = gzipDeflateWithError(sampleBytes(20000));
    QByteArray corruptBody = gz;
    // The change begins at byte 20, past the ten fixed bytes of a gzip header. The stream is still
    // recognised as gzip and the damage is met only in the compressed body.
    for (int i = 20; i < 60; ++i)
        corruptBody[i] = char(corruptBody.at(i) ^ 0x5a);
    struct Case {
        const char* name;
        QByteArray data;
        qint64 code;
        int zlibError;
    };
    // Bad data and data that ends too soon get different codes, 96 and 22. In the last case just
    // four of the trailer's eight bytes are gone: the whole content could be decoded, yet the
    // stream is refused as incomplete.
    const Case cases[] = {
        {"not compressed", QByteArray("plain text, not a stream"), 96, Z_DATA_ERROR},
        {"corrupt body", corruptBody, 96, Z_DATA_ERROR},
        {"truncated", gz.left(gz.size() / 2), 22, Z_BUF_ERROR},
        {"trailer missing", gz.chopped(4), 22, Z_BUF_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Error error;
        EXPECT_TRUE(gzipInflateWithError(c.data, &error).isNull());
        EXPECT_EQ(error.domain, platform::Error::kPOSIXDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.userInfo.value(QStringLiteral("zlibError")).toInt(), c.zlibError);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not decompress data."));
    }
    // Success needs no error object. The first argument chooses the wording of a failure: with
    // false it speaks of compressing, while the failed inflations above speak of decompressing.
    EXPECT_TRUE(zlibInflate(false, Z_OK, nullptr));
    platform::Error error;
    EXPECT_FALSE(zlibInflate(false, Z_VERSION_ERROR, &error));
    EXPECT_EQ(error.code, 78);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not compress data."));
}

TEST(CVNDataConversion, InflationStopsAtTheBound) {
    const QByteArray bomb = gzipDeflateWithError(QByteArray(4 << 20, 'x'));
    platform::Error error;
    // The stream unpacks to 4 MiB against a bound of 1 MiB. The result is null with an error, not
    // the first megabyte; with a bound of 8 MiB the same stream comes out whole.
    EXPECT_TRUE(gzipInflateWithError(bomb, &error, 1 << 20).isNull());
    EXPECT_EQ(error.code, 12);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("zlibError")).toInt(), Z_MEM_ERROR);
    EXPECT_EQ(gzipInflateWithError(bomb, &error, 8 << 20).size(), 4 << 20);
}

TEST(CVNDataConversion, FixUTF8DropsTheByteOrderMark) {
    QTemporaryDir dir;
    const QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lyrics.txt")));
    // Three things happen to the bytes: the leading mark EF BB BF is dropped, the valid pair C3 A9
    // stays, and the stray FF becomes the replacement character EF BF BD.
    ASSERT_TRUE(fixUTF8intoURL(QByteArray("\xEF\xBB\xBFLa la \xC3\xA9\xFF!"), url));
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("La la \xC3\xA9\xEF\xBF\xBD!"));
    platform::Error error;
    // The parent folders do not exist and are not made, so the write fails and fills in the error.
    EXPECT_FALSE(fixUTF8intoURL("x", QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/dir/f"))), &error));
    EXPECT_TRUE(error.isValid());
}

TEST(CVNUUID, TextFormsAndComparison) {
    const CVNUUID a = CVNUUID::uuidFromString(QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    EXPECT_EQ(a.asString(), QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    // The first four and the last four digits of the full text.
    EXPECT_EQ(a.asShortString(), QStringLiteral("1B4E-A427"));
    EXPECT_EQ(a.asData().size(), 16);
    EXPECT_EQ(*a.asNumber(), 0xD211A12FBA284E1Bull); // first eight bytes, little-endian
    const CVNUUID b = CVNUUID::uuidFromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(CVNUUID::uuidFromData(a.asData()), a);
    // Data shorter than sixteen bytes is filled up with zeros at the end, so the single byte 01
    // leads the text.
    EXPECT_EQ(CVNUUID::uuidFromData(QByteArray("\x01", 1)).asString(), QStringLiteral("01000000-0000-0000-0000-000000000000"));

    // Only the plain hyphenated form is read. Braces around it or missing hyphens are refused like
    // any other text.
    for (const char* bad : {"", "not an identifier", "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", "1B4E28BA2FA111D2883F0016D3CCA427"}) {
        SCOPED_TRACE(bad);
        const CVNUUID absent = CVNUUID::uuidFromString(QString::fromLatin1(bad));
        EXPECT_TRUE(absent.isAbsent());
        EXPECT_TRUE(absent.asString().isNull());
        EXPECT_TRUE(absent.asShortString().isNull());
        EXPECT_FALSE(absent.asNumber());
        // Whatever the bad text was, the absent value is the same one, and it sorts before a real
        // identifier from either side.
        EXPECT_EQ(absent, CVNUUID::uuidFromString(QString()));
        EXPECT_EQ(absent.compare(a), -1);
        EXPECT_EQ(a.compare(absent), 1);
    }
    EXPECT_NE(CVNUUID::uuid(), CVNUUID::uuid());
}

TEST(CVNUUID, AppUUIDAcrossLaunches) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    QString first;
    {
        // Lives only for this block, so the second object on the same path has to find the
        // identifier in the file, as a new launch would.
        platform::UserDefaults defaults(path);
        first = CVNUUID::appUUIDFromDefaults(defaults).asString();
    }
    platform::UserDefaults later(path);
    EXPECT_EQ(CVNUUID::appUUIDFromDefaults(later).asString(), first);
    // A stored value that does not parse must not last: a new identifier is made and written over
    // it, or each launch would get a different one.
    later.setObject(QStringLiteral("garbage"), CVNUUID::kSharedAppUUIDKey);
    const CVNUUID repaired = CVNUUID::appUUIDFromDefaults(later);
    EXPECT_FALSE(repaired.isAbsent());
    EXPECT_EQ(later.stringForKey(CVNUUID::kSharedAppUUIDKey), repaired.asString());
}

TEST(CVNUUID, SharedAppUUIDIsStoredOnce) {
    auto& defaults = platform::UserDefaults::standard();
    const CVNUUID& shared = CVNUUID::sharedAppUUID();
    EXPECT_FALSE(shared.isAbsent());
    EXPECT_EQ(defaults.stringForKey(CVNUUID::kSharedAppUUIDKey), shared.asString());
    // The same object is returned again, so the reference can be kept.
    EXPECT_EQ(&CVNUUID::sharedAppUUID(), &shared);
}
