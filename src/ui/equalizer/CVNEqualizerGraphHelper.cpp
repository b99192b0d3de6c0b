/*
 * Maps frequencies and gains to graph coordinates and back, and paints the equalizer's response
 * through those mappings. setDataSource has to come first, since it derives the divisor and
 * display range the gain mapping divides by; the frequency range is read from the source at each
 * mapping instead. A draw lays down grid or gradient, has the source fill bins whose frequencies
 * were picked from the inner width, and joins the resulting gains into a polyline. The inner size,
 * graph size minus insets, underlies the mappings and decides when the samples are recomputed.
 */
#include "ui/equalizer/CVNEqualizerGraphHelper.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/Log.h"
#include "ui/equalizer/CVNEqualizerHandleImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

const std::vector<double> kMarkedFrequencies{20, 27.5, 55, 110, 220, 440, 880, 1760, 3520, 7040, 14080};
constexpr size_t kIndexOfHzText = 1;
// The 0 at kIndexOfDbText never gets a grid line of its own; it makes the unity line's label carry
// the unit.
const std::vector<double> kMarkedGains{24, 12, 3, 0, -3, -12, -24, -48, -96, 0};
constexpr size_t kIndexOfDbText = 3;

// Octaves are counted from this frequency.
constexpr double kOctaveBase = 13.75;
// These two ends map to a handle length of 0 and of a third of the inner height.
constexpr double kResonanceMin = 0.05;
constexpr double kResonanceMax = 5.0;

QColor white(double w, double a) {
    return QColor::fromRgbF(float(w), float(w), float(w), float(a));
}
QColor defaultTextColor() {
    return white(0.9, 0.5);
}
QColor defaultLineColor() {
    return white(0.7, 0.5);
}
QColor defaultUnityColor() {
    return white(0.9, 0.75);
}
QColor defaultResponseColor() {
    return QColor(Qt::white);
}
QFont defaultFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

// 27.5 gives 1 and 440 gives 5. The base cancels out in pointForFrequency, which uses differences
// only.
double octaves(double f) {
    return std::log2(f / kOctaveBase);
}

// The 'g' format drops trailing zeros, so 20 stays "20" and 27.5 stays "27.5".
QString label(double value, bool withUnit, const char* unit) {
    return QString::number(value, 'g', 15) + (withUnit ? QString::fromLatin1(unit) : QString());
}

} // namespace

CVNEqualizerGraphHelper::CVNEqualizerGraphHelper()
    : m_textColor(defaultTextColor()), m_lineColor(defaultLineColor()), m_unityColor(defaultUnityColor()),
      m_responseColor(defaultResponseColor()), m_textFont(defaultFont()), m_markedFrequencies(kMarkedFrequencies),
      m_markedGains(kMarkedGains) {}

CVNEqualizerGraphHelper::~CVNEqualizerGraphHelper() = default;

void CVNEqualizerGraphHelper::setDataSource(const std::shared_ptr<CVNEqualizerGraphDataSource>& dataSource) {
    m_dataSource = dataSource;
    if (!dataSource)
        return;
    // The gain axis is a signed square root, scaled so that the end nearer to 0 dB lands on 1 or
    // -1. For -96 to 24 the divisor is 24, and the display range runs from -sqrt(96/24) = -2 to 1.
    // The range is read here only, so a source whose gain range changes must be set again.
    const CVNRange range = dataSource->equalizerGainRange();
    m_gainDivisor = std::min(std::fabs(range.min), std::fabs(range.max));
    const auto mapped = [this](double g) {
        const double s = m_gainDivisor > 0 ? std::sqrt(std::fabs(g) / m_gainDivisor) : 0;
        return g < 0 ? -s : s;
    };
    const double a = mapped(range.min), b = mapped(range.max);
    m_displayGainRange = CVNRange{std::min(a, b), std::max(a, b)};
}

void CVNEqualizerGraphHelper::needsDisplay() {
    // The delegate is a plain pointer that is not owned, so it must be cleared with setDelegate
    // before it dies.
    if (m_delegate)
        m_delegate->equalizerGraphSetNeedsDisplay();
}

void CVNEqualizerGraphHelper::setGraphSize(const QSizeF& size, bool setNeedsDisplay) {
    if (size == m_graphSize)
        return;
    m_graphSize = size;
    setupGraphSizeMinusInsetsSetNeedsDisplay(setNeedsDisplay);
}

