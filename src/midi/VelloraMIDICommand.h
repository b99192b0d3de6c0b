#pragma once

#include "platform/foundation/Object.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <functional>
#include <memory>

// One learnable MIDI command: its default and current controller number (0 to 127 a control change, 128 to 255
// a note-on of note number − 128), its texts, the controller's label, whether another command shares the
// controller (its title then turns red) and its icon. The current controller is kept in the user defaults under
// the command's key once it was changed. Main thread.
class VelloraMIDICommand : public platform::Object {
    VELLORA_OBJECT(VelloraMIDICommand)
public:
    using Ptr = std::shared_ptr<VelloraMIDICommand>;
    using Block = std::function<void(VelloraMIDICommand& command, uint16_t value)>;
    using ConflictCheck = std::function<bool(const VelloraMIDICommand& command)>;

    VelloraMIDICommand(uint16_t defaultController, bool allowsCustomization, QString title, QString description,
                       Block commandBlock);
    static Ptr midiCommandWithDefaultController(uint16_t defaultController, bool allowsCustomization,
                                                const QString& title, const QString& description, Block commandBlock);

    uint16_t defaultController() const { return m_defaultController; }
    uint16_t controller();
    uint16_t controller() const;
    // A negative number stands for the default controller.
    void setController(int controller);
    bool isNoteOn() const { return m_isNoteOn; }
    bool allowsCustomization() const { return m_allowsCustomization; }
    bool isDefaultValue() const { return m_isDefaultValue; }
    QString title() const { return m_title; }
    QString commandDescription() const { return m_commandDescription; }
    QString label();
    QString label() const { return m_label; }
    bool inConflict() const { return m_inConflict; }
    void setInConflict(bool inConflict);
    QColor titleDisplayColor() const { return m_titleDisplayColor; }
    QImage controllerTypeImage() const { return m_controllerTypeImage; }
    QString userDefaultsKey() const;
    const Block& midiCommandRecievedBlock() const { return m_block; }
    void updateControllerDependentReadOnlyValues();
    // How the command asks the service which controllers are shared (set by the service).
    void setConflictCheck(ConflictCheck check) { m_conflictCheck = std::move(check); }

    // The 256 controller labels: "0" to "127", then the note names "C-2" to "G8".
    static QStringList midiCommandLabels();
    // The icon of a default controller, or a null image.
    static QImage imageForControllerType(uint16_t defaultController);
    static QColor conflictColor() { return QColor::fromRgbF(1.0f, 0.2f, 0.2f, 1.0f); }

    // ----- the factories, in the order of the service's list
    static Ptr midiCommandForPlayPauseWithBlock(Block b);
    static Ptr midiCommandForSetLoopModeWithBlock(Block b);
    static Ptr midiCommandForSelectPreviousMarkWithBlock(Block b);
    static Ptr midiCommandForSelectNextMarkWithBlock(Block b);
    static Ptr midiCommandForReplayWithBlock(Block b);
    static Ptr midiCommandForSkipWithBlock(Block b);
    static Ptr midiCommandForTransMoveAndPlayWithBlock(Block b);
    static Ptr midiCommandForTransPlayAtPointWithBlock(Block b);
    static Ptr midiCommandForMoveToPreviousMarkWithBlock(Block b);
    static Ptr midiCommandForMoveToNextMarkWithBlock(Block b);
    static Ptr midiCommandForStartOfSongWithBlock(Block b);
    static Ptr midiCommandForFineIncreaseTempoWithBlock(Block b);
    static Ptr midiCommandForFineDecreaseTempoWithBlock(Block b);
    static Ptr midiCommandForLargeIncreaseTempoWithBlock(Block b);
    static Ptr midiCommandForLargeDecreaseTempoWithBlock(Block b);
    static Ptr midiCommandForSetTempoValueWithBlock(Block b);
    static QList<Ptr> midiCommandsForSelectMarkNumberWithBlock(Block b);
    static Ptr midiCommandForMoveToLoopAWithBlock(Block b);
    static Ptr midiCommandForMoveToMarkNumberWithBlock(Block b);
    static Ptr midiCommandForMoveToSelectedMarkWithBlock(Block b);
    static Ptr midiCommandForAddMarkWithBlock(Block b);
    static Ptr midiCommandForIncreasePitchWithBlock(Block b);
    static Ptr midiCommandForDecreasePitchWithBlock(Block b);
    static Ptr midiCommandForSetPitchValueWithBlock(Block b);
    static Ptr midiCommandForPreviousTrackWithBlock(Block b);
    static Ptr midiCommandForNextTrackWithBlock(Block b);
    static Ptr midiCommandForMoveToTrackNumberWithBlock(Block b);
    static Ptr midiCommandForSetMusicEQBypassWithBlock(Block b);
    static Ptr midiCommandForAutoPlayWithBlock(Block b);
    static Ptr midiCommandForPlayNextWithBlock(Block b);
    static Ptr midiCommandForAutoLoopWithBlock(Block b);
    static Ptr midiCommandForMorphcueWithBlock(Block b);
    static Ptr midiCommandForTranscribeWithBlock(Block b);
    static Ptr midiCommandForDelayedPlaybackWithBlock(Block b);
    static Ptr midiCommandForFadeInOutWithBlock(Block b);
    static Ptr midiCommandForLyricsPageUpWithBlock(Block b);
    static Ptr midiCommandForLyricsPageDownWithBlock(Block b);
    static Ptr midiCommandForSetRampwiseTrainerWithBlock(Block b);
    static Ptr midiCommandForIncreaseGainWithBlock(Block b);
    static Ptr midiCommandForDecreaseGainWithBlock(Block b);
    static Ptr midiCommandForVolumeWithBlock(Block b);

private:
    void loadController();

    uint16_t m_defaultController;
    bool m_allowsCustomization;
    QString m_title;
    QString m_commandDescription;
    Block m_block;
    QImage m_controllerTypeImage;
    ConflictCheck m_conflictCheck;
    bool m_loaded = false;
    uint16_t m_controller = 0;
    bool m_isNoteOn = false;
    bool m_isDefaultValue = true;
    bool m_refreshed = false;
    QString m_label;
    bool m_inConflict = false;
    QColor m_titleDisplayColor;
};
