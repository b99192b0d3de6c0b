/*
 * Turns the state of one equalizer filter into the frames, images and texts of its control on a
 * graph. Filter changes arrive through key-value observing, move to the main queue and reach the
 * delegate as a value change and a request to position its views. calculateFrames fills m_layout
 * from the filter, the data source and the image sizes, and the hit tests read the same frames.
 * Most setters do nothing when the value is the same. A helper must be owned by a shared pointer
 * before it gets a filter, because observing calls shared_from_this.
 */
#include "ui/equalizer/CVNEqualizerControlHelper.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNKVOManager.h"

#include <cmath>

namespace {

QSizeF sizeOf(const QImage& image) {
    // Sizes are in logical points: an image 44 pixels wide with a device pixel ratio of 2 counts
    // as 22.
    return image.isNull() ? QSizeF(0, 0) : image.deviceIndependentSize();
}

bool sameImage(const QImage& a, const QImage& b) {
    // Cache keys match for copies that share their data. Two images loaded separately differ even
    // with equal pixels and count as a change.
    return a.isNull() ? b.isNull() : a.cacheKey() == b.cacheKey();
}

// Only the size of the bounds is used; their origin is ignored.
QRectF centred(const QRectF& bounds, const QPointF& centre) {
    return QRectF(centre.x() - bounds.width() / 2, centre.y() - bounds.height() / 2, bounds.width(), bounds.height());
}

} // namespace

const platform::ClassInfo& CVNEqualizerControlHelper::staticClassInfo() {
    using H = CVNEqualizerControlHelper;
    // Built once, on the first call. handleTouched is registered as manual, and setHandleTouched
    // sends its own pair of change notifications.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<H>(QStringLiteral("CVNEqualizerControlHelper"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("handleTouched"), &H::handleTouched)
            .readonly(QStringLiteral("selected"), &H::selected)
            .readonly(QStringLiteral("changingParameters"), &H::changingParameters)
            .manual(QStringLiteral("handleTouched"))
            .build();
    return info;
}

std::shared_ptr<CVNEqualizerControlHelper> CVNEqualizerControlHelper::controlHelperWithFilter(const FilterPtr& filter) {
    // The filter is set after construction because observeFilter calls shared_from_this, which
    // throws while no shared pointer owns the object.
    auto helper = std::make_shared<CVNEqualizerControlHelper>();
    helper->setFilter(filter);
    return helper;
}

CVNEqualizerControlHelper::CVNEqualizerControlHelper()
    : m_kvoManager(CVNKVOManager::kvoManager()), m_gainAreaColor(QColor::fromRgbF(0.667f, 0.667f, 0.667f)) {}

CVNEqualizerControlHelper::~CVNEqualizerControlHelper() {
    m_kvoManager->removeAllKvos();
}

// ----- relations

bool CVNEqualizerControlHelper::changeFilter(const FilterPtr& filter) {
    // Swaps the filter and its observers without touching the views, and returns whether anything
    // changed so that setFilter knows to update them.
    if (filter == m_filter)
        return false;
    // The observers have to go while m_filter still points to the old filter.
    if (m_filter)
        m_kvoManager->removeAllKvosForObject(m_filter.get());
    m_filter = filter;
    observeFilter();
    // Starting from the new filter's gain keeps the next layout from taking the swap for a change
    // of sign and animating the resonance handle.
    m_resonanceDisplayLastGainValue = filter ? filter->gain() : 0;
    // Drags under way on the old filter are dropped, so an Ended event that comes next finds 0 and
    // returns false.
    m_centerRecognized = m_bodyRecognized = m_resonanceRecognized = 0;
    return true;
}

void CVNEqualizerControlHelper::setFilter(const FilterPtr& filter, bool animated) {
    if (!changeFilter(filter))
        return;
    if (m_filter)
        m_bandwidthUnits = m_filter->bandwidthUnits();
    // The image comes before the positioning because the layout uses its size.
    chooseCenterHandleImage();
    positionSubviews(animated);
}

