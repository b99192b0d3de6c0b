/*
 * Defines a MIDI command: a default controller number, an optional user-chosen replacement,
 * display texts, an icon and the block to run. Numbers 0 to 127 stand for control changes and 128
 * to 255 for notes, so bit 7 alone tells them apart. The stored number is read lazily on first
 * use, and each change of it recomputes the label, the note flag and the conflict state, with
 * observers told of real changes only. The factory functions at the end pass through make, which
 * wraps the caller's block in a rule that decides which messages reach it.
 */
#include "midi/VelloraMIDICommand.h"

#include "artwork/CVNCommandIconDrawings.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "ui/toolkit/VelloraMacButton.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace {

// Without a default text the key doubles as the wording, so text("Replay") falls back to "Replay".
QString text(const QString& key, const QString& defaultText = {}) {
    return platform::localizedString(key, QStringLiteral("Localizable"), defaultText.isEmpty() ? key : defaultText);
}

// The text is used without its closing full stop; formB and formC add it.
QString valueIgnored() {
    return VelloraLocalizedStrings::valueIsIgnoredLocalizedString();
}
// The description forms: B the text, a line break and "Value is ignored."; C "Value is ignored."
QString formB(const QString& first) {
    return QStringLiteral("%1\n%2.").arg(first, valueIgnored());
}
QString formC() {
    return QStringLiteral("%1.").arg(valueIgnored());
}

// Read from the palette on every call, so that setInConflict picks up a changed colour scheme.
QColor systemTextColor() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Text);
}

// How a command treats the message value: a trigger ignores it but a note-on with velocity 0 (a note's end)
// does nothing; a control-change command never runs from a note; a value command runs for every message.
enum class Rule { Trigger, ControlChange, Value };

// Wraps an action so that the rule is checked before it runs. For a trigger mapped to a note,
// velocity 100 runs the action and velocity 0 does not; mapped to a control change, value 0 does
// run it, because only notes are filtered.
VelloraMIDICommand::Block withRule(Rule rule, VelloraMIDICommand::Block action) {
    return [rule, action = std::move(action)](VelloraMIDICommand& command, uint16_t value) {
        // An empty block makes the command do nothing, where calling it would throw.
        if (!action)
            return;
        if (rule == Rule::Trigger && command.isNoteOn() && value == 0)
            return;
        // The check uses the present controller and not the default one, so a command that the
        // user remaps to a note stops running until it is mapped to a control change again.
        if (rule == Rule::ControlChange && command.isNoteOn())
            return;
        action(command, value);
    };
}

// Common path of the factory functions below. Commands are customizable unless the caller says
// otherwise.
VelloraMIDICommand::Ptr make(uint16_t defaultController, const QString& title, const QString& description, Rule rule,
                             VelloraMIDICommand::Block action, bool customizable = true) {
    return VelloraMIDICommand::midiCommandWithDefaultController(defaultController, customizable, title, description,
                                                                withRule(rule, std::move(action)));
}

} // namespace

// Describes the properties for key-value access. Those marked manual send their own change
// notifications from the setters below, which lets them stay silent when nothing changed. Writing
// an invalid value to "controller" becomes -1, which setController takes as a return to the
// default.
const platform::ClassInfo& VelloraMIDICommand::staticClassInfo() {
    using C = VelloraMIDICommand;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("VelloraMIDICommand"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("defaultController"), &C::defaultController)
            .computed(
                QStringLiteral("controller"), [](const C& c) { return QVariant(c.controller()); },
                [](C& c, const QVariant& v) { c.setController(v.isValid() ? v.toInt() : -1); })
            .readonly(QStringLiteral("isNoteOn"), &C::isNoteOn)
            .readonly(QStringLiteral("allowsCustomization"), &C::allowsCustomization)
            .readonly(QStringLiteral("isDefaultValue"), &C::isDefaultValue)
            .readonly(QStringLiteral("title"), &C::title)
            .readonly(QStringLiteral("commandDescription"), &C::commandDescription)
            .computed(QStringLiteral("label"), [](const C& c) { return QVariant(c.label()); })
            .readonly(QStringLiteral("inConflict"), &C::inConflict)
            .readonly(QStringLiteral("titleDisplayColor"), &C::titleDisplayColor)
            .readonly(QStringLiteral("controllerTypeImage"), &C::controllerTypeImage)
            .readonly(QStringLiteral("userDefaultsKey"), &C::userDefaultsKey)
            .manual(QStringLiteral("controller"))
            .manual(QStringLiteral("label"))
            .manual(QStringLiteral("isNoteOn"))
            .manual(QStringLiteral("isDefaultValue"))
            .manual(QStringLiteral("inConflict"))
            .manual(QStringLiteral("titleDisplayColor"))
            .build();
    return info;
}

