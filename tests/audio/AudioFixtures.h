#pragma once

// Tone files made on the fly with sox and ffmpeg, shared by the audio test folders.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

namespace vtest::audio {

inline QTemporaryDir& fixtureDir() {
    static QTemporaryDir dir;
    return dir;
}

inline bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A stereo sine of `seconds` at `rate`, amplitude 0.5, as `extension` (wav, aiff, flac, mp3, m4a).
inline QString toneFile(const QString& extension, double frequency = 440.0, double seconds = 3.0, int rate = 44100) {
    const QString base = QStringLiteral("tone_%1_%2_%3").arg(frequency).arg(seconds).arg(rate);
    const QString wav = fixtureDir().filePath(base + QStringLiteral(".wav"));
    if (!QFile::exists(wav))
        runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                        QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                        QStringLiteral("16"), wav, QStringLiteral("synth"), QString::number(seconds),
                                        QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"),
                                        QStringLiteral("0.5"), QStringLiteral("dither"), QStringLiteral("-s")});
    if (extension == QStringLiteral("wav"))
        return wav;
    const QString out = fixtureDir().filePath(base + QStringLiteral(".") + extension);
    if (QFile::exists(out))
        return out;
    if (extension == QStringLiteral("mp3"))
        runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                           QStringLiteral("-i"), wav, QStringLiteral("-c:a"),
                                           QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                           QStringLiteral("192k"), out});
    else if (extension == QStringLiteral("m4a"))
        runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                           QStringLiteral("-i"), wav, QStringLiteral("-c:a"), QStringLiteral("aac"),
                                           QStringLiteral("-b:a"), QStringLiteral("192k"), out});
    else
        runTool(QStringLiteral("sox"), {wav, out});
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
