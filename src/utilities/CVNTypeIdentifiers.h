#pragma once

#include <QString>
#include <QStringList>

// Type identifiers of files by extension, with their conformance (a type conforms to itself and to every
// type above it). Stands in for the platform's type database for the types the application deals with.
namespace CVNTypeIdentifiers {

inline const QString kMP3 = QStringLiteral("public.mp3");
inline const QString kAppleM4A = QStringLiteral("com.apple.m4a-audio");
inline const QString kWAVE = QStringLiteral("com.microsoft.waveform-audio");
inline const QString kCoreAudioFormat = QStringLiteral("com.apple.coreaudio-format");
inline const QString kMPEG4 = QStringLiteral("public.mpeg-4");
inline const QString kAIFF = QStringLiteral("public.aiff-audio");
inline const QString kAIFC = QStringLiteral("public.aifc-audio");
inline const QString kAppleM4V = QStringLiteral("com.apple.m4v-video");
inline const QString kQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
inline const QString kMPEG4Audio = QStringLiteral("public.mpeg-4-audio");
inline const QString kFLAC = QStringLiteral("org.xiph.flac");
inline const QString kOggAudio = QStringLiteral("org.xiph.ogg-audio");
inline const QString kOpus = QStringLiteral("org.xiph.opus");
inline const QString kAudio = QStringLiteral("public.audio");
inline const QString kMovie = QStringLiteral("public.movie");
inline const QString kAudiovisualContent = QStringLiteral("public.audiovisual-content");
inline const QString kPlainText = QStringLiteral("public.plain-text");
inline const QString kText = QStringLiteral("public.text");
inline const QString kImage = QStringLiteral("public.image");
inline const QString kData = QStringLiteral("public.data");
inline const QString kContent = QStringLiteral("public.content");

// The type of a file name's extension (case-insensitive); "public.data" for unknown ones.
QString typeForExtension(const QString& extension);
bool typeConformsTo(const QString& type, const QString& parent);

} // namespace CVNTypeIdentifiers
