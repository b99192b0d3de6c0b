// The menus that change the sound's level and placement and the audio hardware: gain and mix (pan) for the music
// and the line input, the output and input devices, the input latency. Their items travel the responder chain.
#include "app/AppController.h"

#include "app/MainWindowInterface.h"
#include "app/AppWindowControllers.h"
#include "audio/CVNAudioDeviceManager.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModelTypes.h"
#include "model/CVNPlaybackParams.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QMenu>

using namespace VelloraLocalizedStrings;

namespace {
// Hands over no table and a null string, where trTable names the Localizable table and passes the
// key again, so the two helpers are not interchangeable.
QString tr(const QString& key) { return platform::localizedString(key, {}, QString()); }
QString trTable(const QString& key) { return platform::localizedString(key, QStringLiteral("Localizable"), key); }

// Both gain menus format their titles with this one parameter type, so a given level reads the
// same for the music and for the input.
constexpr int kParamTypeMusicGainDb = 8;
// Compared with the playback controller's mode(). The input gain and input mix items are enabled
// only in this mode, and validateMenuItem tests the same number as a bare 2, so the two have to
// change together.
constexpr int kBlendlineMode = 2;

// The action string must match a name registered in registerAudioMenuCommands. The "builtItem"
// property tells the validators there to keep the enabled state set here instead of asking
// validateMenuItem. The menu is made the item's parent, which the latency command relies on to
// find the menu again.
QAction* builtItem(QMenu* menu, const QString& title, const QString& action) {
    auto* item = new QAction(title, menu);
    appkit::MenuValidation::setAction(item, action);
    item->setProperty("builtItem", true);
    menu->addAction(item);
    return item;
}

// The loop walks the list that actions() returned by value, so taking items out of the menu does
// not disturb it. deleteLater keeps an item alive until control is back in the event loop, in case
// its own signal is still being handled.
void clear(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        item->deleteLater();
    }
}

// The Morphcue flags of the current song (none without a song).
uint32_t morphcueFlags(AudioPlaybackController& apc) {
    // Without a song the result stays 0, so no flag counts as set and the menus treat nothing as
    // locked. The block is waited for, which is why it can write to a local by reference.
    const auto song = apc.currentItemLocalData();
    uint32_t flags = 0;
    if (song)
        cvnPerformBlockAndWait(song, [&] { flags = song->morphcueChangedParamFlagsAsBits(); });
    return flags;
}

// Runs f on the parameters and waits, so f may capture locals by reference. updateMixMenu also
// uses it to read. With null parameters f does not run at all, and a value it would have filled
// keeps its default.
template <class F> void writeParams(const std::shared_ptr<CVNPlaybackParams>& params, F&& f) {
    if (params)
        cvnPerformBlockAndWait(params, [&] { f(*params); });
}
} // namespace

// The manager comes from the playback controller and is kept after the first success. While there
// is no playback controller the member stays null and the next call tries again, so callers have
// to check for null.
std::shared_ptr<CVNAudioDeviceManager> AppController::audioDeviceManager() {
    if (!m_audioDeviceManager)
        if (auto apc = audioPlaybackController())
            m_audioDeviceManager = apc->audioDeviceManager();
    return m_audioDeviceManager;
}

// Answers for the current song at the moment of the call: off without a playback controller, and
// off while the song's flags include the file gain. It serves both the opening menu and the step
// commands.
bool AppController::musicGainMenuEnabled() {
    auto apc = audioPlaybackController();
    return apc && !(morphcueFlags(*apc) & CVNPlaybackParamFlagFileGain);
}

// Adds one condition to the music rule: the line input's gain can be changed only in mode 2. The
// null check comes first because both later tests use the controller.
bool AppController::inputGainMenuEnabled() {
    auto apc = audioPlaybackController();
    return apc && apc->mode() == kBlendlineMode && !(morphcueFlags(*apc) & CVNPlaybackParamFlagLineGain);
}

