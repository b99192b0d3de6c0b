/*
 * Connects the menu action for choosing a library file to the controller, and sets up a one-time
 * check for a missing file. Both routes end in chooseFor(), which hands the main window, the
 * default library and the store's lock to the startup code. The menu handler and the alert's
 * button hold the controller weakly, so they do nothing once it has gone. The check and the
 * chooser opened from the alert each wait for a zero timer, so they run from the event loop and
 * not inside the event that caused them.
 */
#include "app/MusicLibraryFileCommand.h"

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/MediaLibraryStartup.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Log.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {
const QString kChooseLibraryFile = QStringLiteral("chooseMusicLibraryFileMenuItemSelected:");

QString tr(const char* text) {
    return QCoreApplication::translate("MusicLibraryFileCommand", text);
}

void chooseFor(AppController& controller) {
    auto store = controller.cvnMediaController();
    MediaLibraryStartup::chooseLibraryFile(controller.mainWindow(), CVNIMediaLibrary::defaultMediaLibrary(),
                                           store ? &store->mpMediaLibraryLock() : nullptr);
}

// The alert for a library file that is gone; its default button opens the chooser.
void offerChooserForMissingFile(const std::weak_ptr<AppController>& weak, const QString& path) {
    CVNLog(QStringLiteral("The music library file \"%1\" is missing").arg(path));
    PRPAlertView::showWithTitle(
        tr("The Music Library File Cannot Be Found"),
        tr("“%1” is not there any more. Choose the file your music application keeps its library in, or go on "
           "without the music library.")
            .arg(QDir::toNativeSeparators(path)),
        tr("Not Now"), nullptr, tr("Choose…"),
        [weak](PRPAlertView&) {
            // After the alert has gone: the chooser opens over the main window, not over the closing alert.
            QTimer::singleShot(0, qApp, [weak] {
                if (auto me = weak.lock())
                    chooseFor(*me);
            });
        },
        nullptr);
}

// Checks the library file once, when the main window is first shown.
class MissingLibraryFileCheck : public QObject {
public:
    // The window is the parent, so a filter that has not fired yet is destroyed with it.
    MissingLibraryFileCheck(QObject* window, std::weak_ptr<AppController> controller)
        : QObject(window), m_controller(std::move(controller)) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object == parent()) {
            // Removed before the timer is set, so hiding and showing the window again cannot queue
            // a second check.
            object->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const auto status = MediaLibraryStartup::libraryFileStatus();
                if (status.missing)
                    offerChooserForMissingFile(m_controller, status.path);
                deleteLater();
            });
        }
        return false;
    }

private:
    std::weak_ptr<AppController> m_controller;
};
} // namespace

void installMusicLibraryFileCommand(AppController& controller) {
    // An action that already has a handler ends the call here, before a second event filter could
    // be installed.
    if (controller.respondsToAction(kChooseLibraryFile))
        return;
    // shared_from_this() needs a controller already owned by a shared_ptr, so this cannot run from
    // its constructor.
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(controller.shared_from_this());
    controller.handleAction(kChooseLibraryFile, [weak](QObject*) {
        if (auto me = weak.lock())
            chooseFor(*me);
    });
    if (appkit::Window* window = controller.mainWindow())
        window->installEventFilter(new MissingLibraryFileCheck(window, weak));
}
