// PortAudio itself, on ALSA null devices that the test defines in a configuration of its own (a machine without a
// sound card has no other), changed while the backend runs as a user plugs devices in.

#include "platform/audio/PortAudioBackend.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/AudioUnits.h"
#include "platform/audio/FakeAudioBackend.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

constexpr const char* kAlsaConfig = "/usr/share/alsa/alsa.conf";

// The ALSA configuration is read again at each PortAudio start, so writing the file is plugging in or out.
class NullAlsaDevices {
public:
    explicit NullAlsaDevices(const QStringList& names) {
        if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
            m_old = QByteArray(old);
        m_path = m_dir.filePath(QStringLiteral("devices.conf"));
        write(names);
        qputenv("ALSA_CONFIG_PATH", QByteArray(kAlsaConfig) + ':' + m_path.toUtf8());
    }
    ~NullAlsaDevices() {
        if (m_old.isNull())
            qunsetenv("ALSA_CONFIG_PATH");
        else
            qputenv("ALSA_CONFIG_PATH", m_old);
    }
    void write(const QStringList& names, const QString& extra = {}) {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& name : names)
            f.write(QStringLiteral("pcm.%1 {\n    type null\n}\n").arg(name).toUtf8());
        f.write(extra.toUtf8());
    }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_old;
};

AudioObjectID deviceNamed(AudioBackend& backend, const QString& name) {
    for (const auto& d : backend.devices())
        if (d.name == name && d.outputChannels > 0)
            return d.id;
    return kAudioObjectUnknown;
}

// PortAudio installed as the hardware's backend while the test runs.
struct InstalledPortAudio {
    std::shared_ptr<PortAudioBackend> pa = PortAudioBackend::create();
    InstalledPortAudio() {
        if (pa)
            AudioHardware::shared().setBackend(pa);
    }
    ~InstalledPortAudio() {
        AudioHardware::shared().setBackend(std::make_shared<FakeAudioBackend>());
        pa.reset();
    }
};

// An output unit on a device, counting the frames its device asks for.
struct CountingUnit {
    std::atomic<uint64_t> frames{0};
    OutputUnit unit{OutputUnit::Kind::HAL};
    static OSStatus render(void* ref, uint32_t*, const AudioTimeStamp*, uint32_t, uint32_t n, AudioBufferList*) {
        static_cast<CountingUnit*>(ref)->frames += n;
        return 0;
    }
    explicit CountingUnit(AudioObjectID device) {
        unit.setCurrentDevice(device);
        unit.setRenderCallback({&render, this});
        unit.initialize();
    }
    // Starts the unit and waits until its device has asked for more than `frames` frames beyond those so far.
    bool plays(uint64_t frames = 0) {
        const uint64_t before = this->frames.load();
        return unit.start() == 0 && vtest::runMainLoopUntil([&] { return this->frames.load() > before + frames; });
    }
};

} // namespace

// Played, then stopped, the output unit keeps its stream open; the devices are rescanned all the same, a device
// plugged in meanwhile is reported and listed, and the stream, closed by the rescan, plays again at the next start.
TEST(PortAudioBackendConcurrency, RescansWhileAStoppedStreamStaysOpen) {
    if (!QFileInfo::exists(QString::fromLatin1(kAlsaConfig)))
        GTEST_SKIP() << "no ALSA configuration here";
    NullAlsaDevices alsa({QStringLiteral("vellora_test_a")});
    InstalledPortAudio hw;
    ASSERT_TRUE(hw.pa);
    const AudioObjectID a = deviceNamed(*hw.pa, QStringLiteral("vellora_test_a"));
    if (a == kAudioObjectUnknown)
        GTEST_SKIP() << "PortAudio does not list ALSA devices of a user configuration here";
    int reports = 0;
    const uint64_t token = AudioHardware::shared().addPropertyListener(
        kAudioObjectSystemObject, kAudioHardwarePropertyDevices, nullptr, [&] { ++reports; });
    {
        CountingUnit out(a);
        ASSERT_TRUE(out.plays());
        EXPECT_EQ(out.unit.streamSampleRate(), OutputUnit::kClientSampleRate);
        out.unit.stop();

        alsa.write({QStringLiteral("vellora_test_a"), QStringLiteral("vellora_test_b")});
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return reports > 0; }, std::chrono::seconds(30)));
        EXPECT_NE(deviceNamed(*hw.pa, QStringLiteral("vellora_test_b")), kAudioObjectUnknown);
        EXPECT_TRUE(out.plays());
        out.unit.stop();
    }
    AudioHardware::shared().removePropertyListener(token);
}

