#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/foundation/Object.h"

#include <QStringList>
#include <limits>
#include <memory>
#include <vector>

enum CVNAudioDeviceScope : int {
    CVNAudioDeviceScopeOutput = 1,
    CVNAudioDeviceScopeInput = 2,
    CVNAudioDeviceScopePlayThrough = 3,
};

extern const QString kCVNAudioDeviceSystemDefaultUID; // "CVNAudioDeviceSytemDefault"

// One audio device in one direction, or the pseudo-device that stands for the system default of that
// direction. Hardware changes reach the properties on the main thread through property listeners. This
// platform has no data sources and no per-element volume scalars: the lists are empty and the volumes 1.0.
class CVNAudioDevice : public platform::Object {
    VELLORA_OBJECT(CVNAudioDevice)
    struct Private {};

public:
    using Ptr = std::shared_ptr<CVNAudioDevice>;
    static constexpr uint32_t kNoDataSource = 0xffffffffu;
    static constexpr uint64_t kNotFound = std::numeric_limits<uint64_t>::max();

    // None when the device has no streams in the scope or its static properties cannot be read.
    static Ptr audioDeviceWithID(platform::AudioObjectID devID, int scope);
    static Ptr defaultAudioDeviceForScope(int scope);
    explicit CVNAudioDevice(Private);
    ~CVNAudioDevice() override;

    static QString stringFromCVNAudioDeviceScope(int scope);
    QString stringFromScope() const { return stringFromCVNAudioDeviceScope(m_scope); }
    QString deviceDescription() const;
    QString description() const override;

    // Same scope and, for pseudo-devices, the same device; otherwise the same UID. A string compares with UID.
    bool isEqual(const CVNAudioDevice& other) const;
    bool isEqualToString(const QString& uid) const { return uid == m_uid; }
    size_t hash() const;

    platform::AudioObjectID devID() const { return m_devID; }
    int scope() const { return m_scope; }
    bool scopeDefault() const { return m_scopeDefault; }
    QString UID() const { return m_uid; }
    QString name() const { return m_name; }
    QString manufacturer() const { return m_manufacturer; }
    QString displayName() const { return m_displayName; }
    uint32_t channels() const { return m_channels; }
    QList<uint32_t> dataSourceIDs() const { return {}; }
    QStringList dataSourceNames() const { return {}; }
    uint32_t dataSourceID() const { return kNoDataSource; }
    uint64_t dataSourceIndex() const { return kNotFound; }
    QString dataSourceName() const { return {}; }
    void setDataSourceIndex(uint64_t) {}
    void setDataSourceName(const QString&) {}
    uint32_t bufferSizeFrames() const { return m_bufferSizeFrames; }
    std::pair<double, double> bufferSizeRange() const { return m_bufferSizeRange; }
    float safetyOffset() const { return m_safetyOffset; }
    uint32_t latency() const { return m_latency; }
    uint32_t streamLatency() const { return m_streamLatency; }
    const platform::AudioStreamBasicDescription& format() const { return m_format; }
    uint32_t hasChanged() const { return m_hasChanged; }
    float volumeLeft() const { return m_volumeLeft; }
    float volumeRight() const { return m_volumeRight; }
    float volumeMaster() const { return m_volumeMaster; }

    // Clamps to the range and asks the device; a refused or clamped size is read back and announced.
    void setBufferSizeFrames(uint32_t frames);

    bool retrieveDeviceVolumeAndNotify(bool notify);
    bool retrieveBufferSizeAndNotify(bool notify);
    bool retrieveDeviceLatencyAndNotify(bool notify);
    bool retrieveStreamFormatAndNotify(bool notify);
    bool retrieveStreamLatencyAndNotify(bool notify);

private:
    bool cvnAudioDeviceCommonInit(platform::AudioObjectID devID, int scope);
    bool getDefaultDeviceIDForScope(int scope, platform::AudioObjectID* devID);
    bool loadStaticProperties();
    bool read(platform::AudioDeviceDescription* d, const char* what) const;
    void setupDisplayName();
    bool setupNotificationBlocks();
    bool isInput() const { return m_scope == CVNAudioDeviceScopeInput; }
    template <class T> bool store(T& field, T value, const char* key, bool notify);

    platform::AudioObjectID m_devID = 0;
    int m_scope = 0;
    bool m_scopeDefault = false;
    QString m_uid, m_name, m_manufacturer, m_displayName;
    uint32_t m_channels = 0;
    uint32_t m_bufferSizeFrames = 0;
    std::pair<double, double> m_bufferSizeRange{0, 0};
    float m_safetyOffset = 0;
    uint32_t m_latency = 0;
    uint32_t m_streamLatency = 0;
    platform::AudioStreamBasicDescription m_format;
    uint32_t m_hasChanged = 0;
    float m_volumeLeft = -1, m_volumeRight = -1, m_volumeMaster = -1;
    std::vector<uint64_t> m_listenerTokens;
};
