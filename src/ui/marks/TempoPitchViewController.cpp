/*
 * Builds the tempo and pitch pane and ties its controls to the playback controller. makeView
 * creates the widgets and menus; loadView then makes the colour transformers and calls setupWheel
 * and setupKnobs, which need both. After that data flows mainly through bindings: the wheels show
 * the controller's output values, the knobs its parameter objects, and Morphcue flags decide
 * whether a control is usable. Menu presets write to the parameter objects instead of to the
 * wheels. Without a controller the pane is still built, but its wheels and knobs stay unbound. The
 * destructor ends the observations and the wheel bindings.
 */
#include "ui/marks/TempoPitchViewController.h"

#include "app/AppController.h"
#include "app/AppShellPanes.h"
#include "artwork/CVNIconDrawings.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/Bindings.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/MacValueEntrySheets.h"
#include "ui/marks/MarksPanels.h"
#include "ui/marks/PanKnobSlider.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNToolkitTransformers.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/VelloraMacButton.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace {

QString tr(const QString& english) {
    return platform::localizedString(english, {}, english);
}

// Key paths from the playback controller to the flags of the current item. Tempo and pitch feed
// the wheels' "enabled2" binding; file gain and file pan drive the colours and the enabled state
// of the two music knobs.
const QString kMorphcueTempo = QStringLiteral("currentItemLocalData.morphcueChangedParamTempo");
const QString kMorphcuePitch = QStringLiteral("currentItemLocalData.morphcueChangedParamPitch");
const QString kMorphcueFileGain = QStringLiteral("currentItemLocalData.morphcueChangedParamFileGain");
const QString kMorphcueFilePan = QStringLiteral("currentItemLocalData.morphcueChangedParamFilePan");

// Wraps a transformer in the options map that bind expects, so that the bound value passes through
// it on its way to the control.
QVariantMap withTransformer(const platform::ValueTransformerPtr& transformer) {
    return {{platform::kValueTransformerBindingOption, QVariant::fromValue(transformer)}};
}

QLabel* caption(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    // The window text of the desktop's scheme: a fixed grey would vanish on a dark pane.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

} // namespace

TempoPitchViewController::TempoPitchViewController() {
    setTitle(QStringLiteral("TempoPitchViewController"));
}

// Reads the wheel members directly: the accessors would create a wheel just to unbind it when the
// view was never loaded. Each exposed binding is released by name.
TempoPitchViewController::~TempoPitchViewController() {
    for (const auto& kvo : m_kvos)
        kvo->removeObservation();
    for (const auto& wheel : {m_tempoSliderViewController, m_pitchSliderViewController})
        if (wheel)
            for (const QString& key : CVNMacScrollSliderViewController::exposedBindings())
                wheel->unbind(key);
}

// Gives null when there is no controller or it is of another class. Presets and bindings then do
// nothing, while the pan knobs fall back to the shared controller in their constructor.
std::shared_ptr<AudioPlaybackController> TempoPitchViewController::playback() {
    return std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
}

// Made on first request and kept, so callers before and after loadView get the same wheel, and
// setupWheel configures that one.
CVNMacScrollSliderViewController::Ptr TempoPitchViewController::tempoSliderViewController() {
    if (!m_tempoSliderViewController)
        m_tempoSliderViewController = CVNMacScrollSliderViewController::make();
    return m_tempoSliderViewController;
}

CVNMacScrollSliderViewController::Ptr TempoPitchViewController::pitchSliderViewController() {
    if (!m_pitchSliderViewController)
        m_pitchSliderViewController = CVNMacScrollSliderViewController::make();
    return m_pitchSliderViewController;
}

QAbstractButton* TempoPitchViewController::showAndHideTunesAreaButton() const {
    return m_showAndHideTunesAreaButton;
}

// Changes in percent relative to normal speed, not speeds: 0 is the original tempo, -95 is 5 % and
// 150 is 250 %. They all lie inside the wheel's range of -95 to 300.
const QList<float>& TempoPitchViewController::tempoPresets() {
    static const QList<float> presets = {-95, -75, -50, -25, 0, 25, 50, 75, 100, 125, 150};
    return presets;
}

