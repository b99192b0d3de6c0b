#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Hexadecimal text and gzip/zlib streams for byte data.
namespace CVNDataConversion {

// Inflating outside data stops at this size with the out-of-memory error.
constexpr qint64 kMaxInflatedBytes = qint64(256) << 20;

// Two lower-case digits per byte ("%02hhx").
QString hexadecimalString(const QByteArray& data);
// The bytes written in the text. Text of odd length or with a character that is not a hexadecimal digit is
// refused (null result, *ok false): such text comes from damaged files and must not turn into wrong bytes.
QByteArray dataFromHexidecimalString(const QString& text, bool* ok = nullptr);

// gzip or zlib data decompressed (the header is detected); empty data comes back unchanged.
QByteArray gzipInflateWithError(const QByteArray& data, platform::Error* error = nullptr,
                                qint64 maxBytes = kMaxInflatedBytes);
// The data compressed with a gzip header at a zlib level (1 fastest … 9 smallest, -1 zlib's default); empty data
// comes back unchanged.
QByteArray gzipDeflateWithError(const QByteArray& data, platform::Error* error = nullptr, int level = -1);
// The shared check of a zlib result: true for 0 and -5; otherwise logs, fills the error (POSIX domain:
// -6 → 78, -4 → 12, -3 → 96, others → 22; "zlibError" holds the result) and answers false.
bool zlibInflate(bool inflating, int zlibRc, platform::Error* error);

// Writes the bytes to the file, dropping a leading UTF-8 byte-order mark and replacing malformed UTF-8.
bool fixUTF8intoURL(const QByteArray& data, const QUrl& fileURL, platform::Error* error = nullptr);

} // namespace CVNDataConversion
