// The current song's import status through the real import controller and analyzer, a moved file's prompt,
// and the waveform polling on a virtual clock.

#include "audio/CVNAudioFileAnalyzer.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/FakeAudioBackend.h"
#include "platform/audio/NullAudioBackend.h"
#include "playback/AudioPlaybackController.h"
#include "store/ImportFixture.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

namespace {

// Observers are registered as platform objects, so what they hear is collected in one and not in
// the fixture itself.
struct Statuses : platform::Object {
    QList<int> seen;
    int waveforms = 0;
};

// True if wanted occurs in seen in that order, with other values allowed in between: {1, 2, 5, 3}
// contains {1, 3}. The index counts the wanted values found so far, so an empty wanted gives true.
bool inOrder(const QList<int>& seen, const QList<int>& wanted) {
    qsizetype at = 0;
    for (int s : seen)
        if (at < wanted.size() && s == wanted.at(at))
            ++at;
    return at == wanted.size();
}

} // namespace

// The analyzer runs at idle priority: on a machine busy with other work it waits for a free core.
constexpr std::chrono::seconds kAnalysisWait{60};

// Builds the controller on the import controller of ImportFixture and the shared analyzer, with a
// null audio backend. Tests drive it through a song's import status and wait on the main loop for
// the effects.
struct AudioPlaybackControllerImport : ImportFixture {
    std::shared_ptr<AudioPlaybackController> apc;
    std::shared_ptr<Statuses> heard = std::make_shared<Statuses>();
    CVNKVOManager kvos;

    void SetUp() override {
        // Comes first, as the options below take the controller, defaults and importer from the
        // base fixture.
        ImportFixture::SetUp();
        // The audio hardware object is shared by the whole process, so TearDown puts a fake
        // backend back for the tests that follow.
        platform::AudioHardware::shared().setBackend(std::make_shared<platform::NullAudioBackend>());
        AudioImportController::installAnalysisItemFactory(importer);
        CVNAudioFileAnalyzer::sharedFileAnalyzer().setEnabled(true);
        AudioPlaybackController::Options o;
        o.mediaController = controller;
        o.defaults = &defaults;
        o.importController = importer;
        apc = AudioPlaybackController::init(o);
        vtest::runMainLoopFor(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        // The observers go first, because their blocks use the fixture and would otherwise hear
        // the teardown. The controller then ends before the imports are drained and before the
        // factory and the base fixture go.
        kvos.removeAllKvos();
        apc->tearDown();
        apc.reset();
        drainImports();
        AudioImportController::installAnalysisItemFactory({});
        ImportFixture::TearDown();
        platform::AudioHardware::shared().setBackend(std::make_shared<platform::FakeAudioBackend>());
    }
    void follow(const SongPtr& s) {
        kvos.addKvoWithObject(s, heard, QStringLiteral("importStatusNumber"), platform::KeyValueObservingOptionNew,
                              [this](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                     const platform::KeyValueChange& change) {
                                  // A prior notice comes before the change itself; counting it
                                  // would record a status twice.
                                  if (!change.isPrior)
                                      heard->seen.append(change.newValue.toInt());
                              });
    }
    std::shared_ptr<CVNTimeStretchAudioPlayer> player() { return apc->audioPlayer(); }
    // Waits until the player holds the song's cached audio and is ready, so that play is tried on
    // the imported data and not on whatever was loaded earlier. Gives false if either wait runs
    // out.
    bool playsAgain(const SongPtr& s) {
        if (!vtest::runMainLoopUntil([&] {
                return player()->playerURL() == s->cachedAudioDataURLAsURL() &&
                       player()->status() == CVNAudioPlayerStatusReady;
            }))
            return false;
        apc->play();
        return vtest::runMainLoopUntil([&] { return apc->isPlaying() && player()->isPlaying(); });
    }
};

TEST_F(AudioPlaybackControllerImport, ASongChosenBeforeItsImportRunsThroughItsStatusesAndPlays) {
    const auto s = sourceSong(toneAt(music(QStringLiteral("Chosen.wav"))));
    follow(s);
    // Making the song current is what sets off the import; the test does not call the importer.
    // The observer is already in place, so the first statuses are not missed.
    apc->setCurrentItemLocalData(s);
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return s->importStatus() == CVNImportStatusReadyToPlay; }, kAnalysisWait));
    EXPECT_TRUE(inOrder(heard->seen, {CVNImportStatusCopyingFile, CVNImportStatusNeedsAnalysis,
                                      CVNImportStatusRedoAnalysis, CVNImportStatusAnalyzing,
                                      CVNImportStatusReadyToPlay}))
        << QDebug::toString(heard->seen).toStdString();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemWaveFormData().isValid(); }));
    // One peak per 396 frames, two bytes each, for 3 s at 44100 Hz.
    EXPECT_NEAR(apc->currentItemWaveFormData().toByteArray().size(), 3 * 44100 / 396 * 2, 8);
    EXPECT_FALSE(apc->waveformUpdatePending()) << "a ready song is not polled";
    EXPECT_TRUE(playsAgain(s));
}

