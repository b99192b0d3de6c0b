#include "ImportFixture.h"

#include <thread>

using AudioImportConcurrency = ImportFixture;

// A background caller (the start-up scan) builds its tracker by reading the record on the main queue; the main
// thread importing meanwhile must not wait for that caller, or neither moves again.
TEST_F(AudioImportConcurrency, AMainThreadImportDoesNotWaitForABackgroundCallerWaitingForTheMainQueue) {
    auto background = sourceSong(toneAt(music(QStringLiteral("Background.mp3"))));
    auto onMain = sourceSong(toneAt(music(QStringLiteral("OnMain.mp3"))));
    context()->save();
    ASSERT_FALSE(background->hasObservers());
    importQueue->suspend();
    std::atomic<bool> accepted{false}, returned{false};
    std::thread scan([&] {
        accepted = importer->import(background);
        returned = true;
    });
    // Once the tracker observes the record, the caller is building it and next reads the record on the main queue.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return background->hasObservers() || returned.load(); }));
    EXPECT_TRUE(importer->import(onMain));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return returned.load(); }));
    scan.join();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(importer->numberOfTrackedJobs(), 2);
    importQueue->resume();
    EXPECT_TRUE(waitForStatus(background, {CVNImportStatusNeedsAnalysis}));
    EXPECT_TRUE(waitForStatus(onMain, {CVNImportStatusNeedsAnalysis}));
}

// Many callers at once for one song: exactly one job.
TEST_F(AudioImportConcurrency, CallersRacingForOneSongMakeOneJob) {
    auto s = sourceSong(toneAt(music(QStringLiteral("Raced.mp3"))));
    context()->save();
    importQueue->suspend();
    std::atomic<int> accepted{0}, done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            accepted += importer->import(s) ? 1 : 0;
            ++done;
        });
    accepted += importer->import(s) ? 1 : 0;
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return done.load() == 4; }));
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(importer->numberOfTrackedJobs(), 1);
    importQueue->resume();
    EXPECT_TRUE(waitForStatus(s, {CVNImportStatusNeedsAnalysis}));
}
