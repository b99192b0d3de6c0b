#pragma once

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/MainWindowInterface.h"
#include "app/QuitOnSignal.h"
#include "app/SingleInstance.h"
#include "app/StateAutosave.h"
#include "platform/foundation/NotificationCenter.h"

#include <QStringList>
#include <memory>

// What the program's entry does before and after the event loop: the single-instance check, loading the main
// interface (delegate, window controller, window and menus), waking the objects and driving the launch. The
// screens program starts the application the same way.
class AppStartup {
public:
    AppStartup();
    ~AppStartup();

    // The files named on a command line, as absolute paths.
    static QStringList filesFromArguments(const QStringList& arguments);
    // Whether a running instance took the files (this start then ends).
    SingleInstance::HandOver handOverToRunningInstance(const QStringList& files);
    // Everything up to the event loop; the files arrive as open-file events once the store is ready.
    void launch(const QStringList& files, bool singleInstance = true);
    // After the event loop: the playback controller's threads end.
    void finish();

    AppDelegate::Ptr delegate() const { return m_delegate; }
    AppController::Ptr appController() const { return m_controller; }
    MainWindowInterface* interface() const { return m_ui.get(); }

private:
    static void configureStore();

    std::unique_ptr<MainWindowInterface> m_ui;
    AppDelegate::Ptr m_delegate;
    AppController::Ptr m_controller;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<QuitOnSignal> m_quitOnSignal;
    std::unique_ptr<StateAutosave> m_autosave;
    platform::NotificationCenter::TokenPtr m_autosaveToken; // goes before the autosave
};
