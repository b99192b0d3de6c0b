/*
 * Keeps a list of on-graph controls in step with an equalizer's filter list, with at most one of
 * them selected. List notifications are queued to the main thread, where they become inserts,
 * moves and removals in m_controls. The delegate makes the controls, puts them in the view and
 * takes them out, so without one no control is created. Setting a data source starts observation
 * but builds nothing for filters already present; controlsWillAppear does that and needs both
 * source and delegate. Controls ask this class for coordinates, which it passes on to the
 * delegate's graph helper.
 */
#include "ui/equalizer/CVNEqualizerControlManager.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/equalizer/CVNEqualizerGraphHelper.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// A list notification in unpacked form. The defaults are also what readChange yields for missing
// entries, so a notification without a kind counts as a change of the whole list.
struct ListChange {
    int kind = 0; // 0: the whole list
    std::shared_ptr<CVNEqualizerFilter> filter;
    qsizetype index = 0;
};

ListChange readChange(const platform::Notification& n) {
    ListChange change;
    change.kind = n.userInfo.value(platform::kKeyValueChangeKindKey).toInt();
    // Null when the entry is absent or holds another kind of object; the add, remove and move
    // handlers each return early in that case.
    change.filter = std::dynamic_pointer_cast<CVNEqualizerFilter>(
        n.userInfo.value(platform::kKeyValueChangeNewKey).value<platform::ObjectPtr>());
    const QVariantList indexes = n.userInfo.value(platform::kKeyValueChangeIndexesKey).toList();
    // Just the first index is read, so a notification is taken to describe one filter.
    change.index = indexes.isEmpty() ? 0 : qsizetype(indexes.front().toLongLong());
    return change;
}

} // namespace

const platform::ClassInfo& CVNEqualizerControlManager::staticClassInfo() {
    using M = CVNEqualizerControlManager;
    // Built once, on the first call. Both keys are marked manual because their setters announce
    // the change themselves.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<M>(QStringLiteral("CVNEqualizerControlManager"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("cursorPositionFrequency"), &M::cursorPositionFrequency)
            .readonly(QStringLiteral("cursorPositionGain"), &M::cursorPositionGain)
            .manual(QStringLiteral("cursorPositionFrequency"))
            .manual(QStringLiteral("cursorPositionGain"))
            .build();
    return info;
}

// Instances have to be owned by a shared_ptr: observe and equalizerControlSetup call
// shared_from_this, which throws for an object created any other way.
std::shared_ptr<CVNEqualizerControlManager> CVNEqualizerControlManager::create() {
    return std::make_shared<CVNEqualizerControlManager>();
}

CVNEqualizerControlManager::CVNEqualizerControlManager() = default;

CVNEqualizerControlManager::~CVNEqualizerControlManager() {
    teardown();
}

void CVNEqualizerControlManager::teardown() {
    // The tokens go first so that no new list change is delivered during the rest. The delegate is
    // cleared last because the cleanup in between still uses it to take the controls out of the
    // view.
    m_tokens.clear();
    for (const auto& control : m_controls)
        if (control)
            control->setEqualizerControlDelegate({});
    equalizerControlsCleanupAnimated(false);
    m_dataSource.reset();
    m_delegate = nullptr;
}

// ----- data source

void CVNEqualizerControlManager::setDataSource(const std::shared_ptr<EqualizerController>& dataSource) {
    // Setting the same source again keeps the present controls and selection instead of rebuilding
    // them.
    if (dataSource == m_dataSource.lock())
        return;
    // The old source's observers and controls are dropped before the new source is stored, so
    // controls of two equalizers never share the list.
    m_tokens.clear();
    equalizerControlsCleanupAnimated(true);
    m_dataSource = dataSource;
    if (dataSource)
        observe(dataSource);
}

