#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"
#include "ui/toolkit/MacPreferencesBaseViewController.h"

#include <QCheckBox>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <optional>

class CVNAudioMarkLabel;
class CVNConfigData;
class CVNKVOManager;
class QCheckBox;
class QMimeData;
class QPushButton;
class QTableView;
class MacAudioMarkPresetListModel;

// The list of mark-label presets in the preferences: adds "New Label" at the top, reorders presets by dragging
// rows within the list, removes presets, and applies a preset's short label to marks that carry its label with
// another short label. The list, the order and the button state are read from the configuration record each time.
class MacAudioMarkPresetListEditorViewController : public MacPreferencesBaseViewController {
    VELLORA_OBJECT(MacAudioMarkPresetListEditorViewController)
public:
    MacAudioMarkPresetListEditorViewController();
    ~MacAudioMarkPresetListEditorViewController() override;

    // The pasteboard type of dragged rows: the preset entity's name.
    static QString entityName();
    // The pasteboard item of a drag: the keyed archive of the rows' index set.
    static QMimeData* pasteboardItemForRows(const QList<qsizetype>& rows);
    // The rows of a pasteboard item; none for an item that is not one of ours or not a well-formed index set.
    static std::optional<QList<qsizetype>> rowsFromPasteboard(const QMimeData* data);
    // Where moved rows go: the drop row minus the moved rows above it.
    static qsizetype moveDestination(const QList<qsizetype>& rows, qsizetype dropRow);

    std::shared_ptr<CVNConfigData> configData();
    QList<std::shared_ptr<CVNAudioMarkLabel>> presets();
    QTableView* tableView() const { return m_tableView; }
    QPushButton* updateExistingMarksButton() const { return m_updateExistingMarksButton; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    bool addedNewRow() const { return m_addedNewRow; }
    // The selected row, or −1.
    qsizetype selectionIndex() const;
    void setSelectionIndex(qsizetype row);

    void addButtonPressed();
    void removeButtonPressed();
    void updateExistingMarksButtonClicked();
    void setupUpdateExistingMarksButton();
    // A drop of rows from `source` (none: from elsewhere); true when accepted.
    bool acceptDrop(const QMimeData* data, qsizetype dropRow, const QObject* source);

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    MacAudioMarkPresetListModel* m_model = nullptr;
    QPointer<QTableView> m_tableView;
    QPointer<QPushButton> m_updateExistingMarksButton, m_addButton, m_removeButton;
    bool m_addedNewRow = false;
};

// The Audiomarks pane of the preferences: the mark-selection check boxes and the list of mark-label presets.
class MacMarksSettingsViewController : public MacAudioBaseViewController {
    VELLORA_OBJECT(MacMarksSettingsViewController)
public:
    static inline const QString kAutoLoopVideoURLKey = QStringLiteral("autoLoopVideoURL");

    MacMarksSettingsViewController();
    ~MacMarksSettingsViewController() override;

    bool autoPlayEnabled() const { return m_autoPlayEnabled; }
    void setAutoPlayEnabled(bool on);
    bool playNextEnabled() const { return m_playNextEnabled; }
    void setPlayNextEnabled(bool on);
    void setupMarkSelectionMode();
    void autoLoopVideoButtonPressed();
    std::shared_ptr<MacAudioMarkPresetListEditorViewController> presetListViewController();

    QCheckBox* autoPlayButton() const { return m_autoPlayButton; }
    QCheckBox* playNextButton() const { return m_playNextButton; }
    QCheckBox* displayAudiomarksButton() const { return m_displayAudiomarksButton; }
    // The check box shows the playback controller's "displayAudioMarksDuringPlayback"; a click writes the record's.
    void setupDisplayAudiomarks();

    QWidget* makeView() override;
    void loadView() override;

private:
    void setBit(bool& member, const QString& key, uint64_t bit, bool on);

    std::shared_ptr<CVNKVOManager> m_kvoManager;
    std::shared_ptr<MacAudioMarkPresetListEditorViewController> m_presetList;
    bool m_autoPlayEnabled = false;
    bool m_playNextEnabled = false;
    QPointer<QCheckBox> m_autoPlayButton, m_playNextButton, m_displayAudiomarksButton;
    QPointer<QWidget> m_presetListContainerView;
};
