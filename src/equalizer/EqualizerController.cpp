/*
 * Keeps a live list of filters in step with the filter records of the one record shown, either a
 * setting or a preset. Edits are written to the records; the observation of the record's filter
 * list then adds or removes live filters and posts list notices, while value changes come back as
 * notifications and refresh the matching live filter. A frequency change may also reorder both
 * lists at once. The live list, its render entries and the retired filters are changed under one
 * lock, which the response calculation takes too, and notices are posted after that lock is
 * released.
 */
#include "equalizer/EqualizerController.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerFilterList.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "model/CVNConfigData.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

using platform::KeyValueChange;
using platform::KeyValueChangeKind;

namespace {
// Upper bound on the walk through a caller's bins when no negative frequency ends them earlier, so
// a shorter array must carry that end mark.
constexpr int kMaximumResponseBins = 1024;
const QString kFilters = QStringLiteral("equalizerFilters");

// The index travels as a one-element list. Without a filter the new-value key is left out, which
// is how the notice after a removal differs from the one before it.
QVariantMap listChange(KeyValueChangeKind kind, qsizetype index, const platform::ObjectPtr& filter = {}) {
    QVariantMap info{{platform::kKeyValueChangeKindKey, int(kind)},
                     {platform::kKeyValueChangeIndexesKey, QVariantList{qlonglong(index)}}};
    if (filter)
        info.insert(platform::kKeyValueChangeNewKey, QVariant::fromValue(filter));
    return info;
}
} // namespace

const platform::ClassInfo& EqualizerController::staticClassInfo() {
    using C = EqualizerController;
    // A function-local static is built once, on the first call. The properties marked manual are
    // announced by hand; applyBypass does so for the two bypass ones.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<C>(QStringLiteral("EqualizerController"), platform::Object::staticClassInfo())
            .readonly(QStringLiteral("title"), &C::title)
            .readonly(QStringLiteral("equalizerBypassed"), &C::equalizerBypassed)
            .readonly(QStringLiteral("equalizerBypassedAsString"), &C::equalizerBypassedAsString)
            .readonly(QStringLiteral("equalizerBypassAnnouncement"), &C::equalizerBypassAnnouncement)
            .readonly(QStringLiteral("equalizerCanAddMoreFilters"), &C::equalizerCanAddMoreFilters)
            .readonly(QStringLiteral("equalizerPresetBasis"), &C::equalizerPresetBasis)
            .readonly(QStringLiteral("equalizerPresetAsString"), &C::equalizerPresetAsString)
            .readonly(QStringLiteral("equalizerPresetUnsaved"), &C::equalizerPresetUnsaved)
            .readonly(QStringLiteral("equalizerPresetSaveEnabled"), &C::equalizerPresetSaveEnabled)
            .readonly(QStringLiteral("equalizerPresetMatches"), &C::equalizerPresetMatches)
            .manual(QStringLiteral("equalizerBypassed"))
            .manual(QStringLiteral("equalizerBypassAnnouncement"))
            .manual(QStringLiteral("equalizerPresetBasis"))
            .build();
    return info;
}

// The observers are registered here and not in the constructor because a weak pointer to the
// controller exists only once a shared pointer owns it. Holding it weakly keeps the notification
// center from prolonging the controller's life.
std::shared_ptr<EqualizerController> EqualizerController::create() {
    auto controller = std::make_shared<EqualizerController>();
    std::weak_ptr<EqualizerController> weak = controller;
    auto& center = platform::NotificationCenter::defaultCenter();
    controller->m_tokens.push_back(
        center.addObserver(CVNEqualizerFilterDataChangeNotification, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock())
                self->filterDataChanged(n);
        }));
    controller->m_tokens.push_back(
        center.addObserver(CVNEqualizerPresetsChangeNotification, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock())
                self->presetsChanged(n);
        }));
    return controller;
}