void CVNEqualizerControlHelper::observeFilter() {
    if (!m_filter)
        return;
    // The observer blocks hold the helper weakly, so they cannot keep it alive.
    const std::weak_ptr<CVNEqualizerControlHelper> weak =
        std::static_pointer_cast<CVNEqualizerControlHelper>(shared_from_this());
    const QStringList values{
        "frequency",          "frequencyLocked", "bandwidth",       "bandwidthUnits", "bandwidthLocked",
        "bandwidthSymmetric", "resonance",       "resonanceLocked", "gain",           "gainLocked"};
    m_kvoManager->addKvoWithObject(m_filter, shared_from_this(), values, platform::KeyValueObservingOptionNew,
                                   [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                          const platform::KeyValueChange&) {
                                       const auto self = weak.lock();
                                       const auto filter = std::dynamic_pointer_cast<CVNEqualizerFilter>(object);
                                       if (!self || !filter)
                                           return;
                                       // A change made by dragging this control follows the pointer without animating.
                                       const bool animated = !self->gestureRecognized();
                                       // The bits and the animation choice are taken at the moment
                                       // of the change. By the time the main queue runs the block,
                                       // the drag may be over or the filter may have moved on.
                                       const uint32_t bits = filter->changingParameters();
                                       if (filter->bandwidthUnits() != self->m_bandwidthUnits)
                                           self->m_bandwidthUnits = filter->bandwidthUnits();
                                       platform::DispatchQueue::main()->async([weak, bits, animated] {
                                           const auto helper = weak.lock();
                                           if (!helper)
                                               return;
                                           helper->m_changingParameters = bits;
                                           if (helper->m_delegate)
                                               helper->m_delegate->eqControlHelperNotifyValueChange(bits);
                                           helper->positionSubviews(animated);
                                       });
                                   });
    // Bypass is observed separately because it also changes the centre image and the highlight
    // flags, and it animates regardless of a drag.
    m_kvoManager->addKvoWithObject(
        m_filter, shared_from_this(), QStringLiteral("bypass"), platform::KeyValueObservingOptionNew,
        [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange&) {
            platform::DispatchQueue::main()->async([weak] {
                const auto helper = weak.lock();
                if (!helper)
                    return;
                helper->m_changingParameters = CVNEqualizerFilterChangeBypass;
                if (helper->m_delegate)
                    helper->m_delegate->eqControlHelperNotifyValueChange(CVNEqualizerFilterChangeBypass);
                helper->chooseCenterHandleImage();
                helper->updateHighlightFlags();
                helper->positionSubviews(true);
            });
        });
}

void CVNEqualizerControlHelper::setDataSource(const std::shared_ptr<CVNEqualizerControlDataSource>& dataSource) {
    // A source that has expired compares equal to null, so setting null after that does nothing.
    if (dataSource == m_dataSource.lock())
        return;
    m_dataSource = dataSource;
    positionSubviews(false);
}

// Only asks the delegate to position its views; no frames are worked out here, and without a
// delegate nothing happens.
void CVNEqualizerControlHelper::positionSubviews(bool animated) {
    if (m_delegate)
        m_delegate->eqControlHelperPositionSubviewsAnimated(animated);
}

// ----- state

void CVNEqualizerControlHelper::setSelected(bool selected, bool animated) {
    if (selected == m_selected)
        return;
    willChangeValueForKey(QStringLiteral("selected"));
    m_selected = selected;
    didChangeValueForKey(QStringLiteral("selected"));
    // Selection can bring its own centre image, so the image is chosen before the views are
    // positioned.
    chooseCenterHandleImage();
    positionSubviews(animated);
}

// Stores the mode and reports whether it changed, leaving the repositioning to setMode.
bool CVNEqualizerControlHelper::changeMode(int32_t mode) {
    if (mode == m_mode)
        return false;
    m_mode = mode;
    return true;
}

void CVNEqualizerControlHelper::setMode(int32_t mode, bool animated) {
    if (changeMode(mode))
        positionSubviews(animated);
}

void CVNEqualizerControlHelper::setHandleTouched(int32_t kind) {
    if (kind == m_handleTouched)
        return;
    const QString key = QStringLiteral("handleTouched");
    willChangeValueForKey(key);
    // Only a real parameter is remembered. Going from 0 to gain and back to 0 leaves gain as the
    // previous one, which a later tap on the centre reads.
    if (m_handleTouched != 0)
        m_prevHandleTouched = m_handleTouched;
    m_handleTouched = kind;
    didChangeValueForKey(key);
}

