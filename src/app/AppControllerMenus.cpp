// The menus whose content depends on the data, filled by the main window controller just before they open: the
// add-mark menus, the equalizer presets, the loop types and the Lessons menu.
#include "app/AppController.h"

#include "app/MainWindowInterface.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "platform/appkit/MenuValidation.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNKVOManager.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

namespace {
QString tr(const QString& key) { return platform::localizedString(key, {}, QString()); }

// A built item: it sends its action along the responder chain and keeps the enabled state its builder gives it.
QAction* builtItem(QMenu* menu, const QString& title, const QString& action) {
    // The menu is the parent, so an item still in it when the menu is destroyed goes with it. The
    // builders that clear a menu delete their items sooner.
    auto* item = new QAction(title, menu);
    appkit::MenuValidation::setAction(item, action);
    // keepBuiltState in installMenus() reads this mark; without it validation would not look at
    // the enabled state set by the builder.
    item->setProperty("builtItem", true);
    return item;
}
} // namespace

// Connects the menus with this controller: validation for each menu, handlers for the built items,
// the audio and help commands, and two observations of the player for the log. It needs the loaded
// interface and a controller owned by a shared_ptr, so it cannot run from the constructor.
void AppController::installMenus() {
    if (!m_ui)
        return;
    // findChildren() searches the whole tree, so submenus are installed as well as the menus in
    // the bar.
    for (QMenu* menu : m_ui->menuBar->findChildren<QMenu*>())
        appkit::MenuValidation::install(menu, this);
    // The built items keep the state their builders set: validation answers with it.
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // For a marked item the answer is its present enabled state, so validating it changes nothing.
    // Senders that are not a QAction, and items without the mark, are allowed.
    const auto keepBuiltState = [](const appkit::ValidatedItem& item) {
        auto* action = qobject_cast<QAction*>(item.item);
        return !action || !action->property("builtItem").toBool() || action->isEnabled();
    };
    // Turns a member function taking a menu item into an action handler. A sender that is not a
    // QAction is ignored, as is a call after the controller has gone.
    const auto onItem = [weak](void (AppController::*method)(QAction*)) {
        return [weak, method](QObject* sender) {
            auto me = weak.lock();
            if (auto* item = qobject_cast<QAction*>(sender); me && item)
                ((*me).*method)(item);
        };
    };
    handleAction(QStringLiteral("equalizerPresetMenuItemSelected:"),
                 onItem(&AppController::equalizerPresetMenuItemSelected), keepBuiltState);
    handleAction(
        QStringLiteral("loopTypeMenuItemSelected:"),
        [weak](QObject* sender) {
            // The loop type travels as the item's tag, set in addLoopTypeMenuItemsToMenu(), so the
            // title can be translated freely.
            auto me = weak.lock();
            auto apc = me ? me->audioPlaybackController() : nullptr;
            if (auto* item = qobject_cast<QAction*>(sender); apc && item)
                apc->setLoopType(appkit::MenuValidation::tagOf(item));
        },
        keepBuiltState);
    registerAudioMenuCommands();
    registerHelpCommands();
    // The music gain's step items carry the bare "+" and "-" keys, which work before the menu was ever opened.
    updateGainMenu(m_ui->menu(QStringLiteral("musicGainMenu")));

    // What the menu bar holds and the playback shortcuts, for the log of a start.
    QStringList titles;
    // text() returns a copy, so taking out the mnemonic "&" for the log does not change the menu
    // itself.
    for (QAction* top : m_ui->menuBar->actions())
        titles << top->text().remove(QLatin1Char('&'));
    CVNLogDebug(QStringLiteral("Main menu: %1").arg(titles.join(QStringLiteral(", "))));
    QStringList shortcuts;
    for (QAction* item : m_ui->playbackMenu->actions())
        if (!item->shortcut().isEmpty())
            shortcuts << QStringLiteral("%1=%2").arg(item->text(), item->shortcut().toString(QKeySequence::PortableText));
    CVNLogDebug(QStringLiteral("Playback menu shortcuts: %1").arg(shortcuts.join(QStringLiteral(", "))));
    // The current song's tempo as the commands and controls change it.
    if (auto apc = audioPlaybackController(); apc && m_kvoManager)
        m_kvoManager->addKvoWithObject(
            apc, shared_from_this(), QStringLiteral("tempoPlaybackParams.tempo"),
            platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
            [](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
               const platform::KeyValueChange& change) {
                // Observed with the initial value, so the tempo at registration is traced too. A
                // null value is left out, as it would otherwise appear as a tempo of 0.
                if (!platform::isNilOrNull(change.newValue))
                    CVNTrace(QStringLiteral("Current song tempo %1").arg(change.newValue.toDouble(), 0, 'f', 3));
            });
    // The tempo heard, where the song is heard when it changes: a scheduled change shows at its mark.
    if (auto apc = audioPlaybackController(); apc && m_kvoManager) {
        // The block is attached to the very player it reads from; a strong pointer in it could
        // keep that player alive through its own observer.
        const std::weak_ptr<AudioPlaybackController> heard = apc;
        m_kvoManager->addKvoWithObject(
            apc, shared_from_this(), QStringLiteral("outputTempoChange"), platform::KeyValueObservingOptionNew,
            [heard](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                    const platform::KeyValueChange& change) {
                // The position is asked for when the change arrives, so the trace gives the place
                // in the song next to the new value, both with three decimals.
                const auto controller = heard.lock();
                if (controller && !platform::isNilOrNull(change.newValue))
                    CVNTrace(QStringLiteral("The song is heard at tempo change %1 from %2 s")
                               .arg(change.newValue.toDouble(), 0, 'f', 3)
                               .arg(controller->mediaItemCurrentPosition(), 0, 'f', 3));
            });
    }
}