EqualizerController::EqualizerController() : m_kvoManager(CVNKVOManager::kvoManager()) {
    m_sampleRate = 44100;
    // Stays 10 Hz below half the sample rate: 44100 gives 22040, so the range is 20 to 22040 and
    // its size 22020. The min and max keep the range in order even for a rate so low that h falls
    // under 20.
    const double h = m_sampleRate * 0.5 - 10;
    m_frequencyRange = {std::min(20.0, h), std::max(20.0, h)};
    m_frequencySize = m_frequencyRange.length();
    m_gainRange = {-96, 24};
    m_gainCenter = 0;
    // The two sides of the gain scale differ in size: 24 above the center and 96 below it.
    m_gainSizeAboveCenter = std::fabs(m_gainRange.max - m_gainCenter);
    m_gainSizeBelowCenter = std::fabs(m_gainCenter - m_gainRange.min);
    m_filters.reserve(kMaximumNumberOfFilters);
    // Reserved up front so that adding to the list under the lock does not allocate until it
    // outgrows this.
    m_deleted.reserve(2 * kMaximumNumberOfFilters);
    m_bypassedAsString = platform::localizedString(QStringLiteral("Equalizer Active"));
    m_presetAsString = platform::localizedString(QStringLiteral("None"));
    for (auto& flag : m_needsReset)
        flag.store(0, std::memory_order_relaxed);
}

EqualizerController::~EqualizerController() {
    // A render call holds the controller until it leaves: the filters it runs go only after that.
    const CVNEqualizerRenderEpoch::Ticket inside = m_epoch.ticket();
    while (!m_epoch.passed(inside))
        std::this_thread::yield();
    // The weak pointers held by the callbacks have already expired at this point, so a notice that
    // arrives before the registrations are gone does nothing.
    m_tokens.clear();
    m_kvoManager->removeAllKvos();
}

// ----- sources

void EqualizerController::setConfigData(const std::shared_ptr<CVNConfigData>& configData) {
    if (configData == m_configData)
        return;
    // The observation has to be taken off the old record before the member is overwritten, since
    // the member is what identifies it.
    if (m_configData)
        m_kvoManager->removeKvoForObject(m_configData.get(), QStringLiteral("equalizerPresets"));
    m_configData = configData;
    if (configData) {
        std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
        m_kvoManager->addKvoWithObject(
            configData, shared_from_this(), QStringLiteral("equalizerPresets"), 0,
            [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&, const KeyValueChange& c) {
                auto self = weak.lock();
                if (!self)
                    return;
                // The notice passes on the kind and indexes of the change but not the preset
                // objects themselves.
                QVariantMap info = c.toMap();
                info.remove(platform::kKeyValueChangeNewKey);
                info.remove(platform::kKeyValueChangeOldKey);
                platform::NotificationCenter::defaultCenter().post(CVNEqualizerPresetsChangeNotification, self, info);
            });
    }
}

// At most one of the two members is set, because each setter clears the other first. The result is
// null when nothing is shown, so callers have to test it.
platform::ObjectPtr EqualizerController::shownRecord() const {
    if (m_equalizerData)
        return m_equalizerData;
    return m_equalizerPreset;
}

void EqualizerController::postList(const QString& name, const QVariantMap& info) {
    platform::NotificationCenter::defaultCenter().post(name, shared_from_this(), info);
}

