/*
 * Lays a see-through widget over a waveform and lets the user drag the handles on it: playhead,
 * loop points, repeat point and marks. Each handle is a cell bound to a property of the playback
 * controller or a mark. A drag turns the pointer's x into a value and has the cell write it; the
 * change comes back through the cell's action to cellValueChanged, which moves the frame and
 * repaints. Changes of size, offset or value range recompute the frames of all cells. The tracked
 * cell links the mouse code, the value tip and the controller's notifications.
 */
#include "ui/waveform/MacWaveformControl.h"

#include "model/CVNAudioMark.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/VelloraKnobSlider.h"
#include "utilities/CVNPerformBlock.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

namespace {

// Receives the control's observations: the control is a widget, observers are objects.
class WaveformControlObserver : public platform::Object {
    VELLORA_OBJECT(WaveformControlObserver)
};

const QString kCurrentValue = QStringLiteral("currentValue");
const QString kMinValue = QStringLiteral("minValue");
const QString kMaxValue = QStringLiteral("maxValue");

// An index out of range or a value of another type gives a null mark.
platform::ObjectPtr markAt(const QVariantList& marks, qsizetype i) {
    return marks.value(i).value<platform::ObjectPtr>();
}

// Marks are compared by identity, so another object with the same time and label counts as a
// different mark.
bool containsMark(const QVariantList& marks, const platform::ObjectPtr& mark) {
    for (const QVariant& v : marks)
        if (v.value<platform::ObjectPtr>() == mark)
            return true;
    return false;
}

} // namespace

const platform::ClassInfo& WaveformControlObserver::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<WaveformControlObserver>(
                                                "WaveformControlObserver", platform::Object::staticClassInfo())
                                                .build();
    return info;
}

// ----- mark cells

namespace {
// A static inside a function is made on first use, so setMaker works even when it is called during
// the start of the program.
MacWaveformMarkCell::Maker& markCellMaker() {
    static MacWaveformMarkCell::Maker maker;
    return maker;
}
} // namespace

// The second argument matters for type 1 alone, the one type with two handles; a type that is not
// listed falls back to the plain mark.
int32_t MacWaveformMarkCell::handleTypeForMarkType(int markType, bool loopEnd) {
    if (markType == 1)
        return loopEnd ? MacLineSliderHandleTypeLoopMarkEnd : MacLineSliderHandleTypeLoopMarkStart;
    if (markType == 3)
        return MacLineSliderHandleTypeSkipMark;
    return MacLineSliderHandleTypeMark;
}

void MacWaveformMarkCell::setMaker(Maker maker) {
    markCellMaker() = std::move(maker);
}

// Falls back to the plain cell both when no maker is set and when the maker returns null, so
// callers get a cell in either case.
std::unique_ptr<MacWaveformMarkCell> MacWaveformMarkCell::make() {
    if (const Maker& maker = markCellMaker())
        if (auto cell = maker())
            return cell;
    return std::make_unique<MacWaveformMarkCell>();
}

// Call setLoopMarkB first: the handle type is settled here, once, from the mark's type and that
// flag. The mark's fields are read inside its perform block. A null mark gives the plain handle
// type and leaves the label as it was.
void MacWaveformMarkCell::setAudioMark(const platform::ObjectPtr& mark) {
    setRepresentedObject(mark);
    int type = 0;
    if (mark)
        cvnPerformBlockAndWait(mark, [&] {
            type = mark->valueForKey(QStringLiteral("audioMarkType")).toInt();
            // A mark without a short label of its own shows its derived one (its number).
            if (const auto record = std::dynamic_pointer_cast<CVNAudioMark>(mark))
                m_shortLabel = record->audioMarkShortLabel();
            else
                m_shortLabel = mark->valueForKey(QStringLiteral("shortLabel")).toString();
        });
    setHandleType(handleTypeForMarkType(type, m_loopMarkB));
}

// The line is drawn first so that the handle covers it where they meet.
void MacWaveformMarkCell::drawSliderWithContext(QPainter& painter, const QRectF& handleRect, const QRectF& lineRect,
                                                double handleWidth, double lineWidth) {
    if (m_drawLineBlock)
        m_drawLineBlock(painter, nullptr, lineRect, lineWidth);
    if (!m_drawHandleBlock)
        return;
    // A narrow handle has no room for its label.
    if (m_shortLabel.isEmpty() || handleRect.width() < 20) {
        m_drawHandleBlock(painter, nullptr, handleRect, handleWidth);
        return;
    }
    // The last value grows with the handle: a height of 30 gives -3.6. The drawing data is passed
    // on as a bare pointer and has to live in this variable until the block returns.
    const auto extra = VelloraLineSliderExtraDrawingData::lineSliderDrawingDataWithHandleText(
        m_shortLabel, nullptr, Qt::white, -handleRect.height() * 0.12);
    m_drawHandleBlock(painter, extra.get(), handleRect, handleWidth);
}

// ----- the control

