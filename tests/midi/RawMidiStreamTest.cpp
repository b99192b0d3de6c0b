// The raw MIDI byte stream: how bytes become messages (running status, real-time bytes, system common and
// exclusive messages, stray data), and a named pipe read end to end, also when it is removed and made again.

#include "MidiTestSupport.h"

#include "platform/midi/MidiBus.h"
#include "platform/midi/RawMidiParser.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vtest::midi;
using Messages = std::vector<std::vector<uint8_t>>;

namespace {

Messages parseStream(const std::vector<uint8_t>& bytes) {
    RawMidiParser parser;
    Messages out;
    parser.push(bytes.data(), bytes.size(), [&](const uint8_t* m, size_t n) { out.emplace_back(m, m + n); });
    return out;
}

struct StreamCase {
    const char* what;
    std::vector<uint8_t> bytes;
    Messages expected;
};

} // namespace

TEST(RawMidiParser, AssemblesMessagesByTheStreamRules) {
    const std::vector<StreamCase> cases = {
        {"running status", {0x90, 60, 100, 62, 0, 0xC1, 5, 6}, {{0x90, 60, 100}, {0x90, 62, 0}, {0xC1, 5}, {0xC1, 6}}},
        {"real-time bytes inside a message",
         {0xB0, 0xF8, 7, 0xFA, 100, 8},
         {{0xF8}, {0xFA}, {0xB0, 7, 100}}},
        {"real-time bytes keep the running status", {0xB0, 7, 1, 0xFC, 8, 2}, {{0xB0, 7, 1}, {0xFC}, {0xB0, 8, 2}}},
        {"stray data after a tune request", {0xF6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x80, 60, 0}, {{0xF6}, {0x80, 60, 0}}},
        {"stray data after the undefined F4 and F5",
         {0x90, 1, 2, 0xF4, 1, 2, 3, 4, 0xF5, 5, 6, 7, 8},
         {{0x90, 1, 2}}},
        {"system common ends the running status",
         {0x90, 60, 1, 0xF3, 4, 61, 2, 0xF1, 0x23, 5, 0xF2, 1, 2, 3, 4},
         {{0x90, 60, 1}, {0xF3, 4}, {0xF1, 0x23}, {0xF2, 1, 2}}},
        {"system exclusive is skipped and ends the running status",
         {0x90, 60, 1, 0xF0, 0x7E, 1, 2, 0xF8, 3, 0xF7, 61, 2, 0xB0, 1, 2},
         {{0x90, 60, 1}, {0xF8}, {0xB0, 1, 2}}},
        {"a status byte breaks off a message", {0x90, 60, 0xB0, 7, 100}, {{0xB0, 7, 100}}},
        {"data before any status", {1, 2, 3, 0xD0, 4}, {{0xD0, 4}}},
    };
    for (const StreamCase& c : cases)
        EXPECT_EQ(parseStream(c.bytes), c.expected) << c.what;
}

namespace {

struct StreamRecorder : MidiBusClientDelegate {
    std::mutex mutex;
    Messages messages;
    void receivedMidiBusClientEvent(const midibus_midi_event& e) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(e.msg, e.msg + e.length);
    }
    void handleMidiBusClientNotification(uint8_t) override {}
    Messages received() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

struct RawPipe : ::testing::Test {
    MidiEnvironment env;
    StreamRecorder recorder;
    QString pipe;
    QByteArray path;
    int writer = -1;

    void SetUp() override {
        pipe = env.dir.filePath(QStringLiteral("keyboard.midi"));
        path = pipe.toLocal8Bit();
        ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        MidiBusClient::setBackend(makeRawMidiBusBackend(pipe));
        ASSERT_TRUE(MidiBusClient::startWithApp(QStringLiteral("Vellora Mac"), &recorder));
        ASSERT_EQ(MidiBusClient::interfaces().size(), 1u);
        MidiBusClient::enableMidiBusInterface(MidiBusClient::interfaces().front().index, true);
        ASSERT_TRUE(openWriter());
    }
    void TearDown() override {
        if (writer >= 0)
            ::close(writer);
        MidiBusClient::reset();
    }
    // Opens the pipe for writing once the reader has it open (a pipe without a reader refuses a non-blocking writer).
    bool openWriter() {
        return vtest::runMainLoopUntil([&] {
            writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        });
    }
    void write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    bool receivedCount(size_t count) {
        return vtest::runMainLoopUntil([&] { return recorder.received().size() >= count; });
    }
};

} // namespace

// Data bytes after a tune request went into the three-byte message one past another, over the reader's stack.
TEST_F(RawPipe, StrayDataAfterSystemCommonMessagesIsDropped) {
    std::vector<uint8_t> bytes = {0xF6};
    bytes.insert(bytes.end(), 64, 0x11);
    bytes.push_back(0xF5);
    bytes.insert(bytes.end(), 64, 0x22);
    bytes.insert(bytes.end(), {0xB0, 45, 1});
    write(bytes);
    ASSERT_TRUE(receivedCount(2));
    EXPECT_EQ(recorder.received(), (Messages{{0xF6}, {0xB0, 45, 1}}));
}

// A pipe removed and made again is a new pipe: the reader opens it as a device plugged in again.
TEST_F(RawPipe, APipeMadeAgainIsReadAgain) {
    write({0xB0, 45, 1});
    ASSERT_TRUE(receivedCount(1));
    ::close(writer);
    writer = -1;
    ASSERT_EQ(::unlink(path.constData()), 0);
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    ASSERT_TRUE(openWriter()) << "the reader never opened the new pipe";
    write({0xB0, 46, 2});
    ASSERT_TRUE(receivedCount(2));
    EXPECT_EQ(recorder.received(), (Messages{{0xB0, 45, 1}, {0xB0, 46, 2}}));
}
