/*
 * Turns incoming MIDI messages into playback actions and keeps the settings that decide which
 * messages arrive. Received events are reduced to small queue entries and handed to the main
 * queue, where a note or control change either completes a pending learning session or runs the
 * first command mapped to its number, while pitch bend, start, continue and stop act on the
 * playback controller directly. The channel, its label index, the enabled switch and the channel
 * mask are linked: changing the channel or the switch recomputes the mask and sends it to the
 * client once that is running. Start-up has two stages, first the client and then, on its first
 * notification, the stored channel and the switch. The command list is built on first use and then
 * shared by dispatch, conflict marking and resets.
 */
#include "midi/VelloraMidiController.h"

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "utilities/CVNApplicationExitState.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>

namespace {
platform::UserDefaults& defaults() {
    return platform::UserDefaults::standard();
}
} // namespace

const platform::ClassInfo& VelloraMidiController::staticClassInfo() {
    using C = VelloraMidiController;
    // The setters of the three keys marked manual send the will and did change calls themselves
    // and skip them when the value stays the same. The computed getters cast const away because
    // they fill a cache on their first call.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("VelloraMidiController"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("midiControllerStatus"), &C::midiControllerStatus)
            .property(QStringLiteral("enabled"), &C::enabled, &C::setEnabled)
            .property(QStringLiteral("midiChannel"), &C::midiChannel, &C::setMidiChannel)
            .property(QStringLiteral("midiChannelLabelIndex"), &C::midiChannelLabelIndex, &C::setMidiChannelLabelIndex)
            .property(QStringLiteral("midiChannelMap"), &C::midiChannelMap, &C::setMidiChannelMap)
            .property(QStringLiteral("requiresBackgroundAudio"), &C::requiresBackgroundAudio,
                      &C::setRequiresBackgroundAudio)
            .computed(
                QStringLiteral("enableBackgroundAudio"),
                [](const C& c) { return QVariant(const_cast<C&>(c).enableBackgroundAudio()); },
                [](C& c, const QVariant& v) { c.setEnableBackgroundAudio(v.toBool()); })
            .computed(QStringLiteral("midiChannelViewLabels"),
                      [](const C& c) { return QVariant(const_cast<C&>(c).midiChannelViewLabels()); })
            .manual(QStringLiteral("enabled"))
            .manual(QStringLiteral("midiChannel"))
            .manual(QStringLiteral("midiChannelLabelIndex"))
            .build();
    return info;
}

// Nothing reached from create() may call this function on the same thread, because re-entering
// call_once with the same flag would block for good.
VelloraMidiController::Ptr VelloraMidiController::sharedVelloraMidiController() {
    static std::once_flag once;
    static Ptr shared;
    std::call_once(once, [] {
        shared = create();
        // The transport's threads stop before the process ends, while the service they call still exists.
        static auto token = platform::NotificationCenter::defaultCenter().addObserver(
            CVNApplicationExitState::kApplicationWillTerminateNotification, nullptr,
            [](const platform::Notification&) { MidiBusClient::reset(); });
    });
    return shared;
}

// Construction and init() are separate steps because init() takes a weak reference from self(),
// and no shared_ptr owns the object until make_shared has returned.
VelloraMidiController::Ptr VelloraMidiController::create() {
    auto controller = std::make_shared<VelloraMidiController>();
    controller->init();
    return controller;
}

VelloraMidiController::VelloraMidiController() = default;

VelloraMidiController::~VelloraMidiController() = default;

void VelloraMidiController::init() {
    init(CVNApplicationExitState::sharedApplicationExitState());
}

void VelloraMidiController::init(const CVNApplicationExitState& exitState) {
    m_status = 0;
    m_allInterfaces.reset();
    // Must be set before the client starts: the notification handler and the event queue copy this
    // reference, and an empty one would make their main-queue blocks do nothing.
    m_weakSelf = self();
    // After a crash MIDI stays off for this run (a controller's message may have been what crashed it); the
    // stored switch is left as it was.
    if (shouldInitializeOnStartup(exitState))
        startMIDIClient();
}

bool VelloraMidiController::shouldInitializeOnStartup() {
    return shouldInitializeOnStartup(CVNApplicationExitState::sharedApplicationExitState());
}

