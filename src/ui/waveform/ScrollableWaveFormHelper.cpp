/*
 * Turns a buffer of 16-bit waveform values into one line per point column and paints those lines,
 * either through a QPainter or by blending straight into an image. Both ways of drawing go through
 * planForRect, which re-reads the cached data when it is marked stale, asks the dynamic source for
 * loop and scroll offsets, and groups the columns into runs of one colour. The offsets of the last
 * draw stay in the members, where the loop refresh compares them with new ones to find the strip
 * to repaint. A separate path repaints a whole view in quarter strips, spread over turns of the
 * main queue and limited in rate.
 */
#include "ui/waveform/ScrollableWaveFormHelper.h"

#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

void ScrollableWaveFormHelper::refreshFromDataSourceAndView(const QWidget* view) {
    {
        // The source is called with this lock held. The mutex is not recursive, so a source must
        // not draw or refresh through this same drawer from inside these calls.
        std::lock_guard lock(m_dataRefreshLock);
        if (m_dataSource) {
            uint64_t count = 0;
            m_dataForWaveFormDisplay = m_dataSource->dataForWaveFormDisplayAndNumSamples(&count, view);
            // Never trust a count the buffer cannot back.
            m_numSamplesForDisplay = std::min<uint64_t>(count, uint64_t(m_dataForWaveFormDisplay.size()) / 2);
            m_yScaleValue = m_dataSource->maxDataValueForYScaleForView(view);
            m_drawingOffset = m_dataSource->drawingOffsetForView(view);
            m_waveformDrawingType = m_dataSource->scrollableWaveformDrawingType();
        } else {
            // Only the samples are dropped: scale, offset and type keep their last values, which
            // does no harm because planForRect returns an empty plan without samples.
            m_dataForWaveFormDisplay = QByteArray();
            m_numSamplesForDisplay = 0;
        }
        // Type 0 gives up 10 points of height. Its lines are centred, so a full value at scale 1
        // leaves 5 points free above and 5 below.
        m_markDrawingYScaleOffset = m_waveformDrawingType == 0 ? 10.0 : 0.0;
    }
    // Cleared even when there was no source, so an empty cache is not re-read at every draw.
    // setDataSource does not set the flag again; whoever swaps the source has to.
    m_dataSourceNeedsRefresh = false;
}

ScrollableWaveFormHelper::Plan ScrollableWaveFormHelper::planForRect(const QWidget* view, const QSizeF& size,
                                                                     const QRectF& dirty) {
    Plan plan;
    if (m_dataSourceNeedsRefresh)
        refreshFromDataSourceAndView(view);
    if (m_dataForWaveFormDisplay.isEmpty() || m_numSamplesForDisplay == 0)
        return plan;
    if (m_dynamicDataSource) {
        m_loopEnabled = m_dynamicDataSource->loopEnabledForView(view);
        m_loopStartOffset = m_dynamicDataSource->loopStartOffsetForView(view);
        m_loopEndOffset = m_dynamicDataSource->loopEndOffsetForView(view);
        m_scrollOffset = m_dynamicDataSource->scrollOffsetForView(view);
    } else {
        m_loopEnabled = false;
        m_scrollOffset = 0;
    }
    // Taken only here because refreshFromDataSourceAndView locks the same mutex, and so that the
    // dynamic source above is asked without it.
    std::lock_guard lock(m_dataRefreshLock);
    const double width = size.width(), height = size.height();
    // Points per raw unit. With a height of 110, type 0 and scale 1 this is 100 / 65535, so a raw
    // 65535 becomes 100 points.
    const double k = (height - m_markDrawingYScaleOffset) * m_yScaleValue / 65535.0;
    const double x0 = std::floor(dirty.x());
    // The lines lie half a point left of x, so the range runs past the dirty edge: x 10.4 and
    // width 5 give columns 10 to 16, drawn at 9.5 to 15.5. The last possible column, x equal to
    // the width, still lies inside the view at width - 0.5.
    const double xEnd = std::min(width, x0 + std::ceil(float(dirty.width())) + 1);
    // Negated so that a NaN ends here as well as a dirty rectangle that starts beyond the view's
    // right edge.
    if (!(xEnd >= x0))
        return plan;
    // Both ends are moved two indices left, and the lower one is exclusive: a loop from 100 to 200
    // colours indices 99 to 198.
    const double loopLow = std::floor(float(m_loopStartOffset - 2));
    const double loopHigh = std::round(float(m_loopEndOffset - 2));
    const auto* values = reinterpret_cast<const uchar*>(m_dataForWaveFormDisplay.constData());
    plan.runs.append(Run{false, {}});
    for (double x = x0; x <= xEnd; x += 1) {
        // From view column to data index: x 5 scrolled by 1000 with a drawing offset of 20 reads
        // index 985.
        const double position = std::trunc(x + m_scrollOffset - m_drawingOffset);
        // Tested while still a double, since converting a value out of range to an integer is
        // undefined. Columns before the data are skipped rather than ending the loop, because
        // later ones may have data.
        if (!(position >= 0) || position >= double(m_numSamplesForDisplay))
            continue;
        const auto i = int64_t(position);
        uint16_t raw;
        // Copied out because a byte array promises no alignment for 16-bit reads; the bytes are
        // taken in the machine's own order.
        std::memcpy(&raw, values + i * 2, sizeof raw);
        const double v = raw * k;
        const double lx = x - 0.5;
        QLineF line;
        if (m_waveformDrawingType == 0) {
            // A quiet column becomes a level dash two points long at mid-height. It overlaps its
            // neighbour's by one point, so silence shows as an unbroken line.
            if (v <= 1) {
                const double y = std::floor(height / 2) + 0.5;
                line = QLineF(x - 1.5, y, x + 0.5, y);
            } else {
                // Centred on the height: 100 high with v 40 runs from 70 up to 30.
                line = QLineF(lx, height - (height - v) / 2, lx, (height - v) / 2);
            }
        } else {
            line = QLineF(lx, height, lx, height - v);
        }
        plan.indices.append(i);
        plan.runs.last().lines.append(line);
        const bool inLoop = m_loopEnabled && loopLow < double(i) && double(i) <= loopHigh;
        // The column where the colour changes closes the run that ends.
        if (inLoop != plan.runs.last().loop)
            plan.runs.append(Run{inLoop, {}});
    }
    // The last run is empty when the colour changed at the final column or when no column had
    // data.
    if (plan.runs.last().lines.isEmpty())
        plan.runs.removeLast();
    return plan;
}

