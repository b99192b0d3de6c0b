// The preset side of an equalizer controller: the basis and match state of the shown setting, loading,
// storing, removing and validating presets, thumbnails, and keeping the two equalizers in step.
#include "equalizer/EqualizerController.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerFilterList.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "model/CVNConfigData.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNEqualizerPalette.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNRecordDictionary.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// The text doubles as the lookup key and is read as Latin-1, so a key with characters outside that
// set would arrive garbled.
QString tr(const char* text) {
    return platform::localizedString(QString::fromLatin1(text));
}

// The reason is stored twice, under the preset key and as the generic localized description, so
// both kinds of reader find it. The inserts come after `more` is passed in and replace entries it
// may hold under those two keys.
platform::Error presetError(const QString& domain, qint64 code, const QString& reason, QVariantMap more = {}) {
    more.insert(kCVNEqualizerPresetErrorReasonKey, reason);
    more.insert(platform::Error::kLocalizedDescriptionKey, reason);
    return platform::Error(domain, code, more);
}

// Copies the filters of `from` into `to` in order.
void copyFilters(platform::ManagedObject& to, const platform::ManagedObject& from) {
    // The target is not emptied here, so a caller that wants an exact copy deletes its old filters
    // first. The insert position is the target's current size, read again on each pass, so a
    // filter that fails to copy is skipped without leaving a gap.
    for (const auto& filter : CVNEqualizerFilterList::filters(from)) {
        auto copy = std::dynamic_pointer_cast<CVNEqualizerFilterData>(createCopy(filter));
        if (copy)
            CVNEqualizerFilterList::insert(to, copy, CVNEqualizerFilterList::filters(to).size());
    }
}

} // namespace

// The list is built in the config's context while the caller waits. Without a config the result is
// an empty list, so callers can loop over it unchecked.
QList<EqualizerController::PresetPtr> EqualizerController::equalizerPresets() const {
    QList<PresetPtr> presets;
    if (const auto config = m_configData)
        cvnPerformBlockAndWait(config, [&] { presets = CVNEqualizerPresets::equalizerPresets(*config); });
    return presets;
}

EqualizerController::PresetPtr EqualizerController::equalizerFindPresetNamed(const QString& name) const {
    PresetPtr found;
    if (const auto config = m_configData)
        cvnPerformBlockAndWait(config, [&] { found = CVNEqualizerPresets::equalizerFindPresetNamed(*config, name); });
    return found;
}

QList<QColor> EqualizerController::equalizerPresetBackgroundGradientColors() const {
    return AppColors::equalizerBackgroundGradient();
}

// ----- following the basis and the match flag

void EqualizerController::rereadBasis() {
    const auto data = m_equalizerData;
    if (!data) {
        // The observation is registered on the preset object itself, so it has to go while
        // m_presetBasis still points at it.
        if (m_presetBasis)
            m_kvoManager->removeKvoForObject(m_presetBasis.get(), QStringLiteral("name"));
        willChangeValueForKey(QStringLiteral("equalizerPresetBasis"));
        m_presetBasis.reset();
        didChangeValueForKey(QStringLiteral("equalizerPresetBasis"));
        m_presetBasisModifiable = false;
        m_presetBasisName.clear();
        m_presetBasisLocalizedName.clear();
        setupPresetDisplay();
        setupEqualizerPresetUnsaved();
        return;
    }
    // With a setting shown, the basis name is read inside the deferred block, so the block works
    // with the value the record holds by then, not the one at the time of the call.
    laterWhileShown([](EqualizerController& controller, CVNEqualizerData& data) {
        EqualizerController* self = &controller;
        const QString name = data.presetBasis();
        const PresetPtr basis = self->equalizerFindPresetNamed(name);
        // Presets are compared by identity. After a rename the basis is still the same object, so
        // its observer stays in place and only the cached names below are refreshed.
        if (self->m_presetBasis != basis) {
            if (self->m_presetBasis)
                self->m_kvoManager->removeKvoForObject(self->m_presetBasis.get(), QStringLiteral("name"));
            self->willChangeValueForKey(QStringLiteral("equalizerPresetBasis"));
            self->m_presetBasis = basis;
            self->didChangeValueForKey(QStringLiteral("equalizerPresetBasis"));
            self->observeBasisName();
        }
        self->m_presetBasisModifiable = basis && basis->modifiable();
        if (basis) {
            self->m_presetBasisName = name;
            self->m_presetBasisLocalizedName = basis->nameLocalized();
        } else {
            self->m_presetBasisName.clear();
            self->m_presetBasisLocalizedName.clear();
            // A basis that names no preset is dropped.
            if (!name.isNull())
                data.setPresetBasis(QString());
            // The flag describes a match with the basis, so it cannot stay set once there is no
            // basis. It is written only when set, which spares the record a needless change.
            if (data.presetMatchesAsBool())
                data.setPresetMatchesAsBool(false);
        }
        // These run last because they derive their values from the basis, its names and its
        // modifiable flag. The star in the display text also depends on m_presetMatches, which
        // rereadMatches updates separately.
        self->setupPresetDisplay();
        self->setupEqualizerPresetUnsaved();
        self->setupPresetFilterReferences();
    });
}

