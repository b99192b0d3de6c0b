/*
 * Builds the sheet that edits a song's loop trainer and keeps it in step with the song. The window
 * controller creates the settings controller and gives it the playback controller, which loading
 * the view reads. Loading equips the controls with formatters and placeholders, then binds them by
 * key to one song object: edits go into the song, and its changes come back through observers to
 * the fields, sliders, count labels and pop-up. Unset counts, tempos and switches are written to
 * the song before binding, so the sheet and the stored values agree. Teardown releases the
 * bindings and observations.
 */
#include "ui/marks/MacLoopTrainerSettingsViewController.h"

#include "app/AppShellPanes.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/Bindings.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNBoundSlider.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "ui/marks/MacMarksControlBindings.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "utilities/CVNPerformBlock.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

namespace {

// The English text goes in both as the first argument and as the last, so call sites write it
// once.
QString tr(const QString& english) {
    return platform::localizedString(english, {}, english);
}

// Keys of the song object, shared by the bindings, the observers and the stored defaults. They are
// plain strings looked up at run time, so a misspelt key is not caught by the compiler.
const QString kStartTempo = QStringLiteral("loopTrainerStartTempo");
const QString kEndTempo = QStringLiteral("loopTrainerEndTempo");
const QString kRepeatStep = QStringLiteral("loopTrainerRepeatStepAsNumber");
const QString kNumLoops = QStringLiteral("loopTrainerNumLoops");
const QString kEndAction = QStringLiteral("loopTrainerEndAction");
const QString kStartPitch = QStringLiteral("loopTrainerStartPitch");
const QString kEndPitch = QStringLiteral("loopTrainerEndPitch");
const QString kTempoOn = QStringLiteral("loopTrainerTempoEnabled");
const QString kPitchOn = QStringLiteral("loopTrainerPitchEnabled");

// What the tempo fields show while the song keeps no tempo: half speed to the song's own speed.
constexpr double kStartTempoUnset = -50, kEndTempoUnset = 0;

// Repeats per step and number of steps, and what an unset value shows.
constexpr double kRepeatsMin = 1, kRepeatsMax = 16, kRepeatsUnset = 1;
constexpr double kStepsMin = 1, kStepsMax = 20, kStepsUnset = 10;

} // namespace

MacLoopTrainerSettingsViewController::MacLoopTrainerSettingsViewController() {
    setTitle(QStringLiteral("MacLoopTrainerSettingsViewController"));
}

// Runs the unbinding half of bindControls, which returns before it reaches shared_from_this();
// that call would throw here, as no shared owner is left during destruction.
MacLoopTrainerSettingsViewController::~MacLoopTrainerSettingsViewController() {
    // The end action's observation has a member of its own and bindControls(false) does not touch
    // it, so it is released here. It is null when no song was found to bind.
    if (m_loopTrainerEndActionKvo)
        m_loopTrainerEndActionKvo->removeObservation();
    bindControls(false);
}

// Fetched on first use and kept in the member; an empty list is not remembered as an answer and is
// asked for again at the next call.
QStringList MacLoopTrainerSettingsViewController::endActionDescriptions() {
    if (m_endActionDescriptions.isEmpty())
        m_endActionDescriptions = CVNMediaItemLocalData::loopTrainerEndActionDescriptions();
    return m_endActionDescriptions;
}

// Takes the song's end action into the pop-up and its tooltip. The index is checked separately
// against the descriptions and against the pop-up's items, as the two lists come from different
// calls. A stored 7 shows as entry 0, while the song keeps its 7.
void MacLoopTrainerSettingsViewController::setEndActionToolTip(int endAction) {
    const QStringList descriptions = endActionDescriptions();
    // A stored action outside the four known ones reads as the first: the trainer goes on looping.
    m_endActionToolTip = descriptions.value(endAction >= 0 && endAction < descriptions.size() ? endAction : 0);
    if (m_endActionPopUp) {
        m_endActionPopUp->setToolTip(m_endActionToolTip);
        // Without the blocker, setting the index would emit currentIndexChanged, and the handler
        // connected in bindControls would write the shown index back into the song, replacing an
        // unknown stored action with 0.
        QSignalBlocker quiet(m_endActionPopUp);
        m_endActionPopUp->setCurrentIndex(endAction >= 0 && endAction < m_endActionPopUp->count() ? endAction : 0);
    }
}