MacWaveformControl::MacWaveformControl(const platform::ObjectPtr& playbackController, QWidget* parent)
    : QWidget(parent), m_playbackController(playbackController),
      m_observer(std::make_shared<WaveformControlObserver>()) {
    setObjectName(QStringLiteral("waveFormControl"));
    setAccessibleName(tr("Waveform handles"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends moves only while a button is held, and this control has no use
    // for others.
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);

    m_playheadSlider = std::make_unique<MacLineSliderCell>();
    m_loopASlider = std::make_unique<MacLineSliderCell>();
    m_loopBSlider = std::make_unique<MacLineSliderCell>();
    m_repeatPointCell = std::make_unique<MacLineSliderCell>();
    setupFixedCell(*m_playheadSlider, MacLineSliderHandleTypePlayhead, QStringLiteral("playbackStartTime"),
                   QStringLiteral("playbackEndTime"), QStringLiteral("mediaItemCurrentPosition"));
    // Each loop point is the limit of the other, so a drag cannot carry them past each other: with
    // A at 10 and B at 20, pulling A to 25 stops at 20.
    setupFixedCell(*m_loopASlider, MacLineSliderHandleTypeLoopA, QStringLiteral("loopPositionAMinimum"),
                   QStringLiteral("loopPositionB"), QStringLiteral("loopPositionA"));
    setupFixedCell(*m_loopBSlider, MacLineSliderHandleTypeLoopB, QStringLiteral("loopPositionA"),
                   QStringLiteral("loopPositionBMaximum"), QStringLiteral("loopPositionB"));
    setupFixedCell(*m_repeatPointCell, MacLineSliderHandleTypeRepeatPoint, QStringLiteral("playbackStartTime"),
                   QStringLiteral("playbackEndTime"), QStringLiteral("mediaItemPrevStartPosition"));
    if (!m_largeHandles) {
        m_repeatPointCell->setStrokeWidthHandleNormal(1.0);
        m_repeatPointCell->setStrokeWidthHandleHighlighted(1.5);
    }
    // The order is also the order in which a press looks for its handle: where handles overlap,
    // the playhead wins over the loop points, and these over the marks. The first four places are
    // fixed; setAudioMarkTimeArray counts on it.
    m_allCellsArray = {m_playheadSlider.get(), m_loopASlider.get(), m_loopBSlider.get(), m_repeatPointCell.get()};

    if (m_playbackController) {
        // The observations are delivered later on the main queue and can arrive after the widget
        // is gone, so they hold a guarded pointer instead of this.
        const QPointer<MacWaveformControl> weak = this;
        auto observe = [&](const QString& key, std::function<void(MacWaveformControl&, const QVariant&)> apply) {
            m_kvos.push_back(CVNKeyValueObserver::addKvoWithObject(
                m_playbackController, m_observer, key,
                platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionInitial,
                CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                [weak, key, apply](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& object,
                                   const platform::KeyValueChange&) {
                    // Reads the property as it is now, not as it was when the change was sent, so
                    // a late delivery cannot bring back an old value.
                    if (weak && object)
                        apply(*weak, object->valueForKey(key));
                }));
        };
        observe(QStringLiteral("mediaItemDuration"),
                [](MacWaveformControl& c, const QVariant& v) { c.setMaximumValue(v.toDouble()); });
        observe(QStringLiteral("repeatPlaybackStartPoint"),
                [](MacWaveformControl& c, const QVariant& v) { c.setShowRepeatPointHandle(v.toBool()); });
        observe(QStringLiteral("sortedAudioMarkArray"),
                [](MacWaveformControl& c, const QVariant& v) { c.setAudioMarkTimeArray(v.toList()); });
        m_willChangeToken = platform::NotificationCenter::defaultCenter().addObserver(
            kAPCWillChangeProperties, nullptr, [weak](const platform::Notification& n) {
                if (weak)
                    weak->playbackControllerWillChangeProperties(n);
            });
    }
    markAllCellsForUpdate();
}

// A seek still waiting is dropped, not sent. The notification block is registered with a shared
// center, so it has to be taken out by its token.
MacWaveformControl::~MacWaveformControl() {
    cancelSeekFrame();
    if (m_willChangeToken)
        platform::NotificationCenter::defaultCenter().removeObserver(m_willChangeToken);
    m_kvos.clear();
    m_trackingCell = nullptr;
}

// The action and the delegate are set before the bindings, so a value that a binding brings
// already has its receiver. The action may hold a bare this because the control owns the cells and
// they go with it.
void MacWaveformControl::setupFixedCell(MacLineSliderCell& cell, int32_t type, const QString& minKey,
                                        const QString& maxKey, const QString& valueKey) {
    cell.setHandleType(type);
    cell.setDelegate(this);
    cell.setContinuous(true);
    cell.setAction([this](MacLineSliderCell* sender) { cellValueChanged(sender); });
    if (m_playbackController) {
        cell.bind(kMinValue, m_playbackController, minKey);
        cell.bind(kMaxValue, m_playbackController, maxKey);
        cell.bind(kCurrentValue, m_playbackController, valueKey);
    }
}

// ----- configuration

void MacWaveformControl::setShowPlayhead(bool show) {
    // The flag governs more than drawing: without a playhead, a single press on the background
    // opens a drag for the delegate, and that drag counts as scrubbing.
    m_showPlayhead = show;
    markCellForUpdate(m_playheadSlider.get());
    update();
}

void MacWaveformControl::setShowLoopHandles(bool show) {
    m_showLoopHandles = show;
    markCellForUpdate(m_loopASlider.get());
    markCellForUpdate(m_loopBSlider.get());
    update();
}

void MacWaveformControl::setShowRepeatPointHandle(bool show) {
    m_showRepeatPointHandle = show;
    markCellForUpdate(m_repeatPointCell.get());
    update();
}

void MacWaveformControl::setPlayheadHandleSize(const QSizeF& size) {
    if (m_playheadSlider->handleSize() != size)
        m_playheadSlider->setHandleSize(size);
    markCellForUpdate(m_playheadSlider.get());
}

void MacWaveformControl::setRepeatPointHandleSize(const QSizeF& size) {
    if (m_repeatPointCell->handleSize() != size)
        m_repeatPointCell->setHandleSize(size);
    markCellForUpdate(m_repeatPointCell.get());
}

void MacWaveformControl::setRepeatPointHandlePosition(const QPointF& anchor) {
    m_repeatPointCell->setHandlePosition(anchor);
    markCellForUpdate(m_repeatPointCell.get());
}

void MacWaveformControl::setLoopHandleSize(const QSizeF& size) {
    for (MacLineSliderCell* cell : {m_loopASlider.get(), m_loopBSlider.get()}) {
        if (cell->handleSize() != size)
            cell->setHandleSize(size);
        markCellForUpdate(cell);
    }
}

void MacWaveformControl::setMarkHandleSize(const QSizeF& size) {
    // Kept for cells made later; existing cells are resized below. Loop marks have a size of their
    // own, so they are told apart by handle type and skipped.
    m_markHandleSize = size;
    for (const auto& cell : m_audioMarkCells)
        if (cell->handleType() != MacLineSliderHandleTypeLoopMarkStart &&
            cell->handleType() != MacLineSliderHandleTypeLoopMarkEnd) {
            cell->setHandleSize(size);
            markCellForUpdate(cell.get());
        }
}

void MacWaveformControl::setLoopMarkHandleSize(const QSizeF& size) {
    m_loopMarkHandleSize = size;
    for (const auto& cell : m_audioMarkCells)
        if (cell->handleType() == MacLineSliderHandleTypeLoopMarkStart ||
            cell->handleType() == MacLineSliderHandleTypeLoopMarkEnd) {
            cell->setHandleSize(size);
            markCellForUpdate(cell.get());
        }
}

void MacWaveformControl::recomputeWidth() {
    // The margin is taken off both ends: 600 points with an offset of 25 leave 550 for the value
    // range. Run it after either input changes and before the cells are marked, since valueToX
    // divides the range over this width.
    m_widthWithDrawingOffset = m_contentSize.width() - 2 * m_drawingOffset.x();
}

void MacWaveformControl::setDrawingOffset(const QPointF& offset) {
    if (offset == m_drawingOffset)
        return;
    m_drawingOffset = offset;
    recomputeWidth();
    markAllCellsForUpdate();
}

void MacWaveformControl::setContentSize(const QSizeF& size) {
    // Each paint calls this method. Without the early return, every paint would mark the cells and
    // could ask for the next paint.
    if (size == m_contentSize)
        return;
    m_contentSize = size;
    recomputeWidth();
    markAllCellsForUpdate();
}

void MacWaveformControl::setContentOffset(const QPointF& offset) {
    if (offset == m_contentOffset)
        return;
    m_contentOffset = offset;
    markAllCellsForUpdate();
}

void MacWaveformControl::setMinimumValue(double value) {
    m_minimumValue = value;
    markAllCellsForUpdate();
}

void MacWaveformControl::setMaximumValue(double value) {
    m_maximumValue = value;
    markAllCellsForUpdate();
}

double MacWaveformControl::currentValue() const {
    return m_playheadSlider->currentValue();
}

void MacWaveformControl::setCurrentValue(double value) {
    // Sets the handle alone; a seek that the player should follow goes through moveToValue.
    m_playheadSlider->setCurrentValue(value);
    markCellForUpdate(m_playheadSlider.get());
}

double MacWaveformControl::repeatPointPosition() const {
    return m_repeatPointCell->currentValue();
}

// The control keeps ownership: the pointers are good until setAudioMarkTimeArray drops a mark.
std::vector<MacWaveformMarkCell*> MacWaveformControl::audioMarkCellsArray() const {
    std::vector<MacWaveformMarkCell*> cells;
    for (const auto& cell : m_audioMarkCells)
        cells.push_back(cell.get());
    return cells;
}

// ----- geometry

double MacWaveformControl::valueToX(double value) const {
    // Scales the value to the drawing width, adds the margin, takes off the scroll offset and
    // rounds down to a whole point. With a range of 0 to 200, a width of 550, a margin of 25 and
    // no scroll, 50 gives 162.5 and so 162. While the range is empty the division gives infinity
    // or NaN, which the code that uses the frames tests for.
    return std::floor(float(value / (m_maximumValue - m_minimumValue) * m_widthWithDrawingOffset + m_drawingOffset.x() -
                            m_contentOffset.x()));
}

double MacWaveformControl::valueToXInViewForCell(const MacLineSliderCell* cell) const {
    return valueToX(cell->currentValue());
}

double MacWaveformControl::valueFromX(double x) const {
    // The reverse of valueToX, less its rounding: x of 162 in the same example gives 49.82, not
    // 50. A drawing width of zero gives a result that is not finite, and dragToPoint skips it.
    return (m_maximumValue - m_minimumValue) * (x - m_drawingOffset.x() + m_contentOffset.x()) /
           m_widthWithDrawingOffset;
}

QRectF MacWaveformControl::frameForCell(const MacLineSliderCell* cell) const {
    const QSizeF size = cell->handleSize();
    const QPointF anchor = cell->handlePosition();
    // The anchor says which part of the handle sits on the value: at 0.5 a handle 25 points wide
    // starts 13 points to the left of it, 12.5 rounded up. Down the view it shares out the spare
    // height, from 0 at the top to 1 at the bottom.
    const double x = valueToXInViewForCell(cell) - std::ceil(float(anchor.x() * size.width()));
    const double y = std::ceil(float(anchor.y() * (height() - size.height())));
    return QRectF(x, y, size.width(), size.height());
}

QRectF MacWaveformControl::lineFrameForCell(const MacLineSliderCell* cell) const {
    const QRectF handle = frameForCell(cell);
    // As wide as the handle and as high as the control; the rectangle bounds the line rather than
    // tracing it.
    return QRectF(handle.x(), 0, handle.width(), height());
}

// ----- cells and marks

std::vector<std::unique_ptr<MacWaveformMarkCell>>
MacWaveformControl::cellsForAudioMark(const platform::ObjectPtr& mark) {
    std::vector<std::unique_ptr<MacWaveformMarkCell>> cells;
    if (!mark)
        return cells;
    int type = 0;
    double time = 0, loopTime = 0;
    // All three fields are read in one block, so they belong to the same state of the mark.
    cvnPerformBlockAndWait(mark, [&] {
        type = mark->valueForKey(QStringLiteral("audioMarkType")).toInt();
        time = mark->valueForKey(QStringLiteral("time")).toDouble();
        loopTime = mark->valueForKey(QStringLiteral("loopTime")).toDouble();
    });
    const bool loop = type == 1;
    auto make = [&](bool end) {
        auto cell = MacWaveformMarkCell::make();
        cell->setHandleSize(loop ? m_loopMarkHandleSize : m_markHandleSize);
        cell->setLoopMarkB(end);
        if (m_playbackController) {
            // A loop mark's two handles limit each other: the end may not go below the mark's
            // time, nor the start above its loop time. Other marks range over the whole playback
            // span.
            if (end) {
                cell->bind(kMinValue, mark, QStringLiteral("time"));
                cell->bind(kMaxValue, m_playbackController, QStringLiteral("playbackEndTime"));
            } else {
                cell->bind(kMinValue, m_playbackController, QStringLiteral("playbackStartTime"));
                cell->bind(kMaxValue, loop ? mark : m_playbackController,
                           loop ? QStringLiteral("loopTime") : QStringLiteral("playbackEndTime"));
            }
        }
        // The value is set before there is an action to call, and the loop flag before
        // setAudioMark, which needs it to choose the handle type.
        cell->setCurrentValue(end ? loopTime : time);
        cell->setAudioMark(mark);
        cell->setAction([this](MacLineSliderCell* sender) { cellValueChanged(sender); });
        cell->bind(kCurrentValue, mark, end ? QStringLiteral("loopTime") : QStringLiteral("time"));
        if (!m_largeHandles) {
            cell->setStrokeWidthHandleNormal(1.0);
            cell->setStrokeWidthHandleHighlighted(1.5);
        }
        cell->setDelegate(this);
        // The cell is not in the list of all cells yet, so markAllCellsForUpdate would miss it;
        // its first frame is worked out here.
        markCellForUpdate(cell.get());
        cells.push_back(std::move(cell));
    };
    make(false);
    if (loop)
        make(true);
    return cells;
}

void MacWaveformControl::setAudioMarkTimeArray(const QVariantList& marks) {
    if (marks == m_audioMarkTimeArray)
        return;
    // Cells whose mark is still in the new list are moved over, not made again, so their bindings
    // and a drag in progress survive an edit of other marks.
    std::vector<std::unique_ptr<MacWaveformMarkCell>> kept;
    bool removed = false;
    for (auto& cell : m_audioMarkCells) {
        if (containsMark(marks, cell->audioMark()))
            kept.push_back(std::move(cell));
        else
            removed = true;
    }
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const platform::ObjectPtr mark = markAt(marks, i);
        // Compares with the old list, which therefore must not be replaced until this loop is
        // done.
        if (!containsMark(m_audioMarkTimeArray, mark))
            for (auto& cell : cellsForAudioMark(mark))
                kept.push_back(std::move(cell));
    }
    m_audioMarkTimeArray = marks;
    // The tracked cell may belong to a mark that has gone. Its pointer is cleared before the
    // assignment below destroys the cell, or the next mouse move would use freed memory.
    if (m_trackingCell && m_trackingCell != m_playheadSlider.get() && m_trackingCell != m_loopASlider.get() &&
        m_trackingCell != m_loopBSlider.get() && m_trackingCell != m_repeatPointCell.get()) {
        bool stillThere = false;
        for (const auto& cell : kept)
            stillThere = stillThere || cell.get() == m_trackingCell;
        if (!stillThere)
            m_trackingCell = nullptr;
    }
    m_audioMarkCells = std::move(kept);
    // Cuts the list back to the four fixed cells; the mark pointers behind them may be stale by
    // now.
    m_allCellsArray.resize(4);
    for (const auto& cell : m_audioMarkCells)
        m_allCellsArray.push_back(cell.get());
    // New cells have asked for their own repaint, but a removed one is no longer there to name its
    // area, so everything is painted again.
    if (removed)
        update();
}

