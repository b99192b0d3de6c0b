// The window's features reached from their controls: the marks list shown and the song's Morphcue switched on
// through the View and Marks menus' commands, the menus with their checked items, and the toolbar's side-bar
// buttons pressed in.
#include "Screens.h"

#include "app/AppDelegate.h"
#include "app/MacTunesAndMarksSideBarViewController.h"
#include "app/MainWindowInterface.h"
#include "playback/AudioPlaybackController.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QWidget>

namespace {

void settleReach(int ms = 500) {
    QElapsedTimer t;
    t.start();
    ScreensContext::runUntil([&] { return t.elapsed() > ms; }, ms + 5000);
}

int shownMenu(ScreensContext& c, QMenu* menu, const QString& file) {
    if (!menu)
        return 1;
    menu->popup(c.window->mapToGlobal(QPoint(40, 40)));
    settleReach(300);
    const bool ok = c.save(menu, file);
    menu->hide();
    return ok ? 0 : 1;
}

int windowReachScreens(ScreensContext& c) {
    const auto playback = c.delegate->audioPlaybackController();
    const auto bar = c.controller->tunesAndMarksSideBarViewController();
    if (!playback || !bar)
        return 1;
    const double d = playback->mediaItemDuration();
    if (playback->sortedAudioMarkArray().isEmpty()) {
        for (double at : {0.15, 0.45, 0.7})
            playback->addAudioMarkAtTime(d * at);
        ScreensContext::runUntil([&] { return playback->sortedAudioMarkArray().size() >= 3; }, 10000);
    }
    // Through the commands the menu items and toolbar buttons send.
    const bool marksWereShown = bar->marksVisible();
    if (!marksWereShown)
        c.controller->tryToPerform(QStringLiteral("toggleMarksListMenuItemSelected:"), nullptr);
    if (!playback->morphcue())
        c.controller->tryToPerform(QStringLiteral("morphcueMenuItemSelected:"), nullptr);
    settleReach(800);
    int failures = 0;
    if (!bar->marksVisible() || !playback->morphcue())
        ++failures;
    failures += c.save(c.window, QStringLiteral("reach-window-marks-morphcue.png")) ? 0 : 1;
    if (MainWindowInterface* ui = c.startup.interface()) {
        failures += shownMenu(c, ui->menu(QStringLiteral("marksMenu")), QStringLiteral("reach-marks-menu.png"));
        failures += shownMenu(c, ui->viewMenu, QStringLiteral("reach-view-menu.png"));
        failures += shownMenu(c, ui->fileMenu, QStringLiteral("reach-file-menu.png"));
    } else {
        ++failures;
    }

    // As it was for the other pictures.
    c.controller->tryToPerform(QStringLiteral("morphcueMenuItemSelected:"), nullptr);
    if (!marksWereShown)
        c.controller->tryToPerform(QStringLiteral("toggleMarksListMenuItemSelected:"), nullptr);
    settleReach();
    return failures;
}

const ScreensRegistration windowReach("window-reach", windowReachScreens);

} // namespace