// Reads nothing from the user defaults: the controller is the default one until loadController
// runs. The icon depends on the default number, so remapping a command does not alter it.
VelloraMIDICommand::VelloraMIDICommand(uint16_t defaultController, bool allowsCustomization, QString title,
                                       QString description, Block commandBlock)
    : m_defaultController(defaultController), m_allowsCustomization(allowsCustomization), m_title(std::move(title)),
      m_commandDescription(std::move(description)), m_block(std::move(commandBlock)),
      m_controllerTypeImage(imageForControllerType(defaultController)), m_controller(defaultController),
      m_titleDisplayColor(systemTextColor()) {}

VelloraMIDICommand::Ptr VelloraMIDICommand::midiCommandWithDefaultController(uint16_t defaultController,
                                                                             bool allowsCustomization,
                                                                             const QString& title,
                                                                             const QString& description,
                                                                             Block commandBlock) {
    return std::make_shared<VelloraMIDICommand>(defaultController, allowsCustomization, title, description,
                                                std::move(commandBlock));
}

// The key is built from the default number, not the present one, so play/pause keeps its setting
// under a key ending in ".3" wherever it is mapped. Changing a command's default number would
// orphan its stored setting, and two commands with one default would share it.
QString VelloraMIDICommand::userDefaultsKey() const {
    return QStringLiteral("com.corvanetech.vellora.midi.channel.command.%1").arg(m_defaultController);
}

// Reads the stored number once, on first use. A command that cannot be customized skips the lookup
// and keeps its default.
void VelloraMIDICommand::loadController() {
    if (m_loaded)
        return;
    // Set before the work starts, because the refresh at the end can run a conflict check that
    // asks this command for its controller; without the flag that would load again without end.
    m_loaded = true;
    m_controller = m_defaultController;
    if (m_allowsCustomization) {
        const QVariant stored = platform::UserDefaults::standard().objectForKey(userDefaultsKey());
        bool ok = false;
        // A stored 300 is refused here and the default stays, unlike in setController, which would
        // cut it down to eight bits.
        const int value = stored.toInt(&ok);
        // What the defaults hold comes from outside: only a controller number in range counts.
        if (stored.isValid() && ok && value >= 0 && value <= 255)
            m_controller = uint16_t(value);
    }
    // Needed even when the default was kept, since the label and the conflict state are first
    // worked out here.
    updateControllerDependentReadOnlyValues();
}

uint16_t VelloraMIDICommand::controller() {
    loadController();
    return m_controller;
}

// The lazy load changes members, hence the cast. A first read through a const reference can
// therefore notify observers.
uint16_t VelloraMIDICommand::controller() const {
    return const_cast<VelloraMIDICommand*>(this)->controller();
}

// Maps the command to another controller and stores the choice. Negative input means the default,
// and larger input keeps its low eight bits: 300 becomes 44. Commands that cannot be customized
// ignore the call.
void VelloraMIDICommand::setController(int controller) {
    if (!m_allowsCustomization)
        return;
    const uint16_t value = controller < 0 ? m_defaultController : uint16_t(controller & 0xFF);
    // Loading first makes the comparison run against the stored number and not against the
    // constructor's default.
    loadController();
    if (value == m_controller) {
        // An unchanged number still gets a refresh, because the conflict state also depends on
        // things outside this command.
        updateControllerDependentReadOnlyValues();
        return;
    }
    // Observers of "controller" are told before the label and the other derived values are
    // recomputed, so they still see the old ones at that moment.
    willChangeValueForKey(QStringLiteral("controller"));
    m_controller = value;
    didChangeValueForKey(QStringLiteral("controller"));
    auto& defaults = platform::UserDefaults::standard();
    // The number is written even when it equals the default, so a reset leaves an explicit entry
    // and does not remove the key.
    defaults.setInteger(value, userDefaultsKey());
    defaults.synchronize();
    updateControllerDependentReadOnlyValues();
}

