#pragma once

#include "audio/CVNAudioDevice.h"
#include "ui/toolkit/MacPreferencesBaseViewController.h"

#include <QPointer>
#include <memory>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

class CVNAudioDeviceManager;
class CVNKVOManager;

// The preference pane of the audio devices: the output device and its destination, the input device and its
// source, and the line-input latency. Its lists follow the device manager, so devices plugged in or removed while
// the pane shows appear and go at once. Main thread.
class MacAudioDevicePrefsViewController : public MacPreferencesBaseViewController {
public:
    static constexpr double kInputNamesWithSources = 41.0, kInputNamesPlain = 10.0;
    static constexpr double kOutputNamesWithSources = 42.0, kOutputNamesPlain = 11.0;

    MacAudioDevicePrefsViewController();
    ~MacAudioDevicePrefsViewController() override;

    std::shared_ptr<CVNAudioDeviceManager> audioDeviceManager() const { return m_audioDeviceManager; }
    void setAudioDeviceManager(const std::shared_ptr<CVNAudioDeviceManager>& manager);
    CVNAudioDevice::Ptr selectedInputDevice() const { return m_selectedInputDevice; }
    CVNAudioDevice::Ptr selectedOutputDevice() const { return m_selectedOutputDevice; }
    void setupInputDeviceSources(bool animated);
    void setupOutputDeviceDestinations(bool animated);
    double inputDeviceNamesSpacing() const { return m_inputNamesSpacing; }
    double outputDeviceNamesSpacing() const { return m_outputNamesSpacing; }
    // Whether the latency choice (its index) fits the selected input device's buffer sizes.
    bool latencyChoiceSupported(int choice) const;
    // Re-reads the device lists and the latency choices into the choosers.
    void reloadChoosers();

    QComboBox* inputDevicePopup() const { return m_inputDevicePopup; }
    QComboBox* outputDevicePopup() const { return m_outputDevicePopup; }
    QComboBox* latencyPopup() const { return m_latencyPopup; }

    QWidget* makeView() override;
    void viewDidLoad() override;

private:
    void setSpacing(double& member, QLabel* label, double value, bool animated);

    std::shared_ptr<CVNAudioDeviceManager> m_audioDeviceManager;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    CVNAudioDevice::Ptr m_selectedInputDevice, m_selectedOutputDevice;
    double m_inputNamesSpacing = kInputNamesPlain, m_outputNamesSpacing = kOutputNamesPlain;
    QPointer<QGroupBox> m_inputDeviceBox, m_outputDeviceBox;
    QPointer<QLabel> m_inputDeviceSourceLabel, m_outputDeviceDestinationLabel;
    QPointer<QComboBox> m_inputDevicePopup, m_outputDevicePopup, m_latencyPopup;
    bool m_reloading = false;
};
