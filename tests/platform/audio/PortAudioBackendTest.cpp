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
    void write(const QStringList& names) {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& name : names)
            f.write(QStringLiteral("pcm.%1 {\n    type null\n}\n").arg(name).toUtf8());
    }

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

struct Counter {
    std::atomic<uint64_t> frames{0};
    static OSStatus render(void* ref, uint32_t*, const AudioTimeStamp*, uint32_t, uint32_t n, AudioBufferList*) {
        static_cast<Counter*>(ref)->frames += n;
        return 0;
    }
};

} // namespace

// Played, then stopped, the output unit keeps its stream open; the devices are rescanned all the same, a device
// plugged in meanwhile is reported and listed, and the stream, closed by the rescan, plays again at the next start.
TEST(PortAudioBackend, RescansWhileAStoppedStreamStaysOpen) {
    if (!QFileInfo::exists(QString::fromLatin1(kAlsaConfig)))
        GTEST_SKIP() << "no ALSA configuration here";
    NullAlsaDevices alsa({QStringLiteral("vellora_test_a")});
    auto pa = PortAudioBackend::create();
    ASSERT_TRUE(pa);
    const AudioObjectID a = deviceNamed(*pa, QStringLiteral("vellora_test_a"));
    if (a == kAudioObjectUnknown)
        GTEST_SKIP() << "PortAudio does not list ALSA devices of a user configuration here";
    AudioHardware::shared().setBackend(pa);
    int reports = 0;
    const uint64_t token = AudioHardware::shared().addPropertyListener(
        kAudioObjectSystemObject, kAudioHardwarePropertyDevices, nullptr, [&] { ++reports; });

    Counter counter;
    {
        OutputUnit unit(OutputUnit::Kind::HAL);
        ASSERT_EQ(unit.setCurrentDevice(a), 0);
        unit.setRenderCallback({&Counter::render, &counter});
        ASSERT_EQ(unit.initialize(), 0);
        ASSERT_EQ(unit.start(), 0);
        EXPECT_EQ(unit.streamSampleRate(), OutputUnit::kClientSampleRate);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return counter.frames.load() > 0; }));
        unit.stop();

        alsa.write({QStringLiteral("vellora_test_a"), QStringLiteral("vellora_test_b")});
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return reports > 0; }, std::chrono::seconds(30)));
        EXPECT_NE(deviceNamed(*pa, QStringLiteral("vellora_test_b")), kAudioObjectUnknown);

        const uint64_t before = counter.frames.load();
        ASSERT_EQ(unit.start(), 0);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return counter.frames.load() > before; }));
        unit.stop();
    }
    AudioHardware::shared().removePropertyListener(token);
    AudioHardware::shared().setBackend(std::make_shared<FakeAudioBackend>());
    pa.reset();
}
