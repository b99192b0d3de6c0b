#include "model/ZOVStats.h"

#include "model/CVNSharedSlot.h"
#include "platform/foundation/DispatchQueue.h"

namespace {
CVNSharedSlot<std::shared_ptr<ZOVStats>>& slot() {
    static CVNSharedSlot<std::shared_ptr<ZOVStats>> stats;
    return stats;
}
} // namespace

void ZOVStats::setShared(const std::shared_ptr<ZOVStats>& stats) {
    slot().set(stats);
}

std::shared_ptr<ZOVStats> ZOVStats::shared() {
    return slot().get();
}

ZOVStats::ZOVStats(HandOver handOver, Clock clock)
    : m_handOver(std::move(handOver)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_lastEventDate(m_clock()) {}

void ZOVStats::addEventNamed(const QString& name, const QVariant& value) {
    const QDateTime now = m_clock();
    const QVariantMap event{{QStringLiteral("name"), name},
                            {QStringLiteral("time"), now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))},
                            {QStringLiteral("value"), value}};
    QVariantList batch;
    {
        std::lock_guard lock(m_lock);
        m_queuedEvents.append(event);
        const bool due = m_lastEventDate.secsTo(now) > kBatchSeconds || name == kQuitEventName ||
                         m_queuedEvents.size() >= kBatchSize;
        if (!due)
            return;
        if (!m_handOver) {
            m_queuedEvents.clear();
            return;
        }
        batch = m_queuedEvents;
        m_queuedEvents.clear();
        m_lastEventDate = now;
    }
    // The reporter lives on the main thread and is never called under this lock. On the main thread the batch
    // goes at once, so the quit action's batch is queued before the reporter writes its file.
    if (platform::isMainThread()) {
        m_handOver(batch);
        return;
    }
    HandOver handOver = m_handOver;
    platform::DispatchQueue::main()->async([handOver, batch] { handOver(batch); });
}

int ZOVStats::pendingCount() const {
    std::lock_guard lock(m_lock);
    return int(m_queuedEvents.size());
}
