#pragma once

#include "model/CVNRange.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/MacMarksTextControls.h"
#include "ui/marks/PanKnobSlider.h"
#include "ui/toolkit/CVNNSButton.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <memory>

class AudioPlaybackController;
class CVNAudioMarkProxy;
class CVNFormattedTextField;
class CVNKVOManager;
class CVNNSButton;
class CVNPanFormatter;
class CVNPitchFormatter;
class CVNPlaybackParams;
class CVNTempoFormatter;
class CVNTimeIntervalFormatter;
class GainKnobSlider;
class PanKnobSlider;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QWidget;

// The editor page of one mark: label, short label, type, time, loop end, note and its Morphcue changes. Every edit
// goes through the row model it is given, never into the mark record itself. The switcher keeps two pages and
// shows one at a time, with the label and note (in the editor window) or with the Morphcue section only (under
// the marks list).
class MacMarksEditorViewController : public MacAudioBaseViewController, public CVNFirstResponderProtocol {
    VELLORA_OBJECT(MacMarksEditorViewController)
public:
    using ProxyPtr = std::shared_ptr<CVNAudioMarkProxy>;

    MacMarksEditorViewController();
    ~MacMarksEditorViewController() override;

    ProxyPtr selectedAudioMarkProxy() const { return m_proxy; }
    void setSelectedAudioMarkProxy(const ProxyPtr& proxy);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Decides the layout once: set it before the view loads.
    bool showLabelAndNote() const { return m_showLabelAndNote; }
    void setShowLabelAndNote(bool show) { m_showLabelAndNote = show; }

    bool tempoIncremental() const { return m_tempoIncremental; }
    bool pitchIncremental() const { return m_pitchIncremental; }
    // A change of the row's incremental flag: store it and exchange the value kept for the other mode.
    void setTempoIncremental(bool on);
    void setPitchIncremental(bool on);
    void doSetTempoIncremental(bool on);
    void doSetPitchIncremental(bool on);
    CVNRange tempoRange() const { return m_tempoRange; }
    CVNRange pitchRange() const { return m_pitchRange; }
    void setupTempoRange();
    void setupPitchRange();

    int audioMarkType() const { return m_audioMarkType; }
    void setAudioMarkType(int type);
    QString audioMarkTypeString() const { return m_audioMarkTypeString; }
    // The type pop-up's choice: one of the four names sets the row's type; anything else is ignored.
    void setAudioMarkTypeString(const QString& name);
    void doSetAudioMarkTypeString(const QString& name);
    QStringList audioMarkTypeStringValues() const { return m_audioMarkTypeStringValues; }
    static const QStringList& allAudioMarkTypeStringValues();
    bool audioMarkTypePopupHidden() const { return m_audioMarkTypePopupHidden; }
    bool morphcueControlsEnabled() const { return m_morphcueControlsEnabled; }

    QString noteLabel() const { return m_noteLabel; }
    QString morphcueLabel() const { return m_morphcueLabel; }
    QString panLabel() const { return m_panLabel; }
    QString morphcueNoteLabel() const { return m_morphcueNoteLabel; }

    CVNTimeIntervalFormatter* markTimeFormatter() const { return m_markTimeFormatter.get(); }
    CVNTimeIntervalFormatter* loopTimeFormatter() const { return m_loopTimeFormatter.get(); }
    CVNTimeIntervalFormatter* delayTimeFormatter() const { return m_delayTimeFormatter.get(); }
    CVNTimeIntervalFormatter* changePeriodTimeFormatter() const { return m_changePeriodTimeFormatter.get(); }
    CVNTempoFormatter* tempoFormatter() const { return m_tempoFormatter.get(); }
    CVNPitchFormatter* pitchFormatter() const { return m_pitchFormatter.get(); }
    CVNPanFormatter* panFormatter() const { return m_panFormatter.get(); }