// Both conditions have to hold: after a clean exit the stored switch decides, and after any other
// exit the answer is false whatever is stored.
bool VelloraMidiController::shouldInitializeOnStartup(const CVNApplicationExitState& exitState) {
    return exitState.applicationDidExitCleanly() && defaults().boolForKey(kEnabledKey);
}

// Takes the status from 0 (not started) through 1 (starting) to 2 (running), with a change notice
// for each step. A second call does nothing.
void VelloraMidiController::startMIDIClient() {
    if (m_clientStarted)
        return;
    // Set before the first notice goes out: an observer that enables MIDI while the status is
    // still 1 comes back here through setEnabled() and must not start the client again.
    m_clientStarted = true;
    willChangeValueForKey(QStringLiteral("midiControllerStatus"));
    m_status = 1;
    didChangeValueForKey(QStringLiteral("midiControllerStatus"));
    MidiBusClient::startWithApp(kClientName, this);
    // The interface query has to exist before the status becomes 2, since code that sees 2 takes
    // the start as complete.
    m_allInterfaces = std::make_unique<MidiBusInterfaceQuery>(MidiBusFilterAll);
    willChangeValueForKey(QStringLiteral("midiControllerStatus"));
    m_status = 2;
    didChangeValueForKey(QStringLiteral("midiControllerStatus"));
}

// The query object is built once but asked again on each call, so the answer follows the current
// interface list. 255 means that no own virtual interface was found.
uint8_t VelloraMidiController::getMidiBusOwnInterfaceIndex() {
    static const MidiBusInterfaceQuery own(MidiBusFilterOwnVirtual);
    const auto interfaces = own.getInterfaces();
    return interfaces.empty() ? 255 : interfaces.front().index;
}

// The work is moved to the main queue and holds the service weakly, so a notification that
// outlives the service is dropped. The first one completes the start-up, and each one, the first
// included, passes the background flag to the interfaces listed at that moment.
void VelloraMidiController::handleMidiBusClientNotification(uint8_t) {
    std::weak_ptr<VelloraMidiController> weak = m_weakSelf;
    platform::DispatchQueue::main()->async([weak] {
        auto me = weak.lock();
        if (!me)
            return;
        if (!me->m_firstSetupDone) {
            me->m_firstSetupDone = true;
            me->doFirstRunSetup();
        }
        me->updateInterfaceStates();
    });
}

void VelloraMidiController::doFirstRunSetup() {
    m_myVirtualIndex = getMidiBusOwnInterfaceIndex();
    const auto network = MidiBusInterfaceQuery(MidiBusFilterInput | MidiBusFilterNetwork).getInterfaces();
    if (!network.empty())
        m_networkIndex = network.front().index;
    // Clamping comes before the narrowing to 16 bits, which would otherwise wrap a stored 70000 to
    // 4464. A stored −5 becomes 0, and setMidiChannel() turns that into channel 1.
    const qint64 stored = defaults().integerForKey(kChannelKey);
    setMidiChannel(uint16_t(std::clamp<qint64>(stored, 0, 0xFFFF)));
    // Comes after the channel because the mask is computed from m_midiChannel. This call also
    // opens the mask when the switch was still off in memory, as setMidiChannel() alone would then
    // have sent 0.
    setEnabled(true);
    CVNLog(QStringLiteral("MIDI on: channel %1, %2 interfaces")
               .arg(m_midiChannel)
               .arg(m_allInterfaces ? m_allInterfaces->getInterfaces().size() : 0));
}

// Before the client has started there is no query and nothing to update; the flag stays in its
// member and is passed on by a later call.
void VelloraMidiController::updateInterfaceStates() {
    if (!m_allInterfaces)
        return;
    for (const MidiBusInterface& i : m_allInterfaces->getInterfaces())
        MidiBusClient::enableMidiBusInterface(i.index, m_requiresBackgroundAudio);
}

// ----- settings

uint16_t VelloraMidiController::channelMaskForChannel(uint16_t channel) {
    // An unset channel listens like channel 1.
    if (channel == 0)
        return 0x0001;
    // Bit n − 1 stands for channel n: channel 1 gives 0x0001, channel 10 gives 0x0200 and channel
    // 16 gives 0x8000.
    if (channel <= 16)
        return uint16_t(1u << (channel - 1));
    // Channel 17 is the OMNI entry, the last of the channel labels, and sets all 16 bits.
    if (channel == 17)
        return 0xFFFF;
    return 0;
}