// Picks the builder by comparing the menu with the interface's outlets. A menu that is not listed
// here is left untouched; the Lessons menu has its own path through updateLessonsMenu().
void AppController::menuNeedsUpdate(QMenu* menu) {
    if (!m_ui || !menu)
        return;
    // A rebuild that sets off another of the same menu (an observation reacting to the builder) runs after it.
    if (m_menusBeingRebuilt.contains(menu)) {
        // Queued once however often it is asked for: three requests during one build lead to a
        // single further pass, which sees the latest data.
        if (!m_deferredMenuRebuilds.contains(menu))
            m_deferredMenuRebuilds.append(menu);
        return;
    }
    // From here until the removal at the end, a request for this menu is deferred. Other menus can
    // still be rebuilt in between, because the list is kept by menu.
    m_menusBeingRebuilt.append(menu);
    bool again = true;
    while (again) {
        const auto is = [&](const char* outlet) { return menu == m_ui->menu(QString::fromLatin1(outlet)); };
        bool built = true;
        if (is("addLoopMarkMenu"))
            updateAddMarkMenu(menu, m_ui->item(QStringLiteral("addPositionLoopMarkMenuItem")),
                              QStringLiteral("addLoopMarkMenuSelected:"));
        else if (is("addMarkMenu"))
            updateAddMarkMenu(menu, m_ui->item(QStringLiteral("addPositionMarkMenuItem")),
                              QStringLiteral("addMarkMenuSelected:"));
        else if (is("eqInputPresetsMenu") || is("eqMusicPresetsMenu"))
            updateEqualizerPresetMenu(menu);
        else if (is("inputGainMenu") || is("musicGainMenu"))
            updateGainMenu(menu);
        else if (is("inputMixMenu") || is("musicMixMenu"))
            updateMixMenu(menu);
        else if (is("inputDeviceMenu"))
            updateInputDeviceMenu(menu);
        else if (is("inputLatencyMenu"))
            updateInputLatencyMenu(menu);
        else if (is("outputDeviceMenu"))
            updateOutputDeviceMenu(menu);
        else if (is("loopModeMenu"))
            updateLoopModeMenu(menu);
        else
            built = false;
        // Counts each pass that reached a builder, also one where the builder returned early for
        // lack of data.
        if (built)
            ++m_menuRebuildCounts[menu];
        // True if a request came in during this pass. Taking it off the list before the next pass
        // lets that pass collect requests of its own, so a builder that set off a rebuild each
        // time would keep this loop going.
        again = m_deferredMenuRebuilds.removeAll(menu) > 0;
    }
    m_menusBeingRebuilt.removeAll(menu);
}