// Makes the controls and lays them out in rows, with no song involved: formatters and placeholders
// follow in loadView, values in bindControls. The widgets belong to the returned view by Qt
// parenting, so the members only watch them.
QWidget* MacLoopTrainerSettingsViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacLoopTrainerSettingsViewController"));
    view->setAccessibleName(tr("Loop Trainer Settings"));
    auto* form = new QFormLayout(view);
    form->setContentsMargins(0, 0, 0, 0);
    // The object name identifies the field in the widget tree; the accessible name is the
    // translated text, without the colon of the row's label.
    auto field = [view](const QString& name, const QString& accessible) {
        auto* f = new CVNFormattedTextField(view);
        f->setObjectName(name);
        f->setAccessibleName(accessible);
        f->setAlignment(Qt::AlignRight);
        f->setMinimumWidth(90);
        return f;
    };
    auto check = [view](const QString& name, const QString& title) {
        auto* box = new QCheckBox(title, view);
        box->setObjectName(name);
        box->setAccessibleName(title);
        return box;
    };
    m_tempoEnabledCheckBox = check(QStringLiteral("tempoEnabledCheckBox"), tr("Step the Tempo"));
    m_startTempoValueTextField = field(QStringLiteral("startTempoValueTextField"), tr("Start Tempo"));
    m_endTempoValueTextField = field(QStringLiteral("endTempoValueTextField"), tr("End Tempo"));
    m_pitchEnabledCheckBox = check(QStringLiteral("pitchEnabledCheckBox"), tr("Step the Pitch"));
    m_startPitchValueTextField = field(QStringLiteral("startPitchValueTextField"), tr("Start Pitch"));
    m_endPitchValueTextField = field(QStringLiteral("endPitchValueTextField"), tr("End Pitch"));
    form->addRow(QString(), m_tempoEnabledCheckBox);
    form->addRow(tr("Start Tempo:"), m_startTempoValueTextField);
    form->addRow(tr("End Tempo:"), m_endTempoValueTextField);
    form->addRow(QString(), m_pitchEnabledCheckBox);
    form->addRow(tr("Start Pitch:"), m_startPitchValueTextField);
    form->addRow(tr("End Pitch:"), m_endPitchValueTextField);
    // Makes a slider with its count label to the right and adds both as one form row. The label
    // comes back through the reference parameter, since bindControls later fills it from the song
    // and logSettings reads it.
    auto slider = [view, form](const QString& name, const QString& accessible, double min, double max,
                               QPointer<QLabel>& valueLabel) {
        // The third argument is the width of the range: 16 - 1 = 15 for the repeats, 20 - 1 = 19
        // for the steps.
        auto* s = new CVNBoundSlider(min, max, int(max - min), view);
        s->setObjectName(name);
        s->setAccessibleName(accessible);
        s->setMinimumWidth(160);
        auto* row = new QHBoxLayout;
        row->addWidget(s, 1);
        valueLabel = new QLabel(view);
        // Named after its slider, for example "stepRepeatSliderValue".
        valueLabel->setObjectName(name + QStringLiteral("Value"));
        valueLabel->setMinimumWidth(24);
        valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(valueLabel);
        form->addRow(accessible + QLatin1Char(':'), row);
        return s;
    };
    m_stepRepeatSlider =
        slider(QStringLiteral("stepRepeatSlider"), tr("Repeats per Step"), kRepeatsMin, kRepeatsMax, m_stepRepeatLabel);
    m_stepCountSlider =
        slider(QStringLiteral("stepCountSlider"), tr("Number of Steps"), kStepsMin, kStepsMax, m_stepCountLabel);
    // Whoever drives the window from outside finds the controls by the positions they are shown at.
    for (QWidget* control : {static_cast<QWidget*>(m_tempoEnabledCheckBox), static_cast<QWidget*>(m_pitchEnabledCheckBox),
                             static_cast<QWidget*>(m_startTempoValueTextField),
                             static_cast<QWidget*>(m_endTempoValueTextField), static_cast<QWidget*>(m_stepCountSlider),
                             static_cast<QWidget*>(m_stepRepeatSlider)})
        logPositionWhenShown(control);
    m_endActionPopUp = new QComboBox(view);
    m_endActionPopUp->setObjectName(QStringLiteral("endActionPopUp"));
    m_endActionPopUp->setAccessibleName(tr("When Finished"));
    // Filling an empty combo box moves its index from -1 to 0 and emits currentIndexChanged. The
    // handler is connected later, in bindControls, so this writes nothing to the song. The
    // position of a name in this list is the number stored as the end action.
    m_endActionPopUp->addItems(CVNMediaItemLocalData::loopTrainerEndActionNames());
    form->addRow(tr("When Finished:"), m_endActionPopUp);
    return view;
}

