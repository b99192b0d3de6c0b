#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/marks/CVNFormatter.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class CVNEqualizerPreset;
class EqualizerController;

// The name field's formatter: refuses the names the equalizer controller does not accept for the preset, with
// the controller's reason as the error.
class CVNMacEqualizerPresetNameFormatter : public CVNFormatter {
public:
    std::shared_ptr<EqualizerController> equalizerController() const { return m_equalizerController.lock(); }
    void setEqualizerController(const std::shared_ptr<EqualizerController>& c) { m_equalizerController = c; }
    std::shared_ptr<CVNEqualizerPreset> preset() const { return m_preset.lock(); }
    void setPreset(const std::shared_ptr<CVNEqualizerPreset>& preset) { m_preset = preset; }

    QString stringForObjectValue(const QVariant& value) const override { return value.toString(); }
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const override;

private:
    std::weak_ptr<EqualizerController> m_equalizerController;
    std::weak_ptr<CVNEqualizerPreset> m_preset;
};

// One row of a preset list: the preset's name and description, editable in place for user-defined presets.
class CVNMacEqualizerPresetTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit CVNMacEqualizerPresetTableCellView(QWidget* parent = nullptr);

    std::shared_ptr<EqualizerController> equalizerController() const { return m_equalizerController.lock(); }
    void setEqualizerController(const std::shared_ptr<EqualizerController>& controller);
    std::shared_ptr<CVNEqualizerPreset> objectValue() const { return m_preset.lock(); }
    void setObjectValue(const std::shared_ptr<CVNEqualizerPreset>& preset);
    QLineEdit* presetNameField() const { return m_presetNameField; }
    QLineEdit* presetDescriptionField() const { return m_presetDescriptionField; }
    CVNMacEqualizerPresetNameFormatter& nameFormatter() { return m_nameFormatter; }
    // Allows or refuses in-place editing of the two fields.
    void setEditable(bool editable);
    // Takes the name field's text as the preset's new name; false (and the old name back) when refused.
    bool commitName(QString* errorDescription = nullptr);
    void commitDescription();

signals:
    void nameRefused(const QString& errorDescription);
    // A double click on the name or the description that is not one inside a text being edited.
    void doubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<EqualizerController> m_equalizerController;
    std::weak_ptr<CVNEqualizerPreset> m_preset;
    CVNMacEqualizerPresetNameFormatter m_nameFormatter;
    QPointer<QLineEdit> m_presetNameField, m_presetDescriptionField;
    // When the pointer last gave a field the keyboard: a double click that did so itself loads the preset.
    QElapsedTimer m_focusedByPointer;
};

// One list of the presets window: the predefined or the user-defined presets, with loading by double click,
// adding from the current filters, deleting the selected presets and editing names and descriptions in place.
class MacEqualizerPresetsViewController : public MacAudioBaseViewController {
public:
    static constexpr double kMinimumRowHeight = 80;
    static constexpr int kRowEditingDelayMs = 1500;

    explicit MacEqualizerPresetsViewController(bool userDefinedPresets = false);
    ~MacEqualizerPresetsViewController() override;

    std::shared_ptr<EqualizerController> equalizerController() const { return m_equalizerController.lock(); }
    void setEqualizerController(const std::shared_ptr<EqualizerController>& controller);
    bool userDefinedPresets() const { return m_userDefinedPresets; }
    void setUserDefinedPresets(bool userDefined);
    // "modifiable == %@" with the flag.
    QString userDefinedPredicate() const;
    // The presets shown, in the controller's order.
    QList<std::shared_ptr<CVNEqualizerPreset>> arrangedPresets() const { return m_presets; }
    QList<std::shared_ptr<CVNEqualizerPreset>> selectedPresets() const;
    bool addedPreset() const { return m_addedPreset; }
    void setAddedPreset(bool added) { m_addedPreset = added; }
    bool disableRowEditing() const { return m_disableRowEditing; }

