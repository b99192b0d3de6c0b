/*
 * Connects the music library to dialogs, to the browser and to a lock shared with its callers, and
 * lets the user change the library file. A file choice runs from chooseLibraryFile through the
 * installed chooser or the built-in dialog to useLibraryFile, which relocates the file and then
 * notifies. The installed chooser is the one piece of state kept here; the current file is read
 * back from the recent-libraries list.
 */
#include "app/MediaLibraryStartup.h"

#include "app/AppShellPanes.h"

#include "media-library/CVNIMediaLibrary.h"
#include "store/CVNMediaLibraryBridge.h"

#include "platform/appkit/ModalEnding.h"
#include "platform/foundation/Log.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace MediaLibraryStartup {

QUrl chooseFolderWithDialog(const CVNIMediaAccessRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.folderURL.toLocalFile());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, true); // no folder creation
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.setToolTip(request.message);
    dialog.setWindowModality(Qt::ApplicationModal);
    // exec blocks in a nested event loop until the dialog closes. Accepting with nothing selected
    // counts as cancelling.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return {};
    return dialog.selectedUrls().first();
}

// Does nothing when there is no library or it has no media access object.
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

// The lambda keeps a reference to the mutex, so the mutex must outlive the library's use of the
// serializer. Being recursive, it lets work start on a thread that already holds it. The library
// must not be null.
void serializeWith(const std::shared_ptr<CVNIMediaLibrary>& library, std::recursive_mutex& lock) {
    library->setCallerSerializer([&lock](const std::function<void()>& work) {
        std::lock_guard guard(lock);
        work();
    });
}

void useLibraryFile(const std::shared_ptr<CVNIMediaLibrary>& library, const QUrl& fileURL) {
    CVNIMediaLibrary::addRecentLibraryDatabase(fileURL);
    // Forgetting the old file makes the next look-up locate the chosen one through the recent list: readable, under
    // a kept grant, or asked for.
    library->setITunesLibraryFileURL({});
    // Called for the look-up itself as well as the result; the comparison only decides the ending
    // of the log line.
    const QUrl located = library->iTunesLibraryFileURL();
    CVNLog(QStringLiteral("The music library file is now \"%1\"%2")
               .arg(fileURL.toLocalFile(), located == fileURL ? QString() : QStringLiteral(" (not readable yet)")));
    // Comes last, so that listeners who read the library again meet the newly located file.
    library->postLibraryDidChangeNotification();
}

LibraryFileStatus libraryFileStatus() {
    LibraryFileStatus status;
    const QStringList recent = CVNIMediaLibrary::recentLibraryDatabases();
    if (recent.isEmpty())
        return status;
    const QUrl url(recent.first());
    // An entry that isn't a local file is reported like an empty list: no path, and not missing.
    if (!url.isLocalFile())
        return status;
    status.path = url.toLocalFile();
    // With /music/lib.xml first in the list and the file deleted, path stays /music/lib.xml and
    // missing is true. A folder at that path counts as missing too.
    status.missing = !QFileInfo(status.path).isFile();
    return status;
}

namespace {
// A static inside the function is built on first use, so it is ready however early the setter is
// called. It starts out empty, which selects the dialog.
LibraryFileChooser& libraryFileChooser() {
    static LibraryFileChooser chooser;
    return chooser;
}

// Returns while the dialog is still showing; the answer reaches done later, from the finished
// signal.
void runLibraryFileDialog(QWidget* window, const QString& folder, std::function<void(const QString&)> done) {
    auto* dialog = new QFileDialog(window, QCoreApplication::translate("MediaLibraryStartup", "Choose the Music Library File"),
                                   folder);
    dialog->setObjectName(QStringLiteral("musicLibraryFilePanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality needs a window to block; without one the whole application is blocked
    // instead.
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ReadOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QCoreApplication::translate("MediaLibraryStartup", "Music library (*.xml)"),
                            QCoreApplication::translate("MediaLibraryStartup", "All files (*)")});
    dialog->setLabelText(QFileDialog::Accept, QCoreApplication::translate("MediaLibraryStartup", "Choose"));
    // The flag is shared with the handler so that done runs at most once, even if finished is
    // emitted again.
    auto answered = std::make_shared<bool>(false);
    // The window may be destroyed while the dialog is up, so it is held by a pointer that then
    // turns null.
    QPointer<QWidget> owner(window);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done, answered, owner](int result) {
        if (std::exchange(*answered, true))
            return;
        // The window gets the keys back, as it would from a window manager (without one nobody else gives them).
        if (owner && owner->isVisible())
            owner->activateWindow();
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.constFirst() : QString());
    });
    // Ending the dialog this way rejects it, so done gets an empty path as for a cancel.
    appkit::ModalEnding::addEnder(dialog, [dialog] { dialog->reject(); });
    logWhenActivated(dialog, QStringLiteral("The music library file chooser became key"));
    dialog->open();
    CVNLog(QStringLiteral("The music library file chooser opened in \"%1\"").arg(folder));
}
} // namespace

void setLibraryFileChooser(LibraryFileChooser chooser) {
    libraryFileChooser() = std::move(chooser);
}

void chooseLibraryFile(QWidget* window, const std::shared_ptr<CVNIMediaLibrary>& library, std::recursive_mutex* lock,
                       std::function<void(const QString&)> done) {
    const LibraryFileStatus status = libraryFileStatus();
    // For /music/lib.xml the dialog starts in /music. If that folder is gone, or no file is known,
    // it starts in the home folder.
    QString folder = status.path.isEmpty() ? QString() : QFileInfo(status.path).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // A weak pointer, so a waiting dialog doesn't keep the library alive. If the library has gone
    // by then, the choice is not applied.
    const std::weak_ptr<CVNIMediaLibrary> weak = library;
    auto answer = [weak, lock, done](const QString& chosen) {
        const auto library = weak.lock();
        if (library && !chosen.isEmpty()) {
            // The guard lives only in this block, so the lock is released before done is called.
            // Without a lock pointer it stays empty.
            std::unique_lock<std::recursive_mutex> guard;
            if (lock)
                guard = std::unique_lock(*lock);
            useLibraryFile(library, QUrl::fromLocalFile(QFileInfo(chosen).absoluteFilePath()));
        }
        // Called for a cancel as well, with an empty path.
        if (done)
            done(chosen);
    };
    if (const LibraryFileChooser& chooser = libraryFileChooser())
        chooser(window, folder, std::move(answer));
    else
        runLibraryFileDialog(window, folder, std::move(answer));
}

} // namespace MediaLibraryStartup
