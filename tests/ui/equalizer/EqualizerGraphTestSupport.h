#pragma once

#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNEqualizerGraphHelper.h"
#include "ui/equalizer/CVNEqualizerGraphHostView.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/CVNMacEqualizerGraph.h"

#include <QApplication>
#include <QTest>
#include <memory>

namespace eqgraph {

// The standard ranges of the equalizers, without a store.
class FakeGraphSource : public CVNEqualizerGraphDataSource {
public:
    // The ranges and the bypass state are open fields, so a test can change what the graph is
    // told.
    CVNRange frequencies{20, 22040};
    CVNRange gains{-96, 24};
    bool bypassed = false;
    int responses = 0;
    CVNRange equalizerFrequencyRange() const override { return frequencies; }
    CVNRange equalizerGainRange() const override { return gains; }
    // Reports a flat response of 0 in each bin and counts how often it was asked. The count
    // argument isn't used.
    void equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins, uint32_t*) override {
        ++responses;
        // A negative frequency marks the end of the bins. The limit of 1024 is tested first, so no
        // bin beyond it is read.
        for (size_t i = 0; i < 1024 && bins[i].mFrequency >= 0; ++i)
            bins[i].mMagnitude = 0;
    }
    bool equalizerBypassed() const override { return bypassed; }
    QList<std::shared_ptr<CVNEqualizerFilter>> equalizerFilters() const override { return {}; }
};

// Keeps what the graph reports: the number of redraw requests, and the double-tapped points in
// order.
struct CountingGraphDelegate : CVNEqualizerGraphDelegate {
    int redraws = 0;
    QList<QPointF> doubleTaps;
    void equalizerGraphSetNeedsDisplay() override { ++redraws; }
    void equalizerGraphDoubleTapAtPoint(QPointF p) override { doubleTaps.append(p); }
};

// Handling an event can queue work, and that work can post new events, hence several rounds. It
// doesn't wait for timers or for longer chains; those need a wait on a condition.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        platform::DispatchQueue::drainMainQueue();
    }
}

// Adds a filter through the controller and returns the live filter it made.
inline std::shared_ptr<CVNEqualizerFilter> addFilter(EqualizerController& eq, int type, double hz, double gain) {
    // The filters are compared by pointer with this earlier list, so the new one is found even
    // when another has the same type, frequency and gain. If nothing was added, the result is
    // null.
    const auto before = eq.equalizerFilters();
    eq.equalizerFilterAdd(type, hz, gain);
    settle();
    for (const auto& f : eq.equalizerFilters())
        if (!before.contains(f))
            return f;
    return nullptr;
}

// A stored equalizer shown in a host of 600 × 330 points; the graph's inner area is 600 × 300 from (0, 16).
struct GraphFixture : ModelFixture {
    static constexpr double kTop = 16;
    static constexpr double kInnerHeight = 300;
    std::shared_ptr<CVNConfigData> config;
    std::shared_ptr<CVNEqualizerData> data;
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();
    std::unique_ptr<CVNEqualizerGraphHostView> host;

    // The order matters: the base class provides the context that the records are created in, and
    // the controller has its data before the view sees it. The size is set before showing, so
    // point positions are the same in each test.
    void SetUp() override {
        ModelFixture::SetUp();
        config = insert<CVNConfigData>("CVNConfigData");
        data = CVNEqualizerData::createInContext(context);
        eq->setTitle(QStringLiteral("Music"));
        eq->setConfigData(config);
        eq->setEqualizerData(data);
        host = std::make_unique<CVNEqualizerGraphHostView>();
        host->resize(600, 330);
        host->setEqualizer(eq);
        host->show();
        settle();
    }
    // The view goes first, and what it left queued runs while the model is still there.
    void TearDown() override {
        host.reset();
        settle();
        ModelFixture::TearDown();
    }

    CVNMacEqualizerGraph* graph() const { return host->graph(); }
    CVNEqualizerGraphHelper* geometry() const { return host->graph()->helper(); }
    CVNEqualizerControlManager& manager() const { return *host->manager(); }

    std::shared_ptr<CVNEqualizerFilter> add(int type, double hz, double gain) { return addFilter(*eq, type, hz, gain); }
    CVNMacEqualizerControl* control(const std::shared_ptr<CVNEqualizerFilter>& f) const {
        return manager().equalizerControlForFilter(f.get());
    }
    // Rounded to whole points, as mouse positions are; the exact place can be up to half a point
    // away.
    QPoint centre(const std::shared_ptr<CVNEqualizerFilter>& f) const {
        return QPointF(geometry()->pointForFrequency(f->frequency()), geometry()->pointForGain(f->gain())).toPoint();
    }
    // A point of a control part, from the control's own coordinates into the graph's.
    QPoint inGraph(CVNMacEqualizerControl* c, const QPointF& inControl) const {
        return (inControl + c->helper()->layout().frame.topLeft()).toPoint();
    }
    // Adds the body's origin unrounded and leaves the rounding to inGraph, so it happens once.
    QPoint inGraphFromBody(CVNMacEqualizerControl* c, const QPointF& inBody) const {
        return inGraph(c, inBody + c->helper()->layout().bodyHandleFrame.topLeft());
    }
    void select(const std::shared_ptr<CVNEqualizerFilter>& f) {
        manager().setSelectedControl(control(f));
        settle();
    }
    // A press, moves through the points, and a release at the last one.
    void drag(const QPoint& from, const QList<QPoint>& through) {
        QTest::mousePress(graph(), Qt::LeftButton, {}, from);
        for (const QPoint& p : through) {
            // Each move is handled completely before the next one, so the gesture sees every step
            // by itself.
            QTest::mouseMove(graph(), p);
            settle();
        }
        // Without points the release falls on the press and the drag is a plain click; back() must
        // not be called on an empty list.
        QTest::mouseRelease(graph(), Qt::LeftButton, {}, through.isEmpty() ? from : through.back());
        settle();
    }
};

} // namespace eqgraph
