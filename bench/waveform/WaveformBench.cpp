// Frame times of the two waveform panes as the default main window shows them: the whole song (1,180 × 72 points)
// above the close view (1,180 × 502 points: ruler, scroll area over the playback gradient, fixed playhead line,
// loop and mark handles), both over the peaks of a real song, through the panes' own paths:
// - gliding at 1.00x and at 0.50x: the run loop's clock steps a display frame, the glide scrolls the close view
//   and the window repaints what changed;
// - dragging the whole-song playhead at a musician's pace, three pointer moves a frame: each frame seeks and the
//   close view jumps to a screen of waveform it may never have drawn;
// - the whole-song view redrawn after the analyzer's next reading of the peaks.
// Each beside a plain QPainter loop in the same run that draws the same strip (the gradient and one line per
// column) into an image. Prints the mean, median, 99th percentile and worst frame, with the main thread's processor
// time (on a busy machine the wall clock also counts the waits for a processor). Goals: worst frame under 16 ms,
// 99th percentile under 8 ms.
//
// The song: the first argument (any file ffmpeg reads), else a generated one with a tune's ups and downs.
#include "BenchSupport.h"
#include "audio/CVNAudioFileAnalyzer.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Object.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/waveform/MacScrubberWaveformViewController.h"
#include "ui/waveform/MacZoomedWaveformViewController.h"

#include <QApplication>
#include <QFile>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1180, kWholeHeight = 72, kCloseHeight = 502;
constexpr double kFrame = 1.0 / 60.0, kSecondsPerPoint = 0.009;
const int kFrames = vbench::size(900, 20);

// An observable stand-in for the playback controller and the marks: any key can be read, written and observed.
class BenchObject : public platform::Object {
    VELLORA_OBJECT(BenchObject)
public:
    QVariant valueForKey(const QString& key) const override { return m_values.value(key, 0); }
    bool setValueForKey(const QVariant& value, const QString& key) override {
        willChangeValueForKey(key);
        m_values.insert(key, value);
        didChangeValueForKey(key);
        return true;
    }
    void set(const QString& key, const QVariant& v) { setValueForKey(v, key); }

private:
    QVariantMap m_values;
};

struct BenchServices : CVNPaneServices {
    std::shared_ptr<BenchObject> playback = std::make_shared<BenchObject>();
    platform::ObjectPtr appController() override { return nullptr; }
    platform::ObjectPtr audioPlaybackController() override { return playback; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return nullptr; }
    std::shared_ptr<CVNConfigData> configData() override { return nullptr; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return nullptr; }
    platform::ObjectPtr currentItemLocalData() override { return nullptr; }
    bool equalizationEnabled() override { return false; }
};

