// The current song's marks in time order, the marks that play a role now and the mark selections.

#include "playback/AudioPlaybackController.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace playback_support;
using platform::ObjectPtr;

namespace {

using Builder = AudioPlaybackController::AudioMarkProxyArrayBuilder;

// Keeps the current song's marks sorted as a typed working list and publishes them as a variant
// list; a change there refreshes the rows, loop state, selection and skip flags. Marks set as
// current feed the selection, which follows playback unless the user holds it elsewhere. The
// keyboard selection runs beside it, hides on a timer and ends in a skip through the marks list
// path. Work that reads mark records goes through the song's perform block, and deferred work
// holds the controller weakly and stops once it is torn down.
constexpr double kSecondarySelectShowSeconds = 5.0;
// A request to hide is delayed too, so the highlight stays for half a second after the selection
// is dropped or its mark is queued.
constexpr double kSecondarySelectHideSeconds = 0.5;

// A function-local static is built on first use, so a builder can be installed even while other
// static objects are still being set up.
std::mutex& builderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Shared by all controllers and empty until one is installed. Hold builderMutex() while reading or
// replacing it.
Builder& installedBuilder() {
    static Builder builder;
    return builder;
}

// Without the interface's row model, a row is the parameter set or the mark itself.
QVariantList plainRows(const AudioPlaybackController::ParamsPtr& morphcueParams, const QVariantList& sortedMarks,
                       const QVariantList&) {
    // The previous rows are ignored here, since these rows carry no state worth reusing. Three
    // marks give three rows, or four with a parameter set in front.
    QVariantList rows;
    rows.reserve(sortedMarks.size() + 1);
    if (morphcueParams)
        rows.append(QVariant::fromValue(ObjectPtr(morphcueParams)));
    // This overload appends the marks one by one; the list does not become a single nested row.
    rows.append(sortedMarks);
    return rows;
}

// Lists of objects are the same when they hold the same objects in the same order.
bool sameElements(const QVariantList& a, const QVariantList& b) {
    // The size test comes first because this form of std::equal reads as many elements from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const QVariant& x, const QVariant& y) {
               // Objects are compared by identity, so a mark whose time changed still equals
               // itself. Values are compared only when neither side holds an object.
               const ObjectPtr ox = x.value<ObjectPtr>(), oy = y.value<ObjectPtr>();
               return ox || oy ? ox == oy : x == y;
           });
}

QVariantList variantsOf(const QList<AudioPlaybackController::MarkPtr>& marks) {
    QVariantList list;
    list.reserve(marks.size());
    for (const auto& mark : marks)
        list.append(QVariant::fromValue(ObjectPtr(mark)));
    return list;
}

} // namespace

// Rows already published stay as they are until the next updateSortedAudioMarkProxyArray. Passing
// an empty builder brings back plainRows.
void AudioPlaybackController::setAudioMarkProxyArrayBuilder(AudioMarkProxyArrayBuilder builder) {
    std::lock_guard lock(builderMutex());
    installedBuilder() = std::move(builder);
}

// ---- The sorted marks

void AudioPlaybackController::resetCurrentItemSortedAudioMarkArray() {
    // Without a song there is no record context to enter, so the lists are emptied directly.
    const SongPtr song = m_currentItemLocalData;
    if (!song) {
        doResetCurrentItemSortedAudioMarkArray();
        return;
    }
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    cvnPerformBlock(song, [weak] {
        if (const auto c = weak.lock(); c && !c->m_tornDown)
            c->doResetCurrentItemSortedAudioMarkArray();
    });
}

// Reads the current song when it runs, not when the reset was asked for. Call it in the song's
// record context, because it fetches the marks.
void AudioPlaybackController::doResetCurrentItemSortedAudioMarkArray() {
    const SongPtr song = m_currentItemLocalData;
    m_currentItemSortedAudioMarkArray = song ? song->mutableSortedAudioMarkArrayAscending(true) : QList<MarkPtr>();
    setSortedAudioMarkArray(variantsOf(m_currentItemSortedAudioMarkArray));
}