void MacWaveformControl::markCellForUpdate(MacLineSliderCell* cell, bool redraw) {
    if (!cell)
        return;
    // Read before the frames are replaced: the repaint has to cover the place the handle leaves as
    // well as the one it moves to.
    const QRectF old = cell->dirtyAreaRect();
    const QRectF fresh = cell->setHandleRectAndLineRect(frameForCell(cell), lineFrameForCell(cell));
    QRectF area;
    if (fresh.isNull()) {
        // A null rectangle means that nothing moved, and there is no need to paint unless the
        // caller asks for it. The repeat point is repainted regardless.
        if (!redraw && cell != m_repeatPointCell.get())
            return;
        area = old;
    } else {
        area = old.united(fresh);
    }
    // Without a song length the positions are not finite and cannot be turned into a whole-number
    // rectangle.
    if (!std::isfinite(area.x()) || !std::isfinite(area.width()) || area.isEmpty())
        return;
    // Two points more on each side take in the part of the stroke that reaches beyond the frame.
    area.adjust(-2, 0, 2, 0);
    update(area.toAlignedRect().intersected(rect()));
}

void MacWaveformControl::markAllCellsForUpdate() {
    for (MacLineSliderCell* cell : m_allCellsArray)
        markCellForUpdate(cell);
}

