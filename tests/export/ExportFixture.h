#pragma once

// A playback controller over a real store playing on the null device, its current song ready, and the export
// model of that controller; the shared user defaults live in the test's folder.

#include "audio/AudioFixtures.h"
#include "export/AudioExportController.h"
#include "playback/PlaybackFixture.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>

namespace vtest::exporting {

struct ExportFixture : vtest::playback::PlaybackFixture {
    QString savedDefaults;
    SongPtr song;

    void SetUp() override {
        PlaybackFixture::SetUp();
        savedDefaults = platform::UserDefaults::standard().filePath();
        platform::UserDefaults::standard().setFilePath(dir.filePath(QStringLiteral("standard.ini")));
    }
    void TearDown() override {
        vtest::playback::drainMain();
        platform::UserDefaults::standard().setFilePath(savedDefaults);
        PlaybackFixture::TearDown();
    }
    // A tone of `seconds` with its tags, the current song of a new controller, ready to play.
    void current(double seconds = 4.0, const QString& lyrics = QStringLiteral("La la la\nSecond line")) {
        song = addSong(QStringLiteral("Export Tone"), seconds);
        ASSERT_TRUE(song);
        cvnPerformBlockAndWait(song, [&] {
            song->setArtist(QStringLiteral("The Testers"));
            song->setAlbumTitle(QStringLiteral("Fixtures"));
            song->setValueForKey(lyrics, QStringLiteral("lyrics"));
        });
        saveSync();
        make();
        apc->setCurrentItemLocalData(song);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->status() == CVNAudioPlayerStatusReady; }));
    }
    // Runs until the condition on the controller holds (its values follow the song record).
    static void until(const std::function<bool()>& done) { ASSERT_TRUE(vtest::runMainLoopUntil(done)); }

    // Prepares and starts the export the model is set up for, to `destination`; its final status.
    int runExport(const AudioExportController::Ptr& model, const QString& destination) {
        model->setFileNameToExport(destination);
        model->initializeExport();
        model->audioPlayer()->exportStart();
        vtest::runMainLoopUntil(
            [&] {
                const int s = model->exportStatus();
                return s == 5 || s == 6 || s == 7;
            },
            std::chrono::seconds(240));
        return model->exportStatus();
    }
};

// Seconds and RMS level of the stereo frames FFmpeg decodes from the file.
struct Decoded {
    double seconds = 0, rms = 0;
};
inline Decoded decode(const QString& path, double skipSeconds = 0.5) {
    const std::vector<float> x = vtest::audio::ffmpegDecode(path);
    Decoded d;
    d.seconds = double(x.size()) / 2.0 / 44100.0;
    const size_t from = size_t(skipSeconds * 44100) * 2, to = x.size() > from ? x.size() - from : 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    d.rms = to > from ? std::sqrt(sum / double(to - from)) : 0;
    return d;
}

inline QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace vtest::exporting
