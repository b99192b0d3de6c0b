/*
 * Creates the playback controller under a mutex, so that simultaneous first requests get the same
 * object. install() registers a provider that captures this object, and shutDown() clears it
 * before releasing the controller; the destructor runs the same path.
 */
#include "app/PlaybackControllerStartup.h"

#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"

PlaybackControllerStartup::PlaybackControllerStartup(std::shared_ptr<CVNMediaController> store)
    : m_store(std::move(store)) {}

PlaybackControllerStartup::~PlaybackControllerStartup() {
    shutDown();
}

std::shared_ptr<AudioPlaybackController> PlaybackControllerStartup::audioPlaybackController() {
    std::lock_guard lock(m_mutex);
    if (!m_controller) {
        AudioPlaybackController::Options options;
        options.mediaController = m_store;
        m_controller = AudioPlaybackController::init(std::move(options));
    }
    return m_controller;
}

void PlaybackControllerStartup::install() {
    m_installed = true;
    AudioPlaybackController::setSharedControllerProvider([this] { return audioPlaybackController(); });
}

void PlaybackControllerStartup::shutDown() {
    if (m_installed) {
        AudioPlaybackController::setSharedControllerProvider({});
        m_installed = false;
    }
    // Moved out under the lock but torn down after it, so a teardown that asks for the controller
    // cannot deadlock on the mutex.
    std::shared_ptr<AudioPlaybackController> controller;
    {
        std::lock_guard lock(m_mutex);
        controller = std::move(m_controller);
    }
    if (controller)
        controller->tearDown();
}