void EqualizerController::setEqualizerData(const std::shared_ptr<CVNEqualizerData>& data) {
    if (data == m_equalizerData)
        return;
    // The two setters call each other, but this ends after one step: with a preset shown there is
    // no setting, so the nested setEqualizerData(nullptr) finds nothing to change and returns.
    // With no preset shown, this call itself returns at once.
    setEqualizerPreset(nullptr);
    // A notice without a kind or index brackets the exchange of the whole list; the notices for
    // single filters are posted between this one and its counterpart below.
    postList(CVNEqualizerFilterListWillChangeNotification);
    removeAllLiveFilters();
    if (m_equalizerData)
        m_kvoManager->removeAllKvosForObject(m_equalizerData.get());
    m_equalizerData = data;
    if (data) {
        std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
        // Observing starts before the filters are read, so records changed by the block below
        // reach the live list through followFilters. A record seen both ways is not doubled, as
        // addLiveFilter skips one already listed.
        observeFilters(data);
        m_kvoManager->addKvoWithObject(
            data, shared_from_this(), QStringLiteral("bypass"), 0,
            [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&, const KeyValueChange&) {
                if (auto self = weak.lock())
                    self->rereadBypass();
            });
        m_kvoManager->addKvoWithObject(
            data, shared_from_this(), QStringLiteral("presetBasis"), 0,
            [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&, const KeyValueChange&) {
                if (auto self = weak.lock())
                    self->rereadBasis();
            });
        m_kvoManager->addKvoWithObject(
            data, shared_from_this(), QStringLiteral("presetMatches"), 0,
            [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&, const KeyValueChange&) {
                if (auto self = weak.lock())
                    self->rereadMatches();
            });
        cvnPerformBlockAndWait(data, [&] {
            // The lookup by name is made only for a setting that claims a match. If it claims
            // none, or its preset is not found, the setting's own filters are shown.
            const PresetPtr preset =
                data->presetMatchesAsBool() ? equalizerFindPresetNamed(data->presetBasis()) : nullptr;
            // A setting that claims to match its preset takes the preset's current filters; one that still
            // holds them keeps its own records, so showing a song does not rewrite its setting every time.
            if (preset && !data->matchesEqualizerPreset(preset)) {
                doEqualizerLoadPreset(preset);
            } else {
                for (const auto& filter : data->equalizerFilters())
                    addLiveFilter(filter);
            }
        });
    }
    postList(CVNEqualizerFilterListDidChangeNotification);
    // With a setting shown this only schedules the read in the setting's context; with none it
    // switches the bypass off immediately.
    rereadBypass();
    rereadBasis();
    rereadMatches();
}

void EqualizerController::setEqualizerPreset(const PresetPtr& preset) {
    if (preset == m_equalizerPreset)
        return;
    // Returns at once if no setting is shown. Otherwise it empties the live list and ends the
    // observation of the old setting before the preset takes its place.
    setEqualizerData(nullptr);
    postList(CVNEqualizerFilterListWillChangeNotification);
    removeAllLiveFilters();
    if (m_equalizerPreset)
        m_kvoManager->removeAllKvosForObject(m_equalizerPreset.get());
    m_equalizerPreset = preset;
    if (preset) {
        observeFilters(preset);
        cvnPerformBlockAndWait(preset, [&] {
            for (const auto& filter : preset->equalizerFilters())
                addLiveFilter(filter);
        });
    }
    postList(CVNEqualizerFilterListDidChangeNotification);
    // No setting is shown at this point, so the bypass goes off directly and the next setting's
    // first value counts as a fresh choice, not as a switch being flipped.
    rereadBypass();
    rereadBasis();
    rereadMatches();
}

// ----- the live list

void EqualizerController::observeFilters(const platform::ObjectPtr& record) {
    std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
    // The old values are needed to know which records leave, and the prior notice lets a removal
    // be handled while the record is still in the list.
    m_kvoManager->addKvoWithObject(
        record, shared_from_this(), kFilters,
        platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionOld |
            platform::KeyValueObservingOptionPrior,
        [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&, const KeyValueChange& c) {
            if (auto self = weak.lock())
                self->followFilters(c);
        });
}

// Removals are taken from the notice before the change and insertions from the one after it, so
// each is handled once; other kinds of change are ignored. The position is not taken from the
// notice: addLiveFilter asks the record for its index.
void EqualizerController::followFilters(const KeyValueChange& change) {
    const bool removal = change.kind == KeyValueChangeKind::Removal;
    const bool insertion = change.kind == KeyValueChangeKind::Insertion;
    if ((removal && !change.isPrior) || (insertion && change.isPrior) || (!removal && !insertion))
        return;
    const QVariantList records = (removal ? change.oldValue : change.newValue).toList();
    QList<qsizetype> indexes = change.indexes;
    std::sort(indexes.begin(), indexes.end());
    for (qsizetype i = 0; i < indexes.size() && i < records.size(); ++i) {
        auto record = std::dynamic_pointer_cast<CVNEqualizerFilterData>(records[i].value<platform::ObjectPtr>());
        if (!record)
            continue;
        // A move by resort shows up here as a removal and an insertion of the same record. The
        // removal is skipped and the insertion only clears the mark, so the live filter survives,
        // and neither step touches the live list or m_lock, which resort is holding.
        const bool moved = m_filterDataMoved.lock() == record;
        if (removal) {
            if (!moved)
                removeLiveFilter(record);
        } else if (moved) {
            m_filterDataMoved.reset();
        } else {
            addLiveFilter(record);
        }
    }
}

