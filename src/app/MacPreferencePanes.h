#pragma once

#include "ui/marks/CVNFormattedTextField.h"
#include "ui/toolkit/MacPreferencesBaseViewController.h"
#include "utilities/CVNKVOManager.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class CVNConfigData;
class CVNPlaybackParamNumberFormatter;
class QFormLayout;
class QWidget;

// A preference pane whose controls each show and change one key of the configuration record: the record is read
// inside its perform block, written the same way, and every bound key is observed so that a change made
// elsewhere (a menu, a MIDI command, a restored backup) shows at once. Main thread.
class MacConfigFormPane : public MacPreferencesBaseViewController {
public:
    explicit MacConfigFormPane(QString className);
    ~MacConfigFormPane() override;

    QWidget* makeView() override;
    void viewDidLoad() override;

    // Shows every bound control's value again.
    void readConfig();

protected:
    virtual void buildForm(QFormLayout* form) = 0;

    // A check box following a boolean key.
    void addCheckBox(QFormLayout* form, const char* objectName, const QString& title, const QString& key,
                     const QString& toolTip = {});
    // A seconds field; the write goes through the record's own setter, which rounds to its step.
    void addSeconds(QFormLayout* form, const char* objectName, const QString& title, const QString& key, double maximum,
                    int decimals, std::function<void(CVNConfigData&, double)> write, double fallback);
    // A number field in the unit the user reads (`shown` turns the stored value into it, `write` stores the shown
    // value); `minimum` shows `special` when given ("No limit", say).
    struct NumberField {
        double minimum = 0, maximum = 0, step = 1;
        int decimals = 0;
        QString suffix, special;
        std::function<double(const QVariant& stored)> shown;
        std::function<void(CVNConfigData&, double)> write;
    };
    void addNumber(QFormLayout* form, const char* objectName, const QString& title, const QString& key,
                   NumberField field);

    std::shared_ptr<CVNConfigData> config();
    void observeKeys(const QStringList& keys);

    struct Row {
        QString key;
        std::function<void(CVNConfigData&)> read; // inside the record's perform block
    };
    std::vector<Row> m_rows;

private:
    QString m_className;
    QStringList m_keys;
    std::shared_ptr<CVNKVOManager> m_kvoManager = std::make_shared<CVNKVOManager>();
};

// Whether tempo and pitch, gain and pan, pan mode and the equalizers are one setting for every song or each
// song's own, for the music and the line input.
class MacGlobalsViewController : public MacConfigFormPane {
public:
    MacGlobalsViewController() : MacConfigFormPane(QStringLiteral("MacGlobalsViewController")) {}
    void viewDidLoad() override;

protected:
    void buildForm(QFormLayout* form) override;
};

// The lengths of time the player works with: jumps, the pause between loop passes, the count-in of a delayed
// start and how long a mark's text shows.
class MacDurationsViewController : public MacConfigFormPane {
public:
    MacDurationsViewController() : MacConfigFormPane(QStringLiteral("MacDurationsViewController")) {}
    void viewDidLoad() override;

protected:
    void buildForm(QFormLayout* form) override;
};

// The time-stretching quality, the backup folder and the music library file.
class MacAdvancedPreferencesViewController : public MacConfigFormPane {
public:
    MacAdvancedPreferencesViewController()
        : MacConfigFormPane(QStringLiteral("MacAdvancedPreferencesViewController")) {}
    void viewDidLoad() override;
    // Stands in for the folder panel (tests): answers the folder chosen, empty for none.
    static std::function<QString(const QString& current)> s_chooseBackupFolder;

protected:
    void buildForm(QFormLayout* form) override;

private:
    void addBackupFolderRow(QFormLayout* form);
    void addMusicLibraryFileRow(QFormLayout* form);
};

// The playback parameters every song starts with, and falls back to when a control is reset. An empty field
// stands for the neutral value (the song's own speed, no transposition, no gain), whatever the defaults are.
class MacDefaultsSettingsViewController : public MacPreferencesBaseViewController {
public:
    MacDefaultsSettingsViewController();
    ~MacDefaultsSettingsViewController() override;

    QWidget* makeView() override;
    void viewDidLoad() override;

    CVNFormattedTextField* tempoField() const { return m_tempoField; }
    CVNFormattedTextField* pitchField() const { return m_pitchField; }
    CVNFormattedTextField* gainField() const { return m_gainField; }
    std::shared_ptr<CVNPlaybackParamNumberFormatter> tempoFormatter() const { return m_tempoFormatter; }
    std::shared_ptr<CVNPlaybackParamNumberFormatter> pitchFormatter() const { return m_pitchFormatter; }
    std::shared_ptr<CVNPlaybackParamNumberFormatter> gainFormatter() const { return m_gainFormatter; }

private:
    QPointer<QWidget> m_box, m_description;
    QPointer<CVNFormattedTextField> m_tempoField, m_pitchField, m_gainField;
    QPointer<QWidget> m_tempoLabel, m_pitchLabel, m_gainLabel;
    std::shared_ptr<CVNPlaybackParamNumberFormatter> m_tempoFormatter, m_pitchFormatter, m_gainFormatter;
};

// Makes the panes of the preferences window that this file builds, by class name; none for another name.
std::shared_ptr<appkit::ViewController> makeConfigPreferencePane(const QString& className);