void CVNEqualizerGraphHelper::setGraphEdgeInsets(const QMarginsF& insets, bool setNeedsDisplay) {
    if (insets == m_insets)
        return;
    m_insets = insets;
    setupGraphSizeMinusInsetsSetNeedsDisplay(setNeedsDisplay);
}

void CVNEqualizerGraphHelper::setupGraphSizeMinusInsetsSetNeedsDisplay(bool setNeedsDisplay) {
    // Insets larger than the graph give an inner size of 0, not a negative one, which would mirror
    // the mappings.
    m_inner = QSizeF(std::max(0.0, m_graphSize.width() - (m_insets.left() + m_insets.right())),
                     std::max(0.0, m_graphSize.height() - (m_insets.top() + m_insets.bottom())));
    if (setNeedsDisplay)
        needsDisplay();
}

void CVNEqualizerGraphHelper::setGraphTextColor(const QColor& color) {
    const QColor c = color.isValid() ? color : defaultTextColor();
    if (c != m_textColor) {
        m_textColor = c;
        needsDisplay();
    }
}

void CVNEqualizerGraphHelper::setGraphTextFont(const QFont& font) {
    if (font != m_textFont) {
        m_textFont = font;
        needsDisplay();
    }
}

void CVNEqualizerGraphHelper::setGraphTextFontToDefault() {
    setGraphTextFont(defaultFont());
}

void CVNEqualizerGraphHelper::setGraphLineColor(const QColor& color) {
    const QColor c = color.isValid() ? color : defaultLineColor();
    if (c != m_lineColor) {
        m_lineColor = c;
        needsDisplay();
    }
}

void CVNEqualizerGraphHelper::setGraphUnityGainLineColor(const QColor& color) {
    const QColor c = color.isValid() ? color : defaultUnityColor();
    if (c != m_unityColor) {
        m_unityColor = c;
        needsDisplay();
    }
}

void CVNEqualizerGraphHelper::setGraphFrequencyResponseColor(const QColor& color) {
    const QColor c = color.isValid() ? color : defaultResponseColor();
    if (c != m_responseColor) {
        m_responseColor = c;
        needsDisplay();
    }
}

void CVNEqualizerGraphHelper::setGraphMarkedFrequencies(const std::vector<double>& frequencies, size_t textIndex) {
    const bool builtIn = frequencies.empty();
    // Held by reference, so the list is copied only when it differs from the current one.
    const std::vector<double>& list = builtIn ? kMarkedFrequencies : frequencies;
    if (list == m_markedFrequencies)
        return;
    m_markedFrequencies = list;
    m_indexOfHzText = builtIn ? kIndexOfHzText : textIndex;
    needsDisplay();
}

void CVNEqualizerGraphHelper::setGraphMarkedGains(const std::vector<double>& gains, size_t textIndex) {
    const bool builtIn = gains.empty();
    const std::vector<double>& list = builtIn ? kMarkedGains : gains;
    if (list == m_markedGains)
        return;
    m_markedGains = list;
    m_indexOfDbText = builtIn ? kIndexOfDbText : textIndex;
    needsDisplay();
}

// ----- mappings

double CVNEqualizerGraphHelper::pointForFrequency(double frequency) const {
    const auto source = dataSource();
    const CVNRange range = source ? source->equalizerFrequencyRange() : CVNRange{};
    // The position is linear in octaves. With a range of 27.5 to 14080 (octaves 1 to 10), a left
    // inset of 10 and an inner width of 900, 440 Hz is octave 5 and lands at 10 + 900 * 4 / 9 =
    // 410. Frequencies outside the range are not clamped and fall outside the inner area.
    const double lo = octaves(range.min), hi = octaves(range.max);
    const double x = m_insets.left() + m_inner.width() * (octaves(frequency) - lo) / (hi - lo);
    // An empty range divides by zero; the result is moved to an edge so that no NaN or infinity
    // reaches the painter.
    if (std::isnan(x))
        return m_insets.left();
    if (std::isinf(x))
        return m_insets.left() + m_inner.width();
    return x;
}

double CVNEqualizerGraphHelper::frequencyForPoint(double x) const {
    const auto source = dataSource();
    const CVNRange range = source ? source->equalizerFrequencyRange() : CVNRange{};
    const double W = m_inner.width();
    // Without a width there is nothing to divide by, so the lowest frequency stands in.
    if (W <= 0)
        return range.min;
    const double lo = octaves(range.min), hi = octaves(range.max);
    // Inverse of pointForFrequency: in its example, 410 gives 400 / 900 * 9 + 1 = 5 octaves, and
    // 13.75 * 32 = 440.
    return kOctaveBase * std::exp2((x - m_insets.left()) / W * (hi - lo) + lo);
}

