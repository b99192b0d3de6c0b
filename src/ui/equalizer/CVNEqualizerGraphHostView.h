#pragma once

#include "ui/equalizer/CVNEqualizerControlProtocols.h"
#include "ui/toolkit/CVNMacUIView.h"

#include <memory>

class CVNEqualizerControlManager;
class CVNEqualizerControllerGraphSource;
class CVNMacEqualizerGraph;
class EqualizerController;

// A graph with its control manager over one equalizer, set up as the equalizer pane sets its own up: the handle
// artwork, bar position 2, insets for the labels, adding at a double click and removing on Delete. It stands
// alone wherever the graph is shown without the pane.
class CVNEqualizerGraphHostView : public CVNMacUIView, public CVNEqualizerControlManagerDelegate {
    Q_OBJECT
public:
    explicit CVNEqualizerGraphHostView(QWidget* parent = nullptr);
    ~CVNEqualizerGraphHostView() override;

    void setEqualizer(const std::shared_ptr<EqualizerController>& equalizer);
    std::shared_ptr<EqualizerController> equalizer() const;
    CVNMacEqualizerGraph* graph() const { return m_graph; }
    const std::shared_ptr<CVNEqualizerControlManager>& manager() const { return m_manager; }

    // CVNEqualizerControlManagerDelegate.
    CVNMacEqualizerControl* equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) override;
    void equalizerControlSetup(CVNMacEqualizerControl* control) override;
    void equalizerControlAddToView(CVNMacEqualizerControl* control, bool animated) override;
    void equalizerControlRemoveFromSuperview(CVNMacEqualizerControl* control, bool animated,
                                             std::function<void()> completion) override;
    void equalizerControlCleanup(CVNMacEqualizerControl* control) override;
    void equalizerControlBringToFront(CVNMacEqualizerControl* control) override;
    void equalizerControlWasSelected(CVNMacEqualizerControl*) override {}
    void equalizerControlsModeChangedAnimated(bool) override {}
    void equalizerControlDelete(CVNMacEqualizerControl* control) override;
    void equalizerControlAddWithType(int type, double frequency, double gain) override;
    CVNEqualizerGraphHelper* equalizerGraphHelper() override;
    void equalizerListDidChange() override;
    void equalizerGraphSetNeedsDisplay() override;
    void equalizerGraphDoubleTapAtPoint(QPointF point) override;

private:
    CVNMacEqualizerGraph* m_graph = nullptr;
    std::shared_ptr<CVNEqualizerControlManager> m_manager;
    std::shared_ptr<CVNEqualizerControllerGraphSource> m_source;
};