// Expects m_presetBasis to be the new basis already and the observation of the previous one to be
// removed, as rereadBasis does.
void EqualizerController::observeBasisName() {
    if (!m_presetBasis)
        return;
    // The callback holds the controller weakly, so the observation does not keep it alive.
    // shared_from_this requires that the controller is already owned by a shared_ptr.
    std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
    m_kvoManager->addKvoWithObject(
        m_presetBasis, shared_from_this(), QStringLiteral("name"), platform::KeyValueObservingOptionNew,
        [weak](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
            auto self = weak.lock();
            const auto data = self ? self->m_equalizerData : nullptr;
            if (!data)
                return;
            // The setting follows a rename of its basis preset.
            const QString renamed = platform::isNilOrNull(change.newValue) ? QString() : change.newValue.toString();
            // The write is queued in the setting's own context and holds the setting that was
            // shown when the rename arrived, so showing another one in between does not redirect
            // it. A null new name clears the stored basis name.
            cvnPerformBlock(data, [data, renamed] { data->setPresetBasis(renamed); });
        });
}

void EqualizerController::rereadMatches() {
    const auto data = m_equalizerData;
    if (!data) {
        m_presetMatches = false;
        setupPresetDisplay();
        setupEqualizerPresetUnsaved();
        return;
    }
    // The record holds the truth about the match; m_presetMatches is a copy of it.
    // equalizerPresetCheckMatch and equalizerPresetBasisChange write the record, and this brings
    // the copy and the texts and flags derived from it up to date.
    laterWhileShown([](EqualizerController& controller, CVNEqualizerData& data) {
        EqualizerController* self = &controller;
        self->willChangeValueForKey(QStringLiteral("equalizerPresetMatches"));
        self->m_presetMatches = data.presetMatchesAsBool();
        self->didChangeValueForKey(QStringLiteral("equalizerPresetMatches"));
        self->setupPresetDisplay();
        self->setupEqualizerPresetUnsaved();
    });
}

// Gives "None" without a basis, the localized basis name when the filters match it, and the name
// with a star when they differ: a basis shown as "Rock" becomes "Rock*" after an edit. Observers
// hear of it only when the text really changes.
void EqualizerController::setupPresetDisplay() {
    QString text = tr("None");
    if (m_presetBasis)
        text = m_presetBasisLocalizedName + (m_presetMatches ? QString() : QStringLiteral("*"));
    if (text == m_presetAsString)
        return;
    willChangeValueForKey(QStringLiteral("equalizerPresetAsString"));
    m_presetAsString = text;
    didChangeValueForKey(QStringLiteral("equalizerPresetAsString"));
}

