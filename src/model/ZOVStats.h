#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>

// The usage-statistics collector as the records see it; the reporting service installs the real one at
// start. Without one, events are dropped.
class ZOVStats {
public:
    virtual ~ZOVStats() = default;
    virtual void addEventNamed(const QString& name, const QVariantMap& value) = 0;

    static void setShared(const std::shared_ptr<ZOVStats>& stats);
    static std::shared_ptr<ZOVStats> shared();
};
