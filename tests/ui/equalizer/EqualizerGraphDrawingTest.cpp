// How the response graph lays down what a drag redraws every frame: the curve, and a selected filter's gain area.
#include "EqualizerGraphTestSupport.h"

#include <QPainter>
#include <cmath>

using namespace eqgraph;

namespace {

// A response with a broad bump and a deep, narrow notch, so the curve has flat, sloping and nearly upright parts.
class ShapedGraphSource : public FakeGraphSource {
public:
    // The bins are filled in place. A negative frequency ends the list, and 1024 is the upper
    // limit if no such end is found.
    void equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins, uint32_t*) override {
        ++responses;
        for (size_t i = 0; i < 1024 && bins[i].mFrequency >= 0; ++i) {
            // Distance from 1000 Hz in octaves, so the shapes below have an even width on the
            // logarithmic axis.
            const double octave = std::log2(bins[i].mFrequency / 1000);
            // The bump of 9 dB is centred 2.3 octaves below 1000 Hz, near 203 Hz. The notch of 60
            // dB is centred 1.2 octaves above, near 2297 Hz, and is about five times narrower.
            bins[i].mMagnitude =
                9 * std::exp(-std::pow((octave + 2.3) / 0.8, 2)) - 60 * std::exp(-std::pow((octave - 1.2) / 0.15, 2));
        }
    }
};

QImage blank(const QSize& points, double dpr) {
    // The size is given in points and stored in device pixels: 80 × 420 points at a ratio of 1.5
    // give 120 × 630 pixels. With the ratio set, a painter still works in points.
    QImage image(points * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, so it has to be cleared before alpha values can be
    // summed.
    image.fill(Qt::transparent);
    return image;
}

struct Coverage {
    // Sums of alpha values over the image, where a fully covered pixel adds 255. The difference
    // adds up pixel by pixel, so ink in the wrong place shows even when both totals agree.
    double ours = 0, reference = 0, difference = 0;
    int holes = 0;  // fully covered by the wide pen, less than half by ours
    int strays = 0; // more than a quarter covered by ours, untouched by the wide pen and its neighbours
};

Coverage compare(const QImage& ours, const QImage& reference) {
    Coverage c;
    // Pixels outside the image count as empty, which lets the neighbour search below run over the
    // border.
    const auto alpha = [](const QImage& image, int x, int y) {
        return x < 0 || y < 0 || x >= image.width() || y >= image.height() ? 0 : qAlpha(image.pixel(x, y));
    };
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const int a = alpha(ours, x, y), b = alpha(reference, x, y);
            c.ours += a;
            c.reference += b;
            c.difference += std::abs(a - b);
            if (b == 255 && a < 128)
                ++c.holes;
            // Takes the strongest alpha in the 3 × 3 block around the pixel, so a curve that
            // spreads one pixel further than the reference is not counted as a stray.
            int near = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near = std::max(near, alpha(reference, x + dx, y + dy));
            if (a > 64 && near == 0)
                ++c.strays;
        }
    return c;
}

struct CurveCase {
    double dpr;
    double scale; // the painter's own scaling
    double width;
};

} // namespace

TEST(GraphCurve, CoversThePixelsOfTheWidePenItStandsFor) {
    // The pen's width in device pixels is the product of the three numbers: 2, 4, 3, 3, 3 and 1.
    // The three ways of reaching 3 are a device ratio, a painter scale and a wider pen.
    const CurveCase cases[] = {{1, 1, 2}, {2, 1, 2}, {1.5, 1, 2}, {1, 1.5, 2}, {1, 1, 3}, {1, 1, 1}};
    for (const CurveCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "dpr " << k.dpr << " scale " << k.scale << " width " << k.width);
        auto source = std::make_shared<ShapedGraphSource>();
        CVNEqualizerGraphHelper helper;
        helper.setDataSource(source);
        helper.setGraphEdgeInsets(QMarginsF(0, 16, 0, 14), false);
        helper.setGraphSize(QSizeF(400, 200), false);
        helper.setGraphFrequencyResponseWidth(k.width);
        // The scaled graph has to fit the image: a scale of 1.5 needs 600 × 300 points.
        const QSize points(int(std::ceil(400 * k.scale)), int(std::ceil(200 * k.scale)));
        QImage ours = blank(points, k.dpr), reference = blank(points, k.dpr);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&ours);
            painter.scale(k.scale, k.scale);
            helper.drawCurve(painter, false);
        }
        ASSERT_EQ(source->responses, 1);
        // The same samples stroked with the wide pen.
        QList<QPointF> curve;
        // Reads the bins left by the draw above, so both images show the same samples and differ
        // only in how they are stroked. This has to come after drawCurve().
        for (size_t i = 0; i < helper.numberOfFrequencies(); ++i)
            curve.append(QPointF(helper.pointForFrequency(helper.responseBins()[i].mFrequency),
                                 helper.pointForGain(helper.responseBins()[i].mMagnitude)));
        {
            QPainter painter(&reference);
            painter.scale(k.scale, k.scale);
            painter.setRenderHint(QPainter::Antialiasing);
            // The width is in the painter's units, so it grows with the scale just as the graph
            // does.
            QPen pen(Qt::white, k.width);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            painter.drawPolyline(curve.constData(), int(curve.size()));
        }
        const Coverage c = compare(ours, reference);
        // Guards the divisions below, and makes sure that the reference drew something to compare
        // with.
        ASSERT_GT(c.reference, 0);
        EXPECT_NEAR(c.ours / c.reference, 1.0, 0.15) << "as much ink as the wide pen";
        EXPECT_LT(c.difference / c.reference, 0.35) << "in the same places";
        // The reference sum divided by 255 is its ink in full pixels, and one hundredth of that
        // may be holes: 2000 pixels allow 20, fewer than 100 allow none.
        EXPECT_LE(c.holes, int(c.reference / 255 * 0.01)) << "no gaps along the curve";
        EXPECT_EQ(c.strays, 0) << "nothing beside it";
    }
}

