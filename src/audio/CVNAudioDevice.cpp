/*
 * Presents one hardware device in one direction as an observable object. Both factories make an
 * empty object and hand it to cvnAudioDeviceCommonInit, which loads the fixed properties,
 * registers the hardware listeners and then reads the changeable values silently; if the device
 * cannot be loaded, the caller gets null. Afterwards the listeners run the retrieve methods again
 * on the main queue. Those that ask the hardware take a fresh description through read() and
 * announce a key only when its value differs from the stored one.
 */
#include "audio/CVNAudioDevice.h"

#include "audio/CVNAudioUtilities.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"

#include <QHash>

using namespace platform;

// Shared by the input and output pseudo-devices, so this UID alone does not tell the two apart;
// the scope does.
const QString kCVNAudioDeviceSystemDefaultUID = QStringLiteral("CVNAudioDeviceSytemDefault");

const ClassInfo& CVNAudioDevice::staticClassInfo() {
    using D = CVNAudioDevice;
    static const ClassInfo info = [] {
        ClassInfoBuilder<D> b(QStringLiteral("CVNAudioDevice"), Object::staticClassInfo());
        // A QVariant needs a plain value here, so observers of "format" see just the sample rate,
        // although a change in another field of the format is announced under the same key.
        b.readonly(QStringLiteral("devID"), &D::devID)
            .readonly(QStringLiteral("scope"), &D::scope)
            .readonly(QStringLiteral("scopeDefault"), &D::scopeDefault)
            .readonly(QStringLiteral("UID"), &D::UID)
            .readonly(QStringLiteral("name"), &D::name)
            .readonly(QStringLiteral("manufacturer"), &D::manufacturer)
            .readonly(QStringLiteral("displayName"), &D::displayName)
            .readonly(QStringLiteral("channels"), &D::channels)
            .readonly(QStringLiteral("dataSourceNames"), &D::dataSourceNames)
            .readonly(QStringLiteral("dataSourceName"), &D::dataSourceName)
            .readonly(QStringLiteral("dataSourceID"), &D::dataSourceID)
            .computed(QStringLiteral("dataSourceIndex"),
                      [](const D& d) { return QVariant::fromValue<qulonglong>(d.dataSourceIndex()); })
            .readonly(QStringLiteral("bufferSizeFrames"), &D::bufferSizeFrames)
            .readonly(QStringLiteral("safetyOffset"), &D::safetyOffset)
            .readonly(QStringLiteral("latency"), &D::latency)
            .readonly(QStringLiteral("streamLatency"), &D::streamLatency)
            .computed(QStringLiteral("format"), [](const D& d) { return QVariant(d.format().mSampleRate); })
            .readonly(QStringLiteral("hasChanged"), &D::hasChanged)
            .readonly(QStringLiteral("volumeLeft"), &D::volumeLeft)
            .readonly(QStringLiteral("volumeRight"), &D::volumeRight)
            .readonly(QStringLiteral("volumeMaster"), &D::volumeMaster);
        // The retrieve methods announce their keys themselves with paired will/did calls, and stay
        // silent when nothing changed.
        for (const char* key : {"latency", "streamLatency", "dataSourceName", "dataSourceIndex", "dataSourceID",
                                "volumeMaster", "volumeLeft", "volumeRight", "bufferSizeFrames", "format"})
            b.manual(QString::fromLatin1(key));
        return b.build();
    }();
    return info;
}

CVNAudioDevice::CVNAudioDevice(Private) {}

CVNAudioDevice::~CVNAudioDevice() {
    // The listeners hold weak pointers and so never keep the device alive; their registrations
    // must be withdrawn here by token.
    for (uint64_t token : m_listenerTokens)
        AudioHardware::shared().removePropertyListener(token);
}

CVNAudioDevice::Ptr CVNAudioDevice::audioDeviceWithID(AudioObjectID devID, int scope) {
    // The object must be owned by a shared_ptr before the common init runs, because registering
    // the listeners calls shared_from_this().
    auto d = std::make_shared<CVNAudioDevice>(Private{});
    return d->cvnAudioDeviceCommonInit(devID, scope) ? d : nullptr;
}

