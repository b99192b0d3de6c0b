#pragma once

#include "FixtureServices.h"
#include "app/AppController.h"
#include "app/AppPanes.h"
#include "app/MainWindowInterface.h"
#include "playback/PlaybackFixture.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "ui/toolkit/VelloraWindow.h"

#include <functional>

// The real main window over the playback fixture's store and controller, driven by the application's controller.
struct MainWindowFixture : vtest::playback::PlaybackFixture {
    class Services : public FixtureServices {
    public:
        std::weak_ptr<AppController> app;
        platform::ObjectPtr appController() override { return app.lock(); }
    };

    std::unique_ptr<MainWindowInterface> ui;
    AppController::Ptr appController;

    // Builds the window and its controller, lets `wire` add to them before the window shows at `size`.
    void showMainWindow(QSize size, const std::function<void()>& wire = {}) {
        make();
        auto services = std::make_shared<Services>();
        services->store = controller;
        services->apc = apc;
        ui.reset(MainWindowInterface::build());
        appController = std::make_shared<AppController>();
        services->app = appController;
        CVNPaneServices::install(services);
        appController->setInterface(ui.get());
        appController->awakeFromNib();
        if (wire)
            wire();
        ui->window->resize(size);
        ui->window->show();
        vtest::playback::drainMain();
    }

    // Takes the window down, and gives back the stand-in panes other tests of the program expect.
    void closeMainWindow() {
        if (apc && apc->isPlaying())
            apc->stop();
        vtest::playback::drainMain();
        appController.reset();
        ui.reset();
        CVNPaneServices::install(nullptr);
        for (const char* name :
             {"MacBottomToolbarViewController", "MacTopToolbarViewController", "MacLyricsViewController"})
            AppPaneFactory::registerPane(QString::fromLatin1(name), {});
    }
};