void EqualizerController::setupEqualizerPresetUnsaved() {
    bool hasFilters;
    {
        // The lock covers just this read. It is not recursive, so it must be free again before
        // observers are told below, and callers must not hold it either.
        std::lock_guard lock(m_lock);
        hasFilters = !m_filters.isEmpty();
    }
    // Without a basis, having filters at all counts as unsaved. With one, only a mismatch does.
    // Saving additionally needs a modifiable basis: an edited pre-defined preset gives unsaved
    // true but save enabled false.
    const bool unsaved = m_presetBasis ? !m_presetMatches : hasFilters;
    const bool saveEnabled = m_presetBasis && !m_presetMatches && m_presetBasisModifiable;
    if (unsaved != m_presetUnsaved) {
        willChangeValueForKey(QStringLiteral("equalizerPresetUnsaved"));
        m_presetUnsaved = unsaved;
        didChangeValueForKey(QStringLiteral("equalizerPresetUnsaved"));
    }
    if (saveEnabled != m_presetSaveEnabled) {
        willChangeValueForKey(QStringLiteral("equalizerPresetSaveEnabled"));
        m_presetSaveEnabled = saveEnabled;
        didChangeValueForKey(QStringLiteral("equalizerPresetSaveEnabled"));
    }
}

// Pairs each live filter with the basis filter at the same index, not with the nearest frequency.
// With three basis filters, the live filter at index 3 gets null, as does one with a negative
// index. Without a basis the list is empty, so all references are cleared.
void EqualizerController::setupPresetFilterReferences() {
    const auto basisFilters = m_presetBasis ? m_presetBasis->equalizerFilters() : QList<FilterDataPtr>();
    std::lock_guard lock(m_lock);
    for (const auto& f : m_filters) {
        const qint64 i = f->index();
        f->setPresetFilterData(i >= 0 && i < basisFilters.size() ? basisFilters[qsizetype(i)] : nullptr);
    }
}

// ----- basis of the shown record

bool EqualizerController::doEqualizerPresetBasisDelete() {
    // Clears the basis name and the match flag together, and returns false when there was no basis
    // to clear. It writes to the record directly and saves nothing; equalizerPresetBasisChange
    // enters the setting's context before calling it.
    const auto data = m_equalizerData;
    if (!data || data->presetBasis().isNull())
        return false;
    data->setPresetBasis(QString());
    data->setPresetMatchesAsBool(false);
    return true;
}

// Declares that the setting now equals the named preset, without comparing the filters, so call it
// once they are in place. A null name removes the basis instead. The result tells whether anything
// was written: the same name with the match flag off still returns true, because the flag is
// switched on.
bool EqualizerController::equalizerPresetBasisChange(const QString& name) {
    const auto data = m_equalizerData;
    if (!data)
        return false;
    bool changed = false;
    cvnPerformBlockAndWait(data, [&] {
        if (name.isNull()) {
            changed = doEqualizerPresetBasisDelete();
            return;
        }
        if (data->presetBasis() != name) {
            data->setPresetBasis(name);
            changed = true;
        }
        if (!data->presetMatchesAsBool()) {
            data->setPresetMatchesAsBool(true);
            changed = true;
        }
    });
    return changed;
}

void EqualizerController::equalizerPresetBasisSet(const QString& name) {
    if (equalizerPresetBasisChange(name))
        cvnSaveContextAsync(m_equalizerData);
}

void EqualizerController::equalizerPresetCheckMatch() {
    const auto data = m_equalizerData;
    if (!data)
        return;
    cvnPerformBlockAndWait(data, [&] {
        // No basis counts as no match. Only the record is changed here, and only on a difference,
        // so repeated calls during editing do not trigger repeated saves.
        const bool m = m_presetBasis && data->matchesEqualizerPreset(m_presetBasis);
        if (m != data->presetMatchesAsBool()) {
            data->setPresetMatchesAsBool(m);
            cvnSaveContextAsync(data);
        }
    });
}

// ----- loading

void EqualizerController::equalizerLoadPresetNamed(const QString& name) {
    const auto data = m_equalizerData;
    if (!data)
        return;
    cvnPerformBlockAndWait(data, [&] {
        // The lookup comes before the first notification, so an unknown name leaves the filters
        // alone and observers hear nothing. The two posts bracket the whole replacement, which
        // lets observers treat it as one change of the list.
        const PresetPtr preset = equalizerFindPresetNamed(name);
        if (!preset)
            return;
        postList(CVNEqualizerFilterListWillChangeNotification);
        doEqualizerLoadPreset(preset);
        postList(CVNEqualizerFilterListDidChangeNotification);
    });
}

