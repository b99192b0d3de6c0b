/*
 * Holds a map of now-playing values behind a mutex, so that threads may read and replace it
 * concurrently.
 */
#pragma once

#include "platform/foundation/Object.h"

#include <QVariantMap>
#include <memory>
#include <mutex>

// A placeholder of the system's now-playing centre: defaultCenter() answers no object.
class CVNINowPlayingInfoCenter : public platform::Object {
    VELLORA_OBJECT(CVNINowPlayingInfoCenter)
public:
    static std::shared_ptr<CVNINowPlayingInfoCenter> defaultCenter() { return nullptr; }

    QVariantMap nowPlayingInfo() const {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so later replacements do not affect the caller's
        // map.
        return m_nowPlayingInfo;
    }
    void setNowPlayingInfo(const QVariantMap& info) {
        std::lock_guard lock(m_mutex);
        m_nowPlayingInfo = info;
    }

private:
    // Mutable because the const getter must lock it too.
    mutable std::mutex m_mutex;
    QVariantMap m_nowPlayingInfo;
};
