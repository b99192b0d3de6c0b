/*
 * Keeps one waveform handle in step with the mark it stands for. Setting a mark starts two
 * observations, whose first deliveries bring the present values: the type selects the handle type,
 * and the short label becomes prepared text data followed by a redraw request to the delegate.
 * Drawing then just runs the line and handle blocks with that data. The observation blocks hold a
 * plain pointer to the cell, so they must be removed before it goes.
 */
#include "ui/marks/MacAudioMarkLineSliderCell.h"

#include "platform/foundation/DispatchQueue.h"
#include "ui/toolkit/AppColors.h"

#include <QFont>
#include <QFontDatabase>

namespace {
constexpr double kSmallHandleWidth = 9;

QString labelOf(const QVariant& value) {
    return platform::isNilOrNull(value) ? QString() : value.toString();
}
} // namespace

MacAudioMarkLineSliderCell::MacAudioMarkLineSliderCell() = default;

// Clears the observations through the non-virtual helper, while the members their blocks use still
// exist.
MacAudioMarkLineSliderCell::~MacAudioMarkLineSliderCell() {
    doSetAudioMark(nullptr);
}

void MacAudioMarkLineSliderCell::install() {
    MacWaveformMarkCell::setMaker([] { return std::make_unique<MacAudioMarkLineSliderCell>(); });
}

void MacAudioMarkLineSliderCell::setAudioMark(const platform::ObjectPtr& mark) {
    setRepresentedObject(mark);
    doSetAudioMark(mark);
}

void MacAudioMarkLineSliderCell::doSetAudioMark(const platform::ObjectPtr& mark) {
    // The old mark's observations go first, or its changes would still reach a cell that now shows
    // another mark. A null mark stops here, leaving the cell observing nothing.
    for (auto* kvo : {&m_markTypeKvo, &m_markShortLabelKvo})
        if (*kvo) {
            (*kvo)->removeObservation();
            kvo->reset();
        }
    m_audioMarkType.reset(); // the next mark's first type always sets the handle
    if (!mark)
        return;
    // The blocks run on the main thread while the cell lives: the observations end with it, on that thread.
    const auto options = platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew;
    m_markTypeKvo = CVNKeyValueObserver::addKvoWithObject(
        mark, m_observer, QStringLiteral("audioMarkType"), options, CVNKeyValueObserverBlockMethodMainAsync,
        platform::DispatchQueue::main(),
        [this](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
            setAudioMarkType(platform::isNilOrNull(change.newValue) ? 0 : change.newValue.toInt());
        });
    m_markShortLabelKvo = CVNKeyValueObserver::addKvoWithObject(
        mark, m_observer, QStringLiteral("audioMarkShortLabel"), options, CVNKeyValueObserverBlockMethodMainAsync,
        platform::DispatchQueue::main(),
        [this](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) { setShortLabel(labelOf(change.newValue)); });
}

void MacAudioMarkLineSliderCell::setAudioMarkType(int type) {
    if (m_audioMarkType && *m_audioMarkType == type)
        return;
    m_audioMarkType = type;
    // The B flag is read at this moment, so it counts if it was set before the type arrived.
    setHandleType(handleTypeForMarkType(type, loopMarkB()));
}

void MacAudioMarkLineSliderCell::setShortLabel(const QString& label) {
    // The handle's width decides font, colour and offset together: a width of 9 takes the 9-point
    // system font and -2, a width of 12 takes 20 points and -4.
    const bool small = handleSize().width() <= kSmallHandleWidth;
    QFont font = small ? QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont)
                       : QFont(QStringLiteral("Helvetica Neue"));
    font.setPointSizeF(small ? 9 : 20);
    m_extraDrawingData = VelloraLineSliderExtraDrawingData::lineSliderDrawingDataWithHandleText(
        label, &font, small ? XXAppColors::audioMarkSmallFontColor() : XXAppColors::audioMarkLargeFontColor(),
        small ? -2 : -4);
    if (MacLineSliderCellProtocol* owner = delegate())
        owner->macLineSliderCellNeedsRedraw(this);
}

void MacAudioMarkLineSliderCell::drawSliderWithContext(QPainter& painter, const QRectF& handleRect,
                                                       const QRectF& lineRect, double handleWidth, double lineWidth) {
    // The line is painted first so that the handle and its text lie over it. Either block may be
    // unset.
    if (m_drawLineBlock)
        m_drawLineBlock(painter, nullptr, lineRect, lineWidth);
    if (m_drawHandleBlock)
        m_drawHandleBlock(painter, m_extraDrawingData.get(), handleRect, handleWidth);
}
