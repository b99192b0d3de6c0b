/*
 * Keeps equalizer presets as stored records and converts them to and from property-list
 * dictionaries. A preset owns a filter list, a thumbnail, and a name and details that each have a
 * localized twin; user presets show their text as written, predefined ones through a translation
 * table. The second half manages the list in the configuration record, where presets are matched
 * by stored name, imported, synchronized with a resource and exported. A thumbnail that is missing
 * from an import or cannot be decoded is redrawn later on the main queue.
 */
#include "equalizer/CVNEqualizerPreset.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerFilterList.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNConfigData.h"
#include "model/CVNConfigDataProvider.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNDataConversion.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNRecordDictionary.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>

namespace {
const QString kName = QStringLiteral("name");
const QString kNameLocalized = QStringLiteral("nameLocalized");
const QString kDetails = QStringLiteral("details");
const QString kDetailsLocalized = QStringLiteral("detailsLocalized");
const QString kImage = QStringLiteral("image");
const QString kModifiable = QStringLiteral("modifiable");
const QString kFilters = QStringLiteral("equalizerFilters");
const QString kPresets = QStringLiteral("equalizerPresets");

// Tests the exact type, so a number is not accepted as text although QVariant could convert it.
bool isText(const QVariant& v) {
    return v.metaType().id() == QMetaType::QString;
}
} // namespace

const platform::ClassInfo& CVNEqualizerPreset::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNEqualizerPreset>(QStringLiteral("CVNEqualizerPreset"),
                                                       CVNManagedRecord::staticClassInfo())
            .build();
    return info;
}

std::shared_ptr<CVNEqualizerPreset>
CVNEqualizerPreset::createWithName(const QString& name, bool modifiable,
                                   const platform::ManagedObjectContextPtr& context) {
    auto preset = insertInContext<CVNEqualizerPreset>(context, kEntityName);
    if (!preset)
        return nullptr;
    // Waits for the block, which makes capturing the local variables by reference valid.
    context->performBlockAndWait([&] {
        // Comes before the name, because setName() computes the localized name and
        // localizedString() looks at this flag.
        preset->setModifiable(modifiable);
        preset->setName(name);
    });
    cvnSaveContextAsync(context);
    return preset;
}

void CVNEqualizerPreset::deletePreset(const std::shared_ptr<CVNEqualizerPreset>& preset) {
    if (!preset)
        return;
    cvnPerformBlockAndWait(preset, [preset] {
        // Unlinks the preset from its configuration before the deletion. A record that has no
        // context is unlinked but not deleted.
        preset->setValueForKey({}, QStringLiteral("configData"));
        if (auto context = preset->managedObjectContext()) {
            context->deleteObject(preset);
            cvnSaveContextAsync(context);
        }
    });
}

// Writes the stored text and its localized twin together. The twin is set through the primitive
// setter, so the will/did pair around it announces its change to observers. A null text unsets
// both, while an empty one is stored as empty.
void CVNEqualizerPreset::setText(const QString& key, const QString& localizedKey, const QString& text) {
    willChangeValueForKey(localizedKey);
    setValueForKey(text.isNull() ? QVariant() : QVariant(text), key);
    setPrimitiveValueForKey(text.isNull() ? QVariant() : QVariant(localizedString(text)), localizedKey);
    didChangeValueForKey(localizedKey);
}

void CVNEqualizerPreset::setName(const QString& name) {
    // Read before setText() overwrites it, since the settings are searched by the old name. A
    // preset that had no name yet, as during creation, has no references to move.
    const QString old = this->name();
    setText(kName, kNameLocalized, name);
    if (!old.isEmpty() && old != name)
        renameBasisReferences(old, name);
}

void CVNEqualizerPreset::renameBasisReferences(const QString& from, const QString& to) {
    // Settings name their basis by the preset's stored name: every one that names it follows the rename, not
    // only the one shown, or the others would lose their basis when they are next shown.
    const auto context = managedObjectContext();
    if (!context)
        return;
    // Searches the whole context for settings with exactly the old name. If the fetch fails, the
    // preset keeps its new name and the settings stay unchanged.
    platform::FetchRequest request(CVNEqualizerData::kEntityName);
    request.setPredicate(platform::Predicate::fromFormat(QStringLiteral("presetBasis == %@"), {from}));
    const auto settings = context->executeFetchRequest(request);
    if (!settings)
        return;
    // A null new name unsets the basis instead of storing an empty text.
    for (const auto& setting : *settings)
        setting->setValueForKey(to.isNull() ? QVariant() : QVariant(to), QStringLiteral("presetBasis"));
}

