/*
 * Holds the actions that belong to one slice number, in sorted order, together with a count of
 * actions per stored mark. Adding and removing update the list and the counts together, so a mark
 * stays listed exactly as long as an action here refers to it. Each held action also gets a link
 * back to its slice, cleared on removal. A searching slice takes no actions.
 */
#include "audio/scheduling/CVNAudioPlaybackSlice.h"

#include "audio/scheduling/CVNAudioPlaybackMark.h"
#include "platform/foundation/Log.h"

#include <algorithm>

CVNAudioPlaybackSlice::CVNAudioPlaybackSlice(Private, int64_t sliceNumber, bool searching)
    : m_sliceNumber(sliceNumber), m_searching(searching) {
    if (!searching)
        m_actions.reserve(2);
}

CVNAudioPlaybackSlice::Ptr CVNAudioPlaybackSlice::sliceForAudioSliceNumber(int64_t sliceNumber) {
    return std::make_shared<CVNAudioPlaybackSlice>(Private{}, sliceNumber, false);
}

CVNAudioPlaybackSlice::Ptr CVNAudioPlaybackSlice::sliceSearchingForAudioSliceNumber(int64_t sliceNumber) {
    return std::make_shared<CVNAudioPlaybackSlice>(Private{}, sliceNumber, true);
}

// The key is the stored mark's address, so different playback marks for one stored mark share an
// entry, in line with CVNAudioPlaybackMark::isEqual().
const void* CVNAudioPlaybackSlice::markKey(const CVNAudioPlaybackMark& mark) {
    return mark.audioMark().get();
}

bool CVNAudioPlaybackSlice::holdsEqual(const CVNAudioPlaybackAction& action) const {
    return std::any_of(m_actions.begin(), m_actions.end(), [&](const ActionPtr& a) { return a->isEqual(action); });
}

void CVNAudioPlaybackSlice::addAction(const ActionPtr& action) {
    // Refusing equal actions keeps the list free of duplicates, which copy() relies on when it
    // appends without checking.
    if (!action || action->type() == CVNAudioPlaybackActionTypeUndefined || m_searching || holdsEqual(*action))
        return;
    m_actions.push_back(action);
    addMarkForAction(*action);
    // The slice owns its actions, so the link back is handed over as a weak pointer.
    action->setSlice(weak_from_this());
    sortActions();
}

bool CVNAudioPlaybackSlice::sortActions() {
    const auto before = [](const ActionPtr& a, const ActionPtr& b) { return a->compare(*b) < 0; };
    // Mostly in order already (actions moved together keep their order): a look is cheaper than the sort's buffer.
    if (std::is_sorted(m_actions.begin(), m_actions.end(), before))
        return false;
    // Stable, so actions that compare equal keep the order in which they were added. The result
    // tells the caller whether the order had to change.
    std::stable_sort(m_actions.begin(), m_actions.end(), before);
    return true;
}

void CVNAudioPlaybackSlice::removeAction(const CVNAudioPlaybackAction& action) {
    // Does not stop at the first match, so every action equal to the given one is removed.
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        if (!(*it)->isEqual(action)) {
            ++it;
            continue;
        }
        const ActionPtr held = *it; // the given action may be this very one
        held->setSlice({});
        it = m_actions.erase(it);
        // Uses the local owner, since erase() has already dropped the slice's own reference.
        removeMarkForAction(*held);
    }
}

void CVNAudioPlaybackSlice::removeMark(const MarkPtr& mark) {
    if (mark)
        removeAction(*CVNAudioPlaybackAction::searchingActionForMark(mark));
}

void CVNAudioPlaybackSlice::addMarkForAction(const CVNAudioPlaybackAction& action) {
    const MarkPtr& mark = action.mark();
    if (!mark)
        return;
    // The first action of a stored mark creates the entry, and its playback mark is the one
    // marks() returns; later actions only raise the count.
    MarkCount& entry = m_marks[markKey(*mark)];
    if (!entry.mark)
        entry.mark = mark;
    ++entry.count;
}

void CVNAudioPlaybackSlice::removeMarkForAction(const CVNAudioPlaybackAction& action) {
    const MarkPtr& mark = action.mark();
    if (!mark)
        return;
    const auto it = m_marks.find(markKey(*mark));
    if (it == m_marks.end())
        return;
    // With two actions on a mark, the first removal lowers the count to 1 and the second erases
    // the entry.
    if (it->second.count <= 1)
        m_marks.erase(it);
    else
        --it->second.count;
}

// Lists each stored mark once, however many actions it has here.
std::vector<CVNAudioPlaybackSlice::MarkPtr> CVNAudioPlaybackSlice::marks() const {
    std::vector<MarkPtr> marks;
    marks.reserve(m_marks.size());
    for (const auto& [key, entry] : m_marks)
        marks.push_back(entry.mark);
    return marks;
}

uint64_t CVNAudioPlaybackSlice::countForMark(const CVNAudioPlaybackMark& mark) const {
    const auto it = m_marks.find(markKey(mark));
    return it == m_marks.end() ? 0 : it->second.count;
}

// Passes dueRange() the frame and the isolated state by position, so the positions in its result
// refer to m_actions and hold only until the list changes.
CVNAudioPlaybackSlice::Range CVNAudioPlaybackSlice::actionsFromFrame(int64_t from, int64_t to,
                                                                     int64_t* nextActionFrame) const {
    return dueRange(
        m_sliceNumber, m_actions.size(), from, to, nextActionFrame, [this](size_t i) { return m_actions[i]->frame(); },
        [this](size_t i) { return m_actions[i]->isolated(); });
}

// Reads the front of the list, so it depends on the sorted order; -1 means the slice is empty.
int64_t CVNAudioPlaybackSlice::firstActionFrame() const {
    return m_actions.empty() ? -1 : m_actions.front()->frame();
}

// Worked out afresh on each call: actions with bits 1 and 4 give 5.
uint64_t CVNAudioPlaybackSlice::parameterChangeBits() const {
    uint64_t bits = 0;
    for (const ActionPtr& a : m_actions)
        bits |= a->parameterChangeBits();
    return bits;
}

CVNAudioPlaybackSlice::Ptr CVNAudioPlaybackSlice::copy() const {
    Ptr c = sliceForAudioSliceNumber(m_sliceNumber);
    c->m_actions.reserve(m_actions.size());
    // The actions are distinct already: appended, then sorted once (a mark may have moved since the last sort).
    for (const ActionPtr& a : m_actions) {
        // The copy gets its own action objects, so relinking them below leaves the originals
        // attached to this slice. An action that cannot be copied is skipped before it is counted,
        // so the copy's counts still match its list.
        ActionPtr copy = CVNAudioPlaybackAction::actionWithAction(*a);
        if (!copy) {
            CVNLogWarning(QStringLiteral("Could not add action to slice copy."));
            continue;
        }
        c->m_actions.push_back(copy);
        c->addMarkForAction(*copy);
        copy->setSlice(c);
    }
    c->sortActions();
    return c;
}

void CVNAudioPlaybackSlice::print() const {
    for (const ActionPtr& a : m_actions)
        a->print();
}
