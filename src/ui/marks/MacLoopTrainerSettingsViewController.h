#pragma once

#include "ui/marks/CVNBoundSlider.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/MacAudioBaseWindowController.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include "utilities/CVNKVOManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <memory>

class CVNPitchFormatter;
class CVNTempoFormatter;

// The settings of the current song's loop trainer: whether it steps the tempo, the pitch or both, start and end
// tempo (shown and typed as speed factors) and pitch (semitones), repeats per step, number of steps and what happens
// when it has finished. The controls edit the song's record directly; values the song does not keep yet are stored
// as the sheet shows them when it binds, so the trainer runs what the musician sees.
class MacLoopTrainerSettingsViewController : public MacAudioBaseViewController {
public:
    MacLoopTrainerSettingsViewController();
    ~MacLoopTrainerSettingsViewController() override;

    std::shared_ptr<CVNTempoFormatter> startTempoFormatter() const { return m_startTempoFormatter; }
    std::shared_ptr<CVNTempoFormatter> endTempoFormatter() const { return m_endTempoFormatter; }
    CVNFormattedTextField* startTempoValueTextField() const { return m_startTempoValueTextField; }
    CVNFormattedTextField* endTempoValueTextField() const { return m_endTempoValueTextField; }
    CVNFormattedTextField* startPitchValueTextField() const { return m_startPitchValueTextField; }
    CVNFormattedTextField* endPitchValueTextField() const { return m_endPitchValueTextField; }
    QCheckBox* tempoEnabledCheckBox() const { return m_tempoEnabledCheckBox; }
    QCheckBox* pitchEnabledCheckBox() const { return m_pitchEnabledCheckBox; }
    CVNBoundSlider* stepRepeatSlider() const { return m_stepRepeatSlider; }
    CVNBoundSlider* stepCountSlider() const { return m_stepCountSlider; }
    QComboBox* endActionPopUp() const { return m_endActionPopUp; }
    QStringList endActionDescriptions();
    QString endActionToolTip() const { return m_endActionToolTip; }

    QWidget* makeView() override;
    void loadView() override;

private:
    void setEndActionToolTip(int endAction);
    void bindControls(bool bind);
    void storeShownDefaults(const platform::ObjectPtr& song);
    void logSettings();

    std::shared_ptr<CVNTempoFormatter> m_startTempoFormatter, m_endTempoFormatter;
    std::shared_ptr<CVNPitchFormatter> m_startPitchFormatter, m_endPitchFormatter;
    QPointer<CVNFormattedTextField> m_startTempoValueTextField, m_endTempoValueTextField;
    QPointer<CVNFormattedTextField> m_startPitchValueTextField, m_endPitchValueTextField;
    QPointer<QCheckBox> m_tempoEnabledCheckBox, m_pitchEnabledCheckBox;
    QPointer<CVNBoundSlider> m_stepRepeatSlider, m_stepCountSlider;
    QPointer<QLabel> m_stepRepeatLabel, m_stepCountLabel;
    QPointer<QComboBox> m_endActionPopUp;
    QStringList m_endActionDescriptions;
    QString m_endActionToolTip;
    QString m_lastLoggedSettings;
    CVNKeyValueObserver::Ptr m_loopTrainerEndActionKvo;
    QList<CVNKeyValueObserver::Ptr> m_sliderKvos;
    std::shared_ptr<CVNKVOManager> m_switchKvos = std::make_shared<CVNKVOManager>();
    platform::ObjectPtr m_boundSong;
};

// The sheet that holds the trainer settings; no behaviour of its own beyond Done and Cancel.
class MacLoopTrainerSettingsWindowController : public MacAudioBaseWindowController {
public:
    MacLoopTrainerSettingsWindowController();
    ~MacLoopTrainerSettingsWindowController() override;
    std::shared_ptr<MacLoopTrainerSettingsViewController> settingsViewController() const { return m_settings; }

protected:
    void buildContent(QBoxLayout* layout) override;
    QString title() const override;
    void windowDidLoad() override;

private:
    std::shared_ptr<MacLoopTrainerSettingsViewController> m_settings;
};
