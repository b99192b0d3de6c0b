#include "ui/toolkit/AppColors.h"

#include "platform/foundation/UserDefaults.h"

#include <QBrush>
#include <algorithm>
#include <cmath>
#include <QDataStream>
#include <QIODevice>
#include <QPainter>
#include <QPixmap>

namespace CVNColor {
QColor cvnColorWithRed(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}
QColor cvnColorWithWhite(double white, double alpha) { return cvnColorWithRed(white, white, white, alpha); }
QColor deviceWhite(double white, double alpha) { return cvnColorWithWhite(white, alpha); }
QColor darkGray() { return cvnColorWithWhite(1.0 / 3.0, 1.0); }
} // namespace CVNColor

using CVNColor::cvnColorWithRed;
using CVNColor::cvnColorWithWhite;
using CVNColor::deviceWhite;

namespace AppColors {
QList<QColor> velloraPlaybackGradientColors() {
    return {cvnColorWithRed(0.05, 0.1, 0.15, 1.0), cvnColorWithRed(0.1, 0.2, 0.35, 1.0),
            cvnColorWithRed(0.125, 0.25, 0.45, 1.0), cvnColorWithRed(0.1, 0.2, 0.35, 1.0),
            cvnColorWithRed(0.05, 0.1, 0.15, 1.0)};
}
// equalizerBackgroundGradient: utilities/CVNEqualizerPalette.cpp, where the equalizer's thumbnails reach it.
QColor waveFormStrokeColor() { return cvnColorWithWhite(0.75, 0.85); }
QColor loopStrokeColor() { return cvnColorWithRed(185 / 255.0, 120 / 255.0, 25 / 255.0, 0.9); }
QColor velloraBackgroundColor() { return cvnColorWithWhite(0.6, 1.0); }
QColor sliderBlueBackgroundColor() { return cvnColorWithRed(0.3, 0.6, 1.0, 0.95); }
QColor scrollSliderNumberColor() { return cvnColorWithWhite(1.0, 1.0); }
QColor velloraTitleBarStartColor() { return deviceWhite(0.26, 1.0); }
QColor velloraTitleBarEndColor() { return deviceWhite(0.4, 1.0); }
QColor velloraTitleBarBottomColor() { return deviceWhite(0.198, 1.0); }
QColor velloraInactiveTitleBarStartColor() { return deviceWhite(0.52, 1.0); }
QColor velloraInactiveTitleBarEndColor() { return deviceWhite(0.75, 1.0); }
QColor velloraInactiveTitleBarBottomColor() { return deviceWhite(0.498, 1.0); }
QColor velloraSubToolbarBackgroundColor() { return cvnColorWithWhite(0.85, 1.0); }
QColor velloraMacToolbarLineColor() { return cvnColorWithWhite(0.57, 1.0); }
QColor tableViewHighlightEmphasized() { return cvnColorWithRed(0.2, 0.4, 0.67, 1.0); }
QColor tableViewHighlightNormal() { return cvnColorWithRed(0.1, 0.2, 0.33, 1.0); }

bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5; }

QColor glyphColor(const QPalette& palette) {
    return isDarkPalette(palette) ? cvnColorWithWhite(1.0, 1.0) : cvnColorWithWhite(0.25, 1.0);
}

QColor subToolbarBackgroundColor(const QPalette& palette) {
    if (!isDarkPalette(palette))
        return velloraSubToolbarBackgroundColor();
    return palette.color(QPalette::Active, QPalette::Window).lighter(130);
}

namespace {
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableTextColor(const QColor& background, const QColor& preferred) {
    if (preferred.isValid() && contrastRatio(background, preferred) >= 4.5)
        return preferred;
    return contrastRatio(background, Qt::black) >= contrastRatio(background, Qt::white) ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
}
} // namespace AppColors

