// Writes the seed corpora of the fuzz targets with the project's own writers:
//   fuzz_make_seeds <tests/fuzz/corpus>
// The inputs that once broke a reader are kept beside these seeds by hand (files named regression-*).
#include "equalizer/CVNEqualizerPreset.h"
#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "model/CVNTessalineModel.h"
#include "platform/audio/AudioBufferList.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "utilities/CVNDataConversion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <cstdio>

using namespace platform;

namespace {

// Builds sample values, archives, audio files and a small store, and saves each as a seed in the
// subfolder of the target that reads it. The root folder is shared by the whole program: main sets
// it from the argument before the first seed function runs, and save joins target and file name to
// it. Seeds of the same name are replaced and other files in the folders are left alone. A seed
// that cannot be written ends the program with status 1.
QDir g_root;

// Creates the target's folder when needed; if that fails, opening the file fails too and is
// reported there. A write of fewer bytes than given counts as a failure.
void save(const char* target, const QString& name, const QByteArray& data) {
    g_root.mkpath(QLatin1String(target));
    QFile file(g_root.filePath(QLatin1String(target) + QLatin1Char('/') + name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, qPrintable(name));
        std::exit(1);
    }
}

// Covers the value types of a property list, nested containers included. The text has letters of
// two and three bytes in UTF-8, "big" is the largest unsigned 64-bit number, which a signed one
// cannot hold, and "bytes" gives its length because its first byte is zero and would otherwise end
// it.
QVariantMap sampleSettings() {
    return {{QStringLiteral("name"), QStringLiteral("Take 1 \u00e9\u4e2d")},
            {QStringLiteral("count"), 42},
            {QStringLiteral("negative"), -7},
            {QStringLiteral("big"), quint64(18446744073709551615ull)},
            {QStringLiteral("rate"), 0.75},
            {QStringLiteral("on"), true},
            {QStringLiteral("when"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)},
            {QStringLiteral("bytes"), QByteArray("\x00\x01\xfe", 3)},
            {QStringLiteral("marks"), QVariantList{1.5, QStringLiteral("a"), QVariantMap{{QStringLiteral("k"), 1}}}},
            {QStringLiteral("uid"), QVariant::fromValue(PlistUid{3})}};
}

void plistSeeds() {
    // The position in this list becomes the number in the file name, so the empty list is seed-1
    // in both formats. Inserting a value in the middle renumbers those after it and leaves the old
    // files of the last number to be overwritten.
    const QVariantList values{sampleSettings(),
                              QVariantList{},
                              QVariantMap{},
                              QStringLiteral("text"),
                              1,
                              QVariantList{QVariantList{QVariantList{true}}}};
    int i = 0;
    for (const QVariant& value : values) {
        save("plist_xml", QStringLiteral("seed-%1.plist").arg(i), *plist::write(value, PropertyListFormat::Xml));
        save("plist_binary", QStringLiteral("seed-%1.bplist").arg(i), *plist::write(value, PropertyListFormat::Binary));
        ++i;
    }
}

void archiveSeeds() {
    QVariantMap root = sampleSettings();
    // A keyed archive uses UIDs itself, as references between its objects, so this sample value is
    // taken out before archiving.
    root.remove(QStringLiteral("uid"));
    root.insert(QStringLiteral("url"), QUrl(QStringLiteral("file:///music/a%20b.mp3")));
    root.insert(QStringLiteral("null"), nullValue());
    // The second value holds the same string twice, which gives the archive a repeated object.
    const QVariantList values{root, QVariantList{QStringLiteral("x"), QStringLiteral("x"), 2}, QStringLiteral("s")};
    int i = 0;
    for (const QVariant& value : values) {
        // Each value is saved under one number in both forms: the archiver's default format here,
        // XML below.
        save("keyed_unarchiver", QStringLiteral("seed-%1.bplist").arg(i),
             *KeyedArchiver::archivedDataWithRootObject(value));
        save("keyed_unarchiver", QStringLiteral("seed-%1.xml").arg(i),
             *KeyedArchiver::archivedDataWithRootObject(value, nullptr, PropertyListFormat::Xml));
        ++i;
    }
}

void librarySeeds() {
    // The track's number 101 ties three places together: this field, the key in Tracks and the
    // entry in Playlist Items. The key is the text "101" because property list dictionaries have
    // string keys; the other two are integers. Change all three together.
    const QVariantMap track{{QStringLiteral("Track ID"), 101},
                            {QStringLiteral("Persistent ID"), QStringLiteral("0A1B2C3D4E5F6071")},
                            {QStringLiteral("Name"), QStringLiteral("Song \u00e9")},
                            {QStringLiteral("Artist"), QStringLiteral("Band")},
                            {QStringLiteral("Total Time"), 215000},
                            {QStringLiteral("Location"), QStringLiteral("file://localhost/Users/me/Music/a%20b.mp3")},
                            {QStringLiteral("Date Added"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)},
                            {QStringLiteral("Podcast"), false}};
    const QVariantMap playlist{
        {QStringLiteral("Name"), QStringLiteral("Practice")},
        {QStringLiteral("Playlist Persistent ID"), QStringLiteral("1111222233334444")},
        {QStringLiteral("Folder"), false},
        {QStringLiteral("Playlist Items"), QVariantList{QVariantMap{{QStringLiteral("Track ID"), 101}}}}};
    const QVariantMap library{{QStringLiteral("Major Version"), 1},
                              {QStringLiteral("Date"), QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)},
                              {QStringLiteral("Music Folder"), QStringLiteral("file://localhost/Users/me/Music/")},
                              {QStringLiteral("Tracks"), QVariantMap{{QStringLiteral("101"), track}}},
                              {QStringLiteral("Playlists"), QVariantList{playlist}}};
    save("library_document", QStringLiteral("seed-library.xml"), *plist::write(library, PropertyListFormat::Xml));
    // A library with no tracks and no Playlists key at all.
    save("library_document", QStringLiteral("seed-empty-tracks.xml"),
         *plist::write(QVariantMap{{QStringLiteral("Tracks"), QVariantMap{}}}, PropertyListFormat::Xml));
}