// Semitones up or down, all within the pitch wheel's range of -24.9 to 24.9.
const QList<float>& TempoPitchViewController::pitchPresets() {
    static const QList<float> presets = {-24, -12, -6, 0, 6, 12, 24};
    return presets;
}

// Writes to the parameter object that currently supplies the tempo and leaves the wheel alone,
// whose value is bound to the controller's outputTempoChange. The block captures params by value,
// so it does not depend on this pane.
void TempoPitchViewController::tempoPresetSelected(float tempoChange) {
    auto controller = playback();
    const auto params = controller ? controller->tempoPlaybackParams() : nullptr;
    if (params)
        cvnPerformBlock(params, [params, tempoChange] { params->setTempoAsFloat(tempoChange); });
}

// Works like tempoPresetSelected, but on the object that supplies the pitch, which the controller
// hands out separately.
void TempoPitchViewController::pitchPresetSelected(float semitones) {
    auto controller = playback();
    const auto params = controller ? controller->pitchPlaybackParams() : nullptr;
    if (params)
        cvnPerformBlock(params, [params, semitones] { params->setPitchAsFloat(semitones); });
}

void TempoPitchViewController::setTempoMenuSelected() {
    SetTempoWindowController::runModalSheet(nullptr, playback());
}

void TempoPitchViewController::setPitchMenuSelected() {
    SetPitchWindowController::runModalSheet(nullptr, playback());
}

// Acts as a switch between plain playback and mixing: mode 0 goes to 2, and 2 goes back to
// whatever the controller held before. Any other mode is left alone. The button's check mark is
// set from the mode in the block that loadView installs.
void TempoPitchViewController::blendlineButtonPressed() {
    auto controller = playback();
    if (!controller)
        return;
    if (controller->mode() == 0)
        controller->setMode(2);
    else if (controller->mode() == 2)
        controller->returnToPreviousMode();
}