// Does its work even when the switch keeps its value, because storeChannel() calls it with the
// current state to have the mask recomputed. With channel 3, true yields the mask 0x0004 and false
// yields 0, which leaves no channel selected.
void VelloraMidiController::setEnabled(bool enabled) {
    uint16_t mask = 0;
    if (enabled) {
        mask = channelMaskForChannel(m_midiChannel);
        // The client has to be running before the mask is set below, since setMidiChannelMap()
        // sends it on only at status 2.
        if (m_status != 2)
            startMIDIClient();
    }
    // Only a real change is stored and announced; the two calls after this block run in either
    // case.
    if (enabled != m_enabled) {
        willChangeValueForKey(QStringLiteral("enabled"));
        m_enabled = enabled;
        defaults().setBool(enabled, kEnabledKey);
        defaults().synchronize();
        didChangeValueForKey(QStringLiteral("enabled"));
    }
    setRequiresBackgroundAudio(enabled);
    setMidiChannelMap(mask);
}

// Leaves the label index alone, so each caller brings that in line itself. The new channel is
// assigned before setEnabled() runs, which reads it for the mask.
void VelloraMidiController::storeChannel(uint16_t channel) {
    willChangeValueForKey(QStringLiteral("midiChannel"));
    m_midiChannel = channel;
    defaults().setInteger(channel, kChannelKey);
    defaults().synchronize();
    didChangeValueForKey(QStringLiteral("midiChannel"));
    setEnabled(m_enabled);
}

// The index is not stored in the user defaults, because it follows from the stored channel.
void VelloraMidiController::storeLabelIndex(uint16_t index) {
    willChangeValueForKey(QStringLiteral("midiChannelLabelIndex"));
    m_midiChannelLabelIndex = index;
    didChangeValueForKey(QStringLiteral("midiChannelLabelIndex"));
}

// Keeps the label index at channel − 1: channel 5 selects index 4, and 17 selects index 16, the
// OMNI label. This setter and the one for the index both write through the store functions instead
// of calling each other, so neither can loop back.
void VelloraMidiController::setMidiChannel(uint16_t channel) {
    if (channel == 0)
        channel = 1;
    if (channel == m_midiChannel)
        return;
    storeChannel(channel);
    if (uint16_t(channel - 1) != m_midiChannelLabelIndex)
        storeLabelIndex(uint16_t(channel - 1));
}

void VelloraMidiController::setMidiChannelLabelIndex(uint16_t index) {
    // Index 0 may already be the current one while no channel has been set yet. The second
    // condition lets that case through, so that choosing the first label still stores channel 1.
    if (index == m_midiChannelLabelIndex && m_midiChannel != 0)
        return;
    if (index != m_midiChannelLabelIndex)
        storeLabelIndex(index);
    if (uint16_t(index + 1) != m_midiChannel)
        storeChannel(uint16_t(index + 1));
}

void VelloraMidiController::setMidiChannelMap(uint16_t mask) {
    setValueNotifying(m_midiChannelMap, mask, QStringLiteral("midiChannelMap"));
    // Before status 2 the mask is only remembered. Starting the client does not send it; the
    // setEnabled() call of the first-run setup does.
    if (m_status == 2)
        MidiBusClient::setMidiBusChannels(mask);
}

// The interfaces are updated even when the flag is unchanged, so calling this with the current
// value applies it again.
void VelloraMidiController::setRequiresBackgroundAudio(bool flag) {
    setValueNotifying(m_requiresBackgroundAudio, flag, QStringLiteral("requiresBackgroundAudio"));
    updateInterfaceStates();
}

bool VelloraMidiController::enableBackgroundAudio() {
    // A negative value means that the setting has not been read yet. The first call reads it, and
    // a missing entry counts as on.
    if (m_enableBackgroundAudio < 0) {
        const QVariant stored = defaults().objectForKey(kEnableBackgroundAudioKey);
        m_enableBackgroundAudio = stored.isValid() ? stored.toBool() : 1;
    }
    return m_enableBackgroundAudio != 0;
}