void CVNEqualizerControlManager::observe(const std::shared_ptr<EqualizerController>& eq) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The handlers hold the manager weakly. The manager owns the tokens, so a strong capture would
    // make a cycle and it would never be destroyed.
    const std::weak_ptr<CVNEqualizerControlManager> weak =
        std::static_pointer_cast<CVNEqualizerControlManager>(shared_from_this());
    // List changes are always handled on a later turn, in posting order, with the values of the moment.
    m_tokens.push_back(
        center.addObserver(CVNEqualizerFilterListWillChangeNotification, eq, [weak](const platform::Notification& n) {
            // The notification is captured by value because it is read on a later turn. By then
            // the list may already have changed, so a removal finds its control by the filter
            // object and not by the index.
            platform::DispatchQueue::main()->async([weak, n] {
                if (const auto self = weak.lock())
                    self->listWillChange(n);
            });
        }));
    m_tokens.push_back(
        center.addObserver(CVNEqualizerFilterListDidChangeNotification, eq, [weak](const platform::Notification& n) {
            platform::DispatchQueue::main()->async([weak, n] {
                if (const auto self = weak.lock())
                    self->listDidChange(n);
            });
        }));
    // A change inside a filter leaves the list alone, so the graph is merely redrawn and the
    // notification's contents are not needed.
    m_tokens.push_back(
        center.addObserver(CVNEqualizerFilterChangeNotification, eq, [weak](const platform::Notification&) {
            const auto redraw = [weak] {
                const auto self = weak.lock();
                if (self && self->m_delegate)
                    self->m_delegate->equalizerGraphSetNeedsDisplay();
            };
            // On the main thread the redraw request goes out at once; from any other thread it is
            // queued, as the delegate deals with views.
            if (QThread::currentThread() == qApp->thread())
                redraw();
            else
                platform::DispatchQueue::main()->async(redraw);
        }));
}

void CVNEqualizerControlManager::listWillChange(const platform::Notification& n) {
    const ListChange change = readChange(n);
    // A whole-list change is bracketed by this and its counterpart in listDidChange. In between,
    // added controls are not selected, and removing the selected one leaves nothing selected.
    if (change.kind == 0)
        m_selectDuringAddRemove = false;
    else if (change.kind == int(platform::KeyValueChangeKind::Removal))
        equalizerWillRemoveFilter(change.filter, change.index);
}

void CVNEqualizerControlManager::listDidChange(const platform::Notification& n) {
    const ListChange change = readChange(n);
    // Removal has no branch here because the control already went at the will-change step.
    // Replacement stands for a move, with the filter's new position as index.
    if (change.kind == 0)
        m_selectDuringAddRemove = true;
    else if (change.kind == int(platform::KeyValueChangeKind::Insertion))
        equalizerDidAddFilter(change.filter, change.index);
    else if (change.kind == int(platform::KeyValueChangeKind::Replacement))
        equalizerDidMoveFilter(change.filter, change.index);
    // Told after m_controls is up to date, and for any kind of change, including one of the whole
    // list.
    if (m_delegate)
        m_delegate->equalizerListDidChange();
}

// ----- controls

void CVNEqualizerControlManager::removeDeadControls() {
    // Widgets can be destroyed by their owner at any time, which turns their QPointer null. Such
    // entries are dropped before positions are used, as they would shift the indexes.
    m_controls.removeIf([](const QPointer<CVNMacEqualizerControl>& c) { return c.isNull(); });
}

// The result follows the list order and holds raw pointers, so use it at once and do not store it.
QList<CVNMacEqualizerControl*> CVNEqualizerControlManager::equalizerControls() {
    QList<CVNMacEqualizerControl*> out;
    for (const auto& control : m_controls)
        if (control)
            out.append(control);
    return out;
}

void CVNEqualizerControlManager::controlsWillAppear() {
    removeDeadControls();
    const auto eq = m_dataSource.lock();
    // Controls already present mean an earlier call or a notification has built them, so calling
    // this again creates no duplicates.
    if (!m_controls.isEmpty() || !eq || !m_delegate)
        return;
    bool added = false;
    const auto filters = eq->equalizerFilters();
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (CVNMacEqualizerControl* control = m_delegate->equalizerControlWithFilter(filters[i])) {
            // The filter's own index is passed even if the delegate declined an earlier filter. If
            // filter 0 got no control, filter 1 asks for position 1 in an empty list and is
            // clamped to 0, so the order still holds.
            equalizerControlsBasicAdd(control, i, false);
            added = true;
        }
    if (added && m_delegate)
        m_delegate->equalizerListDidChange();
}

