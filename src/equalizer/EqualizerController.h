#pragma once

#include "audio/CVNAudioPlayerEqualizer.h"
#include "equalizer/CVNEqualizerDataSource.h"
#include "equalizer/CVNEqualizerFilter.h"
#include "equalizer/CVNEqualizerRenderEpoch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <array>
#include <atomic>
#include <mutex>

class CVNConfigData;
class CVNEqualizerData;
class CVNEqualizerFilterData;
class CVNEqualizerPreset;
class CVNKVOManager;

inline const QString CVNEqualizerFilterListWillChangeNotification =
    QStringLiteral("CVNEqualizerFilterListWillChangeNotification");
inline const QString CVNEqualizerFilterListDidChangeNotification =
    QStringLiteral("CVNEqualizerFilterListDidChangeNotification");
inline const QString CVNEqualizerFilterChangeNotification = QStringLiteral("CVNEqualizerFilterChangeNotification");
inline const QString CVNEqualizerBypassChangedNotification = QStringLiteral("CVNEqualizerBypassChangedNotification");
inline const QString CVNEqualizerPresetsChangeNotification = QStringLiteral("CVNEqualizerPresetsChangeNotification");
inline const QString kCVNEqualizerFilterChangeBitsKey = QStringLiteral("CVNEqualizerFitlerChangeBits");

inline const QString kCVNEqualizerPresetFatalErrorDomain = QStringLiteral("CVNEqualizerPresetFatalError");
inline const QString kCVNEqualizerPresetWarningErrorDomain = QStringLiteral("CVNEqualizerPresetWarningError");
inline const QString kCVNEqualizerPresetErrorReasonKey = QStringLiteral("reason");
inline const QString kCVNEqualizerPresetErrorPromptKey = QStringLiteral("prompt");
inline const QString kCVNEqualizerPresetErrorFlagsKey = QStringLiteral("flags");
// Storing may replace a modifiable preset of the same name.
constexpr uint32_t kCVNEqualizerPresetStoreOverwrite = 1;

// One equalizer ("Music" or "Input"): mirrors a stored equalizer setting (or, for a thumbnail, a preset's
// filters) as a list of live filters sorted by frequency, keeps records, list and render table in step,
// sums the response, and holds the preset state. Main thread, except the render entry and resetFilters.
//
// The render table: nine slots the main thread fills under the filters lock, and a published copy of it that
// the render entry reads without locking. Each change writes the copy not in use and publishes it with one
// atomic store; filters taken out, replaced digital filters and the copy itself are reused or released only
// once every render pass that could have seen them has ended (CVNEqualizerRenderEpoch).
class EqualizerController : public platform::Object, public CVNEqualizerDataSource, public CVNAudioPlayerEqualizer {
    VELLORA_OBJECT(EqualizerController)

public:
    using FilterPtr = std::shared_ptr<CVNEqualizerFilter>;
    using FilterDataPtr = std::shared_ptr<CVNEqualizerFilterData>;
    using PresetPtr = std::shared_ptr<CVNEqualizerPreset>;
    static constexpr int kMaximumNumberOfFilters = 9;

    static std::shared_ptr<EqualizerController> create();
    EqualizerController();
    ~EqualizerController() override;

    // ----- life and sources
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    std::shared_ptr<CVNConfigData> configData() const { return m_configData; }
    void setConfigData(const std::shared_ptr<CVNConfigData>& configData);
    std::shared_ptr<CVNEqualizerData> equalizerData() const { return m_equalizerData; }
    void setEqualizerData(const std::shared_ptr<CVNEqualizerData>& data);
    PresetPtr equalizerPreset() const { return m_equalizerPreset; }
    void setEqualizerPreset(const PresetPtr& preset);

