/*
 * Takes a whole playback controller, with its player, engine, equalizers and device manager, from
 * creation through playing, song changes and export to tear-down. Most tests add songs to the
 * store, build a controller with the fixture's make(), give it a current song, then write to the
 * model or drive the controller and check what arrives in the player and the engine. Player
 * status, position and many model notices come later than the call that causes them, so the tests
 * run the main loop until a condition holds, or drain it, before checking. Two tests use
 * PlaybackControllerStartup instead, to cover creation and shutdown.
 */
#include "PlaybackFixture.h"

#include "app/PlaybackControllerStartup.h"
#include "audio/CVNAudioDeviceManager.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "equalizer/EqualizerController.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Timer.h"
#include "utilities/CVNKVOManager.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vtest::playback;
using platform::KeyValueObservingOptionNew;
using platform::KeyValueObservingOptionPrior;

namespace {

// Linux lists each thread of the process as a directory under /proc/self/task, so their number is
// the thread count at this moment. Threads may start or end right after, so a caller expecting one
// to go should poll.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The names of the process's threads, for a failure to say which one stayed.
std::string threadNames() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread may end between the listing and this open; its file is then gone and the name
        // is left out. The name in the file ends with a newline, which trimmed() takes off.
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    // Sorted, so the lists from before and after can be compared by eye in a failure message.
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

// Records what it hears, in order.
struct Recorder : platform::Object {
    // Short texts in order of arrival, so one comparison checks both which notices came and their
    // sequence.
    QStringList events;
};

} // namespace

using AudioPlaybackControllerCore = PlaybackFixture;

// Asks for the shared controller twice and expects the same object with the same parts, then
// checks how those parts point at each other, the values a controller starts with, and that
// shutting down takes the shared controller away.
TEST_F(AudioPlaybackControllerCore, TheStartUpObjectCreatesOneControllerWiredToItsParts) {
    PlaybackControllerStartup startup(controller);
    startup.install();
    const auto first = AudioPlaybackController::sharedAudioPlaybackController();
    ASSERT_TRUE(first);
    const auto player = first->audioPlayer();
    const auto engine = first->engine();
    const auto devices = first->audioDeviceManager();
    const auto music = first->mediaEqController();
    const auto input = first->inputEqController();
    const auto second = AudioPlaybackController::sharedAudioPlaybackController();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->audioPlayer(), player);
    EXPECT_EQ(second->engine(), engine);
    EXPECT_EQ(second->audioDeviceManager(), devices);
    EXPECT_EQ(second->mediaEqController(), music);
    EXPECT_EQ(second->inputEqController(), input);

    // The seams the controller closes: the player runs the real engine and equalizers, the engine knows its
    // player, controller, range provider and configuration record.
    ASSERT_TRUE(player && engine && devices && music && input);
    EXPECT_EQ(player->engine(), engine);
    // The cast gives the address of the delegate base within the controller. With several bases
    // that address can differ from the controller's own, so the raw pointers must be compared as
    // the same type.
    EXPECT_EQ(player->delegate().get(), static_cast<CVNTimeStretchAudioPlayerDelegate*>(first.get()));
    EXPECT_EQ(engine->audioPlayer(), player);
    EXPECT_EQ(engine->playbackController(), first);
    EXPECT_EQ(engine->delegate().get(), static_cast<CVNPlaybackParamsRangeProcotol*>(first.get()));
    EXPECT_EQ(engine->configData(), config());
    EXPECT_EQ(music->title(), QStringLiteral("Music"));
    EXPECT_EQ(input->title(), QStringLiteral("Input"));
    EXPECT_EQ(music->configData(), config());
    EXPECT_EQ(first->configData(), config());
    EXPECT_EQ(first->cvnMediaController(), controller);
    EXPECT_EQ(player->outputDevice(), devices->selectedOutputDevice());

    EXPECT_EQ(first->currentItemIndex(), -1);
    EXPECT_TRUE(first->playbackPlaylistName().isEmpty());
    // A QString can be empty without being null; a controller with no queue gives the empty,
    // non-null kind.
    EXPECT_FALSE(first->playbackPlaylistName().isNull());
    EXPECT_EQ(first->gainRangeDb(), (CVNRange{-96, 24}));
    EXPECT_EQ(first->panRange(), (CVNRange{-1, 1}));
    // Tempo and pitch limits are the player's own, so they are compared with it, while the gain
    // and pan limits above are fixed numbers.
    EXPECT_EQ(first->tempoRange(), player->tempoChangeRange());
    EXPECT_EQ(first->pitchRange(), player->pitchSemiTonesRange());
    EXPECT_EQ(first->panModes().size(), 3);
    EXPECT_DOUBLE_EQ(first->offsetForMarkPlacementDuringPlayback(), 0.05);
    EXPECT_TRUE(first->autoSelectOnSecondaryMarkNavigation());
    EXPECT_EQ(first->inputLatencyChoices().value(0), QStringLiteral("Low (128 frames)"));
    startup.shutDown();
    // `first` still holds the controller here, so the shared accessor is emptied by the shutdown
    // itself and does not wait for the last reference to go.
    EXPECT_FALSE(AudioPlaybackController::sharedAudioPlaybackController());
}