void CVNEqualizerControlManager::equalizerControlSetup(CVNMacEqualizerControl* control) {
    const auto self = std::static_pointer_cast<CVNEqualizerControlManager>(shared_from_this());
    // The control is wired, deselected and given the current mode before the delegate sees it, so
    // the delegate's own setup works on a complete control. The mode is needed here because
    // setEqualizerControlsMode reaches just the controls that exist when it runs.
    control->helper()->setDataSource(self);
    control->setEqualizerControlDelegate(self);
    control->setEqualizerControlSelected(false);
    control->helper()->setMode(m_mode, false);
    if (m_delegate)
        m_delegate->equalizerControlSetup(control);
}

void CVNEqualizerControlManager::equalizerControlCleanup(CVNMacEqualizerControl* control) {
    if (!control)
        return;
    // Undoes the wiring of equalizerControlSetup and also lets go of the filter, before the
    // delegate does its own cleanup.
    control->helper()->setFilter(nullptr);
    control->helper()->setDataSource(nullptr);
    control->setEqualizerControlDelegate({});
    if (m_delegate)
        m_delegate->equalizerControlCleanup(control);
}

void CVNEqualizerControlManager::insertControl(CVNMacEqualizerControl* control, qsizetype index) {
    // Out-of-range positions are pulled in: with three controls, index 7 appends at 3 and index -1
    // inserts at 0.
    m_controls.insert(std::clamp<qsizetype>(index, 0, m_controls.size()), control);
}

void CVNEqualizerControlManager::equalizerControlsBasicAdd(CVNMacEqualizerControl* control, qsizetype index,
                                                           bool animated) {
    // Set up first, then listed, then shown: by the time the delegate adds the control to the
    // view, it can already be found through the list.
    equalizerControlSetup(control);
    insertControl(control, index);
    if (m_delegate)
        m_delegate->equalizerControlAddToView(control, animated);
}

CVNMacEqualizerControl* CVNEqualizerControlManager::equalizerControlForFilter(const CVNEqualizerFilter* filter) const {
    if (!filter)
        return nullptr;
    // Matches by object identity, so two filters with equal settings remain distinct.
    for (const auto& control : m_controls)
        if (control && control->helper()->filter().get() == filter)
            return control;
    return nullptr;
}

void CVNEqualizerControlManager::equalizerDidAddFilter(const std::shared_ptr<CVNEqualizerFilter>& filter,
                                                       qsizetype index) {
    if (!filter)
        return;
    removeDeadControls();
    // A filter that already has a control, for instance one built by controlsWillAppear before the
    // queued notification ran, is just moved into place. It gets no second control and is not
    // selected.
    if (CVNMacEqualizerControl* existing = equalizerControlForFilter(filter.get())) {
        if (m_controls.indexOf(existing) != index) {
            // Taken out before it is inserted, so the index counts positions without it. Moving A
            // to 2 in A, B, C gives B, C and then B, C, A.
            m_controls.removeOne(existing);
            insertControl(existing, index);
        }
        return;
    }
    if (!m_delegate)
        return;
    if (CVNMacEqualizerControl* control = m_delegate->equalizerControlWithFilter(filter)) {
        equalizerControlsBasicAdd(control, index, true);
        // Selected after it was listed and added to the view, since the delegate is asked to bring
        // it to the front.
        if (m_selectDuringAddRemove)
            setSelectedControl(control);
    }
}

