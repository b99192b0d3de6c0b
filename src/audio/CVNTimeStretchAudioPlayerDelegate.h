#pragma once

// What the player's owner (the playback controller) answers. The player calls only the first; the other two
// belong to the same protocol so that controls and remote commands reach the owner through it.
class CVNTimeStretchAudioPlayerDelegate {
public:
    virtual ~CVNTimeStretchAudioPlayerDelegate() = default;
    virtual void cvnTimeStretchAudioPlayerSetAudioSessionActive(bool active) = 0;
    virtual void playOrStop() = 0;
    virtual void jumpBackward() = 0;
};
