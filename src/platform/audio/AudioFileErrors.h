#pragma once

#include "platform/audio/AudioBufferList.h"

namespace platform {

// Status values of the audio-file layer (0 is success). Four-character codes read well in logs.
constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(fourCharCode("wht?"));
constexpr OSStatus kAudioFileUnsupportedFileTypeError = OSStatus(fourCharCode("typ?"));
constexpr OSStatus kAudioFileUnsupportedDataFormatError = OSStatus(fourCharCode("fmt?"));
constexpr OSStatus kAudioFileInvalidFileError = OSStatus(fourCharCode("dta?"));
constexpr OSStatus kAudioFilePermissionsError = OSStatus(fourCharCode("prm?"));
constexpr OSStatus kAudioFileOperationNotSupportedError = OSStatus(fourCharCode("op??"));
// The audio libraries could not be loaded: platform::ffmpeg::loadError() tells which and why.
constexpr OSStatus kAudioFileCodecLibraryError = OSStatus(fourCharCode("lib?"));
constexpr OSStatus kAudioFileNotOpenError = -38;
constexpr OSStatus kAudioFileEndOfFileError = -39;
constexpr OSStatus kAudioFileFileNotFoundError = -43;
constexpr OSStatus kAudioFileBadParameterError = -50;
constexpr OSStatus kAudioConverterErr_PropertyNotSupported = OSStatus(fourCharCode("prop"));
constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(fourCharCode("fmt?"));

// File types the writer produces.
constexpr uint32_t kAudioFileM4AType = fourCharCode("m4af");
constexpr uint32_t kAudioFileAIFFType = fourCharCode("AIFF");
constexpr uint32_t kAudioFileWAVEType = fourCharCode("WAVE");

} // namespace platform