// ----- appearance

void CVNEqualizerControlHelper::setImage(QImage& member, const QImage& image, bool resetSize, bool update,
                                         bool layout) {
    // The flags say what depends on the image: resetSize drops the cached handle size, update has
    // the delegate refresh its images, and layout asks it for a new layout.
    if (sameImage(member, image))
        return;
    member = image;
    if (resetSize)
        m_handleSize = QSizeF(0, 0);
    if (update && m_delegate)
        m_delegate->eqControlHelperUpdateImages();
    if (layout && m_delegate)
        m_delegate->eqControlHelperSetNeedsLayout();
}

void CVNEqualizerControlHelper::setCenterHandleNormalImage(const QImage& image) {
    // No update is requested here, since chooseCenterHandleImage tells the delegate if the image
    // on show really changes. The next three setters work the same way.
    setImage(m_centerNormal, image, true, false, false);
    chooseCenterHandleImage();
}
void CVNEqualizerControlHelper::setCenterHandleSelectedImage(const QImage& image) {
    setImage(m_centerSelected, image, true, false, false);
    chooseCenterHandleImage();
}
void CVNEqualizerControlHelper::setCenterHandleBypassedImage(const QImage& image) {
    setImage(m_centerBypassed, image, true, false, false);
    chooseCenterHandleImage();
}
void CVNEqualizerControlHelper::setCenterHandleBypassedSelectedImage(const QImage& image) {
    setImage(m_centerBypassedSelected, image, true, false, false);
    chooseCenterHandleImage();
}
void CVNEqualizerControlHelper::setCenterHandleHighlightedImage(const QImage& image) {
    // This image is not among those chooseCenterHandleImage picks from, so the delegate is told
    // directly.
    setImage(m_centerHighlighted, image, true, true, false);
}
void CVNEqualizerControlHelper::setSideHandleImage(const QImage& image) {
    setImage(m_sideImage, image, true, true, true);
}
void CVNEqualizerControlHelper::setSideHandleHighlightedImage(const QImage& image) {
    setImage(m_sideHighlighted, image, true, true, true);
}
void CVNEqualizerControlHelper::setHorizontalLineImage(const QImage& image) {
    // Line images play no part in handleSize, so the cached size stays.
    setImage(m_horizontalLine, image, false, true, true);
}
void CVNEqualizerControlHelper::setVerticalLineImage(const QImage& image) {
    setImage(m_verticalLine, image, false, true, true);
}

void CVNEqualizerControlHelper::setGainAreaColor(const QColor& color) {
    if (color == m_gainAreaColor)
        return;
    m_gainAreaColor = color;
    if (m_delegate)
        m_delegate->eqControlHelperUpdateImages();
}

// The largest width and height over the handle images, at least 22 each, so that all handles share
// one size. A size of zero means it has yet to be worked out.
QSizeF CVNEqualizerControlHelper::handleSize() {
    if (m_handleSize != QSizeF(0, 0))
        return m_handleSize;
    double w = 22, h = 22;
    const auto raise = [&](const QSizeF& s) {
        w = std::max(w, s.width());
        h = std::max(h, s.height());
    };
    // The side image is also used turned by a quarter for the resonance handle, so both
    // orientations must fit: a 12 by 30 image alone gives 30 by 30.
    for (const QImage* image : {&m_sideImage, &m_sideHighlighted}) {
        raise(sizeOf(*image));
        raise(sizeOf(*image).transposed());
    }
    for (const QImage* image :
         {&m_centerNormal, &m_centerHighlighted, &m_centerSelected, &m_centerBypassed, &m_centerBypassedSelected})
        raise(sizeOf(*image));
    m_handleSize = QSizeF(w, h);
    return m_handleSize;
}

// Falls back step by step: a missing bypassed image leaves the normal one, and a missing selected
// image leaves whatever was chosen before it.
void CVNEqualizerControlHelper::chooseCenterHandleImage() {
    const bool bypassed = m_filter && m_filter->bypass();
    QImage image = m_centerNormal;
    if (bypassed && !m_centerBypassed.isNull())
        image = m_centerBypassed;
    if (m_selected) {
        const QImage& chosen = bypassed ? m_centerBypassedSelected : m_centerSelected;
        if (!chosen.isNull())
            image = chosen;
    }
    if (sameImage(image, m_centerImage))
        return;
    m_centerImage = image;
    if (m_delegate)
        m_delegate->eqControlHelperUpdateCenterHandleImage();
}

