/*
 * Declares a playback interface and an implementation that plays nothing. The transport actions
 * have empty bodies and change no state, while the prepared flag, time and rate are plain stored
 * values that their setters alone change. The shared-player functions return null, so callers must
 * check before using the result.
 */
#pragma once

#include "platform/foundation/Object.h"

#include <memory>

// The playback interface of a player.
class CVNIMediaPlayback {
public:
    // Virtual, so deleting a player through this interface also destroys the derived object.
    virtual ~CVNIMediaPlayback();
    virtual void prepareToPlay() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void beginSeekingForward() = 0;
    virtual void beginSeekingBackward() = 0;
    virtual void endSeeking() = 0;
    virtual bool isPreparedToPlay() const = 0;
    virtual double currentPlaybackTime() const = 0;
    virtual void setCurrentPlaybackTime(double seconds) = 0;
    virtual float currentPlaybackRate() const = 0;
    virtual void setCurrentPlaybackRate(float rate) = 0;
};

// A placeholder of the system's music player: there is none, so the class operations answer no object, and an
// instance's actions do nothing.
class CVNIMusicPlayerController : public platform::Object, public CVNIMediaPlayback {
    VELLORA_OBJECT(CVNIMusicPlayerController)
public:
    // This and the two functions below return null on each call.
    static std::shared_ptr<CVNIMusicPlayerController> applicationMusicPlayer() { return nullptr; }
    static std::shared_ptr<CVNIMusicPlayerController> iPodMusicPlayer() { return nullptr; }
    static std::shared_ptr<CVNIMusicPlayerController> systemMusicPlayer() { return nullptr; }

    void prepareToPlay() override {}
    void play() override {}
    void pause() override {}
    void stop() override {}
    void beginSeekingForward() override {}
    void beginSeekingBackward() override {}
    void endSeeking() override {}
    bool isPreparedToPlay() const override { return m_isPreparedToPlay; }
    // Not part of the interface. prepareToPlay() leaves the flag alone, so it becomes true only
    // through this setter.
    void setIsPreparedToPlay(bool v) { m_isPreparedToPlay = v; }
    double currentPlaybackTime() const override { return m_currentPlaybackTime; }
    // Stored as given, without a range check; time does not advance by itself.
    void setCurrentPlaybackTime(double seconds) override { m_currentPlaybackTime = seconds; }
    float currentPlaybackRate() const override { return m_currentPlaybackRate; }
    void setCurrentPlaybackRate(float rate) override { m_currentPlaybackRate = rate; }

private:
    bool m_isPreparedToPlay = false;
    double m_currentPlaybackTime = 0;
    // Starts at 0, and play() and pause() do not alter it.
    float m_currentPlaybackRate = 0;
};