// The song's peaks as the analyzer makes them: decoded by ffmpeg to 16-bit stereo at 44.1 kHz.
QByteArray songPeaks(QString song, const QTemporaryDir& dir) {
    if (song.isEmpty()) {
        song = dir.filePath(QStringLiteral("song.wav"));
        // Notes with attacks and decays over a swelling and fading bed: loud and quiet stretches.
        const std::string command = "sox -n -r 44100 -c 2 -b 16 " + song.toStdString() + " synth " +
                                    std::to_string(vbench::size(180, 30)) +
                                    " pluck A2 pluck E3 brownnoise tremolo 0.4 70 tremolo 2.5 60 vol 0.8";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    const QString raw = dir.filePath(QStringLiteral("song.raw"));
    const std::string decode = "ffmpeg -v error -y -i '" + song.toStdString() +
                               "' -f s16le -acodec pcm_s16le -ac 2 -ar 44100 '" + raw.toStdString() + "'";
    if (std::system(decode.c_str()) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pcm = file.readAll();
    const auto frames = uint32_t(pcm.size() / 4);
    QByteArray peaks(
        qsizetype((frames + CVNAudioFileAnalyzer::kFramesPerPeak - 1) / CVNAudioFileAnalyzer::kFramesPerPeak * 2),
        Qt::Uninitialized);
    CVNAudioFileAnalyzer::buildWaveForm(reinterpret_cast<const int16_t*>(pcm.constData()), frames, 2, peaks, 0);
    return peaks;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Frames {
    std::vector<double> wall, cpu;
    void add(double w, double c) { wall.push_back(w), cpu.push_back(c); }
};

template <class F> Frames timeFrames(int count, F&& frame) {
    Frames out;
    for (int i = 0; i < count; ++i) {
        const double cpu = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        frame(i);
        out.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                threadCpuMs() - cpu);
    }
    return out;
}

struct Stats {
    double mean, median, p99, worst;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    return {mean, v[v.size() / 2], v[size_t(double(v.size() - 1) * 0.99)], v.back()};
}

void report(const char* what, const Frames& ours, const Frames& anchor) {
    const Stats o = stats(ours.wall), c = stats(ours.cpu), a = stats(anchor.wall), ac = stats(anchor.cpu);
    std::printf("%s (%zu frames)\n", what, ours.wall.size());
    std::printf("  the pane             mean %7.3f  median %7.3f  p99 %7.3f  worst %7.3f ms\n", o.mean, o.median, o.p99,
                o.worst);
    std::printf("    processor time     mean %7.3f  median %7.3f  p99 %7.3f  worst %7.3f ms\n", c.mean, c.median, c.p99,
                c.worst);
    std::printf("  plain QPainter loop  mean %7.3f  median %7.3f  p99 %7.3f  worst %7.3f ms\n", a.mean, a.median, a.p99,
                a.worst);
    std::printf("    processor time     mean %7.3f  median %7.3f  p99 %7.3f  worst %7.3f ms\n", ac.mean, ac.median,
                ac.p99, ac.worst);
    std::printf("  ratio of means %.2f (processor time %.2f); worst %s 16 ms, p99 %s 8 ms; processor time: worst %s "
                "16 ms, p99 %s 8 ms\n",
                o.mean / a.mean, c.mean / ac.mean, o.worst < 16 ? "under" : "OVER", o.p99 < 8 ? "under" : "OVER",
                c.worst < 16 ? "under" : "OVER", c.p99 < 8 ? "under" : "OVER");
}

// The anchor: the visible strip from the peaks, gradient and one line a column, into an image.
class PlainStrip {
public:
    PlainStrip(const QByteArray& peaks, int width, int height)
        : m_peaks(reinterpret_cast<const uint16_t*>(peaks.constData())), m_count(peaks.size() / 2),
          m_image(width, height, QImage::Format_ARGB32_Premultiplied) {
        const QList<QColor> colours = AppColors::velloraPlaybackGradientColors();
        for (qsizetype i = 0; i < colours.size(); ++i)
            m_gradient.setColorAt(colours.size() > 1 ? double(i) / double(colours.size() - 1) : 0, colours[i]);
        m_gradient.setFinalStop(0, height);
    }
    void draw(double firstPoint) {
        QPainter painter(&m_image);
        painter.fillRect(m_image.rect(), m_gradient);
        painter.setPen(QPen(AppColors::waveFormStrokeColor(), 1.0));
        const double h = m_image.height(), k = (h - 10) / 65535.0;
        m_lines.clear();
        for (int x = 0; x < m_image.width(); ++x) {
            const auto i = qsizetype(firstPoint) + x;
            if (i < 0 || i >= m_count)
                continue;
            const double v = m_peaks[i] * k;
            m_lines.append(QLineF(x + 0.5, h - (h - v) / 2, x + 0.5, (h - v) / 2));
        }
        painter.drawLines(m_lines);
    }

private:
    const uint16_t* m_peaks;
    qsizetype m_count;
    QImage m_image;
    QLinearGradient m_gradient;
    QList<QLineF> m_lines;
};

void settle() {
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::processEvents();
        platform::DispatchQueue::drainMainQueue();
    }
}

} // namespace