void ScrollableWaveFormHelper::drawLineWaveFormInView(const QWidget* view, const QSizeF& size, const QRectF& dirty,
                                                      QPainter& painter, const QColor& waveFormStrokeColor,
                                                      const QColor& loopStrokeColor) {
    const Plan plan = planForRect(view, size, dirty);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const Run& run : plan.runs) {
        QPen pen(run.loop ? loopStrokeColor : waveFormStrokeColor, 1.0);
        // QPen's default square cap would lengthen each line by half a point at both ends, and
        // drawLineWaveFormIntoImage counts on flat ends too.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLines(run.lines);
    }
    painter.restore();
}

namespace {

// Source-over of a premultiplied colour at a coverage of 0..1 onto one premultiplied pixel.
inline void blendPixel(QRgb& pixel, const QRgb colour, double coverage) {
    // Coverage as 0 to 256, so that a shift by 8 replaces the division; a half becomes 128.
    const int c = int(coverage * 256 + 0.5);
    if (c <= 0)
        return;
    // The share of the old pixel that stays: an opaque colour at half coverage gives 256 - 127 =
    // 129.
    const int keep = 256 - ((qAlpha(colour) * c) >> 8);
    const auto channel = [&](int src, int dst) { return std::min(255, ((src * c) >> 8) + ((dst * keep) >> 8)); };
    pixel = qRgba(channel(qRed(colour), qRed(pixel)), channel(qGreen(colour), qGreen(pixel)),
                  channel(qBlue(colour), qBlue(pixel)), channel(qAlpha(colour), qAlpha(pixel)));
}

// How much of the pixel [i, i + 1) the span [from, to) covers.
inline double overlap(int i, double from, double to) {
    // The outer max turns the negative length of a span that misses the pixel into 0.
    return std::max(0.0, std::min(double(i + 1), to) - std::max(double(i), from));
}

} // namespace

bool ScrollableWaveFormHelper::drawLineWaveFormIntoImage(const QWidget* view, const QSizeF& size, const QRectF& dirty,
                                                         QImage& image, const QPointF& origin,
                                                         const QColor& waveFormStrokeColor,
                                                         const QColor& loopStrokeColor) {
    const double dpr = image.devicePixelRatio();
    if (image.format() != QImage::Format_ARGB32_Premultiplied || !(dpr >= 1) || dpr != std::floor(dpr))
        return false;
    const Plan plan = planForRect(view, size, dirty);
    // Every line is checked before the first pixel is written, so a false return leaves the image
    // untouched and the caller can stroke with a painter instead.
    for (const Run& run : plan.runs)
        for (const QLineF& line : run.lines)
            if (line.x1() != line.x2() && line.y1() != line.y2())
                return false;
    const int w = image.width(), h = image.height();
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    for (const Run& run : plan.runs) {
        const QRgb premultiplied = qPremultiply((run.loop ? loopStrokeColor : waveFormStrokeColor).rgba());
        for (const QLineF& line : run.lines) {
            // A pen one point wide: half a point either side of the line, flat at its ends.
            const bool upright = line.x1() == line.x2();
            const double across = (upright ? line.x1() - origin.x() : line.y1() - origin.y()) * dpr;
            const double along0 =
                (upright ? std::min(line.y1(), line.y2()) - origin.y() : std::min(line.x1(), line.x2()) - origin.x()) *
                dpr;
            const double along1 =
                (upright ? std::max(line.y1(), line.y2()) - origin.y() : std::max(line.x1(), line.x2()) - origin.x()) *
                dpr;
            // At ratio 2 a line at 9.5 has its centre on 19 and covers device columns 18 and 19
            // fully.
            const int first = int(std::floor(across - dpr / 2)), last = int(std::ceil(across + dpr / 2)) - 1;
            const int limitAcross = upright ? w : h, limitAlong = upright ? h : w;
            // The range may include one pixel past the end, where overlap gives 0 and blendPixel
            // returns at once. Clamping cuts off what lies outside the image.
            const int from = std::max(0, int(std::floor(along0))),
                      to = std::min(limitAlong - 1, int(std::ceil(along1)));
            for (int a = std::max(0, first); a <= std::min(limitAcross - 1, last); ++a) {
                const double side = overlap(a, across - dpr / 2, across + dpr / 2);
                for (int b = from; b <= to; ++b) {
                    const double coverage = side * overlap(b, along0, along1);
                    QRgb& pixel = upright ? bits[qsizetype(b) * stride + a] : bits[qsizetype(a) * stride + b];
                    blendPixel(pixel, premultiplied, coverage);
                }
            }
        }
    }
    return true;
}

