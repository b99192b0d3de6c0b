/*
 * Checks audio devices and the device manager against a fake audio backend, without real hardware.
 * The tests plug, unplug or alter fake devices, call drainMain() so that the change is taken in,
 * and then read the devices or the manager's lists and selection. The user's choice lives in the
 * shared user defaults as a device UID, separately from the device now selected, and much of the
 * code checks how the two part and meet again. Stored values have to be in place before the
 * manager is made, because it takes up the stored choice in init().
 */
#include "GraphFixtures.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

using namespace vtest::graph;
using platform::FakeAudioBackend;

namespace {

// Removes both stored choices before a test makes its manager. The defaults are shared by the
// whole process, so a UID left by an earlier test would otherwise decide the first selection.
struct ManagerRig : FakeHardware {
    ManagerRig() {
        platform::UserDefaults::standard().removeObject(kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
        platform::UserDefaults::standard().removeObject(kCVNAudioDeviceManagerUserSelectedInputDeviceUIDKey);
    }
    // Keeps the list's order, so comparing the result checks positions as well as members.
    // Positions matter because devices are selected by index.
    QStringList uids(const CVNAudioDeviceManager::DeviceList& list) const {
        QStringList out;
        for (const auto& d : list)
            out << d->UID();
        return out;
    }
};

// Reads the defaults directly and not through the manager, so a test sees what was really stored
// and not just what the manager remembers.
QString storedOutputUID() {
    return platform::UserDefaults::standard().stringForKey(kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
}

} // namespace

// The headset serves both scopes, with two output channels and one input channel, so one device ID
// yields two distinct device objects. The speakers have no input and give none for that scope.
TEST(CVNAudioDevice, PropertiesIdentityAndBufferSizes) {
    FakeHardware hw;
    auto out = CVNAudioDevice::audioDeviceWithID(kHeadset, CVNAudioDeviceScopeOutput);
    auto in = CVNAudioDevice::audioDeviceWithID(kHeadset, CVNAudioDeviceScopeInput);
    ASSERT_TRUE(out && in);
    EXPECT_EQ(out->channels(), 2u);
    EXPECT_EQ(in->channels(), 1u);
    EXPECT_EQ(out->UID(), QStringLiteral("Headset"));
    EXPECT_EQ(out->displayName(), QStringLiteral("Headset"));
    EXPECT_FALSE(out->isEqual(*in)); // same UID, other scope
    EXPECT_TRUE(out->isEqualToString(QStringLiteral("Headset")));
    // No streams in that scope, or no such device: no object.
    EXPECT_FALSE(CVNAudioDevice::audioDeviceWithID(kSpeakers, CVNAudioDeviceScopeInput));
    EXPECT_FALSE(CVNAudioDevice::audioDeviceWithID(0x999, CVNAudioDeviceScopeOutput));
    // No data sources nor volume scalars here.
    EXPECT_EQ(out->dataSourceID(), CVNAudioDevice::kNoDataSource);
    EXPECT_TRUE(out->dataSourceNames().isEmpty());
    EXPECT_EQ(out->volumeMaster(), 1.0f);
    EXPECT_EQ(out->volumeLeft(), 1.0f);

    auto pseudo = CVNAudioDevice::defaultAudioDeviceForScope(CVNAudioDeviceScopeOutput);
    ASSERT_TRUE(pseudo);
    // The pseudo-device has a fixed UID of its own, while devID() gives the real device behind it.
    // The string is compared letter for letter and is also what gets stored when the system
    // default is chosen.
    EXPECT_EQ(pseudo->UID(), QStringLiteral("CVNAudioDeviceSytemDefault"));
    EXPECT_EQ(pseudo->displayName(), QStringLiteral("System default audio output"));
    EXPECT_EQ(pseudo->devID(), kSpeakers);
    // The first argument false means the output side. The pseudo-device made earlier still stands
    // for the speakers, so it differs from one made now, though both carry the same UID.
    hw.fake->setDefaultDevice(false, kHeadset);
    auto moved = CVNAudioDevice::defaultAudioDeviceForScope(CVNAudioDeviceScopeOutput);
    EXPECT_FALSE(moved->isEqual(*pseudo)); // pseudo-devices compare by the device they stand for
    EXPECT_TRUE(moved->isEqual(*CVNAudioDevice::defaultAudioDeviceForScope(CVNAudioDeviceScopeOutput)));

    // Clamped to the range (32..2048) and read back; an outside change is announced from the listener.
    out->setBufferSizeFrames(8192);
    drainMain();
    EXPECT_EQ(out->bufferSizeFrames(), 2048u);
    // 333 lies within the range and differs from the 2048 just set, so reading it back shows that
    // the device took in the outside change.
    hw.fake->changeBufferFramesExternally(kHeadset, 333);
    drainMain();
    EXPECT_EQ(out->bufferSizeFrames(), 333u);
    hw.fake->setLatency(kHeadset, false, 441);
    drainMain();
    EXPECT_EQ(out->latency(), 441u);
    // A refused size: the size in force is read back.
    hw.fake->setRefusesBufferSizes(kHeadset, true);
    // Nothing is drained between this call and the check, so the setter itself must have settled
    // on the true size when it returns. That is 333, left by the outside change above, and not the
    // 512 asked for.
    out->setBufferSizeFrames(512);
    EXPECT_EQ(out->bufferSizeFrames(), 333u);
}

// Each list holds the pseudo-device first and then the devices with streams in that scope. The
// headset therefore appears in both, the speakers only among outputs and the microphone only among
// inputs.
TEST(CVNAudioDeviceManager, ListsStartWithTheSystemDefault) {
    ManagerRig rig;
    auto m = CVNAudioDeviceManager::init();
    EXPECT_EQ(rig.uids(m->outputDevices()),
              (QStringList{QStringLiteral("CVNAudioDeviceSytemDefault"), QStringLiteral("Speakers"),
                           QStringLiteral("Headset")}));
    EXPECT_EQ(rig.uids(m->inputDevices()),
              (QStringList{QStringLiteral("CVNAudioDeviceSytemDefault"), QStringLiteral("Headset"),
                           QStringLiteral("Mic")}));
    // No stored choice: the pseudo-devices.
    EXPECT_EQ(m->selectedOutputDeviceIndex(), 0u);
    EXPECT_TRUE(m->selectedOutputDevice()->scopeDefault());
    EXPECT_TRUE(m->selectedInputDevice()->scopeDefault());
    EXPECT_TRUE(m->userSelectedOutputDeviceUID().isNull());
    // A rebuild that changes nothing keeps the objects and the selection.
    const auto before = m->outputDevices();
    const auto selected = m->selectedOutputDevice();
    m->updateDeviceLists();
    EXPECT_EQ(m->outputDevices(), before);
    EXPECT_EQ(m->selectedOutputDevice(), selected);
}

TEST(CVNAudioDeviceManager, ChoicesByPositionAreStoredByUID) {
    ManagerRig rig;
    auto m = CVNAudioDeviceManager::init();
    struct Case {
        uint64_t index;
        uint64_t selected;
        const char* stored;
    };
    // Beyond the list: position 0, the system default.
    for (const Case& c : {Case{2, 2, "Headset"}, Case{1, 1, "Speakers"}, Case{7, 0, "CVNAudioDeviceSytemDefault"}}) {
        m->setSelectedOutputDeviceIndex(c.index);
        EXPECT_EQ(m->selectedOutputDeviceIndex(), c.selected) << c.index;
        EXPECT_EQ(m->userSelectedOutputDeviceUID(), QString::fromLatin1(c.stored));
        EXPECT_EQ(storedOutputUID(), QString::fromLatin1(c.stored));
    }
    // The selected index again does nothing, even when the stored UID differs.
    m->setUserSelectedOutputDeviceUID(QStringLiteral("Elsewhere"));
    // "Elsewhere" is no listed device, so the selection is still position 0. Had this call stored
    // anything, the pseudo-device's UID would have replaced "Elsewhere".
    m->setSelectedOutputDeviceIndex(0);
    EXPECT_EQ(storedOutputUID(), QStringLiteral("Elsewhere"));
    // Clearing the choice removes the key.
    m->setUserSelectedOutputDeviceUID(QString());
    // Asks whether the key exists, since reading the string alone might not tell a removed key
    // from an empty value.
    EXPECT_FALSE(platform::UserDefaults::standard().containsStoredKey(
        kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey));
}

TEST(CVNAudioDeviceManager, AStoredDeviceThatIsAbsentGivesTheDefaultUntilItReturns) {
    ManagerRig rig;
    // Stored before the manager is made, as if left by an earlier run with the device attached.
    platform::UserDefaults::standard().setObject(QStringLiteral("USB Interface"),
                                                 kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
    auto m = CVNAudioDeviceManager::init();
    EXPECT_EQ(m->userSelectedOutputDeviceUID(), QStringLiteral("USB Interface"));
    EXPECT_TRUE(m->selectedOutputDevice()->scopeDefault());
    EXPECT_EQ(storedOutputUID(), QStringLiteral("USB Interface")); // kept while absent

    rig.fake->plug(FakeAudioBackend::device(0x400, QStringLiteral("USB Interface"), 2, 2));
    drainMain();
    ASSERT_TRUE(m->selectedOutputDevice());
    EXPECT_EQ(m->selectedOutputDevice()->UID(), QStringLiteral("USB Interface"));
    // The returning device comes last: the system default is 0, Speakers 1, Headset 2 and the new
    // one 3.
    EXPECT_EQ(m->selectedOutputDeviceIndex(), 3u);

    rig.fake->unplug(0x400);
    drainMain();
    // Falling back changes only the selection. The stored UID must survive, as it is what lets the
    // device be picked again when it is plugged in.
    EXPECT_TRUE(m->selectedOutputDevice()->scopeDefault());
    EXPECT_EQ(storedOutputUID(), QStringLiteral("USB Interface"));

    // The system default moves: a new pseudo-device stands for it and is selected.
    const auto pseudo = m->selectedOutputDevice();
    rig.fake->setDefaultDevice(false, kHeadset);
    drainMain();
    EXPECT_NE(m->selectedOutputDevice(), pseudo);
    EXPECT_EQ(m->selectedOutputDevice()->devID(), kHeadset);
}

TEST(CVNAudioDeviceManager, AFailedDeviceListLeavesBothListsEmpty) {
    ManagerRig rig;
    // Every fake device goes before the manager is made. The list is then wholly empty, without
    // even the pseudo-device that otherwise comes first.
    rig.fake->unplug(kSpeakers);
    rig.fake->unplug(kHeadset);
    rig.fake->unplug(kMic);
    drainMain();
    auto m = CVNAudioDeviceManager::init();
    EXPECT_TRUE(m->outputDevices().isEmpty());
    EXPECT_FALSE(m->selectedOutputDevice());
    // Position 0 would mean the system default, so having no selection needs a value of its own.
    EXPECT_EQ(m->selectedOutputDeviceIndex(), CVNAudioDeviceManager::kNotFound);
    m->setSelectedOutputDeviceIndex(0); // nothing to choose
    EXPECT_FALSE(m->selectedOutputDevice());
}
