/*
 * Shows one filter on the response graph and turns mouse points into gestures on it. The helper
 * works out frames and opacities; a layout copies them into the layers, which the control layer
 * view paints, and places the centre handle as a child widget. Mouse points come in window
 * coordinates, are moved into the helper's frame and go to the gesture already running or to the
 * handle under them. Images, highlighting and selection come back through the helper's delegate
 * methods, and each completed layout restarts the delay after which the tool tip areas are
 * rebuilt.
 */
#include "ui/equalizer/CVNMacEqualizerControl.h"

#include "ui/equalizer/CVNEqualizerControlValues.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "ui/equalizer/CVNMacEqualizerHandle.h"

#include <QPainter>
#include <QPointer>
#include <cmath>

namespace {

// The part of the control that holds the drawn parts; it paints them through the control.
class ControlLayerView : public CVNMacUIView {
public:
    ControlLayerView(CVNMacEqualizerControl* control) : CVNMacUIView(control), m_control(control) {}

protected:
    // Most controls on the graph show only their centre handle: their parts are faded out, and a drag redraws
    // every control each frame.
    void paintEvent(QPaintEvent* event) override {
        if (m_control->hasVisibleLayers())
            CVNMacUIView::paintEvent(event);
    }
    void drawRect(QPainter& painter, const QRectF&) override {
        // The widget sits on whole points; the helper's frame need not.
        const QPointF shift = m_control->helper()->layout().frame.topLeft() - QPointF(geometry().topLeft());
        // A frame starting at 10.4 has its widget at 10, so the painter moves by 0.4 and the parts
        // land where the helper put them.
        painter.translate(shift);
        m_control->paintLayers(painter);
    }

private:
    CVNMacEqualizerControl* m_control;
};

// Qt hands a translucent fill taller than 95 device rows to its worker threads and waits for them all; on a busy
// machine that wait, not the fill, is what a drag frame costs. A tall fill is laid down here in bands of whole
// device rows, one after another, which meet without a seam.
void fillInBands(QPainter& painter, const QRectF& rect, const QColor& color) {
    constexpr int kBandRows = 64;
    const QTransform& toDevice = painter.deviceTransform();
    const QRectF device = toDevice.mapRect(rect);
    // Under a rotation or shear the mapped rectangle is only a bounding box, and without an
    // inverse the bands cannot be mapped back, so both cases take the plain fill. The height limit
    // is 64 + 31 = 95 rows.
    if (toDevice.type() > QTransform::TxScale || !toDevice.isInvertible() || device.height() <= kBandRows + 31) {
        painter.fillRect(rect, color);
        return;
    }
    const QTransform toLogical = toDevice.inverted();
    double top = device.top();
    while (top < device.bottom()) {
        // Bands end on whole rows, so only the outer edges can be fractional. From 10.4 to 210.4
        // the bands end at 74, 138, 202 and 210.4. A joint inside a row could blend the
        // translucent colour there twice.
        const double bottom = std::min(device.bottom(), std::floor(top) + kBandRows);
        painter.fillRect(toLogical.mapRect(QRectF(device.left(), top, device.width(), bottom - top)), color);
        top = bottom;
    }
}

QRect widgetRect(const QRectF& r) {
    // Widgets need whole coordinates. The origin rounds down, and the code that places or paints
    // the parts adds the lost fraction back as a shift.
    return QRect(int(std::floor(r.x())), int(std::floor(r.y())), int(std::ceil(r.width())), int(std::ceil(r.height())));
}

} // namespace

void CVNEqualizerControlLayer::paint(QPainter& painter, const QPointF& offset) const {
    if (opacity <= 0 || frame.width() <= 0 || frame.height() <= 0)
        return;
    painter.save();
    // Multiplied with the painter's own opacity, so a fade set by the caller still counts.
    painter.setOpacity(painter.opacity() * opacity);
    const QRectF r = frame.translated(offset);
    // The origin goes to the frame's centre before the transform is applied, so a half turn leaves
    // the part inside its frame. From here on the rectangle is centred on zero.
    painter.translate(r.center());
    painter.setTransform(transform, true);
    const QRectF local(-r.width() / 2, -r.height() / 2, r.width(), r.height());
    if (background.isValid())
        fillInBands(painter, local, background);
    if (!contents.isNull()) {
        // The size is in points, so a 16 by 32 pixel image with ratio 2 is drawn 8 by 16. Centre
        // and left placement keep that size; any other gravity stretches the image over the frame.
        // Placement happens before the transform: in a frame 20 wide, an 8 wide image placed left
        // spans -10 to -2, and after a half turn it shows at 2 to 10, on the right.
        const QSizeF s = contents.deviceIndependentSize();
        QRectF target = local;
        if (gravity == CVNPlacementCenter)
            target =
                QRectF(local.center().x() - s.width() / 2, local.center().y() - s.height() / 2, s.width(), s.height());
        else if (gravity == CVNPlacementLeft)
            target = QRectF(local.left(), local.center().y() - s.height() / 2, s.width(), s.height());
        painter.drawImage(target, contents);
    }
    painter.restore();
}