// Follows a song from its identifier in the queue to sound being pulled by the device, and through
// a pause.
TEST_F(AudioPlaybackControllerCore, ASongChosenByPersistentIdentifierPlaysOnTheNullDevice) {
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    ASSERT_TRUE(song);
    auto& c = make();
    c.setPlaybackItemsPersistentIDs({song->persistentID()});
    const auto chosen = c.mediaItemLocalDataFromIndex(0);
    ASSERT_EQ(chosen, song);
    c.setCurrentItemLocalData(chosen);
    EXPECT_EQ(c.currentItemLocalData(), song);
    // The engine has the song and the duration is known as soon as the song is set. The player
    // loads its audio in its own time, which is why its status is waited for below.
    EXPECT_EQ(c.engine()->mild(), song);
    EXPECT_DOUBLE_EQ(c.mediaItemDuration(), 6.0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->status() == CVNAudioPlayerStatusReady; }));
    EXPECT_EQ(player()->playerURL(), song->cachedAudioDataURLAsURL());
    // State 1 is what the button shows with a song ready and not playing; 7 is expected below
    // while it plays.
    EXPECT_EQ(c.playButtonState(), 1);

    c.playOrStop();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying() && c.mediaItemCurrentPosition() > 0.1; }));
    const double earlier = c.mediaItemCurrentPosition();
    // The position alone could move without any audio being asked for. This frame count comes from
    // the playback callback, so its growth between two moments shows that the song is being
    // rendered.
    const int64_t heard = player()->playbackCallbackMonoFrame();
    EXPECT_GT(heard, 0); // the graph's song bus pulled it
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() > earlier + 0.1; }));
    EXPECT_GT(player()->playbackCallbackMonoFrame(), heard);
    EXPECT_EQ(c.playButtonState(), 7);
    EXPECT_EQ(c.playPauseLabel(), QStringLiteral("Pause"));

    c.playOrStop();
    EXPECT_FALSE(c.isPlaying()) << "a pause without fade ends playing at once";
    // The button follows the player's status notice.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.playButtonState() == 1; }));
}

// A mark at 0.3 s in a song played from its start: once playback has gone past it, the controller
// must report the very same mark object as the one in force.
TEST_F(AudioPlaybackControllerCore, TheMarksTheAudioPassesComeBackFromTheEngine) {
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    const auto mark = controller->addAudioMarkToMediaItemLocalData(song, 0.3, QVariant());
    ASSERT_TRUE(mark);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    EXPECT_EQ(c.sortedAudioMarkArray().size(), 1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->status() == CVNAudioPlayerStatusReady; }));
    c.playOrStop();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkForCurrentTime() == mark; }));
}

