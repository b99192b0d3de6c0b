#pragma once

#include <memory>

class AppController;
class AppDelegate;

// Puts the download queue, the application-URL handler, the lesson catalogue with its menu and the usage
// reporter in place of the application's inert services. Called once at start-up, before the objects wake.
void installOnlineServices(const std::shared_ptr<AppDelegate>& delegate,
                           const std::shared_ptr<AppController>& controller);
