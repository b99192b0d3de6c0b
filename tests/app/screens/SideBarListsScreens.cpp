// The side bar's lists as each first slides in: the up-next list alone, then the marks list beside it.
#include "Screens.h"

#include "app/AppController.h"
#include "app/MacTunesAndMarksSideBarViewController.h"

static const ScreensRegistration sideBarLists("side-bar-lists", [](ScreensContext& c) {
    const auto bar = c.controller->tunesAndMarksSideBarViewController();
    if (!bar)
        return 1;
    const bool marks = bar->marksVisible(), upNext = bar->upNextVisible();
    bar->setMarksVisible(false, false);
    bar->setUpNextVisible(false, false);
    int failed = 0;
    const auto shoot = [&](const QString& name) {
        // Until the slide has ended: the side bar as wide as its lists need.
        ScreensContext::runUntil([&] { return bar->view()->width() >= int(bar->requiredWidth()); }, 5000);
        failed += c.save(c.window, name) ? 0 : 1;
    };
    bar->setUpNextVisible(true, true);
    shoot(QStringLiteral("side-bar-up-next-first-shown.png"));
    bar->setMarksVisible(true, true);
    shoot(QStringLiteral("side-bar-both-first-shown.png"));
    bar->setMarksVisible(marks, false);
    bar->setUpNextVisible(upNext, false);
    return failed;
});