QRectF ScrollableWaveFormHelper::rectForRefreshLoopOffsetsForView(const QWidget* view, const QRectF& bounds) {
    const double oldStart = m_loopStartOffset, oldEnd = m_loopEndOffset;
    if (m_dynamicDataSource) {
        m_loopEnabled = m_dynamicDataSource->loopEnabledForView(view);
        m_loopStartOffset = m_dynamicDataSource->loopStartOffsetForView(view);
        m_loopEndOffset = m_dynamicDataSource->loopEndOffsetForView(view);
    } else {
        m_loopEnabled = false;
    }
    if (!m_loopEnabled)
        return {};
    QRectF strip = bounds;
    if (m_loopStartOffset != oldStart) {
        // setX keeps the right edge and so changes the width, which is why setWidth has to follow
        // it. A start moved from 100 to 130 gives 98 to 130.
        strip.setX(std::min(oldStart, m_loopStartOffset) - 2);
        strip.setWidth(std::fabs(m_loopStartOffset - oldStart) + 2);
    } else if (m_loopEndOffset != oldEnd) {
        strip.setX(std::min(oldEnd, m_loopEndOffset) - 2);
        strip.setWidth(std::fabs(m_loopEndOffset - oldEnd) + 2);
    }
    // Data indices back to view columns, the reverse of the sum in planForRect, with the scroll
    // offset that the last draw read.
    strip.translate(-m_scrollOffset + m_drawingOffset, 0);
    return strip;
}

void ScrollableWaveFormHelper::rollingRefreshBackwards(bool backwards, QWidget* view,
                                                       const std::shared_ptr<ScrollableWaveFormHelper>& self) {
    auto& clock = appkit::RunLoopClock::main();
    // A request too soon after the last pass is put off, and further ones are dropped while it
    // waits, so the direction of the first one holds.
    if (clock.now() - m_lastRefreshTime < kStripRefreshInterval) {
        if (m_refreshRequestPending)
            return;
        m_refreshRequestPending = true;
        const std::weak_ptr<ScrollableWaveFormHelper> weak = self;
        const QPointer<QWidget> weakView = view;
        clock.after(kDeferredRefreshDelay, [weak, weakView, backwards] {
            const auto drawer = weak.lock();
            if (!drawer || !weakView)
                return;
            drawer->runStrips(backwards, weakView, drawer);
        });
        return;
    }
    runStrips(backwards, view, self);
}

void ScrollableWaveFormHelper::runStrips(bool backwards, QWidget* view,
                                         const std::shared_ptr<ScrollableWaveFormHelper>& self) {
    const QRect bounds = view->rect();
    const int quarter = bounds.width() / 4;
    QVector<QRect> strips;
    for (int n = 0; n < 4; ++n) {
        const int x = bounds.x() + n * quarter;
        // The last strip takes the remainder of the division: a width of 103 gives three strips of
        // 25 and one of 28.
        const int w = n == 3 ? bounds.right() + 1 - x : quarter;
        strips.append(QRect(x, bounds.y(), w, bounds.height()));
    }
    if (backwards)
        std::reverse(strips.begin(), strips.end());
    const std::weak_ptr<ScrollableWaveFormHelper> weak = self;
    const QPointer<QWidget> weakView = view;
    // One strip per turn of the main queue, so a long view never repaints in one go.
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [weak, weakView, strips, step](int n) {
        const auto drawer = weak.lock();
        if (!drawer || !weakView) {
            *step = nullptr; // break the cycle
            return;
        }
        if (drawer->m_invalidate)
            drawer->m_invalidate(weakView, strips[n]);
        else
            weakView->update(strips[n]);
        if (n == 3) {
            // Stamped after the last strip, so the minimum interval counts from the end of a pass,
            // not from its start.
            drawer->m_lastRefreshTime = appkit::RunLoopClock::main().now();
            drawer->m_refreshRequestPending = false;
            *step = nullptr;
            // The reset above destroys this lambda with its captures, so nothing captured may be
            // read after it.
            return;
        }
        // The queued block holds its own reference to the function, which keeps it alive between
        // turns.
        platform::DispatchQueue::main()->async([step, n] {
            if (*step)
                (*step)(n + 1);
        });
    };
    (*step)(0);
}
