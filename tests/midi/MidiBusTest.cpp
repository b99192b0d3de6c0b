// The transport: what a message is, which messages pass the channel mask and the interface flags, devices
// known by name across a replug, running without a sequencer, and the real ALSA sequencer where there is one.

#include "MidiTestSupport.h"

#include "platform/midi/MidiBus.h"

#include <rtmidi/RtMidi.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vtest::midi;

namespace {

// Keeps a copy of the bytes of each event, since the event only points at them. The notification
// count is atomic, but the two vectors have no lock, so read them only when no message can be
// arriving.
struct Recorder : MidiBusClientDelegate {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<midibus_midi_identity> identities;
    std::atomic<int> notifications{0};
    void receivedMidiBusClientEvent(const midibus_midi_event& e) override {
        messages.emplace_back(e.msg, e.msg + e.length);
        identities.push_back(e.identity);
    }
    void handleMidiBusClientNotification(uint8_t) override { ++notifications; }
    int virtualMidiBusMode() override { return 1; }
};

// The environment is a member, so it exists before SetUp starts the client. Each test then begins
// with a started client whose events go to the recorder.
struct Transport : ::testing::Test {
    MidiEnvironment env;
    Recorder recorder;
    void SetUp() override { ASSERT_TRUE(MidiBusClient::startWithApp(QStringLiteral("Vellora Mac"), &recorder)); }
    uint8_t keyboardIndex() {
        for (const auto& i : MidiBusClient::interfaces())
            if (i.name == kKeyboard)
                return i.index;
        // 255 means that the keyboard is not in the list.
        return 255;
    }
};

// A second sequencer client that sends the bytes to the first port of the named client.
bool alsaSendToClient(const QString& client, std::vector<uint8_t> bytes) {
    try {
        RtMidiOut out(RtMidi::LINUX_ALSA, "Vellora Test Sender");
        for (unsigned k = 0; k < out.getPortCount(); ++k) {
            // RtMidi's ALSA port names begin with the client name and a colon. Matching the colon
            // too keeps a client whose name merely starts the same from being picked.
            if (QString::fromStdString(out.getPortName(k)).startsWith(client + QLatin1Char(':'))) {
                out.openPort(k);
                out.sendMessage(&bytes);
                return true;
            }
        }
    } catch (const RtMidiError&) {
    }
    // Reached when no port matched or RtMidi threw, so a caller sees both as a message that was
    // not sent.
    return false;
}

} // namespace

// Channels count from 1, so 0x90 is channel 1 and 0x9F is channel 16, while system messages have
// channel 0. A note-on with velocity 0 keeps its note-on type. SysEx has no fixed length and
// reports 0, as does data that starts without a status byte, such as 0x40.
TEST(MidiBusIdentify, TypesClassesChannelsAndLengths) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t type, messageClass, channel;
        uint16_t length;
    } cases[] = {
        {{0x90, 60, 100}, MidiBusTypeNoteOn, MidiBusClassNote, 1, 3},
        {{0x9F, 60, 0}, MidiBusTypeNoteOn, MidiBusClassNote, 16, 3},
        {{0x80, 60, 0}, MidiBusTypeNoteOff, MidiBusClassNote, 1, 3},
        {{0xB3, 7, 64}, MidiBusTypeController, MidiBusClassController, 4, 3},
        {{0xE0, 0, 64}, MidiBusTypePitchBend, MidiBusClassController, 1, 3},
        {{0xC0, 5}, MidiBusTypeProgram, MidiBusClassProgram, 1, 2},
        {{0xFA}, MidiBusTypeStart, MidiBusClassSystem, 0, 1},
        {{0xFB}, MidiBusTypeContinue, MidiBusClassSystem, 0, 1},
        {{0xFC}, MidiBusTypeStop, MidiBusClassSystem, 0, 1},
        {{0xF8}, MidiBusTypeClock, MidiBusClassSystem, 0, 1},
        {{0xF0, 1, 2, 0xF7}, MidiBusTypeSysEx, MidiBusClassSystem, 0, 0},
        {{0x40, 1}, MidiBusTypeUnknown, MidiBusClassUnknown, 0, 0},
    };
    for (const Case& c : cases) {
        const auto id = midiBusIdentify(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(id.type, c.type) << int(c.bytes[0]);
        EXPECT_EQ(id.messageClass, c.messageClass) << int(c.bytes[0]);
        EXPECT_EQ(id.channel, c.channel) << int(c.bytes[0]);
        EXPECT_EQ(id.length, c.length) << int(c.bytes[0]);
    }
}