void CVNEqualizerPreset::setDetails(const QString& details) {
    setText(kDetails, kDetailsLocalized, details);
}

// A null array unsets the attribute; this is how setImage({}) drops a thumbnail.
void CVNEqualizerPreset::setImage(const QByteArray& png) {
    setValueForKey(png.isNull() ? QVariant() : QVariant(png), kImage);
}

std::shared_ptr<CVNConfigData> CVNEqualizerPreset::configData() const {
    return related<CVNConfigData>(QStringLiteral("configData"));
}

// A user's text is returned as typed, even when it equals a translatable name. Predefined texts
// are their own lookup keys and also the fallback.
QString CVNEqualizerPreset::localizedString(const QString& text) const {
    if (modifiable())
        return text;
    return platform::localizedString(text, kCVNEqualizerPresetsLocalizedTable, text);
}

QList<std::shared_ptr<CVNEqualizerFilterData>> CVNEqualizerPreset::equalizerFilters() const {
    return CVNEqualizerFilterList::filters(*this);
}

void CVNEqualizerPreset::insertObjectInEqualizerFiltersAtIndex(const std::shared_ptr<CVNEqualizerFilterData>& filter,
                                                               qsizetype index) {
    CVNEqualizerFilterList::insert(*this, filter, index);
}

void CVNEqualizerPreset::removeEqualizerFiltersObject(const std::shared_ptr<CVNEqualizerFilterData>& filter) {
    CVNEqualizerFilterList::remove(*this, filter);
}

void CVNEqualizerPreset::moveEqualizerFitlersObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex) {
    CVNEqualizerFilterList::move(*this, indexes, toIndex);
}

void CVNEqualizerPreset::updateFilterIndexes() {
    CVNEqualizerFilterList::updateIndexes(*this);
}

// Repairs the filter numbers and rebuilds the localized texts, which follow the current language
// and the modifiable flag. The primitive setter is used because nothing stored has changed.
void CVNEqualizerPreset::awakeFromFetch() {
    updateFilterIndexes();
    const QString n = name(), d = details();
    setPrimitiveValueForKey(n.isNull() ? QVariant() : QVariant(localizedString(n)), kNameLocalized);
    setPrimitiveValueForKey(d.isNull() ? QVariant() : QVariant(localizedString(d)), kDetailsLocalized);
}

// Works on its argument alone and touches no record, which lets uiImagesInBackground() call it off
// the main queue. Empty data, a header without a readable size and an image with a side above the
// limit all give a null image.
QImage CVNEqualizerPreset::decodeImage(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    // The data must be set before the buffer is opened; QBuffer ignores setData() on an open
    // device.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size is read from the header first: an imported image must not make us decode something huge.
    if (size.isValid() && size.width() <= kMaximumImageSide && size.height() <= kMaximumImageSide)
        return reader.read();
    return {};
}

// Returns a null image when the stored data cannot be decoded, but drops that data and schedules a
// new drawing, so a later call can succeed. A preset with no data at all just returns null and
// schedules nothing.
QImage CVNEqualizerPreset::uiImage() {
    const QByteArray data = image();
    if (data.isEmpty())
        return {};
    const QImage decoded = decodeImage(data);
    if (decoded.isNull()) {
        setImage({});
        updateImage();
    }
    return decoded;
}

void CVNEqualizerPreset::updateImage() {
    // Held weakly so that a pending drawing does not keep a discarded preset alive. The block
    // checks again for deletion, which may happen before it runs.
    std::weak_ptr<CVNEqualizerPreset> weak = std::static_pointer_cast<CVNEqualizerPreset>(shared_from_this());
    // Drawn on the main queue, where the records and the painting of the graph live.
    platform::DispatchQueue::main()->async([weak] {
        auto preset = weak.lock();
        if (!preset || preset->isDeleted() || !preset->managedObjectContext())
            return;
        auto controller = EqualizerController::create();
        auto config = preset->configData();
        // A preset that is not linked to a configuration is drawn with the shared one.
        controller->setConfigData(config ? config : CVNConfigDataProvider::sharedConfigData());
        controller->setEqualizerPreset(preset);
        controller->updateEqualizerPresetImage();
        // Detaches the preset from the temporary controller once the image has been updated.
        controller->setEqualizerPreset(nullptr);
    });
}

bool CVNEqualizerPreset::equalizerFiltersEqualToEqualizerFilters(
    const QList<std::shared_ptr<CVNEqualizerFilterData>>& filters) const {
    return CVNEqualizerFilterList::equal(equalizerFilters(), filters);
}

