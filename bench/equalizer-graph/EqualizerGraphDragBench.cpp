// Redrawing the response graph while a filter handle is dragged: nine filters on a graph 600 points wide (the
// goal's size) and 1,180 points wide (the graph of the default main window), one drag step and one full repaint of
// the graph with its controls per frame, beside computing the same response directly from the equalizer in the
// same run. Prints the median, 99th percentile and worst frame of both, with the main thread's processor time per
// frame beside them, and the ratio of the medians (goal: a 99th percentile under 4 ms).
#include "BenchSupport.h"
#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNTessalineModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNEqualizerGraphHelper.h"
#include "ui/equalizer/CVNEqualizerGraphHostView.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/CVNMacEqualizerGraph.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

const int kWarmFrames = vbench::size(50, 2);
const int kFrames = vbench::size(1000, 20);

struct FrameTimes {
    double median = 0, p99 = 0, worst = 0;
    // The main thread's own processor time per frame: on a busy machine the wall clock also counts the time the
    // thread waited for a processor, which the anchor's figures show.
    double cpuMedian = 0, cpuP99 = 0;
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Every frame timed on its own: a drag is judged by its slow frames, not by its mean.
template <class F> FrameTimes timeFrames(F&& frame) {
    for (int i = 0; i < kWarmFrames; ++i)
        frame(i);
    std::vector<double> ms(kFrames), cpu(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        frame(i);
        ms[size_t(i)] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu[size_t(i)] = threadCpuMs() - cpuStart;
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    const auto p99 = [](const std::vector<double>& v) { return v[size_t(double(v.size() - 1) * 0.99)]; };
    return {ms[ms.size() / 2], p99(ms), ms.back(), cpu[cpu.size() / 2], p99(cpu)};
}

void print(const char* what, const FrameTimes& t) {
    std::printf("  %-22s median %7.4f  p99 %7.4f  worst %7.4f ms   (processor: median %7.4f  p99 %7.4f)\n", what,
                t.median, t.p99, t.worst, t.cpuMedian, t.cpuP99);
}

void settle() {
    QCoreApplication::processEvents();
    platform::DispatchQueue::drainMainQueue();
}

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

int measure(const std::shared_ptr<EqualizerController>& eq, int width);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    auto model = CVNTessalineModel::createCurrentModel();
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
    platform::StoreError error;
    if (!coordinator->addPersistentStore(dir.filePath("bench.sqlite"), {}, &error)) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error.description()));
        return 1;
    }
    auto context = platform::ManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    context->setRetainsRegisteredObjects(true);
    auto data = CVNEqualizerData::createInContext(context);
    auto eq = EqualizerController::create();
    eq->setEqualizerData(data);
    const struct {
        int type;
        double hz, gain;
    } setup[] = {{0, 1000, 6}, {1, 15000, 0}, {2, 40, 0},    {3, 9000, 0}, {4, 60, 0},
                 {6, 3000, 0}, {7, 120, 4},   {8, 8000, -3}, {9, 250, -5}};
    for (const auto& s : setup)
        eq->equalizerFilterAdd(s.type, s.hz, s.gain);
    settle();
    int failed = 0;
    for (const int width : {600, 1180})
        failed += measure(eq, width);
    return failed;
}

namespace {
int measure(const std::shared_ptr<EqualizerController>& eq, int width) {
    CVNEqualizerGraphHostView host;
    host.resize(width, 324);
    host.graph()->helper()->setGraphEdgeInsets(QMarginsF(0, 0, 0, 0), false);
    host.setEqualizer(eq);
    host.show();
    settle();
    const auto controls = host.manager()->equalizerControls();
    if (eq->equalizerFilters().size() != 9 || controls.size() != 9) {
        std::fprintf(stderr, "set-up failed: %lld filters\n", qlonglong(eq->equalizerFilters().size()));
        return 1;
    }
    CVNMacEqualizerControl* dragged = controls[4];
    host.manager()->setSelectedControl(dragged);
    settle();
    const auto filter = dragged->helper()->filter();
    auto& helper = *dragged->helper();

    QImage frameImage(host.graph()->size(), QImage::Format_ARGB32_Premultiplied);
    helper.centerGesture(1, {});
    helper.centerGesture(2, {0, 3}); // decides on the gain
    double direction = 1;
    // A frame: the drag step, then the events it causes and the repaint of the graph on screen.
    PaintCounter paints;
    host.graph()->installEventFilter(&paints);
    auto drag = [&](int i) {
        if (i % 40 == 0)
            direction = -direction;
        helper.centerGesture(2, {0, direction});
        const int before = paints.count;
        settle();
        if (paints.count == before)
            host.graph()->repaint();
    };
    CVNEqualizerGraphHelper* geometry = host.graph()->helper();
    std::vector<AudioUnitFrequencyResponseBin> bins(geometry->numberOfFrequencies() + 1);
    std::copy(geometry->responseBins(), geometry->responseBins() + bins.size(), bins.begin());
    double sink = 0;
    auto direct = [&](int) {
        uint32_t size = uint32_t(bins.size() * sizeof(AudioUnitFrequencyResponseBin));
        eq->equalizerFrequencyResponse(bins.data(), &size);
        sink += bins[7].mMagnitude;
    };

    auto redrawOnly = [&](int) { host.graph()->repaint(); };
    auto curveOnly = [&](int) {
        QPainter painter(&frameImage);
        geometry->drawCurve(painter, false);
    };
    const FrameTimes directMs = timeFrames(direct);
    const FrameTimes dragMs = timeFrames(drag);
    const int dragPaints = paints.count;
    const FrameTimes redrawMs = timeFrames(redrawOnly);
    const FrameTimes curveMs = timeFrames(curveOnly);
    helper.centerGesture(3, {});
    std::printf("nine filters, graph %d x 324 points, %zu curve samples, %d frames each\n", width,
                geometry->numberOfFrequencies(), kFrames);
    print("direct response", directMs);
    print("drag step and redraw", dragMs);
    print("  a redraw alone", redrawMs);
    print("  the curve alone", curveMs);
    std::printf("  (%d repaints in %d drag frames)\n", dragPaints, kWarmFrames + kFrames);
    std::printf("  ratio of medians       %7.1f; p99 %s the 4 ms goal, its processor time %s it\n",
                dragMs.median / directMs.median, dragMs.p99 < 4 ? "within" : "OVER",
                dragMs.cpuP99 < 4 ? "within" : "OVER");
    std::printf("  (gain now %.2f dB, %g)\n", filter->gain(), sink > 0 ? 1.0 : 0.0);
    return 0;
}
} // namespace