// Creates widgets, menus and click handlers only; ranges and bindings follow in loadView. The
// containers, knobs and menus assigned here must exist before setupWheel and setupKnobs use them.
QWidget* TempoPitchViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("TempoPitchViewController"));
    view->setAccessibleName(tr("Tempo and Pitch"));
    view->setBackgroundColorForPalette(&AppColors::subToolbarBackgroundColor);
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    auto container = [view](const QString& name, const QString& accessible) {
        auto* box = new QWidget(view);
        box->setObjectName(name);
        box->setAccessibleName(accessible);
        box->setMinimumHeight(28);
        return box;
    };
    m_tempoSliderContainerView = container(QStringLiteral("tempoSliderContainerView"), tr("Tempo Wheel"));
    m_pitchSliderContainerView = container(QStringLiteral("pitchSliderContainerView"), tr("Pitch Wheel"));
    // The wheels' own texts ("x" for the speed, "semi" for the pitch) name them.
    auto* wheels = new QHBoxLayout;
    wheels->setSpacing(10);
    wheels->addWidget(m_tempoSliderContainerView, 1);
    wheels->addWidget(m_pitchSliderContainerView, 1);
    grid->addLayout(wheels, 0, 0);

    // Takes the knob as auto and returns the same pointer type, so one helper serves both knob
    // classes and the result fits the typed members without a cast.
    auto knob = [](auto* k, const QString& name, const QString& accessible) {
        k->setObjectName(name);
        k->setAccessibleName(accessible);
        k->setToolTip(accessible);
        // The knob keeps the size its dial and tick marks are drawn for.
        return k;
    };
    m_musicGainKnobSlider = knob(new GainKnobSlider(view), QStringLiteral("musicGainKnobSlider"), tr("Music Gain"));
    m_musicPanKnobSlider =
        knob(new PanKnobSlider(view, playback()), QStringLiteral("musicPanKnobSlider"), tr("Music Pan"));
    m_inputGainKnobSlider =
        knob(new GainKnobSlider(view), QStringLiteral("inputGainKnobSlider"), tr("Line Input Gain"));
    m_inputPanKnobSlider =
        knob(new PanKnobSlider(view, playback()), QStringLiteral("inputPanKnobSlider"), tr("Line Input Pan"));
    m_blendlineButton = makePaneButton(view, QStringLiteral("blendlineButton"), tr("Blendline"),
                                       QStringLiteral("labelMic"), QStringLiteral("square"), QSize(36, 28));
    // Checkable, because the pressed look stands for the mixing mode and not just for a click.
    m_blendlineButton->setCheckable(true);
    m_blendlineButton->setEnableDrawingOfBezelOnState(true);
    m_showAndHideTunesAreaButton =
        makePaneButton(view, QStringLiteral("showAndHideTunesAreaButton"), tr("Show or Hide the Library"),
                       QStringLiteral("labelSongs"), QStringLiteral("square"), QSize(36, 28));
    auto* knobs = new QHBoxLayout;
    knobs->setSpacing(4);
    knobs->addWidget(caption(view, tr("Music")));
    knobs->addWidget(m_musicGainKnobSlider);
    knobs->addWidget(m_musicPanKnobSlider);
    knobs->addStretch(1);
    knobs->addWidget(m_blendlineButton);
    knobs->addStretch(1);
    knobs->addWidget(caption(view, tr("Input")));
    knobs->addWidget(m_inputGainKnobSlider);
    knobs->addWidget(m_inputPanKnobSlider);
    knobs->addSpacing(6);
    knobs->addWidget(m_showAndHideTunesAreaButton);
    grid->addLayout(knobs, 1, 0);

    // The preset menus, as the interface file holds them.
    m_tempoMenu = new QMenu(view);
    m_tempoMenu->setObjectName(QStringLiteral("tempoMenu"));
    for (float change : tempoPresets()) {
        // Adding 100 turns the change into the speed shown: -95 reads "5 %" and 25 reads "125 %".
        // The object name pads the same number to three digits, giving tempo005MenuItem and
        // tempo125MenuItem.
        QAction* item = m_tempoMenu->addAction(QStringLiteral("%1 %").arg(int(change + 100)));
        item->setObjectName(QStringLiteral("tempo%1MenuItem").arg(int(change + 100), 3, 10, QLatin1Char('0')));
        // The view is the connection's context object, so the handler is disconnected when the
        // view is destroyed.
        QObject::connect(item, &QAction::triggered, view, [this, change] { tempoPresetSelected(change); });
    }
    m_tempoMenu->addSeparator();
    QObject::connect(m_tempoMenu->addAction(tr("Set Tempo…")), &QAction::triggered, view,
                     [this] { setTempoMenuSelected(); });
    m_pitchMenu = new QMenu(view);
    m_pitchMenu->setObjectName(QStringLiteral("pitchMenu"));
    for (float semitones : pitchPresets()) {
        // Only positive values need a sign added: 6 reads "+6 semitones", while -12 brings its own
        // minus. Zero gets a text of its own.
        QAction* item = m_pitchMenu->addAction(
            semitones == 0
                ? tr("No Pitch Change")
                : QStringLiteral("%1%2 semitones").arg(semitones > 0 ? QStringLiteral("+") : QString()).arg(semitones));
        QObject::connect(item, &QAction::triggered, view, [this, semitones] { pitchPresetSelected(semitones); });
    }
    m_pitchMenu->addSeparator();
    QObject::connect(m_pitchMenu->addAction(tr("Set Pitch…")), &QAction::triggered, view,
                     [this] { setPitchMenuSelected(); });

    QObject::connect(m_blendlineButton, &QAbstractButton::clicked, view, [this] { blendlineButtonPressed(); });
    // The library's visibility belongs to the main window controller, so the button just flips it
    // there and does nothing when there is none.
    QObject::connect(m_showAndHideTunesAreaButton, &QAbstractButton::clicked, view, [] {
        if (auto app = mainWindowControllerOfPanes())
            app->setShowTunesList(!app->showTunesList());
    });
    return view;
}