    // ----- data source
    QList<FilterPtr> equalizerFilters() const { return m_filters; }
    FilterPtr equalizerFilterForFilterData(const FilterDataPtr& filterData);
    int equalizerMaximumNumberOfFilters() const { return kMaximumNumberOfFilters; }
    bool equalizerCanAddMoreFilters() const { return m_canAddMoreFilters; }
    bool equalizerBypassed() const { return m_bypassed; }
    // The switch as the window announces it: observers hear a change only when a shown setting's switch changed
    // (by the user, or a song whose setting differs from the last one shown), never when a setting is shown after
    // none, where nothing was on show to change from.
    bool equalizerBypassAnnouncement() const { return m_bypassed; }
    void setEqualizerBypassed(bool on);
    QString equalizerBypassedAsString() const { return m_bypassedAsString; }
    double equalizerSampleRate() const override { return m_sampleRate; }
    CVNRange equalizerFrequencyRange() const override { return m_frequencyRange; }
    double equalizerFrequencySize() const { return m_frequencySize; }
    CVNRange equalizerGainRange() const override { return m_gainRange; }
    double equalizerGainCenter() const { return m_gainCenter; }
    double equalizerGainSizeAboveCenter() const { return m_gainSizeAboveCenter; }
    double equalizerGainSizeBelowCenter() const { return m_gainSizeBelowCenter; }
    CVNRange equalizerFrequencyOfNeighbors(const CVNEqualizerFilter&) const override { return m_frequencyRange; }
    void equalizerReleaseAfterRender(std::shared_ptr<void> object) override;
    bool equalizerWritesFilterRecords() const override { return !m_equalizerPreset; }
    // Fills the magnitudes of at most 1024 bins, up to the first with a negative frequency.
    void equalizerFrequencyResponse(AudioUnitFrequencyResponseBin* bins, const uint32_t* responseSize);
    void performBlock(std::function<void()> block);
    void performBlockAndWait(const std::function<void()>& block);

    // ----- delegate
    void equalizerFilterAdd(int type, double frequency, double gain);
    void equalizerFilterRemove(const FilterPtr& filter);

    // ----- presets
    QList<PresetPtr> equalizerPresets() const;
    PresetPtr equalizerFindPresetNamed(const QString& name) const;
    PresetPtr equalizerPresetBasis() const { return m_presetBasis; }
    QString equalizerPresetBasisName() const { return m_presetBasisName; }
    QString equalizerPresetBasisLocalizedName() const { return m_presetBasisLocalizedName; }
    bool equalizerPresetBasisModifiable() const { return m_presetBasisModifiable; }
    bool equalizerPresetMatches() const { return m_presetMatches; }
    QString equalizerPresetAsString() const { return m_presetAsString; }
    bool equalizerPresetUnsaved() const { return m_presetUnsaved; }
    bool equalizerPresetSaveEnabled() const { return m_presetSaveEnabled; }
    QString equalizerPresetNextUserDefinedName() const;
    QList<QColor> equalizerPresetBackgroundGradientColors() const;

    void equalizerLoadPresetNamed(const QString& name);
    bool equalizerStorePresetNamed(const QString& name, const QString& description, const PresetPtr& existing,
                                   uint32_t flags, platform::Error* error);
    bool equalizerCreateUserDefinedPresetFromCurrentFiltersError(platform::Error* error);
    bool equalizerUpdatePresetBasisFromCurrentFiltersError(platform::Error* error, bool precheck);
    void equalizerRemovePresetNamed(const QString& name);
    bool equalizerPresetValidNewName(const PresetPtr& preset, const QString& name, platform::Error* error);
    void equalizerPresetCheckMatch();
    bool doEqualizerPresetBasisDelete();
    bool equalizerPresetBasisChange(const QString& name);
    void equalizerPresetBasisSet(const QString& name);
    void doEqualizerLoadPreset(const PresetPtr& preset);
    void doEqualizerRemovePreset(const PresetPtr& preset);
    void doUpdatePresetWithCurrentFiltersAndSetAsBasis(const PresetPtr& preset, bool insert, qsizetype index);
    void equalizerPresetUpdated(const PresetPtr& preset);
    bool equalizerCompareCurrentItemFilterDataToAllPresets(const PresetPtr& excluded, platform::Error* error);
    bool equalizerPresetModifiableCheck(const PresetPtr& preset, bool newName, platform::Error* error);
    bool equalizerPresetBasicChecks(const PresetPtr& found, const PresetPtr& updated, const QString& name,
                                    uint32_t flags, platform::Error* error);
    // Draws the response of the live filters into the shown preset's thumbnail.
    void updateEqualizerPresetImage();
    // The response graph of the live filters as a PNG.
    QByteArray equalizerGraphPng(int width, int height);

    // ----- render table
    struct filter_entry {
        CVNEqualizerFilter* filter = nullptr;
        uint8_t pendingRemoval = 0;
        uint8_t needsReset = 0; // mirrored from the render side when read
    };
    bool equalizerActive() const { return m_equalizerActive; }
    void setEqualizerActive(bool on);
    // Slot index of the filter (the first free one for null), or -1. Filters lock held.
    int filterEntryForEqFilter(const CVNEqualizerFilter* filter);
    filter_entry filterEntryAt(int slot);
    void addFilterEntryForEqFilter(CVNEqualizerFilter* filter);
    void removeFilterEntryForEqFilter(CVNEqualizerFilter* filter);
    void releaseDeletedFilters();
    void removeAllFilterEntries();
    void cleanupFilterEntries();
    size_t deletedFilterCount() const;
    std::mutex& equalizerFiltersLock() { return m_lock; }

