/*
 * Converts bytes between raw, hexadecimal and gzip form and writes repaired UTF-8 to a file.
 * Results tell failure from emptiness: a failed conversion returns a null array, while a valid but
 * empty one is made non-null. Inflation runs the same loop twice, first to measure and then to
 * fill, whereas deflation grows one buffer as it goes. zlib return codes from both directions pass
 * through one function that turns them into a log line and an error.
 */
#include "utilities/CVNDataConversion.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNStringEnhancements.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <zlib.h>

namespace CVNDataConversion {

namespace {
// The version text both initializers are given; zlib checks only its first digit.
const char* const kZlibVersion = "1.2.5";
// Both the first size of the deflate buffer and the step by which it grows.
constexpr qint64 kDeflateIncrement = 16384;

platform::Error zlibError(bool inflating, qint64 posixCode, int rc) {
    QVariantMap info;
    info.insert(QStringLiteral("zlibError"), rc);
    info.insert(platform::Error::kLocalizedDescriptionKey,
                inflating ? QStringLiteral("Could not decompress data.") : QStringLiteral("Could not compress data."));
    return platform::Error(platform::Error::kPOSIXDomain, posixCode, info);
}
} // namespace

QString hexadecimalString(const QByteArray& data) {
    return QString::fromLatin1(data.toHex());
}

// Accepts whole pairs of digits only; an odd length or a single bad digit rejects the entire text.
// For example "aF" gives 10 and 15, so (10 << 4) | 15 = 175.
QByteArray dataFromHexidecimalString(const QString& text, bool* ok) {
    if (ok)
        *ok = false;
    if (text.size() % 2 != 0)
        return {};
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = CVNString::hexDigitValue(text.at(i));
        const int low = CVNString::hexDigitValue(text.at(i + 1));
        if (high < 0 || low < 0)
            return {};
        out.append(char((high << 4) | low));
    }
    if (ok)
        *ok = true;
    // Empty text is valid input, so it must not come back as the null array that stands for
    // failure.
    return out.isNull() ? QByteArray("") : out;
}

// Inflates nothing: it judges a return code, and the flag just picks the error's wording.
// Z_BUF_ERROR passes as success because the deflate loop answers it with more room. Z_STREAM_END
// would count as an error here, so callers test for it first.
bool zlibInflate(bool inflating, int zlibRc, platform::Error* error) {
    if (zlibRc == Z_OK || zlibRc == Z_BUF_ERROR)
        return true;
    CVNLogWarning(QStringLiteral("zlib error: %1").arg(zlibRc));
    qint64 code = 22;
    if (zlibRc == Z_VERSION_ERROR)
        code = 78;
    else if (zlibRc == Z_MEM_ERROR)
        code = 12;
    else if (zlibRc == Z_DATA_ERROR)
        code = 96;
    platform::setError(error, zlibError(inflating, code, zlibRc));
    return false;
}

namespace {
// Runs one inflation of the whole input, handing each piece of output to the sink; false (with the error) when
// the stream is malformed or truncated, or its output passes maxBytes.
template <class Sink> bool inflateInto(const QByteArray& data, qint64 maxBytes, platform::Error* error, Sink&& sink) {
    z_stream stream{};
    // zlib's input pointer isn't const, but the input is only read.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    // 47 is 15 + 32: the largest window, with gzip and zlib headers both detected automatically.
    int rc = inflateInit2_(&stream, 47, kZlibVersion, int(sizeof(z_stream)));
    if (!zlibInflate(true, rc, error))
        return false;
    Bytef chunk[32768];
    rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = uInt(sizeof chunk);
        rc = inflate(&stream, Z_SYNC_FLUSH);
        const qint64 produced = qint64(sizeof chunk) - qint64(stream.avail_out);
        // Output can still be pending after the last input byte is taken, so a round that produced
        // something goes on. Just a round without progress means the stream was cut short.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && stream.avail_in == 0)) {
            // The input ended before the compressed stream did.
            inflateEnd(&stream);
            CVNLogWarning(QStringLiteral("zlib error: %1").arg(Z_BUF_ERROR));
            platform::setError(error, zlibError(true, 22, Z_BUF_ERROR));
            return false;
        }
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        // Outside data may claim any size: past the bound it is refused as out of memory, checked as it streams.
        if (qint64(stream.total_out) > maxBytes) {
            inflateEnd(&stream);
            CVNLogWarning(QStringLiteral("inflate: output beyond %1 bytes").arg(maxBytes));
            zlibInflate(true, Z_MEM_ERROR, error);
            return false;
        }
        // Reached after the bound check, so the sink never receives more than maxBytes in total.
        // The second pass depends on this to keep its memcpy inside the buffer.
        sink(reinterpret_cast<const char*>(chunk), produced);
    }
    const int end = inflateEnd(&stream);
    // Errors such as Z_DATA_ERROR left the loop early and are reported here, after the stream's
    // memory was released.
    if (rc != Z_STREAM_END) {
        zlibInflate(true, rc, error);
        return false;
    }
    return zlibInflate(true, end, error);
}
} // namespace