CVNMacEqualizerControl*
CVNMacEqualizerControl::equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) {
    // Created without a parent, so the caller owns the control until it is put into a view.
    auto* control = new CVNMacEqualizerControl();
    control->setFilter(filter);
    return control;
}

CVNMacEqualizerControl::CVNMacEqualizerControl(QWidget* parent) : CVNMacUIView(parent) {
    setupMacEqualizerControl();
}

CVNMacEqualizerControl::~CVNMacEqualizerControl() {
    m_toolTipTimer.stop();
    // The helper is shared through helper() and may outlive the control. The delegate goes first,
    // so that clearing the filter cannot call back into a control that is being destroyed.
    m_helper->setDelegate(nullptr);
    m_helper->setFilter(nullptr);
}

void CVNMacEqualizerControl::setupMacEqualizerControl() {
    m_helper = std::make_shared<CVNEqualizerControlHelper>();
    m_values = CVNEqualizerControlValues::create();
    m_helper->setDelegate(this);
    // The graph hands this control its mouse events.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each control covers the whole graph, so a filled background would hide the graph and the
    // controls beneath.
    setAttribute(Qt::WA_NoSystemBackground);
    m_controlLayer = new ControlLayerView(this);
    m_controlLayer->setObjectName(QStringLiteral("controlLayer"));
    m_resonanceHandle.gravity = CVNPlacementCenter;
    m_leftHandle.transform = QTransform().rotateRadians(M_PI);
    m_centerHandle = new CVNMacEqualizerHandle(m_controlLayer);
    m_centerHandle->setObjectName(QStringLiteral("centerHandle"));
    m_centerHandle->setHelper(m_helper);
    m_toolTipTimer.setSingleShot(true);
    m_toolTipTimer.setInterval(500);
    connect(&m_toolTipTimer, &QTimer::timeout, this, [this] { toolTipUpdateTimerExpired(); });
}

void CVNMacEqualizerControl::setFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) {
    // Only a live filter is compared. A null always goes through, because m_filter is weak and may
    // have expired by itself, which would make null look unchanged and leave the old filter's
    // names and tool tip in place.
    if (filter && filter == m_filter.lock())
        return;
    m_filter = filter;
    m_values->setFilter(filter);
    m_helper->setFilter(filter);
    m_centerHandle->setToolTip(filter ? CVNEqualizerControlValues::centerHandleToolTip(*filter) : QString());
    m_centerHandle->setAccessibleName(filter ? filter->name() : QString());
    setAccessibleName(filter ? filter->name() : QString());
}

QString CVNMacEqualizerControl::nameString() const {
    return m_values->string(QStringLiteral("nameString"));
}

void CVNMacEqualizerControl::setEqualizerControlSelected(bool selected, bool animated) {
    // Focus is asked for only once the control sits in a parent. The selected state itself is kept
    // in the helper, where equalizerControlSelected reads it.
    if (parentWidget())
        m_centerHandle->setFocus(Qt::OtherFocusReason);
    m_helper->setSelected(selected, animated);
}

// ----- helper delegate

void CVNMacEqualizerControl::eqControlHelperPositionSubviewsAnimated(bool animated) {
    // The frames are recalculated first, since the positioning only copies what the helper's
    // layout holds.
    m_helper->calculateFrames();
    positionSubviewsAnimated(animated);
}

