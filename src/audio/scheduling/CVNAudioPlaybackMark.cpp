/*
 * Keeps a playback copy of one stored mark's timing, type and parameter changes, and keeps it
 * current through observers. A change reported by an observer goes through scheduleRefresh() to
 * the stored mark's context, where setDataFromMarkKeyPathOfChange() reloads the values and posts
 * notifications, and the delegate is then asked to rebuild actions if the result is true. The
 * sorted index takes a shorter path, straight from its own observer into an atomic. A mark made
 * for searching carries only the stored mark, without locations or observers. Observers are
 * registered with shared_from_this(), so a stored mark can be attached only once a shared pointer
 * owns the object.
 */
#include "audio/scheduling/CVNAudioPlaybackMark.h"

#include "model/CVNAudioMark.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/NotificationCenter.h"
#include "utilities/CVNKeyValueObserver.h"
#include "utilities/CVNPerformBlock.h"

using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;

namespace {

const QString kTimeKeyPath = QStringLiteral("time");
const QString kLoopTimeKeyPath = QStringLiteral("loopTime");
const QString kUserTouchingKeyPath = QStringLiteral("userTouchingAsNumber");
const QString kSortedIndexKeyPath = QStringLiteral("sortedIndex");

// A change to one of these keys causes a full refresh. "sortedIndex" is left out because its own
// observer stores the new value directly, with no refresh or rebuild.
const QStringList& observedMarkKeyPaths() {
    static const QStringList keys{QStringLiteral("time"),          QStringLiteral("loopTime"),
                                  QStringLiteral("delayTime"),     QStringLiteral("audioMarkType"),
                                  QStringLiteral("changePeriod"),  QStringLiteral("changeFlags"),
                                  QStringLiteral("changeIncremental"), QStringLiteral("userTouchingAsNumber")};
    return keys;
}

// Takes the pointer by reference so that the caller's member ends up empty; a repeated call then
// does nothing.
void stop(std::shared_ptr<CVNKeyValueObserver>& kvo) {
    if (kvo)
        kvo->removeObservation();
    kvo.reset();
}

} // namespace

const platform::ClassInfo& CVNAudioPlaybackMark::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<CVNAudioPlaybackMark> b(QStringLiteral("CVNAudioPlaybackMark"),
                                                           Object::staticClassInfo());
        b.computed(QStringLiteral("index"),
                   [](const CVNAudioPlaybackMark& m) { return QVariant::fromValue<qulonglong>(m.index()); });
        return b.build();
    }();
    return info;
}

// A searching mark returns early and leaves the location pointers null, so framesPerSecond()
// answers 0 and compare() goes straight to the types. Otherwise the loop end location is made here
// too, but loopEndLocation() hides it until the mark is first seen as a loop.
CVNAudioPlaybackMark::CVNAudioPlaybackMark(Private, double framesPerSecond, bool searching) : m_searching(searching) {
    if (searching)
        return;
    m_location = CVNAudioFileLocation::initWithFramesPerSecond(framesPerSecond);
    m_endLocation = CVNAudioFileLocation::initWithFramesPerSecond(framesPerSecond);
    m_loopEndLocation = CVNAudioFileLocation::initWithFramesPerSecond(framesPerSecond);
    m_parameterChanges = std::make_shared<CVNAudioPlaybackParameters>();
}

CVNAudioPlaybackMark::~CVNAudioPlaybackMark() {
    endObservations();
    // endObservations() covers only the two observers on the stored mark, so the one on the
    // playback parameters is stopped separately.
    stop(m_playbackParamsChangeKvo);
}

CVNAudioPlaybackMark::Ptr CVNAudioPlaybackMark::markForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark,
                                                                 const DelegatePtr& delegate, double framesPerSecond) {
    auto mark = std::make_shared<CVNAudioPlaybackMark>(Private{}, framesPerSecond, false);
    // Done after make_shared because shared_from_this() has no owner to return inside the
    // constructor.
    mark->setAudioMark(audioMark);
    mark->setDelegate(delegate);
    return mark;
}

CVNAudioPlaybackMark::Ptr CVNAudioPlaybackMark::markSearchingForAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark) {
    auto mark = std::make_shared<CVNAudioPlaybackMark>(Private{}, CVNAudioFileLocation::kDefaultFramesPerSecond, true);
    mark->doSetAudioMark(audioMark, true);
    return mark;
}

