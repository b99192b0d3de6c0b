// Exporting the marks and song settings of the current song or of the whole library to a settings file, and
// reading such files back through the import entry point.
#include "app/AppController.h"
#include "app/AppShellPanes.h"

#include "app/SongSettingsFile.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModelTypes.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "ui/toolkit/VelloraLocalizedStrings.h"
#include "ui/toolkit/VelloraWindow.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNProcessTermination.h"

#include <QDate>
#include <QFileDialog>
#include <QPointer>

using namespace VelloraLocalizedStrings;

namespace {
QString tr(const QString& key) { return platform::localizedString(key, {}, QString()); }
const QString kExportingConfig = QStringLiteral("Exporting Config");

// The default panel: a file dialog shown as a sheet on the main window; it answers once, when it is closed.
void runFileDialog(QWidget* window, const AppController::FilePanel& panel,
                   std::function<void(const QUrl& chosen)> done) {
    // The dialog belongs to the window but deletes itself on closing, so nothing may keep this
    // pointer after the answer has been delivered.
    auto* dialog = new QFileDialog(window);
    dialog->setObjectName(panel.save ? QStringLiteral("settingsExportPanel") : QStringLiteral("settingsImportPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(panel.title);
    dialog->setAccessibleDescription(panel.message);
    dialog->setLabelText(QFileDialog::Accept, panel.save ? tr(QStringLiteral("Export")) : tr(QStringLiteral("Import")));
    QStringList patterns;
    for (const QString& type : panel.allowedFileTypes)
        patterns.append(QStringLiteral("*.") + type);
    // Two types such as abc and json give a filter that ends in (*.abc *.json).
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(panel.message, patterns.join(QLatin1Char(' '))));
    if (panel.save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The first allowed type is the suffix added when the user types a name without one.
        if (!panel.allowedFileTypes.isEmpty())
            dialog->setDefaultSuffix(panel.allowedFileTypes.constFirst());
        dialog->selectFile(panel.nameFieldValue);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // The flag lives on the heap because the connected lambda is const and may be copied; all
    // copies must see the same answer.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done, answered](int result) {
        if (std::exchange(*answered, true))
            return;
        const auto urls = dialog->selectedUrls();
        // Cancelling is reported as an empty URL and not by silence, so the caller can always
        // finish its work in the callback.
        done(result == QDialog::Accepted && !urls.isEmpty() ? urls.constFirst() : QUrl());
    });
    logWhenActivated(dialog, QStringLiteral("The panel \"%1\" became key").arg(dialog->objectName()));
    // Returns immediately; the result arrives later through the finished signal.
    dialog->open();
}
} // namespace

// Holds off process termination from here until the export is written, cancelled or found to be
// empty. Each way out has to release it with the same reason, so a replacement runFilePanel must
// call its callback exactly once.
void AppController::exportConfigAll(bool all) {
    CVNProcessTermination::disableTerminationWithReason(kExportingConfig);
    QVariantMap topLevel;
    QString fileName;
    QString message;
    if (all) {
        auto store = cvnMediaController();
        auto config = store ? store->configData() : nullptr;
        // The block captures locals by reference, which works because the call waits for it to
        // finish. Without a store the dictionary stays empty and the exported file carries only
        // the version.
        cvnPerformBlockAndWait(config, [&] {
            if (config)
                config->addConfigExportToDictionary(topLevel);
        });
        fileName = SongSettingsFile::exportAllFileName(QDate::currentDate());
        message = tr(QStringLiteral("Export marks and song settings for all imported songs."));
    } else {
        auto apc = audioPlaybackController();
        const auto song = apc ? apc->currentItemLocalData() : nullptr;
        QVariantMap track;
        QString title;
        // Everything needed from the song is copied out inside its own block, so the object is not
        // touched again afterwards.
        cvnPerformBlockAndWait(song, [&] {
            if (!song)
                return;
            track = song->asDictionary();
            fileName = song->fileNameForExportBypassProcessingIncludeDate(false);
            title = song->title().toString();
        });
        // Covers both having no current song and a song that yields no settings. No panel has been
        // opened yet, so the termination hold is released here.
        if (track.isEmpty()) {
            CVNProcessTermination::enableTerminationWithReason(kExportingConfig);
            return;
        }
        // A single song is wrapped in a list with one entry, so trackData is a list here too.
        topLevel.insert(QStringLiteral("trackData"), QVariantList{track});
        message = exportMarksAndSongSettingsForTrackTitleString(title);
    }
    topLevel.insert(QStringLiteral("version"), 1);
    // Serialized before the panel opens, so the file holds the settings as they were when the
    // command was chosen, even if they change while the user picks a name.
    const QByteArray data = SongSettingsFile::serialize(topLevel);

    FilePanel panel;
    panel.save = true;
    panel.title = tr(QStringLiteral("Vellora Config Export"));
    panel.message = message;
    panel.allowedFileTypes = {SongSettingsFile::kExtension};
    panel.nameFieldValue = fileName;
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // The data is captured by value, so the file is written even if the controller has gone by
    // then. The weak pointer serves only to find a window for the failure alert, which otherwise
    // gets none.
    const auto done = [weak, data](const QUrl& chosen) {
        if (!chosen.isEmpty()) {
            QString failure;
            if (SongSettingsFile::write(data, chosen.toLocalFile(), &failure)) {
                CVNLog(QStringLiteral("Exported the settings to \"%1\"").arg(chosen.toLocalFile()));
            } else {
                CVNLogWarning(QStringLiteral("The settings export to \"%1\" failed: %2").arg(chosen.toLocalFile(), failure));
                auto me = weak.lock();
                PRPAlertView::showWithTitle(tr(QStringLiteral("File Save Failed")), failure, tr(QStringLiteral("OK")),
                                            nullptr, QString(), nullptr, me ? me->mainWindow() : nullptr);
            }
        }
        // Reached after success, failure and cancelling alike, which balances the hold taken at
        // the start.
        CVNProcessTermination::enableTerminationWithReason(kExportingConfig);
    };
    // A runFilePanel that has been set replaces the built-in dialog and receives the same panel
    // description and callback.
    if (runFilePanel)
        runFilePanel(panel, done);
    else
        runFileDialog(mainWindow(), panel, done);
}

void AppController::importConfigMenuItemSelected() {
    FilePanel panel;
    panel.save = false;
    panel.title = tr(QStringLiteral("Vellora Config Import"));
    panel.message = tr(QStringLiteral("Imports marks and song settings."));
    // Plain json files can be chosen as well as the extension used for exporting.
    panel.allowedFileTypes = {SongSettingsFile::kExtension, QStringLiteral("json")};
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    const auto done = [weak](const QUrl& chosen) {
        auto me = weak.lock();
        // A cancelled panel or a controller that no longer exists ends the import quietly.
        // Otherwise the single file goes through the general import entry point, marked as an
        // imported file.
        if (me && !chosen.isEmpty())
            me->handleImportFromURLs({chosen}, nullptr, CVNMildTypeImportedFile, 0, {});
    };
    if (runFilePanel)
        runFilePanel(panel, done);
    else
        runFileDialog(mainWindow(), panel, done);
}