void VelloraMidiController::setEnableBackgroundAudio(bool flag) {
    // Comparing through the getter loads the stored value first. If nothing is stored, setting
    // true therefore returns here and writes no entry.
    if (flag == enableBackgroundAudio())
        return;
    willChangeValueForKey(QStringLiteral("enableBackgroundAudio"));
    m_enableBackgroundAudio = flag;
    didChangeValueForKey(QStringLiteral("enableBackgroundAudio"));
    setRequiresBackgroundAudio(m_requiresBackgroundAudio);
    defaults().setBool(flag, kEnableBackgroundAudioKey);
}

// The position in the list is the label index: 0 is channel 1, 15 is channel 16 and 16 is OMNI.
// The order must stay as it is, because the setters convert between index and channel by adding or
// subtracting 1. The texts are kept after the first call.
QStringList VelloraMidiController::midiChannelViewLabels() {
    if (m_midiChannelViewLabels.isEmpty()) {
        const QString format = platform::localizedString(QStringLiteral("MIDI Channel #"),
                                                         QStringLiteral("Localizable"), QStringLiteral("Channel %d"));
        for (int n = 1; n <= 16; ++n) {
            // The number replaces the placeholder in a copy of the format, so a translation can
            // put it anywhere in the text.
            QString label = format;
            label.replace(QStringLiteral("%d"), QString::number(n));
            m_midiChannelViewLabels.append(label);
        }
        m_midiChannelViewLabels.append(platform::localizedString(QStringLiteral("OMNI"), QStringLiteral("Localizable"),
                                                                 QStringLiteral("OMNI (All Channels)")));
    }
    return m_midiChannelViewLabels;
}

// ----- receiving

void VelloraMidiController::receivedMidiBusClientEvent(const midibus_midi_event& event) {
    // Only complete messages of the length their type has; system-exclusive data and fragments are dropped.
    if (event.length != event.identity.length || !event.msg)
        return;
    // Nothing is executed here; each handler only queues an entry. A type without a case of its
    // own is dropped.
    switch (event.identity.type) {
    case MidiBusTypeNoteOn:
        handleNoteOnMessage(event);
        break;
    case MidiBusTypeController:
        handleControlMessage(event);
        break;
    case MidiBusTypePitchBend:
        handlePitchBendMessage(event);
        break;
    case MidiBusTypeStart:
        handleStartMessage();
        break;
    case MidiBusTypeContinue:
        handleContinueMessage();
        break;
    case MidiBusTypeStop:
        handleStopMessage();
        break;
    default:
        break;
    }
}

void VelloraMidiController::queueEvent(const VelloraMidiEventQueue::Event& event) {
    // push() tells whether a drain has to be scheduled, so a burst of messages, such as a moving
    // fader, needs one main-queue block instead of one for each message.
    if (!m_queue.push(event))
        return; // a drain is already on its way
    std::weak_ptr<VelloraMidiController> weak = m_weakSelf;
    platform::DispatchQueue::main()->async([weak] {
        if (auto me = weak.lock())
            me->drainEventQueue();
    });
}

bool VelloraMidiController::handleNoteOnMessage(const midibus_midi_event& event) {
    // The caller has only compared the length with the one its type declares, so this check is
    // what guarantees that msg[1] and msg[2] can be read.
    if (event.identity.messageClass != MidiBusClassNote || event.length < 3)
        return false;
    // Setting the top bit moves notes to 128 to 255, clear of the control changes: note 60 becomes
    // 188, while control change 60 stays 60. One number is then enough to find a command.
    queueEvent({VelloraMidiEventQueue::NoteOn, uint16_t((event.msg[1] & 0x7F) | 0x80), int32_t(event.msg[2] & 0x7F)});
    return true;
}

bool VelloraMidiController::handleControlMessage(const midibus_midi_event& event) {
    if (event.identity.messageClass != MidiBusClassController || event.length < 3)
        return false;
    // Both data bytes are cut to 7 bits, so the number stays between 0 and 127 and cannot be taken
    // for a note.
    queueEvent({VelloraMidiEventQueue::ControlChange, uint16_t(event.msg[1] & 0x7F), int32_t(event.msg[2] & 0x7F)});
    return true;
}

