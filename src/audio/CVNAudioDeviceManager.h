/*
 * Declares the manager that holds the audio input and output devices and the current selection in
 * each. Instances come from init(), which loads the stored choice, fills the lists and starts
 * listening. Three pieces of state work together for each direction: the live list, the selected
 * device with its index, and the UID the user chose. The selection is derived from the other two
 * whenever the lists are refreshed.
 */
#pragma once

#include "audio/CVNAudioDevice.h"

#include <QList>

extern const QString kCVNAudioDeviceManagerUserSelectedInputDeviceUIDKey;
extern const QString kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey;

// The input and output device lists, each headed by the system-default pseudo-device, and the user's choice
// in each, remembered by UID: a chosen device that goes away is replaced by the system default until it
// comes back. Follows the hardware on the main thread.
class CVNAudioDeviceManager : public platform::Object {
    // The constructor is public for std::make_shared, but it takes this private type, so outside
    // code has to go through init().
    VELLORA_OBJECT(CVNAudioDeviceManager)
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioDeviceManager>;
    using DeviceList = QList<CVNAudioDevice::Ptr>;
    static constexpr uint64_t kNotFound = CVNAudioDevice::kNotFound;

    static Ptr init();
    explicit CVNAudioDeviceManager(Private);
    ~CVNAudioDeviceManager() override;

    // Returns a reference to the live list, which the next hardware update replaces. Copy it to
    // keep it.
    const DeviceList& inputDeviceSet() const { return m_inputDeviceSet; }
    const DeviceList& outputDeviceSet() const { return m_outputDeviceSet; }
    DeviceList inputDevices() const { return m_inputDevices; }
    DeviceList outputDevices() const { return m_outputDevices; }
    CVNAudioDevice::Ptr selectedInputDevice() const { return m_selectedInputDevice; }
    CVNAudioDevice::Ptr selectedOutputDevice() const { return m_selectedOutputDevice; }
    // Equals kNotFound while no device is selected.
    uint64_t selectedInputDeviceIndex() const { return m_selectedInputDeviceIndex; }
    uint64_t selectedOutputDeviceIndex() const { return m_selectedOutputDeviceIndex; }
    QString userSelectedInputDeviceUID() const { return m_userSelectedInputDeviceUID; }
    QString userSelectedOutputDeviceUID() const { return m_userSelectedOutputDeviceUID; }

    void loadUserDefaults();
    void updateDeviceLists();
    void setDevicesInput(const DeviceList& input, const DeviceList& output);
    void updateSelectedDevices();
    // Has no side effects: it only searches the given list, and either result pointer may be null.
    static void fromDevices(const DeviceList& devices, const QString& userSelectedUID,
                            CVNAudioDevice::Ptr* userSelected, CVNAudioDevice::Ptr* selected);
    // Changes the current device only. The index setters below also store the device's UID as the
    // user's choice.
    void setSelectedInputDevice(const CVNAudioDevice::Ptr& device);
    void setSelectedOutputDevice(const CVNAudioDevice::Ptr& device);
    void setSelectedInputDeviceIndex(uint64_t index);
    void setSelectedOutputDeviceIndex(uint64_t index);
    void setUserSelectedInputDeviceUID(const QString& uid);
    void setUserSelectedOutputDeviceUID(const QString& uid);
    static void setUserDefaultsObject(const QString& value, const QString& key);
    void setupNotificationBlocks();

private:
    struct Side;
    Side side(bool input);
    bool updateList(DeviceList& live, const DeviceList& fresh);
    void setSelected(bool input, const CVNAudioDevice::Ptr& device);
    void setSelectedIndex(bool input, uint64_t index);
    void setUserSelectedUID(bool input, const QString& uid);

    // The working lists that lookups and indexes refer to.
    DeviceList m_inputDeviceSet, m_outputDeviceSet;
    // The published copies, replaced only between the change notifications.
    DeviceList m_inputDevices, m_outputDevices;
    CVNAudioDevice::Ptr m_selectedInputDevice, m_selectedOutputDevice;
    uint64_t m_selectedInputDeviceIndex = kNotFound, m_selectedOutputDeviceIndex = kNotFound;
    // Null means that the user made no choice. A UID may name a device that is currently absent.
    QString m_userSelectedInputDeviceUID, m_userSelectedOutputDeviceUID;
    // One token per registered hardware listener, needed by the destructor to remove them.
    std::vector<uint64_t> m_listenerTokens;
};