// The order matters: the base class loads the view first, and each transformer is made before the
// setup step that puts it into a binding.
void TempoPitchViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // Blendline follows the player's mode: usable in plain playback and while mixing, not while exporting.
    setAudioPlaybackControllerModeChangedBlock(cvnBlock<Pane, int32_t>([](Pane pane, int32_t mode) {
        auto& me = static_cast<TempoPitchViewController&>(pane);
        if (!me.m_blendlineButton)
            return;
        // Modes 0 and 2 enable the button and check it for 2 only. Other modes up to 4 disable it
        // but leave the check mark as it was, and a mode above 4 changes nothing.
        if (mode == 0 || mode == 2) {
            me.m_blendlineButton->setEnabled(true);
            me.m_blendlineButton->setChecked(mode == 2);
        } else if (mode <= 4) {
            me.m_blendlineButton->setEnabled(false);
        }
    }));
    m_textTransformer = std::make_shared<EnabledBoolToControlTextColor>();
    m_textTransformer->setEnabledTextColor(XXAppColors::morphcueLightColor());
    m_textTransformer->setDisabledTextColor(CVNColor::cvnColorWithWhite(1.0, 0.5));
    setupWheel(tempoSliderViewController(), m_tempoSliderContainerView, true);
    setupWheel(pitchSliderViewController(), m_pitchSliderContainerView, false);
    m_knobHandleTransformer = std::make_shared<EnabledBoolToControlTextColor>();
    m_knobHandleTransformer->setEnabledTextColor(XXAppColors::morphcueLightColor());
    m_knobBezelTransformer = std::make_shared<EnabledBoolToControlTextColor>();
    // The alpha is lowered on a local copy, so the handle colour set above keeps its own opacity.
    QColor bezel = XXAppColors::morphcueLightColor();
    bezel.setAlphaF(0.8f);
    m_knobBezelTransformer->setEnabledTextColor(bezel);
    setupKnobs();
}

// Configures either wheel, with the flag choosing units, texts, icons and key paths. The view is
// placed and named first, then range and formatting are set, then the bindings are made. It relies
// on makeView's menus and on m_textTransformer.
void TempoPitchViewController::setupWheel(const CVNMacScrollSliderViewController::Ptr& wheel, QWidget* container,
                                          bool tempo) {
    auto controller = playback();
    CVNViewEnhancements::addAutoLayoutSubview(container, wheel->view());
    // Pinned views do not size their container: it takes the wheel's smallest size itself.
    container->setMinimumSize(wheel->view()->minimumSizeHint());
    wheel->view()->setObjectName(tempo ? QStringLiteral("tempoSlider") : QStringLiteral("pitchSlider"));
    logPositionWhenShown(wheel->view());
    wheel->setRightClickMenu(tempo ? m_tempoMenu : m_pitchMenu);
    // Tempo counts percent of change, so -95 to 300 covers 5 % to 400 % of normal speed; pitch
    // counts semitones.
    wheel->setValueRange(tempo ? CVNRange{-95, 300} : CVNRange{-24.9, 24.9});
    // Tempo moves in whole percents and pitch in hundredths of a semitone. The buttons take larger
    // steps, 5 percent or 1 semitone, and only the tempo wheel turns on button snapping.
    wheel->setIndentPrecision(tempo ? 1 : 0.01);
    wheel->setValueRounding(tempo ? 1 : 0.01);
    wheel->setIncrementValue(tempo ? 5 : 1);
    wheel->setIncrementValueButtonSnap(tempo);
    const QString what = tempo ? QStringLiteral("Tempo") : QStringLiteral("Pitch");
    // The sentence is put together before it is looked up, so the string table needs whole entries
    // such as "Increment Tempo" and "Increment Pitch", not the pattern with its placeholder.
    const QString increment = tr(QStringLiteral("Increment %1").arg(what));
    const QString decrement = tr(QStringLiteral("Decrement %1").arg(what));
    wheel->incrementButton()->setToolTip(increment);
    wheel->decrementButton()->setToolTip(decrement);
    wheel->setToolTipForScrollView(tr(QStringLiteral("Adjust %1 by dragging the wheel").arg(what.toLower())));
    wheel->scrollingContentView()->setAccessibleName(what);
    wheel->scrollingContentView()->setAccessibleDescription(
        tr(QStringLiteral("Adjust %1 with the arrow keys or by dragging the wheel").arg(what.toLower())));
    const QString name = tempo ? QStringLiteral("tempo wheel") : QStringLiteral("pitch wheel");
    // Formatting also feeds the trace, and this may run often for the same number; logShownValue
    // drops repeats. The captured name keeps the two wheels' last texts apart.
    wheel->setNumberFormatted([this, tempo, name](double value) {
        const QString text = tempo ? CVNPlaybackParams::stringFromTempo(float(value), false, 0, 1)
                                   : CVNPlaybackParams::stringFromPitch(float(value), false, 0, 1);
        logShownValue(name, text);
        return text;
    });
    if (controller) {
        if (const auto defaults = controller->defaultPlaybackParams())
            wheel->bind(QStringLiteral("valueDefault"), defaults,
                        tempo ? QStringLiteral("tempo") : QStringLiteral("pitch"));
        // Two separate conditions: "enabled" is true while an item is loaded, and "enabled2" is
        // true unless a Morphcue change drives this parameter. A nil flag counts as not driven, so
        // the absence of an item has to be caught by the first one.
        wheel->bind(QStringLiteral("enabled"), controller, QStringLiteral("currentItemLocalData"),
                    withTransformer(marksPanelsIsNotNilTransformer()));
        wheel->bind(QStringLiteral("enabled2"), controller, tempo ? kMorphcueTempo : kMorphcuePitch,
                    withTransformer(marksPanelsNegateBooleanTransformer()));
        // Turns the controller's morphcue value into the number's colour while the wheel is
        // disabled, using the two colours loadView gave the transformer.
        wheel->bind(QStringLiteral("numberDisabledColor"), controller, QStringLiteral("morphcue"),
                    withTransformer(m_textTransformer));
    }
    if (!tempo) {
        wheel->incrementButton()->setDefaultImageDrawFunction(DrawIconSharp);
        wheel->decrementButton()->setDefaultImageDrawFunction(DrawIconFlat);
        wheel->decrementButton()->setLeftInset(1);
        wheel->incrementButton()->setRightInset(1);
    } else {
        wheel->incrementButton()->setDefaultImageDrawFunction(DrawIconPlus);
        wheel->decrementButton()->setDefaultImageDrawFunction(DrawIconMinus);
    }
    wheel->incrementButton()->setAccessibleName(increment);
    wheel->incrementButton()->setAccessibleDescription(increment);
    wheel->decrementButton()->setAccessibleName(decrement);
    wheel->decrementButton()->setAccessibleDescription(decrement);
    wheel->view()->setAccessibleName(tempo ? tr("Tempo") : tr("Pitch"));
    if (QLabel* shown = wheel->valueTextField())
        shown->setAccessibleName(tempo ? tr("Tempo") : tr("Pitch"));
    // Bound last, so a value the binding delivers already meets the range, rounding and formatter
    // set above.
    if (controller)
        wheel->bind(QStringLiteral("value"), controller,
                    tempo ? QStringLiteral("outputTempoChange") : QStringLiteral("outputPitchSemiTones"));
}

