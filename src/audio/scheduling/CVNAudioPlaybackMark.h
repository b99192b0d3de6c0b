#pragma once

#include "audio/scheduling/CVNAudioFileLocation.h"
#include "audio/scheduling/CVNAudioPlaybackParameters.h"
#include "platform/foundation/Object.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class CVNAudioMark;
class CVNAudioPlaybackMark;
class CVNKeyValueObserver;
class CVNPlaybackParams;

// Posted by an engine mark when its stored mark changed (object: the stored mark).
inline const QString kCVNAudioMarkValueChangedNotificationName =
    QStringLiteral("kCVNAudioMarkValueChangedNotificationName");
inline const QString kCVNLoopMarkEndValueChangedNotificationName =
    QStringLiteral("kCVNLoopMarkEndValueChangedNotificationName");
// User info "sortedIndex": the mark's place before it moved.
inline const QString kCVNAudioMarkIndexChangeNotificationName =
    QStringLiteral("kCVNAudioMarkIndexChangeNotificationName");

// Told when an engine mark's actions must be rebuilt.
class CVNAudioPlaybackMarkProtocol {
public:
    virtual ~CVNAudioPlaybackMarkProtocol() = default;
    virtual void updateActionsForMark(const std::shared_ptr<CVNAudioPlaybackMark>& mark) = 0;
};

// The engine's view of one stored mark: its positions as frame-exact locations, the end of its change
// period and of its loop, its delay and repeat count, and its scheduled parameter changes. It follows the
// stored mark by observation on the main queue. The scalar fields are atomics, because the engine's worker
// and the processing thread read them while the main queue refreshes them.
class CVNAudioPlaybackMark : public platform::Object {
    VELLORA_OBJECT(CVNAudioPlaybackMark)
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioPlaybackMark>;
    using DelegatePtr = std::weak_ptr<CVNAudioPlaybackMarkProtocol>;

    CVNAudioPlaybackMark(Private, double framesPerSecond, bool searching);
    ~CVNAudioPlaybackMark() override;

    static Ptr markForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark, const DelegatePtr& delegate,
                                double framesPerSecond);
    // A look-up key: the stored mark and nothing else.
    static Ptr markSearchingForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark);

    bool isSearching() const { return m_searching; }
    std::shared_ptr<CVNAudioPlaybackMarkProtocol> delegate() const { return m_delegate.lock(); }
    void setDelegate(const DelegatePtr& delegate) { m_delegate = delegate; }
    const std::shared_ptr<CVNAudioMark>& audioMark() const { return m_audioMark; }
    void setAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark);

    int32_t audioMarkType() const { return m_audioMarkType.load(std::memory_order_relaxed); }
    void setAudioMarkType(int32_t type) { m_audioMarkType.store(type, std::memory_order_relaxed); }
    const CVNAudioFileLocation::Ptr& location() const { return m_location; }
    const CVNAudioFileLocation::Ptr& endLocation() const { return m_endLocation; }
    double delayTime() const { return m_delayTime.load(std::memory_order_relaxed); }
    void setDelayTime(double seconds) { m_delayTime.store(seconds, std::memory_order_relaxed); }
    const std::shared_ptr<CVNAudioPlaybackParameters>& parameterChanges() const { return m_parameterChanges; }
    uint64_t index() const { return m_index.load(std::memory_order_relaxed); }
    void setIndex(uint64_t index) { m_index.store(index, std::memory_order_relaxed); }
    int64_t loopRepeatCount() const { return m_loopRepeatCount.load(std::memory_order_relaxed); }
    void setLoopRepeatCount(int64_t count) { m_loopRepeatCount.store(count, std::memory_order_relaxed); }
    int64_t loopCounter() const { return m_loopCounter.load(std::memory_order_relaxed); }
    void setLoopCounter(int64_t count) { m_loopCounter.store(count, std::memory_order_relaxed); }
    // None until the mark has been seen as a loop; kept afterwards.
    CVNAudioFileLocation::Ptr loopEndLocation() const {
        return m_hasLoopEndLocation.load(std::memory_order_acquire) ? m_loopEndLocation : nullptr;
    }
    double framesPerSecond() const { return m_location ? m_location->framesPerSecond() : 0.0; }
    void setFramesPerSecond(double framesPerSecond);
    // Waiting in the engine's queue of marks to rebuild (the engine's, under its update lock).
    bool rebuildQueued() const { return m_rebuildQueued; }
    void setRebuildQueued(bool queued) { m_rebuildQueued = queued; }
    const std::shared_ptr<CVNPlaybackParams>& playbackParams() const { return m_playbackParams; }

    // By location, then by type (two loop marks by their loop ends).
    int compare(const CVNAudioPlaybackMark& other) const;
    int compareTypes(const CVNAudioPlaybackMark& other) const;
    // Equal when they stand for the same stored mark; the hash is that mark's identity.
    bool isEqual(const CVNAudioPlaybackMark& other) const { return m_audioMark == other.m_audioMark; }
    uint64_t hash() const { return uint64_t(reinterpret_cast<uintptr_t>(m_audioMark.get())); }
    QString description() const override;

    // Refreshes from the stored mark for the key path that changed (none: everything, no notification);
    // answers whether the actions need a rebuild. Runs inside the stored mark's context.
    bool setDataFromMarkKeyPathOfChange(const QString& keyPath);

private:
    void doSetAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark, bool forSearchingOnly);
    void doSetPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& params);
    void endObservations();
    void scheduleRefresh(const platform::ObjectPtr& record, const QString& keyPath);
    void checkSortedIndexAndPost(const std::shared_ptr<CVNAudioMark>& mark);

    const bool m_searching;
    DelegatePtr m_delegate;
    std::shared_ptr<CVNAudioMark> m_audioMark;
    std::atomic<int32_t> m_audioMarkType{0};
    CVNAudioFileLocation::Ptr m_location;
    CVNAudioFileLocation::Ptr m_endLocation;
    std::atomic<double> m_delayTime{0};
    std::shared_ptr<CVNAudioPlaybackParameters> m_parameterChanges;
    std::atomic<uint64_t> m_index{0};
    std::atomic<int64_t> m_loopRepeatCount{0};
    std::atomic<int64_t> m_loopCounter{0};
    // Made with the mark, published the first time the mark is a loop, so that readers on other threads
    // never see the pointer change.
    CVNAudioFileLocation::Ptr m_loopEndLocation;
    std::atomic<bool> m_hasLoopEndLocation{false};
    bool m_rebuildQueued = false;
    std::shared_ptr<CVNKeyValueObserver> m_audioMarkChangeKvo;
    std::shared_ptr<CVNKeyValueObserver> m_audioMarkIndexKvo;
    std::shared_ptr<CVNPlaybackParams> m_playbackParams;
    std::shared_ptr<CVNKeyValueObserver> m_playbackParamsChangeKvo;
};