double CVNEqualizerGraphHelper::pointForGain(double gain) const {
    const double H = m_inner.height();
    // The root drops the sign, which is put back below. With gains of -96 to 24 and an inner
    // height of 300, a gain of 6 gives s = 0.5 and lies 300 - 2.5 / 3 * 300 = 50 below the top
    // inset; 0 dB lies 100 below it. A zero divisor makes s infinite or NaN, which the checks at
    // the end catch.
    double s = std::sqrt(std::fabs(gain / m_gainDivisor));
    if (gain < 0)
        s = -s;
    const double dmin = m_displayGainRange.min, dmax = m_displayGainRange.max;
    const double y = m_insets.top() + H - (s - dmin) / (dmax - dmin) * H;
    if (std::isnan(y))
        return m_insets.top();
    if (std::isinf(y))
        return m_insets.top() + H;
    return y;
}

double CVNEqualizerGraphHelper::gainForPoint(double y) const {
    const double H = m_inner.height();
    const double dmin = m_displayGainRange.min, dmax = m_displayGainRange.max;
    // Undoes pointForGain: 50 below the top inset gives 250 * 3 / 300 - 2 = 0.5, then 0.5 * 0.5 *
    // 24 = 6. Squaring loses the sign, so it is restored from r. A point outside the inner area
    // yields a gain beyond the range.
    const double r = (H - (y - m_insets.top())) * (dmax - dmin) / H + dmin;
    double g = r * r * m_gainDivisor;
    if (r < 0)
        g = -g;
    // A height of 0 makes r infinite or NaN; the answer is then 0 dB.
    return std::isfinite(g) ? g : 0;
}

double CVNEqualizerGraphHelper::lengthForResonance(double resonance) const {
    // Linear and not clamped: at an inner height of 300, a resonance of 1.04 gives 100 * 0.99 /
    // 4.95 = 20.
    return (m_inner.height() / 3) * (resonance - kResonanceMin) / (kResonanceMax - kResonanceMin);
}

double CVNEqualizerGraphHelper::resonanceForLength(double length) const {
    // Inverse of lengthForResonance; the inner height must not be 0.
    return length / (m_inner.height() / 3) * (kResonanceMax - kResonanceMin) + kResonanceMin;
}

// ----- curve samples

void CVNEqualizerGraphHelper::setNumberOfFrequencies(size_t count) {
    if (count == m_numberOfFrequencies && m_bins.size() == count + 1)
        return;
    m_numberOfFrequencies = count;
    try {
        // One bin more than count leaves room for the negative frequency that ends the list.
        m_bins.assign(count + 1, AudioUnitFrequencyResponseBin{});
        m_sampleX.assign(count + 1, 0.0);
    } catch (const std::bad_alloc&) {
        CVNLogWarning(QStringLiteral("Unable to allocate memory."));
        // Bins, positions and count are reset together, so drawCurve skips the curve, and a count
        // of 0 makes prepareSamples try again at the next draw.
        m_bins.clear();
        m_sampleX.clear();
        m_numberOfFrequencies = 0;
    }
}

void CVNEqualizerGraphHelper::prepareSamples() {
    // The samples are kept while the inner size stays the same, which saves the logarithms on
    // redraws during a drag.
    if (m_prevInner == m_inner && m_numberOfFrequencies != 0)
        return;
    m_prevInner = m_inner;
    // One sample every 4 points; the data source fills at most 1024, so a wider graph spreads them out.
    const size_t n = std::min(size_t(m_inner.width() * 0.25), kMaximumResponseBins);
    setNumberOfFrequencies(n);
    if (m_numberOfFrequencies < 2)
        return;
    // n was rounded down, so the step is stretched to span the whole width: 1001 points give 250
    // samples 4.004 apart, and 8192 points give 1024 samples 8 apart.
    const double step = m_inner.width() / double(n);
    for (size_t i = 0; i <= n; ++i) {
        m_bins[i].mFrequency = frequencyForPoint(double(i) * step + m_insets.left());
        m_sampleX[i] = pointForFrequency(m_bins[i].mFrequency);
    }
    // Marks the end for the data source. At the full 1024 bins no mark is needed, as the source
    // fills no more than that.
    if (n < kMaximumResponseBins)
        m_bins[n].mFrequency = -1.0;
}

// ----- drawing