// Returns null for a null record or one without a live filter. It takes m_lock itself, so the
// methods here call it before entering their own locked section.
EqualizerController::FilterPtr EqualizerController::equalizerFilterForFilterData(const FilterDataPtr& filterData) {
    if (!filterData)
        return nullptr;
    std::lock_guard lock(m_lock);
    for (const auto& f : m_filters)
        if (f->filterData() == filterData)
            return f;
    return nullptr;
}

void EqualizerController::addLiveFilter(const FilterDataPtr& filterData) {
    if (!filterData || equalizerFilterForFilterData(filterData))
        return;
    auto filter = CVNEqualizerFilter::filterWithFilterData(
        filterData, std::static_pointer_cast<EqualizerController>(shared_from_this()));
    // Stays -1 when the record has no stored index, which means append. It is read before m_lock
    // is taken, so nobody waits for the lock while this waits for the record's context.
    qint64 recordIndex = -1;
    cvnPerformBlockAndWait(filterData, [&] {
        if (filterData->has(QStringLiteral("indexAsNumber")))
            recordIndex = filterData->index();
    });
    qsizetype used;
    {
        std::lock_guard lock(m_lock);
        // With five live filters, index 2 inserts at 2, while 5, 9 or -1 append at 5. The range
        // check matters because the live list can be shorter than the record's list while it is
        // being filled.
        used = recordIndex >= 0 && recordIndex < m_filters.size() ? qsizetype(recordIndex) : m_filters.size();
        m_filters.insert(used, filter);
        // The render entry is added under the same lock as the list, so code holding the lock sees
        // both changes or neither.
        addFilterEntryForEqFilter(filter.get());
    }
    updateCanAddMoreFilters();
    // Posted after the lock is released, so an observer may query the controller; it carries the
    // index actually used, not the one stored in the record.
    postList(CVNEqualizerFilterListDidChangeNotification, listChange(KeyValueChangeKind::Insertion, used, filter));
}

void EqualizerController::removeLiveFilter(const FilterDataPtr& filterData) {
    const FilterPtr filter = equalizerFilterForFilterData(filterData);
    if (!filter)
        return;
    // The position has to be read now, as it is lost once the filter leaves the list.
    const qsizetype index = filter->index();
    postList(CVNEqualizerFilterListWillChangeNotification, listChange(KeyValueChangeKind::Removal, index, filter));
    {
        std::lock_guard lock(m_lock);
        // The filter is parked before it leaves the list, because a render call may still be
        // running it and dropping the last reference would destroy it there.
        m_deleted.push_back(DeletedFilter{filter, false, {}});
        m_filters.removeOne(filter);
        removeFilterEntryForEqFilter(filter.get());
    }
    postList(CVNEqualizerFilterListDidChangeNotification, listChange(KeyValueChangeKind::Removal, index));
    updateCanAddMoreFilters();
}

void EqualizerController::removeAllLiveFilters() {
    QList<FilterPtr> old;
    {
        std::lock_guard lock(m_lock);
        // A copy is used for the notices so that they can be posted without the lock. The indexes
        // refer to this old list: with three filters the notices before the change name 0, 1, 2,
        // and those after it name 0, 1, 2 again although the list is already empty.
        old = m_filters;
    }
    for (qsizetype i = 0; i < old.size(); ++i)
        postList(CVNEqualizerFilterListWillChangeNotification, listChange(KeyValueChangeKind::Removal, i, old[i]));
    {
        std::lock_guard lock(m_lock);
        // Goes through the current list and not the copy, so a filter added by an observer of the
        // notices above is parked as well.
        for (const auto& f : m_filters)
            m_deleted.push_back(DeletedFilter{f, false, {}});
        m_filters.clear();
        removeAllFilterEntries();
    }
    for (qsizetype i = 0; i < old.size(); ++i)
        postList(CVNEqualizerFilterListDidChangeNotification, listChange(KeyValueChangeKind::Removal, i));
    updateCanAddMoreFilters();
}

