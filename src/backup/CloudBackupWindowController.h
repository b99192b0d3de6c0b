#pragma once

#include "ui/marks/MacAudioBaseWindowController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

class QButtonGroup;
class VelloraCloudSyncController;

// The sheet in which the user saves a named user backup: the whole configuration (row 0 of the choice) or the
// current song only (row 1). Save (or Return) writes it through the backup service and ends the sheet; Cancel
// ends it without a backup. A new controller serves each use.
class CloudBackupWindowController : public MacAudioBaseWindowController {
public:
    // `owner` keeps whatever holds the service alive while the sheet exists.
    explicit CloudBackupWindowController(VelloraCloudSyncController* service, std::shared_ptr<void> owner = nullptr);
    ~CloudBackupWindowController() override;

    void updateDefaultSaveNameTextField();
    void exportTypeMatrixValueChanged();
    void saveButtonPressed();
    void doneButtonPressed() override;
    QString currentItemCheckboxString();

    // The selected row of the choice: 0 the whole configuration, 1 the current song.
    int exportType() const;
    void setExportType(int row);

    QLabel* saveAsTextField() const { return m_saveAsTextField.data(); }
    QLabel* whereTextField() const { return m_whereTextField.data(); }
    QLabel* iCloudTextField() const { return m_iCloudTextField.data(); }
    QLineEdit* saveNameTextField() const { return m_saveNameTextField.data(); }
    QWidget* exportTypeMatrix() const { return m_exportTypeMatrix.data(); }

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    VelloraCloudSyncController* m_service;
    std::shared_ptr<void> m_owner;
    QPointer<QLabel> m_saveAsTextField, m_whereTextField, m_iCloudTextField;
    QPointer<QLineEdit> m_saveNameTextField;
    QPointer<QWidget> m_exportTypeMatrix;
    QButtonGroup* m_exportTypeGroup = nullptr;
    std::unique_ptr<QObject> m_life = std::make_unique<QObject>(); // the connections end with the controller
};