// Fills a gain menu once, when it is still empty, and on later calls refreshes only the enabled
// state. One routine serves both menus, telling them apart by pointer; a menu that is neither is
// left untouched.
void AppController::updateGainMenu(QMenu* menu) {
    if (!m_ui || !menu)
        return;
    const bool music = menu == m_ui->menu(QStringLiteral("musicGainMenu"));
    if (!music && menu != m_ui->menu(QStringLiteral("inputGainMenu")))
        return;
    const bool enabled = music ? musicGainMenuEnabled() : inputGainMenuEnabled();
    if (menu->actions().isEmpty()) {
        for (const double db : CVNPlaybackParams::playbackParamsGainMenuValues()) {
            // The title is formatted from a float, but the exact double goes into the item's data.
            // The command reads the data, so rounding in the title never reaches the stored gain.
            QAction* item = builtItem(
                menu, CVNPlaybackParams::stringForParamType(kParamTypeMusicGainDb, float(db), false, 0, 1, 0),
                music ? QStringLiteral("musicGainMenuItemSelected:") : QStringLiteral("inputGainMenuItemSelected:"));
            item->setData(db);
        }
        menu->addSeparator();
        builtItem(menu, trTable(QStringLiteral("Set Gain...")),
                  music ? QStringLiteral("musicSetGainMenuItemSelected:") : QStringLiteral("inputSetGainMenuItemSelected:"));
        // The step items carry no data: their commands ask the playback controller to raise or
        // lower the gain from where it is now.
        QAction* up = builtItem(menu, increaseGainString(),
                                music ? QStringLiteral("musicGainIncrementMenuItemSelected:")
                                      : QStringLiteral("inputGainIncrementMenuItemSelected:"));
        QAction* down = builtItem(menu, decreaseGainString(),
                                  music ? QStringLiteral("musicGainDecrementMenuItemSelected:")
                                        : QStringLiteral("inputGainDecrementMenuItemSelected:"));
        // Only the music menu gets the keys. If the input items had the same ones in the same
        // window, Qt would find the shortcut ambiguous and trigger neither.
        if (music) {
            // The bare keys step the music gain.
            up->setShortcut(QKeySequence(Qt::Key_Plus));
            down->setShortcut(QKeySequence(Qt::Key_Minus));
            up->setShortcutContext(Qt::WindowShortcut);
            down->setShortcutContext(Qt::WindowShortcut);
        }
    }
    // One state covers the whole menu, since a locked gain blocks the presets, the sheet and the
    // steps alike.
    for (QAction* item : menu->actions())
        item->setEnabled(enabled);
}

