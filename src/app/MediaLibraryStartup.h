#pragma once

#include "media-library/CVNIMediaAccess.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>

class CVNIMediaLibrary;
class CVNMediaLibraryBridge;
class CVNStoreAlertPresenter;
class QWidget;

// What the application sets up of the music library at start: the store's bridge to it, the folder chooser that
// access requests show, and the serialization of the library's own main-queue work with the store's lock.
namespace MediaLibraryStartup {

// A folder dialog on the main thread, starting at the folder asked for; empty when cancelled.
QUrl chooseFolderWithDialog(const CVNIMediaAccessRequest& request);

// Installs the chooser (the dialog unless another is given) for the library's access requests.
void installFolderChooser(const std::shared_ptr<CVNIMediaLibrary>& library,
                          CVNIMediaAccess::FolderChooser chooser = chooseFolderWithDialog);

// The bridge the store reads the library through; its "Explain" links open in the default browser.
std::shared_ptr<CVNMediaLibraryBridge> makeBridge(const std::shared_ptr<CVNIMediaLibrary>& library,
                                                  std::shared_ptr<CVNStoreAlertPresenter> alerts);

// The library's own work on the main queue (a granted request) takes the store's media-library lock.
void serializeWith(const std::shared_ptr<CVNIMediaLibrary>& library, std::recursive_mutex& lock);

// The library file the user picked: first in the recent-libraries list, and the file the library reads. The file is
// located anew, as at start, so that a folder the process cannot read is asked for (and its grant kept); then
// everything that shows the library reads it again. Main thread, with the library's callers held off.
void useLibraryFile(const std::shared_ptr<CVNIMediaLibrary>& library, const QUrl& fileURL);

// The library file as the recent-libraries list names it, and whether it is missing; nothing is asked for.
struct LibraryFileStatus {
    QString path;         // empty when none was ever chosen or found
    bool missing = false; // named, but no file is there
};
LibraryFileStatus libraryFileStatus();

// The file chooser for the library file: gets the window and the folder to start in, answers the chosen file's path
// or an empty one when cancelled. The default is a file dialog opened over the window.
using LibraryFileChooser = std::function<void(QWidget* window, const QString& folder,
                                              std::function<void(const QString& chosen)> done)>;
void setLibraryFileChooser(LibraryFileChooser chooser); // an empty one brings the dialog back

// Asks for the library file over `window`, starting in the current file's folder (or the home folder), and uses
// the file chosen (under `lock`, the store's music-library lock). `done` gets the chosen path, empty when cancelled.
void chooseLibraryFile(QWidget* window, const std::shared_ptr<CVNIMediaLibrary>& library, std::recursive_mutex* lock,
                       std::function<void(const QString& chosen)> done = {});

} // namespace MediaLibraryStartup
