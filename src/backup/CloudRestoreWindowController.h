#pragma once

#include "backup/VelloraCloudBackupData.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"

#include "ui/toolkit/CVNSplitView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <optional>
class VelloraCloudSyncController;

namespace cloudrestore {
class OutlineModel;
class SongsModel;
class SongsFilterModel;
} // namespace cloudrestore

// The sheet in which the user restores from a backup: the backups, of which the one selected alone opens to show
// its playlists; the songs of the selected playlists with whether each can be restored; filters for both; the
// option to restore the backup's equalizer presets; Restore (the selection), Restore All, deleting backups and
// closing; the progress of a running restore and its results. Main thread only; work that ends elsewhere comes
// back through the main queue and is dropped once the sheet has gone.
class CloudRestoreWindowController : public appkit::WindowController {
public:
    using BackupPtr = VelloraCloudBackupDataPtr;
    using PlaylistPtr = VelloraCloudBackupPlaylistPtr;
    using ItemPtr = VelloraCloudBackupItemPtr;
    static inline const QString kInterfaceName = QStringLiteral("CloudRestoreWindowController");

    // `owner` keeps whatever holds the service alive while the sheet exists.
    explicit CloudRestoreWindowController(VelloraCloudSyncController* service, std::shared_ptr<void> owner = nullptr);
    ~CloudRestoreWindowController() override;

    // Runs the window as a modal sheet on `parent` (none: the main window); returns when it has ended.
    int showWindowAsModalSheetFromWindow(QWidget* parent);

    // ----- actions
    void openButtonPressed();
    void restoreAllButtonPressed();
    void deleteBackupButtonPressed();
    void cancelButtonPressed();
    void selectAllBackupItemsButtonPressed();
    void selectNoneBackupItemsButtonPressed();
    void updateSongsFilterPredicate();
    void updateBackupsFilterPredicate();
    void setRestoreEqualizerPresets(bool on);

    // ----- state
    BackupPtr backupData() const { return m_backupData; }
    void setBackupData(const BackupPtr& data);
    QList<BackupPtr> backupsTreeContent() const { return m_backupsTreeContent; }
    QList<PlaylistPtr> selectedPlaylists() const { return m_selectedPlaylists; }
    QString selectedPlaylistName() const { return m_selectedPlaylistName; }
    bool folderIsSelected() const { return m_folderIsSelected; }
    QList<ItemPtr> backupItems() const { return m_backupItems; }
    // The songs the table shows after its filter, and those selected in it.
    QList<ItemPtr> arrangedBackupItems() const;
    QList<ItemPtr> selectedBackupItems() const;
    bool backupItemsAllowSelection() const { return m_backupItemsAllowSelection; }
    void setBackupItemsAllowSelection(bool allow);
    bool restoreEqualizerPresets() const { return m_restoreEqualizerPresets; }
    QString equalizerPresetRestoreTitle() const { return m_equalizerPresetRestoreTitle; }
    bool canDeleteBackups() const { return m_canDeleteBackups; }
    QString restoreMessage() const { return m_restoreMessage; }
    bool hideRemoveExtraSongs() const { return m_hideRemoveExtraSongs; }
    QString openButtonTitle() const { return m_openButtonTitle; }
    bool restoreInProgress() const { return m_restoreInProgress; }
    bool songsFilterActive() const { return m_songsFilterPredicate.has_value(); }

    void updateBackupsTreeContent();
    // The line naming the unreadable backups the service set aside, and where; hidden while there are none.
    void updateSetAsideFiles();
    static QString setAsideFilesText(const QStringList& names, const QString& folder);
    void backupDataSelectionChanged();
    void updateRestoreButtonState();
    void updateEqualizerCheckmark();
    void clearSongsFilter();
    void restoreEqualizerPresetsOnly();
    // The restore's progress (0 to 1), and its summary once it is complete.
    void restoreProgress(double percentDone);
    void restoreFinished(const QString& resultsString);
    void updateProgressIndicatorWithPercentDone(double fraction);
    void presentResultsWithTitle(const QString& title, const QString& message);
    void cleanupBindingsBeforeClosing();
    void cancelModalSheet();
    void stopModalSheet();

    // ----- rows of the outline (for the keyboard, tests and the screens)
    QModelIndex indexOfBackup(const BackupPtr& data) const;
    QModelIndex indexOfPlaylist(const PlaylistPtr& playlist) const;
    // Replaces the outline's selection with these rows.
    void selectOutlineRows(const QList<QModelIndex>& rows);
    void selectSongRows(const QList<int>& rows);