const platform::ClassInfo& BenchObject::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<BenchObject>("BenchObject", platform::Object::staticClassInfo()).build();
    return info;
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    platform::log::setFilePath(dir.filePath(QStringLiteral("bench.log")));
    platform::log::setEchoToStderr(false);
    const QString song = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QByteArray peaks = songPeaks(song, dir);
    if (peaks.size() < 400) {
        std::fprintf(stderr, "no peaks from %s\n", song.isEmpty() ? "the generated song" : qPrintable(song));
        return 1;
    }
    const double duration = double(peaks.size() / 2) * CVNAudioFileAnalyzer::kFramesPerPeak / 44100.0;
    std::printf("%s: %.1f s, %lld peaks; window %d points wide\n", song.isEmpty() ? "generated song" : qPrintable(song),
                duration, qlonglong(peaks.size() / 2), kWidth);

    appkit::VirtualClockScope clock;
    auto services = std::make_shared<BenchServices>();
    CVNPaneServices::install(services);
    auto& p = *services->playback;
    p.set(QStringLiteral("mediaItemDuration"), duration);
    p.set(QStringLiteral("playbackStartTime"), 0.0);
    p.set(QStringLiteral("playbackEndTime"), duration);
    p.set(QStringLiteral("mediaItemCurrentPosition"), 0.0);
    p.set(QStringLiteral("loopPositionAMinimum"), 0.0);
    p.set(QStringLiteral("loopPositionBMaximum"), duration);
    p.set(QStringLiteral("loopPositionA"), duration * 0.3);
    p.set(QStringLiteral("loopPositionB"), duration * 0.4);
    p.set(QStringLiteral("loopEnabled"), true);
    p.set(QStringLiteral("outputTempoChange"), 0.0);
    QVariantList marks;
    std::vector<std::shared_ptr<BenchObject>> markObjects;
    for (int i = 1; i <= 12; ++i) {
        auto mark = std::make_shared<BenchObject>();
        mark->set(QStringLiteral("audioMarkType"), i % 4 == 0 ? 1 : 0);
        mark->set(QStringLiteral("time"), duration * i / 13.0);
        mark->set(QStringLiteral("loopTime"), duration * i / 13.0 + 4);
        mark->set(QStringLiteral("shortLabel"), QString::number(i));
        markObjects.push_back(mark);
        marks.append(QVariant::fromValue(platform::ObjectPtr(mark)));
    }
    p.set(QStringLiteral("sortedAudioMarkArray"), marks);

    double playerTime = 0;
    auto whole = MacAudioBaseViewController::make<MacScrubberWaveformViewController>();
    auto close = MacAudioBaseViewController::make<MacZoomedWaveformViewController>();
    for (MacBaseWaveformViewController* pane : {static_cast<MacBaseWaveformViewController*>(whole.get()),
                                                static_cast<MacBaseWaveformViewController*>(close.get())}) {
        MacBaseWaveformViewController::PlayerAccess access;
        access.setUserScrubAction = [](uint64_t) {};
        access.userIsScrubbing = [] { return false; };
        access.exportStatus = [] { return 0; };
        access.currentTime = [&playerTime] { return playerTime; };
        pane->setPlayerAccess(access);
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    whole->view()->setFixedHeight(kWholeHeight);
    layout->addWidget(whole->view());
    close->view()->setFixedHeight(kCloseHeight);
    layout->addWidget(close->view());
    window.resize(kWidth, kWholeHeight + kCloseHeight);
    window.show();
    p.set(QStringLiteral("currentItemWaveFormData"), peaks);
    clock.settle();
    settle();
    const int closeWidth = close->scrollView()->viewport()->width(), closeHeight = close->scrollView()->height();
    PlainStrip strip(peaks, closeWidth, closeHeight);
    int failures = close->helper()->numSamplesForDisplay() < 1000 ? 1 : 0;

    // Gliding from a tenth of the song on: a frame is the clock's step and the repaint it causes.
    for (const double speed : {1.0, 0.5}) {
        p.set(QStringLiteral("outputTempoChange"), (speed - 1) * 100);
        playerTime = duration * 0.1;
        p.set(QStringLiteral("mediaItemCurrentPosition"), playerTime);
        clock.settle();
        settle();
        close->setPlayheadAction(1, playerTime);
        clock.settle();
        settle();
        const Frames ours = timeFrames(kFrames, [&](int) {
            playerTime += kFrame * speed;
            clock.advance(kFrame);
            settle();
        });
        close->setPlayheadAction(0, playerTime);
        clock.settle();
        settle();
        double first = duration * 0.1 / kSecondsPerPoint;
        const Frames anchor = timeFrames(kFrames, [&](int) {
            first += kFrame * speed / kSecondsPerPoint;
            strip.draw(first);
        });
        report(speed == 1.0 ? "close view gliding at 1.00x" : "close view gliding at 0.50x", ours, anchor);
    }

    // Dragging the whole-song playhead from the start to the end in about six seconds.
    {
        p.set(QStringLiteral("outputTempoChange"), 0.0);
        p.set(QStringLiteral("mediaItemCurrentPosition"), 0.0);
        clock.settle();
        settle();
        MacWaveformControl* control = whole->waveFormControl();
        const QPointF start = control->playheadSlider()->handleRect().center();
        const double track = control->width() - 2 * MacScrubberWaveformViewController::kDrawingMargin;
        const double perMove = track / (kFrames * 3.0);
        const auto send = [&](QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent event(type, at, control->mapToGlobal(at), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(control, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        QPointF at = start;
        const Frames ours = timeFrames(kFrames, [&](int) {
            for (int k = 0; k < 3; ++k) {
                at += QPointF(perMove, 0);
                send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
            }
            clock.advance(kFrame);
            settle();
        });
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        clock.settle();
        settle();
        const double released = p.valueForKey(QStringLiteral("mediaItemCurrentPosition")).toDouble();
        const Frames anchor =
            timeFrames(kFrames, [&](int i) { strip.draw(duration * (i + 1) / kFrames / kSecondsPerPoint); });
        report("whole-song playhead dragged across the song", ours, anchor);
        std::printf("  (the playhead rests at %.2f s of %.2f s)\n", released, duration);
        failures += released > duration * 0.5 ? 0 : 1;
    }

    // The analyzer's next reading of the peaks: the whole-song view draws the song again.
    {
        const int updates = vbench::size(60, 3);
        const Frames ours = timeFrames(updates, [&](int) {
            QByteArray next = peaks;
            next.detach();
            p.set(QStringLiteral("currentItemWaveFormData"), next);
            clock.settle();
            settle();
        });
        PlainStrip wholeStrip(peaks, kWidth - 50, kWholeHeight);
        const Frames anchor = timeFrames(updates, [&](int) { wholeStrip.draw(0); });
        report("whole-song view after a new reading of the peaks", ours, anchor);
    }
    window.hide();
    close.reset();
    whole.reset();
    clock.settle();
    CVNPaneServices::install(nullptr);
    return failures;
}
