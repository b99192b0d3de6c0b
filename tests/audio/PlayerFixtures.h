#pragma once

// Fixtures and a render rig for the player tests: files made with sox -R (repeatable) and ffmpeg, and a player
// with the null engine driven block by block through the offline pull driver.

#include "AudioFixtures.h"
#include "audio/CVNOfflinePullDriver.h"
#include "audio/CVNTimeStretchAudioPlayer.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vtest::player {

inline QString soxFile(const QString& name, const QStringList& effectArgs, int rate, int channels) {
    const QString wav = audio::fixtureDir().filePath(name + QStringLiteral(".wav"));
    if (!QFile::exists(wav)) {
        QStringList args{QStringLiteral("-R"),  QStringLiteral("-n"), QStringLiteral("-r"),
                         QString::number(rate), QStringLiteral("-c"), QString::number(channels),
                         QStringLiteral("-b"),  QStringLiteral("16"), wav};
        args += effectArgs;
        audio::runTool(QStringLiteral("sox"), args);
    }
    return wav;
}

// The wav turned into `extension` (wav, flac, mp3, m4a).
inline QString encoded(const QString& wav, const QString& extension) {
    if (extension == QStringLiteral("wav"))
        return wav;
    QString out = wav;
    out.replace(QStringLiteral(".wav"), QStringLiteral(".") + extension);
    if (QFile::exists(out))
        return out;
    if (extension == QStringLiteral("flac"))
        audio::runTool(QStringLiteral("sox"), {QStringLiteral("-R"), wav, out});
    else
        audio::runTool(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wav,
                        QStringLiteral("-c:a"),
                        extension == QStringLiteral("mp3") ? QStringLiteral("libmp3lame") : QStringLiteral("aac"),
                        QStringLiteral("-b:a"), QStringLiteral("192k"), out});
    return out;
}

inline QString tone(double frequency, double seconds, int rate = 44100, int channels = 2,
                    const QString& extension = QStringLiteral("wav")) {
    const QString name = QStringLiteral("ptone_%1_%2_%3_%4").arg(frequency).arg(seconds).arg(rate).arg(channels);
    return encoded(soxFile(name,
                           {QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                            QString::number(frequency), QStringLiteral("vol"), QStringLiteral("0.5")},
                           rate, channels),
                   extension);
}