void MacWaveformControl::cellValueChanged(MacLineSliderCell* cell) {
    // While a seek waits for its frame, the handle stays with the pointer: the controller's news of the seek
    // before it would pull it back.
    if (cell == m_playheadSlider.get() && m_pendingSeek && cell->currentValue() != *m_pendingSeek) {
        cell->setCurrentValue(*m_pendingSeek);
        return;
    }
    markCellForUpdate(cell);
    // The tip belongs to the handle being dragged, whichever cell has just changed. Passing false
    // refreshes a tip already up and opens no new one.
    if (m_trackingCell)
        showValueTipForCell(m_trackingCell, false);
}

void MacWaveformControl::playbackControllerWillChangeProperties(const platform::Notification& notification) {
    for (auto it = notification.userInfo.cbegin(); it != notification.userInfo.cend(); ++it) {
        // The controller is about to move the loop point that the user is holding. The handle is
        // let go, and the flag makes the rest of the drag count for nothing until the button comes
        // up.
        if ((it.key() == QLatin1String("loopPositionA") && m_trackingCell == m_loopASlider.get()) ||
            (it.key() == QLatin1String("loopPositionB") && m_trackingCell == m_loopBSlider.get())) {
            setTrackingCell(nullptr);
            m_abortMouseTracking = true;
        }
    }
}