// Works like updateGainMenu, but the items do not share one state: the pan mode, the pan values
// and the blendline item each follow their own rule. Without a playback controller the menu stays
// as it was, because the pan modes come from there.
void AppController::updateMixMenu(QMenu* menu) {
    auto apc = audioPlaybackController();
    if (!m_ui || !menu || !apc)
        return;
    const bool music = menu == m_ui->menu(QStringLiteral("musicMixMenu"));
    if (!music && menu != m_ui->menu(QStringLiteral("inputMixMenu")))
        return;
    if (menu->actions().isEmpty()) {
        builtItem(menu, tr(QStringLiteral("Center")), QStringLiteral("centerMenuItemSelected:"));
        builtItem(menu, tr(QStringLiteral("Left")), QStringLiteral("leftMenuItemSelected:"));
        builtItem(menu, tr(QStringLiteral("Right")), QStringLiteral("rightMenuItemSelected:"));
        // The sheet needs a different key path for each target, so this item has two actions,
        // while Center, Left, Right and the pan modes use the same action in both menus.
        builtItem(menu, tr(QStringLiteral("Set Pan...")),
                  music ? QStringLiteral("setMediaFilePanItemSelected:") : QStringLiteral("setLineInputPanItemSelected:"));
        menu->addSeparator();
        const QVariantList modes = apc->panModes();
        for (qsizetype i = 0; i < modes.size(); ++i) {
            QAction* item = builtItem(menu, modes[i].toMap().value(QStringLiteral("name")).toString(),
                                      QStringLiteral("panModeMenuItemSelected:"));
            // The tag is the mode's position in panModes() and also the enum value that is
            // compared and stored. The third mode has tag 2, is checked when the parameters return
            // 2, and writes 2 when chosen. Reordering the list would change what a stored number
            // selects.
            appkit::MenuValidation::setTag(item, int(i));
            item->setCheckable(true);
        }
        // The shared actions cannot tell which menu they came from, so each item carries its menu
        // as data. setMixPanValueForMenuItem and the pan mode command compare that pointer to
        // choose between the file's and the line's parameters.
        for (QAction* item : menu->actions())
            item->setData(QVariant::fromValue<QObject*>(menu));
    }
    // Without parameters this stays 0, so the first mode is shown as checked.
    int panMode = 0;
    const auto params = music ? apc->mediaPanModePlaybackParams() : apc->inputPanModePlaybackParams();
    writeParams(params, [&](CVNPlaybackParams& p) { panMode = music ? p.filePanModeAsEnum() : p.linePanModeAsEnum(); });
    // The flag locks the pan value only. Center, Left, Right and Set Pan are disabled below, while
    // the pan modes can still be chosen.
    const bool panLocked = morphcueFlags(*apc) & (music ? CVNPlaybackParamFlagFilePan : CVNPlaybackParamFlagLinePan);
    const bool enabledByDefault = music || apc->mode() == kBlendlineMode;
    // Each item first gets the menu's default and then its exception, so a state left from the
    // previous opening does not survive.
    for (QAction* item : menu->actions()) {
        item->setEnabled(enabledByDefault);
        const QString action = appkit::MenuValidation::actionOf(item);
        if (action == QStringLiteral("blendlineMenuItemSelected:")) {
            const int mode = apc->mode();
            item->setCheckable(true);
            // The item acts as a switch between mode 0 and mode 2, matching its command, which
            // does nothing in other modes. In modes 1, 3 and 4 it is therefore unchecked and
            // disabled; it stays enabled in mode 0 even when the rest of the input menu is off.
            if (mode == 0 || mode == kBlendlineMode) {
                item->setChecked(mode == kBlendlineMode);
                item->setEnabled(true);
            } else if (mode == 1 || mode == 3 || mode == 4) {
                item->setChecked(false);
                item->setEnabled(false);
            }
        } else if (action == QStringLiteral("panModeMenuItemSelected:")) {
            item->setChecked(appkit::MenuValidation::tagOf(item) == panMode);
        } else if (panLocked) {
            item->setEnabled(false);
        }
    }
}

// The callers pass -1 for left, 0 for center and 1 for right. The item's data names the menu and
// so the target; an item with no menu in its data, or with another one, changes nothing.
void AppController::setMixPanValueForMenuItem(QAction* item, float value) {
    auto apc = audioPlaybackController();
    if (!apc || !item || !m_ui)
        return;
    QObject* menu = item->data().value<QObject*>();
    if (menu && menu == m_ui->menu(QStringLiteral("musicMixMenu")))
        writeParams(apc->mediaPanPlaybackParams(), [value](CVNPlaybackParams& p) { p.setFilePanAsFloat(value); });
    else if (menu && menu == m_ui->menu(QStringLiteral("inputMixMenu")))
        writeParams(apc->inputPanPlaybackParams(), [value](CVNPlaybackParams& p) { p.setLinePanAsFloat(value); });
}

// The device list is rebuilt on each call. Without a manager the menu is emptied, so it does not
// go on offering devices from an earlier call.
void AppController::updateInputDeviceMenu(QMenu* menu) {
    auto manager = audioDeviceManager();
    if (manager)
        createDeviceMenuFor(menu, manager->selectedInputDevice(), manager->inputDevices(),
                            QStringLiteral("inputDeviceMenuItemSelected:"));
    else if (menu)
        clear(menu);
}

void AppController::updateOutputDeviceMenu(QMenu* menu) {
    auto manager = audioDeviceManager();
    if (manager)
        createDeviceMenuFor(menu, manager->selectedOutputDevice(), manager->outputDevices(),
                            QStringLiteral("outputDeviceMenuItemSelected:"));
    else if (menu)
        clear(menu);
}