void CVNMacEqualizerControl::positionSubviewsAnimated(bool) {
    // Without a data source or a filter the parts keep their last places, and the tool tip delay
    // is not restarted.
    if (!m_helper->dataSource() || !m_helper->filter())
        return;
    const CVNEqualizerControlHelper::Layout& L = m_helper->layout();
    m_bodyHandle.frame = L.bodyHandleFrame;
    // The layer is placed first because the shift is read from its rounded position. The centre
    // handle is a child of the layer, so its frame needs that shift: with the layer's frame at
    // 10.4 and the handle at 5.3 within it, the handle comes to 5.7 and is placed at 5.
    m_controlLayer->setGeometry(widgetRect(L.frame));
    const QPointF shift = L.frame.topLeft() - QPointF(m_controlLayer->geometry().topLeft());
    m_centerHandle->setGeometry(widgetRect(L.centerHandleFrame.translated(shift)));
    m_bandwidthLine.frame = L.bandwidthLineFrame;
    m_bandwidthLine.opacity = L.bandwidthLineAlpha;
    m_symmetricLine1.frame = L.bandwidthSymmetricLine1Frame;
    m_symmetricLine2.frame = L.bandwidthSymmetricLine2Frame;
    m_symmetricLine1.opacity = m_symmetricLine2.opacity = L.bandwidthSymmetricLinesAlpha;
    m_gainArea.opacity = L.gainAreaAlpha;
    m_gainArea.frame = L.gainAreaFrame;
    m_resonanceEdge.opacity = L.resonanceEdgeAlpha;
    m_resonanceHandle.opacity = m_resonanceLine.opacity = L.resonanceLineHandleAlpha;
    m_resonanceHandle.gravity = CVNPlacementLeft;
    m_resonanceHandle.transform = L.resonanceHandleTransform;
    // The helper gives this part as a centre and a size, so the corner is worked out: centre 100
    // and width 40 start at 80.
    m_resonanceEdge.frame = QRectF(L.resonanceEdgeCenter.x() - L.resonanceEdgeBounds.width() / 2,
                                   L.resonanceEdgeCenter.y() - L.resonanceEdgeBounds.height() / 2,
                                   L.resonanceEdgeBounds.width(), L.resonanceEdgeBounds.height());
    m_resonanceHandle.frame = L.resonanceHandleFrame;
    m_resonanceLine.frame = L.resonanceLineFrame;
    m_leftHandle.gravity = L.leftHandleContentMode;
    m_rightHandle.gravity = L.rightHandleContentMode;
    m_leftHandle.frame = L.leftHandleFrame;
    m_rightHandle.frame = L.rightHandleFrame;
    m_leftHandle.opacity = m_rightHandle.opacity = L.leftRightHandleAlpha;
    m_leftBandwidthEdge.frame = L.leftBandwidthEdgeFrame;
    m_leftBandwidthEdge.opacity = L.leftBandwidthEdgeAlpha;
    m_rightBandwidthEdge.frame = L.rightBandwidthEdgeFrame;
    m_rightBandwidthEdge.opacity = L.rightBandwidthEdgeAlpha;
    m_controlLayer->update();
    toolTipUpdateTimerStart();
}

void CVNMacEqualizerControl::eqControlHelperUpdateImages() {
    const QImage horizontal = m_helper->horizontalLineImage(), vertical = m_helper->verticalLineImage();
    m_resonanceEdge.contents = m_bandwidthLine.contents = m_symmetricLine1.contents = m_symmetricLine2.contents =
        horizontal;
    m_resonanceLine.contents = m_leftBandwidthEdge.contents = m_rightBandwidthEdge.contents = vertical;
    m_gainArea.background = m_helper->gainAreaColor();
    // The handle pictures depend on the highlighting as well as on the artwork, so they are chosen
    // again whenever the images change.
    updateHandleHighlighting();
    updateCenterHandleImage();
}

void CVNMacEqualizerControl::eqControlHelperUpdateHandleHiglighting() {
    updateHandleHighlighting();
    updateCenterHandleImage();
}

void CVNMacEqualizerControl::eqControlHelperUpdateCenterHandleImage() {
    updateCenterHandleImage();
}

void CVNMacEqualizerControl::updateHandleHighlighting() {
    const QImage normal = m_helper->sideHandleImage(), highlighted = m_helper->sideHandleHighlightedImage();
    // Each handle has its own highlight flag, so a pressed side leaves the other one normal.
    m_rightHandle.contents = m_helper->rightHandleHighlighted() ? highlighted : normal;
    m_leftHandle.contents = m_helper->leftHandleHighlighted() ? highlighted : normal;
    m_resonanceHandle.contents = m_helper->resonanceHandleHighlighted() ? highlighted : normal;
    m_controlLayer->update();
}

void CVNMacEqualizerControl::updateCenterHandleImage() {
    m_centerHandle->setImage(m_helper->centerHandleHighlighted() ? m_helper->centerHandleHighlightedImage()
                                                                 : m_helper->centerHandleImage());
}

void CVNMacEqualizerControl::eqControlHelperSetSelected(bool selected) {
    // Selection is passed on to the delegate, which is held weakly; once it has gone, the call
    // does nothing.
    if (const auto delegate = m_delegate.lock())
        delegate->equalizerControlSelectAction(this, selected);
}

