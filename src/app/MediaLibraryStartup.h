#pragma once

#include "media-library/CVNIMediaAccess.h"

#include <QUrl>
#include <memory>
#include <mutex>

class CVNIMediaLibrary;
class CVNMediaLibraryBridge;
class CVNStoreAlertPresenter;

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

// The library file the user picked: first in the recent-libraries list, and the file the library reads.
void useLibraryFile(const std::shared_ptr<CVNIMediaLibrary>& library, const QUrl& fileURL);

} // namespace MediaLibraryStartup