// Compares count first, then position by position. An absent list is not an array and gives NO,
// even when the preset has no filters.
bool CVNEqualizerPreset::equalizerFiltersEqualToPListFilters(const QVariant& array) const {
    if (array.metaType().id() != QMetaType::QVariantList)
        return false;
    const QVariantList list = array.toList();
    const auto mine = equalizerFilters();
    if (mine.size() != list.size())
        return false;
    for (qsizetype i = 0; i < mine.size(); ++i)
        if (!mine[i]->isEqualToPList(list[i]))
            return false;
    return true;
}

// Asks from this record's side: an attribute unset here is skipped whatever the dictionary holds,
// while one set here and absent there makes the two unequal. Images are not compared, so a
// differing thumbnail alone does not count as a difference.
bool CVNEqualizerPreset::isEqualToPList(const QVariant& dictionary) const {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = dictionary.toMap();
    for (const auto& a : entity().attributes()) {
        if (a->isTransient())
            continue;
        const QVariant mine = stored(a->name());
        if (platform::isNilOrNull(mine) || a->attributeType() == platform::AttributeType::Binary)
            continue;
        const QVariant theirs = map.value(a->name());
        if (a->attributeType() == platform::AttributeType::String) {
            if (!isText(theirs) || theirs.toString() != mine.toString())
                return false;
        } else {
            // Stays false when the dictionary has no value, which ends in the unequal result
            // below. Numbers are compared exactly after coercion, without the tolerance used for
            // filters.
            bool ok = false;
            const QVariant coerced = platform::isNilOrNull(theirs) ? QVariant() : a->coerce(theirs, &ok);
            if (!ok || coerced.toDouble() != mine.toDouble())
                return false;
        }
    }
    return equalizerFiltersEqualToPListFilters(map.value(kFilters));
}

QVariantList CVNEqualizerPreset::equalizerFiltersAsPList() const {
    return CVNEqualizerFilterList::asPList(*this);
}

QVariantMap CVNEqualizerPreset::asMutableDictionaryIncludeImages(bool images) const {
    QVariantMap dictionary = attributesAsMutableDictionary(*this);
    if (!images)
        dictionary.remove(kImage);
    dictionary.insert(kFilters, equalizerFiltersAsPList());
    return dictionary;
}

// Makes the preset match the dictionary: absent texts are unset, the image is replaced or redrawn,
// and the filters are deleted and built anew. Anything but a dictionary leaves the preset
// untouched.
void CVNEqualizerPreset::updateFromDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = dictionary.toMap();
    for (const auto& a : entity().attributes()) {
        const QString& key = a->name();
        if (a->isTransient() || key == kImage)
            continue;
        const QVariant value = map.value(key);
        if (key == kName || key == kDetails) {
            const QString text = isText(value) ? value.toString() : QString();
            // QString treats null and empty as equal, so the null state is compared separately.
            // Unchanged texts are skipped, which also spares setName() its search through the
            // settings.
            if (text != stored(key).toString() || text.isNull() != stored(key).isNull())
                key == kName ? setName(text) : setDetails(text);
            continue;
        }
        safeSetValue(*this, value, key);
    }
    // The localized texts depend on the flag, which may have come after the name.
    setPrimitiveValueForKey(has(kName) ? QVariant(localizedString(name())) : QVariant(), kNameLocalized);
    setPrimitiveValueForKey(has(kDetails) ? QVariant(localizedString(details())) : QVariant(), kDetailsLocalized);

    const QVariant image = map.value(kImage);
    bool decoded = false;
    // In dictionaries the image is a text of hexadecimal digits; the attribute itself holds the
    // bytes.
    if (isText(image)) {
        const QByteArray bytes = CVNDataConversion::dataFromHexidecimalString(image.toString(), &decoded);
        if (decoded)
            setImage(bytes);
    }
    // Also reached when the dictionary carries no image, as with exported user presets: the old
    // thumbnail may show other filters, so it is dropped and drawn again.
    if (!decoded) {
        setImage({});
        updateImage();
    }
    // A missing or malformed list counts as empty, which removes all filters the preset had.
    const QVariant filters = map.value(kFilters);
    CVNEqualizerFilterList::loadFromPList(*this, filters.metaType().id() == QMetaType::QVariantList ? filters.toList()
                                                                                                    : QVariantList());
}

// ----- the configuration record's list