// When a mark that starts the loop is deleted from the song, the controller has to let go of it
// while the song still has it. The order is proved by counting the song's marks at the moment the
// loop mark changes.
TEST_F(AudioPlaybackControllerCore, DeletingTheLoopMarksClearsThemBeforeTheyGo) {
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    const auto a = controller->addAudioMarkToMediaItemLocalData(song, 1.0, QVariant());
    const auto b = controller->addAudioMarkToMediaItemLocalData(song, 2.0, QVariant());
    ASSERT_TRUE(a && b);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    ASSERT_EQ(c.sortedAudioMarkArray().size(), 2);
    // The mark is set on the engine directly, and the controller takes it over once the main queue
    // has run.
    c.engine()->doSetLoopStartMark(a);
    drainMain();
    ASSERT_EQ(c.audioMarkForLoopA(), a);
    auto recorder = std::make_shared<Recorder>();
    CVNKVOManager kvos;
    kvos.addKvoWithObject(apc, recorder, QStringLiteral("audioMarkForLoopA"), KeyValueObservingOptionNew,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange&) {
                              // The count is read inside the notice: 2 means the mark has not yet
                              // left the song, 1 would mean the loop was cleared too late.
                              recorder->events << QStringLiteral("cleared with %1 marks").arg(song->audioMarks().size());
                          });
    cvnPerformBlockAndWait(song, [&] { song->removeAudioMarkObject(a); });
    drainMain();
    EXPECT_FALSE(c.audioMarkForLoopA());
    ASSERT_FALSE(recorder->events.isEmpty());
    // The first notice is the one that matters, since others may follow once the mark is gone.
    EXPECT_EQ(recorder->events.first(), QStringLiteral("cleared with 2 marks"));
    EXPECT_EQ(c.sortedAudioMarkArray().size(), 1);
    kvos.removeAllKvos();
}

TEST_F(AudioPlaybackControllerCore, BindingTheSameConfigurationRecordAgainChangesNothing) {
    auto& c = make();
    // Binding adds observations, so binding the same record twice without a check would raise this
    // count and deliver each change twice.
    const size_t observations = c.kvoManager()->count();
    c.setConfigData(config());
    EXPECT_EQ(c.kvoManager()->count(), observations);
}

// Setting a song gives three events in a fixed order: the key-value notice ahead of the change,
// the notification, then the notice after the change. Setting the same song gives none, and
// clearing the song counts as a change like any other.
TEST_F(AudioPlaybackControllerCore, TheSwitchIsNotifiedBeforeItsChangeIsAnnounced) {
    const auto first = addSong(QStringLiteral("First"));
    const auto second = addSong(QStringLiteral("Second"));
    auto& c = make();
    auto recorder = std::make_shared<Recorder>();
    CVNKVOManager kvos;
    kvos.addKvoWithObject(apc, recorder, QStringLiteral("currentItemLocalData"),
                          KeyValueObservingOptionNew | KeyValueObservingOptionPrior,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange& change) {
                              // With the prior option one change calls this handler twice, and
                              // isPrior tells the two calls apart.
                              recorder->events << (change.isPrior ? QStringLiteral("will") : QStringLiteral("did"));
                          });
    SongPtr noticed;
    // Starts as true so that a notification that never came would fail the check below.
    bool changingAtNotice = true;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kAPCCurrentItemLocalDataChangedNotification, apc, [&](const platform::Notification& n) {
            recorder->events << QStringLiteral("notification");
            // The song travels in the notification as a plain object pointer. When the song is
            // cleared, the cast gives null, which the last part of the test relies on.
            noticed = std::dynamic_pointer_cast<CVNMediaItemLocalData>(
                n.userInfo.value(platform::kKeyValueChangeNewKey).value<platform::ObjectPtr>());
            // Read while the notification is being delivered: the controller must already count
            // the change as finished, although observers of the key have not had their second
            // notice.
            changingAtNotice = c.currentItemLocalDataChanging();
        });

    c.setCurrentItemLocalData(first);
    EXPECT_EQ(recorder->events, (QStringList{"will", "notification", "did"}));
    EXPECT_EQ(noticed, first);
    EXPECT_FALSE(changingAtNotice);
    EXPECT_TRUE(first->isCurrentItem());

    recorder->events.clear();
    c.setCurrentItemLocalData(first);
    EXPECT_TRUE(recorder->events.isEmpty()) << "the current song again changes nothing";

    c.setCurrentItemLocalData(second);
    EXPECT_EQ(recorder->events, (QStringList{"will", "notification", "did"}));
    drainMain(); // the current-song flags are kept on the configuration record's queue
    EXPECT_FALSE(first->isCurrentItem());
    EXPECT_TRUE(second->isCurrentItem());

    recorder->events.clear();
    c.setCurrentItemLocalData(nullptr);
    EXPECT_EQ(recorder->events, (QStringList{"will", "notification", "did"}));
    // `noticed` held the second song until now, so null here shows that the clearing sent a
    // notification of its own.
    EXPECT_FALSE(noticed);
    EXPECT_FALSE(c.engine()->mild());
    EXPECT_DOUBLE_EQ(c.mediaItemDuration(), 0.0);
    kvos.removeAllKvos();
}

