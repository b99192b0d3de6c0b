// Redrawing the response graph while a filter handle is dragged: nine filters on a graph 600 points wide (150
// curve samples), one drag step and one full repaint of the graph with its controls per frame, beside computing
// the same 150-sample response directly from the equalizer in the same run. Prints milliseconds per frame for
// both and their ratio (goal: under 4 ms per frame).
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
#include <vector>

namespace {

const int kFrames = vbench::size(200, 20);

template <class F> double bestMsPerFrame(F&& frame) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i)
            frame(i);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms / kFrames);
    }
    return best;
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

    CVNEqualizerGraphHostView host;
    host.resize(600, 324);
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
    const double directMs = bestMsPerFrame(direct);
    const double dragMs = bestMsPerFrame(drag);
    const int dragPaints = paints.count;
    const double redrawMs = bestMsPerFrame(redrawOnly);
    const double curveMs = bestMsPerFrame(curveOnly);
    helper.centerGesture(3, {});
    std::printf("nine filters, graph 600 x 324 points, %zu curve samples\n", geometry->numberOfFrequencies());
    std::printf("direct response        %8.4f ms/frame\n", directMs);
    std::printf("drag step and redraw   %8.4f ms/frame (goal < 4)\n", dragMs);
    std::printf("  of which a redraw    %8.4f ms/frame, the curve alone %.4f ms/frame\n", redrawMs, curveMs);
    std::printf("  (%d repaints in %d drag frames)\n", dragPaints, 5 * kFrames);
    std::printf("ratio                  %8.1f\n", dragMs / directMs);
    std::printf("(gain now %.2f dB, %g)\n", filter->gain(), sink > 0 ? 1.0 : 0.0);
    return 0;
}