void EqualizerController::updateCanAddMoreFilters() {
    bool can;
    {
        std::lock_guard lock(m_lock);
        // The limit itself counts as full: one filter below it still allows an addition.
        can = m_filters.size() < kMaximumNumberOfFilters;
    }
    // Set, and so announced, on every recomputation, as a bound control expects of a setter.
    willChangeValueForKey(QStringLiteral("equalizerCanAddMoreFilters"));
    m_canAddMoreFilters = can;
    didChangeValueForKey(QStringLiteral("equalizerCanAddMoreFilters"));
    setupEqualizerPresetUnsaved();
}

// Changes only the records; the live filter is made when the insertion comes back through
// followFilters. Does nothing when no record is shown or the list is full.
void EqualizerController::equalizerFilterAdd(int type, double frequency, double gain) {
    const platform::ObjectPtr shown = shownRecord();
    auto owner = std::dynamic_pointer_cast<platform::ManagedObject>(shown);
    if (!owner)
        return;
    cvnPerformBlockAndWait(owner, [&] {
        // A tenth filter would be listed and drawn but never heard: the render table has nine slots.
        if (CVNEqualizerFilterList::filters(*owner).size() >= kMaximumNumberOfFilters)
            return;
        auto filter = CVNEqualizerFilterData::createInContext(owner->managedObjectContext());
        if (!filter)
            return;
        // All values are set before the record is inserted, so the live filter is built from
        // finished values.
        filter->setTypeAsEnum(type);
        filter->setFrequencyAsDouble(frequency);
        filter->setResonanceAsDouble(1.0);
        filter->setGainAsDouble(gain);
        filter->setBandwidthOctavesAsDouble(1.0);
        filter->setBypassAsBool(false);
        // This copy is taken before the insertion, so its being empty further down still means
        // that the new filter is the first one.
        const auto list = CVNEqualizerFilterList::filters(*owner);
        qsizetype at = list.size();
        // Keeps the list in ascending frequency, with equal frequencies in order of arrival:
        // adding 1000 to 100, 1000, 5000 stops at 5000 and inserts at 2.
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i]->frequencyAsDouble() > frequency) {
                at = i;
                break;
            }
        CVNEqualizerFilterList::insert(*owner, filter, at);
        // A new equalizer starts bypassed; the first filter added to it is meant to be heard.
        if (m_equalizerData && list.isEmpty() && m_equalizerData->bypassAsBool())
            m_equalizerData->setBypassAsBool(false);
        // Applies to a setting only; a preset being edited is not based on another one here.
        if (m_equalizerData)
            doEqualizerPresetBasisDelete();
        cvnSaveContextAsync(owner);
    });
}

void EqualizerController::equalizerFilterRemove(const FilterPtr& filter) {
    const auto owner = std::dynamic_pointer_cast<platform::ManagedObject>(shownRecord());
    const FilterDataPtr record = filter ? filter->filterData() : nullptr;
    if (!owner || !record)
        return;
    cvnPerformBlockAndWait(owner, [&] {
        // Guards against a filter that has already been removed or that belongs to a record no
        // longer shown.
        if (!CVNEqualizerFilterList::filters(*owner).contains(record))
            return;
        // Leaving the list comes before deletion, so the removal notice can still match the record
        // to its live filter.
        CVNEqualizerFilterList::remove(*owner, record);
        CVNEqualizerFilterData::deleteFilterData(record);
        if (m_equalizerData)
            doEqualizerPresetBasisDelete();
    });
}

// ----- a record changed