TEST(GraphCurve, ABypassedEqualizerKeepsItsDashesAndThePresetPictureItsSolidCurve) {
    auto source = std::make_shared<FakeGraphSource>(); // flat: the curve lies on the unity line
    source->bypassed = true;
    CVNEqualizerGraphHelper helper;
    helper.setDataSource(source);
    helper.setGraphSize(QSizeF(400, 200), false);
    // The pixel row that holds the flat curve. The line may straddle two rows, so the row above is
    // looked at too.
    const int y = int(std::floor(helper.pointForGain(0)));
    const auto gapsAlong = [&](bool showControls) {
        QImage image = blank(QSize(400, 200), 1);
        QPainter painter(&image);
        helper.drawCurve(painter, showControls);
        painter.end();
        int gaps = 0;
        // Leaves out 20 columns at each end. A column is a gap when both rows are nearly
        // transparent.
        for (int x = 20; x < 380; ++x)
            gaps += std::max(qAlpha(image.pixel(x, y - 1)), qAlpha(image.pixel(x, y))) < 40;
        return gaps;
    };
    // Equal dashes and gaps over 360 columns would leave about 180 empty. Asking for more than 60
    // leaves room for soft dash ends and still rules out a solid line.
    EXPECT_GT(gapsAlong(false), 60) << "dashed: four points drawn, four left out";
    EXPECT_EQ(gapsAlong(true), 0);
}

struct BandCase {
    double dpr;
    QRectF frame;
};

// A selected band's gain area can reach from the top of the graph to its bottom; drawn in pieces, the pieces must
// meet exactly, or the area shows stripes.
TEST(GraphGainArea, ATallTranslucentAreaLooksAsOneFillDoes) {
    // Fractional edges give partly covered pixels at the border, which have to match as well. The
    // heights range from 40 to 400 points, so short and tall areas are both drawn.
    const BandCase cases[] = {{1, QRectF(10.3, 5.6, 50.5, 300.7)},
                              {2, QRectF(3.25, 0.5, 20, 250.25)},
                              {1.5, QRectF(0, 0, 31, 400)},
                              {1, QRectF(4, 2.5, 10, 40)}};
    // The colour has to be translucent for a seam to show: two overlapping pieces with alpha 110
    // would add up to about 173.
    const QColor colour(120, 190, 255, 110);
    for (const BandCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "dpr " << k.dpr << " height " << k.frame.height());
        CVNEqualizerControlLayer layer;
        layer.frame = k.frame;
        layer.background = colour;
        QImage ours = blank(QSize(80, 420), k.dpr), reference = blank(QSize(80, 420), k.dpr);
        {
            QPainter painter(&ours);
            painter.setRenderHint(QPainter::Antialiasing);
            layer.paint(painter);
        }
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(k.frame, colour);
        }
        int differing = 0, worst = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                // Only coverage is compared. A difference of one step is accepted as rounding.
                const int d = std::abs(qAlpha(ours.pixel(x, y)) - qAlpha(reference.pixel(x, y)));
                worst = std::max(worst, d);
                differing += d > 1;
            }
        EXPECT_EQ(differing, 0) << "worst difference " << worst;
    }
}

struct GraphDrawing : GraphFixture {};

TEST_F(GraphDrawing, AControlWithNothingToShowSkipsItsPaintAndTheSelectedOneDrawsItsGainArea) {
    const auto a = add(CVNEqualizerFilterTypeParametric, 250, 9);
    const auto b = add(CVNEqualizerFilterTypeParametric, 4000, 9);
    const auto c = add(CVNEqualizerFilterTypeParametric, 1000, -6);
    // The three bands cover the three states: a will be selected, b is bypassed, and c is neither.
    b->setBypass(true);
    settle();
    select(a);
    EXPECT_TRUE(control(a)->hasVisibleLayers());
    EXPECT_FALSE(control(b)->hasVisibleLayers()) << "a bypassed band shows only its handle";
    EXPECT_TRUE(control(c)->hasVisibleLayers()) << "an unselected band shows its width";
    // Beside the band's left edge, halfway up: the gain area's tint over the graph's background.
    const QRectF area = control(a)->gainArea().frame.translated(control(a)->helper()->layout().frame.topLeft());
    // Makes sure that the area is tall enough for its middle to lie well inside it.
    ASSERT_GT(area.height(), 20);
    const QPoint inside(int(area.left() + 3), int(area.center().y()));
    const QColor selected = host->grab().toImage().pixelColor(inside);
    // The same pixel is read again with nothing selected, so the background cancels out and the
    // difference is the tint.
    manager().setSelectedControl(nullptr);
    settle();
    const QColor plain = host->grab().toImage().pixelColor(inside);
    EXPECT_GT(selected.blue() - plain.blue(), 20) << "the tint of the gain area";
}