QByteArray gzipInflateWithError(const QByteArray& data, platform::Error* error, qint64 maxBytes) {
    // Empty input passes straight through without an error, although it is no gzip stream.
    if (data.isEmpty())
        return data;
    // A first pass measures the output in a fixed buffer, so that a bomb or a damaged stream is refused
    // before any memory is taken for it; the second fills a buffer of exactly that size.
    qint64 length = 0;
    if (!inflateInto(data, maxBytes, error, [&](const char*, qint64 n) { length += n; }))
        return {};
    CVNLogDebug(QStringLiteral("inflate: %1; decompressed.length: %2").arg(data.size()).arg(length));
    if (length == 0)
        return QByteArray("");
    QByteArray decompressed;
    decompressed.resize(qsizetype(length));
    if (qint64(decompressed.size()) != length) {
        CVNSystemLogWarning(QStringLiteral("Failed to increase decompressed data length! Should be %1 found %2")
                         .arg(length)
                         .arg(decompressed.size()));
        zlibInflate(true, Z_MEM_ERROR, error);
        return {};
    }
    qint64 filled = 0;
    // The measured length is now the bound, so this pass can't write past the end of the buffer.
    if (!inflateInto(data, length, error, [&](const char* bytes, qint64 n) {
            std::memcpy(decompressed.data() + filled, bytes, size_t(n));
            filled += n;
        }))
        return {};
    return decompressed;
}

QByteArray gzipDeflateWithError(const QByteArray& data, platform::Error* error, int level) {
    if (data.isEmpty())
        return data;
    QByteArray compressed;
    compressed.resize(kDeflateIncrement);
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    // 31 is 15 + 16: the largest window with a gzip header and trailer around the data.
    int rc = deflateInit2_(&stream, level, 8, 31, 8, 0, kZlibVersion, int(sizeof(z_stream)));
    if (!zlibInflate(false, rc, error))
        return {};
    CVNLogDebug(QStringLiteral("deflate: %1").arg(data.size()));
    rc = Z_OK;
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
        // Z_FINISH stops with Z_OK or Z_BUF_ERROR when the room runs out, and the loop adds a step
        // and goes on. A result of 40000 bytes fills 16384, then 32768, and ends within 49152.
        if (qint64(stream.total_out) >= compressed.size() || rc == Z_BUF_ERROR) {
            const qint64 wanted = compressed.size() + kDeflateIncrement;
            compressed.resize(qsizetype(wanted));
            if (compressed.size() != wanted) {
                deflateEnd(&stream);
                zlibInflate(false, Z_MEM_ERROR, error);
                return {};
            }
            CVNLogDebug(QStringLiteral("deflate: compressed.length: %1").arg(compressed.size()));
        }
        // Worked out anew each round, since resize may have moved the buffer; total_out is the
        // offset already written.
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data()) + stream.total_out;
        stream.avail_out = uInt(compressed.size() - qint64(stream.total_out));
        rc = deflate(&stream, Z_FINISH);
        // Checked after every round, even the one that finished: a cancelled call drops its output
        // and reports Z_STREAM_ERROR.
        if (platform::CancellationScope::cancelled()) {
            rc = Z_STREAM_ERROR;
            break;
        }
    }
    if (rc == Z_STREAM_END) {
        const int end = deflateEnd(&stream);
        if (end != Z_OK) {
            zlibInflate(false, end, error);
            return {};
        }
        // Cuts off the unused tail of the last step.
        compressed.resize(qsizetype(stream.total_out));
        return compressed;
    }
    deflateEnd(&stream);
    zlibInflate(false, rc, error);
    return {};
}

// Drops a leading byte order mark and writes the rest with malformed sequences replaced: EF BB BF
// 61 FF is stored as 61 EF BF BD.
bool fixUTF8intoURL(const QByteArray& data, const QUrl& fileURL, platform::Error* error) {
    QByteArray bytes = data;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Valid sequences pass unchanged; malformed ones become U+FFFD.
    const QByteArray repaired = QString::fromUtf8(bytes).toUtf8();
    // Output goes to a temporary file that commit puts in place, so a failed write leaves an
    // existing file as it was.
    QSaveFile file(fileURL.toLocalFile());
    // The URL test comes first, so nothing is opened for a URL that isn't a local file. A short
    // write counts as failure too.
    if (!fileURL.isLocalFile() || !file.open(QIODevice::WriteOnly) || file.write(repaired) != repaired.size() ||
        !file.commit()) {
        platform::setError(
            error, platform::Error(platform::Error::kPOSIXDomain, EIO,
                                   fileURL.isLocalFile() ? file.errorString() : QStringLiteral("not a file URL")));
        return false;
    }
    return true;
}

} // namespace CVNDataConversion