void CVNEqualizerControlManager::equalizerWillRemoveFilter(const std::shared_ptr<CVNEqualizerFilter>& filter,
                                                           qsizetype) {
    removeDeadControls();
    CVNMacEqualizerControl* control = equalizerControlForFilter(filter.get());
    if (!control)
        return;
    if (control == m_selected) {
        // The selection passes on while the control is still listed, as its position gives the
        // neighbour. With A, B, C, removing a selected B selects C; removing a selected C, the
        // last, selects nothing.
        const qsizetype at = m_controls.indexOf(control);
        if (m_controls.size() < 2 || !m_selectDuringAddRemove || at < 0 || at + 1 >= m_controls.size())
            setSelectedControl(nullptr);
        else
            setSelectedControl(m_controls[at + 1]);
    }
    // Leaves the list at once, although its view may still be animating out, so later positions
    // and selection steps no longer count it.
    m_controls.removeOne(control);
    if (!m_delegate)
        return;
    const std::weak_ptr<CVNEqualizerControlManager> weak =
        std::static_pointer_cast<CVNEqualizerControlManager>(shared_from_this());
    // The completion may run after the animation, when the widget or the manager could be gone;
    // both are checked before use.
    QPointer<CVNMacEqualizerControl> guarded(control);
    m_delegate->equalizerControlRemoveFromSuperview(control, true, [weak, guarded] {
        const auto self = weak.lock();
        if (self && self->m_delegate && guarded)
            self->m_delegate->equalizerControlCleanup(guarded);
    });
}

void CVNEqualizerControlManager::equalizerDidMoveFilter(const std::shared_ptr<CVNEqualizerFilter>& filter,
                                                        qsizetype index) {
    removeDeadControls();
    CVNMacEqualizerControl* control = equalizerControlForFilter(filter.get());
    if (!control)
        return;
    // The same control is reused, so a move keeps its selection and wiring.
    m_controls.removeOne(control);
    insertControl(control, index);
}

void CVNEqualizerControlManager::equalizerControlsCleanupAnimated(bool animated) {
    // Deselecting comes before the list is emptied because setSelectedControl walks m_controls to
    // find selected ones.
    setSelectedControl(nullptr);
    // The loop runs over a copy and the member is already empty, so a delegate that calls back
    // sees no controls and cannot disturb the iteration.
    const auto controls = m_controls;
    m_controls.clear();
    // Also run while the manager is being destroyed, when it can no longer be shared.
    const std::weak_ptr<platform::Object> weak = weak_from_this();
    // Captured on its own because m_delegate may be cleared before a completion runs. The delegate
    // therefore has to outlive the removals it was asked for.
    CVNEqualizerControlManagerDelegate* delegate = m_delegate;
    for (const auto& control : controls) {
        if (!control)
            continue;
        // With no delegate there is no view to leave and nothing to wait for, so the control is
        // unwired straight away.
        if (!delegate) {
            equalizerControlCleanup(control);
            continue;
        }
        QPointer<CVNMacEqualizerControl> guarded = control;
        delegate->equalizerControlRemoveFromSuperview(control, animated, [weak, guarded, delegate] {
            if (!guarded)
                return;
            // During destruction the lock fails, and after a teardown m_delegate is null. Both
            // cases fall through to the steps below, which do the work of equalizerControlCleanup
            // without the manager.
            if (const auto object = weak.lock()) {
                auto* self = static_cast<CVNEqualizerControlManager*>(object.get());
                if (self->m_delegate) {
                    self->equalizerControlCleanup(guarded);
                    return;
                }
            }
            guarded->helper()->setFilter(nullptr);
            guarded->helper()->setDataSource(nullptr);
            guarded->setEqualizerControlDelegate({});
            delegate->equalizerControlCleanup(guarded);
        });
    }
}

// ----- selection

void CVNEqualizerControlManager::setSelectedControl(CVNMacEqualizerControl* control) {
    // Selecting the current control again has no effect, so the delegate hears of real changes
    // only.
    if (control == m_selected.data())
        return;
    // Checks the whole list rather than just the previous selection, which keeps at most one
    // control marked.
    for (const auto& c : m_controls)
        if (c && c != control && c->equalizerControlSelected())
            c->setEqualizerControlSelected(false, true);
    // Stored before the control is told, so a call back with the same control stops at the first
    // check instead of recursing.
    m_selected = control;
    if (control)
        control->setEqualizerControlSelected(true, true);
    // Null is passed on as well when the selection is cleared, so the delegate's methods have to
    // accept it.
    if (m_delegate) {
        m_delegate->equalizerControlBringToFront(control);
        m_delegate->equalizerControlWasSelected(control);
    }
}

