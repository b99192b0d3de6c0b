// Frame cost of the waveform display beside a plain QPainter loop that strokes the same number of peak lines
// into an image in the same run:
// - the close view gliding over a 10-minute song: each frame moves the scroll position by the points a display
//   frame covers at normal speed and paints the whole visible width (more than the strip a real scroll exposes);
// - the whole-song scrubber after a peak update: the data source is re-read and the whole width is painted again.
#include "BenchSupport.h"
#include "ui/waveform/MacScrollableWaveformView.h"
#include "ui/waveform/WaveFormScrollViewHelper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kVisibleWidth = 900;
constexpr int kHeight = 200;
const int kFrames = vbench::size(600, 30);

QByteArray songPeaks(double seconds) {
    const auto n = size_t(seconds * 44100.0 / 396.0);
    std::vector<uint16_t> values(n);
    uint32_t state = 12345;
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        v = uint16_t(state >> 17);
    }
    QByteArray data(qsizetype(n * 2), Qt::Uninitialized);
    std::memcpy(data.data(), values.data(), n * 2);
    return data;
}

struct ModelSource : CVNScrollableWaveFormDataSource, CVNScrollableWaveFormDynamicDataSource {
    WaveFormScrollViewHelper* model = nullptr;
    QByteArray dataForWaveFormDisplayAndNumSamples(uint64_t* n, const QWidget*) override {
        return model->dataForWaveFormDisplayAndNumSamples(n);
    }
    double maxDataValueForYScaleForView(const QWidget*) override { return model->yScaleValue(); }
    double drawingOffsetForView(const QWidget*) override { return model->fitDataDrawingOffset(); }
    double drawingOffsetForMarkSpaceInView(const QWidget*) override { return 0; }
    int64_t scrollableWaveformDrawingType() override { return 0; }
    double secondsPerPointForView(const QWidget*) override { return model->secondsPerPoint(); }
    QSizeF contentSizeForView(const QWidget*) override { return {}; }
    bool loopEnabledForView(const QWidget*) override { return true; }
    double loopStartOffsetForView(const QWidget*) override { return 20000; }
    double loopEndOffsetForView(const QWidget*) override { return 30000; }
    double scrollOffsetForView(const QWidget*) override { return 0; }
    QPointF contentOffsetForView(const QWidget*) override { return {}; }
};

// The anchor: the same lines, straight from the reduced buffer, into an image.
double plainLoopMs(const QByteArray& reduced, uint64_t count, int frames, int step) {
    QImage image(kVisibleWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const auto* values = reinterpret_cast<const uint16_t*>(reduced.constData());
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < frames; ++f) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(190, 190, 190, 217), 1.0));
        const int lines = int(std::min<uint64_t>(kVisibleWidth, count));
        const uint64_t first = count > uint64_t(lines) ? uint64_t(f * step) % (count - uint64_t(lines)) : 0;
        for (int x = 0; x < lines; ++x) {
            const double v = values[first + uint64_t(x)] * (kHeight - 10.0) / 65535.0;
            painter.drawLine(QPointF(x + 0.5, kHeight - (kHeight - v) / 2), QPointF(x + 0.5, (kHeight - v) / 2));
        }
    }
    return double(timer.nsecsElapsed()) / 1e6 / frames;
}

void report(const char* what, double ours, double anchor) {
    std::printf("%-48s %8.3f ms/frame   plain QPainter loop %8.3f ms/frame   ratio %.2f\n", what, ours, anchor,
                ours / anchor);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QByteArray peaks = songPeaks(600);

    // The close view: 0.009 s per point, the document one visible width longer than the song.
    {
        WaveFormScrollViewHelper model;
        model.setWaveFormData(peaks);
        ModelSource source;
        source.model = &model;
        MacScrollableWaveformView view;
        view.helper()->setDataSource(&source);
        view.helper()->setDynamicDataSource(&source);
        const uint64_t count = model.numSamplesForDisplay();
        view.resize(int(count) + kVisibleWidth, kHeight);
        QImage target(kVisibleWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const int step = 2; // 111 points per second at 60 frames per second
        QElapsedTimer timer;
        timer.start();
        for (int f = 0; f < kFrames; ++f) {
            target.fill(Qt::transparent);
            const int origin = (f * step) % int(count);
            view.render(&target, QPoint(), QRegion(origin, 0, kVisibleWidth, kHeight), QWidget::RenderFlags());
        }
        const double ours = double(timer.nsecsElapsed()) / 1e6 / kFrames;
        report("close view gliding over a 10-minute song", ours,
               plainLoopMs(model.dataForWaveFormDisplayAndNumSamples(nullptr), count, kFrames, step));
    }

    // The scrubber: the whole song in the visible width, redrawn after every peak update.
    {
        WaveFormScrollViewHelper model;
        model.setSecondsPerPoint(600.0 / (kVisibleWidth - 50));
        ModelSource source;
        source.model = &model;
        MacScrollableWaveformView view;
        view.helper()->setDataSource(&source);
        view.helper()->setDynamicDataSource(&source);
        view.resize(kVisibleWidth, kHeight);
        QImage target(kVisibleWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const int updates = vbench::size(60, 3);
        QElapsedTimer timer;
        timer.start();
        for (int u = 0; u < updates; ++u) {
            // The analyzer's next reading: a new buffer of the same song.
            QByteArray next = peaks;
            next.detach();
            model.setWaveFormData(next);
            view.refreshFromDataSource();
            target.fill(Qt::transparent);
            view.render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
        }
        const double ours = double(timer.nsecsElapsed()) / 1e6 / updates;
        report(
            "scrubber redraw after a peak update (with reduction)", ours,
            plainLoopMs(model.dataForWaveFormDisplayAndNumSamples(nullptr), model.numSamplesForDisplay(), updates, 0));
    }
    return 0;
}