// Bit n of the mask stands for channel n + 1, so 0x0002 lets 0x91 through and drops 0x90. A mask
// of 0 drops every channel message, yet start (0xFA) and stop (0xFC) still arrive. Three of the
// five messages are therefore recorded, in the order they were sent.
TEST_F(Transport, ChannelMaskFiltersChannelMessagesButNeverTransport) {
    MidiBusClient::enableMidiBusInterface(keyboardIndex(), true);
    MidiBusClient::setMidiBusChannels(0x0002); // channel 2 only
    env.bus->send(kKeyboard, {0x90, 60, 100}); // channel 1: dropped
    env.bus->send(kKeyboard, {0x91, 61, 100}); // channel 2
    env.bus->send(kKeyboard, {0xFA});
    MidiBusClient::setMidiBusChannels(0);
    env.bus->send(kKeyboard, {0x91, 62, 100});
    env.bus->send(kKeyboard, {0xFC});
    ASSERT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(recorder.messages[0], (std::vector<uint8_t>{0x91, 61, 100}));
    EXPECT_EQ(recorder.messages[1], (std::vector<uint8_t>{0xFA}));
    EXPECT_EQ(recorder.messages[2], (std::vector<uint8_t>{0xFC}));
}

// An interface starts out disabled. The same message is sent before and after enabling, so the
// single recorded copy must be the second one, and the first was dropped rather than held back.
TEST_F(Transport, DisabledInterfaceDeliversNothing) {
    env.bus->send(kKeyboard, {0xB0, 3, 1});
    EXPECT_TRUE(recorder.messages.empty());
    MidiBusClient::enableMidiBusInterface(keyboardIndex(), true);
    env.bus->send(kKeyboard, {0xB0, 3, 1});
    EXPECT_EQ(recorder.messages.size(), 1u);
}

// The index and the enabled flag belong to the device name, not to the connection. Nothing enables
// the keyboard again after the replug, so the last message arrives only if the flag was kept.
TEST_F(Transport, ReplugKeepsTheIndexAndFlagAndTellsTheDelegate) {
    const uint8_t index = keyboardIndex();
    MidiBusClient::enableMidiBusInterface(index, true);
    const int before = recorder.notifications;
    env.bus->unplug(kKeyboard);
    EXPECT_TRUE(MidiBusInterfaceQuery(MidiBusFilterAll).getInterfaces().size() == 1u); // only the own port
    // Another device is plugged in while the keyboard is away, which would take over its index if
    // free indexes were handed out again.
    env.bus->plug(QStringLiteral("Other Device"));
    env.bus->plug(kKeyboard);
    EXPECT_EQ(keyboardIndex(), index);
    EXPECT_TRUE(env.bus->isOpen(kKeyboard));
    // One unplug and two plugs make at least three notifications; more are allowed.
    EXPECT_GE(recorder.notifications - before, 3);
    env.bus->send(kKeyboard, {0xB0, 3, 1});
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(Transport, QueriesByFilter) {
    const auto all = MidiBusInterfaceQuery(MidiBusFilterAll).getInterfaces();
    // The two are the keyboard and the client's own virtual port.
    ASSERT_EQ(all.size(), 2u);
    const auto own = MidiBusInterfaceQuery(MidiBusFilterOwnVirtual).getInterfaces();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.front().name, QStringLiteral("Vellora Mac"));
    EXPECT_TRUE(MidiBusInterfaceQuery(MidiBusFilterInput | MidiBusFilterNetwork).getInterfaces().empty());
    // SetUp has already started the client, so a second start is refused.
    EXPECT_FALSE(MidiBusClient::startWithApp(QStringLiteral("Vellora Mac"), &recorder)); // once per process
}