namespace CVNEqualizerPresets {

QList<std::shared_ptr<CVNEqualizerPreset>> equalizerPresets(const CVNConfigData& config) {
    return cvnRecordsForKey<CVNEqualizerPreset>(config, kPresets);
}

void insertObjectInEqualizerPresetsAtIndex(CVNConfigData& config, const std::shared_ptr<CVNEqualizerPreset>& preset,
                                           qsizetype index) {
    config.insertObject(kPresets, preset, index);
}

void removeEqualizerPresetsObject(CVNConfigData& config, const std::shared_ptr<CVNEqualizerPreset>& preset) {
    config.removeObject(kPresets, preset);
}

void moveEqualizerPresetsObjectsAtIndexes(CVNConfigData& config, const QList<qsizetype>& indexes, qsizetype toIndex) {
    config.moveObjects(kPresets, indexes, toIndex);
}

// Compares the stored name, not the localized one, and returns the first match in list order.
// Empty names and values that are not text find nothing.
std::shared_ptr<CVNEqualizerPreset> equalizerFindPresetNamed(const CVNConfigData& config, const QVariant& name) {
    if (!isText(name) || name.toString().isEmpty())
        return nullptr;
    const QString text = name.toString();
    for (const auto& preset : equalizerPresets(config))
        if (preset->name() == text)
            return preset;
    return nullptr;
}

void equalizerCreatePresetFromPList(CVNConfigData& config, const QVariant& dictionary, qsizetype index,
                                    bool modifiable) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    // Created under its final name, so updateFromDictionary() finds the name unchanged and
    // triggers no renaming.
    auto preset = CVNEqualizerPreset::createWithName(dictionary.toMap().value(kName).toString(), modifiable,
                                                     config.managedObjectContext());
    if (!preset)
        return;
    preset->updateFromDictionary(dictionary);
    // The dictionary's attributes leave an absent flag unset, which reads as predefined, and a predefined preset
    // that the resource does not name is deleted at the next start. A user's preset stays the user's whatever
    // its dictionary says; a predefined one without the flag stays predefined.
    const QVariant flag = dictionary.toMap().value(kModifiable);
    if (modifiable || !flag.isValid() || flag.isNull())
        preset->setModifiable(modifiable);
    // The index is limited to the end of the list: position 5 in a list of three appends at 3.
    insertObjectInEqualizerPresetsAtIndex(config, preset, std::min(index, equalizerPresets(config).size()));
    // The save requested by createWithName() came before the attributes and the list entry were
    // set, so another one is needed here.
    cvnSaveContextAsync(config.managedObjectContext());
}

namespace {
// Numbering starts at 2: "Rock" becomes "Rock 2", or "Rock 3" when "Rock 2" is taken.
QString uniqueName(const CVNConfigData& config, const QString& name) {
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(name).arg(n);
        if (!equalizerFindPresetNamed(config, candidate))
            return candidate;
    }
}
} // namespace

// Merges the entries into the configuration's list. User entries are appended; predefined ones are
// placed in the order of the array, and predefined presets it no longer names are deleted. YES
// tells the caller that there are changes which no creation has saved.
bool equalizerLoadPresetsFromPList(CVNConfigData& config, const QVariant& array, bool userDefined) {
    if (array.metaType().id() != QMetaType::QVariantList)
        return false;
    const QVariantList entries = array.toList();
    // Until this default has been set, equal presets are not kept but rebuilt from their entries.
    // It is read once, so setting it at the end does not affect this run.
    const bool refreshed = platform::UserDefaults::standard().boolForKey(kPresetsUpdatedDefaultsKey);
    // The list position for the next predefined entry. Entries skipped by `continue` before the
    // end do not advance it unless their preset was found equal.
    qsizetype position = 0;
    bool result = false;
    for (const QVariant& entry : entries) {
        if (entry.metaType().id() != QMetaType::QVariantMap)
            continue;
        auto existing = equalizerFindPresetNamed(config, entry.toMap().value(kName));
        if (existing && !existing->modifiable() && userDefined)
            continue; // an import never replaces a predefined preset
        if (existing && refreshed && existing->isEqualToPList(entry)) {
            if (!userDefined) {
                // An equal predefined preset is kept and only moved when its place in the array
                // differs from its place in the list.
                const qsizetype at = equalizerPresets(config).indexOf(existing);
                if (at != position) {
                    moveEqualizerPresetsObjectsAtIndexes(config, {at}, position);
                    result = true;
                    if (existing->modifiable())
                        existing->setModifiable(false);
                }
            }
            ++position;
            continue;
        }
        if (existing && existing->modifiable() && !userDefined) {
            // A user's preset that took a predefined name stays, under a name of its own.
            existing->setName(uniqueName(config, existing->name()));
        } else if (existing) {
            // Reached by an existing preset that differs from its entry, or by an equal one before
            // the first refresh; the creation below replaces it.
            removeEqualizerPresetsObject(config, existing);
            CVNEqualizerPreset::deletePreset(existing);
        }
        if (userDefined)
            equalizerCreatePresetFromPList(config, entry, equalizerPresets(config).size(), true);
        else
            equalizerCreatePresetFromPList(config, entry, position, false);
        result = false; // the creation saved the store
        ++position;
    }
    // An empty array deletes nothing, so a resource without entries cannot clear the predefined
    // presets.
    if (!userDefined && !entries.isEmpty()) {
        bool deleted = false;
        // The loop runs over a returned list, so presets can be removed from the configuration on
        // the way.
        for (const auto& preset : equalizerPresets(config)) {
            if (preset->modifiable())
                continue;
            bool named = false;
            for (const QVariant& entry : entries) {
                const QVariant n = entry.toMap().value(kName);
                // The scan stops at a malformed entry, which keeps the preset.
                if (entry.metaType().id() != QMetaType::QVariantMap || !isText(n) || n.toString() == preset->name()) {
                    named = true;
                    break;
                }
            }
            if (!named) {
                removeEqualizerPresetsObject(config, preset);
                CVNEqualizerPreset::deletePreset(preset);
                deleted = true;
            }
        }
        result = result || deleted;
    }
    platform::DispatchQueue::main()->async(
        [] { platform::UserDefaults::standard().setBool(true, kPresetsUpdatedDefaultsKey); });
    return result;
}