void CVNEqualizerControlManager::equalizerControlSelectAction(CVNMacEqualizerControl* control, bool selected) {
    // A request to deselect clears the current selection, whichever control sends it.
    setSelectedControl(selected ? control : nullptr);
}

void CVNEqualizerControlManager::selectControlNext(bool forward) {
    removeDeadControls();
    if (m_controls.isEmpty())
        return;
    const qsizetype at = m_selected ? m_controls.indexOf(m_selected) : -1;
    // With nothing selected, stepping enters at the first control going forward and at the last
    // going back.
    if (at < 0) {
        setSelectedControl(forward ? m_controls.front() : m_controls.back());
        return;
    }
    const qsizetype next = at + (forward ? 1 : -1);
    // Stepping past an end selects nothing rather than wrapping. With three controls, going
    // forward from position 2 gives 3, which clears the selection, and the next step starts at the
    // front.
    setSelectedControl(next >= 0 && next < m_controls.size() ? m_controls[next].data() : nullptr);
}

void CVNEqualizerControlManager::setEqualizerControlsMode(int32_t mode, bool animated) {
    if (mode == m_mode)
        return;
    // Stored before the delegate is called, so a control that is set up during that call already
    // gets the new mode.
    m_mode = mode;
    if (m_delegate)
        m_delegate->equalizerControlsModeChangedAnimated(animated);
    for (const auto& control : m_controls)
        if (control)
            control->helper()->setMode(mode, animated);
}

void CVNEqualizerControlManager::setCursorPositionFrequency(double hz) {
    // There is no check for an equal value, so observers are notified on each call, even if the
    // cursor has not moved.
    willChangeValueForKey(QStringLiteral("cursorPositionFrequency"));
    m_cursorFrequency = hz;
    didChangeValueForKey(QStringLiteral("cursorPositionFrequency"));
}

void CVNEqualizerControlManager::setCursorPositionGain(double db) {
    willChangeValueForKey(QStringLiteral("cursorPositionGain"));
    m_cursorGain = db;
    didChangeValueForKey(QStringLiteral("cursorPositionGain"));
}

// ----- requests from controls

void CVNEqualizerControlManager::equalizerControlDelete(CVNMacEqualizerControl* control) {
    if (m_delegate)
        m_delegate->equalizerControlDelete(control);
}

void CVNEqualizerControlManager::equalizerControlAddWithType(int type, double frequency, double gain) {
    if (!m_delegate)
        return;
    // Zero or less means that no position was given. The type's default frequency is then used and
    // the gain argument is replaced by 1.0.
    if (frequency > 0)
        m_delegate->equalizerControlAddWithType(type, frequency, gain);
    else
        m_delegate->equalizerControlAddWithType(type, defaultFrequencyForType(type), 1.0);
}