// The text is the title, a blank line and the notes. Without notes, whether an empty string or no
// value at all, it is a null string and not the title alone.
TEST_F(AudioPlaybackControllerCore, TitleAndNotesComeTogetherOnlyWithNotes) {
    const auto song = addSong(QStringLiteral("Etude"));
    auto& c = make();
    struct Case {
        QVariant notes;
        QString expected;
    } cases[] = {{QStringLiteral("Slow down at bar 12"), QStringLiteral("Etude\n\nSlow down at bar 12")},
                 {QString(), QString()},
                 {QVariant(), QString()}};
    for (const Case& k : cases) {
        // Setting the song that is already current does nothing, so it is cleared first; setting
        // it again then builds the text from the new notes.
        c.setCurrentItemLocalData(nullptr);
        cvnPerformBlockAndWait(song, [&] { song->setValueForKey(k.notes, QStringLiteral("notes")); });
        c.setCurrentItemLocalData(song);
        EXPECT_EQ(c.mildTitleAndNotes(), k.expected) << k.notes.toString().toStdString();
        // QString compares a null string equal to an empty one, so whether it is null needs a
        // check of its own.
        EXPECT_EQ(c.mildTitleAndNotes().isNull(), k.expected.isNull());
    }
}

// The index is passed by pointer and comes back clamped to the queue, while the return value says
// whether the song at that index differs from the current one.
TEST_F(AudioPlaybackControllerCore, QueueIndexesAreClampedAndComparedWithTheCurrentSong) {
    const auto a = addSong(QStringLiteral("A")), b = addSong(QStringLiteral("B")), d = addSong(QStringLiteral("D"));
    auto& c = make();
    EXPECT_FALSE(c.mediaItemLocalDataFromIndex(-1));
    qint64 index = 0;
    {
        // The query is made with the queue's lock held. The braces release the lock before the
        // queue is replaced or read again below.
        std::lock_guard lock(c.playbackItemsLock());
        EXPECT_FALSE(c.willChangeCurrentItemLocalDataForItemIndex(&index)) << "empty queue, no song";
        // An empty queue has no valid index, so the 0 passed in comes back as -1.
        EXPECT_EQ(index, -1);
    }
    c.setPlaybackItemsPersistentIDs({a->persistentID(), b->persistentID(), d->persistentID()});
    c.setCurrentItemLocalData(d);
    index = 10;
    {
        std::lock_guard lock(c.playbackItemsLock());
        EXPECT_FALSE(c.willChangeCurrentItemLocalDataForItemIndex(&index));
        // 10 is past the end of three songs and comes back as 2, the place of the song already
        // current, hence no change; index 0 is another song and does count as one.
        EXPECT_EQ(index, 2);
        index = 0;
        EXPECT_TRUE(c.willChangeCurrentItemLocalDataForItemIndex(&index));
    }
    EXPECT_EQ(c.mediaItemLocalDataFromIndex(1), b);
    EXPECT_FALSE(c.mediaItemLocalDataFromIndex(3));
    // Emptying the queue this way leaves the current song in place, so going to "no song" is still
    // a change.
    c.setPlaybackItemsPersistentIDs({});
    index = 0;
    std::lock_guard lock(c.playbackItemsLock());
    EXPECT_TRUE(c.willChangeCurrentItemLocalDataForItemIndex(&index)) << "empty queue with a current song";
}

