#pragma once

#include <cstdint>
#include <limits>
#include <memory>

class CVNTimeStretchAudioPlayer;

// What the player asks of the scheduling engine, which lives above the audio engine and implements this.
// Every call comes from the processing thread without the player's mutex held, so that the engine may call
// back into the player's insert and seek operations.
class CVNAudioPlayerEngine {
public:
    // An action frame that means "none ahead".
    static constexpr int64_t kNoAction = std::numeric_limits<int64_t>::max();
    // An action frame that means "ask again".
    static constexpr int64_t kAskAgain = -1;

    virtual ~CVNAudioPlayerEngine() = default;
    virtual int64_t inputActionFrame() = 0;
    virtual int64_t inputExecuteActionsAtFrame(int64_t frame, int playingMode, bool userInitiated) = 0;
    virtual void inputReadToFrame(int64_t frame) = 0;
    virtual int64_t inputSeekedToFrame(int64_t frame) = 0;
    // 0 none, 1 the fixed delay, 2 as long as the loop (then loop delays follow the tempo).
    virtual uint32_t loopDelayType() = 0;
    // On the main queue, when the audio of an output-action segment is heard.
    virtual void outputExecuteAction(uint64_t) {}
};

// The engine of a song without marks, loops or changes: no actions, except that the end of the file is
// queued when reading reaches it (the schedule of every song ends there).
class CVNNullAudioPlayerEngine : public CVNAudioPlayerEngine {
public:
    explicit CVNNullAudioPlayerEngine(std::weak_ptr<CVNTimeStretchAudioPlayer> player = {})
        : m_player(std::move(player)) {}
    void setAudioPlayer(std::weak_ptr<CVNTimeStretchAudioPlayer> player) { m_player = std::move(player); }

    int64_t inputActionFrame() override;
    int64_t inputExecuteActionsAtFrame(int64_t frame, int playingMode, bool userInitiated) override;
    void inputReadToFrame(int64_t) override {}
    int64_t inputSeekedToFrame(int64_t) override { return kAskAgain; }
    uint32_t loopDelayType() override { return 0; }

private:
    std::weak_ptr<CVNTimeStretchAudioPlayer> m_player;
};