double CVNEqualizerControlManager::defaultFrequencyForType(int type) {
    const CVNEqualizerGraphHelper* helper = graphHelper();
    const auto eq = m_dataSource.lock();
    // Without a graph or an equalizer there is no position to work out, and 0 is returned.
    if (!helper || !eq)
        return 0;
    const int j = EqualizerFilterJustificationForType(type);
    const CVNRange range = eq->equalizerFrequencyRange();
    const double a = helper->pointForFrequency(range.min), b = helper->pointForFrequency(range.max);
    // Sorted by x, so the search works whichever way the frequency axis runs.
    const double left = std::min(a, b), right = std::max(a, b);
    // The midpoint is taken in x and then converted, so it looks centred on the graph. On a
    // logarithmic axis, the middle of 100 and 10000 comes out as 1000 and not 5050.
    const auto middle = [helper](double lo, double hi) { return helper->frequencyForPoint((lo + hi) / 2); };
    const QList<CVNMacEqualizerControl*> controls = equalizerControls();
    const auto xOf = [helper](CVNMacEqualizerControl* c) {
        const auto filter = c->helper()->filter();
        return filter ? helper->pointForFrequency(filter->frequency()) : 0.0;
    };
    if (controls.isEmpty()) {
        if (j == CVNEqualizerFilterJustificationLowerEdge)
            return 7040;
        if (j == CVNEqualizerFilterJustificationUpperEdge)
            return 110;
        return middle(left, right);
    }
    // The edge types go outside the existing controls, lower edge to the right of the last and
    // upper edge to the left of the first. This relies on the list running from left to right.
    if (j == CVNEqualizerFilterJustificationLowerEdge)
        return middle(xOf(controls.back()), right);
    if (j == CVNEqualizerFilterJustificationUpperEdge)
        return middle(left, xOf(controls.front()));
    // The widest free stretch between neighbouring filters; equal widths keep the left one.
    double bestLo = left, bestHi = xOf(controls.front());
    // With edges at 0 and 400 and centre filters at 100 and 220, the search starts with 0 to 100,
    // takes 100 to 220 as wider and ends with 220 to 400. The new filter lands at 310.
    double previous = left;
    bool rightOpen = true;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const double x = xOf(controls[i]);
        const auto filter = controls[i]->helper()->filter();
        const int fj = filter ? filter->justification() : CVNEqualizerFilterJustificationCenter;
        // The stretch to the left of a filter counts as free for these two kinds. For other kinds
        // it is passed over, and the search goes on from the filter's position.
        if (fj == CVNEqualizerFilterJustificationCenter || fj == CVNEqualizerFilterJustificationLowerEdge) {
            if (x - previous > bestHi - bestLo) {
                bestLo = previous;
                bestHi = x;
            }
            // A lower-edge filter at the end of the list also takes the space to its right, so
            // that stretch is not offered.
            if (fj == CVNEqualizerFilterJustificationLowerEdge && i == controls.size() - 1) {
                rightOpen = false;
                break;
            }
        } else if (i == 0) {
            // The starting guess was the stretch left of the first filter, which is not free for
            // this kind. Shrinking it to zero width lets any later stretch with a width replace
            // it.
            bestLo = bestHi = x;
        }
        previous = x;
    }
    if (rightOpen && right - previous > bestHi - bestLo) {
        bestLo = previous;
        bestHi = right;
    }
    return middle(bestLo, bestHi);
}

// ----- coordinates

CVNEqualizerGraphHelper* CVNEqualizerControlManager::graphHelper() const {
    // Asked from the delegate each time and not kept, so a replaced graph helper is picked up at
    // once.
    return m_delegate ? m_delegate->equalizerGraphHelper() : nullptr;
}

// Shared by the six conversions below: each names a member function of the graph helper, and this
// one supplies the object. Without a graph the result is 0, which callers cannot tell from a real
// 0.
double CVNEqualizerControlManager::mapped(double (CVNEqualizerGraphHelper::*mapping)(double) const,
                                          double value) const {
    const CVNEqualizerGraphHelper* h = graphHelper();
    return h ? (h->*mapping)(value) : 0;
}

double CVNEqualizerControlManager::equalizerPointForFrequency(double frequency) {
    return mapped(&CVNEqualizerGraphHelper::pointForFrequency, frequency);
}
double CVNEqualizerControlManager::equalizerFrequencyForPoint(double x) {
    return mapped(&CVNEqualizerGraphHelper::frequencyForPoint, x);
}
double CVNEqualizerControlManager::equalizerPointForGain(double gain) {
    return mapped(&CVNEqualizerGraphHelper::pointForGain, gain);
}
double CVNEqualizerControlManager::equalizerGainForPoint(double y) {
    return mapped(&CVNEqualizerGraphHelper::gainForPoint, y);
}
double CVNEqualizerControlManager::equalizerLengthForResonance(double resonance) {
    return mapped(&CVNEqualizerGraphHelper::lengthForResonance, resonance);
}
double CVNEqualizerControlManager::equalizerResonanceForLength(double length) {
    return mapped(&CVNEqualizerGraphHelper::resonanceForLength, length);
}
