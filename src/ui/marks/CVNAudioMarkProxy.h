#pragma once

#include "platform/foundation/Object.h"
#include "ui/marks/CVNNameValue.h"
#include "utilities/CVNKVOManager.h"

#include <QHash>
#include <QStringList>
#include <memory>

class AudioPlaybackController;
class CVNAudioMark;
class CVNPlaybackParams;
class CVNTimeIntervalFormatter;

// The view model of one row of the marks list: it wraps one mark of the current song, or, for the first row
// while Morphcue is in effect, the song's Morphcue initial parameter set. It mirrors the mark's attributes as
// observable keys, writes edits back into the mark in the mark's context (the row follows once the mark
// reports the change), and carries the Morphcue summary as six name and value cells in three columns.
class CVNAudioMarkProxy : public platform::Object {
    VELLORA_OBJECT(CVNAudioMarkProxy)
public:
    using Ptr = std::shared_ptr<CVNAudioMarkProxy>;
    using MarkPtr = std::shared_ptr<CVNAudioMark>;
    using ParamsPtr = std::shared_ptr<CVNPlaybackParams>;
    using ControllerPtr = std::shared_ptr<AudioPlaybackController>;

    static constexpr int kMorphcueCellCount = 6;
    // The 20 keys that write back into the mark, in the order of the write-back table.
    static const QStringList& modifiableKeys();
    // The 23 mark attributes the row mirrors.
    static const QStringList& mirroredKeys();

    // The controller: none takes the shared playback controller.
    static Ptr proxyForAudioMark(const MarkPtr& mark, const ControllerPtr& controller = {});
    static Ptr proxyForMorphcueParams(const ParamsPtr& params, const ControllerPtr& controller = {});
    // The rows of the marks list: one for the parameter set when given, then one per mark in order; rows of
    // the current array that wrap the same record are reused.
    static QVariantList proxyArrayForMorphcueParams(const ParamsPtr& params, const QVariantList& sortedAudioMarks,
                                                    const QVariantList& currentProxyArray,
                                                    const ControllerPtr& controller = {});
    // Makes the playback controller build its rows with this model.
    static void installAsRowBuilder();

    explicit CVNAudioMarkProxy(const ControllerPtr& controller);
    ~CVNAudioMarkProxy() override;

    void setAudioMark(const MarkPtr& mark);
    void setMorphcueParams(const ParamsPtr& params);
    MarkPtr audioMark() const { return m_audioMark; }
    ParamsPtr morphcueParams() const { return m_morphcueParams; }
    ControllerPtr playbackController() const { return m_playbackController.lock(); }

    QVariant valueForKey(const QString& key) const override;
    // A modifiable key writes back to the mark (or, for the initial-values row, stores in the row).
    bool setValueForKey(const QVariant& value, const QString& key) override;
    // The mirror's entry: stores a value from the mark, never writing back.
    void doSetValue(const QVariant& value, const QString& key);

    // Typed reads of the mirrored keys.
    QVariant value(const QString& key) const { return m_values.value(key); }
    double time() const;
    double loopTime() const;
    int audioMarkType() const;
    QString prependTextForMarkTime() const;
    QString prependTextForLoopTime() const;
    ParamsPtr changePlaybackParams() const;
    QString morphcueChanges() const { return m_values.value(QStringLiteral("morphcueChanges")).toString(); }
    uint morphcueRows() const { return m_morphcueRows; }
    std::shared_ptr<CVNNameValue> morphcueNameValue(int index) const;
    QVariantList morphcueNameValues() const;
    bool isUpNext() const { return m_isUpNext; }
    uint64_t markSelectionMode() const { return m_markSelectionMode; }
    bool hasSecondarySelection() const { return m_hasSecondarySelection; }
    void setHasSecondarySelection(bool on);
    bool editable() const { return m_editable; }
    int mediaPanMode() const { return m_mediaPanMode; }
    int inputPanMode() const { return m_inputPanMode; }

    void setupMorphcueChanges();
    void setupSecondarySelection();
    void setupIcon();
    void clearMorphcueNameValuesFromIndex(int first, int end);
    void setMorphcueName(const QString& name, const QVariant& value, int index);

    // Ascending (-1), same (0) or descending (1), by exact time, then type, then loop end for loop marks.
    int compare(const CVNAudioMarkProxy& other) const;
    int compareBackwards(const CVNAudioMarkProxy& other) const { return other.compare(*this); }
    // At the same position: times (and, for two loop marks, loop ends) within 0.0001 s and the same type.
    bool isAtSamePosition(const CVNAudioMarkProxy& other) const;
    bool isEqual(const platform::ObjectPtr& other) const;
    // The wrapped record, by which rows are found again.
    const platform::Object* recordIdentity() const;

private:
    void setupCVNAudioMarkProxy();
    void store(const QString& key, const QVariant& value);
    void setPanMode(bool input, const QVariant& value);

    std::weak_ptr<AudioPlaybackController> m_playbackController;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::unique_ptr<CVNTimeIntervalFormatter> m_timeFormatter;
    MarkPtr m_audioMark;
    ParamsPtr m_morphcueParams;
    QHash<QString, QVariant> m_values;
    QList<std::shared_ptr<CVNNameValue>> m_cells;
    uint m_morphcueRows = 0;
    bool m_isUpNext = false;
    uint64_t m_markSelectionMode = 0;
    bool m_hasSecondarySelection = false;
    bool m_editable = false;
    int m_mediaPanMode = 0;
    int m_inputPanMode = 0;
};
