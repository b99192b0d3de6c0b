#pragma once

#include "midi/VelloraMIDICommand.h"
#include "midi/VelloraMidiEventQueue.h"
#include "platform/foundation/Object.h"
#include "platform/midi/MidiBus.h"

#include <QSet>
#include <QStringList>
#include <memory>
#include <mutex>
#include <utility>

class AudioPlaybackController;
class CVNApplicationExitState;

// The MIDI remote control: starts the transport once per run (only after a clean previous exit with MIDI
// switched on), keeps the MIDI switch and channel, enables the transport's interfaces, and runs the learnable
// commands. The transport's receiving thread only decodes a message and hands (status, controller, value) to the
// main queue through a bounded queue that never blocks it; learning, the command lookup and every effect run on
// the main queue, so a learning completes exactly once and toggles read the state they change.
class VelloraMidiController : public platform::Object, public MidiBusClientDelegate {
    VELLORA_OBJECT(VelloraMidiController)
public:
    using Ptr = std::shared_ptr<VelloraMidiController>;
    enum LearningStatus { Learned = 0, CannotCustomize = 1, Cancelled = 2 };
    using LearningCompletion = std::function<void(const VelloraMIDICommand::Ptr& command, int status)>;

    static inline const QString kEnabledKey = QStringLiteral("com.corvanetech.vellora.midi.enabled");
    static inline const QString kChannelKey = QStringLiteral("com.corvanetech.vellora.midi.channel");
    static inline const QString kEnableBackgroundAudioKey =
        QStringLiteral("com.corvanetech.vellora.midi.enableBackgroundAudio");
    static inline const QString kClientName = QStringLiteral("Vellora Mac");

    // The one service of the process, made on first call.
    static Ptr sharedVelloraMidiController();
    // A service of its own (tests); it starts the transport like the shared one. Call init() after making it.
    static Ptr create();
    VelloraMidiController();
    ~VelloraMidiController() override;
    void init();
    // The same with another tracker of the previous exit (tests simulate launches with it).
    void init(const CVNApplicationExitState& exitState);

    static bool shouldInitializeOnStartup();
    static bool shouldInitializeOnStartup(const CVNApplicationExitState& exitState);
    void startMIDIClient();
    static uint8_t getMidiBusOwnInterfaceIndex();
    void doFirstRunSetup();
    void updateInterfaceStates();

    // ----- settings (main thread)
    int64_t midiControllerStatus() const { return m_status; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    uint16_t midiChannel() const { return m_midiChannel; }
    void setMidiChannel(uint16_t channel);
    uint16_t midiChannelLabelIndex() const { return m_midiChannelLabelIndex; }
    void setMidiChannelLabelIndex(uint16_t index);
    uint16_t midiChannelMap() const { return m_midiChannelMap; }
    void setMidiChannelMap(uint16_t mask);
    bool requiresBackgroundAudio() const { return m_requiresBackgroundAudio; }
    void setRequiresBackgroundAudio(bool flag);
    bool enableBackgroundAudio();
    void setEnableBackgroundAudio(bool flag);
    QStringList midiChannelViewLabels();
    static uint16_t channelMaskForChannel(uint16_t channel);
    uint8_t myVirtualIndex() const { return m_myVirtualIndex; }
    uint8_t networkIndex() const { return m_networkIndex; }

    // ----- the transport's delegate (receiving thread)
    void receivedMidiBusClientEvent(const midibus_midi_event& event) override;
    void handleMidiBusClientNotification(uint8_t notification) override;
    int virtualMidiBusMode() override { return 1; }

    // ----- messages. The handle… operations decode on the calling thread and queue; what they queue runs on the
    // main queue.
    bool handleNoteOnMessage(const midibus_midi_event& event);
    bool handleControlMessage(const midibus_midi_event& event);
    bool handlePitchBendMessage(const midibus_midi_event& event);
    bool handleStartMessage();
    bool handleContinueMessage();
    bool handleStopMessage();
    // Main queue: learning or the first command on the controller. False when nothing took the event.
    bool handleMidiEventWithControlValue(uint16_t controller, uint16_t value);
    void doPitchBendChange(int16_t bend);
    static float semitonesForBend(int16_t bend);
    // Runs what the receiving threads queued (main queue; the service schedules it itself).
    void drainEventQueue();
    const VelloraMidiEventQueue& eventQueue() const { return m_queue; }

    // ----- commands and learning (main thread)
    const QList<VelloraMIDICommand::Ptr>& midiCommands();
    const QStringList& midiControllerLabels();
    QSet<uint16_t> conflictedMidiControllers();
    bool isControllerInConflictForCommand(const VelloraMIDICommand& command);
    void resetChannelCommandsToDefaults();
    void resetMidiCommandToDefault(const VelloraMIDICommand::Ptr& command);
    bool canLearnMidiCommands() const;
    void learnControllerForMidiCommand(const VelloraMIDICommand::Ptr& command, LearningCompletion completion);
    void cancelControllerLearning();
    VelloraMIDICommand::Ptr learningCommand() const { return m_learningCommand; }

    // ----- the playback controller the commands drive (the shared one unless set)
    std::shared_ptr<AudioPlaybackController> audioPlaybackController();
    void setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller);

