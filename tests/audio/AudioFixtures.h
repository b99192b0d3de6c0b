#pragma once

// Tone files made on the fly with sox and ffmpeg, shared by the audio test folders.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vtest::audio {

inline QTemporaryDir& fixtureDir() {
    static QTemporaryDir dir;
    return dir;
}

// Through a plain fork and exec (see vtest::runProgram); true when it ran and succeeded.
inline bool runTool(const QString& program, const QStringList& args) {
    const int status = vtest::runProgram(program, args);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `wav` as `out` in the form of `extension`: MP3 and AAC at 192 kbit/s, bit-exact; others through sox.
inline void encodeWav(const QString& wav, const QString& out, const QString& extension) {
    if (extension == QStringLiteral("mp3") || extension == QStringLiteral("m4a"))
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wav,
                 QStringLiteral("-bitexact"), QStringLiteral("-c:a"),
                 extension == QStringLiteral("mp3") ? QStringLiteral("libmp3lame") : QStringLiteral("aac"),
                 QStringLiteral("-b:a"), QStringLiteral("192k"), out});
    else
        runTool(QStringLiteral("sox"), {QStringLiteral("-R"), wav, out});
}

// A sine of `seconds` at `rate` on `channels` channels, amplitude 0.5, as `extension` (wav, aiff, flac, mp3,
// m4a). Every run makes the same bytes: sox dithers with a fixed seed (-R) and the encoders run bit-exact.
inline QString toneFile(const QString& extension, double frequency = 440.0, double seconds = 3.0, int rate = 44100,
                        int channels = 2) {
    const QString base = QStringLiteral("tone_%1_%2_%3_%4").arg(frequency).arg(seconds).arg(rate).arg(channels);
    const QString wav = fixtureDir().filePath(base + QStringLiteral(".wav"));
    if (!QFile::exists(wav))
        runTool(QStringLiteral("sox"),
                {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                 QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), wav,
                 QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"), QString::number(frequency),
                 QStringLiteral("vol"), QStringLiteral("0.5"), QStringLiteral("dither"), QStringLiteral("-s")});
    if (extension == QStringLiteral("wav"))
        return wav;
    const QString out = fixtureDir().filePath(base + QStringLiteral(".") + extension);
    if (QFile::exists(out))
        return out;
    encodeWav(wav, out, extension);
    return out;
}

// The 440 Hz tone of toneFile (3 s) over a white-noise floor at 1 % of full scale, as a recording has one.
inline QString hissingToneFile(const QString& extension, int rate = 44100, int channels = 2) {
    const QString base = QStringLiteral("hiss_%1_%2").arg(rate).arg(channels);
    const QString wav = fixtureDir().filePath(base + QStringLiteral(".wav"));
    const QString noise = fixtureDir().filePath(base + QStringLiteral("_noise.wav"));
    if (!QFile::exists(wav)) {
        runTool(QStringLiteral("sox"),
                {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                 QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), noise,
                 QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("whitenoise"), QStringLiteral("vol"),
                 QStringLiteral("0.5")});
        runTool(QStringLiteral("sox"), {QStringLiteral("-R"), QStringLiteral("-m"), QStringLiteral("-v"),
                                        QStringLiteral("1"), toneFile(QStringLiteral("wav"), 440, 3.0, rate, channels),
                                        QStringLiteral("-v"), QStringLiteral("0.01"), noise, wav});
    }
    if (extension == QStringLiteral("wav"))
        return wav;
    const QString out = fixtureDir().filePath(base + QStringLiteral(".") + extension);
    if (!QFile::exists(out))
        encodeWav(wav, out, extension);
    return out;
}