TEST_F(AudioPlaybackControllerImport, AMovedFileIsAskedForOncePerPathAndPlaysAgainAfterRelinking) {
    const QString gone = music(QStringLiteral("Gone.wav"));
    const auto s = sourceSong(gone);
    s->setImportStatus(CVNImportStatusFailed);
    QList<AudioPlaybackController::MovedFilePrompt> asked;
    // The handler captures this by reference, so the test can later turn the cancel into a file
    // without installing a new handler.
    QUrl answer; // a cancel
    apc->setMovedFilePromptHandler([&](const AudioPlaybackController::MovedFilePrompt& p) {
        asked.append(p);
        return answer;
    });
    apc->setCurrentItemLocalData(s);
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("Vellora could not open Gone.wav"));
    EXPECT_TRUE(asked[0].message.startsWith(QStringLiteral("Vellora is unable to open the song file for Gone\n")));
    EXPECT_TRUE(asked[0].message.contains(gone));
    EXPECT_EQ(asked[0].directory, QFileInfo(gone).absolutePath());
    EXPECT_EQ(s->importStatus(), CVNImportStatusFailed) << "cancelled: still failed";

    // Handled again with the same path: no second prompt.
    apc->mediaItemImportStatusChanged(false, false);
    // Runs for a fixed time instead of waiting for a condition, to give an unwanted second prompt
    // the chance to appear.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(asked.size(), 1);

    // Another status handled in between forgets the path; this time the user points at the file's new place.
    answer = QUrl::fromLocalFile(toneAt(music(QStringLiteral("Moved/Gone.wav"))));
    s->setImportStatus(CVNImportStatusUninitialized);
    // The loop has to run between the two statuses. Set back to back, the first might go unhandled
    // and the path would still count as asked about.
    vtest::runMainLoopFor(std::chrono::milliseconds(10));
    s->setImportStatus(CVNImportStatusFailed);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return asked.size() == 2; }));
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return s->importStatus() == CVNImportStatusReadyToPlay; }, kAnalysisWait));
    // The user's answer becomes the song's asset URL, so it outlasts this one import.
    EXPECT_EQ(s->assetURLasURL(), answer);
    EXPECT_TRUE(playsAgain(s));
}

TEST_F(AudioPlaybackControllerImport, AFileThatComesBackIsImportedWithoutAsking) {
    const QString path = music(QStringLiteral("Back.wav"));
    const auto s = sourceSong(path);
    s->setImportStatus(CVNImportStatusFailed);
    // The file appears after the song is marked failed and before it becomes current, so the
    // controller finds it at the old path.
    toneAt(path);
    int asked = 0;
    apc->setMovedFilePromptHandler([&](const AudioPlaybackController::MovedFilePrompt&) {
        ++asked;
        return QUrl();
    });
    apc->setCurrentItemLocalData(s);
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return s->importStatus() == CVNImportStatusReadyToPlay; }, kAnalysisWait));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(AudioPlaybackController::readableURLFromAssetURL(QUrl::fromLocalFile(path)), QUrl::fromLocalFile(path));
    // A path with no file behind it gives an empty URL.
    EXPECT_TRUE(AudioPlaybackController::readableURLFromAssetURL(QUrl::fromLocalFile(path + "x")).isEmpty());
}