// Puts what differs between the four knobs into a table and runs one loop over it. Gain and pan
// knobs get their own range and formatter; the bindings after that are shared, apart from the
// Morphcue part.
void TempoPitchViewController::setupKnobs() {
    auto controller = playback();
    const auto defaults = controller ? controller->defaultPlaybackParams() : nullptr;
    struct Knob {
        VelloraKnobSlider* knob;
        QString morphcueFlag; // empty: no Morphcue change drives it
        QString defaultKey;
        QString valueKeyPath;
        // Both pan mode fields are read for pan knobs only and stay empty for gain. The key path
        // is bound to the knob, which can write to it; the plain key is only observed, for the
        // formatter.
        QString panModeKeyPath;
        QString panModeKey;
    };
    const Knob knobs[] = {
        {m_musicGainKnobSlider,
         kMorphcueFileGain,
         QStringLiteral("fileGainDb"),
         QStringLiteral("mediaGainPlaybackParams.fileGainDb"),
         {},
         {}},
        {m_musicPanKnobSlider, kMorphcueFilePan, QStringLiteral("filePan"),
         QStringLiteral("mediaPanPlaybackParams.filePan"),
         QStringLiteral("mediaPanModePlaybackParams.filePanModeCombined"), QStringLiteral("mediaPanMode")},
        {m_inputGainKnobSlider,
         {},
         QStringLiteral("lineGainDb"),
         QStringLiteral("inputGainPlaybackParams.lineGainDb"),
         {},
         {}},
        {m_inputPanKnobSlider,
         {},
         QStringLiteral("linePan"),
         QStringLiteral("inputPanPlaybackParams.linePan"),
         QStringLiteral("inputPanModePlaybackParams.linePanModeCombined"),
         QStringLiteral("inputPanMode")},
    };
    for (const Knob& k : knobs) {
        if (!k.knob)
            continue;
        if (auto* gain = qobject_cast<GainKnobSlider*>(k.knob)) {
            gain->setMinValue(-96);
            gain->setMaxValue(24);
            gain->awakeFromNib();
            gain->setGainKeyPath(k.valueKeyPath);
            auto formatter = std::make_shared<CVNGainFormatter>(controller);
            // The formatter is told whether it serves the music file or the line input; only the
            // music knob gets true.
            formatter->setFile(gain == m_musicGainKnobSlider);
            gain->setValueFormatter([formatter](double v) { return formatter->stringForObjectValue(v); });
        } else if (auto* pan = qobject_cast<PanKnobSlider*>(k.knob)) {
            pan->setMinValue(-1);
            pan->setMaxValue(1);
            // Eleven marks with one at each end of -1 to 1 stand 0.2 apart, which puts the sixth
            // on the centre.
            pan->setNumberOfTickMarks(11);
            pan->setPanKeyPath(k.valueKeyPath);
            auto formatter = std::make_shared<CVNPanFormatter>(controller);
            formatter->setFile(pan == m_musicPanKnobSlider);
            (pan == m_musicPanKnobSlider ? m_musicPanFormatter : m_inputPanFormatter) = formatter;
            // Replaces the formatter the knob's constructor installed. The lambda shares
            // ownership, so the formatter lives as long as the knob uses it.
            pan->setValueFormatter([formatter](double v) { return formatter->stringForObjectValue(v); });
            if (controller) {
                pan->bind(QStringLiteral("panMode"), controller, k.panModeKeyPath);
                const std::weak_ptr<CVNPanFormatter> weakFormatter = formatter;
                // The initial option reports the present mode too, so the formatter is right
                // before the first change. The observer holds the formatter weakly and does
                // nothing once it is gone; the observation itself ends in the destructor.
                m_kvos.append(CVNKeyValueObserver::addKvoWithObject(
                    controller, shared_from_this(), k.panModeKey,
                    platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
                    CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                    [weakFormatter](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                    const platform::KeyValueChange& change) {
                        if (auto f = weakFormatter.lock())
                            f->setOption(change.newValue.toInt());
                    }));
            }
        }
        if (defaults)
            k.knob->bind(QStringLiteral("valueDefault"), defaults, k.defaultKey);
        // Without a controller the knob keeps its range and formatter but gets no bindings or
        // observers.
        if (!controller)
            continue;
        if (!k.morphcueFlag.isEmpty()) {
            // A Morphcue change that drives the parameter takes the knob away from the user and colours it.
            k.knob->bind(QStringLiteral("handleDisabledColor"), controller, k.morphcueFlag,
                         withTransformer(m_knobHandleTransformer));
            k.knob->bind(QStringLiteral("bezelDisabledColor"), controller, k.morphcueFlag,
                         withTransformer(m_knobBezelTransformer));
            // The view's widget tree owns the knob and may delete it while the observation is
            // still registered; the guard then turns null. The flag is inverted: true disables the
            // knob, and false or an absent value enables it.
            QPointer<VelloraKnobSlider> guard(k.knob);
            m_kvos.append(CVNKeyValueObserver::addKvoWithObject(
                controller, shared_from_this(), k.morphcueFlag,
                platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
                CVNKeyValueObserverBlockMethodMainAsync, nullptr,
                [guard](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                        const platform::KeyValueChange& change) {
                    if (guard)
                        guard->setEnabled(!change.newValue.toBool());
                }));
        }
        // Comes after range and formatter for the same reason as with the wheels.
        k.knob->bind(QStringLiteral("value"), controller, k.valueKeyPath);
    }
}

// Keeps the last text per name, so the sequence "100 %", "100 %", "105 %" logs two lines. An
// absent entry compares equal to an empty text, so an empty first text is not logged.
void TempoPitchViewController::logShownValue(const QString& name, const QString& text) {
    // What the wheels show, once per new text (the scenario test reads it).
    if (m_lastLoggedText.value(name) == text)
        return;
    m_lastLoggedText.insert(name, text);
    // Passing both arguments in one call fills the placeholders in a single pass, so a percent
    // sign in the shown text cannot be mistaken for one.
    CVNTrace(QStringLiteral("The %1 shows %2").arg(name, text));
}