// Formatters and placeholders are set before bindControls, so the first bound values are already
// shown in their final format. The controls are used here without null checks, so makeView must
// have run by the time the base call returns.
void MacLoopTrainerSettingsViewController::loadView() {
    MacAudioBaseViewController::loadView();
    const auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    // Empty fields enter half speed and the song's own speed.
    m_startTempoFormatter = std::make_shared<CVNTempoFormatter>(controller);
    m_startTempoFormatter->setManualValueDefault(true);
    // The formatter's default is a speed factor, while the song's tempo and stringFromTempo use a
    // percentage offset: 0.5 * 100 - 100 = -50, the same as kStartTempoUnset. For the end tempo,
    // 1.0 gives 0. Change the factor, the placeholder and the constant together.
    m_startTempoFormatter->setValueDefault(0.5);
    m_startTempoValueTextField->setFormatter(m_startTempoFormatter);
    m_startTempoValueTextField->setPlaceholderText(CVNPlaybackParams::stringFromTempo(0.5f * 100 - 100, false, 0, 0));
    m_endTempoFormatter = std::make_shared<CVNTempoFormatter>(controller);
    m_endTempoFormatter->setManualValueDefault(true);
    m_endTempoFormatter->setValueDefault(1.0);
    m_endTempoValueTextField->setFormatter(m_endTempoFormatter);
    m_endTempoValueTextField->setPlaceholderText(CVNPlaybackParams::stringFromTempo(1.0f * 100 - 100, false, 0, 0));
    // The row's label names the value: the fields show the bare speed factor and semitones.
    m_startTempoFormatter->setControlNameStyle(0);
    m_endTempoFormatter->setControlNameStyle(0);
    // Loops over the addresses of the members because it assigns a new formatter to them. Both
    // ends of the pitch range default to 0, and the placeholders below show that same 0.
    for (auto* pair : {&m_startPitchFormatter, &m_endPitchFormatter}) {
        *pair = std::make_shared<CVNPitchFormatter>(controller);
        (*pair)->setManualValueDefault(true);
        (*pair)->setValueDefault(0.0);
        (*pair)->setControlNameStyle(0);
    }
    m_startPitchValueTextField->setFormatter(m_startPitchFormatter);
    m_endPitchValueTextField->setFormatter(m_endPitchFormatter);
    for (auto* f : {m_startPitchValueTextField.data(), m_endPitchValueTextField.data()})
        f->setPlaceholderText(CVNPlaybackParams::stringFromPitch(0, false, 0, 0));
    m_stepRepeatSlider->setSingleStep(1);
    m_stepCountSlider->setSingleStep(1);
    const QStringList descriptions = endActionDescriptions();
    // Gives the entries in the open list their own descriptions; the tooltip of the closed pop-up
    // is set by setEndActionToolTip. A missing description becomes an empty string.
    for (int i = 0; i < m_endActionPopUp->count(); ++i)
        m_endActionPopUp->setItemData(i, descriptions.value(i), Qt::ToolTipRole);
    bindControls(true);
}

