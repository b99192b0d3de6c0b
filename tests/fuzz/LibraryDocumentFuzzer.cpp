// The music-library XML reader: parse, then read every track and playlist the way the framework does.
#include "FuzzSupport.h"
#include "media-library/CVNILibraryDocument.h"

namespace {
void touch(const CVNILibraryDictionary& dictionary) {
    for (const QString& key : dictionary.keys())
        dictionary.value(key);
    dictionary.stringValue(CVNILibraryKey::Name);
    dictionary.integerValue(CVNILibraryKey::TrackID);
    dictionary.boolValue(CVNILibraryKey::Folder);
    dictionary.dateValue(CVNILibraryKey::Date);
    dictionary.playlistTrackIDs();
    dictionary.toVariantMap();
}
} // namespace

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Everything kept, and only what the items read (the values of other keys skipped unread).
    for (const bool knownKeysOnly : {false, true}) {
        platform::Error error;
        CVNILibraryReadLimits limits;
        limits.knownKeysOnly = knownKeysOnly;
        const auto document = CVNILibraryDocument::readFromData(fuzz::bytes(data, size), &error, limits);
        if (!document)
            return 0;
        touch(document->root());
        for (size_t i = 0; i < document->trackCount(); ++i) {
            document->trackKey(i);
            touch(document->track(i));
        }
        for (size_t i = 0; i < document->playlistCount(); ++i)
            touch(document->playlist(i));
    }
    return 0;
}
