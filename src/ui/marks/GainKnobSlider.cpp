/*
 * Sets up a knob for gain values, with a menu of presets and an entry that opens a sheet for
 * typing a gain. A preset's action carries its number, which goes to the knob through doSetValue,
 * while the sheet works on the playback controller through m_gainKeyPath. The rotation depends on
 * the range, so the range setters recompute it.
 */
#include "ui/marks/GainKnobSlider.h"

#include "model/CVNPlaybackParams.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/MacValueEntrySheets.h"

#include <QAction>
#include <QMenu>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

GainKnobSlider::GainKnobSlider(QWidget* parent) : VelloraKnobSlider(parent) {
    setObjectName(QStringLiteral("GainKnobSlider"));
    setKnobSliderType(QStringLiteral("gain"));
    setValueToSnapTo(0.0);
    setValueToSnapThreshold(QSizeF(kSnapThreshold, kSnapThreshold));
    setAltIncrementValue(1);
    setupRotation();
    // The value tip reads as the gain texts do everywhere else.
    setValueFormatter(
        [](double value) { return CVNPlaybackParams::stringForParamType(8, float(value), false, 0, 1, 0); });
    auto* menu = new QMenu(platform::localizedString(QStringLiteral("Gain")), this);
    menu->setObjectName(QStringLiteral("gainMenu"));
    for (double value : CVNPlaybackParams::playbackParamsGainMenuValues())
        menu->addAction(gainValueMenuItemForValue(value));
    menu->addSeparator();
    QAction* set = menu->addAction(platform::localizedString(
        QStringLiteral("Set Gain..."), QStringLiteral("Localizable"), QStringLiteral("Set Gain...")));
    set->setObjectName(QStringLiteral("setGainMenuItem"));
    connect(set, &QAction::triggered, this, [this] { setGainMenuItemSelected(); });
    setMenu(menu);
}

GainKnobSlider::~GainKnobSlider() = default;

void GainKnobSlider::setMinValue(double value) {
    VelloraKnobSlider::setMinValue(value);
    setupRotation();
}

void GainKnobSlider::setMaxValue(double value) {
    VelloraKnobSlider::setMaxValue(value);
    setupRotation();
}

// The gap of 3π/4 leaves 5π/4 of travel, and the rotation offsets the place of 0 within it. A
// range of -20 to 20 has 0 at fraction 0.5, giving rotation 0; -30 to 10 has it at 0.75, giving
// -5π/16. An empty range uses fraction 0 to avoid dividing by zero.
void GainKnobSlider::setupRotation() {
    setGapArcSize(3 * kPi / 4);
    const double span = maxValue() - minValue();
    const double fraction = span != 0 ? (0 - minValue()) / span : 0;
    setRotation(5 * kPi / 8 - 5 * kPi / 4 * fraction);
}

void GainKnobSlider::awakeFromNib() {
    setNumberOfTickMarks(kTickMarks);
}

QAction* GainKnobSlider::gainValueMenuItemForValue(double value) {
    auto* item = new QAction(CVNPlaybackParams::stringForParamType(8, float(value), false, 0, 1, 0), this);
    // The exact value travels in the action's data, so the formatted text is never parsed back.
    item->setData(value);
    connect(item, &QAction::triggered, this, [this, item] { gainValueMenuItemSelected(item); });
    return item;
}

void GainKnobSlider::gainValueMenuItemSelected(QAction* item) {
    if (item)
        doSetValue(item->data().toDouble());
}

std::unique_ptr<SetGainWindowController> GainKnobSlider::makeGainSheet() const {
    auto sheet = std::make_unique<SetGainWindowController>();
    // The key path is handed over when the sheet is built, so it must be set on the knob
    // beforehand.
    sheet->setGainKeyPath(m_gainKeyPath);
    return sheet;
}

void GainKnobSlider::setGainMenuItemSelected() {
    auto sheet = makeGainSheet();
    sheet->setAudioPlaybackController(AudioPlaybackController::sharedAudioPlaybackController());
    sheet->showWindowAsModalSheetFromWindow(appkit::Window::mainWindow());
}