void EqualizerController::filterDataChanged(const platform::Notification& n) {
    auto record = std::dynamic_pointer_cast<CVNEqualizerFilterData>(n.object);
    if (!record)
        return;
    bool belongs = false;
    cvnPerformBlockAndWait(record, [&] {
        // Notices arrive for filter records in general, so the owner is compared with the shown
        // record through the relationship that fits its kind. A record without an owner, such as
        // one still being set up, is ignored.
        const auto owner = m_equalizerData
                               ? record->valueForKey(QStringLiteral("equalizer")).value<platform::ObjectPtr>()
                               : record->valueForKey(QStringLiteral("preset")).value<platform::ObjectPtr>();
        belongs = owner && owner == shownRecord();
    });
    if (!belongs)
        return;
    const auto changes = CVNEqualizerFilterChanges(n.userInfo.value(kCVNEqualizerFilterDataChangesKey).toUInt());
    auto notifier = std::dynamic_pointer_cast<CVNEqualizerFilter>(
        n.userInfo.value(kCVNEqualizerFilterDataNotifierKey).value<platform::ObjectPtr>());
    // A change made through the live filter names it as the notifier; that filter is then not
    // updated again below. For a change from elsewhere the live filter is looked up and brought up
    // to date.
    const bool madeByFilter = notifier && notifier->filterData() == record;
    const FilterPtr live = madeByFilter ? notifier : equalizerFilterForFilterData(record);
    if (!live)
        return;
    // Sorting comes before the change notice, so observers of that notice find the filter at its
    // new place.
    if (changes & CVNEqualizerFilterChangeFrequency)
        resort(record, live);
    if (changes) {
        if (!madeByFilter)
            live->updateWithChanges(changes);
        postList(CVNEqualizerFilterChangeNotification,
                 {{platform::kKeyValueChangeNewKey, QVariant::fromValue(platform::ObjectPtr(live))},
                  {kCVNEqualizerFilterChangeBitsKey, int(changes)}});
        equalizerPresetCheckMatch();
    }
}

void EqualizerController::resort(const FilterDataPtr& record, const FilterPtr& live) {
    const auto owner = std::dynamic_pointer_cast<platform::ManagedObject>(shownRecord());
    if (!owner)
        return;
    cvnPerformBlockAndWait(owner, [&] {
        const auto list = CVNEqualizerFilterList::filters(*owner);
        const qsizetype d = list.indexOf(record);
        if (d < 0)
            return;
        const double frequency = record->frequencyAsDouble();
        // t is the place of the first other filter with a higher frequency, counted with the
        // record still in the list, or the end. Raising 100 to 2000 in 100, 1000, 5000 gives d = 0
        // and t = 2.
        qsizetype t = list.size();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i] != record && list[i]->frequencyAsDouble() > frequency) {
                t = i;
                break;
            }
        // The record already stands directly before that filter, so neither list is touched and
        // nothing is saved.
        if (d == t - 1)
            return;
        // Taking the record out shifts later places down by one: with d = 0 the target 2 becomes
        // 1, giving 1000, 2000, 5000. Moving down needs no correction: 5000 lowered to 500 has d =
        // 2 and t = 1, giving 100, 500, 1000.
        if (d < t)
            --t;
        // Must be set before the move, or followFilters would treat it as a real removal and
        // insertion and replace the live filter.
        m_filterDataMoved = record;
        {
            std::lock_guard lock(m_lock);
            CVNEqualizerFilterList::move(*owner, {d}, t);
            const qsizetype from = m_filters.indexOf(live);
            // The target is clamped because the live list may hold fewer filters than the record
            // does.
            if (from >= 0)
                m_filters.move(from, std::min(t, m_filters.size() - 1));
            releaseDeletedFilters();
        }
        // A move is reported as one replacement at the new index, not as a removal and an
        // insertion.
        postList(CVNEqualizerFilterListDidChangeNotification, listChange(KeyValueChangeKind::Replacement, t, live));
        if (m_equalizerData)
            doEqualizerPresetBasisDelete();
        cvnSaveContextAsync(owner);
    });
}

// ----- bypass

