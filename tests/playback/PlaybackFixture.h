#pragma once

// A playback controller over a real store in a temporary folder, playing on the null audio device.

#include "audio/PlayerFixtures.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/FakeAudioBackend.h"
#include "platform/audio/NullAudioBackend.h"
#include "playback/AudioPlaybackController.h"
#include "store/StoreFixture.h"
#include "utilities/CVNPerformBlock.h"

#include <QDir>
#include <QFile>

namespace vtest::playback {

inline void drainMain() {
    platform::DispatchQueue::drainMainQueue();
    vtest::runMainLoopFor(std::chrono::milliseconds(5));
}

struct PlaybackFixture : StoreFixture {
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    std::shared_ptr<AudioPlaybackController> apc;
    int songs = 0;

    void SetUp() override {
        StoreFixture::SetUp();
        platform::AudioHardware::shared().setBackend(std::make_shared<platform::NullAudioBackend>());
        drainMain();
        open();
    }
    void TearDown() override {
        if (apc)
            apc->tearDown();
        apc.reset();
        drainMain();
        StoreFixture::TearDown();
        platform::AudioHardware::shared().setBackend(std::make_shared<platform::FakeAudioBackend>());
        drainMain();
    }

    AudioPlaybackController::Options controllerOptions() {
        AudioPlaybackController::Options o;
        o.mediaController = controller;
        o.defaults = &defaults;
        return o;
    }
    // A controller in place of the last one, which is torn down first: the engine and the controller keep each
    // other, so one let go untorn keeps its player's threads running through the program's exit.
    AudioPlaybackController& make() {
        if (apc)
            apc->tearDown();
        apc = AudioPlaybackController::init(controllerOptions());
        drainMain();
        return *apc;
    }
    std::shared_ptr<CVNConfigData> config() { return controller->configData(); }
    std::shared_ptr<CVNTimeStretchAudioPlayer> player() { return apc->audioPlayer(); }

    // A song of the store whose audio (a tone) is in the store's folder, ready to play.
    SongPtr addSong(const QString& title, double seconds = 4.0, double frequency = 440.0) {
        const QString source = vtest::player::tone(frequency, seconds);
        const QString copy = dir.filePath(QStringLiteral("song%1.wav").arg(++songs));
        QFile::copy(source, copy);
        return addSongWithFile(copy, title, seconds);
    }
    // A song of the store playing the file, which lies in the store's folder.
    SongPtr addSongWithFile(const QString& path, const QString& title, double seconds) {
        platform::Error error;
        SongPtr song = controller->createMediaRecordingFromURL(path, title, &error);
        if (!song)
            return nullptr;
        cvnPerformBlockAndWait(song, [&] {
            song->setImportStatus(CVNImportStatusReadyToPlay);
            song->setPlaybackDurationAsInterval(seconds);
        });
        saveSync();
        return song;
    }
    // Every assignment in the song's own parameter set happens in its context, as a control writes it.
    static void write(const std::shared_ptr<CVNPlaybackParams>& params, const QString& key, const QVariant& value) {
        cvnPerformBlockAndWait(params, [&] { params->setValueForKey(value, key); });
    }
};

} // namespace vtest::playback
