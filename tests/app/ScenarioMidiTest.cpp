// MIDI remote control of the real program. These machines have no ALSA sequencer, so the controller is a raw
// MIDI byte stream: a named pipe that the program reads as its one MIDI input (VELLORA_MIDI_RAW_INPUT) and the
// test writes as a keyboard would send. MIDI comes on only after a clean quit with the MIDI switch stored on.

#include "ScenarioSupport.h"

#include <QDirIterator>
#include <QSettings>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace scenario;

namespace {
const QString kBecameKey = QStringLiteral("The main window became key");

// Writes the bytes into the pipe (waits until the program has it open for reading).
bool sendMidi(const QString& pipe, std::initializer_list<uint8_t> bytes) {
    const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::vector<uint8_t> data(bytes);
    const bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    ::close(fd);
    return ok;
}
} // namespace

TEST(ScenarioMidi, AControllerPlaysAndStopsOnceMidiIsOnAfterACleanQuit) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Midi Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));
    const QString pipe = home.filePath(QStringLiteral("keyboard.midi"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    QProcessEnvironment env = home.environment(x.display());
    env.insert(QStringLiteral("VELLORA_MIDI_RAW_INPUT"), pipe);
    {
        // The first start: no clean quit before it, so MIDI stays off.
        VelloraProcess first(env, {song});
        ASSERT_TRUE(first.waitForOpenedSong(QStringLiteral("Midi Song"))) << first.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(first.waitForExit(), 0) << first.output().toStdString();
        EXPECT_FALSE(first.output().contains(QStringLiteral("MIDI: reading the raw stream")));
    }
    // The user had switched MIDI on.
    QString defaultsFile;
    for (QDirIterator it(home.filePath(QStringLiteral(".config")), {QStringLiteral("defaults.ini")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        defaultsFile = it.next();
    ASSERT_FALSE(defaultsFile.isEmpty());
    {
        QSettings settings(defaultsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("com.corvanetech.vellora.midi.enabled"), true);
    }
    VelloraProcess next(env, {});
    ASSERT_TRUE(next.waitFor(QStringLiteral("Restoring the play queue: 1 songs, index 0")))
        << next.output().toStdString();
    ASSERT_TRUE(next.waitFor(QStringLiteral("MIDI: reading the raw stream"))) << next.output().toStdString();
    ASSERT_TRUE(next.waitFor(QStringLiteral("Current song import status 7"))) << next.output().toStdString();
    // Messages count once the first set-up has switched the inputs on.
    ASSERT_TRUE(next.waitFor(QStringLiteral("MIDI on: channel 1, 1 interfaces"))) << next.output().toStdString();
    // Control change 3 on channel 1 is "Play or Pause"; a note-on with velocity 0 runs nothing; Stop pauses.
    ASSERT_TRUE(sendMidi(pipe, {0xB0, 3, 127}));
    ASSERT_TRUE(next.waitFor(QStringLiteral("MIDI command \"Play or Pause\" on controller 3 with value 127")))
        << next.output().toStdString();
    ASSERT_TRUE(next.waitFor(QStringLiteral("Playback started at"))) << next.output().toStdString();
    ASSERT_TRUE(sendMidi(pipe, {0x90, 60, 0, 0xFC}));
    ASSERT_TRUE(next.waitFor(QStringLiteral("MIDI stop"))) << next.output().toStdString();
    ASSERT_TRUE(next.waitFor(QStringLiteral("Playback stopped at"))) << next.output().toStdString();
    // "Start" plays again, on any channel.
    ASSERT_TRUE(sendMidi(pipe, {0xFA}));
    ASSERT_TRUE(next.waitFor(QStringLiteral("Playback started at"), 2)) << next.output().toStdString();
    EXPECT_EQ(next.count(QStringLiteral("MIDI command")), 1);
    ASSERT_TRUE(next.waitFor(kBecameKey)) << next.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
    EXPECT_FALSE(next.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << next.output().toStdString();
}
