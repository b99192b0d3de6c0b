/*
 * Keeps the input and output device lists in step with the audio hardware and resolves which
 * device is selected in each. Hardware changes arrive on the main queue and run updateDeviceLists,
 * which builds fresh lists, hands them to setDevicesInput to be merged into the live ones, and
 * ends in updateSelectedDevices, which looks up the remembered UID. Input and output share one
 * implementation through Side, a bundle of references to one direction's fields and key names. A
 * choice by index runs the other way: it sets the device and then stores its UID in the user
 * defaults. No lock guards this state.
 */
#include "audio/CVNAudioDeviceManager.h"

#include "audio/CVNAudioUtilities.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;

// The stored choice is found by this text, so changing it makes loadUserDefaults miss choices that
// were saved before.
const QString kCVNAudioDeviceManagerUserSelectedInputDeviceUIDKey =
    QStringLiteral("CVNAudioDeviceManagerUserSelectedInputDeviceUID");
const QString kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey =
    QStringLiteral("CVNAudioDeviceManagerUserSelectedOutputDeviceUID");

namespace {

// Wraps the pointer as the base ObjectPtr, so that code reading the property needs no knowledge of
// the device type.
QVariant deviceVariant(const CVNAudioDevice::Ptr& d) {
    return QVariant::fromValue<ObjectPtr>(d);
}

QVariant listVariant(const CVNAudioDeviceManager::DeviceList& list) {
    QVariantList out;
    for (const auto& d : list)
        out << deviceVariant(d);
    return out;
}

// Compares with isEqual, so two objects that describe the same device match. QList::indexOf, used
// in setSelected, compares the pointers instead.
qsizetype indexOf(const CVNAudioDeviceManager::DeviceList& list, const CVNAudioDevice& d) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i]->isEqual(d))
            return i;
    return -1;
}

} // namespace

// One direction's fields by reference, with the property and defaults keys that belong to them. It
// refers into the manager, so it is built by side() for a single call and must not outlive the
// manager.
struct CVNAudioDeviceManager::Side {
    DeviceList& live;
    DeviceList& copy;
    CVNAudioDevice::Ptr& selected;
    uint64_t& index;
    QString& uid;
    const char* listKey;
    const char* selectedKey;
    const char* indexKey;
    const char* uidKey;
    const QString& defaultsKey;
};

const ClassInfo& CVNAudioDeviceManager::staticClassInfo() {
    using M = CVNAudioDeviceManager;
    // Built once, on the first call, and shared by all instances from then on.
    static const ClassInfo info = [] {
        ClassInfoBuilder<M> b(QStringLiteral("CVNAudioDeviceManager"), Object::staticClassInfo());
        b.computed(QStringLiteral("inputDevices"), [](const M& m) { return listVariant(m.inputDevices()); })
            .computed(QStringLiteral("outputDevices"), [](const M& m) { return listVariant(m.outputDevices()); })
            .computed(QStringLiteral("selectedInputDevice"),
                      [](const M& m) { return deviceVariant(m.selectedInputDevice()); })
            .computed(QStringLiteral("selectedOutputDevice"),
                      [](const M& m) { return deviceVariant(m.selectedOutputDevice()); })
            .computed(QStringLiteral("selectedInputDeviceIndex"),
                      [](const M& m) { return QVariant::fromValue<qulonglong>(m.selectedInputDeviceIndex()); })
            .computed(QStringLiteral("selectedOutputDeviceIndex"),
                      [](const M& m) { return QVariant::fromValue<qulonglong>(m.selectedOutputDeviceIndex()); })
            .readonly(QStringLiteral("userSelectedInputDeviceUID"), &M::userSelectedInputDeviceUID)
            .readonly(QStringLiteral("userSelectedOutputDeviceUID"), &M::userSelectedOutputDeviceUID);
        // The setters bracket changes to these keys with willChangeValueForKey and
        // didChangeValueForKey themselves, so a new code path that changes one of the fields must
        // do the same or observers miss it.
        for (const char* key : {"userSelectedInputDeviceUID", "userSelectedOutputDeviceUID", "selectedInputDeviceIndex",
                                "selectedOutputDeviceIndex", "selectedInputDevice", "selectedOutputDevice",
                                "inputDevices", "outputDevices"})
            b.manual(QString::fromLatin1(key));
        return b.build();
    }();
    return info;
}