    // ----- outlets
    QTreeView* backupsOutlineView() const { return m_backupsOutlineView.data(); }
    QTableView* backupItemsTableView() const { return m_backupItemsTableView.data(); }
    QWidget* backupItemsObscuringView() const { return m_backupItemsObscuringView.data(); }
    CVNSplitView* backupsSplitView() const { return m_backupsSplitView.data(); }
    QLineEdit* songsFilterSearchField() const { return m_songsFilterSearchField.data(); }
    QLineEdit* backupsFilterSearchField() const { return m_backupsFilterSearchField.data(); }
    QProgressBar* progressIndicator() const { return m_progressIndicator.data(); }
    QCheckBox* equalizerPresetRestoreCheckBox() const { return m_equalizerPresetRestoreCheckBox.data(); }
    QCheckBox* removeExtraSongsCheckBox() const { return m_removeExtraSongsCheckBox.data(); }
    QPushButton* openButton() const { return m_openButton.data(); }
    QPushButton* restoreAllButton() const { return m_restoreAllButton.data(); }
    QPushButton* cancelButton() const { return m_cancelButton.data(); }
    QPushButton* deleteBackupButton() const { return m_deleteBackupButton.data(); }
    QLabel* descriptionTextField() const { return m_descriptionTextField.data(); }
    QLabel* restoreMessageTextField() const { return m_restoreMessageTextField.data(); }
    QLabel* setAsideTextField() const { return m_setAsideTextField.data(); }
    appkit::Alert* deleteAlert() const { return m_deleteAlert.data(); }

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    void outlineRowExpanded(const QModelIndex& index);
    void outlineRowCollapsed(const QModelIndex& index);
    void openBackupRow(const BackupPtr& remembered);
    void setRestoreMessage(const QString& message);
    void setHideRemoveExtraSongs(bool hide);
    void startRestore(const QList<PlaylistPtr>& playlists, const QList<ItemPtr>& items);
    void endSheet(bool stop);

    VelloraCloudSyncController* m_service;
    std::shared_ptr<void> m_owner;
    // Connections and queued work end with the controller, even when its window is deleted later.
    std::unique_ptr<QObject> m_life = std::make_unique<QObject>();
    // Work handed back from other threads runs only while this lives (checked on the main thread).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    platform::NotificationCenter::TokenPtr m_listObservation;

    QList<BackupPtr> m_backupsTreeContent;
    std::optional<platform::Predicate> m_backupsFilterPredicate;
    BackupPtr m_backupData;
    QList<PlaylistPtr> m_selectedPlaylists;
    QString m_selectedPlaylistName;
    bool m_folderIsSelected = false;
    QList<ItemPtr> m_backupItems;
    std::optional<platform::Predicate> m_songsFilterPredicate;
    bool m_backupItemsAllowSelection = true;
    bool m_restoreEqualizerPresets = false;
    QString m_equalizerPresetRestoreTitle;
    bool m_canDeleteBackups = false;
    QString m_restoreMessage;
    bool m_hideRemoveExtraSongs = true;
    QString m_openButtonTitle;
    bool m_restoreInProgress = false;
    bool m_ending = false;

    cloudrestore::OutlineModel* m_outlineModel = nullptr;
    cloudrestore::SongsModel* m_songsModel = nullptr;
    cloudrestore::SongsFilterModel* m_songsFilterModel = nullptr;
    QPointer<QTreeView> m_backupsOutlineView;
    QPointer<QTableView> m_backupItemsTableView;
    QPointer<QWidget> m_backupItemsObscuringView;
    QPointer<CVNSplitView> m_backupsSplitView;
    QPointer<QLineEdit> m_songsFilterSearchField, m_backupsFilterSearchField;
    QPointer<QProgressBar> m_progressIndicator;
    QPointer<QCheckBox> m_equalizerPresetRestoreCheckBox, m_removeExtraSongsCheckBox, m_autoImportCheckBox;
    QPointer<QPushButton> m_openButton, m_restoreAllButton, m_cancelButton, m_deleteBackupButton;
    QPointer<QPushButton> m_selectAllButton, m_selectNoneButton;
    QPointer<QLabel> m_descriptionTextField, m_restoreMessageTextField;
    QPointer<QLabel> m_setAsideTextField;  // the unreadable backups kept in the quarantine folder
    QPointer<appkit::Alert> m_deleteAlert; // the last question before deleting backups
};
