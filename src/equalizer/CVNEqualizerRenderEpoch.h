#pragma once

#include "audio/CVNRenderEpoch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

using CVNEqualizerRenderEpoch = CVNRenderEpoch;

// Objects the render threads may still be reading, each kept until its ticket has passed. Main thread.
class CVNEqualizerRetiredObjects {
public:
    void retire(std::shared_ptr<void> object, CVNEqualizerRenderEpoch::Ticket ticket) {
        m_objects.push_back({std::move(object), ticket});
    }
    // Releases every object whose ticket has passed; true when some are left.
    bool collect(const CVNEqualizerRenderEpoch& epoch) {
        std::vector<Retired> kept;
        for (auto& r : m_objects)
            if (!epoch.passed(r.ticket))
                kept.push_back(std::move(r));
        m_objects.swap(kept);
        return !m_objects.empty();
    }
    size_t size() const { return m_objects.size(); }

private:
    struct Retired {
        std::shared_ptr<void> object;
        CVNEqualizerRenderEpoch::Ticket ticket;
    };
    std::vector<Retired> m_objects;
};