// Builds the menu as the heading followed by one item for each mark label. Without a heading the
// menu is left as it was; without a store or its settings it ends up with the heading alone.
void AppController::updateAddMarkMenu(QMenu* menu, QAction* heading, const QString& action) {
    if (!heading)
        return;
    // The heading item survives the clearing: it belongs to the interface, not to the menu's built items.
    for (QAction* item : menu->actions()) {
        // The heading is taken out as well and put back first below, so it stays on top. The
        // others are deleted later, from the event loop, as one of them may still be in the middle
        // of its own signal.
        menu->removeAction(item);
        if (item != heading)
            item->deleteLater();
    }
    menu->addAction(heading);
    // The heading's own state, as validation would give it now.
    appkit::MenuValidation::validateItem(heading);
    auto store = cvnMediaController();
    auto config = store ? store->configData() : nullptr;
    if (!config)
        return;
    QList<std::shared_ptr<CVNAudioMarkLabel>> labels;
    // The list is fetched in the settings object's block and each title in the block of its label,
    // so each record is read only in its own context. Waiting is needed because the results go
    // into locals.
    cvnPerformBlockAndWait(config, [&] { labels = config->audioMarkLabels(); });
    int tag = 0;
    for (const auto& label : labels) {
        QString title;
        cvnPerformBlockAndWait(label, [&] { title = label->label(); });
        QAction* item = builtItem(menu, title, action);
        // Tags count from 1, so the third label has tag 3.
        appkit::MenuValidation::setTag(item, ++tag);
        // The label itself goes with the item, so the handler need not look it up by title, which
        // may be translated or occur twice.
        item->setData(QVariant::fromValue<platform::ObjectPtr>(label));
        // Relies on the heading having been validated just above; otherwise the items would take
        // over a state from an earlier opening.
        item->setEnabled(heading->isEnabled());
        item->setProperty("builtItem", false); // the add action's validation enables these like their heading
        menu->addAction(item);
    }
}

// Serves both preset menus, music and input, and rebuilds them from scratch. If the player, the
// equalizer or the settings are missing, the menu stays empty.
void AppController::updateEqualizerPresetMenu(QMenu* menu) {
    // Separators are actions too, so the old one is removed here along with the items.
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        item->deleteLater();
    }
    auto apc = audioPlaybackController();
    if (!apc || !m_ui)
        return;
    std::shared_ptr<EqualizerController> equalizer;
    if (menu == m_ui->menu(QStringLiteral("eqMusicPresetsMenu")))
        equalizer = apc->mediaEqController();
    else if (menu == m_ui->menu(QStringLiteral("eqInputPresetsMenu")))
        equalizer = apc->inputEqController();
    auto store = cvnMediaController();
    auto config = store ? store->configData() : nullptr;
    if (!equalizer || !config)
        return;
    QList<std::shared_ptr<CVNEqualizerPreset>> presets;
    cvnPerformBlockAndWait(config, [&] { presets = CVNEqualizerPresets::equalizerPresets(*config); });
    // The preset the equalizer's present filters are based on. It is compared by identity below,
    // so only that very object gets the check mark, not another preset of the same name.
    const auto basis = equalizer->equalizerPresetBasis();
    QList<QAction*> users, builtIns;
    for (const auto& preset : presets) {
        QString title;
        bool modifiable = false;
        cvnPerformBlockAndWait(preset, [&] {
            title = preset->nameLocalized();
            modifiable = preset->modifiable();
        });
        QAction* item = builtItem(menu, title, QStringLiteral("equalizerPresetMenuItemSelected:"));
        // The item carries both the preset and its equalizer, so one handler serves both menus
        // without asking which of them it came from.
        item->setData(QVariantMap{{QStringLiteral("preset"), QVariant::fromValue<platform::ObjectPtr>(preset)},
                                  {QStringLiteral("controller"), QVariant::fromValue<platform::ObjectPtr>(equalizer)}});
        item->setCheckable(true);
        item->setChecked(basis == preset);
        item->setEnabled(true);
        (modifiable ? users : builtIns).append(item);
    }
    menu->addActions(users);
    // The user's presets come first, and the separator only if there are some. Two of the user's
    // and three built-in ones make six entries; without any of the user's there are just the
    // three.
    if (!users.isEmpty())
        menu->addSeparator();
    menu->addActions(builtIns);
}

// Loads the chosen preset, asking first if the equalizer has unsaved changes. An item without the
// expected data gives null pointers here and is ignored.
void AppController::equalizerPresetMenuItemSelected(QAction* item) {
    const QVariantMap entry = item ? item->data().toMap() : QVariantMap();
    const auto preset =
        std::dynamic_pointer_cast<CVNEqualizerPreset>(entry.value(QStringLiteral("preset")).value<platform::ObjectPtr>());
    const auto equalizer = std::dynamic_pointer_cast<EqualizerController>(
        entry.value(QStringLiteral("controller")).value<platform::ObjectPtr>());
    if (!preset || !equalizer)
        return;
    // Two names are needed: name finds the preset when loading, nameLocalized is what the user
    // reads in the question.
    QString name, nameLocalized;
    cvnPerformBlockAndWait(preset, [&] {
        name = preset->name();
        nameLocalized = preset->nameLocalized();
    });
    if (!equalizer->equalizerPresetUnsaved()) {
        equalizer->equalizerLoadPresetNamed(name);
        return;
    }
    // The alert may stay open for a while, so it holds the equalizer weakly; if that has gone by
    // the time OK is pressed, nothing is loaded.
    std::weak_ptr<EqualizerController> weak = equalizer;
    PRPAlertView::showWithTitle(
        tr(QStringLiteral("Load Preset")),
        tr(QStringLiteral("Unsaved changes to the equalizer filters will be lost. Load preset '%@'?"))
            .replace(QStringLiteral("%@"), nameLocalized),
        tr(QStringLiteral("Cancel")), [](PRPAlertView&) {}, tr(QStringLiteral("OK")),
        [weak, name](PRPAlertView&) {
            if (auto e = weak.lock())
                e->equalizerLoadPresetNamed(name);
        },
        mainWindow());
}