// Makes sure that the label has been computed once; until then it would be empty.
QString VelloraMIDICommand::label() {
    if (!m_refreshed)
        loadController();
    return m_label;
}

// Derives everything that depends on the controller number. With 60 the label is "60" and the note
// flag is off; with 188, which is 128 + 60, the flag is on and the label is "C3".
void VelloraMIDICommand::updateControllerDependentReadOnlyValues() {
    m_refreshed = true;
    const bool isDefault = m_controller == m_defaultController;
    // Bit 7 marks a note; the low seven bits are then the note number.
    const bool note = (m_controller & 0x80) != 0;
    QString label;
    if (note) {
        // The list is built on the first note and kept, since it is the same for every command.
        static const QStringList labels = midiCommandLabels();
        label = m_controller < labels.size() ? labels.at(m_controller) : QString();
    } else {
        label = QString::number(m_controller);
    }
    // Stores and announces a value only if it differs, so repeated refreshes cause no
    // notifications. The key must be the property's name as registered in staticClassInfo.
    auto assign = [this](auto& member, const auto& value, const char* key) {
        if (member == value)
            return;
        const QString name = QString::fromLatin1(key);
        willChangeValueForKey(name);
        member = value;
        didChangeValueForKey(name);
    };
    assign(m_isDefaultValue, isDefault, "isDefaultValue");
    assign(m_isNoteOn, note, "isNoteOn");
    assign(m_label, label, "label");
    // Done last, so that the check sees this command with its derived values up to date. Without a
    // check installed the command counts as free of conflict.
    setInConflict(m_conflictCheck ? m_conflictCheck(*this) : false);
}

// The flag and the colour are compared separately: the text colour can change with the palette
// while the flag stays as it was, and the title must still follow.
void VelloraMIDICommand::setInConflict(bool inConflict) {
    if (m_inConflict != inConflict) {
        willChangeValueForKey(QStringLiteral("inConflict"));
        m_inConflict = inConflict;
        didChangeValueForKey(QStringLiteral("inConflict"));
    }
    const QColor color = inConflict ? conflictColor() : systemTextColor();
    if (color != m_titleDisplayColor) {
        willChangeValueForKey(QStringLiteral("titleDisplayColor"));
        m_titleDisplayColor = color;
        didChangeValueForKey(QStringLiteral("titleDisplayColor"));
    }
}

// Gives 256 labels indexed by controller number: plain numbers in the first half, note names in
// the second.
QStringList VelloraMIDICommand::midiCommandLabels() {
    static const char* const kNames[12] = {"C",       "C\u266F", "D",       "D\u266F", "E",       "F",
                                           "F\u266F", "G",       "G\u266F", "A",       "A\u266F", "B"};
    QStringList labels;
    labels.reserve(256);
    for (int n = 0; n < 128; ++n)
        labels.append(QString::number(n));
    // The remainder picks the name and the quotient the octave, counted from -2. Note 0 is "C-2",
    // note 60 is "C3" and note 127 is "G8" (127 % 12 = 7, 127 / 12 - 2 = 8).
    for (int n = 0; n < 128; ++n)
        labels.append(QString::fromUtf8(kNames[n % 12]) + QString::number(n / 12 - 2));
    return labels;
}