// The song's own parameter set is the one the controller hands out, and writing a key in it
// carries through to the player. Each key has its own target there: "filePan" sets the pan of the
// song's input, "lineGain" the gain of the line input.
TEST_F(AudioPlaybackControllerCore, ATempoChangeInTheSongsParameterSetReachesThePlayer) {
    const auto song = addSong(QStringLiteral("Tone"));
    auto& c = make();
    c.setCurrentItemLocalData(song);
    const auto params = c.tempoPlaybackParams();
    ASSERT_TRUE(params);
    EXPECT_EQ(params, song->playbackParams());
    write(params, QStringLiteral("tempo"), -25.0);
    EXPECT_FLOAT_EQ(c.tempoChange(), -25.0f);
    EXPECT_FLOAT_EQ(player()->tempoChange(), -25.0f);
    write(params, QStringLiteral("pitch"), 3.0);
    EXPECT_FLOAT_EQ(player()->pitchSemiTones(), 3.0f);
    write(params, QStringLiteral("filePan"), -0.5);
    EXPECT_FLOAT_EQ(player()->mixerAudioFileInputPan(), -0.5f);
    write(params, QStringLiteral("lineGain"), 0.5);
    EXPECT_FLOAT_EQ(player()->mixerLineInputGain(), 0.5f);
}

// Runs two full rounds of creating, playing and shutting down, and compares what is alive after
// the second with what the first left. Objects are watched through weak pointers and threads by
// their count.
TEST_F(AudioPlaybackControllerCore, TearDownLeavesNoObservationAndNoThreadBehind) {
    const auto song = addSong(QStringLiteral("Tone"));
    // Plays the song through a controller of its own and ends it; what it leaves goes to the caller.
    struct Left {
        // Weak pointers do not keep the parts alive, so expired() tells whether something else
        // still does. The observation manager is held strongly so that its count can be read after
        // the controller has gone.
        std::weak_ptr<AudioPlaybackController> controller;
        std::weak_ptr<CVNTimeStretchAudioPlayer> player;
        std::weak_ptr<CVNAudioPlaybackEngine> engine;
        std::weak_ptr<CVNAudioDeviceManager> devices;
        std::weak_ptr<EqualizerController> music;
        std::shared_ptr<CVNKVOManager> kvos;
    };
    // `before` is the thread count ahead of the round; the first round passes 0, which makes the
    // thread check in it hold trivially.
    const auto cycle = [&](Left& left, int before) {
        PlaybackControllerStartup startup(controller);
        // This strong reference ends with the lambda, so the controller can be gone by the time
        // the caller looks at `left`.
        const auto c = startup.audioPlaybackController();
        c->setCurrentItemLocalData(song);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c->audioPlayer()->status() == CVNAudioPlayerStatusReady; }));
        c->playOrStop();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c->mediaItemCurrentPosition() > 0.05; }));
        // Makes sure the round really started threads and observations; otherwise finding none
        // afterwards would prove nothing.
        EXPECT_GT(threadCount(), before);
        EXPECT_GT(c->kvoManager()->count(), 0u);
        // Taken before the shutdown, while the controller still has its parts to hand out.
        left = {c, c->audioPlayer(), c->engine(), c->audioDeviceManager(), c->mediaEqController(), c->kvoManager()};
        startup.shutDown();
    };
    // A first round starts the threads that live for the whole process once used (the engine's worker queue,
    // the timer clock, the analyzer, the shared background queues); a second must leave nothing more behind.
    // Whether a first round dispatches to the engine's worker queue or sets a timer depends on how fast it runs,
    // so those threads are started here, before counting.
    CVNAudioPlaybackEngine::workerQueue()->sync([] {});
    // An empty job run to its end, or a timer set for no delay, is enough to bring the threads
    // behind these queues to life.
    platform::DispatchQueue::global()->sync([] {});
    platform::DispatchQueue::main()->after(std::chrono::milliseconds(0), [] {});
    Left first;
    cycle(first, 0);
    drainMain();
    // Gives work left over from the first round time to finish, so that its threads are not
    // counted in the baseline.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    const int before = threadCount();
    const std::string namesBefore = threadNames();

    Left left;
    cycle(left, before);
    drainMain();
    EXPECT_EQ(left.kvos->count(), 0u);
    EXPECT_TRUE(left.controller.expired());
    EXPECT_TRUE(left.player.expired());
    EXPECT_TRUE(left.engine.expired());
    EXPECT_TRUE(left.devices.expired());
    EXPECT_TRUE(left.music.expired());
    EXPECT_FALSE(song->hasObservers());
    // A thread can outlast the object that used it for a moment, so the count is polled. It may
    // also fall below the baseline if an older thread ends meanwhile, hence "at most".
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return threadCount() <= before; }))
        << threadCount() << " threads, " << before << " before\nnow: " << threadNames() << "\nbefore: " << namesBefore;
}