// Replaces the setting's filters with copies, so later edits do not reach the preset. It neither
// enters the setting's context nor posts list notifications; equalizerLoadPresetNamed does both
// around it.
void EqualizerController::doEqualizerLoadPreset(const PresetPtr& preset) {
    const auto data = m_equalizerData;
    if (!data || !preset)
        return;
    CVNEqualizerFilterList::deleteAll(*data);
    for (const auto& filter : preset->equalizerFilters()) {
        auto copy = std::dynamic_pointer_cast<CVNEqualizerFilterData>(createCopy(filter));
        if (!copy)
            continue;
        // The copy is to belong to the setting, so its "preset" value is emptied before it is
        // inserted there.
        copy->setValueForKey({}, QStringLiteral("preset"));
        const auto list = data->equalizerFilters();
        // Keeps the list in ascending frequency whatever the preset's order. The position is that
        // of the first filter with a strictly higher frequency, or the end. With 100, 1000 and
        // 5000 in the list, a copy at 1000 goes to position 2, behind its equal.
        qsizetype at = list.size();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i]->frequencyAsDouble() > copy->frequencyAsDouble()) {
                at = i;
                break;
            }
        CVNEqualizerFilterList::insert(*data, copy, at);
    }
    // Comes after the filters are in place, because it marks the setting as matching the preset.
    equalizerPresetBasisSet(preset->name());
}

// ----- names and checks

QString EqualizerController::equalizerPresetNextUserDefinedName() const {
    const QList<PresetPtr> presets = equalizerPresets();
    // The translated text is used as a printf format, so each translation must keep exactly one %u
    // and no other conversion.
    const QByteArray format = tr("User Defined Preset %u").toUtf8();
    // Returns the lowest free number: with 1 and 3 taken, the result uses 2. The loop ends because
    // the preset list is finite.
    for (uint n = 1;; ++n) {
        const QString candidate = QString::asprintf(format.constData(), n);
        bool taken = false;
        for (const auto& p : presets)
            taken = taken || p->name() == candidate;
        if (!taken)
            return candidate;
    }
}

bool EqualizerController::equalizerPresetModifiableCheck(const PresetPtr& preset, bool newName,
                                                         platform::Error* error) {
    // A null preset passes, so callers can hand over a lookup result without testing it first.
    if (!preset || preset->modifiable())
        return true;
    const QString reason =
        tr("The pre-defined preset named '%@' cannot be modified.")
            .replace(QStringLiteral("%@"), preset->nameLocalized()) +
        (newName ? QStringLiteral(" ") + tr("Please choose a different name for your equalizer preset.") : QString());
    platform::setError(error, presetError(kCVNEqualizerPresetFatalErrorDomain, 1, reason));
    return false;
}

bool EqualizerController::equalizerPresetBasicChecks(const PresetPtr& found, const PresetPtr& updated,
                                                     const QString& name, uint32_t flags, platform::Error* error) {
    // The checks run from hard refusals to the one the user can override: blank name, fixed
    // preset, then name already taken.
    if (name.isEmpty()) {
        platform::setError(
            error, presetError(kCVNEqualizerPresetFatalErrorDomain, 2, tr("Preset name string cannot be blank.")));
        return false;
    }
    // When no stored name matches, localized names are compared too. Otherwise a user preset could
    // take the name under which a pre-defined preset is displayed in the current language.
    PresetPtr candidate = found;
    if (!candidate)
        for (const auto& p : equalizerPresets())
            if (p->nameLocalized() == name) {
                candidate = p;
                break;
            }
    // The call returns false here and fills in the error. The overwrite flag is not consulted, so
    // it cannot replace a pre-defined preset.
    if (candidate && !candidate->modifiable())
        return equalizerPresetModifiableCheck(candidate, true, error);
    if (!equalizerPresetModifiableCheck(updated, true, error))
        return false;
    // Covers two cases: a preset keeping its own name, and a new preset with a free name, where
    // both pointers are null.
    if (candidate == updated)
        return true;
    // The name belongs to another modifiable preset. The warning domain, the prompt and the flags
    // value tell the caller it may ask and retry; the value 1 equals
    // kCVNEqualizerPresetStoreOverwrite, so passing it back as flags gets past this test.
    if (candidate && !(flags & kCVNEqualizerPresetStoreOverwrite)) {
        const QString reason = tr("A preset named '%@' already exists.").replace(QStringLiteral("%@"), name);
        platform::setError(error, presetError(kCVNEqualizerPresetWarningErrorDomain, 17, reason,
                                              {{kCVNEqualizerPresetErrorPromptKey, tr("Do you want to overwrite it?")},
                                               {kCVNEqualizerPresetErrorFlagsKey, 1}}));
        return false;
    }
    return true;
}