// ----- value tip

QString MacWaveformControl::formattedTime(double seconds) {
    // An unknown time has no text; callers must expect an empty string.
    if (!std::isfinite(seconds))
        return QString();
    const bool negative = seconds < 0;
    // Rounding the whole time to milliseconds before splitting it lets the carry reach the
    // minutes: 59.9996 becomes 60000 and reads 1:00.000. Splitting first could give 60 in the
    // seconds place. There is no hours part, so an hour reads 60:00.000.
    const auto millis = qint64(std::llround(std::fabs(seconds) * 1000.0));
    const qint64 minutes = millis / 60000, rest = millis % 60000;
    return QStringLiteral("%1%2:%3.%4")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(minutes)
        .arg(rest / 1000, 2, 10, QLatin1Char('0'))
        .arg(rest % 1000, 3, 10, QLatin1Char('0'));
}

void MacWaveformControl::showValueTipForCell(MacLineSliderCell* cell, bool showIfNotShowing) {
    if (!cell)
        return;
    const auto tip = CVNValueTipPresenter::shared();
    if (!tip)
        return;
    const QString text = formattedTime(cell->currentValue());
    // One tip is shared by the application. If it is this control's, its text is replaced in
    // place; another sender's tip is taken over only when the caller asked for one to be shown.
    if (tip->sender() == this)
        tip->updateWithString(text, this);
    else if (showIfNotShowing)
        tip->setString(text, this);
}

void MacWaveformControl::hideValueTipNow(bool now) {
    const auto tip = CVNValueTipPresenter::shared();
    // A tip that someone else has opened since is left alone.
    if (!tip || tip->sender() != this)
        return;
    if (now)
        tip->closeNow();
    else
        tip->closeAfterDelay(1.0);
}

// ----- drawing

void MacWaveformControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setContentSize(QSizeF(size()));
    // The frames depend on the widget's height directly, so they are worked out again even if
    // setContentSize found nothing new.
    markAllCellsForUpdate();
}