    QTableWidget* tableView() const { return m_tableView; }
    QPushButton* addPresetButton() const { return m_addPresetButton; }
    QPushButton* delPresetButton() const { return m_delPresetButton; }
    CVNMacEqualizerPresetTableCellView* cellAt(int row) const;

    // Selects the basis preset's row and, with edit, readies its name for typing; true when it did both.
    bool selectPresetBasisAndEdit(bool edit);
    void addButtonPressed();
    void delButtonPressed();
    void tableViewAction() {}
    void tableViewDoubleClickAction(int clickedRow);
    double heightOfRow(int row) const;
    void tableViewSelectionIsChanging();
    void tableViewSelectionDidChange();
    bool shouldEditRow(int row) const;
    void tableViewDidAddRowView(int row);
    void reenableRowEditing();
    // Rebuilds the rows from the controller's presets.
    void reloadPresets();

    QWidget* makeView() override;
    void loadView() override;

private:
    std::weak_ptr<EqualizerController> m_equalizerController;
    bool m_userDefinedPresets;
    QList<std::shared_ptr<CVNEqualizerPreset>> m_presets;
    bool m_addedPreset = false;
    bool m_disableRowEditing = false;
    QTimer m_reenableTimer;
    platform::NotificationCenter::TokenPtr m_presetsToken;
    QPointer<QTableWidget> m_tableView;
    QPointer<QPushButton> m_addPresetButton, m_delPresetButton;
};

// The presets window's content: a predefined and a user-defined list, one shown at a time, serving one equalizer
// and following its basis preset.
class MacEqualizerPresetsChooserViewController : public appkit::ViewController {
public:
    MacEqualizerPresetsChooserViewController();
    ~MacEqualizerPresetsChooserViewController() override;

    std::shared_ptr<EqualizerController> equalizerController() const { return m_equalizerController; }
    void setEqualizerController(const std::shared_ptr<EqualizerController>& controller);
    bool userDefined() const { return m_userDefined; }
    void setUserDefined(bool userDefined) { setUserDefined(userDefined, true); }
    void setUserDefined(bool userDefined, bool animated);
    bool addedPreset() const;
    void setAddedPreset(bool added);
    const std::shared_ptr<MacEqualizerPresetsViewController>& userDefinedPresetsViewController() const {
        return m_userDefinedList;
    }
    const std::shared_ptr<MacEqualizerPresetsViewController>& predefinedPresetsViewController() const {
        return m_predefinedList;
    }
    MacEqualizerPresetsViewController* currentVC() const { return m_currentVC; }
    void setCurrentVC(MacEqualizerPresetsViewController* list, bool animated);
    void switchToListForPresetsBasis();
    void setupButtons();
    void setupEqualizerController();
    void predefinedButtonPressed() { setUserDefined(false); }
    void userDefinedButtonPressed() { setUserDefined(true); }
    QPushButton* predefinedButton() const { return m_predefinedButton; }
    QPushButton* userDefinedButton() const { return m_userDefinedButton; }
    QWidget* containerView() const { return m_containerView; }

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<EqualizerController> m_equalizerController;
    bool m_userDefined = false;
    std::shared_ptr<MacEqualizerPresetsViewController> m_userDefinedList, m_predefinedList;
    MacEqualizerPresetsViewController* m_currentVC = nullptr;
    QPointer<QPushButton> m_predefinedButton, m_userDefinedButton;
    QPointer<QWidget> m_containerView;
};

// The one "Equalizer Presets" window, shared by the music and the input equalizer.
class MacEqualizerPresetsWindowController : public appkit::WindowController {
public:
    static MacEqualizerPresetsWindowController& sharedEqPresetsWindowController();
    MacEqualizerPresetsWindowController();
    ~MacEqualizerPresetsWindowController() override;

    const std::shared_ptr<MacEqualizerPresetsChooserViewController>& presetsChooserVC();
    QWidget* containerView() const { return m_containerView; }

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    std::shared_ptr<MacEqualizerPresetsChooserViewController> m_chooser;
    QPointer<QWidget> m_containerView;
};