// The default is resolved to a device ID once, here. The object keeps that ID for life, so a later
// change of the system default needs a new object.
CVNAudioDevice::Ptr CVNAudioDevice::defaultAudioDeviceForScope(int scope) {
    auto d = std::make_shared<CVNAudioDevice>(Private{});
    AudioObjectID id = 0;
    if (!d->getDefaultDeviceIDForScope(scope, &id))
        return nullptr;
    return d->cvnAudioDeviceCommonInit(id, scope) ? d : nullptr;
}

bool CVNAudioDevice::getDefaultDeviceIDForScope(int scope, AudioObjectID* devID) {
    if (scope != CVNAudioDeviceScopeOutput && scope != CVNAudioDeviceScopeInput)
        return false;
    // Must be set before the common init, which chooses the UID and the display name by this flag.
    // Play-through has been refused above, so a pseudo-device is always input or output.
    m_scopeDefault = true;
    return cvnCheckStatus(AudioHardware::shared().getDefaultDevice(scope == CVNAudioDeviceScopeInput, devID),
                          "get default device");
}

QString CVNAudioDevice::stringFromCVNAudioDeviceScope(int scope) {
    switch (scope) {
    case CVNAudioDeviceScopeOutput:
        return localizedString(QStringLiteral("Audio Device:Output"));
    case CVNAudioDeviceScopeInput:
        return localizedString(QStringLiteral("Audio Device:Input"));
    case CVNAudioDeviceScopePlayThrough:
        return localizedString(QStringLiteral("Audio Device:Play Through"));
    default:
        return localizedString(QStringLiteral("Audio Device:Unknown"));
    }
}

QString CVNAudioDevice::deviceDescription() const {
    // A pseudo-device's display name is a generic label, so the real device's name is added in
    // brackets.
    const QString pseudo = m_scopeDefault ? QStringLiteral(" [%1]").arg(m_name) : QString();
    return QStringLiteral("%1: %2: %3%4:  UID: '%5'  Channels: %6")
        .arg(stringFromScope())
        .arg(m_devID)
        .arg(m_displayName, pseudo, m_uid)
        .arg(m_channels);
}

QString CVNAudioDevice::description() const {
    return QStringLiteral("<CVNAudioDevice :%1>: %2")
        .arg(QString::number(quintptr(this), 16), deviceDescription());
}

bool CVNAudioDevice::isEqual(const CVNAudioDevice& other) const {
    if (other.m_scope != m_scope)
        return false;
    // Two pseudo-devices share one UID, so the device behind them has to decide. If only one side
    // is a pseudo-device, the UID comparison below sets its constant against a hardware UID.
    if (m_scopeDefault && other.m_scopeDefault)
        return other.m_devID == m_devID;
    return other.m_uid == m_uid;
}

size_t CVNAudioDevice::hash() const {
    // Agrees with isEqual: equal devices have equal UIDs in both of its branches. Pseudo-devices
    // all land on one hash value, as do the input and output sides of the same hardware, and
    // isEqual separates them.
    return qHash(m_uid);
}

// Fetches a new description on each call, so callers never work from a cached one. The text in
// what only labels the logged failure; while the static properties load, the display name in front
// of it is still empty.
bool CVNAudioDevice::read(AudioDeviceDescription* d, const char* what) const {
    return cvnCheckStatus(AudioHardware::shared().getDevice(m_devID, d), "%s: %s",
                          m_displayName.toUtf8().constData(), what);
}

bool CVNAudioDevice::cvnAudioDeviceCommonInit(AudioObjectID devID, int scope) {
    m_devID = devID;
    m_scope = scope;
    // -1 lies outside the volume range and marks the values as not yet read.
    m_volumeLeft = m_volumeRight = m_volumeMaster = -1;
    if (!loadStaticProperties())
        return false;
    setupDisplayName();
    // Listeners go in before the first reads, so a change that arrives during those reads still
    // triggers another one.
    if (!setupNotificationBlocks())
        return false;
    // Nobody can observe the object yet, so these reads do not notify. Their results are ignored:
    // a failed read leaves the field's initial value and does not fail the creation.
    retrieveDeviceVolumeAndNotify(false);
    retrieveBufferSizeAndNotify(false);
    retrieveDeviceLatencyAndNotify(false);
    retrieveStreamFormatAndNotify(false);
    retrieveStreamLatencyAndNotify(false);
    return true;
}