// A 16-bit stereo WAV at 44.1 kHz of `seconds` whose samples `sample(frame)` gives, written here rather than by an
// outside tool: ThreadSanitizer loses track of the main thread's locks once it has started a child process.
inline bool writeWav(const QString& path, double seconds, const std::function<double(int64_t)>& sample) {
    constexpr quint32 rate = 44100;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 frames = quint32(seconds * rate), bytes = frames * 4;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << rate << quint32(rate * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    for (quint32 i = 0; i < frames; ++i) {
        const auto v = qint16(std::lround(32767 * sample(int64_t(i))));
        out << v << v;
    }
    return true;
}

inline double sine(double frequency, int64_t frame) {
    return 0.5 * std::sin(2 * M_PI * frequency * double(frame) / 44100.0);
}

// Output frames where the envelope of `x` rises through `threshold` after at least `quiet` frames below it.
inline std::vector<int64_t> onsets(const std::vector<float>& x, float threshold = 0.1f, int64_t quiet = 4000) {
    std::vector<int64_t> out;
    int64_t below = quiet;
    for (size_t k = 0; k < x.size(); ++k) {
        if (std::fabs(x[k]) >= threshold) {
            if (below >= quiet)
                out.push_back(int64_t(k));
            below = 0;
        } else {
            ++below;
        }
    }
    return out;
}

// Every whole second of the source has a 1 kHz burst 0.1 s in (clear of the fade-in after a seek), 20 ms long plus
// `step` seconds per second into the song (modulo 20), over a quiet 200 Hz bed of level `bed` (0: silence between):
// the output tells which source seconds were heard, and the bed where the output was silent.
inline bool writeCodedBursts(const QString& path, double seconds, double bed = 0, double step = 0.01) {
    constexpr int64_t rate = 44100;
    return writeWav(path, seconds, [bed, step](int64_t i) {
        const int64_t second = i / rate;
        const int64_t at = i % rate - rate / 10;
        const bool burst = at >= 0 && at < int64_t((0.02 + step * double(second % 20)) * double(rate));
        return (burst ? sine(1000, i) : 0.0) + bed * 2 * sine(200, i);
    });
}

// The length in seconds of each burst heard in `x`.
inline std::vector<double> burstLengths(const std::vector<float>& x) {
    std::vector<double> out;
    for (int64_t onset : onsets(x)) {
        int64_t end = onset, quiet = 0;
        for (int64_t k = onset; k < int64_t(x.size()) && quiet < 100; ++k) {
            if (std::fabs(x[size_t(k)]) >= 0.1f) {
                end = k;
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        out.push_back(double(end - onset) / 44100.0);
    }
    return out;
}

// The source second of each coded burst heard in `x` at normal speed, from its length.
inline std::vector<int> codedBurstSeconds(const std::vector<float>& x, double step = 0.01) {
    std::vector<int> out;
    for (double length : burstLengths(x))
        out.push_back(int(std::lround((length - 0.02) / step)));
    return out;
}

// Bursts of 20 ms of 1 kHz every `period` seconds, silence between: onsets mark source positions.
inline QString bursts(double period, int count) {
    const QString name = QStringLiteral("pbursts_%1_%2").arg(period).arg(count);
    const double gap = period - 0.02;
    return soxFile(name,
                   {QStringLiteral("synth"), QStringLiteral("0.02"), QStringLiteral("sine"), QStringLiteral("1000"),
                    QStringLiteral("vol"), QStringLiteral("0.6"), QStringLiteral("pad"), QStringLiteral("0"),
                    QString::number(gap), QStringLiteral("repeat"), QString::number(count - 1)},
                   44100, 2);
}

// Two tones one after the other, each `seconds` long.
inline QString twoTones(double first, double second, double seconds) {
    const QString a = tone(first, seconds), b = tone(second, seconds);
    const QString out =
        audio::fixtureDir().filePath(QStringLiteral("ptwo_%1_%2_%3.wav").arg(first).arg(second).arg(seconds));
    if (!QFile::exists(out))
        audio::runTool(QStringLiteral("sox"), {QStringLiteral("-R"), a, b, out});
    return out;
}

inline bool waitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every segment the player stamps with its output frame, in order, while attached.
class StampRecorder {
public:
    explicit StampRecorder(CVNTimeStretchAudioPlayer& player) : m_player(player) {
        m_stamps.reserve(1 << 16);
        m_player.setSegmentStampHook(&StampRecorder::stamped, this);
    }
    ~StampRecorder() { m_player.setSegmentStampHook(nullptr, nullptr); }
    StampRecorder(const StampRecorder&) = delete;
    StampRecorder& operator=(const StampRecorder&) = delete;
    std::vector<CVNTimeStretchAudioPlayer::SegmentInfo> stamps() {
        std::lock_guard lock(m_mutex);
        return m_stamps;
    }
    // The output frames of the seeks to `frame`.
    std::vector<int64_t> seeksTo(int64_t frame) {
        std::vector<int64_t> out;
        for (const auto& s : stamps())
            if (s.type == CVNAudioSegmentTypeSeek && s.filePosition == frame)
                out.push_back(s.outputPosition);
        return out;
    }

private:
    static void stamped(void* context, const CVNTimeStretchAudioPlayer::SegmentInfo& segment) {
        auto* self = static_cast<StampRecorder*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_stamps.push_back(segment);
    }
    CVNTimeStretchAudioPlayer& m_player;
    std::mutex m_mutex;
    std::vector<CVNTimeStretchAudioPlayer::SegmentInfo> m_stamps;
};

// A player on the null engine, pulled offline like a device.
struct Rig {
    CVNTimeStretchAudioPlayer::Ptr player = CVNTimeStretchAudioPlayer::init();
    std::shared_ptr<CVNNullAudioPlayerEngine> engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    CVNOfflinePullDriver driver{player->musicRenderCallback(), 2, 512, player->musicRenderReadiness()};
    std::vector<std::vector<float>> out{2};

    Rig() { player->setEngine(engine); }
    ~Rig() {
        if (player)
            player->setEngine(nullptr);
    }

    int open(const QString& path) { return player->replaceCurrentItemWithURL(QUrl::fromLocalFile(path)); }
    // Ready, and in HQ with a prepared HQ handle offered, so that HQ plays from the first frame (until then the
    // Pro handle stands in).
    bool waitReady() {
        return waitFor(
            [&] {
                return player->status() == CVNAudioPlayerStatusReady &&
                       (player->audioQuality() != CVNAudioPlayerQualityHQ || player->hqSpareReady());
            },
            std::chrono::seconds(60));
    }
    // Opens, waits until ready and plays; false when any step fails.
    bool openAndPlay(const QString& path) {
        if (open(path) != 0 || !waitReady())
            return false;
        player->play();
        return true;
    }
    void pull(int64_t frames) { driver.pull(frames, &out); }
    // Pulls block by block until the predicate holds (the processing thread only moves on while the ring has
    // room); false after `maxFrames`.
    bool pullUntil(const std::function<bool()>& predicate, int64_t maxFrames) {
        for (int64_t pulled = 0; !predicate(); pulled += driver.blockFrames()) {
            if (pulled >= maxFrames)
                return false;
            driver.pull(driver.blockFrames(), &out);
        }
        return true;
    }
    // Pulls until the block marked "last before a stop" has played, or `maxFrames` frames.
    int64_t pullToStop(int64_t maxFrames) {
        const uint64_t before = player->renderedStopBlocks();
        const int64_t limit = driver.framesPulled() + maxFrames;
        while (player->renderedStopBlocks() == before && driver.framesPulled() < limit)
            driver.pull(driver.blockFrames(), &out);
        return player->renderedStopBlocks() > before ? player->renderedStopEndFrame() : -1;
    }
    // Output frames of the stream so far (the sample frames since the player's last reset).
    std::vector<float> left(int64_t from = 0, int64_t to = -1) const {
        const auto end = to < 0 ? int64_t(out[0].size()) : std::min<int64_t>(to, int64_t(out[0].size()));
        return std::vector<float>(out[0].begin() + std::min<int64_t>(from, end), out[0].begin() + end);
    }
};

// Times the process's threads named `name` have gone to sleep and been woken (their voluntary switches).
inline int64_t wakeUpsOfThreadsNamed(const QByteArray& name) {
    int64_t sum = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        bool named = false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                named = line.mid(5).trimmed() == name;
            else if (named && line.startsWith("voluntary_ctxt_switches:"))
                sum += line.mid(24).trimmed().toLongLong();
        }
    }
    return sum;
}

} // namespace vtest::player
