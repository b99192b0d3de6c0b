/*
 * Builds and runs four small modal sheets, each editing one playback value through a formatted
 * text field. A static entry point creates the sheet on the stack, hands it the controller and,
 * for gain and pan, the key path, then blocks until the sheet ends. buildContent makes the
 * formatter and the widgets, and windowDidLoad binds them to the controller, so the content has to
 * exist first. The destructors undo the bindings. Gain and pan serve both music and line input,
 * and the key path decides which.
 */
#include "ui/marks/MacValueEntrySheets.h"

#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNBoundSlider.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNPlaybackParamNumberFormatter.h"
#include "utilities/CVNPerformBlock.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace {

// Adds one row with a right-aligned field, which takes the spare width, and a greyed hint beside
// it. Both widgets are children of the layout's parent widget, which deletes them, so callers keep
// the returned pointer in a QPointer. The hint's object name derives from the field's: "textField"
// gives "textFieldHint".
CVNFormattedTextField* addField(QBoxLayout* layout, const QString& name, const QString& accessibleName,
                                const QString& hint) {
    auto* row = new QHBoxLayout;
    auto* field = new CVNFormattedTextField(layout->parentWidget());
    field->setObjectName(name);
    field->setAccessibleName(accessibleName);
    field->setMinimumWidth(120);
    field->setAlignment(Qt::AlignRight);
    row->addWidget(field, 1);
    auto* hintLabel = new QLabel(hint, layout->parentWidget());
    hintLabel->setObjectName(name + QStringLiteral("Hint"));
    hintLabel->setEnabled(false);
    row->addWidget(hintLabel);
    layout->addLayout(row);
    return field;
}

// Tells music from line input by the case-sensitive prefix: "mediaPanPlaybackParams.filePan" is
// music, "inputPanPlaybackParams.linePan" is not. An empty path counts as line input.
bool isMusicKeyPath(const QString& keyPath) {
    return keyPath.startsWith(QLatin1String("media"));
}

// Shared body of the runModalSheet functions. The setup callables run before the sheet is shown,
// because title and buildContent read the key path they set; tempo and pitch pass none. The sheet
// lives on the stack, so it is destroyed, and its fields unbound, as soon as the modal call
// returns.
template <class Sheet, class... Setup>
int runSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller, Setup&&... setup) {
    Sheet sheet;
    sheet.setAudioPlaybackController(controller);
    (setup(sheet), ...);
    return sheet.showWindowAsModalSheetFromWindow(window);
}

// The default tempo or pitch, read in the default set's context, then the placeholder on the main queue.
void setDefaultPlaceholder(CVNFormattedTextField* field, const std::shared_ptr<AudioPlaybackController>& controller,
                           bool tempo) {
    // Without a controller or a default set the placeholder is left untouched.
    const auto defaults = controller ? controller->defaultPlaybackParams() : nullptr;
    if (!defaults || !field)
        return;
    // The sheet may close before the placeholder arrives, and the QPointer then turns null instead
    // of dangling.
    QPointer<CVNFormattedTextField> guard(field);
    cvnPerformBlock(defaults, [guard, defaults, tempo] {
        // Only the plain number travels on to the main queue, so the default set is not read
        // there.
        const float value = tempo ? defaults->tempoAsFloat() : defaults->pitchAsFloat();
        // Widgets may be touched only on the main thread, hence the second hop.
        platform::DispatchQueue::main()->async([guard, value, tempo] {
            if (guard)
                guard->setPlaceholderText(tempo ? CVNPlaybackParams::stringFromTempo(value, false, 0, 0)
                                                : CVNPlaybackParams::stringFromPitch(value, false, 0, 0));
        });
    });
}

} // namespace

// ----- gain

SetGainWindowController::SetGainWindowController()
    : MacAudioBaseWindowController(QStringLiteral("SetGainWindowController")) {}

SetGainWindowController::~SetGainWindowController() {
    setupBindings(false);
}