// A render export through the controller's wiring: the engine is given the export's range, so the audio rendered
// is that range (stretched), not the song from the start time to its end; clean-up gives the song's range back. A
// rebuild of the engine's schedule while the render is under way (a mark edited, a late update) leaves the
// reading where it stands: the file is the range, to the frame, not its start played again.
TEST_F(AudioPlaybackControllerCore, ARenderExportKeepsToItsRangeThroughTheEngine) {
    // The song lasts 6 s and the export covers 1 s to 3 s. An export that ran on to the song's
    // end, or began again after the rebuild, would give a different number of frames.
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->status() == CVNAudioPlayerStatusReady; }));
    player()->setTempoChange(-50);
    player()->setExportFileFormat(2);
    player()->setExportStartTime(1.0);
    player()->setExportEndTime(3.0);
    // The export's settings are made once, ahead of the loop, so the second round also shows that
    // they outlast a clean-up.
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuilt while rendering" : "as scheduled");
        player()->exportInit();
        player()->exportStart();
        if (rebuild) {
            // Waits for a tenth of the work so that the rebuild falls in the middle of the render.
            // Leaving status 2 also ends the wait, so an export that stops early is not waited on
            // for the full minute.
            ASSERT_TRUE(vtest::runMainLoopUntil(
                [&] { return player()->exportPercentageDone() >= 10 || player()->exportStatus() != 2; },
                std::chrono::seconds(60)));
            c.engine()->updateNow();
        }
        ASSERT_TRUE(vtest::runMainLoopUntil(
            [&] {
                // Any of these three statuses ends the wait, but only 6 passes the check after it,
                // so an export that ends otherwise fails at once and not after two minutes.
                const int s = player()->exportStatus();
                return s == 5 || s == 6 || s == 7;
            },
            std::chrono::seconds(120)));
        ASSERT_EQ(player()->exportStatus(), 6);
        platform::OSStatus status = 0;
        auto file = platform::ExtAudioFile::openURL(player()->exportFileURL().toLocalFile(), &status);
        ASSERT_TRUE(file && status == 0);
        // Starts at -1 so that a length that was never filled in cannot pass for a real one.
        int64_t frames = -1;
        file->fileLengthFrames(&frames);
        // The range is 3.0 - 1.0 = 2 s; a tempo change of -50 doubles that to 4 s, which at 44100
        // frames a second is 176400 frames.
        EXPECT_EQ(frames, 4 * 44100) << "2 s of the song at half speed";
        // Closes the file before the clean-up ends the export it came from.
        file.reset();
        player()->exportCleanup();
        EXPECT_EQ(player()->exportStatus(), 0);
        // During the export the engine's end was the range's, at 3 s; after the clean-up it must
        // be back at 6 s, or normal playback would stop early.
        EXPECT_NEAR(c.engine()->playbackEnd()->time(), 6.0, 0.05) << "the song's own end again";
    }
}
