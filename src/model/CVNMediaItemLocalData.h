#pragma once

#include "model/CVNManagedRecord.h"
#include "model/CVNModelTypes.h"

#include <QVariantMap>

class CVNAudioMark;

// The record of one song. This holds what its marks rely on: the time attributes with their bound rules and
// the sorted list of marks.
class CVNMediaItemLocalData : public CVNManagedRecord {
    VELLORA_OBJECT(CVNMediaItemLocalData)

public:
    static inline const QString kEntityName = QStringLiteral("CVNMediaItemLocalData");

    QVariant playbackStartTime() const { return stored(QStringLiteral("playbackStartTime")); }
    void setPlaybackStartTime(const QVariant& seconds);
    QVariant playbackEndTime() const { return stored(QStringLiteral("playbackEndTime")); }
    void setPlaybackEndTime(const QVariant& seconds);
    QVariant playbackDuration() const { return stored(QStringLiteral("playbackDuration")); }
    void setPlaybackDuration(const QVariant& seconds);
    QVariant loopPositionA() const { return stored(QStringLiteral("loopPositionA")); }
    void setLoopPositionA(const QVariant& seconds);
    QVariant loopPositionB() const { return stored(QStringLiteral("loopPositionB")); }
    void setLoopPositionB(const QVariant& seconds);

    double playbackDurationAsInterval() const { return doubleValue(QStringLiteral("playbackDuration")); }
    void setPlaybackDurationAsInterval(double seconds) { setPlaybackDuration(seconds); }
    double loopPositionATimeInterval() const { return doubleValue(QStringLiteral("loopPositionA")); }
    void setLoopPositionATimeInterval(double seconds) { setLoopPositionA(seconds); }
    double loopPositionBTimeInterval() const { return doubleValue(QStringLiteral("loopPositionB")); }
    void setLoopPositionBTimeInterval(double seconds) { setLoopPositionB(seconds); }

    // The song's attributes in dictionary form.
    QVariantMap asDictionary() const;

    QList<std::shared_ptr<CVNAudioMark>> audioMarks() const;
    std::shared_ptr<CVNAudioMark> loopAAudioMark() const;
    std::shared_ptr<CVNAudioMark> loopBAudioMark() const;
    // The song's marks in time order (or the reverse); renumbers them from 1 and relinks their neighbours.
    QList<std::shared_ptr<CVNAudioMark>> mutableSortedAudioMarkArrayAscending(bool ascending);
    QList<std::shared_ptr<CVNAudioMark>> sortedAudioMarkArrayAscending(bool ascending) {
        return mutableSortedAudioMarkArrayAscending(ascending);
    }
};