// Depends on the key path, which therefore has to be set before the title is asked for.
QString SetGainWindowController::title() const {
    return isMusicKeyPath(m_gainKeyPath) ? QObject::tr("Music Gain") : QObject::tr("Line Input Gain");
}

// The formatter gets the same music or line input choice as the title, and is attached to the
// field here, before windowDidLoad binds the value.
void SetGainWindowController::buildContent(QBoxLayout* layout) {
    auto formatter = std::make_shared<CVNGainFormatter>(audioPlaybackController());
    formatter->setFile(isMusicKeyPath(m_gainKeyPath));
    formatter->setControlNameStyle(0);
    m_formatter = formatter;
    m_textField =
        addField(layout, QStringLiteral("textField"), QObject::tr("Gain in dB"), QObject::tr("-96 to +24 dB"));
    m_textField->setFormatter(m_formatter);
}

void SetGainWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    setupBindings(true);
}

// Binds or unbinds at most once per state, with m_bound as the record, so repeated calls do
// nothing. If the field has not been built yet, binding is skipped and m_bound stays false, which
// lets a later call succeed. The key path is read at this moment; setting another one afterwards
// does not move an existing binding.
void SetGainWindowController::setupBindings(bool bind) {
    if (bind && !m_bound && m_textField) {
        m_textField->bind(QStringLiteral("value"), audioPlaybackController(), m_gainKeyPath);
        m_bound = true;
    } else if (!bind && m_bound) {
        // The field belongs to its parent widget and may already be deleted; the flag is reset
        // either way.
        if (m_textField)
            m_textField->unbind(QStringLiteral("value"));
        m_bound = false;
    }
}

int SetGainWindowController::runModalSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller,
                                           const QString& gainKeyPath) {
    return runSheet<SetGainWindowController>(window, controller,
                                             [&](SetGainWindowController& s) { s.setGainKeyPath(gainKeyPath); });
}

// ----- pan

SetPanWindowController::SetPanWindowController()
    : MacAudioBaseWindowController(QStringLiteral("SetPanWindowController")) {}

SetPanWindowController::~SetPanWindowController() {
    setupBindings(false);
}

QString SetPanWindowController::title() const {
    return isMusicKeyPath(m_panKeyPath) ? QObject::tr("Music Pan") : QObject::tr("Line Input Pan");
}

// Builds a slider above a text field for the same pan value. The formatter belongs to the text
// field; the slider works with plain numbers from -1 to 1.
void SetPanWindowController::buildContent(QBoxLayout* layout) {
    const auto controller = audioPlaybackController();
    const bool music = isMusicKeyPath(m_panKeyPath);
    auto formatter = std::make_shared<CVNPanFormatter>(controller);
    formatter->setFile(music);
    formatter->setControlNameStyle(0);
    // The pan mode comes from the music or the line input side, matching the key path, and is
    // taken once, when the content is built. Without a controller the formatter keeps its own
    // default option.
    if (controller)
        formatter->setOption(music ? controller->mediaPanMode() : controller->inputPanMode());
    m_formatter = formatter;
    auto* slider = new CVNBoundSlider(-1.0, 1.0, 200, layout->parentWidget());
    slider->setObjectName(QStringLiteral("panSlider"));
    slider->setAccessibleName(QObject::tr("Pan"));
    slider->setTickPosition(QSlider::TicksBelow);
    // Counted in the slider's integer positions, not in pan units.
    slider->setTickInterval(50);
    layout->addWidget(slider);
    m_panSlider = slider;
    m_textField =
        addField(layout, QStringLiteral("textField"), QObject::tr("Pan"), QObject::tr("-1 (left) to 1 (right)"));
    m_textField->setFormatter(m_formatter);
}

void SetPanWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    setupBindings(true);
}

