#pragma once

#include "midi/VelloraMidiController.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class CVNKVOManager;
class QCheckBox;
class QComboBox;
class QPushButton;
class QTableView;
namespace appkit {
class Alert;
}

// The rows of the command table: each command of the service in list order, its title in its conflict colour
// with its icon, and its controller's label; the tool tips are the description and the controller's label.
class MidiCommandTableModel : public QAbstractTableModel {
public:
    static inline const QString kCommandColumn = QStringLiteral("VelloraCommandTableColumn");
    static inline const QString kControllerColumn = QStringLiteral("MidiControllerTableColumn");

    explicit MidiCommandTableModel(std::weak_ptr<VelloraMidiController> service, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    VelloraMIDICommand::Ptr commandAtRow(int row) const;
    // The tool tip of a cell by column identifier; empty for another column or a row past the end.
    QString toolTipForCell(const QString& columnIdentifier, int row) const;
    void rowChanged(int row);

private:
    std::weak_ptr<VelloraMidiController> m_service;
};

// The MIDI tab of the preferences window: the MIDI switch, the channel choice, the command table, learning a
// controller from the next MIDI message, resetting one or all commands and the help page.
class MacMidiPreferencesViewController : public MacAudioBaseViewController {
    VELLORA_OBJECT(MacMidiPreferencesViewController)
public:
    static inline const QString kHelpURLKey = QStringLiteral("helpMidiURL");

    MacMidiPreferencesViewController();
    ~MacMidiPreferencesViewController() override;

    VelloraMidiController::Ptr midiController();
    void setMidiController(const VelloraMidiController::Ptr& controller);

    QWidget* makeView() override;
    void viewDidLoad() override;

    MidiCommandTableModel* midiCommandArrayController() const { return m_model; }
    QTableView* tableView() const;
    // The learning sheet while it is shown.
    appkit::Alert* learningAlert() const;
    // The command of the first selected row, or none.
    VelloraMIDICommand::Ptr selectedCommand() const;
    void selectRow(int row);

    void learnControllerButtonClicked();
    void resetControllerToDefaultButtonClicked();
    void resetToDefaults();
    void helpButtonClicked();
    void didEndAlert(appkit::Alert* alert, int returnCode);
    // How the help page opens (tests replace it).
    std::function<bool(const QUrl&)> openURL;

private:
    void observeService();
    void reloadSettings();

    std::weak_ptr<VelloraMidiController> m_midiController;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    MidiCommandTableModel* m_model = nullptr;
    QPointer<QTableView> m_tableView;
    QPointer<QCheckBox> m_enabledSwitch;
    QPointer<QComboBox> m_channelChoice;
    QPointer<appkit::Alert> m_learningAlert;
};
