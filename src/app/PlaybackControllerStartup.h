#pragma once

#include <memory>
#include <mutex>

class AudioPlaybackController;
class CVNMediaController;

// Holds the application's one playback controller as the application delegate will: created on the first
// request and kept until the application ends. Installed, it is what
// AudioPlaybackController::sharedAudioPlaybackController() hands out.
class PlaybackControllerStartup {
public:
    explicit PlaybackControllerStartup(std::shared_ptr<CVNMediaController> store);
    ~PlaybackControllerStartup();
    PlaybackControllerStartup(const PlaybackControllerStartup&) = delete;
    PlaybackControllerStartup& operator=(const PlaybackControllerStartup&) = delete;

    std::shared_ptr<AudioPlaybackController> audioPlaybackController();
    // Makes this the source of the shared controller.
    void install();
    // Ends the controller's observations and threads (at the end of the application).
    void shutDown();

private:
    std::shared_ptr<CVNMediaController> m_store;
    std::mutex m_mutex;
    std::shared_ptr<AudioPlaybackController> m_controller;
    bool m_installed = false;
};