// Pitch bend is expected in the controller message class, the same one as control changes.
bool VelloraMidiController::handlePitchBendMessage(const midibus_midi_event& event) {
    if (event.identity.messageClass != MidiBusClassController || event.length < 3)
        return false;
    // The low 7 bits come first and the high 7 bits second, and 8192 is the centre. The bytes 0
    // and 64 give 0, 127 and 127 give 127 + 16256 − 8192 = 8191, and 0 and 0 give −8192.
    const int bend = int(event.msg[1] & 0x7F) + 128 * int(event.msg[2] & 0x7F) - 8192;
    queueEvent({VelloraMidiEventQueue::PitchBend, 0, int32_t(bend)});
    return true;
}

// Start, continue and stop carry no data bytes. Their controller and value are queued as 0, and
// runEvent() does not read them.
bool VelloraMidiController::handleStartMessage() {
    queueEvent({VelloraMidiEventQueue::Start, 0, 0});
    return true;
}

bool VelloraMidiController::handleContinueMessage() {
    queueEvent({VelloraMidiEventQueue::Continue, 0, 0});
    return true;
}

bool VelloraMidiController::handleStopMessage() {
    queueEvent({VelloraMidiEventQueue::Stop, 0, 0});
    return true;
}

// Called from the block that queueEvent() puts on the main queue, so commands and playback are not
// touched from the transport's threads.
void VelloraMidiController::drainEventQueue() {
    m_queue.drain([this](const VelloraMidiEventQueue::Event& event) { runEvent(event); });
}

void VelloraMidiController::runEvent(const VelloraMidiEventQueue::Event& event) {
    switch (event.status) {
    // Notes and control changes share one path because their numbers no longer overlap.
    case VelloraMidiEventQueue::NoteOn:
    case VelloraMidiEventQueue::ControlChange:
        handleMidiEventWithControlValue(event.controller, uint16_t(event.value));
        break;
    case VelloraMidiEventQueue::PitchBend:
        // The cast loses nothing, as the queued bend lies between −8192 and 8191.
        doPitchBendChange(int16_t(event.value));
        break;
    // Both messages just call play(); start makes no separate move to the beginning of the song.
    case VelloraMidiEventQueue::Start:
    case VelloraMidiEventQueue::Continue:
        CVNLog(QStringLiteral("MIDI %1").arg(event.status == VelloraMidiEventQueue::Start ? "start" : "continue"));
        if (auto apc = audioPlaybackController())
            apc->play();
        break;
    case VelloraMidiEventQueue::Stop:
        CVNLog(QStringLiteral("MIDI stop"));
        if (auto apc = audioPlaybackController())
            apc->pause();
        break;
    default:
        break;
    }
}

// Returns true when the message was learned or a command matched, and false when no command has
// this number.
bool VelloraMidiController::handleMidiEventWithControlValue(uint16_t controller, uint16_t value) {
    if (m_learningCommand) {
        // The message is learned and runs nothing; the completion is taken before it runs, so it runs once.
        auto command = std::exchange(m_learningCommand, nullptr);
        // Both members are empty before the completion is called, so the completion can begin a
        // new learning session without having it overwritten here.
        auto completion = std::exchange(m_learningCompletionBlock, nullptr);
        // The new number is set before the completion runs, so the completion already finds it on
        // the command.
        command->setController(controller);
        CVNLog(QStringLiteral("MIDI controller %1 learned for \"%2\"").arg(command->label(), command->title()));
        if (completion)
            completion(command, Learned);
        return true;
    }
    // The first match in list order ends the search. When two commands share a controller, only
    // the earlier one runs.
    for (const auto& command : midiCommands()) {
        if (command->controller() != controller)
            continue;
        CVNLog(QStringLiteral("MIDI command \"%1\" on controller %2 with value %3")
                   .arg(command->title(), command->label())
                   .arg(value));
        // Calling an empty std::function throws, hence the test. A command without a block still
        // counts as a match.
        if (const auto& block = command->midiCommandRecievedBlock())
            block(*command, value);
        return true;
    }
    return false;
}