CVNAudioDeviceManager::CVNAudioDeviceManager(Private) {}

// Drops the hardware listeners by the tokens that setupNotificationBlocks collected.
CVNAudioDeviceManager::~CVNAudioDeviceManager() {
    for (uint64_t token : m_listenerTokens)
        AudioHardware::shared().removePropertyListener(token);
}

// The order matters: the stored UIDs must be loaded before the first list update, which uses them
// to pick the devices. The listeners come last and cannot move into the constructor, because
// shared_from_this needs an owning shared_ptr.
CVNAudioDeviceManager::Ptr CVNAudioDeviceManager::init() {
    auto m = std::make_shared<CVNAudioDeviceManager>(Private{});
    m->loadUserDefaults();
    m->updateDeviceLists();
    m->setupNotificationBlocks();
    return m;
}

// The initializers are positional, so their order must follow the members of Side exactly.
// Swapping two of the same type would compile and mix up the fields.
CVNAudioDeviceManager::Side CVNAudioDeviceManager::side(bool input) {
    if (input)
        return {m_inputDeviceSet,
                m_inputDevices,
                m_selectedInputDevice,
                m_selectedInputDeviceIndex,
                m_userSelectedInputDeviceUID,
                "inputDevices",
                "selectedInputDevice",
                "selectedInputDeviceIndex",
                "userSelectedInputDeviceUID",
                kCVNAudioDeviceManagerUserSelectedInputDeviceUIDKey};
    return {m_outputDeviceSet,
            m_outputDevices,
            m_selectedOutputDevice,
            m_selectedOutputDeviceIndex,
            m_userSelectedOutputDeviceUID,
            "outputDevices",
            "selectedOutputDevice",
            "selectedOutputDeviceIndex",
            "userSelectedOutputDeviceUID",
            kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey};
}

void CVNAudioDeviceManager::loadUserDefaults() {
    auto& defaults = UserDefaults::standard();
    for (bool input : {true, false}) {
        Side s = side(input);
        const QString k = QString::fromLatin1(s.uidKey);
        willChangeValueForKey(k);
        // A missing key gives a null string, which means that no choice was made. The field is
        // written directly instead of through setUserSelectedUID, so loading does not write back
        // to the defaults.
        s.uid = defaults.containsStoredKey(s.defaultsKey) ? defaults.stringForKey(s.defaultsKey) : QString();
        didChangeValueForKey(k);
    }
}

// Builds both lists from scratch and lets setDevicesInput work out what changed. If the hardware
// query fails, both fresh lists stay empty, which empties the live lists and clears the selection.
void CVNAudioDeviceManager::updateDeviceLists() {
    DeviceList inputs, outputs;
    std::vector<AudioObjectID> ids;
    if (cvnCheckStatus(AudioHardware::shared().getDevices(&ids),
                       "AudioObjectGetPropertyData (kAudioHardwarePropertyDevices)")) {
        auto add = [](DeviceList& list, const CVNAudioDevice::Ptr& d) {
            // A set keeps the first of two equal members.
            if (d && indexOf(list, *d) < 0)
                list << d;
        };
        // The default entries go in first, so they head the lists whatever order the hardware
        // reports.
        add(inputs, CVNAudioDevice::defaultAudioDeviceForScope(CVNAudioDeviceScopeInput));
        add(outputs, CVNAudioDevice::defaultAudioDeviceForScope(CVNAudioDeviceScopeOutput));
        // Each ID is tried in both scopes. A null result is dropped by add, so one ID may end up
        // in either list, in both or in neither.
        for (AudioObjectID id : ids) {
            // Devices that stay keep their objects: only new ones are made.
            auto existing = [&](const DeviceList& live, int scope) -> CVNAudioDevice::Ptr {
                // Default entries are passed over, so a hardware ID never reuses the pseudo-device
                // object. The live lists still hold the previous state here, since setDevicesInput
                // installs the new one only after the loop.
                for (const auto& d : live)
                    if (!d->scopeDefault() && d->devID() == id && d->scope() == scope)
                        return d;
                return CVNAudioDevice::audioDeviceWithID(id, scope);
            };
            add(inputs, existing(m_inputDeviceSet, CVNAudioDeviceScopeInput));
            add(outputs, existing(m_outputDeviceSet, CVNAudioDeviceScopeOutput));
        }
    }
    setDevicesInput(inputs, outputs);
}