void CVNAudioPlaybackMark::setAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark) {
    // Setting the same mark again keeps the observers and the loop counter as they are.
    if (audioMark == m_audioMark)
        return;
    doSetAudioMark(audioMark, m_searching);
}

void CVNAudioPlaybackMark::endObservations() {
    stop(m_audioMarkChangeKvo);
    stop(m_audioMarkIndexKvo);
}

void CVNAudioPlaybackMark::doSetAudioMark(const std::shared_ptr<CVNAudioMark>& audioMark, bool forSearchingOnly) {
    // The old observers go before m_audioMark is replaced, so the previous mark's later changes no
    // longer reach this object.
    endObservations();
    m_audioMark = audioMark;
    if (!forSearchingOnly && audioMark) {
        m_audioMarkChangeKvo = CVNKeyValueObserver::addKvoWithObject(
            audioMark, shared_from_this(), observedMarkKeyPaths(), 0,
            [](const platform::ObjectPtr& observer, const QString& keyPath, const platform::ObjectPtr& object,
               const platform::KeyValueChange&) {
                static_cast<CVNAudioPlaybackMark*>(observer.get())->scheduleRefresh(object, keyPath);
            });
        // The initial option delivers the current value on registration, so m_index needs no
        // separate first read. A nil index is stored as 0.
        m_audioMarkIndexKvo = CVNKeyValueObserver::addKvoWithObject(
            audioMark, shared_from_this(), kSortedIndexKeyPath,
            KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
            [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
                const QVariant& v = change.newValue;
                static_cast<CVNAudioPlaybackMark*>(observer.get())
                    ->setIndex(platform::isNilOrNull(v) ? 0 : v.toULongLong());
            });
    }
    // Clears what the previous mark left behind, which also covers a null or searching mark, since
    // nothing is loaded for those. A refresh does not touch the loop counter, so the count
    // survives edits to the same mark.
    setLoopCounter(0);
    setLoopRepeatCount(0);
    setDelayTime(0);
    setAudioMarkType(0);
    doSetPlaybackParams({});
    if (forSearchingOnly || !audioMark)
        return;
    // Waits for the block, so the values are loaded before this returns and the captured reference
    // stays valid. The empty key path loads everything without posting, and the ignored result
    // means the delegate is not called.
    cvnPerformBlockAndWait(audioMark, [&] {
        doSetPlaybackParams(audioMark->changePlaybackParams());
        setDataFromMarkKeyPathOfChange({});
    });
}

void CVNAudioPlaybackMark::doSetPlaybackParams(const std::shared_ptr<CVNPlaybackParams>& params) {
    stop(m_playbackParamsChangeKvo);
    m_playbackParams = params;
    if (!params)
        return;
    // Observes each attribute the record names, so a change to any of them refreshes the whole
    // mark.
    const QStringList attributes = params->recordAttributeNames();
    if (attributes.isEmpty())
        return;
    m_playbackParamsChangeKvo = CVNKeyValueObserver::addKvoWithObject(
        params, shared_from_this(), attributes, 0,
        [](const platform::ObjectPtr& observer, const QString& keyPath, const platform::ObjectPtr& object,
           const platform::KeyValueChange&) {
            static_cast<CVNAudioPlaybackMark*>(observer.get())->scheduleRefresh(object, keyPath);
        });
}

void CVNAudioPlaybackMark::scheduleRefresh(const platform::ObjectPtr& record, const QString& keyPath) {
    // The queued block holds a weak pointer, so a pending refresh does not prolong this object's
    // life; if the object is gone by then, the block does nothing.
    std::weak_ptr<CVNAudioPlaybackMark> weak = std::static_pointer_cast<CVNAudioPlaybackMark>(shared_from_this());
    cvnPerformBlock(record, [weak, keyPath] {
        const Ptr self = weak.lock();
        if (!self || !self->setDataFromMarkKeyPathOfChange(keyPath))
            return;
        if (const auto delegate = self->delegate())
            delegate->updateActionsForMark(self);
    });
}