void CVNEqualizerGraphHelper::drawEqualizerGraph(QPainter& painter, bool showGrid, bool showControls) {
    // The grid pass comes first because its gradient fill would cover the curve.
    drawGrid(painter, showGrid);
    drawCurve(painter, showControls);
}

void CVNEqualizerGraphHelper::drawGrid(QPainter& painter, bool showGrid) {
    const auto source = dataSource();
    const CVNRange fr = source ? source->equalizerFrequencyRange() : CVNRange{};
    const CVNRange gr = source ? source->equalizerGainRange() : CVNRange{};
    const double width = m_graphSize.width(), height = m_graphSize.height();
    painter.save();
    painter.setFont(m_textFont);
    const QFontMetricsF metrics(m_textFont);
    // Qt places text by its baseline, so the ascent turns the wanted top edge into one.
    const auto drawText = [&](double x, double top, const QString& text) {
        painter.setPen(m_textColor);
        painter.drawText(QPointF(x, top + metrics.ascent()), text);
    };
    if (showGrid) {
        QPainterPath grid;
        for (size_t i = 0; i < m_markedFrequencies.size(); ++i) {
            const double f = m_markedFrequencies[i];
            if (f < fr.min || f > fr.max)
                continue;
            const double x = pointForFrequency(f);
            grid.moveTo(x, 0);
            grid.lineTo(x, height);
            drawText(x + 2, -0.5, label(f, i == m_indexOfHzText, "Hz"));
        }
        for (size_t i = 0; i < m_markedGains.size(); ++i) {
            const double g = m_markedGains[i];
            // 0 dB is left to the unity line below, which has its own colour and label.
            if (g < gr.min || g > gr.max || g == 0)
                continue;
            const double y = pointForGain(g);
            grid.moveTo(0, y);
            grid.lineTo(width, y);
            drawText(2, y - 0.5, label(g, i == m_indexOfDbText, "dB"));
        }
        painter.strokePath(grid, QPen(m_lineColor, 1));
    } else if (!m_gradient.isEmpty()) {
        QLinearGradient gradient(0, 0, 0, height);
        // Colours are spread evenly, three of them at 0, 0.5 and 1. A single colour sits at 0,
        // which avoids dividing by zero, and the pad spread fills the rest with it.
        for (qsizetype i = 0; i < m_gradient.size(); ++i)
            gradient.setColorAt(m_gradient.size() > 1 ? double(i) / double(m_gradient.size() - 1) : 0, m_gradient[i]);
        gradient.setSpread(QGradient::PadSpread);
        painter.fillRect(QRectF(0, 0, width, height), gradient);
    }
    const double y0 = pointForGain(0);
    if (showGrid) {
        // The index comes from the caller and may lie past the list, hence the bounds check.
        const bool unit = m_indexOfDbText < m_markedGains.size() && m_markedGains[m_indexOfDbText] == 0;
        drawText(2, y0 - 0.5, label(0, unit, "dB"));
    }
    QPainterPath unity;
    unity.moveTo(0, y0);
    unity.lineTo(width, y0);
    painter.strokePath(unity, QPen(m_unityColor, 1));
    painter.restore();
}

void CVNEqualizerGraphHelper::drawCurve(QPainter& painter, bool showControls) {
    const auto source = dataSource();
    if (!source)
        return;
    prepareSamples();
    const size_t n = m_numberOfFrequencies;
    if (n >= 2) {
        // The size is in bytes and includes the end mark when there is one: 251 bins for 250
        // samples, but 1024 for 1024.
        uint32_t size = uint32_t((n < kMaximumResponseBins ? n + 1 : n) * sizeof(AudioUnitFrequencyResponseBin));
        source->equalizerFrequencyResponse(m_bins.data(), &size);
        if (size != 0) {
            m_curve.resize(qsizetype(n));
            for (size_t i = 0; i < n; ++i)
                m_curve[qsizetype(i)] = QPointF(m_sampleX[i], pointForGain(m_bins[i].mMagnitude));
            // With controls shown, as in a preset thumbnail, the curve stays solid even when
            // bypassed.
            const bool dashed = source->equalizerBypassed() && !showControls;
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            // Dashes need the real pen. Otherwise the hairlines are tried first, and a false
            // return has drawn nothing, so the wide pen can take over.
            if (dashed || !strokeWithHairlines(painter)) {
                QPen pen(m_responseColor, m_responseWidth);
                pen.setJoinStyle(Qt::RoundJoin);
                if (dashed)
                    pen.setDashPattern({4.0 / m_responseWidth, 4.0 / m_responseWidth});
                painter.setPen(pen);
                painter.drawPolyline(m_curve.constData(), int(m_curve.size()));
            }
            painter.restore();
        }
    }
    if (showControls) {
        const QImage handle = CVNEqualizerHandleImages::image(QStringLiteral("handle_eq_enabled_ipad"));
        // The device independent size keeps a high resolution handle image centred on its filter.
        const QSizeF s = handle.deviceIndependentSize();
        for (const auto& filter : source->equalizerFilters()) {
            const QPointF c(pointForFrequency(filter->frequency()), pointForGain(filter->gain()));
            painter.drawImage(QPointF(c.x() - s.width() / 2, c.y() - s.height() / 2), handle);
        }
    }
}