// Returns true when no other preset holds the same filters. `excluded` is the preset about to be
// updated, whose own match is no conflict. Without a setting there is nothing to compare, which
// also gives true.
bool EqualizerController::equalizerCompareCurrentItemFilterDataToAllPresets(const PresetPtr& excluded,
                                                                            platform::Error* error) {
    const auto data = m_equalizerData;
    if (!data)
        return true;
    for (const auto& preset : equalizerPresets()) {
        if (preset == excluded)
            continue;
        if (data->matchesEqualizerPreset(preset)) {
            const QString reason =
                tr("Preset '%@' already contains matching filter data.").replace(QStringLiteral("%@"), preset->name());
            platform::setError(error, presetError(kCVNEqualizerPresetFatalErrorDomain, 17, reason));
            return false;
        }
    }
    return true;
}

bool EqualizerController::equalizerPresetValidNewName(const PresetPtr& preset, const QString& name,
                                                      platform::Error* error) {
    PresetPtr existing;
    // The preset counts as existing only while it is in the list; otherwise the name is checked as
    // for a new preset. The flags are 0, so a name used by another preset is refused with the
    // overwrite warning.
    for (const auto& p : equalizerPresets())
        if (p == preset)
            existing = p;
    return equalizerPresetBasicChecks(equalizerFindPresetNamed(name), existing, name, 0, error);
}

// ----- storing and removing

bool EqualizerController::equalizerStorePresetNamed(const QString& name, const QString& description,
                                                    const PresetPtr& given, uint32_t flags, platform::Error* error) {
    const auto config = m_configData;
    if (!config || !m_equalizerData)
        return false;
    bool stored = false;
    // Checks and changes run in one block of the config's context. Each early return leaves
    // `stored` false.
    cvnPerformBlockAndWait(config, [&] {
        PresetPtr existing;
        const QList<PresetPtr> presets = equalizerPresets();
        for (const auto& p : presets)
            if (p == given)
                existing = p;
        const PresetPtr found = equalizerFindPresetNamed(name);
        if (!equalizerPresetBasicChecks(found, existing, name, flags, error))
            return;
        // Both checks come before the first change, so a refusal leaves the presets as they were.
        if (!equalizerCompareCurrentItemFilterDataToAllPresets(existing, error))
            return;
        // Reaching this point with a different preset of that name means overwriting was allowed.
        // The old one goes first, so that two presets do not share the name.
        if (found && found != existing)
            doEqualizerRemovePreset(found);
        if (existing) {
            existing->setDetails(description.isEmpty() ? QString() : description);
            // The name is set before the update below, which reads it back to make this preset the
            // basis.
            existing->setName(name);
            doUpdatePresetWithCurrentFiltersAndSetAsBasis(existing, false, equalizerPresets().indexOf(existing));
        } else {
            auto preset = CVNEqualizerPreset::createWithName(name, true, config->managedObjectContext());
            if (!preset) {
                platform::setError(error, presetError(kCVNEqualizerPresetFatalErrorDomain, 12,
                                                      QStringLiteral("Could not create a new filter object.")));
                return;
            }
            preset->setDetails(description.isEmpty() ? QString() : description);
            doUpdatePresetWithCurrentFiltersAndSetAsBasis(preset, true, equalizerPresets().size());
        }
        stored = true;
    });
    return stored;
}

