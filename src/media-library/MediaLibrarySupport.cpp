/*
 * Gathers helpers for parsing identifiers and locations, filling text formats, mapping file
 * extensions to type identifiers and reading embedded pictures. The type functions share one
 * table, which links an extension to its type and marks it as audio or movie. Failures come back
 * as empty values, not exceptions.
 */
#include "media-library/MediaLibrarySupport.h"

#include "platform/audio/FFmpegInput.h"
#include "platform/foundation/LocalizedString.h"

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace cvni_detail {

// Accepts 1 to 16 hex digits with an optional 0x prefix and surrounding spaces; "0x1F" gives 1 *
// 16 + 15 = 31.
std::optional<quint64> parseHex64(const QString& text) {
    QStringView t = QStringView(text).trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    // Checked after the prefix is cut, so "0x" alone fails. Sixteen digits fill 64 bits exactly,
    // so the shift below loses nothing.
    if (t.isEmpty() || t.size() > 16)
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : t) {
        const int digit = c.isDigit()                                        ? c.unicode() - '0'
                          : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
                          : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                                             : -1;
        // isDigit() also accepts digits of other scripts, which the ASCII limit turns away.
        if (digit < 0 || c.unicode() > 0x7f)
            return std::nullopt;
        value = value << 4 | quint64(digit);
    }
    return value;
}

QString localized(const QString& english) {
    return platform::localizedString(english, {}, english);
}

// Replaces each "%@" in order: "%@ of %@" with only "3" gives "3 of ". Surplus arguments are
// ignored and other percent signs are copied as they are. Inserted text is not scanned again.
QString fillFormat(const QString& format, const QStringList& arguments) {
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('@')) {
            out += next < arguments.size() ? arguments[next] : QString();
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

QUrl withoutLocalHost(QUrl url) {
    // QUrl keeps scheme and host in lower case.
    if (url.scheme() == QLatin1String("file") && url.host() == QLatin1String("localhost"))
        url.setHost(QString());
    return url;
}

QUrl urlFromLocation(const QString& location) {
    // Strict mode refuses malformed text where the tolerant mode would try to repair it.
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return {};
    return withoutLocalHost(url);
}

// Returns the extension in lower case without its dot: "a.b/Song.MP3" gives "mp3". Names such as
// ".hidden" or "song." have none.
QString pathExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a slash the index is -1, so the name starts at 0.
    const QStringView name = QStringView(path).mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1).toString().toLower();
}

namespace {

struct TypeEntry {
    const char* extension;
    const char* type;
    bool audio;
};

// Audio formats under audio, video containers under movie.
constexpr TypeEntry kTypes[] = {
    {"mp3", "public.mp3", true},
    {"m4a", "public.mpeg-4-audio", true},
    {"m4b", "public.mpeg-4-audiobook", true},
    {"m4p", "public.mpeg-4-protected-audio", true},
    {"aac", "public.aac-audio", true},
    {"wav", "public.wave-audio", true},
    {"wave", "public.wave-audio", true},
    {"caf", "public.caf-audio", true},
    {"aif", "public.aiff-audio", true},
    {"aiff", "public.aiff-audio", true},
    {"aifc", "public.aifc-audio", true},
    {"cdda", "public.aifc-audio", true},
    {"flac", "public.flac-audio", true},
    {"ogg", "org.xiph.ogg-audio", true},
    {"oga", "org.xiph.ogg-audio", true},
    {"opus", "org.xiph.opus", true},
    {"mp4", "public.mpeg-4", false},
    {"m4v", "public.mpeg-4-video", false},
    {"mov", "public.quicktime-movie", false},
    {"qt", "public.quicktime-movie", false},
};

// Finds the first entry of a type. Types listed under several extensions carry the same audio flag
// in each, so the first is enough. The generic audio and movie types are not in the table, so
// callers test for them separately.
const TypeEntry* entryForType(const QString& type) {
    for (const TypeEntry& e : kTypes) {
        if (type == QLatin1String(e.type))
            return &e;
    }
    return nullptr;
}

} // namespace

// The comparison is case-sensitive and expects the form that pathExtension() returns.
QStringList typeIdentifiersForExtension(const QString& extension) {
    QStringList out;
    for (const TypeEntry& e : kTypes) {
        if (extension == QLatin1String(e.extension))
            out.append(QString::fromLatin1(e.type));
    }
    return out;
}

QString preferredTypeForExtension(const QString& extension) {
    const QStringList types = typeIdentifiersForExtension(extension);
    return types.isEmpty() ? QString() : types.first();
}

// A type absent from the table conforms to neither audio nor movie, unless it is the generic
// identifier itself.
bool typeConformsToAudio(const QString& type) {
    const TypeEntry* e = entryForType(type);
    return type == QLatin1String("public.audio") || (e && e->audio);
}

bool typeConformsToMovie(const QString& type) {
    const TypeEntry* e = entryForType(type);
    return type == QLatin1String("public.movie") || (e && !e->audio);
}

// A separate list, not derived from kTypes: "public.aac-audio", for instance, is only in the
// table. A new type needs adding here too if it is to be declared.
QStringList declaredDocumentTypes() {
    return {QStringLiteral("public.mp3"),
            QStringLiteral("public.mpeg-4-audio"),
            QStringLiteral("public.wave-audio"),
            QStringLiteral("public.caf-audio"),
            QStringLiteral("public.flac-audio"),
            QStringLiteral("org.xiph.ogg-audio"),
            QStringLiteral("org.xiph.opus"),
            QStringLiteral("public.mpeg-4"),
            QStringLiteral("public.aiff-audio"),
            QStringLiteral("public.aifc-audio"),
            QStringLiteral("public.mpeg-4-video"),
            QStringLiteral("public.quicktime-movie")};
}

// Returns the first non-empty attached picture in its encoded form, or an empty array if the file
// has none or cannot be opened.
QByteArray readAttachedPicture(const QString& path) {
    AVFormatContext* context = nullptr;
    if (path.isEmpty() || platform::ffmpeg::openInput(&context, path) < 0)
        return {};
    QByteArray picture;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.size > 0) {
            // This constructor copies the bytes, which is needed because the packet belongs to the
            // context closed below.
            picture = QByteArray(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
            // Leaves the loop without returning, so that the context is still closed.
            break;
        }
    }
    platform::ffmpeg::avformat_close_input(&context);
    return picture;
}

} // namespace cvni_detail