// ----- layout

CVNRange CVNEqualizerControlHelper::bandwidthPointsRange() const {
    // Gives the horizontal extent of the band on the graph, or a default range when the source or
    // the filter is missing.
    const auto source = dataSource();
    if (!source || !m_filter)
        return {};
    const CVNRange used = m_filter->frequenciesUsed();
    const double a = source->equalizerPointForFrequency(used.min), b = source->equalizerPointForFrequency(used.max);
    // Sorting keeps min at the left even if the graph maps higher frequencies to smaller points.
    return CVNRange{std::min(a, b), std::max(a, b)};
}

void CVNEqualizerControlHelper::calculateFrames() {
    // Without a source or a filter the previous layout stays as it is. Each run also stores the
    // side of the bar and the gain for the next one to compare with, so a second run with nothing
    // changed clears the animation flags.
    const auto source = dataSource();
    if (!source || !m_filter)
        return;
    Layout& L = m_layout;
    const CVNEqualizerFilter& f = *m_filter;
    const double xc = source->equalizerPointForFrequency(f.frequency());
    const double yg = source->equalizerPointForGain(f.gain());
    const double y0 = source->equalizerPointForGain(0);
    const CVNRange band = bandwidthPointsRange();
    const double bl = band.min, bw = band.length();
    const double g = f.gain();
    // The distance on screen between the gain and the 0 dB line, whichever is higher.
    const double D = std::fabs(yg - y0);
    const QSizeF hs = handleSize();
    const double hw = hs.width(), hh = hs.height();
    const double gap = m_sideHandleGap;
    const double Sh = m_delegate ? m_delegate->eqControlHelperSuperviewBounds().height() : 0;
    const QSizeF cs = sizeOf(m_centerImage);
    const double cw = cs.width(), ch = cs.height(), half = ch / 2;
    const QSizeF vs = sizeOf(m_verticalLine);
    const double vw = vs.width(), vh = vs.height();
    const double lh = sizeOf(m_horizontalLine).height();
    const double sw = sizeOf(m_sideImage).width();
    const int j = f.justification();
    const int pos = m_bandwidthHandlePosition;
    const bool sel = m_selected, byp = f.bypass();
    // side means there is a bar with side handles at all, and editable means they can be used now.
    // The lock is asked about with false because a layout must not post the notice.
    const bool side = f.bandwidthSupported() && !m_sideImage.isNull();
    const bool editable = sel && !byp && !bandwidthLockedOrBasicShowNotice(false);

    // 1. The control's frame spans the graph's height.
    double ext = 0, fx = 0, fw = 0;
    // With side handles each end gets room for a handle and its gap: a band from 100 to 160 with
    // handles of 22 and a gap of 4 gives ext 26, a left edge of 74 and a width of 112. One-sided
    // filters get half a handle at one end only.
    if (side) {
        ext = hw + gap;
        fx = bl - ext;
        fw = bw + 2 * ext;
    } else if (j == CVNEqualizerFilterJustificationCenter) {
        ext = hw / 2;
        fx = bl - ext;
        fw = bw + 2 * ext;
    } else if (j == CVNEqualizerFilterJustificationUpperEdge) {
        fx = bl;
        fw = bw + hw / 2;
    } else {
        fx = bl - hw / 2;
        fw = bw + hw / 2;
    }
    L.bodyHandleUserInteractionEnabled = side;
    L.frame = QRectF(fx, 0, fw, Sh);

    // 2. The bar with the side handles.
    if (side) {
        // At 0 the bar follows the gain. At 1 it sits at the top edge for a negative gain and at
        // the bottom otherwise. Other values centre it between the 0 dB line and that edge: with a
        // height of 300, the line at 150 and handles of 22, its top is at 64 or 214.
        if (pos == 0) {
            L.bodyHandleFrame = QRectF(0, yg - hh / 2, fw, hh);
            L.animateBodyHandleChange = false;
        } else {
            if (pos == 1)
                L.bodyHandleFrame = g < 0 ? QRectF(0, 0, fw, hh) : QRectF(0, Sh - hh, fw, hh);
            else
                L.bodyHandleFrame =
                    g < 0 ? QRectF(0, y0 / 2 - hh / 2, fw, hh) : QRectF(0, (Sh + y0) / 2 - hh / 2, fw, hh);
            // A docked bar animates only when the gain changes sign and sends it to the other
            // side.
            L.animateBodyHandleChange = (g < 0) != m_prevSideHandleOnTopEdge;
        }
    } else {
        // Without side handles the body area is one handle in size and lies over the centre
        // handle.
        L.bodyHandleFrame = QRectF(xc - fx - hw / 2, yg - hh / 2, hw, hh);
    }
    m_prevSideHandleOnTopEdge = g < 0;

    // 3. The centre handle.
    L.centerHandleBounds = QRectF(0, 0, hw, hh);
    // Frames are relative to the control, so its left edge is taken off. The vertical values need
    // no such step because the control starts at the top of the graph.
    const QPointF cc(xc - fx, yg);
    L.centerHandleCenter = cc;
    L.centerHandleFrame = centred(L.centerHandleBounds, cc);

    // 4. The shaded gain area between the 0 dB line and the gain.
    double gainH = 0;
    if (f.gainSupported() && !byp) {
        L.gainAreaAlpha = sel ? 0.5 : 0;
        // Half the line's thickness is left out so that the shading stops at the edge of the band
        // line: 40 points with a line of 2 leave 39. The maximum keeps the height from going
        // negative near 0 dB.
        gainH = !m_horizontalLine.isNull() ? std::max(0.0, D - lh / 2) : D;
        double x = bl - fx, width = bw;
        if (!m_verticalLine.isNull()) {
            // The shading is pulled in by half an edge line on each side that has one: both for a
            // centred band, the left for LowerEdge and the right for the remaining kind.
            if (j == CVNEqualizerFilterJustificationCenter) {
                x += vw / 2;
                width = bw - vw;
            } else if (j == CVNEqualizerFilterJustificationLowerEdge) {
                x += vw / 2;
                width = bw - vw / 2;
            } else {
                width = bw - vw / 2;
            }
        }
        L.gainAreaFrame = g >= 0 ? QRectF(x, y0 - gainH, width, gainH) : QRectF(x, y0, width, gainH);
    } else {
        L.gainAreaAlpha = 0;
        // The hidden area shrinks to zero height at the handle.
        L.gainAreaFrame = QRectF(xc - fx - 1, yg, 2, 0);
    }

    // 5. The resonance handle, on the far side of the 0 dB line from the gain.
    L.resonanceHandleBounds = QRectF(0, 0, hw, hh);
    if (!m_sideImage.isNull() && f.resonanceSupported() && !byp) {
        L.resonanceEdgeAlpha = 1;
        if (g > 0) {
            L.resonanceHandleTransform = QTransform().rotateRadians(M_PI / 2);
            L.resonanceHandleRotation = -90;
        } else {
            L.resonanceHandleTransform = QTransform().rotateRadians(4.71238898038469);
            L.resonanceHandleRotation = 90;
        }
        L.resonanceLineHandleAlpha = sel && !f.resonanceLocked() ? 1 : 0;
        L.resonanceEdgeBounds = QRectF(0, 0, sw, lh);
        // A gain of 0 counts with the negative ones, so going from 3 to -2 animates and going from
        // 0 to -2 does not.
        L.animateResonanceChange =
            (g > 0 && m_resonanceDisplayLastGainValue <= 0) || (g <= 0 && m_resonanceDisplayLastGainValue > 0);
        const double len = source->equalizerLengthForResonance(f.resonance());
        double edgeY, handleY, lineTop, lineH;
        // The edge lies len away from the 0 dB line and the handle a gap further out. With the
        // line at 150, a length of 40, a gap of 4 and handles of 22, a positive gain puts them at
        // 190 and 205, any other at 110 and 95. The joining line fills the space between the edge
        // and the centre handle.
        if (g > 0) {
            edgeY = y0 + len;
            handleY = edgeY + gap + hh / 2;
            lineTop = cc.y() + ch / 2;
            lineH = edgeY - lh / 2 - lineTop;
        } else {
            edgeY = y0 - len;
            handleY = edgeY - gap - hh / 2;
            lineTop = edgeY + lh / 2;
            lineH = cc.y() - ch / 2 - lineTop;
        }
        L.resonanceEdgeCenter = QPointF(cc.x(), edgeY);
        L.resonanceHandleCenter = QPointF(cc.x(), handleY);
        L.resonanceLineFrame = QRectF(cc.x() - vw / 2, lineTop, vw, lineH);
        // Stored only after the comparison above. resonanceGesture also reads it to tell which way
        // a drag lengthens the handle.
        m_resonanceDisplayLastGainValue = g;
    } else {
        // When the resonance is not shown, its parts are hidden and gathered at the centre handle.
        L.animateResonanceChange = false;
        m_resonanceDisplayLastGainValue = g;
        L.resonanceHandleCenter = cc;
        L.resonanceLineHandleAlpha = 0;
        L.resonanceEdgeAlpha = 0;
        L.resonanceLineFrame = QRectF(cc.x() - vw / 2, cc.y() - (ch - 1) / 2, vw, ch - 1);
        L.resonanceEdgeBounds = QRectF(0, 0, cw - 1, lh);
        L.resonanceEdgeCenter = cc;
        L.resonanceHandleTransform = QTransform();
    }
    L.resonanceHandleFrame = centred(L.resonanceHandleBounds, L.resonanceHandleCenter);
    L.leftHandleContentMode = L.rightHandleContentMode = 10;

    // 6. The side handles, in the bar's coordinates.
    if (side && editable) {
        // The usable handles stand at the two ends of the bar, moved in by half an edge line.
        L.leftHandleFrame = QRectF(vw / 2, 0, hw, hh);
        L.rightHandleFrame = QRectF(fw - hw - vw / 2, 0, hw, hh);
        L.leftRightHandleAlpha = 1;
    } else if (side) {
        // Handles that cannot be used are hidden and drawn in around the centre, half a handle to
        // each side.
        L.leftHandleFrame = QRectF(L.centerHandleFrame.x() - hw / 2, 0, hw, hh);
        L.rightHandleFrame = QRectF(L.centerHandleFrame.x() + hw / 2, 0, hw, hh);
        L.leftRightHandleAlpha = 0;
    } else {
        L.leftHandleFrame = QRectF(0, 0, hw, hh);
        L.rightHandleFrame = QRectF(L.bodyHandleFrame.width() - hw, 0, hw, hh);
        L.leftRightHandleAlpha = 0;
    }

    // 7. The band edges, or the line through the centre handle.
    if (!m_verticalLine.isNull()) {
        if (f.bandwidthSupported()) {
            // The band begins ext inside the frame, and each line is centred on its edge. With ext
            // 26, a width of 112 and a line of 2, the lines start at 25 and 85.
            const double lx = ext - vw / 2, rx = fw - ext - vw / 2;
            double top, height;
            // The bar is docked away from the gain here, so the edge lines run the full height to
            // reach it.
            if (pos != 0 && sel && !byp) {
                top = 0;
                height = Sh;
            } else if (f.gainSupported() && half <= gainH) {
                // The lines run from the far edge of the centre handle to the 0 dB line. With the
                // gain at 100, the line at 150 and a centre image 20 high they start at 90 and are
                // 60 long, ending at 150. A gain too close to 0 dB takes the branch below, where
                // they are only as high as the image.
                top = g >= 0 ? cc.y() - half : y0;
                height = D + half;
            } else {
                top = cc.y() - half;
                height = ch;
            }
            L.leftBandwidthEdgeFrame = QRectF(lx, top, vw, height);
            L.rightBandwidthEdgeFrame = QRectF(rx, top, vw, height);
            L.leftBandwidthEdgeAlpha = L.rightBandwidthEdgeAlpha = byp ? 0 : sel ? 1 : 0.6;
        } else {
            // Without a bandwidth the two edge frames serve as the upper and lower parts of one
            // vertical line through the centre handle. A part that is not shown is folded onto the
            // handle's border.
            const double x = cc.x() - vw / 2;
            const QRectF upperFolded(x, cc.y() - half - vh / 2, vw, vh);
            const QRectF lowerFolded(x, cc.y() + half - vh / 2, vw, vh);
            const double shown = sel ? 1 : 0.6;
            if (byp) {
                L.leftBandwidthEdgeFrame = upperFolded;
                L.rightBandwidthEdgeFrame = lowerFolded;
                L.leftBandwidthEdgeAlpha = L.rightBandwidthEdgeAlpha = 0;
            } else if (pos != 0 && sel) {
                // Both parts are shown, from the top of the graph to the handle and from the
                // handle to the bottom, leaving the handle itself free.
                L.leftBandwidthEdgeFrame = QRectF(x, 0, vw, cc.y() - half);
                L.rightBandwidthEdgeFrame = QRectF(x, cc.y() + half, vw, Sh - (cc.y() + half));
                L.leftBandwidthEdgeAlpha = L.rightBandwidthEdgeAlpha = 1;
            } else if (D > half) {
                // Only the part between the handle and the 0 dB line is shown: below the handle
                // for a positive gain, above it for a negative one. A distance of 50 with a half
                // height of 10 leaves 40.
                if (g > 0) {
                    L.leftBandwidthEdgeFrame = upperFolded;
                    L.leftBandwidthEdgeAlpha = 0;
                    L.rightBandwidthEdgeFrame = QRectF(x, cc.y() + half, vw, D - half);
                    L.rightBandwidthEdgeAlpha = shown;
                } else {
                    L.leftBandwidthEdgeFrame = QRectF(x, cc.y() - D, vw, D - half);
                    L.leftBandwidthEdgeAlpha = shown;
                    L.rightBandwidthEdgeFrame = lowerFolded;
                    L.rightBandwidthEdgeAlpha = 0;
                }
            } else {
                // The 0 dB line falls within the handle's height, so there is nothing to draw
                // between them.
                L.leftBandwidthEdgeFrame = upperFolded;
                L.rightBandwidthEdgeFrame = lowerFolded;
                L.leftBandwidthEdgeAlpha = L.rightBandwidthEdgeAlpha = 0;
            }
        }
    }

    // 8. The two thin lines that mark symmetric editing.
    if (f.bandwidthSupported() && !m_horizontalLine.isNull() && f.bandwidthSymmetric() &&
        j == CVNEqualizerFilterJustificationCenter && editable) {
        L.bandwidthSymmetricLinesAlpha = 1;
        L.bandwidthSymmetricLine1Frame = QRectF(ext + vw / 2, hh / 2 - lh - 1, bw - vw, lh);
        L.bandwidthSymmetricLine2Frame = QRectF(ext + vw / 2, hh / 2 + 1, bw - vw, lh);
    } else {
        L.bandwidthSymmetricLinesAlpha = 0;
        // Hidden lines keep their height but shrink to zero width at the centre handle.
        L.bandwidthSymmetricLine1Frame = QRectF(cc.x(), hh / 2 - lh - 1, 0, lh);
        L.bandwidthSymmetricLine2Frame = QRectF(cc.x(), hh / 2 + 1, 0, lh);
    }

    // 9. The band line.
    const double lineY = cc.y() - lh / 2;
    // A centred band gets a line between its two edges. For LowerEdge the line starts at the right
    // side of the centre image, and for the remaining kind it ends at the left side, so it does
    // not run across the image.
    if (editable && !m_horizontalLine.isNull()) {
        L.bandwidthLineAlpha = 1;
        if (j == CVNEqualizerFilterJustificationCenter)
            L.bandwidthLineFrame = QRectF(ext + vw / 2, lineY, bw - vw, lh);
        else if (j == CVNEqualizerFilterJustificationLowerEdge)
            L.bandwidthLineFrame = QRectF(cc.x() + cw / 2, lineY, bw - cw / 2, lh);
        else
            L.bandwidthLineFrame = QRectF(0, lineY, bw - cw / 2, lh);
    } else {
        L.bandwidthLineAlpha = 0;
        // The hidden line shrinks to zero width at the point where the shown one meets the centre
        // image, or at the centre itself for a centred band.
        const double x = j == CVNEqualizerFilterJustificationCenter      ? cc.x()
                         : j == CVNEqualizerFilterJustificationLowerEdge ? cc.x() + cw / 2
                                                                         : cc.x() - cw / 2;
        L.bandwidthLineFrame = QRectF(x, lineY, 0, lh);
    }
}