    // ----- the command operations (main queue)
    void doTogglePlayPause();
    void doToggleLoopMode();
    void doSelectPreviousMark();
    void doSelectNextMark();
    void doReplay();
    void doSkip();
    void doMoveAndPlay();
    void doPlayAtPoint();
    void doMoveToPreviousMark();
    void doMoveToNextMark();
    void doStartOfSong();
    void doIncreaseTempo(bool fine);
    void doDecreaseTempo(bool fine);
    void doSetTempo(uint16_t value);
    void selectMarkNumber(int index);
    void doMoveToLoopA();
    void doMoveToMarkNumber(uint16_t value);
    void doSkipToSelectedMark();
    void doAddMark();
    void doIncreasePitch();
    void doDecreasePitch();
    void doSetPitch(uint16_t value);
    void doMoveToPreviousTrack();
    void doMoveToNextTrack();
    void doMoveToTrackNumber(uint16_t value);
    void doToggleMusicEQBypass();
    void doToggleAutoPlay();
    void doTogglePlayNext();
    void doToggleAutoLoop();
    void doToggleMorphcue();
    void doToggleTranscribe();
    void doTogglePlayPauseDelayed();
    void doTogglePlayPauseFadeInFadeOut();
    void doLyricsScrollUp(bool up);
    void doToggleRampwiseTrainer();
    void doIncreaseGain();
    void doDecreaseGain();
    void doVolumeChange(uint16_t value);

private:
    Ptr self() { return std::static_pointer_cast<VelloraMidiController>(shared_from_this()); }
    void queueEvent(const VelloraMidiEventQueue::Event& event);
    void runEvent(const VelloraMidiEventQueue::Event& event);
    void buildCommands();
    void storeChannel(uint16_t channel);
    void storeLabelIndex(uint16_t index);

    int64_t m_status = 0;
    bool m_clientStarted = false;
    bool m_firstSetupDone = false;
    bool m_enabled = false;
    uint16_t m_midiChannel = 0;
    uint16_t m_midiChannelLabelIndex = 0;
    uint16_t m_midiChannelMap = 0;
    bool m_requiresBackgroundAudio = false;
    int m_enableBackgroundAudio = -1; // -1 not read yet
    QStringList m_midiChannelViewLabels;
    QList<VelloraMIDICommand::Ptr> m_midiCommands;
    QStringList m_midiControllerLabels;
    std::unique_ptr<MidiBusInterfaceQuery> m_allInterfaces;
    uint8_t m_myVirtualIndex = 255;
    uint8_t m_networkIndex = 255;
    std::weak_ptr<AudioPlaybackController> m_audioPlaybackController;
    VelloraMIDICommand::Ptr m_learningCommand;
    LearningCompletion m_learningCompletionBlock;
    VelloraMidiEventQueue m_queue;
    std::weak_ptr<VelloraMidiController> m_weakSelf; // read by the receiving threads; set once in init()
};
