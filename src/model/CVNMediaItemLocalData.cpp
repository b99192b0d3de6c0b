#include "model/CVNMediaItemLocalData.h"

#include "model/CVNAudioMark.h"
#include "model/CVNTimeBounds.h"
#include "utilities/CVNRecordDictionary.h"

#include <algorithm>

using CVNTimeBounds::Bound;
using CVNTimeBounds::Dependent;

namespace {
const QString kStart = QStringLiteral("playbackStartTime");
const QString kEnd = QStringLiteral("playbackEndTime");
const QString kDuration = QStringLiteral("playbackDuration");
const QString kLoopA = QStringLiteral("loopPositionA");
const QString kLoopB = QStringLiteral("loopPositionB");
const QString kMarks = QStringLiteral("audioMark");
} // namespace

const platform::ClassInfo& CVNMediaItemLocalData::staticClassInfo() {
    using S = CVNMediaItemLocalData;
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<S>(QStringLiteral("CVNMediaItemLocalData"), CVNManagedRecord::staticClassInfo())
            .property(kStart, &S::playbackStartTime, &S::setPlaybackStartTime)
            .property(kEnd, &S::playbackEndTime, &S::setPlaybackEndTime)
            .property(kDuration, &S::playbackDuration, &S::setPlaybackDuration)
            .property(kLoopA, &S::loopPositionA, &S::setLoopPositionA)
            .property(kLoopB, &S::loopPositionB, &S::setLoopPositionB)
            .build();
    return info;
}

void CVNMediaItemLocalData::setPlaybackStartTime(const QVariant& seconds) {
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    CVNTimeBounds::updateTimeProperty(*this, kStart, seconds, {}, {{kEnd, self}}, {{kMarks, false}, {kLoopA, true}}, {},
                                      0.0);
}

void CVNMediaItemLocalData::setPlaybackEndTime(const QVariant& seconds) {
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    CVNTimeBounds::updateTimeProperty(*this, kEnd, seconds, {{kStart, self}}, {{kDuration, self}}, {},
                                      {{kMarks, false}, {kLoopA, false}, {kLoopB, true}}, {});
}

void CVNMediaItemLocalData::setPlaybackDuration(const QVariant& seconds) {
    CVNTimeBounds::updateTimeProperty(*this, kDuration, seconds, {}, {}, {}, {{kStart, false}, {kEnd, true}}, {});
}

std::shared_ptr<CVNAudioMark> CVNMediaItemLocalData::loopAAudioMark() const {
    return related<CVNAudioMark>(QStringLiteral("loopAAudioMark"));
}

std::shared_ptr<CVNAudioMark> CVNMediaItemLocalData::loopBAudioMark() const {
    return related<CVNAudioMark>(QStringLiteral("loopBAudioMark"));
}

void CVNMediaItemLocalData::setLoopPositionA(const QVariant& seconds) {
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    const auto markA = loopAAudioMark();
    QList<Bound> lower{{kStart, self}};
    if (auto before = markA ? markA->previousAudioMark() : nullptr)
        lower.append({QStringLiteral("time"), before});
    const QVariant a = CVNTimeBounds::updateTimeProperty(*this, kLoopA, seconds, lower, {{kLoopB, self}}, {}, {}, {});
    if (markA && markA->timeAsInterval() != loopPositionATimeInterval())
        markA->setTime(a);
}

void CVNMediaItemLocalData::setLoopPositionB(const QVariant& seconds) {
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    const auto markA = loopAAudioMark();
    const auto markB = loopBAudioMark();
    const bool loopMarkEnd =
        markB && markB == markA && markB->integerValue(QStringLiteral("audioMarkType")) == CVNAudioMarkTypeLoop;
    QList<Bound> upper{{kEnd, self}};
    if (auto after = markB && !loopMarkEnd ? markB->nextAudioMark() : nullptr)
        upper.append({QStringLiteral("time"), after});
    const QVariant b = CVNTimeBounds::updateTimeProperty(*this, kLoopB, seconds, {{kLoopA, self}}, upper, {}, {}, {});
    if (!markB)
        return;
    if (loopMarkEnd) {
        if (markB->loopTimeAsInterval() != loopPositionBTimeInterval())
            markB->setLoopTime(b);
    } else if (markB->timeAsInterval() != loopPositionBTimeInterval()) {
        markB->setTime(b);
    }
}

QVariantMap CVNMediaItemLocalData::asDictionary() const {
    return attributesAsMutableDictionary(*this);
}

QList<std::shared_ptr<CVNAudioMark>> CVNMediaItemLocalData::audioMarks() const {
    return cvnRecordsForKey<CVNAudioMark>(*this, kMarks);
}

QList<std::shared_ptr<CVNAudioMark>> CVNMediaItemLocalData::mutableSortedAudioMarkArrayAscending(bool ascending) {
    QList<std::shared_ptr<CVNAudioMark>> marks = audioMarks();
    std::stable_sort(marks.begin(), marks.end(), [ascending](const auto& a, const auto& b) {
        return (ascending ? a->compare(*b) : a->compareBackwards(*b)) == CVNOrderedAscending;
    });
    const qint64 count = marks.size();
    for (qint64 i = 0; i < count; ++i) {
        const auto& mark = marks[i];
        const qint64 index = ascending ? i + 1 : count - i;
        if (mark->index() != index || !mark->sortedIndex().isValid())
            mark->setIndex(index);
        const auto before = i > 0 ? marks[i - 1] : nullptr;
        if (ascending ? mark->previousAudioMark() != before : mark->nextAudioMark() != before) {
            if (ascending)
                mark->setPreviousAudioMark(before);
            else
                mark->setNextAudioMark(before);
        }
    }
    if (!marks.isEmpty()) {
        const auto& last = marks.back();
        if (ascending && last->nextAudioMark())
            last->setNextAudioMark(nullptr);
        else if (!ascending && last->previousAudioMark())
            last->setPreviousAudioMark(nullptr);
    }
    return marks;
}