// Returns whether membership, order or any object differs, comparing by pointer after the merge.
// With live [D, A, B] and a fresh list equal to [D, B, A], next reuses the three old objects,
// differs at position 1 and reports a change; an equal list in the same order reports none.
bool CVNAudioDeviceManager::updateList(DeviceList& live, const DeviceList& fresh) {
    // Members equal to a fresh one keep their old object; the order becomes the fresh order.
    DeviceList next;
    for (const auto& f : fresh) {
        const qsizetype i = indexOf(live, *f);
        next << (i >= 0 ? live[i] : f);
    }
    bool changed = next.size() != live.size();
    for (qsizetype i = 0; !changed && i < next.size(); ++i)
        changed = next[i] != live[i];
    live = next;
    return changed;
}

// The live list is already new when willChangeValueForKey fires, but the copy that inputDevices()
// and outputDevices() return changes between the two calls, so observers can read the old and the
// new value at the right moments.
void CVNAudioDeviceManager::setDevicesInput(const DeviceList& input, const DeviceList& output) {
    for (bool in : {true, false}) {
        Side s = side(in);
        if (updateList(s.live, in ? input : output)) {
            const QString k = QString::fromLatin1(s.listKey);
            willChangeValueForKey(k);
            s.copy = s.live;
            didChangeValueForKey(k);
        }
    }
    // Runs even when neither list changed, and only after both are in place, because it searches
    // the live lists.
    updateSelectedDevices();
}

// Looks for the UID first and falls back to the system default. With [default, A] and the UID of
// an absent B, userSelected becomes null and selected the default. Without a default entry both
// are null. Either out pointer may be null if the caller does not need it.
void CVNAudioDeviceManager::fromDevices(const DeviceList& devices, const QString& uid,
                                        CVNAudioDevice::Ptr* userSelected, CVNAudioDevice::Ptr* selected) {
    CVNAudioDevice::Ptr user, use;
    if (!uid.isNull())
        for (const auto& d : devices)
            if (d->isEqualToString(uid)) {
                user = use = d;
                break;
            }
    if (!use)
        for (const auto& d : devices)
            if (d->isEqualToString(kCVNAudioDeviceSystemDefaultUID)) {
                use = d;
                break;
            }
    if (userSelected)
        *userSelected = user;
    if (selected)
        *selected = use;
}

// Leaves the remembered UIDs alone, so a choice survives while its device is gone and is found
// again once the device is back in the list.
void CVNAudioDeviceManager::updateSelectedDevices() {
    CVNAudioDevice::Ptr in, out;
    fromDevices(m_inputDeviceSet, m_userSelectedInputDeviceUID, nullptr, &in);
    fromDevices(m_outputDeviceSet, m_userSelectedOutputDeviceUID, nullptr, &out);
    setSelectedInputDevice(in);
    setSelectedOutputDevice(out);
}

// Sets the device, then derives its index, without touching the stored UID. Observers of the
// device key are told before the index is updated.
void CVNAudioDeviceManager::setSelected(bool input, const CVNAudioDevice::Ptr& d) {
    Side s = side(input);
    if (d == s.selected)
        return;
    const QString sk = QString::fromLatin1(s.selectedKey), ik = QString::fromLatin1(s.indexKey);
    willChangeValueForKey(sk);
    s.selected = d;
    didChangeValueForKey(sk);
    // Matches by pointer, so the device must be an object from the live list. An equal but
    // separate object, like null, gives kNotFound.
    const qsizetype i = d ? s.live.indexOf(d) : -1;
    willChangeValueForKey(ik);
    s.index = i < 0 ? kNotFound : uint64_t(i);
    didChangeValueForKey(ik);
}

