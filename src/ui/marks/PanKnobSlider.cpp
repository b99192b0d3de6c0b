/*
 * Adds a pan mode and a context menu to the base knob. A mode picked in the menu goes through
 * doSetPanMode: with a live "panMode" binding it is written to the bound object and comes back
 * through the binding's callback into setPanMode, otherwise setPanMode is called directly.
 * setPanMode is the one place that stores the mode, updates the check marks and emits the signal.
 * The pan value itself stays with the base knob, which the centre, left and right items and the
 * other bindings use.
 */
#include "ui/marks/PanKnobSlider.h"

#include "model/CVNPlaybackParams.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Bindings.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/MacValueEntrySheets.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QMenu>

namespace {
QString localizedText(const char* text) {
    return platform::localizedString(QString::fromUtf8(text));
}
} // namespace

// A null controller is replaced by the shared one. The member is a weak pointer, so
// playbackController() can return null later and its users have to allow for that.
PanKnobSlider::PanKnobSlider(QWidget* parent, std::shared_ptr<AudioPlaybackController> controller)
    : VelloraKnobSlider(parent),
      m_playbackController(controller ? controller : AudioPlaybackController::sharedAudioPlaybackController()) {
    setObjectName(QStringLiteral("PanKnobSlider"));
    setKnobSliderType(QStringLiteral("pan"));
    setMinValue(-1);
    setMaxValue(1);
    setValueToSnapTo(0.0);
    setValueToSnapThreshold(QSizeF(kSnapThreshold, kSnapThreshold));
    setAltIncrementValue(0.1);
    // Reads m_panMode when the text is made, so a later mode change needs no new formatter.
    setValueFormatter([this](double value) {
        return CVNPlaybackParams::stringForParamType(3, float(value), false, 0, 1, m_panMode);
    });
    // Values of the bound object arrive here. Nil has no integer form and takes the nil route,
    // which sets mode 0.
    m_panModeBinding = CVNBindingManager::bindingManagerForParent(
        this, {"panMode"}, {}, [this](QObject*, const QString& key, const QVariant& value) {
            if (platform::isNilOrNull(value))
                setNilValueForKey(key);
            else
                setPanMode(value.toInt());
        });

    auto* menu = new QMenu(localizedText("Pan"), this);
    menu->setObjectName(QStringLiteral("panMenu"));
    connect(menu->addAction(localizedText("Center")), &QAction::triggered, this, [this] { centerMenuItemSelected(); });
    connect(menu->addAction(localizedText("Left")), &QAction::triggered, this, [this] { leftMenuItemSelected(); });
    connect(menu->addAction(localizedText("Right")), &QAction::triggered, this, [this] { rightMenuItemSelected(); });
    connect(menu->addAction(localizedText("Set Pan...")), &QAction::triggered, this,
            [this] { setPanMenuItemSelected(); });
    // The separator and mode items are made now but stay out of the menu until
    // setShowEffects(true). The knob is their parent, so they outlive being removed from the menu.
    m_effectsSeparator = new QAction(this);
    m_effectsSeparator->setSeparator(true);
    const auto c = playbackController();
    QStringList names;
    for (const QVariant& mode : c ? c->panModes() : QVariantList())
        names.append(mode.toMap().value(QStringLiteral("name")).toString());
    // Without a controller the modes are the data model's own.
    if (names.isEmpty())
        for (int mode = 0; mode <= 2; ++mode)
            names.append(CVNPlaybackParams::stringForPanMode(mode));
    // An item's position is its mode number, so the controller's list has to be ordered by mode:
    // the third name carries 2.
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto* item = new QAction(names[i], this);
        item->setCheckable(true);
        item->setData(int(i));
        connect(item, &QAction::triggered, this, [this, item] { panModeMenuItemSelected(item); });
        m_panModeMenuItems.append(item);
    }
    setMenu(menu);
}

// The binding's callback captures this, so the binding must end before the knob goes.
PanKnobSlider::~PanKnobSlider() {
    m_panModeBinding->unbindAll();
}

