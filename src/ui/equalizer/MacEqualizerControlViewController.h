/*
 * Shows and edits one equalizer control at a time through four number fields with steppers. The
 * control is given through setControl, and the controller and the delegate are also handed in from
 * outside; none of the three is kept alive from here. The texts of a field go through a formatter
 * that is told which parameter it stands for, so one formatter class serves fields of different
 * parameters. The widgets are reached through accessors that give null while no widget is set.
 */
#pragma once

#include "ui/marks/CVNFormattedTextField.h"
#include "ui/toolkit/CVNMacStepper.h"
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "ui/marks/CVNNumberFormatter.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>
#include <memory>

class CVNEqualizerControlManagerDelegate;
class CVNKVOManager;
class CVNMacEqualizerControl;
class EqualizerController;

// The formatter of the value panel's fields: the equalizer's own number texts ("440Hz", "1.00kHz", "-3.00dB"),
// the "k" suffix, and while editing the number with its "k" but no unit.
class CVNMacEqualizerNumberFormatter : public CVNNumberFormatter {
    Q_OBJECT
public:
    // The parameter whose texts it shows; 9 has no units.
    static constexpr int kParameterNoUnits = 9;
    // Without an argument the formatter stands for parameter 2; setParameter moves an existing
    // formatter to another one.
    explicit CVNMacEqualizerNumberFormatter(int parameter = 2, QObject* parent = nullptr);
    int parameter() const { return m_parameter; }
    void setParameter(int parameter);
    void setupUnitsString();

protected:
    void setup() override;

private:
    int m_parameter;
};

// The strip with the selected filter's values: frequency, bandwidth with its units, and up to two further values,
// each a field and a stepper, plus the add and delete buttons. It shows and edits the selected control's values
// and keeps none of its own.
class MacEqualizerControlViewController : public MacAudioBaseViewController {
public:
    MacEqualizerControlViewController();
    ~MacEqualizerControlViewController() override;

    // Gives null once the controller is gone or was never set, so callers check the result.
    // Holding the result keeps the controller alive for that long.
    std::shared_ptr<EqualizerController> equalizerController() const { return m_equalizerController.lock(); }
    void setEqualizerController(const std::shared_ptr<EqualizerController>& c) { m_equalizerController = c; }
    CVNEqualizerControlManagerDelegate* controlManagerDelegate() const { return m_controlManagerDelegate; }
    // The delegate is a plain pointer that does not clear itself: whoever sets it must set null
    // here before the delegate is destroyed.
    void setControlManagerDelegate(CVNEqualizerControlManagerDelegate* d) { m_controlManagerDelegate = d; }
    CVNMacEqualizerControl* control() const { return m_control; }
    void setControl(CVNMacEqualizerControl* control);
    void layoutFilterValuesAnimated(bool animated);

    void filterAddButtonPressed();
    void filterDelButtonPressed();

    // These accessors can give null: the pointers behind them start empty and become empty again
    // when their widget is destroyed.
    QPushButton* addFilterButton() const { return m_addFilterButton; }
    QPushButton* delFilterButton() const { return m_delFilterButton; }
    QLabel* frequencyLabelTextField() const { return m_frequencyLabelTextField; }
    CVNFormattedTextField* frequencyValueTextField() const { return m_frequencyValueTextField; }
    CVNMacStepper* frequencyStepper() const { return m_frequencyStepper; }
    CVNFormattedTextField* bandwidthValueTextField() const { return m_bandwidthValueTextField; }
    QComboBox* bandwidthPopUpButton() const { return m_bandwidthPopUpButton; }
    CVNMacStepper* bandwidthStepper() const { return m_bandwidthStepper; }
    QLabel* filterLabel2TextField() const { return m_filterLabel2TextField; }
    CVNFormattedTextField* filterValue2TextField() const { return m_filterValue2TextField; }
    CVNMacStepper* filterValue2Stepper() const { return m_filterValue2Stepper; }
    QLabel* filterLabel3TextField() const { return m_filterLabel3TextField; }
    CVNFormattedTextField* filterValue3TextField() const { return m_filterValue3TextField; }
    CVNMacStepper* filterValue3Stepper() const { return m_filterValue3Stepper; }
    QWidget* frequencyContainerView() const { return m_frequencyContainerView; }
    QWidget* bandwidthContainerView() const { return m_bandwidthContainerView; }
    QWidget* filter2ContainerView() const { return m_filter2ContainerView; }
    QWidget* filter3ContainerView() const { return m_filter3ContainerView; }
    QWidget* valuesContainerView() const { return m_valuesContainerView; }

    QWidget* makeView() override;
    void loadView() override;

private:
    void bindControl();
    void showTexts();
    CVNMacEqualizerNumberFormatter* formatterOf(CVNFormattedTextField* field) const;

    std::weak_ptr<EqualizerController> m_equalizerController;
    CVNEqualizerControlManagerDelegate* m_controlManagerDelegate = nullptr;
    // Turns null by itself when the control is destroyed, unlike the delegate above, so a deleted
    // control reads as no control.
    QPointer<CVNMacEqualizerControl> m_control;
    // A shared_ptr can hold a class that is only declared here, because its deleter is fixed where
    // the object is made; the full type is not needed in this header.
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QPointer<QPushButton> m_addFilterButton, m_delFilterButton;
    QPointer<QLabel> m_frequencyLabelTextField, m_filterLabel2TextField, m_filterLabel3TextField;
    QPointer<CVNFormattedTextField> m_frequencyValueTextField, m_bandwidthValueTextField, m_filterValue2TextField,
        m_filterValue3TextField;
    QPointer<CVNMacStepper> m_frequencyStepper, m_bandwidthStepper, m_filterValue2Stepper, m_filterValue3Stepper;
    QPointer<QComboBox> m_bandwidthPopUpButton;
    QPointer<QWidget> m_frequencyContainerView, m_bandwidthContainerView, m_filter2ContainerView,
        m_filter3ContainerView, m_valuesContainerView;
    bool m_showingUnits = false;
};
