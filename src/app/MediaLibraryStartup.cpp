#include "app/MediaLibraryStartup.h"

#include "media-library/CVNIMediaLibrary.h"
#include "store/CVNMediaLibraryBridge.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>

namespace MediaLibraryStartup {

QUrl chooseFolderWithDialog(const CVNIMediaAccessRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.folderURL.toLocalFile());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, true); // no folder creation
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.setToolTip(request.message);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return {};
    return dialog.selectedUrls().first();
}

void installFolderChooser(const std::shared_ptr<CVNIMediaLibrary>& library, CVNIMediaAccess::FolderChooser chooser) {
    if (library && library->mediaAccess())
        library->mediaAccess()->setFolderChooser(std::move(chooser));
}

std::shared_ptr<CVNMediaLibraryBridge> makeBridge(const std::shared_ptr<CVNIMediaLibrary>& library,
                                                  std::shared_ptr<CVNStoreAlertPresenter> alerts) {
    CVNMediaLibraryBridge::Options options;
    options.library = library;
    options.alertPresenter = std::move(alerts);
    options.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return std::make_shared<CVNMediaLibraryBridge>(std::move(options));
}

void serializeWith(const std::shared_ptr<CVNIMediaLibrary>& library, std::recursive_mutex& lock) {
    library->setCallerSerializer([&lock](const std::function<void()>& work) {
        std::lock_guard guard(lock);
        work();
    });
}

void useLibraryFile(const std::shared_ptr<CVNIMediaLibrary>& library, const QUrl& fileURL) {
    CVNIMediaLibrary::addRecentLibraryDatabase(fileURL);
    library->setITunesLibraryFileURL(fileURL);
}

} // namespace MediaLibraryStartup