// ----- texts

namespace {
QString text(const char* key) {
    return platform::localizedString(QString::fromUtf8(key));
}
// The key is what the lookup goes by, so its spelling has to stay in step with the table even
// where the default text reads differently.
QString text(const char* key, const char* defaultText) {
    return platform::localizedString(QString::fromUtf8(key), QStringLiteral("Localizable"),
                                     QString::fromUtf8(defaultText));
}
} // namespace

QString CVNEqualizerControlHelper::parameterToString(int kind) {
    switch (kind) {
    case CVNEqualizerParameterBypass:
        return text("Bypass");
    case CVNEqualizerParameterFrequency:
        return text("Frequency");
    case CVNEqualizerParameterBandwidth:
        return text("Bandwidth");
    case CVNEqualizerParameterOctaves:
        return text("Octaves");
    case CVNEqualizerParameterQ:
        return text("Q");
    case CVNEqualizerParameterGain:
        return text("Gain");
    case CVNEqualizerParameterResonance:
        return text("Resonance");
    default:
        return QStringLiteral("Unknown");
    }
}

// Bypass has no short form and comes out as Unknown. Gain uses a key of its own, so its short form
// can be translated apart from the full name.
QString CVNEqualizerControlHelper::parameterToShortString(int kind) {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        return text("Freq");
    case CVNEqualizerParameterBandwidth:
        return text("Band");
    case CVNEqualizerParameterOctaves:
        return text("Octv");
    case CVNEqualizerParameterQ:
        return QStringLiteral("Q");
    case CVNEqualizerParameterGain:
        return text("GainShort", "Gain");
    case CVNEqualizerParameterResonance:
        return text("Res");
    default:
        return QStringLiteral("Unknown");
    }
}

