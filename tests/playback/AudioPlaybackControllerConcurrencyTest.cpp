/*
 * Checks that changes made on another thread reach the controller through the main queue. A worker
 * thread writes values or asks for song switches and is joined; the main thread has not run its
 * queue by then, so the old state must still show. After drainMain the new state must be there,
 * with the switches done in the order they were asked for.
 */
#include "PlaybackFixture.h"

#include <gtest/gtest.h>
#include <thread>

using namespace vtest::playback;

using AudioPlaybackControllerConcurrency = PlaybackFixture;

// A value written on another thread (the engine's hand-back, a store queue) reaches the controller only
// through the main queue.
TEST_F(AudioPlaybackControllerConcurrency, ValuesWrittenOnOtherThreadsArriveOnTheMainQueue) {
    const auto song = addSong(QStringLiteral("Tone"));
    auto& c = make();
    c.setCurrentItemLocalData(song);
    const auto params = c.tempoPlaybackParams();
    ASSERT_TRUE(params);
    write(params, QStringLiteral("tempo"), 5.0);
    // Read rather than assumed, so that adding 3 is sure to change the stored value.
    const double jump = c.jumpForwardSeconds();
    std::thread writer([&] {
        params->setValueForKey(12.0, QStringLiteral("tempo"));
        config()->setValueForKey(jump + 3.0, QStringLiteral("jumpForwardSeconds"));
    });
    writer.join();
    EXPECT_FLOAT_EQ(c.tempoChange(), 5.0f);
    EXPECT_DOUBLE_EQ(c.jumpForwardSeconds(), jump);
    drainMain();
    EXPECT_FLOAT_EQ(c.tempoChange(), 12.0f);
    EXPECT_FLOAT_EQ(player()->tempoChange(), 12.0f);
    EXPECT_DOUBLE_EQ(c.jumpForwardSeconds(), jump + 3.0);
}

TEST_F(AudioPlaybackControllerConcurrency, ASwitchAskedForOnAnotherThreadHappensOnTheMainThreadInOrder) {
    const auto first = addSong(QStringLiteral("First")), second = addSong(QStringLiteral("Second"));
    auto& c = make();
    std::thread asker([&] {
        c.setCurrentItemLocalData(first);
        c.setCurrentItemLocalData(second);
        c.setCurrentItemLocalData(second); // already asked for: nothing more
    });
    asker.join();
    EXPECT_FALSE(c.currentItemLocalData());
    QList<std::shared_ptr<CVNMediaItemLocalData>> switched;
    // Observing starts after the requests are queued and before the drain, so it hears both
    // switches; the repeated request adds no third entry.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kAPCCurrentItemLocalDataChangedNotification, apc,
        [&](const platform::Notification&) { switched.append(c.currentItemLocalData()); });
    drainMain();
    EXPECT_EQ(switched, (QList<std::shared_ptr<CVNMediaItemLocalData>>{first, second}));
    EXPECT_EQ(c.currentItemLocalData(), second);
}