void CVNAudioPlaybackMark::setFramesPerSecond(double framesPerSecond) {
    // The three locations are created together, so testing one is enough; a searching mark has
    // none.
    if (!m_location)
        return;
    m_location->setFramesPerSecond(framesPerSecond);
    m_endLocation->setFramesPerSecond(framesPerSecond);
    m_loopEndLocation->setFramesPerSecond(framesPerSecond);
}

bool CVNAudioPlaybackMark::setDataFromMarkKeyPathOfChange(const QString& keyPath) {
    // A local owner keeps the stored mark alive through the posts below, even if a handler
    // replaces m_audioMark.
    const std::shared_ptr<CVNAudioMark> mark = m_audioMark;
    if (!mark || m_searching)
        return false;
    setLoopRepeatCount(mark->loopRepeatCountAsInt());
    const double time = mark->timeAsInterval();
    m_location->setTime(time);
    setDelayTime(mark->delayTimeAsInterval());
    // The end is absolute, not a length: a time of 12.5 s with a change period of 2 s ends at 14.5
    // s.
    m_endLocation->setTime(time + mark->changePeriodAsInterval());
    setAudioMarkType(mark->type());
    if (audioMarkType() == CVNAudioMarkTypeLoop) {
        // The pointer was set in the constructor, and only the flag changes here. The release
        // store pairs with the acquire load in loopEndLocation(), so a reader that sees the flag
        // also sees the frame rate set before it. The flag is never cleared, even if the type
        // changes later.
        if (!m_hasLoopEndLocation.load(std::memory_order_relaxed)) {
            m_loopEndLocation->setFramesPerSecond(m_location->framesPerSecond());
            m_hasLoopEndLocation.store(true, std::memory_order_release);
        }
        m_loopEndLocation->setTime(mark->loopTimeAsInterval());
    }
    m_parameterChanges->getParameterChangesFromAudioMark(mark);

    auto& center = platform::NotificationCenter::defaultCenter();
    // Posts come after the reload, so handlers already find the new values in this object.
    if (keyPath == kTimeKeyPath) {
        checkSortedIndexAndPost(mark);
    } else if (keyPath == kLoopTimeKeyPath) {
        center.post(kCVNLoopMarkEndValueChangedNotificationName, mark);
        checkSortedIndexAndPost(mark);
    } else if (keyPath == kUserTouchingKeyPath) {
        // Touching alone alters no action: the notification goes out, but false keeps
        // scheduleRefresh() from calling the delegate.
        center.post(kCVNAudioMarkUserTouchingChangeNotificationName, mark);
        return false;
    }
    return true;
}

void CVNAudioPlaybackMark::checkSortedIndexAndPost(const std::shared_ptr<CVNAudioMark>& mark) {
    // The value returned here is compared with the index afterwards. With 3 before and 5 after,
    // the index notification carries 3; with 3 and 3 it is not posted. kNotFound before always
    // posts it. The value notification goes out first in each case.
    const qint64 before = mark->checkSortedIndex();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kCVNAudioMarkValueChangedNotificationName, mark);
    if (before != mark->index() || before == CVNAudioMark::kNotFound)
        center.post(kCVNAudioMarkIndexChangeNotificationName, mark,
                    {{QStringLiteral("sortedIndex"), QVariant::fromValue<qlonglong>(before)}});
}

int CVNAudioPlaybackMark::compareTypes(const CVNAudioPlaybackMark& other) const {
    const int32_t a = audioMarkType(), b = other.audioMarkType();
    if (a != b)
        return a < b ? -1 : 1;
    // Equal types other than loop count as a tie. Two loops are ordered by their ends, and tie if
    // either end is not yet published.
    if (a != CVNAudioMarkTypeLoop)
        return 0;
    const auto mine = loopEndLocation(), theirs = other.loopEndLocation();
    if (!mine || !theirs)
        return 0;
    return mine->compare(*theirs);
}

int CVNAudioPlaybackMark::compare(const CVNAudioPlaybackMark& other) const {
    // Type decides only when the locations tie or one side has none, as with a searching mark.
    if (m_location && other.m_location)
        if (const int c = m_location->compare(*other.m_location); c != 0)
            return c;
    return compareTypes(other);
}

QString CVNAudioPlaybackMark::description() const {
    return QStringLiteral("%1: index:%2").arg(Object::description()).arg(index());
}