namespace XXAppColors {
QColor audioMarkStrokeColor() { return cvnColorWithRed(0.3, 0.55, 0.8, 1.0); }
QColor audioMarkLineHandleColor() {
    QColor c = audioMarkStrokeColor();
    c.setAlphaF(1.0f);
    return c;
}
QColor audioMarkFillColor() { return cvnColorWithRed(0.33, 0.66, 1.0, 0.85); }
QColor audioMarkFontColor() { return cvnColorWithWhite(0.9, 0.9); }
QColor audioMarkLargeFontColor() { return cvnColorWithWhite(0.0, 1.0); }
QColor audioMarkSmallFontColor() { return cvnColorWithWhite(0.0, 1.0); }
QColor loopMarkStrokeColor() { return cvnColorWithRed(0.5, 0.35, 0.07, 1.0); }
QColor loopMarkLineHandleColor() {
    QColor c = loopMarkStrokeColor();
    c.setAlphaF(0.85f);
    return c;
}
QColor loopMarkFillColor() { return cvnColorWithRed(0.85, 0.6, 0.15, 0.85); }
QColor skipMarkStrokeColor() { return cvnColorWithWhite(0.8, 1.0); }
QColor skipMarkFillColor() { return cvnColorWithWhite(0.3, 0.8); }
QColor skipMarkLineHandleColor() { return cvnColorWithWhite(0.8, 1.0); }
QList<QColor> morphcueGradient() {
    return {cvnColorWithRed(0.236, 0.075, 0.007, 1.0), cvnColorWithRed(0.591, 0.152, 0.018, 1.0),
            cvnColorWithRed(0.858, 0.286, 0.066, 1.0), cvnColorWithRed(0.997, 0.872, 0.449, 1.0)};
}
QColor morphcueColor() { return cvnColorWithRed(0.8, 0.384, 0.02, 1.0); }
QColor morphcueLightColor() { return cvnColorWithRed(1.0, 0.823, 0.408, 1.0); }
QColor loopFillColor() { return cvnColorWithRed(0.7, 0.6, 0.5, 0.7); }
QColor loopLabelColor() { return cvnColorWithWhite(0.0, 0.7); }
QColor playheadStrokeColor() { return cvnColorWithRed(215 / 255.0, 25 / 255.0, 25 / 255.0, 1.0); }
QColor playheadFillColor() { return cvnColorWithRed(215 / 255.0, 25 / 255.0, 25 / 255.0, 0.2); }
QColor startPositionStrokeColor() { return cvnColorWithRed(200 / 255.0, 15 / 255.0, 15 / 255.0, 1.0); }
QColor startPositionFillColor() { return cvnColorWithRed(200 / 255.0, 15 / 255.0, 15 / 255.0, 0.2); }

namespace {
// A brushed-metal-like tile of fine vertical grooves.
QBrush sliderTile(int alpha) {
    QPixmap tile(8, 32);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    for (int x = 0; x < 8; ++x) {
        const int grey = (x % 4 == 0) ? 120 : (x % 2 ? 200 : 170);
        p.setPen(QColor(grey, grey, grey, alpha));
        p.drawLine(x, 0, x, 31);
    }
    p.end();
    return QBrush(tile);
}
} // namespace

QBrush scrollSliderContentViewBackgroundColor() { return sliderTile(255); }
QBrush coloredScrollSliderContentViewBackgroundColor() { return sliderTile(110); }
} // namespace XXAppColors

namespace ColorSupport {
namespace {
constexpr quint32 kColorArchiveMagic = 0x434f4c31; // "COL1"
}

QByteArray archivedColor(const QColor& color) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kColorArchiveMagic << color;
    return data;
}

QColor unarchivedColor(const QByteArray& data) {
    if (data.size() < 8 || data.size() > 64)
        return {};
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    QColor color;
    in >> magic >> color;
    if (in.status() != QDataStream::Ok || magic != kColorArchiveMagic || !color.isValid())
        return {};
    return color;
}

void cvnSetColor(const QColor& color, const QString& key) {
    platform::UserDefaults::standard().setObject(archivedColor(color), key);
}

QColor cvnColorForKey(const QString& key) {
    const QVariant v = platform::UserDefaults::standard().objectForKey(key);
    if (v.typeId() != QMetaType::QByteArray)
        return {};
    return unarchivedColor(v.toByteArray());
}
} // namespace ColorSupport