// A Vorbis song of `seconds` whose encoder switches between long and short blocks at a click every 0.37 s, so
// its packets' timestamps and durations do not add up to the samples they decode to; converted by ffmpeg to
// `extension` with `codec` ("" for the Vorbis file itself), which carries those timestamps along.
inline QString variableBlockFile(const QString& extension, const QString& codec, int seconds = 20) {
    const QString source = fixtureDir().filePath(QStringLiteral("blocks_%1.ogg").arg(seconds));
    if (!QFile::exists(source))
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc='0.3*sin(2*PI*440*t)+if(lt(mod(t\\,0.37)\\,0.004)\\,0.8*sin(2*PI*3000*t)"
                                "\\,0)|0.3*sin(2*PI*660*t)':s=44100:d=%1")
                     .arg(seconds),
                 QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("4"),
                 source});
    if (codec.isEmpty())
        return source;
    const QString out = fixtureDir().filePath(QStringLiteral("blocks_%1_%2.%3").arg(seconds).arg(codec, extension));
    if (!QFile::exists(out))
        runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                           QStringLiteral("-i"), source, QStringLiteral("-c:a"), codec, out});
    return out;
}

// A noisy song with a click every 0.23 s, encoded to Ogg Vorbis by sox: libvorbis's own paging, whose pages end
// mid-packet, as an encoder of songs writes them (ffmpeg's muxer ends every page with a packet).
inline QString pagedVorbisFile(int seconds = 20) {
    const QString wav = fixtureDir().filePath(QStringLiteral("paged_%1.wav").arg(seconds));
    const QString out = fixtureDir().filePath(QStringLiteral("paged_%1.ogg").arg(seconds));
    if (QFile::exists(out))
        return out;
    runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3:seed=1").arg(seconds), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc='if(lt(mod(t\\,0.23)\\,0.01)\\,0.9*sin(2*PI*2000*t)\\,0)':s=44100:d=%1")
                 .arg(seconds),
             QStringLiteral("-filter_complex"), QStringLiteral("[0][1]amix=inputs=2,aformat=channel_layouts=stereo"),
             QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), wav});
    runTool(QStringLiteral("sox"), {QStringLiteral("-R"), wav, QStringLiteral("-C"), QStringLiteral("4"), out});
    return out;
}

// Every frame FFmpeg's own command-line decode of `path` gives, as interleaved stereo floats.
inline std::vector<float> ffmpegDecode(const QString& path) {
    const QString raw = path + QStringLiteral(".f32");
    QFile::remove(raw);
    runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), path,
             QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("2"), raw});
    QFile f(raw);
    std::vector<float> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = f.readAll();
    out.resize(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// A copy of `path` cut to `fraction` of its size.
inline QString truncatedCopy(const QString& path, double fraction) {
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    const QByteArray data = in.readAll();
    const QString out = path + QStringLiteral(".truncated");
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    f.write(data.left(qsizetype(double(data.size()) * fraction)));
    return out;
}

inline QString fileWithBytes(const QString& name, const QByteArray& bytes) {
    const QString out = fixtureDir().filePath(name);
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return out;
}

// Frequency of the strongest component between lo and hi Hz (Hann-windowed DFT scan, 0.25 Hz steps).
inline double peakFrequency(const float* x, size_t n, double rate, double lo, double hi) {
    std::vector<double> w(n);
    for (size_t k = 0; k < n; ++k)
        w[k] = x[k] * (0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(n - 1)));
    double best = lo, bestMag = -1;
    for (double f = lo; f <= hi; f += 0.25) {
        const double step = 2 * M_PI * f / rate;
        double re = 0, im = 0;
        // Recurrence keeps the scan fast enough for a test.
        double c = 1, s = 0;
        const double cs = std::cos(step), sn = std::sin(step);
        for (size_t k = 0; k < n; ++k) {
            re += w[k] * c;
            im -= w[k] * s;
            const double nc = c * cs - s * sn;
            s = s * cs + c * sn;
            c = nc;
        }
        const double mag = re * re + im * im;
        if (mag > bestMag) {
            bestMag = mag;
            best = f;
        }
    }
    return best;
}

inline float peakAbs(const float* x, size_t n) {
    float m = 0;
    for (size_t k = 0; k < n; ++k)
        m = std::max(m, std::fabs(x[k]));
    return m;
}

} // namespace vtest::audio
