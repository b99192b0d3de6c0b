// What the screens program gives each area's pictures: the running application with a generated song ready and
// playing on the null device, and a way to save a widget as a PNG file. Each area registers its pictures from a
// file of its own in this folder:
//   static const ScreensRegistration menus("menus", [](ScreensContext& c) { return c.save(c.window, "x.png") ? 0 : 1;
//   });
#pragma once

#include "app/AppStartup.h"

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

struct ScreensContext {
    AppStartup& startup;
    AppController::Ptr controller;
    AppDelegate::Ptr delegate;
    QWidget* window;
    QString folder;
    QString song;

    // Lets pending events run, then writes the widget's picture to `name` in the folder.
    bool save(QWidget* widget, const QString& name) const;
    // Runs events until `done` holds; false when the time runs out first.
    static bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000);
};

// Returns the number of pictures that could not be made.
using ScreensStep = std::function<int(ScreensContext&)>;

// The same for code without a context.
bool saveScreen(QWidget* widget, const QString& folder, const QString& name);

struct ScreensRegistration {
    ScreensRegistration(std::string name, ScreensStep step);
};

std::vector<std::pair<std::string, ScreensStep>>& screensSteps();