// Q and the fallback letter are fixed, while the other letters go through the translation.
QString CVNEqualizerControlHelper::parameterToFirstLetter(int kind) {
    switch (kind) {
    case CVNEqualizerParameterFrequency:
        return text("F");
    case CVNEqualizerParameterBandwidth:
        return text("B");
    case CVNEqualizerParameterOctaves:
        return text("O");
    case CVNEqualizerParameterQ:
        return QStringLiteral("Q");
    case CVNEqualizerParameterGain:
        return text("G");
    case CVNEqualizerParameterResonance:
        return text("R");
    default:
        return QStringLiteral("U");
    }
}

QString CVNEqualizerControlHelper::parameterToDetail(int kind) {
    switch (kind) {
    case CVNEqualizerParameterBypass:
        return text("When bypassed, the filter is not having any effect.",
                    "When bypassed, the filter does not have any effect.");
    case CVNEqualizerParameterFrequency:
        return text("The frequency where the filter is taking effect.");
    case CVNEqualizerParameterBandwidth:
        return text("Fequency range affected by this filter.", "Frequency range affected by this filter.");
    case CVNEqualizerParameterOctaves:
        return text("The number of octaves around the center frequency affected by the filter.");
    case CVNEqualizerParameterQ:
        return text("The ratio between the bandwdith and the frequency at the gain point.",
                    "The ratio between the bandwidth and the frequency at the gain point.");
    case CVNEqualizerParameterGain:
        return text("The amount by which the single amplitude is modified at the frequency point or where the "
                    "bandwidth range ends.");
    case CVNEqualizerParameterResonance:
        return text("Controls the rate of change for the frequency response of the filter, but can also introduce "
                    "some gain where none is wanted or expected.");
    default:
        return QStringLiteral("Unknown");
    }
}

// Picks one parameter when several bits are set, with the first match winning: bandwidth, then
// frequency, resonance and gain. So 0x4 with 0x8 gives the bandwidth, and 0x40 with 0x80 gives the
// resonance. When none of these bits is set the result is 9.
int CVNEqualizerControlHelper::parameterForChanges(uint32_t changes) {
    if (changes & (0x8 | 0x10 | 0x20))
        return CVNEqualizerParameterBandwidth;
    if (changes & 0x4)
        return CVNEqualizerParameterFrequency;
    if (changes & 0x80)
        return CVNEqualizerParameterResonance;
    if (changes & 0x40)
        return CVNEqualizerParameterGain;
    return 9;
}