// The one place where the published list changes. An equal list stops here, so a change that
// leaves the same marks in the same order must refresh its dependents by itself, as
// audioMarkTimeChangeNotification does.
void AudioPlaybackController::setSortedAudioMarkArray(const QVariantList& marks) {
    if (sameElements(marks, m_sortedAudioMarkArray))
        return;
    assignValue(m_sortedAudioMarkArray, marks, QStringLiteral("sortedAudioMarkArray"));
    updateAutoLoopEnabled();
    updateSortedAudioMarkProxyArray();
    updateLoopAdjustProperties();
    // The selection is settled before the skip flags, because the search for the next and previous
    // mark may start from the selected mark. The flags are still updated below, as the selection
    // may return early without touching them.
    updateAudioMarkSelectedByUser();
    updateCanSkipToMarksBooleans();
    updateLoopControlPositionsForce(true);
}

void AudioPlaybackController::updateSortedAudioMarkProxyArray() {
    Builder builder;
    {
        // Only the copy is made under the lock. The builder runs after it is released, so it may
        // take its time or install another builder without a deadlock.
        std::lock_guard lock(builderMutex());
        builder = installedBuilder();
    }
    // The parameter set gets its row only while m_morphcue is on.
    const ParamsPtr params = m_morphcue ? m_morphcuePlaybackParams : nullptr;
    // The builder also receives the rows now published, which lets it carry row objects over
    // instead of making new ones.
    const QVariantList rows = builder ? builder(params, m_sortedAudioMarkArray, m_sortedAudioMarkProxyArray)
                                      : plainRows(params, m_sortedAudioMarkArray, m_sortedAudioMarkProxyArray);
    if (!sameElements(rows, m_sortedAudioMarkProxyArray))
        assignValue(m_sortedAudioMarkProxyArray, rows, QStringLiteral("sortedAudioMarkProxyArray"));
}

// Moves one mark within the working list instead of fetching and sorting all of them. The
// notification brings the old index and the record holds the new one; both count from 1. With an
// old index of 3 and a new one of 5, the mark goes from position 2 to 4, and ABCDE becomes ABDEC.
void AudioPlaybackController::audioMarkIndexChangedNotification(const platform::Notification& notification) {
    const MarkPtr mark = std::dynamic_pointer_cast<CVNAudioMark>(notification.object);
    const SongPtr song = m_currentItemLocalData;
    if (!mark || !song)
        return;
    constexpr qint64 kUnknown = std::numeric_limits<qint64>::max();
    const QVariant before = notification.userInfo.value(QStringLiteral("sortedIndex"));
    // A missing old index becomes a value that cannot be a position, which leads to a full rebuild
    // below.
    const qint64 from = isNilOrNull(before) ? kUnknown : before.toLongLong() - 1;
    // The block is given the object ID and looks the mark up again through the store, so it works
    // with the record valid in that context.
    const platform::ManagedObjectID objectID = mark->objectID();
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    cvnPerformBlock(song, [weak, objectID, from] {
        const auto c = weak.lock();
        const auto store = c ? c->cvnMediaController() : nullptr;
        if (!store || c->m_tornDown)
            return;
        const MarkPtr fetched = store->audioMarkForObjectID(objectID);
        if (!fetched)
            return;
        const qint64 to = fetched->index() - 1;
        if (from == to)
            return;
        QList<MarkPtr>& working = c->m_currentItemSortedAudioMarkArray;
        const qint64 count = working.size();
        // The move is made only if both positions exist and the mark is still at its old place. If
        // an earlier notification or a reset has already rearranged the list, the positions no
        // longer fit and the list is rebuilt from the song. The range tests must stand before
        // at(), which requires a valid index.
        const bool movable = from != kUnknown && from >= 0 && from < count && to >= 0 && to < count &&
                             working.at(from) == fetched;
        if (!movable) {
            c->doResetCurrentItemSortedAudioMarkArray();
            return;
        }
        working.move(from, to);
        c->setSortedAudioMarkArray(variantsOf(working));
    });
}

// A new time can leave the order as it was, and then no list change would refresh these. Both
// depend on the distance between marks and playhead.
void AudioPlaybackController::audioMarkTimeChangeNotification(const platform::Notification&) {
    updateCanDeleteAudioMark();
    updateCanSkipToMarksBooleans();
}

// A touched mark counts as deletable at any distance from the playhead, so the start or end of a
// touch can change the delete target.
void AudioPlaybackController::audioMarkTouchChanged(const platform::Notification&) {
    updateCanDeleteAudioMark();
    updateCanSkipToMarksBooleans();
}

// ---- The marks the engine reports

