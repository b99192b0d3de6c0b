/*
 * Runs the preferences window and two of its panes inside the test process and checks what a user
 * would see: tab titles, icons, tooltips, device lists and latency choices. The base fixture
 * installs stub pane services before a test and removes them afterwards. The device fixture builds
 * on it with a fake audio backend, then a device manager, then the pane that shows the manager's
 * devices. Device changes do not reach the pane at once, so the tests drain the main queue or run
 * the main loop before they read its lists.
 */
#include "app/MacAudioDevicePrefsViewController.h"
#include "app/MacPlaybackSettingsViewController.h"
#include "app/PreferencesWindowController.h"

#include "audio/CVNAudioDeviceManager.h"
#include "platform/appkit/RestorationState.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/FakeAudioBackend.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/toolkit/CVNPaneServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QAction>
#include <QImage>
#include <QRadioButton>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

using platform::FakeAudioBackend;

// Answers every request with an empty pointer or false, so the panes under test have to work with
// no song, player or configuration behind them.
class NoServices : public CVNPaneServices {
public:
    platform::ObjectPtr appController() override { return {}; }
    platform::ObjectPtr audioPlaybackController() override { return {}; }
    std::shared_ptr<CVNMediaController> cvnMediaController() override { return {}; }
    std::shared_ptr<CVNConfigData> configData() override { return {}; }
    platform::ManagedObjectContextPtr managedObjectContext() override { return {}; }
    platform::ObjectPtr currentItemLocalData() override { return {}; }
    bool equalizationEnabled() override { return false; }
};

// Empties the main dispatch queue first, then gives the main loop 5 ms, so that events posted by
// the queued work can also be handled before the test reads the result.
void drain() {
    platform::DispatchQueue::drainMainQueue();
    vtest::runMainLoopFor(std::chrono::milliseconds(5));
}

// Returns a copy of the texts in row order. A list taken earlier therefore keeps its contents when
// devices come and go.
QStringList itemsOf(QComboBox* box) {
    QStringList items;
    for (int k = 0; k < box->count(); ++k)
        items << box->itemText(k);
    return items;
}

struct PreferencesTest : ::testing::Test {
    void SetUp() override { CVNPaneServices::install(std::make_shared<NoServices>()); }
    void TearDown() override {
        // The restoration store is shared by the whole process, so it is cleared here to keep one
        // test's window state out of the next.
        appkit::RestorationStore::shared().clear();
        CVNPaneServices::install(nullptr);
    }
};

TEST_F(PreferencesTest, TheWindowOpensOnPlaybackAndReopensOnTheLastTab) {
    // Declared outside the block so that the values outlive the first controller, which is
    // destroyed before its successor is made.
    QVariantMap saved;
    {
        PreferencesWindowController prefs;
        prefs.showWindow();
        EXPECT_EQ(prefs.window()->windowTitle(), QStringLiteral("Playback"));
        EXPECT_EQ(prefs.selectedTabIdentifier(), QStringLiteral("playback"));
        EXPECT_EQ(prefs.shownTab(), PreferencesWindowController::Playback);
        // Every tab, by its show operation and by its identifier; the Defaults pair shares one identifier.
        for (int k = 0; k < PreferencesWindowController::TabCount; ++k) {
            const auto tab = PreferencesWindowController::Tab(k);
            SCOPED_TRACE(PreferencesWindowController::titleOfTab(tab).toStdString());
            prefs.selectTab(tab);
            EXPECT_EQ(prefs.shownTab(), k);
            EXPECT_EQ(prefs.window()->windowTitle(), PreferencesWindowController::titleOfTab(tab));
            EXPECT_EQ(prefs.selectedTabIdentifier(), PreferencesWindowController::identifierOfTab(tab));
            EXPECT_TRUE(prefs.paneOfTab(tab)->view()->isVisible()) << "the tab's pane is installed";
        }
        prefs.setSelectedTabIdentifier(QStringLiteral("defaults"));
        EXPECT_EQ(prefs.shownTab(), PreferencesWindowController::Defaults);
        // Defaults is showing at this point, so an ignored identifier must leave Defaults in
        // place.
        prefs.setSelectedTabIdentifier(QStringLiteral("an identifier of another version"));
        EXPECT_EQ(prefs.shownTab(), PreferencesWindowController::Defaults) << "an unknown tab changes nothing";
        // MIDI differs from the Playback tab a new window opens on, so the check after the restore
        // cannot pass by default.
        prefs.showMidi();
        for (const QString& key : prefs.restorableStateKeyPaths())
            saved.insert(key, prefs.restorableValue(key));
    }
    // The whole map is compared: one key, holding the tab's identifier as text. An extra
    // restorable key would fail here too.
    EXPECT_EQ(saved, (QVariantMap{{QStringLiteral("selectedTabIdentifier"), QStringLiteral("midi")}}));
    PreferencesWindowController next;
    // showWindow is not called on this controller, so its tab and title have to follow from the
    // restored value alone.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        next.restoreValue(it.key(), it.value());
    EXPECT_EQ(next.shownTab(), PreferencesWindowController::Midi) << "after a relaunch the window shows MIDI";
    EXPECT_EQ(next.window()->windowTitle(), QStringLiteral("MIDI"));
}