// Makes one entry per device, or an entry with a submenu when the device has data sources. The
// entry and its source items use the same action and the same device as data;
// deviceMenuItemSelected tells them apart by their text.
void AppController::createDeviceMenuFor(QMenu* menu, const std::shared_ptr<CVNAudioDevice>& current,
                                        const QList<std::shared_ptr<CVNAudioDevice>>& devices, const QString& action) {
    if (!menu)
        return;
    clear(menu);
    for (const auto& device : devices) {
        if (!device)
            continue;
        // Stored as platform::ObjectPtr because deviceMenuItemSelected asks the variant for
        // exactly that type before casting down to the device.
        const QVariant represented = QVariant::fromValue<platform::ObjectPtr>(device);
        QAction* item = builtItem(menu, device->displayName(), action);
        item->setData(represented);
        const QStringList sources = device->dataSourceNames();
        if (!sources.isEmpty()) {
            auto* sub = new QMenu(device->displayName(), menu);
            for (const QString& source : sources) {
                QAction* sourceItem = builtItem(sub, source, action);
                sourceItem->setData(represented);
                const bool isCurrent = source == device->dataSourceName();
                sourceItem->setCheckable(true);
                sourceItem->setChecked(isCurrent);
                sourceItem->setEnabled(!isCurrent);
            }
            item->setMenu(sub);
            item->setEnabled(true);
            continue;
        }
        // With no selected device `current` is null, and since null entries were skipped above,
        // nothing is checked. The current device is disabled because choosing it again would
        // change nothing.
        const bool isCurrent = device == current;
        item->setCheckable(true);
        item->setChecked(isCurrent);
        item->setEnabled(!isCurrent);
    }
}

// Turns the device held by the item into an index in the manager's present list, selects it, and
// then sets the data source if the item stood for one. An item without a device, or a missing
// manager, ends it early.
void AppController::deviceMenuItemSelected(QAction* item, bool input) {
    auto manager = audioDeviceManager();
    const auto device =
        item ? std::dynamic_pointer_cast<CVNAudioDevice>(item->data().value<platform::ObjectPtr>()) : nullptr;
    if (!manager || !device)
        return;
    // The list is fetched again because the manager selects by index, and positions may have
    // shifted since the menu was built. Devices are matched with isEqual, so a new object for the
    // same device is still found; the first match ends the search.
    const auto devices = input ? manager->inputDevices() : manager->outputDevices();
    qsizetype index = -1;
    for (qsizetype i = 0; i < devices.size() && index < 0; ++i)
        if (devices[i] && devices[i]->isEqual(*device))
            index = i;
    // A device that left the system's list after the menu was built is not chosen: the manager would take the
    // first device of the list instead, which the user did not ask for.
    if (index < 0) {
        CVNLog(QStringLiteral("The audio device \"%1\" is no longer available").arg(device->displayName()));
        return;
    }
    if (input)
        manager->setSelectedInputDeviceIndex(uint64_t(index));
    else
        manager->setSelectedOutputDeviceIndex(uint64_t(index));
    // A text other than the device's name marks a source item. For a device "Desk" with the
    // sources "Mic" and "Line", choosing "Line" selects the device and then source index 1. If the
    // name is no longer among the sources, the device is still selected and its source is left
    // alone.
    if (item->text() != device->displayName()) {
        const qsizetype source = device->dataSourceNames().indexOf(item->text());
        if (source >= 0)
            device->setDataSourceIndex(uint64_t(source));
    }
}

// Tells whether the selected input device can run a latency choice, given by its position in the
// list. A choice that yields 0 frames is refused before any device is asked.
bool AppController::inputLatencySupported(int choice) {
    const uint32_t frames = CVNTimeStretchAudioPlayer::framesForLatency(choice);
    if (frames == 0)
        return false;
    // With no manager or no selected input device there is no range to break, so the choice is
    // allowed.
    auto manager = audioDeviceManager();
    const auto device = manager ? manager->selectedInputDevice() : nullptr;
    if (!device)
        return true;
    const auto [low, high] = device->bufferSizeRange();
    // A device that does not tell its range takes any size.
    if (low <= 0 && high <= 0)
        return true;
    // Both ends are included: for a range of 64 to 512, a choice of 512 frames passes and one of
    // 1024 does not. A range of 0 to 512 is also checked here, because only a range with both ends
    // at or below 0 counts as unknown.
    return double(frames) >= low && double(frames) <= high;
}