// The early return keeps an unchanged mode from emitting panModeChanged again.
void PanKnobSlider::setPanMode(int mode) {
    if (mode == m_panMode)
        return;
    m_panMode = mode;
    setPanModeMenuStates();
    emit panModeChanged(mode);
}

void PanKnobSlider::setPanModeMenuStates() {
    for (QAction* item : m_panModeMenuItems)
        item->setChecked(item->data().toInt() == m_panMode);
}

// QMenu::removeAction only takes an action out without deleting it, so the same objects can be
// shown and hidden repeatedly. The check marks are refreshed on showing.
void PanKnobSlider::setShowEffects(bool show) {
    if (show == m_showEffects)
        return;
    m_showEffects = show;
    if (QMenu* m = menu()) {
        if (show) {
            m->addAction(m_effectsSeparator);
            m->addActions(m_panModeMenuItems);
            setPanModeMenuStates();
        } else {
            for (QAction* item : m_panModeMenuItems)
                m->removeAction(item);
            m->removeAction(m_effectsSeparator);
        }
    }
    emit showEffectsChanged(show);
}

void PanKnobSlider::panModeMenuItemSelected(QAction* item) {
    // A missing item or a number outside 0 to 2 falls back to mode 0; a fourth entry, carrying 3,
    // would select 0.
    int mode = item ? item->data().toInt() : 0;
    if (mode < 0 || mode > 2)
        mode = 0;
    doSetPanMode(mode);
}

void PanKnobSlider::doSetPanMode(int mode) {
    const QVariantMap info = m_panModeBinding->infoForBinding(QStringLiteral("panMode"));
    const platform::ObjectPtr object = info.value(platform::kObservedObjectKey).value<platform::ObjectPtr>();
    const QString keyPath = info.value(platform::kObservedKeyPathKey).toString();
    if (object && !keyPath.isEmpty()) {
        // The block holds the object weakly, so a pending write does not keep it alive and is
        // dropped once it is gone.
        const std::weak_ptr<platform::Object> weak = object;
        cvnPerformBlock(object, [weak, keyPath, mode] {
            if (const auto strong = weak.lock())
                strong->setValueForKeyPath(QVariant::fromValue(uint(mode)), keyPath);
        });
        return;
    }
    setPanMode(mode);
}

std::unique_ptr<SetPanWindowController> PanKnobSlider::makePanSheet() const {
    auto sheet = std::make_unique<SetPanWindowController>();
    sheet->setPanKeyPath(m_panKeyPath);
    sheet->setAudioPlaybackController(playbackController());
    return sheet;
}

void PanKnobSlider::setPanMenuItemSelected() {
    // The temporary owner lives until the end of this statement, so the sheet is destroyed as soon
    // as the call returns.
    makePanSheet()->showWindowAsModalSheetFromWindow(appkit::Window::mainWindow());
}

bool PanKnobSlider::bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
                         const QVariantMap& options) {
    // The mode's manager is asked first; the base knob is tried only when that returns false.
    return m_panModeBinding->bind(binding, object, keyPath, options) ||
           VelloraKnobSlider::bind(binding, object, keyPath, options);
}

bool PanKnobSlider::unbind(const QString& binding) {
    return m_panModeBinding->unbind(binding) || VelloraKnobSlider::unbind(binding);
}

QVariantMap PanKnobSlider::infoForBinding(const QString& binding) const {
    if (binding == QLatin1String("panMode"))
        return m_panModeBinding->infoForBinding(binding);
    return VelloraKnobSlider::infoForBinding(binding);
}

QStringList PanKnobSlider::exposedBindings() const {
    const QStringList base = {"value",
                              "enabled",
                              "editable",
                              "handleEnabledColor",
                              "handleAdjustedColor",
                              "handleDisabledColor",
                              "bezelEnabledColor",
                              "bezelDisabledColor",
                              "valueDefault"};
    return m_panModeBinding->exposedBindingsWithSuperBindings(&base);
}

void PanKnobSlider::setNilValueForKey(const QString& key) {
    if (key == QLatin1String("panMode"))
        setPanMode(0);
    else if (key == QLatin1String("showEffects"))
        setShowEffects(false);
}