// Draws the icon that belongs to a command's default controller. The result is a null image when
// the number has no icon, and the table shows a blank in its place.
QImage VelloraMIDICommand::imageForControllerType(uint16_t defaultController) {
    // Each entry sets one of the two names and leaves the other null; the named image is looked at
    // first.
    struct Icon {
        uint16_t controller;
        const char* labelType; // a drawn label type
        const char* imageName; // or a named image
    };
    static const Icon kIcons[] = {
        {3, "labelPlay", nullptr},
        {7, "volumeMin", nullptr},
        {81, "volumeMin", nullptr},
        {9, "labelSkip", nullptr},
        {14, "labelLoop", nullptr},
        {15, "labelA", nullptr},
        {20, "labelPrevMark", nullptr},
        {21, "labelNextMark", nullptr},
        {22, nullptr, "label_go_to_mark"},
        {23, nullptr, "label_select_nextmark"},
        {24, nullptr, "label_select_prevmark"},
        {25, nullptr, "label_go_to_selected_mark"},
        {26, "labelAdd", nullptr},
        {28, "labelPlus", nullptr},
        {89, "labelPlus", nullptr},
        {29, "labelMinus", nullptr},
        {90, "labelMinus", nullptr},
        {30, "labelSharp", nullptr},
        {31, "labelFlat", nullptr},
        {52, "labelRewind", nullptr},
        {53, "labelForward", nullptr},
        {54, nullptr, "label_itunes"},
        {55, "labelEQBypassMusic", nullptr},
        {56, "labelMarkAutoPlay", nullptr},
        {57, "playNext", nullptr},
        {58, "autoLoopBetweenMarks", nullptr},
        {59, "labelMorphcue", nullptr},
        {60, "labelTranscribePlay", nullptr},
        {61, "labelDelay", nullptr},
        {62, "labelPauseFadeout", nullptr},
        {63, "labelReplay", nullptr},
        {80, "volumeMax", nullptr},
        {85, nullptr, "label_start_of_song"},
        {86, nullptr, "label_loop_trainer"},
        {87, nullptr, "label_pitch"},
        {88, nullptr, "label_tempo"},
        {102, nullptr, "label_lyrics_pageup"},
        {103, nullptr, "label_lyrics_pagedown"},
        {104, "labelTranscribeSkip", nullptr},
        {105, "labelTranscribeReplay", nullptr},
    };
    const char* labelType = nullptr;
    const char* imageName = nullptr;
    // These are the nine "Select Mark" commands, which share one icon; the table above has no
    // entries in this range, so the loop does not override it.
    if (defaultController >= 111 && defaultController <= 119)
        labelType = "labelAudioMark";
    // The numbers in the table are unique, so at most one entry matches and the loop needs no
    // early exit.
    for (const Icon& icon : kIcons) {
        if (icon.controller == defaultController) {
            labelType = icon.labelType;
            imageName = icon.imageName;
        }
    }
    CVNImageDrawFunction draw = nullptr;
    // Used as it stands for the named images; for a label type the button's drawing function
    // supplies its own size.
    QSizeF size(20, 16);
    if (imageName) {
        // The commands without a button of their own have icons of their own, drawn like the buttons' ones.
        draw = commandIconDrawingNamed(QString::fromLatin1(imageName));
        if (!draw)
            return {};
    } else if (labelType) {
        // The call hands back the drawing function through the pointer and the size as its result.
        // If no function is set, the image below stays transparent but is not null.
        size = VelloraMacButton::getDrawingFunctionForLabelType(QString::fromLatin1(labelType), &draw, nullptr, nullptr,
                                                                nullptr);
    } else {
        return {};
    }
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before an antialiased drawing is
    // laid over it.
    image.fill(Qt::transparent);
    if (draw) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn in fixed black at the full size of the image, so a change of the palette does not
        // affect the icon.
        draw(painter, Qt::black, QRectF(QPointF(0, 0), size));
    }
    return image;
}

// ----- the command table

using P = VelloraMIDICommand::Ptr;
using B = VelloraMIDICommand::Block;
namespace S = VelloraLocalizedStrings;