    // CVNAudioPlayerEqualizer: any thread, no lock.
    void resetFilters() override;
    void processBuffers(platform::AudioBufferList* list, uint32_t frames) override;

private:
    friend void EqualizerControllerProcessBuffers(EqualizerController* controller,
                                                  platform::AudioBufferList* bufferList, uint32_t frames);
    struct RenderTable {
        std::array<CVNEqualizerFilter*, kMaximumNumberOfFilters> filters{};
    };
    struct DeletedFilter {
        FilterPtr filter;
        bool unpublished = false;
        CVNEqualizerRenderEpoch::Ticket ticket;
    };
    struct Slot {
        CVNEqualizerFilter* filter = nullptr;
        uint8_t pendingRemoval = 0;
        CVNEqualizerRenderEpoch::Ticket pendingTicket;
    };

    platform::ObjectPtr shownRecord() const;
    void postList(const QString& name, const QVariantMap& info = {});
    void observeFilters(const platform::ObjectPtr& record);
    void followFilters(const platform::KeyValueChange& change);
    void addLiveFilter(const FilterDataPtr& filterData);
    void removeLiveFilter(const FilterDataPtr& filterData);
    void removeAllLiveFilters();
    void updateCanAddMoreFilters();
    void filterDataChanged(const platform::Notification& n);
    void resort(const FilterDataPtr& filterData, const FilterPtr& live);
    // Runs the block on a later turn in the shown setting's context, unless another source is shown by then.
    void laterWhileShown(std::function<void(EqualizerController&, CVNEqualizerData&)> block);
    void rereadBypass();
    void applyBypass(bool on, bool fromSetting);
    void rereadBasis();
    void rereadMatches();
    void setupPresetDisplay();
    void setupEqualizerPresetUnsaved();
    void setupPresetFilterReferences();
    void presetsChanged(const platform::Notification& n);
    void observeBasisName();

    // Render table, lock held.
    void sweepPendingSlots();
    void publishTable();
    void scheduleRelease();

    QString m_title;
    std::shared_ptr<CVNConfigData> m_configData;
    std::shared_ptr<CVNEqualizerData> m_equalizerData;
    PresetPtr m_equalizerPreset;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::vector<platform::NotificationCenter::TokenPtr> m_tokens;
    double m_sampleRate = 44100;
    CVNRange m_frequencyRange, m_gainRange;
    double m_frequencySize = 0, m_gainCenter = 0, m_gainSizeAboveCenter = 0, m_gainSizeBelowCenter = 0;

    mutable std::mutex m_lock; // "equalizerFiltersLock"; never taken by the render threads
    QList<FilterPtr> m_filters;
    std::vector<DeletedFilter> m_deleted;
    std::weak_ptr<CVNEqualizerFilterData> m_filterDataMoved;
    bool m_bypassed = false;
    bool m_bypassFromSetting = false; // the shown switch is a setting's, not the stand-in of no setting
    std::atomic<bool> m_renderBypassed{false};
    QString m_bypassedAsString;
    bool m_canAddMoreFilters = true;

    PresetPtr m_presetBasis;
    QString m_presetBasisName, m_presetBasisLocalizedName, m_presetAsString;
    bool m_presetBasisModifiable = false, m_presetMatches = false, m_presetUnsaved = false, m_presetSaveEnabled = false;

    // Render table.
    std::array<Slot, kMaximumNumberOfFilters> m_slots{};
    std::array<std::atomic<uint8_t>, kMaximumNumberOfFilters> m_needsReset{};
    RenderTable m_tables[2];
    CVNEqualizerRenderEpoch::Ticket m_tableTickets[2];
    std::atomic<RenderTable*> m_published{&m_tables[0]};
    CVNEqualizerRenderEpoch m_epoch;
    CVNEqualizerRetiredObjects m_retired;
    bool m_equalizerActive = false;
    bool m_releaseScheduled = false;
};

// The render entry: runs the buffer list in place through the controller's filters. Real-time: no lock, no
// allocation, no messages.
void EqualizerControllerProcessBuffers(EqualizerController* controller, platform::AudioBufferList* bufferList,
                                       uint32_t frames);