    QComboBox* labelComboBox() const { return m_labelComboBox; }
    MacMarksTextField* shortLabelTextField() const { return m_shortLabelTextField; }
    CVNNSButton* markTypeButton() const { return m_markTypeButton; }
    QComboBox* audioMarkTypePopUp() const { return m_audioMarkTypePopUp; }
    CVNFormattedTextField* tempoTextField() const { return m_tempoTextField; }
    CVNFormattedTextField* pitchTextField() const { return m_pitchTextField; }
    CVNFormattedTextField* markTimeTextField() const { return m_markTimeTextField; }
    CVNFormattedTextField* loopTimeTextField() const { return m_loopTimeTextField; }
    CVNFormattedTextField* delayTimeTextField() const { return m_delayTimeTextField; }
    CVNFormattedTextField* changePeriodTextField() const { return m_changePeriodTextField; }
    QCheckBox* changeIncrementalTempoCheckBox() const { return m_incrementalTempoBox; }
    QCheckBox* changeIncrementalPitchCheckBox() const { return m_incrementalPitchBox; }
    QPlainTextEdit* noteScrollView() const { return m_noteView; }
    GainKnobSlider* musicGainKnobSlider() const { return m_musicGainKnobSlider; }
    PanKnobSlider* musicPanKnobSlider() const { return m_musicPanKnobSlider; }
    QWidget* labelAndNoteSection() const { return m_labelAndNote; }
    QWidget* morphcueSection() const { return m_morphcueSection; }

    void audioMarkTypeButtonPressed();
    // A preset picked in the label box gives the row the preset's short label and colour.
    void comboBoxSelectionDidChange(const QString& label);
    void setupPlaceholders();
    void setupMarkTimeFormatter();
    void setLabelAsFirstResponder();

    bool respondsToShouldResignFirstResponder() const override { return true; }
    bool cvnResponderShouldResignFirstResponder(QWidget* responder) override;

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> controller();
    std::shared_ptr<MacMarksEditorViewController> me();
    void setIncremental(bool tempo, bool on);
    void doSetIncremental(bool tempo, bool on);
    void setupRange(bool tempo);
    void observeProxy();
    void bindProxyControls();
    void setupEnabledStates();
    void setupLabels();
    void setMorphcueLabel(const QVariant& longLabel);

    ProxyPtr m_proxy;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    bool m_enabled = false;
    bool m_showLabelAndNote = false;
    bool m_tempoIncremental = false;
    bool m_pitchIncremental = false;
    CVNRange m_tempoRange, m_pitchRange;
    int m_audioMarkType = 0;
    QString m_audioMarkTypeString;
    QStringList m_audioMarkTypeStringValues;
    bool m_audioMarkTypePopupHidden = false;
    bool m_morphcueControlsEnabled = true;
    QString m_noteLabel, m_morphcueLabel, m_delayTimeLabel, m_changePeriodLabel, m_tempoLabel, m_pitchLabel,
        m_inputLabel, m_musicLabel, m_gainLabel, m_panLabel, m_morphcueNoteLabel;

    std::shared_ptr<CVNTempoFormatter> m_tempoFormatter;
    std::shared_ptr<CVNPitchFormatter> m_pitchFormatter;
    std::shared_ptr<CVNPanFormatter> m_panFormatter;
    std::shared_ptr<CVNTimeIntervalFormatter> m_markTimeFormatter, m_loopTimeFormatter, m_delayTimeFormatter,
        m_changePeriodTimeFormatter;

    // The connections of the controls to the shown row; replaced with the row.
    QPointer<QObject> m_proxyScope;
    QPointer<QWidget> m_labelAndNote, m_morphcueSection;
    QPointer<QComboBox> m_labelComboBox, m_audioMarkTypePopUp;
    QPointer<MacMarksTextField> m_shortLabelTextField;
    QPointer<CVNNSButton> m_markTypeButton;
    QPointer<CVNFormattedTextField> m_tempoTextField, m_pitchTextField, m_markTimeTextField, m_loopTimeTextField,
        m_delayTimeTextField, m_changePeriodTextField;
    QPointer<QCheckBox> m_flagTempoBox, m_flagPitchBox, m_flagGainBox, m_flagPanBox, m_incrementalTempoBox,
        m_incrementalPitchBox;
    QPointer<QPlainTextEdit> m_noteView;
    QPointer<GainKnobSlider> m_musicGainKnobSlider;
    QPointer<PanKnobSlider> m_musicPanKnobSlider;
    QPointer<QLabel> m_morphcueHeading, m_noteHeading;
};

// Which mode the tempo or pitch value of a parameter set holds, shared by every page that shows the set, so that
// one change of the incremental flag exchanges the two kept values once however many pages observe it.
class CVNIncrementalSwapLedger {
public:
    // Whether the caller is to exchange the set's value for the key ("tempo" or "pitch"): true when the set does
    // not yet hold the value of the new mode, which it then holds; `previous` is the mode the caller last saw.
    static bool claim(const std::shared_ptr<CVNPlaybackParams>& params, const QString& key, bool incremental,
                      bool previous);
};