// With true, picks a song and connects the controls to it; with false, undoes the bindings and the
// observations held in m_sliderKvos and m_switchKvos. Binding uses shared_from_this(), so it needs
// a controller already owned by a shared pointer and cannot be called from the constructor.
void MacLoopTrainerSettingsViewController::bindControls(bool bind) {
    if (!bind) {
        for (const auto& kvo : m_sliderKvos)
            kvo->removeObservation();
        m_sliderKvos.clear();
        // The controls are checked because the view owns them and may have been destroyed before
        // this controller, which leaves the guarded pointers null.
        if (m_startTempoValueTextField)
            m_startTempoValueTextField->unbind(QStringLiteral("value"));
        if (m_endTempoValueTextField)
            m_endTempoValueTextField->unbind(QStringLiteral("value"));
        if (m_stepRepeatSlider)
            m_stepRepeatSlider->unbind(QStringLiteral("value"));
        if (m_stepCountSlider)
            m_stepCountSlider->unbind(QStringLiteral("value"));
        for (auto* f : {m_startPitchValueTextField.data(), m_endPitchValueTextField.data()})
            if (f)
                f->unbind(QStringLiteral("value"));
        m_switchKvos->removeAllKvos();
        m_boundSong.reset();
        return;
    }
    // The object from mild() comes first; failing that, the local data of the playback
    // controller's current item. With neither, the controls stay unbound and nothing is stored.
    platform::ObjectPtr song = mild();
    if (!song)
        if (const auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController()))
            song = controller->currentItemLocalData();
    if (!song)
        return;
    m_boundSong = song;
    // Has to come before the bindings, so that they start from the stored defaults instead of
    // nulls.
    storeShownDefaults(song);
    m_startTempoValueTextField->bind(QStringLiteral("value"), song, kStartTempo);
    m_startPitchValueTextField->bind(QStringLiteral("value"), song, kStartPitch);
    m_endPitchValueTextField->bind(QStringLiteral("value"), song, kEndPitch);
    const platform::ObjectPtr self = shared_from_this();
    MacMarksControlBindings::bindCheck(m_switchKvos, self, m_tempoEnabledCheckBox, m_tempoEnabledCheckBox, song,
                                       kTempoOn);
    MacMarksControlBindings::bindCheck(m_switchKvos, self, m_pitchEnabledCheckBox, m_pitchEnabledCheckBox, song,
                                       kPitchOn);
    // A range that is not stepped is not edited.
    const std::pair<QString, std::pair<QPointer<CVNFormattedTextField>, QPointer<CVNFormattedTextField>>> ranges[] = {
        {kTempoOn, {m_startTempoValueTextField, m_endTempoValueTextField}},
        {kPitchOn, {m_startPitchValueTextField, m_endPitchValueTextField}}};
    // Both fields of a range follow its switch, and an unset switch counts as off. The fields are
    // copied into guarded pointers because the block outlives the local array and may outlive the
    // widgets.
    for (const auto& [key, fields] : ranges) {
        const QPointer<CVNFormattedTextField> from = fields.first, to = fields.second;
        MacMarksControlBindings::follow(m_switchKvos, self, view(), song, key, [from, to](const QVariant& on) {
            const bool enabled = !platform::isNilOrNull(on) && on.toBool();
            for (const auto& f : {from, to})
                if (f)
                    f->setEnabled(enabled);
        });
    }
    // Held weakly, so neither the observers below nor a queued call keeps the controller alive; if
    // it has gone by then, nothing is logged.
    const std::weak_ptr<MacLoopTrainerSettingsViewController> weakSelf =
        std::dynamic_pointer_cast<MacLoopTrainerSettingsViewController>(self);
    QWidget* context = view();
    // The usage log keeps what the sheet shows, so a trainer that ran otherwise can be checked against it.
    for (const QString& key :
         {kTempoOn, kPitchOn, kStartTempo, kEndTempo, kStartPitch, kEndPitch, kRepeatStep, kNumLoops})
        MacMarksControlBindings::follow(m_switchKvos, self, view(), song, key, [weakSelf, context](const QVariant&) {
            // After the controls have taken the value, whose reports were queued before this one.
            QMetaObject::invokeMethod(
                context,
                [weakSelf] {
                    if (const auto me = weakSelf.lock())
                        me->logSettings();
                },
                Qt::QueuedConnection);
        });
    m_endTempoValueTextField->bind(QStringLiteral("value"), song, kEndTempo);
    // The placeholder stands in while the key is null, for instance if the value is cleared after
    // binding. It uses the same constant as storeShownDefaults and the count label, so slider and
    // label agree.
    m_stepRepeatSlider->bind(QStringLiteral("value"), song, kRepeatStep,
                             {{platform::kNullPlaceholderBindingOption, kRepeatsUnset}});
    m_stepCountSlider->bind(QStringLiteral("value"), song, kNumLoops,
                            {{platform::kNullPlaceholderBindingOption, kStepsUnset}});
    // The counts beside the sliders.
    const std::pair<QPointer<QLabel>, std::pair<QString, double>> counts[] = {
        {m_stepRepeatLabel, {kRepeatStep, kRepeatsUnset}}, {m_stepCountLabel, {kNumLoops, kStepsUnset}}};
    // The initial notification fills the label without waiting for a change. A null shows the
    // unset count and other values are rounded, so 3.6 reads "4". The label is guarded, as a
    // notification may arrive after the view has gone.
    for (const auto& [label, keyAndUnset] : counts) {
        const double unset = keyAndUnset.second;
        QPointer<QLabel> guard = label;
        m_sliderKvos.append(CVNKeyValueObserver::addKvoWithObject(
            song, shared_from_this(), keyAndUnset.first,
            platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
            CVNKeyValueObserverBlockMethodMainAsync, nullptr,
            [guard, unset](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                           const platform::KeyValueChange& change) {
                if (guard)
                    guard->setText(QString::number(
                        platform::isNilOrNull(change.newValue) ? unset : std::round(change.newValue.toDouble())));
            }));
    }
    // The end action: the pop-up writes it, the song's value sets the pop-up and its description.
    const std::weak_ptr<platform::Object> weakSong = song;
    // The pop-up is also the connection's context, so the connection ends with it. The song is
    // captured weakly, and the inner block locks it again rather than holding it, so a pending
    // write does not extend the song's life.
    QObject::connect(m_endActionPopUp, &QComboBox::currentIndexChanged, m_endActionPopUp, [weakSong](int index) {
        if (auto s = weakSong.lock())
            cvnPerformBlock(s, [weakSong, index] {
                if (auto strong = weakSong.lock())
                    strong->setValueForKey(index, kEndAction);
            });
    });
    // The initial notification selects the stored action on binding. Picking entry 2 stores 2, and
    // the observer then calls setEndActionToolTip(2): the index already matches, so just the
    // tooltip changes. The block reaches the controller through its observer argument and captures
    // nothing.
    m_loopTrainerEndActionKvo = CVNKeyValueObserver::addKvoWithObject(
        song, shared_from_this(), kEndAction,
        platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
        CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
           const platform::KeyValueChange& change) {
            if (auto me = std::dynamic_pointer_cast<MacLoopTrainerSettingsViewController>(observer))
                me->setEndActionToolTip(platform::isNilOrNull(change.newValue) ? 0 : change.newValue.toInt());
        });
}