void CVNAudioDeviceManager::setSelectedInputDevice(const CVNAudioDevice::Ptr& d) {
    setSelected(true, d);
}
void CVNAudioDeviceManager::setSelectedOutputDevice(const CVNAudioDevice::Ptr& d) {
    setSelected(false, d);
}

// The path for an explicit choice: unlike setSelected it also remembers the device's UID. Here the
// index is announced before the device.
void CVNAudioDeviceManager::setSelectedIndex(bool input, uint64_t index) {
    Side s = side(input);
    if (index == s.index)
        return;
    // An empty list names no device at any position: nothing to choose.
    if (s.live.isEmpty())
        return;
    // An index past the end selects the first entry: 7 in a list of three becomes 0.
    const uint64_t i = index < uint64_t(s.live.size()) ? index : 0;
    const QString sk = QString::fromLatin1(s.selectedKey), ik = QString::fromLatin1(s.indexKey);
    willChangeValueForKey(ik);
    s.index = i;
    didChangeValueForKey(ik);
    willChangeValueForKey(sk);
    s.selected = s.live[qsizetype(i)];
    didChangeValueForKey(sk);
    setUserSelectedUID(input, s.selected->UID());
}

void CVNAudioDeviceManager::setSelectedInputDeviceIndex(uint64_t i) {
    setSelectedIndex(true, i);
}
void CVNAudioDeviceManager::setSelectedOutputDeviceIndex(uint64_t i) {
    setSelectedIndex(false, i);
}

// Stores the choice and persists it, but does not switch the selected device; that follows at the
// next updateSelectedDevices.
void CVNAudioDeviceManager::setUserSelectedUID(bool input, const QString& uid) {
    Side s = side(input);
    // Qt treats a null and an empty string as equal, so nullness is compared as well; otherwise
    // going from empty to null would be ignored and the stored key would remain.
    if (uid.isNull() == s.uid.isNull() && uid == s.uid)
        return;
    const QString k = QString::fromLatin1(s.uidKey);
    willChangeValueForKey(k);
    s.uid = uid;
    didChangeValueForKey(k);
    setUserDefaultsObject(uid, s.defaultsKey);
}

void CVNAudioDeviceManager::setUserSelectedInputDeviceUID(const QString& uid) {
    setUserSelectedUID(true, uid);
}
void CVNAudioDeviceManager::setUserSelectedOutputDeviceUID(const QString& uid) {
    setUserSelectedUID(false, uid);
}

// Null removes the key, so that the next load again yields null, meaning no choice.
void CVNAudioDeviceManager::setUserDefaultsObject(const QString& value, const QString& key) {
    if (value.isNull())
        UserDefaults::standard().removeObject(key);
    else
        UserDefaults::standard().setObject(value, key);
}

void CVNAudioDeviceManager::setupNotificationBlocks() {
    // The callbacks hold only a weak reference; a strong one would keep the manager alive through
    // its own listeners, and the destructor that removes them would not run.
    const std::weak_ptr<CVNAudioDeviceManager> weak =
        std::static_pointer_cast<CVNAudioDeviceManager>(shared_from_this());
    // Changes of the default devices rebuild the lists too, because the default entries are part
    // of them. Each call registers another set of listeners, so call this once per manager.
    for (uint32_t selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                              kAudioHardwarePropertyDefaultOutputDevice})
        m_listenerTokens.push_back(
            AudioHardware::shared().addPropertyListener(kAudioObjectSystemObject, selector, DispatchQueue::main(), [weak] {
                if (auto self = weak.lock())
                    self->updateDeviceLists();
            }));
}