bool MacWaveformControl::eventFilter(QObject* watched, QEvent* event) {
    // Keeps the control exactly over its parent. It works only once the control is installed as an
    // event filter on that parent; the event itself goes on to the parent unless the base class
    // stops it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // A scroll moves the view under its viewport without painting the handles again: where they rest now is
    // logged all the same.
    if (watched == parentWidget() && event->type() == QEvent::Move)
        logRestingHandles();
    return QWidget::eventFilter(watched, event);
}

void MacWaveformControl::paintEvent(QPaintEvent* event) {
    setContentSize(QSizeF(size()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = event->rect();
    MacLineSliderCell* trackedMark = nullptr;
    int trackedNumber = 0, number = 0;
    // Mark handles are named in the log by their place among the handles, from 1 in time order.
    for (const auto& cell : m_audioMarkCells) {
        // Counted before the test for the painted area, so a mark has the same number whichever
        // part is being repainted.
        ++number;
        if (!cell->dirtyAreaRect().intersects(area))
            continue;
        if (cell.get() == m_trackingCell) {
            // The mark being dragged is held back and drawn after the others, so it lies on top of
            // its neighbours.
            trackedMark = cell.get();
            trackedNumber = number;
            continue;
        }
        cell->drawSlider(painter);
        logRestingHandle(cell.get(), QStringLiteral("mark %1").arg(number));
    }
    if (trackedMark) {
        trackedMark->drawSlider(painter);
        logRestingHandle(trackedMark, QStringLiteral("mark %1").arg(trackedNumber));
    }
    if (m_showLoopHandles) {
        if (m_loopASlider->dirtyAreaRect().intersects(area)) {
            m_loopASlider->drawSlider(painter);
            logRestingHandle(m_loopASlider.get(), QStringLiteral("loop A"));
        }
        if (m_loopBSlider->dirtyAreaRect().intersects(area)) {
            m_loopBSlider->drawSlider(painter);
            logRestingHandle(m_loopBSlider.get(), QStringLiteral("loop B"));
        }
    }
    if (m_showPlayhead) {
        m_playheadSlider->drawSlider(painter);
        logRestingHandle(m_playheadSlider.get(), QStringLiteral("playhead"));
    }
    if (m_showRepeatPointHandle)
        m_repeatPointCell->drawSlider(painter);
}

void MacWaveformControl::logRestingHandles() {
    // Nothing rests while the song plays: the close view glides, and this runs at each of its frames.
    if (m_playbackController && m_playbackController->valueForKey(QStringLiteral("isPlaying")).toBool())
        return;
    int number = 0;
    for (const auto& cell : m_audioMarkCells)
        logRestingHandle(cell.get(), QStringLiteral("mark %1").arg(++number));
    if (m_showLoopHandles) {
        logRestingHandle(m_loopASlider.get(), QStringLiteral("loop A"));
        logRestingHandle(m_loopBSlider.get(), QStringLiteral("loop B"));
    }
}

void MacWaveformControl::logRestingHandle(const MacLineSliderCell* cell, const QString& what) {
    // Where a handle rests, for whoever drives the window from outside; not while it glides with playback.
    const QPointF local = cell->handleRect().center();
    if (!std::isfinite(local.x()) || !std::isfinite(local.y()))
        return; // no song length yet
    const QPoint center = mapToGlobal(local.toPoint());
    // The last place logged for this handle. It is left unchanged during playback, so the handle
    // is compared with its last resting place when it next stops.
    QPoint& logged = m_loggedHandles[what];
    if (center == logged ||
        (m_playbackController && m_playbackController->valueForKey(QStringLiteral("isPlaying")).toBool()))
        return;
    logged = center;
    CVNTrace(QStringLiteral("%1 %2 handle shown at %3,%4").arg(objectName(), what).arg(center.x()).arg(center.y()));
}

bool MacWaveformControl::autoscroll(const QPointF& globalPosition) {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area || !std::isfinite(globalPosition.x()))
        return false;
    QWidget* viewport = area->viewport();
    const int x = viewport->mapFromGlobal(globalPosition).toPoint().x();
    // How far the pointer is outside the viewport, signed: in one 800 points wide, x of -5 gives
    // -5 and x of 800 gives 1, since 799 is the last column inside.
    const int overshoot = x < 0 ? x : x >= viewport->width() ? x - viewport->width() + 1 : 0;
    if (overshoot == 0)
        return false;
    QScrollBar* bar = area->horizontalScrollBar();
    const int before = bar->value();
    bar->setValue(before + overshoot);
    // The bar limits the value to its own range, so at either end it stays put and the caller
    // learns that nothing moved.
    if (bar->value() == before)
        return false;
    CVNLog(QStringLiteral("%1 scrolled its view by %2 points to %3")
               .arg(objectName())
               .arg(bar->value() - before)
               .arg(bar->value()));
    return true;
}

// ----- mouse

void MacWaveformControl::setUserIsScrubbing(bool scrubbing) {
    // A drag calls this for each move; the check makes it one signal at the start and one at the
    // end.
    if (scrubbing == m_userIsScrubbing)
        return;
    m_userIsScrubbing = scrubbing;
    emit userIsScrubbingChanged(scrubbing);
}

void MacWaveformControl::setTrackingCell(MacLineSliderCell* cell) {
    if (m_trackingCell) {
        m_trackingCell->setHighlighted(false);
        markCellForUpdate(m_trackingCell);
        // A highlight changes the look but not the frame, and markCellForUpdate skips a cell whose
        // frame is the same, so the repaint is asked for directly.
        update(m_trackingCell->dirtyAreaRect().toAlignedRect().adjusted(-2, 0, 2, 0));
        hideValueTipNow(false);
    }
    m_trackingCell = cell;
    if (cell) {
        cell->setHighlighted(true);
        markCellForUpdate(cell);
        update(cell->dirtyAreaRect().toAlignedRect().adjusted(-2, 0, 2, 0));
    }
}

void MacWaveformControl::mousePressEvent(QMouseEvent* event) {
    // Moves and releases do not say which click they belong to, so the count is kept here for
    // them.
    m_clickCount = 1;
    if (event->button() == Qt::RightButton)
        rightMouseDownEvent(event);
    else if (event->button() == Qt::LeftButton)
        mouseDownEvent(event);
}

void MacWaveformControl::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press of a double click here instead of to mousePressEvent. The first
    // click has by then run its full course, release included.
    m_clickCount = 2;
    if (event->button() == Qt::RightButton)
        rightMouseDownEvent(event);
    else if (event->button() == Qt::LeftButton)
        mouseDownEvent(event);
}