// Like most factories here it takes the block by value and moves it on. The default controller
// number passed to make must be unique among the commands, because it also selects the icon and
// the settings key.
P VelloraMIDICommand::midiCommandForPlayPauseWithBlock(B b) {
    return make(3, text(QStringLiteral("Toggle Play/Pause"), QStringLiteral("Play or Pause")),
                formB(S::togglePlayOrPauseDescription()), Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForSetLoopModeWithBlock(B b) {
    return make(14, S::toggleLoopModeLocalizedString(), formB(text(QStringLiteral("Toggle Loop Mode"))), Rule::Trigger,
                std::move(b));
}
// The default description already ends with the "Value is ignored." line, so it is passed
// directly; formB would add that line a second time.
P VelloraMIDICommand::midiCommandForSelectPreviousMarkWithBlock(B b) {
    return make(24, text(QStringLiteral("Secondary Select Previous Mark"), QStringLiteral("Select Previous Mark")),
                text(QStringLiteral("Select Previous Mark Description"),
                     QStringLiteral("Moves the mark selection to the previous mark.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForSelectNextMarkWithBlock(B b) {
    return make(23, text(QStringLiteral("Secondary Select Next Mark"), QStringLiteral("Select Next Mark")),
                text(QStringLiteral("Select Next Mark Description"),
                     QStringLiteral("Moves the mark selection to the next mark.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
// One key serves as title and as the first line of the description.
P VelloraMIDICommand::midiCommandForReplayWithBlock(B b) {
    return make(63, text(QStringLiteral("Replay")), formB(text(QStringLiteral("Replay"))), Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForSkipWithBlock(B b) {
    return make(9, text(QStringLiteral("Skip")), formB(text(QStringLiteral("Skip"))), Rule::Trigger, std::move(b));
}
// The key names the description, while the wording comes from the default text; formB then appends
// the line about the ignored value.
P VelloraMIDICommand::midiCommandForTransMoveAndPlayWithBlock(B b) {
    return make(104, text(QStringLiteral("Move Point and Play")),
                formB(text(QStringLiteral("Move Point and Play Description"),
                           QStringLiteral("In Transcribe mode, move starting point and play."))),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForTransPlayAtPointWithBlock(B b) {
    return make(105, text(QStringLiteral("Play at Point")),
                formB(text(QStringLiteral("Play at Point Description"),
                           QStringLiteral("In Transcribe mode, move playhead to start point and play."))),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForMoveToPreviousMarkWithBlock(B b) {
    return make(20, text(QStringLiteral("Go To Previous Mark")),
                text(QStringLiteral("Previous Mark Description"),
                     QStringLiteral("Moves the playhead to the previous mark.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForMoveToNextMarkWithBlock(B b) {
    return make(21, text(QStringLiteral("Go To Next Mark")),
                text(QStringLiteral("Next Mark Description"),
                     QStringLiteral("Moves the playhead to the next mark.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
// The title says it all, so the description is just the note that the value is ignored.
P VelloraMIDICommand::midiCommandForStartOfSongWithBlock(B b) {
    return make(85, text(QStringLiteral("Start of Song")), formC(), Rule::Trigger, std::move(b));
}
// The fine and the large tempo steps share their description and differ in title and number: 28
// and 29 are fine, 89 and 90 large. The size of a step is left to the block.
P VelloraMIDICommand::midiCommandForFineIncreaseTempoWithBlock(B b) {
    return make(
        28, S::fineIncreaseTempoString(),
        text(QStringLiteral("Increase Tempo Description"), QStringLiteral("Increments the tempo.\nValue is ignored.")),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForFineDecreaseTempoWithBlock(B b) {
    return make(
        29, S::fineDecreaseTempoString(),
        text(QStringLiteral("Decrease Tempo Description"), QStringLiteral("Decrements the tempo.\nValue is ignored.")),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForLargeIncreaseTempoWithBlock(B b) {
    return make(
        89, S::increaseTempoString(),
        text(QStringLiteral("Increase Tempo Description"), QStringLiteral("Increments the tempo.\nValue is ignored.")),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForLargeDecreaseTempoWithBlock(B b) {
    return make(
        90, S::decreaseTempoString(),
        text(QStringLiteral("Decrease Tempo Description"), QStringLiteral("Decrements the tempo.\nValue is ignored.")),
        Rule::Trigger, std::move(b));
}
// The value is a position on a scale from 0 to 127, so notes are shut out by the rule; otherwise
// the velocity of a key press would set the tempo.
P VelloraMIDICommand::midiCommandForSetTempoValueWithBlock(B b) {
    return make(88, text(QStringLiteral("Set Tempo")),
                text(QStringLiteral("Sets the tempo.\n0 = slowest, 127 = fastest")), Rule::ControlChange, std::move(b));
}
// Makes nine commands for marks 1 to 9 on controllers 111 to 119; n = 4 gives "Select Mark 4" on
// 114. They share one action, which can tell them apart by the command it receives.
QList<P> VelloraMIDICommand::midiCommandsForSelectMarkNumberWithBlock(B b) {
    QList<P> commands;
    const QString format = text(QStringLiteral("Select Mark Number"), QStringLiteral("Select Mark %d"));
    for (int n = 1; n <= 9; ++n) {
        QString title = format;
        // The number is put in by text replacement, so a translation must keep the "%d" exactly as
        // written.
        title.replace(QStringLiteral("%d"), QString::number(n));
        // The block is copied and not moved, because the next round needs it again.
        commands.append(make(uint16_t(110 + n), title, valueIgnored(), Rule::Trigger, b));
    }
    return commands;
}
P VelloraMIDICommand::midiCommandForMoveToLoopAWithBlock(B b) {
    return make(15, text(QStringLiteral("Go To Loop A")),
                text(QStringLiteral("Go To Loop A Description"),
                     QStringLiteral("Move playhead to loop A position.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
// Rule::Value lets every message through, including 0, which is a real target here: the start of
// the track. The block must handle both ends of the range itself.
P VelloraMIDICommand::midiCommandForMoveToMarkNumberWithBlock(B b) {
    return make(22, text(QStringLiteral("Go To Mark")),
                text(QStringLiteral("Go To Mark MIDI Description"),
                     QStringLiteral("Moves the playhead to a specific mark.\n0 = start of track, 127 = end of "
                                    "track\n1-126 = mark number\n")),
                Rule::Value, std::move(b));
}
P VelloraMIDICommand::midiCommandForMoveToSelectedMarkWithBlock(B b) {
    return make(25, text(QStringLiteral("Secondary Select Skip To"), QStringLiteral("Go To Selected Mark")),
                text(QStringLiteral("Secondary Select Skip to Mark Description"),
                     QStringLiteral("Moves playhead to the selected mark.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForAddMarkWithBlock(B b) {
    return make(26, text(QStringLiteral("Add Mark")),
                text(QStringLiteral("Add Mark Description"),
                     QStringLiteral("Add a mark at the current playhead position.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
// The two pitch commands on 30 and 31 are triggers that step once per message; setting an absolute
// pitch is a separate command on 87.
P VelloraMIDICommand::midiCommandForIncreasePitchWithBlock(B b) {
    return make(
        30, S::fineIncreasePitchString(),
        text(QStringLiteral("Increase Pitch Description"), QStringLiteral("Increments the pitch.\nValue is ignored.")),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForDecreasePitchWithBlock(B b) {
    return make(
        31, S::fineDecreasePitchString(),
        text(QStringLiteral("Decrease Pitch Description"), QStringLiteral("Decrements the pitch.\nValue is ignored.")),
        Rule::Trigger, std::move(b));
}
// As with the tempo, the value is a position on the scale and a note does not run the command.
P VelloraMIDICommand::midiCommandForSetPitchValueWithBlock(B b) {
    return make(87, text(QStringLiteral("Set Pitch")),
                text(QStringLiteral("Sets the pitch.\n0 = lowest, 127 = highest")), Rule::ControlChange, std::move(b));
}
P VelloraMIDICommand::midiCommandForPreviousTrackWithBlock(B b) {
    return make(52, text(QStringLiteral("Go To Previous Track")),
                text(QStringLiteral("Previous Track Description"),
                     QStringLiteral("Moves to the previous track in the playlist.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForNextTrackWithBlock(B b) {
    return make(53, text(QStringLiteral("Go To Next Track")),
                text(QStringLiteral("Next Track Description"),
                     QStringLiteral("Moves to the next track in the playlist.\nValue is ignored.")),
                Rule::Trigger, std::move(b));
}
// The rule does not filter 0, so the value that the description calls ignored still reaches the
// block, which has to drop it.
P VelloraMIDICommand::midiCommandForMoveToTrackNumberWithBlock(B b) {
    return make(54, text(QStringLiteral("Go To Track")),
                text(QStringLiteral("Go To Track Description"),
                     QStringLiteral("Change to a specific track in the playlist.\n0 = ignored\n1-127 = track number")),
                Rule::Value, std::move(b));
}
// The title and the description come from two different shared strings; formB adds the line about
// the value to the second.
P VelloraMIDICommand::midiCommandForSetMusicEQBypassWithBlock(B b) {
    return make(55, S::toggleMusicEQBypassLocalizedString(), formB(S::activateOrBypassMusicEQLocalizedString()),
                Rule::Trigger, std::move(b));
}
// The whole sentence is the lookup key and also its own fallback, so rewording it here would lose
// existing translations.
P VelloraMIDICommand::midiCommandForAutoPlayWithBlock(B b) {
    return make(
        56, text(QStringLiteral("AutoPlay")),
        formB(text(QStringLiteral("AutoPlay: If enabled, playback starts automatically when a mark is selected."))),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForPlayNextWithBlock(B b) {
    return make(57, text(QStringLiteral("Play Next")),
                formB(text(QStringLiteral("Play Next Description"),
                           QStringLiteral("Play Next: During playback the playhead will move to the Play Next mark "
                                          "when the next mark is reached."))),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForAutoLoopWithBlock(B b) {
    return make(
        58, text(QStringLiteral("Auto Loop Between Marks")),
        formB(text(QStringLiteral("Auto Loop Between Marks: Moves A to selected mark and B to the following mark."))),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForMorphcueWithBlock(B b) {
    return make(
        59, text(QStringLiteral("Morphcue")),
        formB(text(QStringLiteral("Morphcue changes tempo and pitch during playback based on values set on marks."))),
        Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForTranscribeWithBlock(B b) {
    return make(60, text(QStringLiteral("Transcribe Mode")),
                formB(text(QStringLiteral("When enabled, play from the previous start position."))), Rule::Trigger,
                std::move(b));
}
// A trigger that only starts the action; how long the delay lasts is not part of the command.
P VelloraMIDICommand::midiCommandForDelayedPlaybackWithBlock(B b) {
    return make(61, text(QStringLiteral("Delayed Playback")), formB(text(QStringLiteral("Start Delayed Playback"))),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForFadeInOutWithBlock(B b) {
    return make(62, text(QStringLiteral("Fade-In / Fade-Out")),
                formB(text(QStringLiteral("Play (Fade-In) / Pause (Fade-Out)"))), Rule::Trigger, std::move(b));
}
// The description does not mention the value, but the rule is still a trigger: the amount is
// ignored and the end of a note does not scroll.
P VelloraMIDICommand::midiCommandForLyricsPageUpWithBlock(B b) {
    return make(102, S::lyricsPageUpLocalizedString(),
                text(QStringLiteral("Lyrics Page Up Description"), QStringLiteral("Scroll the Lyrics up one page.")),
                Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForLyricsPageDownWithBlock(B b) {
    return make(
        103, S::lyricsPageDownLocalizedString(),
        text(QStringLiteral("Lyrics Page Down Description"), QStringLiteral("Scroll the Lyrics down one page.")),
        Rule::Trigger, std::move(b));
}
// This is a toggle by its text, but it keeps no state here; the block has to know whether the
// trainer is on.
P VelloraMIDICommand::midiCommandForSetRampwiseTrainerWithBlock(B b) {
    return make(86, text(QStringLiteral("Ramp-Wise Trainer")),
                text(QStringLiteral("Enable or disable Ramp-Wise trainer")), Rule::Trigger, std::move(b));
}
// Steps the gain with one message per step, in contrast to the volume command below, which sets it
// from the value.
P VelloraMIDICommand::midiCommandForIncreaseGainWithBlock(B b) {
    return make(80, S::increaseGainString(), formC(), Rule::Trigger, std::move(b));
}
P VelloraMIDICommand::midiCommandForDecreaseGainWithBlock(B b) {
    return make(81, S::decreaseGainString(), formC(), Rule::Trigger, std::move(b));
}
// The one command here that cannot be customized: setController returns early and loadController
// skips the stored setting, so it stays on controller 7. As 7 is below 128 it is never a note, and
// value 0 reaches the block as mute.
P VelloraMIDICommand::midiCommandForVolumeWithBlock(B b) {
    return make(7, text(QStringLiteral("Volume")),
                text(QStringLiteral("Volume Description"),
                     QStringLiteral("Adjust the master output gain.\n0 = mute\n127 = full volume")),
                Rule::Value, std::move(b), false);
}