void predicateSeeds() {
    const char* formats[] = {
        "name == 'Take 1' AND count > 2",
        "NOT (name BEGINSWITH[cd] %@) OR count BETWEEN {1, 5}",
        "ANY tags IN {'a', 'b'} && SELF.count != nil",
        "%K CONTAINS %@ || $NAME LIKE[c] 'x*?'",
        "count >= %d AND ratio < %f AND name MATCHES '[A-Z].*'",
        "ALL tags ENDSWITH 'b' OR NONE tags == 'c' OR TRUEPREDICATE",
        "tags.@count == 2 AND NOT FALSEPREDICATE",
    };
    int i = 0;
    for (const char* format : formats) {
        // Every format gets the same argument list, whatever placeholders it has and even if it
        // has none.
        const Predicate p = Predicate::fromFormat(QString::fromLatin1(format),
                                                  {QStringLiteral("name"), 3, 2.5, QVariantList{1}, QVariant()});
        // A format that parses is saved in its written form and one that does not is saved as it
        // stands, so each gives a seed. The text is UTF-8, which is how the predicate target
        // decodes its input.
        save("predicate", QStringLiteral("seed-%1.txt").arg(i++),
             (p.isValid() ? p.predicateFormat() : QString::fromLatin1(format)).toUtf8());
    }
}

void inflateSeeds() {
    // The text is 26 bytes long, so 40 copies make 1040 bytes. This and the 20000 zeros below
    // inflate to far less than the 4 MiB bound of the inflate target.
    const QByteArray text = QByteArray("Vellora practice settings ").repeated(40);
    save("inflate", QStringLiteral("seed-text.gz"), CVNDataConversion::gzipDeflateWithError(text));
    save("inflate", QStringLiteral("seed-zeros.gz"), CVNDataConversion::gzipDeflateWithError(QByteArray(20000, '\0')));
    save("inflate", QStringLiteral("seed-plist.gz"),
         CVNDataConversion::gzipDeflateWithError(*plist::write(sampleSettings(), PropertyListFormat::Binary)));
}

