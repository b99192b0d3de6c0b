/*
 * Maps file extensions to type identifiers and answers whether one type falls under another. Two
 * constant tables carry the data: one leads from an extension to its type, the other from a type
 * to its direct parents. A caller usually takes the result of the first lookup and tests it
 * against a broad type such as kAudio, which the second table reaches step by step.
 */
#include "utilities/CVNTypeIdentifiers.h"

#include <QHash>

namespace CVNTypeIdentifiers {

namespace {
// Keys are lower-case and have no leading dot; typeForExtension lowers its argument to match, so
// "MP3" is found but ".mp3" gives kData.
const QHash<QString, QString>& typesByExtension() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("mp3"), kMP3},          {QStringLiteral("m4a"), kAppleM4A},
        {QStringLiteral("wav"), kWAVE},         {QStringLiteral("wave"), kWAVE},
        {QStringLiteral("caf"), kCoreAudioFormat}, {QStringLiteral("mp4"), kMPEG4},
        {QStringLiteral("aiff"), kAIFF},        {QStringLiteral("aif"), kAIFF},
        {QStringLiteral("aifc"), kAIFC},        {QStringLiteral("cdda"), kAIFC},
        {QStringLiteral("m4v"), kAppleM4V},     {QStringLiteral("mov"), kQuickTimeMovie},
        {QStringLiteral("m4b"), kMPEG4Audio},   {QStringLiteral("aac"), kMPEG4Audio},
        {QStringLiteral("flac"), kFLAC},        {QStringLiteral("ogg"), kOggAudio},
        {QStringLiteral("oga"), kOggAudio},     {QStringLiteral("opus"), kOpus},
        {QStringLiteral("txt"), kPlainText},    {QStringLiteral("text"), kPlainText},
        {QStringLiteral("png"), QStringLiteral("public.png")}, {QStringLiteral("jpg"), QStringLiteral("public.jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("public.jpeg")},
    };
    return table;
}

// Each type's direct parents.
const QHash<QString, QStringList>& parents() {
    // The table must stay free of cycles, because typeConformsTo follows it without remembering
    // visited types. kData and kContent have no entry and end each path.
    static const QHash<QString, QStringList> table = {
        {kMP3, {kAudio}},
        {kAppleM4A, {kMPEG4Audio}},
        {kMPEG4Audio, {kAudio}},
        {kWAVE, {kAudio}},
        {kCoreAudioFormat, {kAudio}},
        {kFLAC, {kAudio}},
        {kOggAudio, {kAudio}},
        {kOpus, {kOggAudio}},
        {kAIFF, {kAIFC}},
        {kAIFC, {kAudio}},
        {kMPEG4, {kMovie}},
        {kAppleM4V, {kMovie}},
        {kQuickTimeMovie, {kMovie}},
        {kAudio, {kAudiovisualContent}},
        {kMovie, {kAudiovisualContent}},
        {kAudiovisualContent, {kData, kContent}},
        {kPlainText, {kText}},
        {kText, {kData, kContent}},
        {QStringLiteral("public.png"), {kImage}},
        {QStringLiteral("public.jpeg"), {kImage}},
        {kImage, {kData, kContent}},
    };
    return table;
}
} // namespace

QString typeForExtension(const QString& extension) { return typesByExtension().value(extension.toLower(), kData); }

bool typeConformsTo(const QString& type, const QString& parent) {
    if (type == parent)
        return true;
    // Depth-first search over all parents: kAppleM4A reaches kAudio through kMPEG4Audio.
    // Conformance runs one way, so kAIFF conforms to kAIFC but not the reverse. A type without an
    // entry conforms only to itself.
    for (const QString& p : parents().value(type))
        if (typeConformsTo(p, parent))
            return true;
    return false;
}

} // namespace CVNTypeIdentifiers