// Writes the defaults the sheet would otherwise merely display, leaving values already set alone.
// A song with nothing stored gets 1 repeat per step, 10 steps, tempo from -50 to 0 and the tempo
// switch on. Unset pitches stay unset and show their placeholder.
void MacLoopTrainerSettingsViewController::storeShownDefaults(const platform::ObjectPtr& song) {
    // The waiting form matters twice: bindControls relies on the values being there when this
    // returns, and the block captures the song by reference.
    cvnPerformBlockAndWait(song, [&song] {
        const auto unset = [&song](const QString& key) { return platform::isNilOrNull(song->valueForKey(key)); };
        const std::pair<QString, double> shown[] = {{kRepeatStep, kRepeatsUnset},
                                                    {kNumLoops, kStepsUnset},
                                                    {kStartTempo, kStartTempoUnset},
                                                    {kEndTempo, kEndTempoUnset}};
        // The two counts are stored as integers and the two tempos as doubles, though the table
        // holds them all as doubles.
        for (const auto& [key, value] : shown)
            if (unset(key))
                song->setValueForKey(key == kRepeatStep || key == kNumLoops ? QVariant(qint64(value)) : QVariant(value),
                                     key);
        // With neither switch on the trainer steps the tempo: the sheet shows it so.
        const auto on = [&song](const QString& key) {
            const QVariant v = song->valueForKey(key);
            return !platform::isNilOrNull(v) && v.toBool();
        };
        // A stored false counts the same as an unset switch. A song left with both switches off
        // therefore has its tempo switch turned on the next time it is bound.
        if (!on(kTempoOn) && !on(kPitchOn))
            song->setValueForKey(true, kTempoOn);
    });
}