// Gives NO without touching the list when the file cannot be opened, is not a property list with a
// dictionary at its root, or has no preset entry. Otherwise the result is that of the merge.
bool equalizerLoadPredefinedPresets(CVNConfigData& config, const QString& resourcePath) {
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto root = platform::plist::read(file.readAll());
    if (!root || root->metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariant presets = root->toMap().value(kPresets);
    if (!presets.isValid())
        return false;
    return equalizerLoadPresetsFromPList(config, presets, false);
}

// Leaves out predefined presets, which come from the resource, and thumbnails, which an import
// draws again.
QVariantList equalizerUserDefinedPresetsAsPList(const CVNConfigData& config) {
    QVariantList list;
    for (const auto& preset : equalizerPresets(config))
        if (preset->modifiable())
            list.append(preset->asDictionaryNoImages());
    return list;
}

// Reads the image data on the caller's thread, decodes it on a serial queue and reports on the
// main queue after the last image is decoded. Presets without image data are not reported, and if
// none has any, `done` is not called.
void uiImagesInBackground(const QList<std::shared_ptr<CVNEqualizerPreset>>& presets,
                          std::function<void(const std::shared_ptr<CVNEqualizerPreset>&, const QImage&)> done) {
    // Holds the preset weakly, so waiting for the decoding does not keep it alive, together with
    // the bytes as they were at the time of the call.
    struct Entry {
        std::weak_ptr<CVNEqualizerPreset> preset;
        QByteArray data;
        QImage decoded;
    };
    auto entries = std::make_shared<QList<Entry>>();
    for (const auto& preset : presets)
        if (preset && !preset->image().isEmpty())
            entries->append({preset, preset->image(), {}});
    if (entries->isEmpty())
        return;
    // One thread of its own: the images are decoded one after the other, and nothing waits for them.
    static const auto queue = platform::DispatchQueue::createSerial(QStringLiteral("thumbnails"));
    // The list is shared by both blocks but not used by both at once: the main-queue block is
    // queued after the last decoded image has been written.
    queue->async([entries, done = std::move(done)] {
        for (Entry& entry : *entries)
            entry.decoded = CVNEqualizerPreset::decodeImage(entry.data);
        platform::DispatchQueue::main()->async([entries, done] {
            for (const Entry& entry : *entries) {
                auto preset = entry.preset.lock();
                if (!preset || preset->isDeleted() || !preset->managedObjectContext())
                    continue;
                // A thumbnail drawn or imported meanwhile is the preset's own: only the data that was read is judged.
                if (entry.decoded.isNull() && preset->image() == entry.data) {
                    preset->setImage({});
                    preset->updateImage();
                }
                // Called even when decoding failed, with a null image. Presets deleted in the
                // meantime are passed over.
                if (done)
                    done(preset, entry.decoded);
            }
        });
    });
}

} // namespace CVNEqualizerPresets