namespace {

// A device whose audio goes through a pipe the test reads: while the test stops reading, the pipe fills and the
// device's thread blocks, so the stream's callbacks stop, as on a device that hangs or goes.
class PipeDevice {
public:
    explicit PipeDevice(const QString& dir) : m_path(dir + QStringLiteral("/pipe")) {
        ::mkfifo(m_path.toUtf8().constData(), 0600);
        // Open before PortAudio opens the device to look at it: a pipe without a reader blocks its writer's open.
        m_fd = ::open(m_path.toUtf8().constData(), O_RDONLY | O_NONBLOCK);
        m_reader = std::thread([this] {
            char buffer[65536];
            while (!m_quit.load()) {
                if (m_reading.load() && ::read(m_fd, buffer, sizeof buffer) > 0)
                    continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~PipeDevice() {
        m_quit = true;
        m_reader.join();
        ::close(m_fd);
    }
    QString config(const QString& name) const {
        return QStringLiteral(
                   "pcm.%1 {\n    type file\n    slave.pcm \"null\"\n    file \"%2\"\n    format \"raw\"\n}\n")
            .arg(name, m_path);
    }
    void setReading(bool reading) { m_reading = reading; }
    bool valid() const { return m_fd >= 0; }

private:
    QString m_path;
    int m_fd = -1;
    std::atomic<bool> m_reading{true};
    std::atomic<bool> m_quit{false};
    std::thread m_reader;
};

} // namespace

// A stream whose callbacks stop after it played is found by the watchdog: stopped and reported as a changed device
// ('diff'), after which it can be started again.
TEST(PortAudioBackendConcurrency, AStreamWhoseCallbacksStopIsReported) {
    if (!QFileInfo::exists(QString::fromLatin1(kAlsaConfig)))
        GTEST_SKIP() << "no ALSA configuration here";
    NullAlsaDevices alsa({});
    PipeDevice pipe(alsa.dir());
    ASSERT_TRUE(pipe.valid());
    alsa.write({}, pipe.config(QStringLiteral("vellora_test_pipe")));
    InstalledPortAudio hw;
    ASSERT_TRUE(hw.pa);
    const AudioObjectID id = deviceNamed(*hw.pa, QStringLiteral("vellora_test_pipe"));
    if (id == kAudioObjectUnknown)
        GTEST_SKIP() << "PortAudio does not list ALSA devices of a user configuration here";
    int changed = 0;
    const uint64_t token = AudioHardware::shared().addPropertyListener(id, kAudioDevicePropertyDeviceHasChanged,
                                                                       nullptr, [&] { ++changed; });
    {
        CountingUnit out(id);
        ASSERT_TRUE(out.plays(4096));
        pipe.setReading(false);
        const bool reported = vtest::runMainLoopUntil([&] { return changed > 0; }, std::chrono::seconds(30));
        // The device's thread, blocked on the full pipe, goes on: the stream can be aborted.
        pipe.setReading(true);
        ASSERT_TRUE(reported);
        EXPECT_FALSE(out.unit.isRunning());
        EXPECT_EQ(hw.pa->failedStreams(), 1u);
        EXPECT_TRUE(out.plays());
        out.unit.stop();
    }
    AudioHardware::shared().removePropertyListener(token);
}