// Every tab of the toolbar shows an icon of its own, drawn (not blank) and unlike any other tab's.
TEST_F(PreferencesTest, EveryTabHasAnIconOfItsOwn) {
    PreferencesWindowController prefs;
    prefs.showWindow();
    QList<QImage> drawn;
    for (int k = 0; k < PreferencesWindowController::TabCount; ++k) {
        const QString id = PreferencesWindowController::identifierOfTab(PreferencesWindowController::Tab(k));
        SCOPED_TRACE(id.toStdString());
        // Toolbar actions are found by object name, the tab's identifier plus a suffix: "playback"
        // gives "playbackToolbarItem".
        auto* item = prefs.window()->findChild<QAction*>(id + QStringLiteral("ToolbarItem"));
        ASSERT_TRUE(item);
        ASSERT_FALSE(item->icon().isNull());
        // A fixed device pixel ratio of 1.0 keeps the image size independent of the screen the
        // test runs on.
        const QImage image = item->icon().pixmap(QSize(24, 24), 1.0).toImage();
        // Counts the pixels that are more than half opaque. A 24 by 24 image has 576 pixels, and
        // at least 13 of them must count.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(inked, 12) << "the icon draws something";
        // QImage compares by content. The check comes before the append, since an image already in
        // the list would match itself.
        EXPECT_FALSE(drawn.contains(image)) << "the icon is another tab's";
        drawn.append(image);
    }
}

TEST_F(PreferencesTest, ThePlaybackPaneCarriesItsTextsAndTooltips) {
    auto pane = std::make_shared<MacPlaybackSettingsViewController>();
    // Called for its effect, with the result dropped: the view is requested before the controls
    // are read.
    pane->view();
    EXPECT_EQ(pane->title(), QStringLiteral("Playback"));
    EXPECT_EQ(pane->regularPlaybackCell()->text(), QStringLiteral("Regular Playback"));
    EXPECT_EQ(pane->playlistRepeatCell()->text(), QStringLiteral("Playlist Repeat"));
    EXPECT_EQ(pane->playlistRepeatCell()->toolTip(),
              QStringLiteral("Enable to continue playback at the first song when the end of a playlist is reached."));
    EXPECT_EQ(pane->stopAtEndOfTrackCell()->toolTip(),
              QStringLiteral("Enable to stop playback when the end of a track is reached."));
    EXPECT_EQ(pane->saveLastPlayedPositionButton()->text(), QStringLiteral("Save Last Played Position"));
    EXPECT_EQ(pane->saveLastPlayedPositionButton()->toolTip(),
              QStringLiteral("Enable to resume playback at the last position played in a track."));
}

struct DevicePaneTest : PreferencesTest {
    static constexpr platform::AudioObjectID kSpeakers = 0x100, kHeadset = 0x200, kInterface = 0x300;
    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    CVNAudioDeviceManager::Ptr manager;
    std::shared_ptr<MacAudioDevicePrefsViewController> pane;