float VelloraMidiController::semitonesForBend(int16_t bend) {
    // The two sides are scaled separately because the range is uneven: 8191 steps up and 8192
    // down. The ends give exactly 6 and −6 semitones, and −4096 gives −3.
    if (bend > 0)
        return float(bend) / 8191.0f * 6.0f;
    if (bend < 0)
        return float(bend) / 8192.0f * 6.0f;
    return 0.0f;
}

// The bend is passed on as the pitch itself and not added to the pitch the song has, so a centred
// wheel passes 0. Without a playback controller or a current song the message is ignored.
void VelloraMidiController::doPitchBendChange(int16_t bend) {
    const float semitones = semitonesForBend(bend);
    auto apc = audioPlaybackController();
    const auto song = apc ? apc->currentItemLocalData() : nullptr;
    if (!song)
        return;
    // The song is captured by value, which keeps it alive for as long as the block exists.
    cvnPerformBlock(song, [song, semitones] {
        if (auto params = song->playbackParams())
            params->setPitchAsFloat(semitones);
    });
}

// ----- commands and learning

const QList<VelloraMIDICommand::Ptr>& VelloraMidiController::midiCommands() {
    // Built on first use, which has to come after init(), since the command blocks copy the weak
    // reference set there.
    if (m_midiCommands.isEmpty())
        buildCommands();
    return m_midiCommands;
}