bool EqualizerController::equalizerCreateUserDefinedPresetFromCurrentFiltersError(platform::Error* error) {
    return equalizerStorePresetNamed(equalizerPresetNextUserDefinedName(), QString(), nullptr, 0, error);
}

// Shared last step of storing and updating: fills the preset from the current setting, then makes
// it the basis. A caller sets the name beforehand.
void EqualizerController::doUpdatePresetWithCurrentFiltersAndSetAsBasis(const PresetPtr& preset, bool insert,
                                                                        qsizetype index) {
    const auto data = m_equalizerData;
    if (!preset || !data)
        return;
    CVNEqualizerFilterList::deleteAll(*preset);
    // The picture is drawn from the controller's live filters, not from the preset's, so it does
    // not matter that the preset is empty at this moment.
    preset->setImage(equalizerGraphPng(320, 240));
    cvnPerformBlockAndWait(data, [&] { copyFilters(*preset, *data); });
    if (insert) {
        // An index outside the list means append: with five presets, both -1 and 7 become 5.
        const qsizetype count = CVNEqualizerPresets::equalizerPresets(*m_configData).size();
        CVNEqualizerPresets::insertObjectInEqualizerPresetsAtIndex(*m_configData, preset,
                                                                   index < 0 || index > count ? count : index);
    } else {
        // The preset is already in the list, so nothing is inserted and the change of its contents
        // is announced explicitly.
        equalizerPresetUpdated(preset);
    }
    equalizerPresetBasisChange(preset->name());
    cvnSaveContextAsync(preset);
}

void EqualizerController::equalizerPresetUpdated(const PresetPtr& preset) {
    std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
    // The block owns the preset but holds the controller weakly: the save takes place even if the
    // controller is gone, and only the announcement is dropped. Saving synchronously first means
    // observers hear of the change after the save call has returned.
    cvnPerformBlock(preset, [weak, preset] {
        cvnSaveContextSync(preset);
        auto self = weak.lock();
        if (!self)
            return;
        // The block may run later, and the preset can have left the list by then; in that case
        // nothing is announced.
        const qsizetype index = self->equalizerPresets().indexOf(preset);
        if (index < 0)
            return;
        // The controller names itself as sender so that its own presetsChanged skips the message.
        // Other controllers take the preset from the new-value entry.
        platform::NotificationCenter::defaultCenter().post(
            CVNEqualizerPresetsChangeNotification, self,
            {{platform::kKeyValueChangeKindKey, 4},
             {platform::kKeyValueChangeIndexesKey, QVariantList{qlonglong(index)}},
             {platform::kKeyValueChangeNewKey, QVariant::fromValue(platform::ObjectPtr(preset))}});
    });
}

bool EqualizerController::equalizerUpdatePresetBasisFromCurrentFiltersError(platform::Error* error, bool precheck) {
    const PresetPtr basis = m_presetBasis;
    if (!basis)
        return false;
    bool ok = false;
    // With `precheck` set, only the two checks run and nothing is written, so the result tells
    // whether an update would be accepted.
    cvnPerformBlockAndWait(basis, [&] {
        if (!equalizerPresetModifiableCheck(basis, false, error) ||
            !equalizerCompareCurrentItemFilterDataToAllPresets(basis, error))
            return;
        if (!precheck)
            doUpdatePresetWithCurrentFiltersAndSetAsBasis(basis, false, -1);
        ok = true;
    });
    return ok;
}

void EqualizerController::equalizerRemovePresetNamed(const QString& name) {
    const auto config = m_configData;
    if (!config)
        return;
    cvnPerformBlockAndWait(config, [&] { doEqualizerRemovePreset(equalizerFindPresetNamed(name)); });
}

void EqualizerController::doEqualizerRemovePreset(const PresetPtr& preset) {
    const auto config = m_configData;
    if (!preset || !config)
        return;
    QString name;
    // The name is fetched while the preset still exists, as it is needed to find out whether the
    // setting is based on it.
    cvnPerformBlockAndWait(preset, [&] { name = preset->name(); });
    cvnPerformBlockAndWait(config, [&] {
        // The basis is cleared before the preset is deleted, so the setting does not keep the name
        // of a preset that is gone. Its filters stay.
        if (m_equalizerData && m_equalizerData->presetBasis() == name)
            doEqualizerPresetBasisDelete();
        CVNEqualizerPresets::removeEqualizerPresetsObject(*config, preset);
        CVNEqualizerPreset::deletePreset(preset);
    });
}