// Stroking a wide antialiased pen costs some thirty times what the hairline rasterizer needs for the same curve,
// and a drag redraws the curve every frame: a curve a few device pixels wide is laid down as antialiased
// hairlines side by side, half a device pixel apart across its width, which covers the same pixels as the wide
// pen. False (nothing drawn) where the painter turns or shears, or the pen is too wide for a few passes.
bool CVNEqualizerGraphHelper::strokeWithHairlines(QPainter& painter) {
    const QTransform& transform = painter.worldTransform();
    // A single scale converts the offsets in both directions, so uneven scaling is turned down
    // too, and fewer than two points have no direction.
    if (transform.type() > QTransform::TxScale || transform.m11() != transform.m22() || m_curve.size() < 2)
        return false;
    const double scale = std::fabs(transform.m11()) * (painter.device() ? painter.device()->devicePixelRatio() : 1.0);
    const double deviceWidth = m_responseWidth * scale;
    constexpr double kMostPasses = 9, kPassSpacing = 0.5;
    // Each hairline is about one device pixel wide, so the outermost centres lie deviceWidth - 1
    // apart. A 2 point curve at scale 2 is 4 pixels wide and takes 3 / 0.5 + 1 = 7 passes; nine
    // passes reach 5 pixels.
    const double passes = std::max(1.0, std::round((deviceWidth - 1) / kPassSpacing) + 1);
    if (!(scale > 0) || passes > kMostPasses)
        return false;
    QPen hairline(m_responseColor, 1.0);
    // A cosmetic pen keeps its width whatever the painter's scale.
    hairline.setCosmetic(true);
    hairline.setJoinStyle(Qt::RoundJoin);
    painter.setPen(hairline);
    const qsizetype n = m_curve.size();
    if (m_curveNormals.size() != n)
        m_curveNormals.resize(n);
    // Across the curve at each sample: square to the line through its neighbours.
    for (qsizetype i = 0; i < n; ++i) {
        // The first and last sample have one neighbour and use themselves as the other. Where both
        // points coincide, the offset falls back to straight down.
        const QPointF d = m_curve[std::min(i + 1, n - 1)] - m_curve[std::max<qsizetype>(i - 1, 0)];
        const double length = std::hypot(d.x(), d.y());
        m_curveNormals[i] = length > 0 ? QPointF(-d.y() / length, d.x() / length) : QPointF(0, 1);
    }
    for (int j = 0; j < int(passes); ++j) {
        // Offsets lie evenly around the curve and are divided by scale to get from device pixels
        // to points: 7 passes at scale 2 run from -0.75 to 0.75.
        const double across = (double(j) - (passes - 1) / 2) * kPassSpacing / scale;
        // The middle pass of an odd count is the curve itself and needs no shifted copy.
        if (across == 0) {
            painter.drawPolyline(m_curve.constData(), int(n));
            continue;
        }
        if (m_curveOffset.size() != n)
            m_curveOffset.resize(n);
        for (qsizetype i = 0; i < n; ++i)
            m_curveOffset[i] = m_curve[i] + m_curveNormals[i] * across;
        painter.drawPolyline(m_curveOffset.constData(), int(n));
    }
    return true;
}

QImage CVNEqualizerGraphHelper::graphImageWithSize(const QSizeF& size,
                                                   const std::shared_ptr<CVNEqualizerGraphDataSource>& source,
                                                   const QList<QColor>& gradientColors) {
    CVNEqualizerGraphHelper helper;
    helper.setGraphSize(size);
    helper.setDataSource(source);
    helper.setGradientColors(gradientColors);
    // At scale 1 this width would take 11 hairline passes, over the limit of 9, so thumbnails are
    // stroked with the wide pen.
    helper.setGraphFrequencyResponseWidth(6.0);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and without gradient colours the background is never
    // painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    helper.drawEqualizerGraph(painter, false, true);
    return image;
}