    // The order matters: stored choices are removed and the fake backend is filled and installed
    // before the manager is created, so the manager starts from these two devices and their
    // defaults.
    void SetUp() override {
        PreferencesTest::SetUp();
        platform::UserDefaults::standard().removeObject(kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
        platform::UserDefaults::standard().removeObject(kCVNAudioDeviceManagerUserSelectedInputDeviceUIDKey);
        // The numbers after the name are input channels, output channels, and the smallest and
        // largest buffer size in frames. With no inputs, the speakers appear only in the output
        // list.
        fake->plug(FakeAudioBackend::device(kSpeakers, QStringLiteral("Speakers"), 0, 2, 14, 4096));
        fake->plug(FakeAudioBackend::device(kHeadset, QStringLiteral("Headset"), 1, 2, 256, 4096));
        // The flag picks the direction: false sets the default output, true the default input.
        fake->setDefaultDevice(false, kSpeakers);
        fake->setDefaultDevice(true, kHeadset);
        platform::AudioHardware::shared().setBackend(fake);
        drain();
        manager = CVNAudioDeviceManager::init();
        pane = std::make_shared<MacAudioDevicePrefsViewController>();
        pane->setAudioDeviceManager(manager);
        pane->view()->show();
        drain();
    }
    void TearDown() override {
        // The pane goes before the manager it uses, and both are released before the backend is
        // replaced.
        pane.reset();
        manager.reset();
        // The hardware object is shared, so an empty backend takes over and this test's devices do
        // not carry on into later ones.
        platform::AudioHardware::shared().setBackend(std::make_shared<FakeAudioBackend>());
        drain();
        PreferencesTest::TearDown();
    }
};

TEST_F(DevicePaneTest, TheListsFollowDevicesPluggedInAndRemovedWhileThePaneShows) {
    QComboBox* outputs = pane->outputDevicePopup();
    QComboBox* inputs = pane->inputDevicePopup();
    const QStringList before = itemsOf(outputs);
    EXPECT_EQ(before.size(), 3) << "the system default, then the speakers and the headset";
    EXPECT_TRUE(before.contains(QStringLiteral("Speakers")));
    EXPECT_EQ(itemsOf(inputs).size(), 2) << "the system default and the headset";
    EXPECT_EQ(outputs->currentIndex(), 0) << "the system default is chosen";
    EXPECT_DOUBLE_EQ(pane->inputDeviceNamesSpacing(), MacAudioDevicePrefsViewController::kInputNamesPlain);
    EXPECT_DOUBLE_EQ(pane->outputDeviceNamesSpacing(), MacAudioDevicePrefsViewController::kOutputNamesPlain);

    fake->plug(FakeAudioBackend::device(kInterface, QStringLiteral("USB Interface"), 2, 2, 64, 2048));
    // Waits for the change to arrive rather than assuming a delay. The interface has two inputs
    // and two outputs, so it belongs in both lists.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return itemsOf(outputs).contains(QStringLiteral("USB Interface")); }));
    EXPECT_TRUE(itemsOf(inputs).contains(QStringLiteral("USB Interface")));

    // Choosing it in the pane selects it in the manager, and the chooser keeps it when the lists change.
    const int at = int(itemsOf(outputs).indexOf(QStringLiteral("USB Interface")));
    outputs->setCurrentIndex(at);
    // Changing the index in code does not make a QComboBox emit activated, which reports a user's
    // choice, so the signal is sent by hand.
    emit outputs->activated(at);
    drain();
    ASSERT_TRUE(manager->selectedOutputDevice());
    // The fake device reports the name it was created with as its UID.
    EXPECT_EQ(manager->selectedOutputDevice()->UID(), QStringLiteral("USB Interface"));
    EXPECT_EQ(pane->selectedOutputDevice(), manager->selectedOutputDevice());

    fake->unplug(kInterface);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !itemsOf(outputs).contains(QStringLiteral("USB Interface")); }));
    EXPECT_FALSE(itemsOf(inputs).contains(QStringLiteral("USB Interface")));
    EXPECT_EQ(outputs->currentIndex(), 0) << "the system default stands in while the chosen device is away";
    EXPECT_TRUE(pane->selectedOutputDevice()->scopeDefault());
}

TEST_F(DevicePaneTest, OnlyLatenciesWithinTheInputDevicesBufferSizesCanBeChosen) {
    // The headset's buffers go from 256 to 4096 frames: the low choice (128 frames) does not fit.
    const int index = int(itemsOf(pane->inputDevicePopup()).indexOf(QStringLiteral("Headset")));
    // indexOf gives -1 for a missing entry, which must not be passed on as a row.
    ASSERT_GE(index, 0);
    emit pane->inputDevicePopup()->activated(index);
    drain();
    // The latency answers below depend on the selected input device, so the test stops here unless
    // that is the headset.
    ASSERT_EQ(pane->selectedInputDevice()->UID(), QStringLiteral("Headset"));
    EXPECT_FALSE(pane->latencyChoiceSupported(0));
    EXPECT_TRUE(pane->latencyChoiceSupported(1));
    EXPECT_TRUE(pane->latencyChoiceSupported(2));
}

} // namespace