void AudioPlaybackController::setAudioMarkCurrent(const MarkPtr& mark) {
    // While the song is changing, even an equal mark is assigned again, so the selection is worked
    // out anew for the new song.
    if (mark == m_audioMarkCurrent && !m_currentItemLocalDataChanging)
        return;
    assignValue(m_audioMarkCurrent, mark, QStringLiteral("audioMarkCurrent"));
    // The selection rules read the mark's touch state and time, hence the wait in the song's
    // context.
    if (const SongPtr song = m_currentItemLocalData)
        cvnPerformBlockAndWait(song, [this] { updateAudioMarkSelectedByUser(); });
    else
        updateAudioMarkSelectedByUser();
}

void AudioPlaybackController::setAudioMarkForCurrentTime(const MarkPtr& mark) {
    if (mark == m_audioMarkForCurrentTime && !m_currentItemLocalDataChanging)
        return;
    assignValue(m_audioMarkForCurrentTime, mark, QStringLiteral("audioMarkForCurrentTime"));
}

// This mark is the second candidate for deletion, after the selected one, so the delete target is
// worked out again even if the mark is unchanged.
void AudioPlaybackController::setAudioMarkCurrentNonLoop(const MarkPtr& mark) {
    changeValue(m_audioMarkCurrentNonLoop, mark, QStringLiteral("audioMarkCurrentNonLoop"));
    updateCanDeleteAudioMark();
}

// The loop mark becomes the loop delete target directly, with no test of its distance from the
// playhead.
void AudioPlaybackController::setAudioMarkCurrentLoop(const MarkPtr& mark) {
    changeValue(m_audioMarkCurrentLoop, mark, QStringLiteral("audioMarkCurrentLoop"));
    setCanDeleteLoopMark(mark);
}

// ---- The selection

void AudioPlaybackController::setAudioMarkSelectedByUser(const MarkPtr& mark, bool byUser) {
    // Choosing the mark that is already selected changes nothing, the by-user flag included.
    if (mark == m_audioMarkSelectedByUser && !m_currentItemLocalDataChanging)
        return;
    const bool byUserChanges = byUser != m_audioMarkSelectedByUserSetByUser;
    // The flag's notification encloses the mark's, and both fields are written before the first
    // didChange. An observer of either key therefore sees a matching pair.
    if (byUserChanges)
        willChangeValueForKey(QStringLiteral("audioMarkSelectedByUserSetByUser"));
    willChangeValueForKey(QStringLiteral("audioMarkSelectedByUser"));
    m_audioMarkSelectedByUser = mark;
    m_audioMarkSelectedByUserSetByUser = byUser;
    didChangeValueForKey(QStringLiteral("audioMarkSelectedByUser"));
    if (byUserChanges)
        didChangeValueForKey(QStringLiteral("audioMarkSelectedByUserSetByUser"));
    // A choice by the user replaces the keyboard selection. This also clears it after
    // audioMarkSecondarySelectMoveTo has gone to a newly selected mark.
    if (byUser)
        setAudioMarkSecondarySelect(nullptr);
    updateCanDeleteAudioMark();
    updateCanSkipToMarksBooleans();
}

// Lets the selection follow the current mark. It reads mark records, so call it in the song's
// context when there is a song.
void AudioPlaybackController::updateAudioMarkSelectedByUser() {
    if (!m_currentItemLocalData) {
        setAudioMarkSelectedByUser(nullptr, false);
        return;
    }
    const MarkPtr& selected = m_audioMarkSelectedByUser;
    const MarkPtr& current = m_audioMarkCurrent;
    // During a song change the reasons to keep the old selection do not count, and the current
    // mark is taken over at once.
    if (!m_currentItemLocalDataChanging) {
        if (selected == current)
            return;
        // A mark being dragged, or one the user chose right beside the current mark, keeps the selection.
        if (selected &&
            (selected->userTouching() || (m_audioMarkSelectedByUserSetByUser && current &&
                                          atMarkDistance(selected->timeAsInterval(), current->timeAsInterval()))))
            return;
    }
    setAudioMarkSelectedByUser(current, false);
}

// ---- The secondary (keyboard) selection