void VelloraMidiController::buildCommands() {
    using Cmd = VelloraMIDICommand;
    // The service owns the commands and the commands own their blocks, so a strong reference in a
    // block would form a cycle and the service would never be freed.
    std::weak_ptr<VelloraMidiController> weak = m_weakSelf;
    // Each action holds the service weakly and runs on the main queue, where the lookup already is.
    auto run = [weak](std::function<void(VelloraMidiController&, VelloraMIDICommand&, uint16_t)> action) {
        return [weak, action = std::move(action)](VelloraMIDICommand& command, uint16_t value) {
            if (auto me = weak.lock())
                action(*me, command, value);
        };
    };
    // Wraps a method that ignores the message's value. Capturing run by reference is fine here
    // because the helper is used only within this function; the block it returns holds its own
    // copies.
    auto simple = [&run](void (VelloraMidiController::*op)()) {
        return run([op](VelloraMidiController& me, VelloraMIDICommand&, uint16_t) { (me.*op)(); });
    };
    // Wraps a method that needs the value, and passes it on unscaled as 0 to 127.
    auto valued = [&run](void (VelloraMidiController::*op)(uint16_t)) {
        return run([op](VelloraMidiController& me, VelloraMIDICommand&, uint16_t v) { (me.*op)(v); });
    };
    using M = VelloraMidiController;
    QList<Cmd::Ptr> list;
    // The order matters beyond display, because dispatch runs the first command that has the
    // received number. In the tempo entries, true selects the fine step and false the large one.
    list
        << Cmd::midiCommandForPlayPauseWithBlock(simple(&M::doTogglePlayPause))
        << Cmd::midiCommandForSetLoopModeWithBlock(simple(&M::doToggleLoopMode))
        << Cmd::midiCommandForSelectPreviousMarkWithBlock(simple(&M::doSelectPreviousMark))
        << Cmd::midiCommandForSelectNextMarkWithBlock(simple(&M::doSelectNextMark))
        << Cmd::midiCommandForReplayWithBlock(simple(&M::doReplay))
        << Cmd::midiCommandForSkipWithBlock(simple(&M::doSkip))
        << Cmd::midiCommandForTransMoveAndPlayWithBlock(simple(&M::doMoveAndPlay))
        << Cmd::midiCommandForTransPlayAtPointWithBlock(simple(&M::doPlayAtPoint))
        << Cmd::midiCommandForMoveToPreviousMarkWithBlock(simple(&M::doMoveToPreviousMark))
        << Cmd::midiCommandForMoveToNextMarkWithBlock(simple(&M::doMoveToNextMark))
        << Cmd::midiCommandForStartOfSongWithBlock(simple(&M::doStartOfSong))
        << Cmd::midiCommandForFineIncreaseTempoWithBlock(run([](M& me, Cmd&, uint16_t) { me.doIncreaseTempo(true); }))
        << Cmd::midiCommandForFineDecreaseTempoWithBlock(run([](M& me, Cmd&, uint16_t) { me.doDecreaseTempo(true); }))
        << Cmd::midiCommandForLargeIncreaseTempoWithBlock(run([](M& me, Cmd&, uint16_t) { me.doIncreaseTempo(false); }))
        << Cmd::midiCommandForLargeDecreaseTempoWithBlock(run([](M& me, Cmd&, uint16_t) { me.doDecreaseTempo(false); }))
        << Cmd::midiCommandForSetTempoValueWithBlock(valued(&M::doSetTempo));
    // The Select Mark commands act on the mark their default controller numbers, whatever they are mapped to.
    list << Cmd::midiCommandsForSelectMarkNumberWithBlock(
        run([](M& me, Cmd& command, uint16_t) { me.selectMarkNumber(int(command.defaultController()) - 111); }));
    list << Cmd::midiCommandForMoveToLoopAWithBlock(simple(&M::doMoveToLoopA))
         << Cmd::midiCommandForMoveToMarkNumberWithBlock(valued(&M::doMoveToMarkNumber))
         << Cmd::midiCommandForMoveToSelectedMarkWithBlock(simple(&M::doSkipToSelectedMark))
         << Cmd::midiCommandForAddMarkWithBlock(simple(&M::doAddMark))
         << Cmd::midiCommandForIncreasePitchWithBlock(simple(&M::doIncreasePitch))
         << Cmd::midiCommandForDecreasePitchWithBlock(simple(&M::doDecreasePitch))
         << Cmd::midiCommandForSetPitchValueWithBlock(valued(&M::doSetPitch))
         << Cmd::midiCommandForPreviousTrackWithBlock(simple(&M::doMoveToPreviousTrack))
         << Cmd::midiCommandForNextTrackWithBlock(simple(&M::doMoveToNextTrack))
         << Cmd::midiCommandForMoveToTrackNumberWithBlock(valued(&M::doMoveToTrackNumber))
         << Cmd::midiCommandForSetMusicEQBypassWithBlock(simple(&M::doToggleMusicEQBypass))
         << Cmd::midiCommandForAutoPlayWithBlock(simple(&M::doToggleAutoPlay))
         << Cmd::midiCommandForPlayNextWithBlock(simple(&M::doTogglePlayNext))
         << Cmd::midiCommandForAutoLoopWithBlock(simple(&M::doToggleAutoLoop))
         << Cmd::midiCommandForMorphcueWithBlock(simple(&M::doToggleMorphcue))
         << Cmd::midiCommandForTranscribeWithBlock(simple(&M::doToggleTranscribe))
         << Cmd::midiCommandForDelayedPlaybackWithBlock(simple(&M::doTogglePlayPauseDelayed))
         << Cmd::midiCommandForFadeInOutWithBlock(simple(&M::doTogglePlayPauseFadeInFadeOut))
         << Cmd::midiCommandForLyricsPageUpWithBlock(run([](M& me, Cmd&, uint16_t) { me.doLyricsScrollUp(true); }))
         << Cmd::midiCommandForLyricsPageDownWithBlock(run([](M& me, Cmd&, uint16_t) { me.doLyricsScrollUp(false); }))
         << Cmd::midiCommandForSetRampwiseTrainerWithBlock(simple(&M::doToggleRampwiseTrainer))
         << Cmd::midiCommandForIncreaseGainWithBlock(simple(&M::doIncreaseGain))
         << Cmd::midiCommandForDecreaseGainWithBlock(simple(&M::doDecreaseGain))
         << Cmd::midiCommandForVolumeWithBlock(valued(&M::doVolumeChange));
    // The finished list is assigned in one step and before the checks are attached, because those
    // checks go through m_midiCommands.
    m_midiCommands = list;
    for (const auto& command : m_midiCommands) {
        // Lets a single command find out about the whole list without holding the service. Once
        // the service is gone, the answer is no conflict.
        command->setConflictCheck([weak](const VelloraMIDICommand& c) {
            auto me = weak.lock();
            return me && me->isControllerInConflictForCommand(c);
        });
    }
    // Every command's flag reflects the stored controllers from the start.
    conflictedMidiControllers();
}

const QStringList& VelloraMidiController::midiControllerLabels() {
    // The list is indexed by controller number, so the note names begin at index 128.
    if (m_midiControllerLabels.isEmpty())
        m_midiControllerLabels = VelloraMIDICommand::midiCommandLabels();
    return m_midiControllerLabels;
}

