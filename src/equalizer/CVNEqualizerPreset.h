#pragma once

#include "model/CVNManagedRecord.h"

#include <QImage>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class CVNConfigData;
class CVNEqualizerFilterData;

inline const QString kCVNEqualizerPresetsLocalizedTable = QStringLiteral("EqualizerPresetsLocalized");

// A named, stored list of up to nine equalizer filters with a thumbnail of its response. Predefined presets
// (not modifiable) show localized names; user-defined ones show their texts as they are.
class CVNEqualizerPreset : public CVNManagedRecord {
    VELLORA_OBJECT(CVNEqualizerPreset)

public:
    static inline const QString kEntityName = QStringLiteral("CVNEqualizerPreset");
    // Thumbnails larger than this are not decoded.
    static constexpr int kMaximumImageSide = 2048;

    static std::shared_ptr<CVNEqualizerPreset> createWithName(const QString& name, bool modifiable,
                                                              const platform::ManagedObjectContextPtr& context);
    // Takes the preset out of its list, deletes it and saves asynchronously.
    static void deletePreset(const std::shared_ptr<CVNEqualizerPreset>& preset);

    QString name() const { return stored(QStringLiteral("name")).toString(); }
    void setName(const QString& name);
    QString nameLocalized() const { return stored(QStringLiteral("nameLocalized")).toString(); }
    QString details() const { return stored(QStringLiteral("details")).toString(); }
    void setDetails(const QString& details);
    QString detailsLocalized() const { return stored(QStringLiteral("detailsLocalized")).toString(); }
    bool modifiable() const { return boolValue(QStringLiteral("modifiable")); }
    void setModifiable(bool on) { setValueForKey(on, QStringLiteral("modifiable")); }
    QByteArray image() const { return stored(QStringLiteral("image")).toByteArray(); }
    void setImage(const QByteArray& png);
    std::shared_ptr<CVNConfigData> configData() const;
    // The text as shown: unchanged for a modifiable preset, else from the presets' string table.
    QString localizedString(const QString& text) const;

    QList<std::shared_ptr<CVNEqualizerFilterData>> equalizerFilters() const;
    void insertObjectInEqualizerFiltersAtIndex(const std::shared_ptr<CVNEqualizerFilterData>& filter, qsizetype index);
    void removeEqualizerFiltersObject(const std::shared_ptr<CVNEqualizerFilterData>& filter);
    void moveEqualizerFitlersObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex);
    void updateFilterIndexes();
    void awakeFromFetch() override;

    // The thumbnail; data that is not an image (or too large) is cleared and drawn again.
    QImage uiImage();
    // The image in PNG (or other) data, or a null image for data that is none or too large to decode.
    static QImage decodeImage(const QByteArray& data);
    // Draws a new thumbnail on a later turn of the main queue.
    void updateImage();

    bool equalizerFiltersEqualToEqualizerFilters(const QList<std::shared_ptr<CVNEqualizerFilterData>>& filters) const;
    bool equalizerFiltersEqualToPListFilters(const QVariant& array) const;
    bool isEqualToPList(const QVariant& dictionary) const;
    QVariantList equalizerFiltersAsPList() const;
    QVariantMap asMutableDictionaryIncludeImages(bool images) const;
    QVariantMap asDictionary() const { return asMutableDictionaryIncludeImages(true); }
    QVariantMap asDictionaryNoImages() const { return asMutableDictionaryIncludeImages(false); }
    void updateFromDictionary(const QVariant& dictionary);

private:
    void renameBasisReferences(const QString& from, const QString& to);
    void setText(const QString& key, const QString& localizedKey, const QString& text);
};

// The configuration record's preset list.
namespace CVNEqualizerPresets {

inline const QString kPresetsUpdatedDefaultsKey = QStringLiteral("EqualizerPresetsUpdatedForVelloraBase1_0");
inline const QString kPresetsResource = QStringLiteral(":/EqualizerPresets.plist");

QList<std::shared_ptr<CVNEqualizerPreset>> equalizerPresets(const CVNConfigData& config);
void insertObjectInEqualizerPresetsAtIndex(CVNConfigData& config, const std::shared_ptr<CVNEqualizerPreset>& preset,
                                           qsizetype index);
void removeEqualizerPresetsObject(CVNConfigData& config, const std::shared_ptr<CVNEqualizerPreset>& preset);
void moveEqualizerPresetsObjectsAtIndexes(CVNConfigData& config, const QList<qsizetype>& indexes, qsizetype toIndex);
// Null for no text or the empty text; else the first preset whose stored name is the text.
std::shared_ptr<CVNEqualizerPreset> equalizerFindPresetNamed(const CVNConfigData& config, const QVariant& name);
void equalizerCreatePresetFromPList(CVNConfigData& config, const QVariant& dictionary, qsizetype index,
                                    bool modifiable);
// Merges preset dictionaries: the predefined refresh (userDefined false) or an import. True when it left
// changes it did not save itself.
bool equalizerLoadPresetsFromPList(CVNConfigData& config, const QVariant& array, bool userDefined);
// Merges the bundled predefined presets; false when the resource or its list is missing.
bool equalizerLoadPredefinedPresets(CVNConfigData& config, const QString& resourcePath = kPresetsResource);
QVariantList equalizerUserDefinedPresetsAsPList(const CVNConfigData& config);
// The presets' thumbnails as uiImage makes them, decoded one after the other on a background queue so that the
// main thread does not wait for them: `done` gets each preset with its image on the main queue (not a preset that
// went meanwhile); data that is not an image is cleared and drawn again there, unless the preset holds other data
// by then. Presets without data are left out.
void uiImagesInBackground(const QList<std::shared_ptr<CVNEqualizerPreset>>& presets,
                          std::function<void(const std::shared_ptr<CVNEqualizerPreset>&, const QImage&)> done = {});

} // namespace CVNEqualizerPresets