void AudioPlaybackController::setAudioMarkSecondarySelect(const MarkPtr& mark, bool moveTo) {
    // An unchanged mark returns before the hide timer is restarted; a caller that wants it shown
    // longer must ask for that itself.
    if (mark == m_audioMarkSecondarySelect)
        return;
    willChangeValueForKey(QStringLiteral("audioMarkSecondarySelect"));
    m_audioMarkSecondarySelect = mark;
    // Done before didChange, so a highlight that was hidden is already visible when observers
    // learn of the new mark.
    setAudioMarkSecondarySelectHide(!mark);
    didChangeValueForKey(QStringLiteral("audioMarkSecondarySelect"));
    if (mark && moveTo && m_autoSelectOnSecondaryMarkNavigation) {
        const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
        // The jump waits for a later turn of the main queue, after observers have been told. It
        // then goes to the mark selected at that time, so quick key presses are not tied to marks
        // already passed.
        platform::DispatchQueue::main()->async([weak] {
            if (const auto c = weak.lock(); c && !c->m_tornDown)
                c->audioMarkSecondarySelectMoveTo();
        });
    }
}

// Showing takes effect at once and lasts five seconds; hiding takes effect after half a second.
// Either call replaces the running timer, so the last one decides.
void AudioPlaybackController::setAudioMarkSecondarySelectHide(bool hide) {
    const double interval = hide ? kSecondarySelectHideSeconds : kSecondarySelectShowSeconds;
    if (!hide && m_audioMarkSecondarySelectHide)
        doSetAudioMarkSecondarySelectHide(false);
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    onMain([weak, interval] {
        const auto c = weak.lock();
        if (!c || c->m_tornDown)
            return;
        if (const auto running = std::exchange(c->m_audioMarkSecondarySelectHideTimer, nullptr))
            running->invalidate();
        // The timer tells which one fired, so a replaced timer that still fires changes nothing.
        auto self = std::make_shared<const appkit::RunLoopTimer*>(nullptr);
        // The closure is made before the timer exists, so it finds the timer's address in a shared
        // slot filled right afterwards. The expiry method ignores an empty slot.
        c->m_audioMarkSecondarySelectHideTimer = appkit::RunLoopClock::main().schedule(interval, [weak, self] {
            if (const auto controller = weak.lock())
                controller->audioMarkSecondarySelectHideTimerExpired(*self);
        });
        *self = c->m_audioMarkSecondarySelectHideTimer.get();
    });
}

void AudioPlaybackController::audioMarkSecondarySelectHideTimerExpired(const appkit::RunLoopTimer* timer) {
    if (!timer || timer != m_audioMarkSecondarySelectHideTimer.get())
        return;
    // Released before observers are told, so a timer they start in response is not dropped here.
    m_audioMarkSecondarySelectHideTimer.reset();
    doSetAudioMarkSecondarySelectHide(true);
}

void AudioPlaybackController::doSetAudioMarkSecondarySelectHide(bool hide) {
    assignValue(m_audioMarkSecondarySelectHide, hide, QStringLiteral("audioMarkSecondarySelectHide"));
}

void AudioPlaybackController::audioMarkSecondarySelectNext() {
    audioMarkSecondarySelectStep(true);
}

void AudioPlaybackController::audioMarkSecondarySelectPrev() {
    audioMarkSecondarySelectStep(false);
}

// Moves to the neighbour of the keyboard selection, or of the selected mark if there is none yet.
// With three marks, forward from the third wraps to the first; backward without a start gives the
// last.
void AudioPlaybackController::audioMarkSecondarySelectStep(bool forward) {
    const SongPtr song = m_currentItemLocalData;
    if (!song)
        return;
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    const std::weak_ptr<CVNMediaItemLocalData> weakSong = song;
    cvnPerformBlock(song, [weak, weakSong, forward] {
        const auto c = weak.lock();
        const auto s = weakSong.lock();
        // The block may run after the song has changed, and a step meant for the old song is then
        // dropped.
        if (!c || c->m_tornDown || !s || s != c->m_currentItemLocalData || !s->isCurrentItem())
            return;
        if (!c->m_audioMarkSecondarySelect)
            c->m_audioMarkSecondarySelect = c->m_audioMarkSelectedByUser;
        const MarkPtr start = c->m_audioMarkSecondarySelect;
        MarkPtr target = start ? (forward ? start->nextAudioMark() : start->previousAudioMark()) : nullptr;
        const QList<MarkPtr>& sorted = c->m_currentItemSortedAudioMarkArray;
        // With no marks at all the target stays null, which clears the keyboard selection.
        if (!target && !sorted.isEmpty())
            target = forward ? sorted.first() : sorted.last();
        c->setAudioMarkSecondarySelect(target);
    });
}