// Two entries mean that the loop types have not been added yet; afterwards there are four and only
// the check marks are brought up to date. Changing the number of fixed items in this menu means
// changing the 2 here. If there was no player the count stays at two, and the next opening tries
// again.
void AppController::updateLoopModeMenu(QMenu* menu) {
    if (menu->actions().size() == 2)
        addLoopTypeMenuItemsToMenu(menu, QStringLiteral("loopTypeMenuItemSelected:"));
    else
        updateLoopTypeMenuItemsInMenu(menu);
}

void AppController::addLoopTypeMenuItemsToMenu(QMenu* menu, const QString& action) {
    auto apc = audioPlaybackController();
    if (!apc || !menu)
        return;
    // The loop types offered are 1 and 2; the tag takes the type as it is, and
    // updateLoopTypeMenuItemsInMenu() relies on the same range.
    for (int type = 1; type <= 2; ++type) {
        QAction* item = builtItem(menu, apc->stringForLoopType(type), action);
        appkit::MenuValidation::setTag(item, type);
        item->setCheckable(true);
        item->setChecked(apc->loopType() == type);
        // A type without an image simply gets no icon.
        if (const QImage image = apc->imageForLoopType(type, false); !image.isNull())
            item->setIcon(QIcon(QPixmap::fromImage(image)));
        item->setToolTip(apc->toolTipForLoopType(type));
        item->setEnabled(true);
        menu->addAction(item);
    }
}

void AppController::updateLoopTypeMenuItemsInMenu(QMenu* menu) {
    auto apc = audioPlaybackController();
    if (!apc || !menu)
        return;
    for (QAction* item : menu->actions()) {
        const int tag = appkit::MenuValidation::tagOf(item);
        // The tag tells the loop types from the fixed items, whose check marks must not be
        // touched.
        if (tag >= 1 && tag <= 2) {
            item->setCheckable(true);
            item->setChecked(tag == apc->loopType());
        }
    }
}

// Replaces the whole list. Before the interface is loaded the data is only stored, and
// updateLessonsMenu() has to be called again to show it.
void AppController::setPartnerDataArray(const QVariantList& partners) {
    m_partnerDataArray = partners;
    if (m_ui)
        updateLessonsMenu(m_ui->menu(QStringLiteral("lessonsMenu")));
}

void AppController::updateLessonsMenu(QMenu* menu) {
    if (!menu)
        return;
    // The lock guards the menu's items; a rebuild asked for from inside one (an item maker that posts a change)
    // must not take it again, so it is deferred and run once the first has let go.
    if (m_lessonsMenuRebuilding) {
        m_lessonsMenuRebuildDeferred = true;
        return;
    }
    m_lessonsMenuRebuilding = true;
    do {
        // Cleared before the items are made, so that a request arriving during this pass is
        // noticed at its end and brings another pass.
        m_lessonsMenuRebuildDeferred = false;
        // The new items are made before the lock is taken, because the maker is foreign code that
        // may ask for a rebuild. The old items stay in the menu until the new ones are complete.
        QList<QAction*> made;
        bool first = true;
        for (const QVariant& partner : std::as_const(m_partnerDataArray)) {
            // Without a maker, or when it returns null for a partner, no item is made; if none is
            // made at all, the menu ends up empty.
            if (lessonPartnerMenuItemMaker)
                if (QAction* item = lessonPartnerMenuItemMaker(partner, first, menu))
                    made.append(item);
            // Set even if the maker returned nothing, so "first" means the first entry of the data
            // and not the first item in the menu.
            first = false;
        }
        // Held for the exchange of the items only, and released at the end of each pass, before
        // the deferred flag is tested.
        std::lock_guard lock(m_lessonsMenuUpdateLock);
        for (QAction* item : menu->actions()) {
            menu->removeAction(item);
            item->deleteLater();
        }
        menu->addActions(made);
        ++m_menuRebuildCounts[menu];
    } while (m_lessonsMenuRebuildDeferred);
    // Reset only when no request is left; doing it earlier would let a nested call start a second
    // rebuild inside this one.
    m_lessonsMenuRebuilding = false;
}
