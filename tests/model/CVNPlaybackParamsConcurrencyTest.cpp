/*
 * Reads a default tempo and stores a default file pan from a serial worker queue while the test's
 * own thread keeps the main loop turning, then checks that both calls reached the parameter set
 * linked to the shared configuration record.
 */
#include "ModelFixture.h"

#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"

#include <atomic>

using PlaybackParamsDefaultsConcurrency = ModelFixture;

// A worker asks for a default and stores one; both go through the configuration record's queue (the main queue).
TEST_F(PlaybackParamsDefaultsConcurrency, DefaultsAreReadAndWrittenOnTheRecordsQueue) {
    auto provider = std::make_shared<FakeConfigDataProvider>();
    provider->record = insert<CVNConfigData>(CVNConfigData::kEntityName);
    auto defaults = CVNPlaybackParams::createInContext(context);
    defaults->setTempoAsFloat(-25);
    provider->record->setValueForKey(recordValue(defaults), QStringLiteral("defaultPlaybackParams"));
    CVNConfigDataProvider::setSharedProvider(provider);

    auto worker = platform::DispatchQueue::createSerial(QStringLiteral("test.defaults"));
    std::atomic<bool> done{false};
    std::atomic<float> tempo{0};
    worker->async([&] {
        tempo = CVNPlaybackParams::defaultValueForType(CVNPlaybackParamTypeTempo, false).toFloat();
        CVNPlaybackParams::setDefaultValue(0.5, CVNPlaybackParamTypeFilePan);
        done = true;
    });
    // This thread must run the main loop instead of blocking, because the worker's two calls are
    // served by the main queue.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return done.load(); }));
    EXPECT_EQ(tempo.load(), -25.0f);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return defaults->filePanAsFloat() == 0.5f; }));
    // The worker's block captures locals by reference, so the queue is drained before they go out
    // of scope.
    worker->sync([] {});
}