void MacWaveformControl::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button of its own; the buttons held down are in buttons().
    if (event->buttons() & Qt::LeftButton)
        mouseDraggedEvent(event);
}

void MacWaveformControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        mouseUpEvent(event);
}

void MacWaveformControl::mouseDownEvent(QMouseEvent* event) {
    if (event->modifiers() & Qt::MetaModifier) { // Ctrl is the command key here: Meta stands for the control-click
        rightMouseDownEvent(event);
        return;
    }
    if (!isEnabled())
        return;
    setTrackingCell(nullptr);
    const QPointF point = event->position();
    // The first hit in the list's order is taken and the search ends.
    for (MacLineSliderCell* cell : m_allCellsArray) {
        if (cell == m_repeatPointCell.get() && !m_showRepeatPointHandle)
            continue; // a hidden handle is not there to press
        if (cell->handleRect().contains(point)) {
            setTrackingCell(cell);
            // The distance from the pointer to the handle's anchor, added back during the drag so
            // that the handle does not jump to the pointer. A 25-point handle anchored at 0.5 and
            // caught 5 points from its left edge gives 7.5.
            m_mouseDownOffset =
                cell->handlePosition().x() * cell->handleSize().width() - (point.x() - cell->handleRect().x());
            break;
        }
    }
    if (m_trackingCell) {
        if (m_clickCount == 1 && m_trackingCell != m_playheadSlider.get())
            showValueTipForCell(m_trackingCell, true);
        else if (m_clickCount == 2)
            hideValueTipNow(true);
    } else if (!m_showPlayhead) {
        if (m_clickCount == 1) {
            m_mouseDownOffset = point.x();
            if (m_delegate)
                m_delegate->macWaveformControlUserDidStartLeftDragWithEvent(event);
        } else {
            m_mouseDownOffset = 0;
        }
    } else {
        // A press on the background: the next double click measures from the pointer itself.
        m_mouseDownOffset = 0;
    }
}

void MacWaveformControl::mouseDraggedEvent(QMouseEvent* event) {
    // After the controller took over a loop point, moves are ignored until the release clears the
    // flag.
    if (!isEnabled() || m_abortMouseTracking)
        return;
    dragToPoint(event, m_clickCount);
}

// Serves a drag, the last seek at its release and the end of a double click. One click with no
// handle held is a drag of the background and goes to the delegate; otherwise the pointer's
// position becomes a value for the held handle, or for the playhead when none is held.
void MacWaveformControl::dragToPoint(QMouseEvent* event, int clickCount) {
    const QPointF point = event->position();
    if (clickCount == 1) {
        if (m_showPlayhead && m_trackingCell == m_playheadSlider.get())
            setUserIsScrubbing(true);
        if (!m_trackingCell) {
            if (!m_showPlayhead)
                setUserIsScrubbing(true);
            if (m_delegate)
                m_delegate->macWaveformControlUserDidLeftDragWithEvent(event);
            return;
        }
    }
    const double low = m_drawingOffset.x(), high = width() - m_drawingOffset.x();
    // In a control narrower than its two margins the bounds swap, as with a width of 40 and an
    // offset of 25, which give 25 and 15. They are sorted because std::clamp requires the lower
    // one first.
    const double x = std::clamp(point.x() + m_mouseDownOffset, std::min(low, high), std::max(low, high));
    double value = double(float(valueFromX(x)));
    MacLineSliderCell* moving = m_trackingCell;
    if (m_attemptToSnapToMarks && clickCount == 2) {
        // Used up at once: mouseUpEvent sets it for a single call. A double click on a handle or
        // its line then sends the playhead to that cell's exact value instead of the pointer's
        // approximate one.
        m_attemptToSnapToMarks = false;
        for (MacLineSliderCell* cell : m_allCellsArray) {
            if (cell == m_repeatPointCell.get() && !m_showRepeatPointHandle)
                continue;
            if (cell->lineRect().adjusted(-2, 0, 2, 0).contains(point) || cell->handleRect().contains(point)) {
                value = double(float(cell->currentValue()));
                moving = m_playheadSlider.get();
                break;
            }
        }
    }
    if (!moving)
        moving = m_playheadSlider.get();
    // Outside a known song (no duration yet) there is no position to go to.
    if (std::isfinite(value) && clickCount == 1 && moving == m_playheadSlider.get())
        seekPlayheadTo(value);
    else if (std::isfinite(value))
        moving->moveToValue(value);
    if (clickCount == 1 && m_trackingCell && m_trackingCell != m_playheadSlider.get())
        showValueTipForCell(m_trackingCell, true);
    // A handle taken past the edge of a scrolling view (the close view) brings the view along.
    if (clickCount == 1 && m_trackingCell)
        autoscroll(event->globalPosition());
}