bool CVNAudioDevice::loadStaticProperties() {
    if (m_devID == 0)
        return false;
    AudioDeviceDescription d;
    if (!read(&d, "get Audio Device stream configuration"))
        return false;
    // Play-through has no streams of its own here.
    const uint32_t channels = m_scope == CVNAudioDeviceScopeOutput  ? d.outputChannels
                              : m_scope == CVNAudioDeviceScopeInput ? d.inputChannels
                                                                    : 0;
    // A device is accepted per direction: one with 2 output and 0 input channels loads for output
    // and gives null for input. Play-through always stops here with 0 channels. No field has been
    // filled at this point.
    if (channels == 0 || d.name.trimmed().isEmpty() || d.uid.trimmed().isEmpty())
        return false;
    m_safetyOffset = float(d.safetyOffset);
    m_channels = channels;
    m_bufferSizeRange = {d.minBufferFrames, d.maxBufferFrames};
    // Only the UID is replaced for a pseudo-device; name and manufacturer still describe the real
    // hardware.
    m_uid = m_scopeDefault ? kCVNAudioDeviceSystemDefaultUID : d.uid.trimmed();
    m_name = d.name.trimmed();
    m_manufacturer = d.manufacturer.trimmed();
    return true;
}

void CVNAudioDevice::setupDisplayName() {
    QString n;
    if (m_scopeDefault) {
        if (m_scope == CVNAudioDeviceScopeInput)
            n = localizedString(QStringLiteral("System default audio input"));
        else if (m_scope == CVNAudioDeviceScopeOutput)
            n = localizedString(QStringLiteral("System default audio output"));
    } else {
        n = m_name;
    }
    if (n != m_displayName)
        m_displayName = n;
}

bool CVNAudioDevice::setupNotificationBlocks() {
    auto& hw = AudioHardware::shared();
    // A strong pointer in the callbacks would make the registrations own the device, and the
    // destructor that removes them would never run.
    const std::weak_ptr<CVNAudioDevice> weak = std::static_pointer_cast<CVNAudioDevice>(shared_from_this());
    auto on = [&](uint32_t selector, void (*action)(CVNAudioDevice&)) {
        m_listenerTokens.push_back(hw.addPropertyListener(m_devID, selector, DispatchQueue::main(), [weak, action] {
            if (auto self = weak.lock())
                action(*self);
        }));
    };
    on(kAudioDevicePropertyStreamFormat, [](CVNAudioDevice& d) { d.retrieveStreamFormatAndNotify(true); });
    // One latency event refreshes both figures, since both are read from the same value of the
    // description.
    on(kAudioDevicePropertyLatency, [](CVNAudioDevice& d) {
        d.retrieveStreamLatencyAndNotify(true);
        d.retrieveDeviceLatencyAndNotify(true);
    });
    // Both buffer selectors lead to the same read; if both fire for one change, the second finds
    // the value already stored and stays silent.
    on(kAudioDevicePropertyBufferFrameSize, [](CVNAudioDevice& d) { d.retrieveBufferSizeAndNotify(true); });
    on(kAudioDevicePropertyBufferSize, [](CVNAudioDevice& d) { d.retrieveBufferSizeAndNotify(true); });
    on(kAudioDevicePropertyDeviceHasChanged, [](CVNAudioDevice& d) {
        d.willChangeValueForKey(QStringLiteral("hasChanged"));
        // A counter, not a flag, so every event gives observers a new value.
        ++d.m_hasChanged;
        d.didChangeValueForKey(QStringLiteral("hasChanged"));
    });
    return true;
}