TEST_F(AudioPlaybackControllerImport, TheWaveformIsPolledWhileTheAnalysisWritesIt) {
    // With the analyzer off, the song stays at NeedsAnalysis after its import. The test then plays
    // the analysis itself by setting the status and writing the waveform by hand.
    CVNAudioFileAnalyzer::sharedFileAnalyzer().setEnabled(false);
    const auto s = sourceSong(toneAt(music(QStringLiteral("Polled.wav"))));
    ASSERT_TRUE(importer->import(s));
    ASSERT_TRUE(waitForStatus(s, {CVNImportStatusNeedsAnalysis}));
    const QString waveform = s->waveformDataURL().toLocalFile();
    // With a waveform already there, the first reading would succeed and the short interval could
    // not be seen.
    QFile::remove(waveform);
    s->setImportStatus(CVNImportStatusAnalyzing);
    kvos.addKvoWithObject(apc, heard, QStringLiteral("currentItemWaveFormData"), 0,
                          [this](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                 const platform::KeyValueChange& change) {
                              if (!change.isPrior)
                                  ++heard->waveforms;
                          });
    // Opened after the import, which is waited for in real time. From here the test moves the
    // polling timer with clock.advance.
    appkit::VirtualClockScope clock;
    // A pending timer shows that the reading has ended and the next one is scheduled. Advancing
    // the clock earlier would pass by a timer that is not yet set.
    const auto readingDone = [&] { return vtest::runMainLoopUntil([&] { return apc->waveformUpdatePending(); }); };

    apc->loadWaveformDataForMild(s);
    apc->loadWaveformDataForMild(s);
    EXPECT_EQ(apc->waveformReadings(), 1) << "asking twice reads once";
    ASSERT_TRUE(readingDone());
    EXPECT_FALSE(apc->currentItemWaveFormData().isValid());
    EXPECT_EQ(heard->waveforms, 0) << "nil to nil is no change";
    clock.advance(0.2);
    EXPECT_EQ(apc->waveformReadings(), 1);
    clock.advance(0.05);
    EXPECT_EQ(apc->waveformReadings(), 2) << "0.25 s without data";
    ASSERT_TRUE(readingDone());

    ASSERT_TRUE(writeFile(waveform, QByteArray(600, '\x01')));
    // This timer was set while there was no data, so the short interval still applies. The reading
    // finds 600 bytes, and the next one is due after 1 s.
    clock.advance(0.25);
    EXPECT_EQ(apc->waveformReadings(), 3);
    ASSERT_TRUE(readingDone());
    EXPECT_EQ(apc->currentItemWaveFormData().toByteArray().size(), 600);
    clock.advance(0.9);
    EXPECT_EQ(apc->waveformReadings(), 3);
    clock.advance(0.1);
    EXPECT_EQ(apc->waveformReadings(), 4) << "1 s with data";
    ASSERT_TRUE(readingDone());

    // Ready to play: the polling stops and the final reading counts as loaded.
    s->setImportStatus(CVNImportStatusReadyToPlay);
    // The size differs from the 600 bytes before, so the wait below can tell the final reading
    // from the last polled one.
    ASSERT_TRUE(writeFile(waveform, QByteArray(800, '\x02')));
    // With the timer stopped, the fifth reading comes from the explicit load and the count stays
    // exact.
    apc->waveformUpdateTimerStop();
    vtest::runMainLoopFor(std::chrono::milliseconds(5));
    apc->loadWaveformDataForMild(s);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemWaveFormData().toByteArray().size() == 800; }));
    EXPECT_FALSE(apc->waveformUpdatePending());
    apc->loadWaveformDataForMild(s);
    EXPECT_EQ(apc->waveformReadings(), 5) << "a loaded song is not read again";

    // The second clearing goes from nil to nil and announces nothing. Clearing also forgets that
    // the song was loaded, which is why the load after it reads a sixth time.
    const int before = heard->waveforms;
    apc->clearWaveformData();
    apc->clearWaveformData();
    EXPECT_EQ(heard->waveforms, before + 1);
    apc->loadWaveformDataForMild(s);
    EXPECT_EQ(apc->waveformReadings(), 6) << "read again after clearing";
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemWaveFormData().isValid(); }));
}