void CVNMacEqualizerControl::eqControlHelperDelete() {
    if (const auto delegate = m_delegate.lock())
        delegate->equalizerControlDelete(this);
}

void CVNMacEqualizerControl::resizeEvent(QResizeEvent* event) {
    CVNMacUIView::resizeEvent(event);
    // Position counts as well as size. A resize event that leaves both as they were causes no
    // second layout.
    if (QRectF(geometry()) != m_previousFrame) {
        m_previousFrame = QRectF(geometry());
        eqControlHelperPositionSubviewsAnimated(false);
    }
}

// The control itself draws nothing: its parts are in the control layer, its handle is a view of its own.
void CVNMacEqualizerControl::paintEvent(QPaintEvent*) {}

bool CVNMacEqualizerControl::hasVisibleLayers() const {
    // This list has to name the same parts as paintLayers; a part missing here would not be
    // painted when it is the only one showing. The body handle is in neither, as it only lends its
    // origin to other parts. A part with opacity but neither colour nor image does not count.
    for (const CVNEqualizerControlLayer* layer : {&m_gainArea, &m_bandwidthLine, &m_resonanceEdge, &m_resonanceLine,
                                                  &m_leftBandwidthEdge, &m_rightBandwidthEdge, &m_resonanceHandle,
                                                  &m_symmetricLine1, &m_symmetricLine2, &m_leftHandle, &m_rightHandle})
        if (layer->opacity > 0 && (layer->background.isValid() || !layer->contents.isNull()))
            return true;
    return false;
}

void CVNMacEqualizerControl::paintLayers(QPainter& painter) const {
    // Painted in list order, so the gain area lies beneath everything else.
    for (const CVNEqualizerControlLayer* layer : {&m_gainArea, &m_bandwidthLine, &m_resonanceEdge, &m_resonanceLine,
                                                  &m_leftBandwidthEdge, &m_rightBandwidthEdge, &m_resonanceHandle})
        layer->paint(painter);
    // The symmetric lines and the side handles have frames relative to the body handle, unlike the
    // parts above, so its corner is added as an offset.
    const QPointF body = m_bodyHandle.frame.topLeft();
    for (const CVNEqualizerControlLayer* layer : {&m_symmetricLine1, &m_symmetricLine2, &m_leftHandle, &m_rightHandle})
        layer->paint(painter, body);
}

// ----- mouse entry

int32_t CVNMacEqualizerControl::handleForPoint(const QPointF& windowPoint) const {
    // From window to control, then into the helper's frame: control point (130, 60) with the frame
    // at (100, 20) becomes (30, 40).
    const QPointF p = mapFrom(window(), windowPoint) - m_helper->layout().frame.topLeft();
    return m_helper->handleForLocationInSelf(p);
}

bool CVNMacEqualizerControl::handleMouseDown(const QPointF& windowPoint) {
    // A press that misses every handle is refused before any gesture state changes. The scale of
    // 1.0 passed below stands for no scaling.
    if (handleForPoint(windowPoint) == CVNEqualizerControlHandleNone)
        return false;
    return handleGestureWithState(CVNEqualizerGestureStateBegan, windowPoint, 1.0);
}

bool CVNMacEqualizerControl::handleMouseDragged(const QPointF& windowPoint) {
    return handleGestureWithState(CVNEqualizerGestureStateChanged, windowPoint, 1.0);
}

bool CVNMacEqualizerControl::handleMouseUp(const QPointF& windowPoint, int clickCount) {
    // The gesture is ended before the tap is tested, and the tap is tested whether or not a
    // gesture was taken.
    const bool gesture = handleGestureWithState(CVNEqualizerGestureStateEnded, windowPoint, 1.0);
    bool tapped = false;
    if (clickCount > 0) {
        const QPointF p = mapFrom(window(), windowPoint) - m_helper->layout().frame.topLeft();
        // Click counts are folded into single and double: 1 and 3 give 1, 2 and 4 give 2. A count
        // of 0 skips the tap.
        tapped = m_helper->controlWasTappedLocationInSelf(p, clickCount % 2 == 1 ? 1 : 2);
    }
    return gesture || tapped;
}