// Every seek of a drag costs the player a reposition and the close view a screen of new waveform: one per frame
// is all that can be seen.
void MacWaveformControl::seekPlayheadTo(double value) {
    MacLineSliderCell* cell = m_playheadSlider.get();
    // Limited here because the waiting branch below sets the cell directly, without the limits
    // that moveToValue applies.
    value = std::clamp(value, std::min(cell->minValue(), cell->maxValue()), cell->maxValue());
    // A frame is already running, so the value just replaces the one waiting; the handle still
    // moves at once. If 10.0 went out and 10.1 and 10.2 follow within the interval, 10.2 alone is
    // sent next.
    if (m_seekFrame) {
        m_pendingSeek = value;
        cell->setCurrentValue(value);
        return;
    }
    cell->moveToValue(value);
    const QPointer<MacWaveformControl> weak = this;
    m_seekFrame = appkit::RunLoopClock::main().schedule(kSeekInterval, [weak] {
        if (weak)
            weak->seekFrameElapsed();
    });
}

void MacWaveformControl::seekFrameElapsed() {
    // Has to be cleared first, or seekPlayheadTo would think a frame is still running and put the
    // value back to wait for good. With nothing waiting no new frame is started, and the next seek
    // goes out at once.
    m_seekFrame.reset();
    if (const std::optional<double> value = std::exchange(m_pendingSeek, std::nullopt))
        seekPlayheadTo(*value);
}

void MacWaveformControl::cancelSeekFrame() {
    // The waiting value is thrown away, so a caller that still wants the final position must seek
    // again, as mouseUpEvent does.
    if (m_seekFrame)
        m_seekFrame->invalidate();
    m_seekFrame.reset();
    m_pendingSeek.reset();
}

void MacWaveformControl::mouseUpEvent(QMouseEvent* event) {
    // Where the pointer let go is where the playhead stays, whatever frame was waiting.
    const bool seeking = m_clickCount == 1 && m_trackingCell == m_playheadSlider.get();
    // With the frame gone, the seek below is sent directly instead of being queued.
    cancelSeekFrame();
    if (seeking && isEnabled() && !m_abortMouseTracking) {
        dragToPoint(event, 1);
        // The last seek started a frame of its own; ending it lets the next drag begin without a
        // wait.
        cancelSeekFrame();
    }
    m_abortMouseTracking = false;
    if (m_clickCount == 2) {
        // Allows snapping for the one call that follows.
        m_attemptToSnapToMarks = true;
        dragToPoint(event, 2);
    }
    setUserIsScrubbing(false);
    hideValueTipNow(false);
    setTrackingCell(nullptr);
}

void MacWaveformControl::rightMouseDownEvent(QMouseEvent* event) {
    if (!m_delegate || !isEnabled())
        return;
    const QPointF location = event->globalPosition();
    const QPointF point = event->position();
    bool reported = false;
    // The search does not stop at the first hit: marks that lie on top of each other are each
    // reported.
    for (MacLineSliderCell* cell : m_allCellsArray) {
        if (!cell->handleRect().contains(point))
            continue;
        const int32_t type = cell->handleType();
        if (type == MacLineSliderHandleTypeLoopA) {
            m_delegate->macWaveformControlUserDidRightClickOnLoopPositionAatLocation(location);
            reported = true;
        } else if (type == MacLineSliderHandleTypeLoopB) {
            m_delegate->macWaveformControlUserDidRightClickOnLoopPositionBatLocation(location);
            reported = true;
        } else if (type >= MacLineSliderHandleTypeMark && type <= MacLineSliderHandleTypeLoopMarkEnd) {
            // The cell refers to its mark weakly, so this can be null, and the time then stays 0.
            // The range test above relies on all the mark types lying between its two ends.
            const platform::ObjectPtr mark = cell->representedObject();
            double time = 0;
            if (mark)
                cvnPerformBlockAndWait(mark, [&] {
                    time = mark->valueForKey(type == MacLineSliderHandleTypeLoopMarkEnd ? QStringLiteral("loopTime")
                                                                                        : QStringLiteral("time"))
                               .toDouble();
                });
            m_delegate->macWaveformControlUserDidRightClickOnMark(mark, time, location);
            reported = true;
        }
    }
    // A click on the playhead or the repeat point reports nothing above, so it counts as a click
    // on the background, with the time under the pointer.
    if (!reported)
        m_delegate->macWaveformControlUserDidRightClickOnBackgroundAtLocation(location, valueFromX(point.x()));
}