// Slider and field are bound to the same key path, so both edit one value of the controller.
// Binding needs both widgets, and so the pair is never half bound; unbinding checks each one
// separately, since either may already be deleted.
void SetPanWindowController::setupBindings(bool bind) {
    if (bind && !m_bound && m_textField && m_panSlider) {
        const auto controller = audioPlaybackController();
        m_textField->bind(QStringLiteral("value"), controller, m_panKeyPath);
        m_panSlider->bind(QStringLiteral("value"), controller, m_panKeyPath);
        m_bound = true;
    } else if (!bind && m_bound) {
        if (m_textField)
            m_textField->unbind(QStringLiteral("value"));
        if (m_panSlider)
            m_panSlider->unbind(QStringLiteral("value"));
        m_bound = false;
    }
}

int SetPanWindowController::runModalSheet(QWidget* window, const std::shared_ptr<AudioPlaybackController>& controller,
                                          const QString& panKeyPath) {
    return runSheet<SetPanWindowController>(window, controller,
                                            [&](SetPanWindowController& s) { s.setPanKeyPath(panKeyPath); });
}

// ----- tempo

SetTempoWindowController::SetTempoWindowController()
    : MacAudioBaseWindowController(QStringLiteral("SetTempoWindowController")) {}

// There is no bound flag here: the field is unbound whenever it still exists, even if
// windowDidLoad had no controller to bind it to.
SetTempoWindowController::~SetTempoWindowController() {
    if (m_textField)
        m_textField->unbind(QStringLiteral("value"));
}

QString SetTempoWindowController::title() const {
    return QObject::tr("Tempo");
}

void SetTempoWindowController::buildContent(QBoxLayout* layout) {
    auto formatter = std::make_shared<CVNTempoFormatter>(audioPlaybackController());
    formatter->setControlNameStyle(0);
    m_formatter = formatter;
    m_textField = addField(layout, QStringLiteral("tempoTextField"), QObject::tr("Tempo as a speed factor"),
                           QObject::tr("speed, 1.00 = original"));
    m_textField->setFormatter(m_formatter);
}

// Binds the field to the tempo in effect, then asks for the default tempo as placeholder. The
// placeholder is set later from the main queue, so the field may show without it at first.
void SetTempoWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    const auto controller = audioPlaybackController();
    if (m_textField && controller)
        m_textField->bind(QStringLiteral("value"), controller, QStringLiteral("tempoPlaybackParams.tempo"));
    // Checks for a missing field or controller itself, so it can stand outside the condition
    // above.
    setDefaultPlaceholder(m_textField, controller, true);
}

int SetTempoWindowController::runModalSheet(QWidget* window,
                                            const std::shared_ptr<AudioPlaybackController>& controller) {
    return runSheet<SetTempoWindowController>(window, controller);
}

// ----- pitch

SetPitchWindowController::SetPitchWindowController()
    : MacAudioBaseWindowController(QStringLiteral("SetPitchWindowController")) {}

SetPitchWindowController::~SetPitchWindowController() {
    if (m_textField)
        m_textField->unbind(QStringLiteral("value"));
}

QString SetPitchWindowController::title() const {
    return QObject::tr("Pitch");
}

// Unlike gain and pan, pitch has a single target, so neither the formatter nor the title depends
// on a key path.
void SetPitchWindowController::buildContent(QBoxLayout* layout) {
    auto formatter = std::make_shared<CVNPitchFormatter>(audioPlaybackController());
    formatter->setControlNameStyle(0);
    m_formatter = formatter;
    m_textField =
        addField(layout, QStringLiteral("pitchTextField"), QObject::tr("Pitch in semitones"), QObject::tr("semitones"));
    m_textField->setFormatter(m_formatter);
}

// Works as in the tempo sheet, with the pitch key path; the false argument selects the default
// pitch and its text form.
void SetPitchWindowController::windowDidLoad() {
    MacAudioBaseWindowController::windowDidLoad();
    const auto controller = audioPlaybackController();
    if (m_textField && controller)
        m_textField->bind(QStringLiteral("value"), controller, QStringLiteral("pitchPlaybackParams.pitch"));
    setDefaultPlaceholder(m_textField, controller, false);
}

int SetPitchWindowController::runModalSheet(QWidget* window,
                                            const std::shared_ptr<AudioPlaybackController>& controller) {
    return runSheet<SetPitchWindowController>(window, controller);
}