TEST(MidiBusWithoutSequencer, RunsWithNoPorts) {
    MidiEnvironment env;
    // Has to come before the start, which then succeeds with an empty interface list and still
    // sends one notification.
    env.bus->setAvailable(false);
    Recorder recorder;
    EXPECT_TRUE(MidiBusClient::startWithApp(QStringLiteral("Vellora Mac"), &recorder));
    EXPECT_TRUE(MidiBusClient::interfaces().empty());
    EXPECT_EQ(recorder.notifications, 1);
}

// With a real sequencer, a second client sends to the service's own virtual port and the service learns from it.
TEST(MidiBusAlsa, RealSequencerDeliversToTheOwnPort) {
    if (!QFileInfo::exists(QStringLiteral("/dev/snd/seq")))
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing; load snd-seq-dummy where allowed)";
    MidiEnvironment env;
    // Puts the real backend in place before the service is set up, so that the service starts on
    // the sequencer.
    MidiBusClient::setBackend(makeAlsaMidiBusBackend());
    auto service = std::make_shared<VelloraMidiController>();
    service->init();
    service->setEnabled(true);
    MidiEnvironment::settle();
    // Stops here if the service did not come up, since otherwise the wait below would only run
    // out.
    ASSERT_EQ(service->midiControllerStatus(), 2);
    std::shared_ptr<VelloraMIDICommand> skip = commandWithDefault(*service, 9);
    // Learning shows that the message arrived and reached the main queue.
    bool learned = false;
    service->learnControllerForMidiCommand(
        skip, [&](const VelloraMIDICommand::Ptr&, int status) { learned = status == VelloraMidiController::Learned; });
    ASSERT_TRUE(alsaSendToClient(QStringLiteral("Vellora Mac"), {0xB0, 44, 1}));
    // The learning callback comes through the main queue, so the loop has to run while waiting.
    // Controller 44 differs from the default 9, so the final check cannot pass on an unchanged
    // command.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return learned; }));
    EXPECT_EQ(skip->controller(), 44);
}

// A named pipe as the raw MIDI stream: messages with running status and real-time bytes in between arrive whole.
TEST(MidiBusRawStream, APipeFeedsTheServiceWithRunningStatus) {
    MidiEnvironment env;
    const QString pipe = env.dir.filePath(QStringLiteral("keyboard.midi"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    MidiBusClient::setBackend(makeRawMidiBusBackend(pipe));
    auto service = std::make_shared<VelloraMidiController>();
    service->init();
    service->setEnabled(true);
    MidiEnvironment::settle();
    std::vector<uint16_t> learned;
    // Arms learning for one command. Only a successful end adds to the list, so its size tells how
    // many messages were learned.
    const auto learn = [&](uint16_t defaultController) {
        service->learnControllerForMidiCommand(commandWithDefault(*service, defaultController),
                                               [&](const VelloraMIDICommand::Ptr& c, int status) {
                                                   if (status == VelloraMidiController::Learned)
                                                       learned.push_back(c->controller());
                                               });
    };
    learn(9);
    // Opening a pipe for writing only blocks until some reader has it open, so the service must be
    // enabled and reading first.
    const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A complete SysEx comes first and must not be learned. Then the clock byte 0xF8 falls between
    // the two data bytes of a controller message, which must still be read as 0xB0, 45, 1.
    const uint8_t first[] = {0xF0, 0x7E, 0x01, 0xF7, 0xB0, 45, 0xF8, 1};
    ASSERT_EQ(::write(fd, first, sizeof first), ssize_t(sizeof first));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return learned.size() == 1; }));
    // The next command must be waiting before its bytes are written, or the message would pass
    // without being learned.
    learn(14);
    const uint8_t second[] = {46, 2}; // the same status again, left out
    ASSERT_EQ(::write(fd, second, sizeof second), ssize_t(sizeof second));
    // The bytes 46, 2 are completed with the earlier status 0xB0, so controller 46 is learned. The
    // pipe stays open between the writes, which keeps both in one stream.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return learned.size() == 2; }));
    ::close(fd);
    EXPECT_EQ(learned, (std::vector<uint16_t>{45, 46}));
}