void EqualizerController::setEqualizerBypassed(bool on) {
    // Writes only to the setting; the observation of its bypass value then brings the change back
    // through rereadBypass. Without a setting the call has no effect, and an unchanged value is
    // not saved.
    const auto data = m_equalizerData;
    if (!data)
        return;
    cvnPerformBlockAndWait(data, [&] {
        if (data->bypassAsBool() != on) {
            data->setBypassAsBool(on);
            cvnSaveContextAsync(data);
        }
    });
}

void EqualizerController::rereadBypass() {
    const auto data = m_equalizerData;
    if (!data) {
        applyBypass(false, false);
        return;
    }
    laterWhileShown(
        [](EqualizerController& self, CVNEqualizerData& data) { self.applyBypass(data.bypassAsBool(), true); });
}

void EqualizerController::laterWhileShown(std::function<void(EqualizerController&, CVNEqualizerData&)> block) {
    const auto data = m_equalizerData;
    if (!data)
        return;
    std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
    cvnPerformBlock(data, [weak, data, block = std::move(block)] {
        // The shown setting may have changed before this block runs; without the comparison a late
        // value of the previous setting would overwrite that of the current one.
        if (auto self = weak.lock(); self && self->m_equalizerData == data)
            block(*self, *data);
    });
}

void EqualizerController::applyBypass(bool on, bool fromSetting) {
    m_renderBypassed.store(on, std::memory_order_relaxed);
    // True only if both the previous value and this one came from a setting, so the first value
    // after a preset or an empty view is not announced, while a later flip is. The exchange runs
    // before the early return below, so the origin is recorded even when the value stays the same.
    const bool followsShownSetting = std::exchange(m_bypassFromSetting, fromSetting) && fromSetting;
    // Every song choice rereads the switch: only a real change is announced (the window shows each one).
    if (on == m_bypassed)
        return;
    // The announcement encloses the other two changes, so its observers are told only when both
    // the switch and its text are new.
    if (followsShownSetting)
        willChangeValueForKey(QStringLiteral("equalizerBypassAnnouncement"));
    willChangeValueForKey(QStringLiteral("equalizerBypassed"));
    m_bypassed = on;
    m_renderBypassed.store(on, std::memory_order_relaxed);
    didChangeValueForKey(QStringLiteral("equalizerBypassed"));
    willChangeValueForKey(QStringLiteral("equalizerBypassedAsString"));
    m_bypassedAsString =
        platform::localizedString(on ? QStringLiteral("Equalizer Bypassed") : QStringLiteral("Equalizer Active"));
    didChangeValueForKey(QStringLiteral("equalizerBypassedAsString"));
    if (followsShownSetting)
        didChangeValueForKey(QStringLiteral("equalizerBypassAnnouncement"));
    postList(CVNEqualizerBypassChangedNotification);
}

// ----- response and blocks

void EqualizerController::equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins, const uint32_t*) {
    // The caller fills in the frequencies and ends them with a negative one; the magnitudes are
    // overwritten. Filter responses are added up, so 6 and -2 give 4, and a bin stays 0 when there
    // are no filters.
    if (!bins)
        return;
    for (int i = 0; i < kMaximumResponseBins; ++i) {
        AudioUnitFrequencyResponseBin& bin = bins[i];
        if (bin.mFrequency < 0)
            return;
        bin.mMagnitude = 0;
        // Once per bin, so that a writer waits at most one bin.
        std::lock_guard lock(m_lock);
        for (const auto& f : m_filters)
            bin.mMagnitude += f->frequencyResponse(bin.mFrequency);
    }
}

void EqualizerController::performBlock(std::function<void()> block) {
    // Without a configuration record there is no context to run in, so the block is dropped, not
    // kept for later.
    if (m_configData)
        cvnPerformBlock(m_configData, std::move(block));
}

void EqualizerController::performBlockAndWait(const std::function<void()>& block) {
    // Returns without having run the block when there is no configuration record, so a caller must
    // not rely on results the block was to set.
    if (m_configData)
        cvnPerformBlockAndWait(m_configData, block);
}