// Reads the controls rather than the song, since the log is to hold what is on screen. The
// controls share one parent view and go away together, so checking two of them covers the rest.
void MacLoopTrainerSettingsViewController::logSettings() {
    if (!m_tempoEnabledCheckBox || !m_stepCountLabel)
        return;
    // An empty field shows its placeholder, so that is the text logged for it.
    const auto shown = [](const CVNFormattedTextField* f) {
        return f ? (f->text().isEmpty() ? f->placeholderText() : f->text()) : QString();
    };
    const QString text = QStringLiteral("The loop trainer settings show tempo %1 from %2 to %3, pitch %4 from %5 to "
                                        "%6, %7 steps, %8 repeats per step")
               .arg(m_tempoEnabledCheckBox->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
                    shown(m_startTempoValueTextField), shown(m_endTempoValueTextField),
                    m_pitchEnabledCheckBox->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
                    shown(m_startPitchValueTextField), shown(m_endPitchValueTextField), m_stepCountLabel->text(),
                    m_stepRepeatLabel->text());
    // Compares with the last logged text and replaces it in one step. Several keys changing
    // together queue several calls, and those that find the same text add no further line.
    if (text != std::exchange(m_lastLoggedSettings, text))
        CVNTrace(text);
}

// ----- the sheet

MacLoopTrainerSettingsWindowController::MacLoopTrainerSettingsWindowController()
    : MacAudioBaseWindowController(QStringLiteral("MacLoopTrainerSettingsWindowController")) {}

MacLoopTrainerSettingsWindowController::~MacLoopTrainerSettingsWindowController() = default;

QString MacLoopTrainerSettingsWindowController::title() const {
    return tr("Loop Trainer Settings");
}

// The playback controller is handed over before the settings controller is installed, because
// loadView takes it for the formatters and may take the song from it. The settings are created
// through make and held by a shared pointer, which their bindings require.
void MacLoopTrainerSettingsWindowController::buildContent(QBoxLayout* layout) {
    auto* container = new CVNMacUIView(layout->parentWidget());
    container->setObjectName(QStringLiteral("containerView"));
    layout->addWidget(container);
    setContainerView(container);
    m_settings = MacAudioBaseViewController::make<MacLoopTrainerSettingsViewController>();
    m_settings->setAudioPlaybackController(audioPlaybackController());
    setMacAudioBaseViewController(m_settings);
}

// Sets the container's minimum to the larger of the two hints in width and height separately: a
// size hint of 300 x 200 and a minimum hint of 320 x 180 give 320 x 200. Without a container or a
// loaded settings view, the size is left alone.
void MacLoopTrainerSettingsWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    // The pinned settings take the room their form asks for.
    if (QWidget* container = containerView(); container && m_settings && m_settings->view())
        container->setMinimumSize(m_settings->view()->sizeHint().expandedTo(m_settings->view()->minimumSizeHint()));
}
