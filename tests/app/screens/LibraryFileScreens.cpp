// The music library file in the window: the Advanced tab's row with a chosen file that is gone, and the chooser
// the row and File ▸ Choose Music Library File… open.
#include "Screens.h"

#include "app/AppController.h"
#include "app/MediaLibraryStartup.h"
#include "app/PreferencesWindowController.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QUrl>

namespace {

// Saves pictures of the Advanced tab while the recent library list holds a missing file, then of
// the library chooser. The recent list lives in the stored preferences, so it is read first,
// changed, and written back at the end. The result counts the pictures that could not be saved,
// and a chooser that never appears adds one.
int libraryFileScreens(ScreensContext& c) {
    int failures = 0;
    platform::UserDefaults recent(CVNIMediaLibrary::applicationPreferencesFilePath());
    const QVariant kept = recent.objectForKey(QStringLiteral("iTunesRecentDatabases"));
    CVNIMediaLibrary::addRecentLibraryDatabase(
        QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral("Music/Old Library/Library.xml"))));
    auto prefs = c.controller->prefsWindowController();
    prefs->showWindow();
    prefs->selectTab(PreferencesWindowController::Advanced);
    failures += c.save(prefs->window(), QStringLiteral("library-file-prefs-missing.png")) ? 0 : 1;
    prefs->close();

    c.controller->tryToPerform(QStringLiteral("chooseMusicLibraryFileMenuItemSelected:"), nullptr);
    QFileDialog* chooser = nullptr;
    ScreensContext::runUntil(
        [&] {
            // Looked up anew on each poll, because the panel may not exist until the action has
            // run. It stays null if none turns up within 10 seconds.
            chooser = c.window->findChild<QFileDialog*>(QStringLiteral("musicLibraryFilePanel"));
            return chooser && chooser->isVisible();
        },
        10000);
    if (chooser) {
        chooser->resize(720, 460);
        failures += c.save(chooser, QStringLiteral("library-file-chooser.png")) ? 0 : 1;
        // Ends the dialog as a cancel, so no file is chosen.
        chooser->reject();
    } else {
        ++failures;
    }
    recent.setObject(kept, QStringLiteral("iTunesRecentDatabases"));
    recent.synchronize();
    return failures;
}

const ScreensRegistration libraryFile("library-file", libraryFileScreens);

} // namespace
