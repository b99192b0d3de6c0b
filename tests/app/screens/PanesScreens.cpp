// The main window in each pane mode, the preferences window with each tab, and the About window.
#include "Screens.h"

#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/MacLyricsPreferencesViewController.h"
#include "app/MacLyricsViewController.h"
#include "app/PreferencesWindowController.h"
#include "app/VelloraAboutWindowController.h"

#include "platform/appkit/Animation.h"

#include <QWidget>

static const ScreensRegistration panes("panes", [](ScreensContext& c) {
    int failed = 0;
    auto& app = *c.controller;
    // Takes one picture of the whole window and adds to the failure count it captures by
    // reference.
    const auto shoot = [&](const QString& name) {
        // Let every pane switch end before the picture.
        auto mode = app.velloraModeViewController();
        ScreensContext::runUntil(
            [&] {
                QWidget* pane = mode->currentModalView();
                // The pane must already sit in the mode view, as one still being swapped in could
                // have another parent. If this does not hold within 5 seconds, the picture is
                // taken anyway.
                return pane && pane->isVisible() && pane->parentWidget() == mode->view() &&
                       !appkit::hasRunningTransition(pane) && !appkit::hasRunningTransition(mode->view());
            },
            5000);
        failed += c.save(c.window, name) ? 0 : 1;
    };
    // The tunes list takes the place of the mode's own pane, so it is put away before the modes
    // are pictured.
    app.setShowTunesList(false);
    app.setAppMode(0);
    shoot(QStringLiteral("panes-mode-waveform.png"));
    app.setAppMode(1);
    shoot(QStringLiteral("panes-mode-equalizer.png"));
    app.setAppMode(2);
    shoot(QStringLiteral("panes-mode-lyrics.png"));
    if (auto lyrics = app.velloraModeViewController()->lyricsViewController()) {
        lyrics->settingsButtonClicked();
        auto popover = lyrics->lyricsPreferencesPopover();
        failed += c.save(popover->view(), QStringLiteral("panes-lyrics-settings.png")) ? 0 : 1;
        popover->close();
    }
    app.setShowTunesList(true);
    shoot(QStringLiteral("panes-mode-library.png"));
    // Returns to the first mode without the list, so that the side bar is pictured beside the same
    // pane as in the first picture.
    app.setShowTunesList(false);
    app.setAppMode(0);
    if (auto bar = app.tunesAndMarksSideBarViewController()) {
        bar->setUpNextVisible(true, false);
        bar->setMarksVisible(true, false);
        shoot(QStringLiteral("panes-side-bar.png"));
        bar->setUpNextVisible(false, false);
        bar->setMarksVisible(false, false);
    }

    auto prefs = app.prefsWindowController();
    prefs->showWindow();
    // Goes through the tab values from 0 up to TabCount, so the enumeration must stay without
    // gaps. Each file is named after the tab's identifier.
    for (int k = 0; k < PreferencesWindowController::TabCount; ++k) {
        const auto tab = PreferencesWindowController::Tab(k);
        prefs->selectTab(tab);
        failed += c.save(prefs->window(),
                         QStringLiteral("panes-prefs-%1.png").arg(PreferencesWindowController::identifierOfTab(tab)))
                      ? 0
                      : 1;
    }
    prefs->close();

    // This window's controller belongs to the function and is destroyed on return, so the window
    // is closed first.
    VelloraAboutWindowController about;
    about.showWindow();
    failed += c.save(about.window(), QStringLiteral("panes-about.png")) ? 0 : 1;
    about.close();
    return failed;
});
