/*
 * Hosts one response graph and answers the requests of its control manager, so that an equalizer's
 * filters can be seen and edited on it. The constructor builds the graph, registers the host as
 * delegate of the graph's helper and of the manager, and joins the two. setEqualizer then feeds
 * one equalizer to both: to the helper through a graph source, to the manager directly. The
 * manager's callbacks dress, place, raise, hide and delete controls, while adding or removing a
 * filter goes to the equalizer and not to the views.
 */
#include "ui/equalizer/CVNEqualizerGraphHostView.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNEqualizerHandleImages.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/CVNMacEqualizerGraph.h"

#include <QVBoxLayout>

namespace {
QImage art(const char* name) {
    return CVNEqualizerHandleImages::image(QString::fromLatin1(name));
}
} // namespace

CVNEqualizerGraphHostView::CVNEqualizerGraphHostView(QWidget* parent) : CVNMacUIView(parent) {
    setBackgroundColor(QColor(38, 42, 48));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_graph = new CVNMacEqualizerGraph(this);
    layout->addWidget(m_graph);
    // Room for the labels along the top and the left.
    m_graph->helper()->setGraphEdgeInsets(QMarginsF(0, 16, 0, 14), false);
    m_graph->helper()->setDelegate(this);
    m_manager = CVNEqualizerControlManager::create();
    m_manager->setDelegate(this);
    m_graph->setControlManager(m_manager);
}

CVNEqualizerGraphHostView::~CVNEqualizerGraphHostView() {
    // The graph is a child widget, destroyed by the QWidget base only after this body has run, so
    // its helper has to let go of the host first. The manager is shared through manager() and may
    // outlive the host, hence the explicit teardown.
    m_graph->helper()->setDelegate(nullptr);
    m_manager->teardown();
}

void CVNEqualizerGraphHostView::setEqualizer(const std::shared_ptr<EqualizerController>& equalizer) {
    // A null equalizer travels the same path as a null source, so one call also detaches the graph
    // and the manager. Both get their sources before the controls are told to appear and the grid
    // is redrawn.
    m_source = equalizer ? CVNEqualizerControllerGraphSource::create(equalizer) : nullptr;
    m_graph->helper()->setDataSource(m_source);
    m_manager->setDataSource(equalizer);
    m_manager->controlsWillAppear();
    m_graph->invalidateGrid();
}

std::shared_ptr<EqualizerController> CVNEqualizerGraphHostView::equalizer() const {
    return m_manager->dataSource();
}

CVNMacEqualizerControl*
CVNEqualizerGraphHostView::equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) {
    // The control has no parent yet; Qt owns it only once equalizerControlAddToView puts it under
    // the graph.
    return CVNMacEqualizerControl::equalizerControlWithFilter(filter);
}

void CVNEqualizerGraphHostView::equalizerControlSetup(CVNMacEqualizerControl* control) {
    const auto& h = control->helper();
    h->setCenterHandleNormalImage(art("handle_eq_enabled"));
    h->setCenterHandleBypassedImage(art("handle_eq_disabled"));
    h->setCenterHandleSelectedImage(art("handle_eq_selected"));
    h->setCenterHandleBypassedSelectedImage(art("handle_eq_bypassed"));
    h->setCenterHandleHighlightedImage(art("handle_eq_pressed"));
    h->setSideHandleImage(art("handle_eq_bw_right"));
    h->setSideHandleHighlightedImage(art("handle_eq_bw_right_pressed"));
    h->setHorizontalLineImage(art("line_eq_bw_horizontal"));
    h->setVerticalLineImage(art("line_eq_bw_vertical"));
    h->setGainAreaColor(QColor(120, 190, 255, 110));
    h->setSideHandleGap(1);
    h->setBandwidthHandlePosition(2);
    // The line images and the gain colour reach the control's layers only in its image update, so
    // this call follows all the setters.
    control->eqControlHelperUpdateImages();
}

void CVNEqualizerGraphHostView::equalizerControlAddToView(CVNMacEqualizerControl* control, bool) {
    control->setParent(m_graph);
    control->setGeometry(m_graph->rect());
    // Qt holds back the resize event of a hidden widget, so the layout is asked for here, before
    // the control is shown.
    control->equalizerControlLayoutAnimated(false);
    control->show();
}

void CVNEqualizerGraphHostView::equalizerControlRemoveFromSuperview(CVNMacEqualizerControl* control, bool,
                                                                    std::function<void()> completion) {
    if (control)
        control->hide();
    // Nothing is animated, so the completion runs before this call returns, and it runs for a null
    // control too. The control is only hidden here; equalizerControlCleanup deletes it.
    if (completion)
        completion();
}

void CVNEqualizerGraphHostView::equalizerControlCleanup(CVNMacEqualizerControl* control) {
    if (control)
        control->deleteLater();
}

void CVNEqualizerGraphHostView::equalizerControlBringToFront(CVNMacEqualizerControl* control) {
    if (control)
        control->raise();
}

void CVNEqualizerGraphHostView::equalizerControlDelete(CVNMacEqualizerControl* control) {
    const auto eq = equalizer();
    const auto filter = control ? control->helper()->filter() : nullptr;
    if (eq && filter)
        eq->equalizerFilterRemove(filter);
}

void CVNEqualizerGraphHostView::equalizerControlAddWithType(int type, double frequency, double gain) {
    const auto eq = equalizer();
    if (eq && eq->equalizerCanAddMoreFilters())
        eq->equalizerFilterAdd(type, frequency, gain);
}

CVNEqualizerGraphHelper* CVNEqualizerGraphHostView::equalizerGraphHelper() {
    return m_graph->helper();
}

void CVNEqualizerGraphHostView::equalizerListDidChange() {
    m_graph->update();
}

void CVNEqualizerGraphHostView::equalizerGraphSetNeedsDisplay() {
    m_graph->update();
}

void CVNEqualizerGraphHostView::equalizerGraphDoubleTapAtPoint(QPointF point) {
    const CVNEqualizerGraphHelper* h = m_graph->helper();
    m_manager->equalizerControlAddWithType(CVNEqualizerFilterTypeParametric, h->frequencyForPoint(point.x()),
                                           h->gainForPoint(point.y()));
}