void AppController::updateInputLatencyMenu(QMenu* menu) {
    auto apc = audioPlaybackController();
    if (!menu)
        return;
    // Clearing comes before the controller check, so a menu without a playback controller ends up
    // empty and not outdated.
    clear(menu);
    if (!apc)
        return;
    // An item's position in the menu is the choice's number, and the command recovers it with
    // indexOf. A separator or heading put before the choices would shift every latency by one.
    const QStringList choices = apc->inputLatencyChoices();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        QAction* item = builtItem(menu, choices[i], QStringLiteral("inputLatencySelected:"));
        item->setEnabled(inputLatencySupported(int(i)));
        item->setCheckable(true);
        item->setChecked(apc->inputLatency() == int(i));
        item->setToolTip(apc->inputLatencyToolTip());
    }
}

// Connects the action names to code through handleAction. The handlers hold only a weak pointer,
// so registering them does not make the controller own itself. shared_from_this needs an existing
// shared owner, so this cannot be called from the constructor.
void AppController::registerAudioMenuCommands() {
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    using Run = std::function<void(AppController& me, AudioPlaybackController& apc, QAction* item)>;
    using Enabled = std::function<bool(AppController& me, QAction* item)>;
    // Built items keep the state their builder gave them; fixed items ask validation.
    const Enabled keepBuilt = [](AppController& me, QAction* item) {
        if (!item || !item->property("builtItem").toBool())
            return me.validateMenuItem(appkit::ValidatedItem{appkit::MenuValidation::actionOf(item), item, 0});
        return item->isEnabled();
    };
    // Wraps a command so that it runs only while both controllers exist, and holds them for the
    // length of the call. A sender that is not a QAction arrives as null, so each command that
    // uses the item has to cope with that. Once the controller is gone, its items validate as
    // disabled.
    const auto add = [this, weak](const char* action, Run run, Enabled enabled) {
        handleAction(
            QString::fromLatin1(action),
            [weak, run](QObject* sender) {
                auto me = weak.lock();
                auto apc = me ? me->audioPlaybackController() : nullptr;
                if (apc)
                    run(*me, *apc, qobject_cast<QAction*>(sender));
            },
            [weak, enabled](const appkit::ValidatedItem& item) {
                auto me = weak.lock();
                return me && enabled(*me, qobject_cast<QAction*>(item.item));
            });
    };
    // A missing item, or data that is not a number, gives 0 dB.
    const auto gainDb = [](QAction* item) { return item ? item->data().toDouble() : 0.0; };
    add("musicGainMenuItemSelected:",
        [gainDb](AppController&, AudioPlaybackController& apc, QAction* item) {
            const double db = gainDb(item);
            writeParams(apc.mediaGainPlaybackParams(), [db](CVNPlaybackParams& p) { p.setFileGainDb(db); });
        },
        keepBuilt);
    add("inputGainMenuItemSelected:",
        [gainDb](AppController&, AudioPlaybackController& apc, QAction* item) {
            const double db = gainDb(item);
            writeParams(apc.inputGainPlaybackParams(), [db](CVNPlaybackParams& p) { p.setLineGainDb(db); });
        },
        keepBuilt);
    const QString gainSheet = QStringLiteral("SetGainWindowController");
    const QString panSheet = QStringLiteral("SetPanWindowController");
    // Makes a command that opens a sheet and tells it, by key path, which property to edit. The
    // two char pointers are stored as they are and read only when the command runs, so they have
    // to be string literals.
    const auto sheet = [](const QString& className, const char* key, const char* keyPath) {
        return [className, key, keyPath](AppController& me, AudioPlaybackController&, QAction*) {
            me.runSheet(className, {{QString::fromLatin1(key), QString::fromLatin1(keyPath)}});
        };
    };
    // The sheet item needs both its menu's enabled state and a factory that can make the window;
    // otherwise the command would open nothing.
    const auto sheetEnabled = [keepBuilt](const QString& className) {
        return [keepBuilt, className](AppController& me, QAction* item) {
            return keepBuilt(me, item) && AppWindowControllerFactory::canMake(className);
        };
    };
    add("musicSetGainMenuItemSelected:", sheet(gainSheet, "gainKeyPath", "mediaGainPlaybackParams.fileGainDb"),
        sheetEnabled(gainSheet));
    add("inputSetGainMenuItemSelected:", sheet(gainSheet, "gainKeyPath", "inputGainPlaybackParams.lineGainDb"),
        sheetEnabled(gainSheet));
    add("setMediaFilePanItemSelected:", sheet(panSheet, "panKeyPath", "mediaPanPlaybackParams.filePan"),
        sheetEnabled(panSheet));
    add("setLineInputPanItemSelected:", sheet(panSheet, "panKeyPath", "inputPanPlaybackParams.linePan"),
        sheetEnabled(panSheet));
    // The step items follow the song now, not the last opening of their menu: their keys work without it.
    const Enabled musicGain = [](AppController& me, QAction*) { return me.musicGainMenuEnabled(); };
    const Enabled inputGain = [](AppController& me, QAction*) { return me.inputGainMenuEnabled(); };
    add("musicGainIncrementMenuItemSelected:",
        [](AppController&, AudioPlaybackController& apc, QAction*) { apc.increaseMusicGain(); }, musicGain);
    add("musicGainDecrementMenuItemSelected:",
        [](AppController&, AudioPlaybackController& apc, QAction*) { apc.decreaseMusicGain(); }, musicGain);
    add("inputGainIncrementMenuItemSelected:",
        [](AppController&, AudioPlaybackController& apc, QAction*) { apc.increaseInputGain(); }, inputGain);
    add("inputGainDecrementMenuItemSelected:",
        [](AppController&, AudioPlaybackController& apc, QAction*) { apc.decreaseInputGain(); }, inputGain);
    add("centerMenuItemSelected:",
        [](AppController& me, AudioPlaybackController&, QAction* item) { me.setMixPanValueForMenuItem(item, 0.0f); },
        keepBuilt);
    add("leftMenuItemSelected:",
        [](AppController& me, AudioPlaybackController&, QAction* item) { me.setMixPanValueForMenuItem(item, -1.0f); },
        keepBuilt);
    add("rightMenuItemSelected:",
        [](AppController& me, AudioPlaybackController&, QAction* item) { me.setMixPanValueForMenuItem(item, 1.0f); },
        keepBuilt);
    add("panModeMenuItemSelected:",
        [](AppController& me, AudioPlaybackController& apc, QAction* item) {
            if (!item || !me.m_ui)
                return;
            // Only the tags 0 to 2 are stored as they are; any other, such as 3 or -1, becomes 0.
            int mode = appkit::MenuValidation::tagOf(item);
            if (mode < 0 || mode > 2)
                mode = 0;
            QObject* menu = item->data().value<QObject*>();
            if (menu && menu == me.m_ui->menu(QStringLiteral("musicMixMenu")))
                writeParams(apc.mediaPanModePlaybackParams(),
                            [mode](CVNPlaybackParams& p) { p.setFilePanModeAsEnum(mode); });
            else if (menu && menu == me.m_ui->menu(QStringLiteral("inputMixMenu")))
                writeParams(apc.inputPanModePlaybackParams(),
                            [mode](CVNPlaybackParams& p) { p.setLinePanModeAsEnum(mode); });
        },
        keepBuilt);
    add("blendlineMenuItemSelected:",
        [](AppController&, AudioPlaybackController& apc, QAction*) {
            // Entering is allowed only from mode 0. Leaving goes back to the mode the playback
            // controller remembers, and in any other mode the command does nothing.
            if (apc.mode() == 0)
                apc.setMode(kBlendlineMode);
            else if (apc.mode() == kBlendlineMode)
                apc.returnToPreviousMode();
        },
        keepBuilt);
    add("inputDeviceMenuItemSelected:",
        [](AppController& me, AudioPlaybackController&, QAction* item) { me.deviceMenuItemSelected(item, true); },
        keepBuilt);
    add("outputDeviceMenuItemSelected:",
        [](AppController& me, AudioPlaybackController&, QAction* item) { me.deviceMenuItemSelected(item, false); },
        keepBuilt);
    add("inputLatencySelected:",
        [](AppController& me, AudioPlaybackController& apc, QAction* item) {
            // The parent is the latency menu because builtItem made it so. An item with another
            // parent, or one already removed from the menu, gets index -1 and sets nothing.
            auto* menu = item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
            const qsizetype index = menu ? menu->actions().indexOf(item) : -1;
            // A latency the input device cannot run is never chosen, whatever sent the item.
            if (index >= 0 && me.inputLatencySupported(int(index)))
                apc.setInputLatency(int(index));
        },
        keepBuilt);
}
