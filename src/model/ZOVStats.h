#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <mutex>

// Collects named user actions and hands them to the usage reporter in batches: at 50 actions, at the first
// action more than an hour after the last hand-over, and at the quit action. Any thread. The records reach the
// one the reporting service installs at start; without one, their events are dropped.
class ZOVStats {
public:
    static constexpr int kBatchSize = 50;
    static constexpr qint64 kBatchSeconds = 3600;
    inline static const QString kQuitEventName = QStringLiteral("AppDelegate.applicationShouldTerminate");

    using Clock = std::function<QDateTime()>;
    using HandOver = std::function<void(const QVariantList& events)>;

    // The hand-over goes to `handOver`; the clock tells the moment (tests put a fake one in place).
    explicit ZOVStats(HandOver handOver = {}, Clock clock = {});
    virtual ~ZOVStats() = default;

    virtual void addEventNamed(const QString& name, const QVariant& value);
    int pendingCount() const;

    static void setShared(const std::shared_ptr<ZOVStats>& stats);
    static std::shared_ptr<ZOVStats> shared();

private:
    mutable std::mutex m_lock;
    HandOver m_handOver;
    Clock m_clock;
    QVariantList m_queuedEvents;
    QDateTime m_lastEventDate;
};