QSet<uint16_t> VelloraMidiController::conflictedMidiControllers() {
    // Reached from a command's refresh while the list is still being built: nothing to compare yet.
    if (m_midiCommands.isEmpty())
        return {};
    // Two passes are needed, since a number is known to be shared only when its second holder
    // turns up, and the first holder has to be marked too. With the controllers 20, 21 and 20, the
    // set becomes {20} and the first and third commands are flagged.
    QSet<uint16_t> seen, conflicted;
    for (const auto& command : m_midiCommands) {
        const uint16_t c = command->controller();
        if (seen.contains(c))
            conflicted.insert(c);
        else
            seen.insert(c);
    }
    for (const auto& command : m_midiCommands) {
        const bool in = conflicted.contains(command->controller());
        // Writes only flags that differ, and clears old conflicts as well as setting new ones.
        if (command->inConflict() != in)
            command->setInConflict(in);
    }
    return conflicted;
}

// More than a query: it refreshes the flag of every command in the list, so when one command asks,
// the others that share or no longer share its controller are updated as well.
bool VelloraMidiController::isControllerInConflictForCommand(const VelloraMIDICommand& command) {
    return conflictedMidiControllers().contains(command.controller());
}

void VelloraMidiController::resetChannelCommandsToDefaults() {
    // Commands that do not allow customization are included. The list is built here if nothing has
    // used it yet.
    for (const auto& command : midiCommands())
        command->setController(command->defaultController());
}

void VelloraMidiController::resetMidiCommandToDefault(const VelloraMIDICommand::Ptr& command) {
    if (command)
        command->setController(command->defaultController());
}

// Learning needs a channel, a running client and the switch on, as otherwise no message would
// arrive to be learned. learnControllerForMidiCommand() does not test this, so its caller has to.
bool VelloraMidiController::canLearnMidiCommands() const {
    return m_midiChannel != 0 && m_status == 2 && m_enabled;
}

void VelloraMidiController::learnControllerForMidiCommand(const VelloraMIDICommand::Ptr& command,
                                                          LearningCompletion completion) {
    // Only one session can be open. The earlier one is told about its cancellation at once, before
    // the new request is examined, so it ends even if the new command is then refused.
    if (m_learningCommand && m_learningCompletionBlock) {
        auto previous = std::exchange(m_learningCommand, nullptr);
        auto previousCompletion = std::exchange(m_learningCompletionBlock, nullptr);
        previousCompletion(previous, Cancelled);
    }
    // Also drops an earlier command that was waiting without a completion, which the block above
    // leaves in place.
    m_learningCommand = nullptr;
    m_learningCompletionBlock = nullptr;
    // A null command is answered like one that cannot be customized, and the completion then
    // receives the null pointer.
    if (!command || !command->allowsCustomization()) {
        if (completion)
            completion(command, CannotCustomize);
        return;
    }
    // From here on, the next note or control change to be drained is assigned to this command
    // instead of running one.
    m_learningCommand = command;
    m_learningCompletionBlock = std::move(completion);
}

// The session ends immediately, so a message handled before the queued block runs is no longer
// learned. Unlike a cancellation by a new request, the completion runs later on the main queue.
// With no session open, nothing happens.
void VelloraMidiController::cancelControllerLearning() {
    auto command = std::exchange(m_learningCommand, nullptr);
    auto completion = std::exchange(m_learningCompletionBlock, nullptr);
    if (command && completion) {
        platform::DispatchQueue::main()->async([command, completion] { completion(command, Cancelled); });
    }
}

// ----- the playback controller

std::shared_ptr<AudioPlaybackController> VelloraMidiController::audioPlaybackController() {
    // Only a weak reference is kept, so this service does not prolong the playback controller's
    // life. If it has expired or was never set, the shared one is looked up and remembered.
    auto controller = m_audioPlaybackController.lock();
    if (!controller) {
        controller = AudioPlaybackController::sharedAudioPlaybackController();
        m_audioPlaybackController = controller;
    }
    return controller;
}

// Replaces the controller used by later actions. Passing null makes the next lookup fall back to
// the shared one.
void VelloraMidiController::setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller) {
    m_audioPlaybackController = controller;
}