bool CVNMacEqualizerControl::handleGestureWithState(int32_t state, const QPointF& windowPoint, double scale) {
    const CVNEqualizerControlHelper::Layout& L = m_helper->layout();
    const QPointF inSelf = mapFrom(window(), windowPoint) - L.frame.topLeft();
    const QPointF inBody = inSelf - L.bodyHandleFrame.topLeft();
    // Movement is measured in the graph's coordinates, which do not depend on the helper's frame,
    // and that frame can shift while the filter is dragged. Without a parent the control's own
    // coordinates serve.
    const QWidget* graph = parentWidget() ? parentWidget() : this;
    const QPointF inGraph = graph->mapFrom(window(), windowPoint);
    QPointF translation;
    // Only a change carries a movement; any other state stores the point as the new start. From
    // (100, 50) to (104, 47) the translation is (4, -3).
    if (state == CVNEqualizerGestureStateChanged)
        translation = inGraph - m_previousLocationInSuperview;
    else
        m_previousLocationInSuperview = inGraph;

    bool taken = false;
    CVNEqualizerControlHelper& h = *m_helper;
    // A gesture already recognized keeps the pointer even after it leaves the handle. Only when
    // none is running does scaling of a selected filter, and after it the handle under the point,
    // decide.
    if (h.centerGestureRecognized())
        taken = h.centerGesture(state, translation);
    else if (h.bodyGestureRecognized())
        taken = h.bodyGesture(state, inBody, translation, scale);
    else if (h.resonanceGestureRecognized())
        taken = h.resonanceGesture(state, translation);
    else if (h.selected() && scale != 1.0)
        taken = h.bodyGesture(state, inBody, translation, scale);
    else
        switch (h.handleForLocationInSelf(inSelf)) {
        // The resonance and body handles answer only on a selected filter, while the centre handle
        // can also be caught on an unselected one.
        case CVNEqualizerControlHandleResonance:
            taken = h.selected() && h.resonanceGesture(state, translation);
            break;
        case CVNEqualizerControlHandleBody:
            taken = h.selected() && h.bodyGesture(state, inBody, translation, scale);
            break;
        case CVNEqualizerControlHandleCenter:
            taken = h.centerGesture(state, translation);
            break;
        default:
            break;
        }
    // The start moves on only when the step was taken, so refused steps add up: three refused
    // moves of 1 point and a fourth reach the helper as 4.
    if (taken)
        m_previousLocationInSuperview = inGraph;
    return taken;
}

// ----- tool tips

void CVNMacEqualizerControl::toolTipUpdateTimerStart() {
    // The control may be deleted before the queued block runs, so the block holds a guarded
    // pointer. Starting a running timer begins its 500 ms again, so a series of layouts during a
    // drag ends in one rebuild.
    QPointer<CVNMacEqualizerControl> weak(this);
    platform::DispatchQueue::main()->async([weak] {
        if (weak)
            weak->m_toolTipTimer.start();
    });
}

void CVNMacEqualizerControl::toolTipUpdateTimerExpired() {
    m_toolTipTimer.stop();
    // All the tags are dropped first, so a filter that is missing, unselected or without the
    // matching handle is left with no tool tip.
    m_leftToolTip = m_rightToolTip = m_resonanceToolTip = kToolTipNotFound;
    const auto filter = m_helper->filter();
    if (!filter || !m_helper->selected())
        return;
    const QPointF origin = m_helper->layout().frame.topLeft();
    if (filter->resonanceSupported()) {
        m_resonanceToolTip = m_nextToolTipTag++;
        m_resonanceToolTipRect = m_resonanceHandle.frame.translated(origin);
    }
    if (filter->bandwidthSupported()) {
        // The areas are kept in the control's coordinates: side handles add the helper frame's
        // origin and the body's corner, the resonance handle only the origin. Tags come from a
        // rising counter, so a rebuilt area never gets its former tag.
        const QPointF body = origin + m_bodyHandle.frame.topLeft();
        m_leftToolTip = m_nextToolTipTag++;
        m_leftToolTipRect = m_leftHandle.frame.translated(body);
        m_rightToolTip = m_nextToolTipTag++;
        m_rightToolTipRect = m_rightHandle.frame.translated(body);
    }
}

QString CVNMacEqualizerControl::toolTipAtPoint(const QPointF& point) const {
    // The tag is tested before the area because a rectangle from an earlier rebuild stays in its
    // member after its tag is dropped. Where the areas overlap, resonance wins.
    if (m_resonanceToolTip != kToolTipNotFound && m_resonanceToolTipRect.contains(point))
        return platform::localizedString(QStringLiteral("Drag this handle to adjust the filter's resonance."));
    if ((m_leftToolTip != kToolTipNotFound && m_leftToolTipRect.contains(point)) ||
        (m_rightToolTip != kToolTipNotFound && m_rightToolTipRect.contains(point)))
        return platform::localizedString(QStringLiteral("Drag this handle to adjust the filter's bandwidth. Click the "
                                                        "handle to switch between symmetric and asymmetric mode."));
    return {};
}