void AudioPlaybackController::audioMarkSecondarySelectMark(const MarkPtr& mark) {
    if (!mark || !std::any_of(m_sortedAudioMarkArray.begin(), m_sortedAudioMarkArray.end(),
                              [&](const QVariant& v) { return v.value<ObjectPtr>() == mark; }))
        return;
    // The deferred jump is turned off because the jump is made directly below; otherwise it could
    // happen twice.
    setAudioMarkSecondarySelect(mark, false);
    // Needed when the mark was already selected, since the setter then returns early and the
    // display time would not start again.
    setAudioMarkSecondarySelectHide(false);
    audioMarkSecondarySelectMoveTo();
}

void AudioPlaybackController::audioMarkSecondarySelectMoveTo() {
    // The local copy keeps the mark alive: the skip can clear m_audioMarkSecondarySelect while
    // still using the reference passed to it.
    if (const MarkPtr mark = m_audioMarkSecondarySelect)
        skipToAudioMarkFromMarksList(mark);
}

void AudioPlaybackController::initAutoSelectOnSecondaryMarkNavigation() {
    // Registered before the read, so the setting is on until the user has stored a choice.
    defaults().registerDefaults({{kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey, true}});
    m_autoSelectOnSecondaryMarkNavigation = defaults().boolForKey(kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey);
}

void AudioPlaybackController::setAutoSelectOnSecondaryMarkNavigation(bool on) {
    if (changeValue(m_autoSelectOnSecondaryMarkNavigation, on, QStringLiteral("autoSelectOnSecondaryMarkNavigation")))
        defaults().setBool(on, kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey);
}

// ---- The mark treated as current, and the delete targets

bool AudioPlaybackController::audioMarkIsInTimeWindow(const MarkPtr& mark, bool nonLoopMark) const {
    // Null is accepted and never matches, so callers can pass any of the role marks unchecked.
    if (!mark || (nonLoopMark && mark->type() == CVNAudioMarkTypeLoop))
        return false;
    if (mark->userTouching())
        return true;
    return atMarkDistance(mediaItemCurrentPosition(), mark->timeAsInterval());
}

// Finds the mark that an action such as deletion applies to: the selected mark first, then the
// current non-loop mark if asked for, then the one for the current time. Each must be touched or
// near the playhead. The outputs are optional and zero when nothing is found; a mark at the start
// also has time zero, so test the returned mark.
AudioPlaybackController::MarkPtr AudioPlaybackController::currentMarkMustBeNonLoopMark(bool nonLoopMark,
                                                                                       double* markTime,
                                                                                       int* markType) const {
    MarkPtr found;
    const auto pick = [&] {
        const MarkPtr& selected = m_audioMarkSelectedByUser;
        if (audioMarkIsInTimeWindow(selected, nonLoopMark))
            found = selected;
        else if (nonLoopMark && m_audioMarkCurrentNonLoop != selected &&
                 audioMarkIsInTimeWindow(m_audioMarkCurrentNonLoop, nonLoopMark))
            found = m_audioMarkCurrentNonLoop;
        else if (m_audioMarkForCurrentTime != selected && audioMarkIsInTimeWindow(m_audioMarkForCurrentTime, nonLoopMark))
            found = m_audioMarkForCurrentTime;
        if (markTime)
            *markTime = found ? found->timeAsInterval() : 0.0;
        if (markType)
            *markType = found ? found->type() : 0;
    };
    if (const SongPtr song = m_currentItemLocalData)
        cvnPerformBlockAndWait(song, pick);
    else
        pick();
    return found;
}

// The target is held weakly, so offering a mark for deletion does not keep it alive.
void AudioPlaybackController::updateCanDeleteAudioMark() {
    const MarkPtr target = m_currentItemLocalData ? currentMarkMustBeNonLoopMark(true) : nullptr;
    if (target == m_canDeleteMark.lock())
        return;
    willChangeValueForKey(QStringLiteral("canDeleteMark"));
    m_canDeleteMark = target;
    didChangeValueForKey(QStringLiteral("canDeleteMark"));
}

void AudioPlaybackController::setCanDeleteLoopMark(const MarkPtr& mark) {
    if (mark == m_canDeleteLoopMark.lock())
        return;
    willChangeValueForKey(QStringLiteral("canDeleteLoopMark"));
    m_canDeleteLoopMark = mark;
    didChangeValueForKey(QStringLiteral("canDeleteLoopMark"));
}