// Short tones written by the audio writer; the first byte selects the extension the target gives the file.
void audioSeeds() {
    struct Case {
        uint32_t type;
        char selector; // the extension's index in the target's table, 8 for a mono read
        const char* name;
        uint32_t formatId;
        uint32_t flags;
        double rate;
        uint32_t channels;
        int frames;
    };
    // The selector combines the extension's index with the mono bit: 3 | 8 is 11, whose low three
    // bits give 3 for .m4a, while a plain 8 gives index 0 for .wav with a mono read. A new case
    // must keep the selector in step with its file type.
    const Case cases[] = {
        {kAudioFileWAVEType, 0, "seed-stereo.wav", kAudioFormatLinearPCM,
         kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 8000, 2, 300},
        {kAudioFileWAVEType, 8, "seed-mono-22050.wav", kAudioFormatLinearPCM,
         kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 22050, 1, 400},
        {kAudioFileAIFFType, 1, "seed-mono.aiff", kAudioFormatLinearPCM,
         kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian, 11025, 1, 300},
        {kAudioFileM4AType, 3 | 8, "seed-mono.m4a", kAudioFormatMPEG4AAC, 0, 8000, 1, 2048},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        AudioStreamBasicDescription fileFormat;
        fileFormat.mFormatID = c.formatId;
        fileFormat.mFormatFlags = c.flags;
        fileFormat.mSampleRate = c.rate;
        fileFormat.mChannelsPerFrame = c.channels;
        // Linear PCM is stored as 16-bit samples; AAC is compressed and has no fixed number of
        // bits per sample, hence 0.
        fileFormat.mBitsPerChannel = c.formatId == kAudioFormatLinearPCM ? 16 : 0;
        const QString path = dir.filePath(QLatin1String(c.name));
        OSStatus status = -1;
        auto out = ExtAudioFile::createWithURL(path, c.type, fileFormat, true, &status);
        if (!out || status != 0) {
            std::fprintf(stderr, "cannot create %s: %d\n", c.name, int(status));
            std::exit(1);
        }
        // The samples are handed over as 32-bit floats at the file's own rate, and the writer
        // converts them to the file format.
        AudioStreamBasicDescription client;
        client.mSampleRate = c.rate;
        client.mFormatID = kAudioFormatLinearPCM;
        client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        // With non-interleaved audio each channel has its own buffer, so a frame is one float of 4
        // bytes even when the file is stereo.
        client.mBytesPerFrame = client.mBytesPerPacket = 4;
        client.mFramesPerPacket = 1;
        client.mChannelsPerFrame = c.channels;
        client.mBitsPerChannel = 32;
        out->setClientDataFormat(client);
        OwnedAudioBufferList tone(c.channels, uint32_t(c.frames));
        // Channel 0 carries 440 Hz and channel 1 carries 880 Hz, so the two differ. The peak of
        // 0.5 stays well below full scale.
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            for (int k = 0; k < c.frames; ++k)
                tone.channel(ch)[k] = 0.5f * float(std::sin(2 * M_PI * 440.0 * (ch + 1) * k / c.rate));
        tone.resetSizes();
        // The file has to be disposed before it is read back below, because closing it completes
        // its contents. A failed write ends the run without trying to dispose.
        if (out->write(uint32_t(c.frames), tone.get()) != 0 || out->dispose() != 0) {
            std::fprintf(stderr, "cannot write %s\n", c.name);
            std::exit(1);
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // The selector goes in front of the file's bytes, and the name gets a second suffix, as in
        // seed-stereo.wav.bin, because the seed is no longer a plain audio file.
        save("audio_file", QLatin1String(c.name) + QStringLiteral(".bin"), QByteArray(1, c.selector) + file.readAll());
    }
}

// Ends the program when the file cannot be opened, so callers need no check of their own; an empty
// file gives an empty array.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

// Songs, presets and a whole store written by the model's own code: a song with marks and settings, its
// dictionary as the settings export and a backup carry it, the user presets as exported, and the store file.
void recordSeeds() {
    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("Tessalin.sqlite"));
    // Settings go to the temporary folder from here on, before the model is created, so that the
    // run does not write into the user's own.
    UserDefaults::standard().setFilePath(dir.filePath(QStringLiteral("defaults.ini")));
    auto model = CVNTessalineModel::createCurrentModel();
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    if (!coordinator->addPersistentStore(storePath, {})) {
        std::fprintf(stderr, "cannot create the store\n");
        std::exit(1);
    }
    auto context = ManagedObjectContext::create();
    // The context needs its coordinator before objects are inserted, since the entities come from
    // the coordinator's model.
    context->setPersistentStoreCoordinator(coordinator);
    auto config = std::dynamic_pointer_cast<CVNConfigData>(context->insertNewObject(CVNConfigData::kEntityName));
    auto tunes =
        std::dynamic_pointer_cast<CVNMediaPlaylist>(context->insertNewObject(QStringLiteral("CVNMediaPlaylist")));
    // The value comes first and the key second: this sets "name" to "All Tunes".
    tunes->setValueForKey(QStringLiteral("All Tunes"), QStringLiteral("name"));
    // The playlist is wrapped as an ObjectPtr, because a QVariant remembers the exact type put
    // into it and a pointer to the subclass would be another type.
    config->setValueForKey(QVariant::fromValue(ObjectPtr(tunes)), QStringLiteral("tunes"));
    QJsonArray songs;
    for (int i = 0; i < 2; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context);
        song->setConfigData(config);
        song->setTitle(i ? QStringLiteral("Blues in F \u00e9") : QStringLiteral("Etude"));
        song->setArtist(QStringLiteral("Band"));
        song->setTrack(3 + i);
        // The lengths are 184.5 and 185.5 seconds, so the end time of 180 and the loop point of
        // 12.5 lie inside both songs.
        song->setPlaybackDuration(184.5 + i);
        song->setPlaybackStartTime(1.25);
        song->setPlaybackEndTime(180.0);
        song->setLoopPositionA(12.5);
        song->setTempoAsFloat(-25.0f + float(i));
        song->setPitchAsFloat(2.0f);
        song->setLoopEnabledAsBool(true);
        for (double t : {4.0, 9.5, 30.25}) {
            auto mark = CVNAudioMark::createInContext(context);
            song->addAudioMarkObject(mark);
            mark->setType(CVNAudioMarkTypePosition);
            // The song's index shifts the time but not the label: "Verse 4" is at 4 seconds in the
            // first song and at 5 in the second.
            mark->setTimeAsInterval(t + i);
            mark->setLabel(QStringLiteral("Verse %1").arg(t));
        }
        // One dictionary feeds three seeds: a JSON object, a binary property list and an element
        // of the array saved after the loop. The marks and settings must therefore be in place
        // before this call.
        const QVariantMap dictionary = song->asDictionary();
        save("song_dictionary", QStringLiteral("seed-song-%1.json").arg(i),
             QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact));
        save("song_dictionary", QStringLiteral("seed-song-%1.bplist").arg(i),
             *plist::write(dictionary, PropertyListFormat::Binary));
        songs.append(QJsonObject::fromVariantMap(dictionary));
    }
    save("song_dictionary", QStringLiteral("seed-songs.json"), QJsonDocument(songs).toJson(QJsonDocument::Compact));

    CVNEqualizerPresets::equalizerLoadPredefinedPresets(
        *config, QStringLiteral(VELLORA_RESOURCES_DIR "/EqualizerPresets.plist"));
    save("equalizer_presets", QStringLiteral("seed-bundled.plist"),
         fileBytes(QStringLiteral(VELLORA_RESOURCES_DIR "/EqualizerPresets.plist")));
    // If the file has no "presets" list this is empty, and the user preset seeds are then made
    // from no presets.
    const QVariantList bundled = plist::read(fileBytes(QStringLiteral(VELLORA_RESOURCES_DIR "/EqualizerPresets.plist")))
                                     ->toMap()
                                     .value(QStringLiteral("presets"))
                                     .toList();
    QVariantList user;
    // Takes at most two presets and changes copies of them: one named "Flat" would become "Mine
    // Flat", so it does not share the name of its bundled original.
    for (const QVariant& entry : bundled.mid(0, 2)) {
        QVariantMap preset = entry.toMap();
        preset.insert(QStringLiteral("name"),
                      QStringLiteral("Mine ") + preset.value(QStringLiteral("name")).toString());
        preset.insert(QStringLiteral("modifiable"), true);
        user.append(preset);
    }
    CVNEqualizerPresets::equalizerLoadPresetsFromPList(*config, user, true);
    // The seeds are made from what the exporter returns after loading, not from the list built
    // above, so they have the shape of a real export.
    const QVariantList exported = CVNEqualizerPresets::equalizerUserDefinedPresetsAsPList(*config);
    save("equalizer_presets", QStringLiteral("seed-user.plist"), *plist::write(exported, PropertyListFormat::Xml));
    save("equalizer_presets", QStringLiteral("seed-user.bplist"), *plist::write(exported, PropertyListFormat::Binary));

    // Until this call the objects exist just in the context; the store file read below would lack
    // them.
    if (!context->save()) {
        std::fprintf(stderr, "cannot save the store\n");
        std::exit(1);
    }
    QCoreApplication::processEvents();
    // The context and then the coordinator are given up before the file is read, since an open
    // SQLite database can keep recent changes in a journal beside the main file.
    context.reset();
    coordinator.reset();
    const QByteArray store = fileBytes(storePath);
    save("store_fetch", QStringLiteral("seed-store.sqlite"), store);
    // The same store with a page of its tables overwritten, as a disk or a copy breaks it.
    QByteArray damaged = store;
    // Overwrites up to 512 bytes from the middle and keeps the size: in a store of 40960 bytes,
    // offsets 20480 to 20991. The cast keeps the low eight bits, so the values there run 0, 37, 74
    // and on. The second condition stops the loop at the end of a file shorter than 1024 bytes.
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 512 && i < damaged.size(); ++i)
        damaged[i] = char(i * 37);
    save("store_fetch", QStringLiteral("seed-store-damaged-page.sqlite"), damaged);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A wrong call returns 2, while a seed that fails ends with 1, so a script can tell them
    // apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    // Silences the log alone; the error messages here go straight to stderr and still appear.
    platform::log::setEchoToStderr(false);
    platform::log::setFilePath(QStringLiteral("/dev/null"));
    g_root = QDir(QString::fromLocal8Bit(argv[1]));
    plistSeeds();
    archiveSeeds();
    librarySeeds();
    predicateSeeds();
    inflateSeeds();
    audioSeeds();
    // Leaves the user defaults pointing into a temporary folder that is gone once it returns, so a
    // step added after it must not rely on stored settings.
    recordSeeds();
    return 0;
}