// Returns true for an unchanged value too: the result means that the read worked, not that
// something changed. The will call must come before the assignment and the did call after it, so
// observers can take both old and new value.
template <class T> bool CVNAudioDevice::store(T& field, T value, const char* key, bool notify) {
    if (field == value)
        return true;
    const QString k = QString::fromLatin1(key);
    if (notify)
        willChangeValueForKey(k);
    field = value;
    if (notify)
        didChangeValueForKey(k);
    return true;
}

bool CVNAudioDevice::retrieveDeviceVolumeAndNotify(bool notify) {
    // No per-element volume scalars on this platform: every element reads as 1.0.
    QStringList changed;
    // The changed keys are collected before the assignment, which would erase the difference. The
    // first call moves all three from -1 to 1.0; later calls find nothing to announce.
    if (m_volumeLeft != 1.0f)
        changed << QStringLiteral("volumeLeft");
    if (m_volumeRight != 1.0f)
        changed << QStringLiteral("volumeRight");
    if (m_volumeMaster != 1.0f)
        changed << QStringLiteral("volumeMaster");
    if (notify)
        for (const auto& k : changed)
            willChangeValueForKey(k);
    m_volumeLeft = m_volumeRight = m_volumeMaster = 1.0f;
    if (notify)
        for (const auto& k : changed)
            didChangeValueForKey(k);
    return true;
}

bool CVNAudioDevice::retrieveBufferSizeAndNotify(bool notify) {
    AudioDeviceDescription d;
    if (!read(&d, "get Buffer size frames"))
        return false;
    return store(m_bufferSizeFrames, d.bufferFrames, "bufferSizeFrames", notify);
}

bool CVNAudioDevice::retrieveDeviceLatencyAndNotify(bool notify) {
    AudioDeviceDescription d;
    if (!read(&d, "get Audio Object latency"))
        return false;
    return store(m_latency, d.latency(isInput()), "latency", notify);
}

bool CVNAudioDevice::retrieveStreamLatencyAndNotify(bool notify) {
    AudioDeviceDescription d;
    if (!read(&d, "get Audio Object stream latency"))
        return false;
    return store(m_streamLatency, d.latency(isInput()), "streamLatency", notify);
}

bool CVNAudioDevice::retrieveStreamFormatAndNotify(bool notify) {
    AudioDeviceDescription d;
    if (!read(&d, "get audio stream format"))
        return false;
    AudioStreamBasicDescription f;
    cvnFillLinearPCMFormat(&f, 4, m_channels,
                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
                           d.sampleRate);
    // Non-interleaved buffers carry one channel each, so a frame is one 4-byte float whatever the
    // channel count: 4 for stereo, not 8.
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    // Compares the whole structure, so a change in any field counts, not just the sample rate.
    if (std::memcmp(&f, &m_format, sizeof f) == 0)
        return true;
    if (notify)
        willChangeValueForKey(QStringLiteral("format"));
    m_format = f;
    if (notify)
        didChangeValueForKey(QStringLiteral("format"));
    return true;
}

void CVNAudioDevice::setBufferSizeFrames(uint32_t frames) {
    uint32_t f = frames;
    bool clamped = false;
    // With a range of 64 to 4096, a request for 16 becomes 64 and one for 8192 becomes 4096; both
    // count as clamped even if the device accepts them.
    if (double(f) < m_bufferSizeRange.first) {
        f = uint32_t(m_bufferSizeRange.first);
        clamped = true;
    } else if (double(f) > m_bufferSizeRange.second) {
        f = uint32_t(m_bufferSizeRange.second);
        clamped = true;
    }
    // An accepted, unclamped size is not stored here; the buffer size listener picks it up from
    // the hardware.
    const bool ok = cvnCheckStatus(AudioHardware::shared().setBufferFrameSize(m_devID, f), "%s: set buffer size to %lu",
                                   m_displayName.toUtf8().constData(), (unsigned long)f);
    if (!ok || clamped) {
        // Observers always learn the size actually in force.
        m_bufferSizeFrames = 0;
        // The field was zeroed so that store() sees a difference and notifies even when the device
        // kept its old size. Without that, a control showing the refused number would not be
        // corrected.
        retrieveBufferSizeAndNotify(true);
    }
}