// ----- thumbnails

QByteArray EqualizerController::equalizerGraphPng(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const QList<QColor> colors = equalizerPresetBackgroundGradientColors();
    QLinearGradient gradient(0, 0, 0, height);
    // Spreads the colors evenly from top to bottom: three land at 0, 0.5 and 1. A single color is
    // placed at 0, which avoids dividing by zero.
    for (qsizetype i = 0; i < colors.size(); ++i)
        gradient.setColorAt(colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0, colors[i]);
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    // The summed response over a log frequency axis; 0 dB in the middle, ±24 dB to the edges.
    std::vector<AudioUnitFrequencyResponseBin> bins(size_t(width) + 1);
    const double lo = std::log2(m_frequencyRange.min), hi = std::log2(m_frequencyRange.max);
    // Equal pixel steps become equal frequency ratios: the first pixel is the minimum, the last
    // the maximum, and the middle their geometric mean. The logarithm needs a minimum above zero.
    for (int x = 0; x < width; ++x)
        bins[size_t(x)].mFrequency = std::exp2(lo + (hi - lo) * x / std::max(1, width - 1));
    // The extra bin with a negative frequency marks the end for equalizerFrequencyResponse, which
    // gets no size here. That method fills at most 1024 bins, which bounds the useful width.
    bins[size_t(width)].mFrequency = -1;
    equalizerFrequencyResponse(bins.data(), nullptr);
    QPainterPath path;
    for (int x = 0; x < width; ++x) {
        const double db = std::clamp(bins[size_t(x)].mMagnitude, -24.0, 24.0);
        // Screen y grows downwards, hence the subtraction, and 4 pixels stay free at each edge for
        // the pen. At height 240, 0 dB gives 120, +24 dB gives 4 and -24 dB gives 236.
        const double y = height / 2.0 - db / 24.0 * (height / 2.0 - 4);
        x == 0 ? path.moveTo(x, y) : path.lineTo(x, y);
    }
    painter.setPen(QPen(QColor(120, 200, 255), 2));
    painter.drawPath(path);
    // The painter has to let go of the image before it is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void EqualizerController::updateEqualizerPresetImage() {
    // This is the preset the controller itself displays, not the basis of a setting, so the call
    // does nothing for a controller showing a setting.
    const PresetPtr preset = m_equalizerPreset;
    if (!preset)
        return;
    cvnPerformBlockAndWait(preset, [&] { preset->setImage(equalizerGraphPng(320, 240)); });
}

// ----- keeping the equalizers in step

void EqualizerController::presetsChanged(const platform::Notification& n) {
    // The sender already has these filters; reloading them from its own announcement would be
    // wasted work.
    if (n.object.get() == this)
        return;
    const auto preset = std::dynamic_pointer_cast<CVNEqualizerPreset>(
        n.userInfo.value(platform::kKeyValueChangeNewKey).value<platform::ObjectPtr>());
    const auto data = m_equalizerData;
    if (!preset || !data)
        return;
    QString name;
    // The name is read in the preset's context and carried over as a plain string, so the block in
    // the setting's context need not touch the preset.
    cvnPerformBlockAndWait(preset, [&] { name = preset->name(); });
    std::weak_ptr<EqualizerController> weak = std::static_pointer_cast<EqualizerController>(shared_from_this());
    cvnPerformBlock(data, [weak, data, name] {
        auto self = weak.lock();
        // Tested when the block runs, since the setting or its basis may have changed meanwhile.
        // Only a setting that still matches the preset follows the update: if both equalizers show
        // "Rock" and one stores a new version, the other reloads it, but one showing "Rock*" keeps
        // its own edits.
        if (!self || self->m_equalizerData != data || !data->presetMatchesAsBool() || data->presetBasis() != name)
            return;
        self->equalizerLoadPresetNamed(name);
    });
}
