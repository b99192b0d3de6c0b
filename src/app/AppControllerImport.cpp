// The one way files come into the library: screening, the import under the progress sheet, the outcome, and the
// imported songs as the play queue.
#include "app/AddToVelloraOpenPanel.h"
#include "app/AppController.h"

#include "app/AppShellPanes.h"
#include "app/MainWindowInterface.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaItemSummaryDataBuilders.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNFileImport.h"
#include "store/CVNMediaController.h"
#include "ui/toolkit/MacTunesProgressWindowController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {
// The first type goes with a file opened by URL or chosen in the open panel. The second marks a
// drop, and handleImportFromURLs() treats only that one differently, when a folder flag is set
// too.
constexpr quint32 kMildTypeImportedFile = 1;
constexpr quint32 kMildTypeDragAndDrop = 6;

QString trTable(const QString& key) {
    return platform::localizedString(key, QStringLiteral("Localizable"), key);
}

} // namespace

// Entry for files from any source. Only a drop with a folder flag is split up by URL; everything
// else goes on as a single import. Three dropped files with flags 0 therefore make one import,
// while two folders dropped with the folder playlist flag make two.
void AppController::handleImportFromURLs(const QList<QUrl>& urls, const PlaylistPtr& playlist, quint32 mildType,
                                         quint64 flags, ImportCompletion completion) {
    const bool folderImport = flags & (CVNImportFlagFolderPlaylist | CVNImportFlagDirectoryPlaylists);
    if (mildType != kMildTypeDragAndDrop || !folderImport) {
        handleImportFromURLsWhichHaveBeenScreenedForPermissions(urls, playlist, mildType, flags, std::move(completion));
        return;
    }
    // Each dropped folder is an import of its own; one the process cannot read is asked for first.
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // The completion is copied into each folder's import, so a caller that drops two folders has
    // to expect a call for each of them and not one for the whole drop.
    for (const QUrl& url : urls) {
        const QFileInfo info(url.toLocalFile());
        // The canonical path resolves links, so the readability test and the import look at the
        // real folder. It is empty for a path that does not exist; the absolute path then stands
        // in, and the import gets to report the failure.
        const QString resolved =
            info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
        const QUrl resolvedURL = QUrl::fromLocalFile(resolved);
        const QFileInfo target(resolved);
        // Goes to the screened import directly; calling handleImportFromURLs() again would repeat
        // the question. The controller is held weakly because a requester may keep this block
        // while the user decides.
        auto importOne = [weak, resolvedURL, playlist, flags, completion] {
            if (auto me = weak.lock())
                me->handleImportFromURLsWhichHaveBeenScreenedForPermissions({resolvedURL}, playlist,
                                                                            kMildTypeDragAndDrop, flags, completion);
        };
        // Only an existing directory that cannot be read is asked for, and only when a requester
        // is set. In the other cases the import starts here, within the loop.
        if (target.exists() && target.isDir() && !target.isReadable() && rightsAccessRequester)
            rightsAccessRequester(resolvedURL, importOne);
        else
            importOne();
    }
}

// Starts the pipeline and puts the progress sheet over the main window. The session number
// returned by the pipeline ties the two together: the sheet uses it to tell whether its import is
// still the current one and which import to cancel.
void AppController::handleImportFromURLsWhichHaveBeenScreenedForPermissions(const QList<QUrl>& urls,
                                                                            const PlaylistPtr& playlist,
                                                                            quint32 mildType, quint64 flags,
                                                                            ImportCompletion completion) {
    auto store = cvnMediaController();
    auto import = CVNFileImport::sharedFileImport();
    // Without a store or pipeline nothing can come in. The completion still runs, with an empty
    // list, so a caller waiting for it is not left hanging.
    if (!store || !import) {
        CVNLogWarning(QStringLiteral("No import pipeline: %1 files not imported").arg(urls.size()));
        if (completion)
            completion({});
        return;
    }
    // The pipeline takes its URLs as variants, in the order they were given.
    QVariantList list;
    for (const QUrl& url : urls)
        list.append(url);
    // The pipeline's completion holds this controller until the import has finished, and then lets go (the store
    // keeps the block until its next import).
    auto self = std::static_pointer_cast<AppController>(shared_from_this());
    auto holder = std::make_shared<AppController::Ptr>(self);
    // One file handed over by itself (a start's argument, a second start's, one dropped or chosen file) may tell
    // its outcome in the status line; a choice of several files or a folder gets the results alert.
    const bool oneFile = urls.size() == 1 && !QFileInfo(urls.first().toLocalFile()).isDir();
    // Sources stay where they are: these entry points never delete them.
    const quint64 session =
        import->importFileURLs(list, playlist, mildType, flags & ~quint64(CVNImportFlagDeleteSources),
                               [holder, completion, oneFile](const QVariantMap& results) {
                                   // Taking the pointer out of the holder breaks the hold on the
                                   // controller. It also makes a second call of this block do
                                   // nothing, so importFinished() runs at most once for an import.
                                   if (AppController::Ptr me = std::exchange(*holder, nullptr))
                                       me->importFinished(results, completion, oneFile);
                               });

    // The blocks of the progress sheet hold the store and the pipeline weakly, so a sheet that
    // stays around does not keep either of them alive.
    std::weak_ptr<AppController> weak = self;
    std::weak_ptr<CVNMediaController> weakStore = store;
    std::weak_ptr<CVNFileImport> weakImport = import;
    MacTunesProgressWindowController::presentProgressWindowFromWindow(
        mainWindow(), platform::localizedString(QStringLiteral("Importing")), store,
        QStringLiteral("importPercentDone"), 1.0,
        [weakStore, session](MacTunesProgressWindowController*) {
            // False as soon as the store is gone or has moved on to another session, so this sheet
            // does not follow the progress of a later import.
            auto s = weakStore.lock();
            return s && s->importSession() == session;
        },
        [weakStore](MacTunesProgressWindowController& controller) {
            // The store is told which window is modal for the import once the sheet has one.
            if (auto s = weakStore.lock())
                s->setImportModalWindow(controller.window());
        },
        [weakImport, session](MacTunesProgressWindowController&) {
            // Cancelling names the session, which keeps a late click from being taken for a newer
            // import.
            if (auto i = weakImport.lock())
                i->importCancel(session);
        },
        nullptr);
}

// Decides between the short status line and the results alert. True only when one file gave
// exactly one song and there is nothing else to tell: no cancel, no media errors, no lyrics or
// settings results, nothing passed over. One song with one lyrics result, for example, still gets
// the alert.
bool AppController::importOutcomeFitsTheStatus(const QVariantMap& results, qsizetype songs, bool oneFile) {
    // A key missing from the results reads as 0, so an absent count means none.
    const auto count = [&](const QString& key) { return results.value(key).toULongLong(); };
    // Counts the entries of a result map; a missing key gives an empty map and so 0 as well.
    const auto entries = [&](const QString& key) {
        return results.value(key).value<CVNMediaController::ImportResults>().size();
    };
    return oneFile && songs == 1 && !results.value(kCVNImportResultsKeyCancelled).toBool() &&
           entries(kCVNImportResultsKeyMediaItems) == 1 && count(kCVNImportResultsKeyMediaErrorCount) == 0 &&
           entries(kCVNImportResultsKeyLyricsResults) == 0 && entries(kCVNImportResultsKeyConfigResults) == 0 &&
           count(kCVNImportResultsKeyPassedOverCount) == 0;
}

// Works in a fixed order: collect the songs, hand them to the player, tell the user the outcome,
// and call the completion last.
void AppController::importFinished(const QVariantMap& results, ImportCompletion completion, bool oneFile) {
    QList<SongPtr> songs;
    // Keeps the pipeline's order, which becomes the order of the play queue. An entry that yields
    // no song is left out.
    for (const QVariant& v : results.value(kCVNImportResultsKeyMediaOrdered).toList())
        if (auto song = CVNFileImport::songOf(v))
            songs.append(song);
    const quint64 configErrors = results.value(kCVNImportResultsKeyConfigErrorCount).toULongLong();
    const quint64 configCount =
        quint64(results.value(kCVNImportResultsKeyConfigResults).value<CVNMediaController::ImportResults>().size());

    // With no songs the present play queue is left alone, so a failed import or one of settings
    // alone does not stop the music.
    if (!songs.isEmpty()) {
        std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
        const SongPtr first = songs.first();
        // The records are read inside a block performed for the first song. The controller is
        // looked up again in there, since it may be gone by the time the block runs.
        cvnPerformBlock(first, [weak, songs] {
            auto me = weak.lock();
            auto apc = me ? me->audioPlaybackController() : nullptr;
            if (!apc)
                return;
            QVariantList queue;
            QList<platform::ObjectPtr> records;
            // Both lists are filled in the same pass, so the summaries made from the records are
            // in the order of the queue entries.
            for (const SongPtr& song : songs) {
                queue.append(QVariantMap{{QStringLiteral("persistentID"), song->persistentID()}});
                records.append(song);
            }
            // The summaries the up-next list and the saved state read (title, album, artist, identifier).
            QVariantList summaries;
            for (const auto& summary : mediaItemSummaryArrayFromMediaItemLocalDataArray(records))
                summaries.append(QVariant::fromValue<platform::CodingPtr>(summary));
            const QString name = trTable(QStringLiteral("Imported Song"));
            apc->setPlaybackItemsPersistentIDArray(queue, me, nullptr, name, 0, summaries);
            CVNLog(QStringLiteral("Play queue \"%1\" with %2 imported songs").arg(name).arg(songs.size()));
        });
    }
    // True when at least one settings file came in without error and no song did. Two settings
    // results with one error count (1 < 2); two with two errors do not, nor does an import without
    // settings (0 < 0).
    const bool onlySettings = configErrors < configCount && songs.isEmpty();
    const QString title = results.value(kCVNImportResultsKeyResultSummaryTitle).toString();
    const QString message = results.value(kCVNImportResultsKeyResultSummaryDesc).toString();
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // Used at once or after the alert has been closed, so it holds the controller weakly and looks
    // again whether it still exists.
    auto restoreWindow = [weak] {
        auto me = weak.lock();
        if (!me)
            return;
        me->showMainWindow();
        // The restore sheet, as File ▸ Restore opens it, lists the settings file just stored.
        if (!me->runSheet(QStringLiteral("CloudRestoreWindowController")) && me->openRestoreWindow)
            me->openRestoreWindow();
    };
    // There are three ways to end: the status line for one plain song, the alert for any other
    // outcome that has a title and a message, and without these only the restore window, if
    // settings came in. importOutcomeFitsTheStatus() requires exactly one song, which is what
    // allows songs.first() below.
    if (!title.isEmpty() && !message.isEmpty() && importOutcomeFitsTheStatus(results, songs.size(), oneFile)) {
        // The song that came in is the one that plays: the status line says so, and nothing has to be clicked away.
        showMainWindow();
        CVNLog(QStringLiteral("Import results: %1").arg(QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        QString name;
        int status = 0;
        const SongPtr song = songs.first();
        // The song's fields are read in its own block. It has to be the waiting form, because the
        // block writes to local variables by reference.
        cvnPerformBlockAndWait(song, [&] {
            name = song->title().toString();
            status = song->importStatus();
        });
        // The announcement is kept with its song so that it can be shown later, when that song is
        // the current one and ready to play.
        m_importedSongToAnnounce = song;
        m_importAnnouncement = trTable(QStringLiteral("Imported \u201c%1\u201d")).arg(name);
        // A song already analysed (imported before) may be current and ready by now.
        if (song == m_mild && status == CVNImportStatusReadyToPlay) {
            // Shown right now, so both the song and the text are cleared; otherwise the same
            // announcement would still be pending.
            m_importedSongToAnnounce.reset();
            showStateLabelFieldWithText(std::exchange(m_importAnnouncement, QString()));
        }
    } else if (!title.isEmpty() && !message.isEmpty()) {
        showMainWindow();
        CVNLog(QStringLiteral("Showing the import results \"%1\"").arg(title));
        CVNLog(QStringLiteral("Import results: %1").arg(QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        PRPAlertView::showWithTitle(
            title, message, trTable(QStringLiteral("OK")),
            [onlySettings, restoreWindow](PRPAlertView&) {
                CVNLog(QStringLiteral("Closed the import results"));
                // The restore window waits until the alert is closed, so the user reads the
                // results before the next sheet comes up.
                if (onlySettings)
                    restoreWindow();
            },
            PRPAlertView::ButtonList{});
    } else if (onlySettings) {
        // No summary to show, so there is no alert to wait for.
        restoreWindow();
    }
    // Runs for an empty list too, as in the case without a pipeline; the caller tells from the
    // list whether anything came in.
    if (completion)
        completion(songs);
}

// True means only that the file was handed to the import; the outcome comes through the
// completion. For a URL that is not a local file it returns false and the completion is not
// called.
bool AppController::openFileFromURL(const QUrl& url, ImportCompletion completion) {
    if (url.scheme() != QStringLiteral("file"))
        return false;
    handleImportFromURLs({url}, nullptr, kMildTypeImportedFile, 0, std::move(completion));
    return true;
}

// Made on first use and kept, so later open panels get the same accessory controller.
MacAddToVelloraOpenPanelAccessoryViewController& AppController::addToVelloraOpenPanelAccessoryViewController() {
    if (!m_addToVelloraOpenPanelAccessoryViewController)
        m_addToVelloraOpenPanelAccessoryViewController =
            std::make_shared<MacAddToVelloraOpenPanelAccessoryViewController>();
    return *m_addToVelloraOpenPanelAccessoryViewController;
}

// Returns while the panel is still open; the import starts from its accepted signal. When the user
// cancels, or chooses nothing, the completion is not called.
void AppController::importFileFromOpenPanelIntoPlaylist(const PlaylistPtr& playlist, ImportCompletion completion) {
    auto* panel = new AddToVelloraOpenPanel(mainWindow(), platform::localizedString(QStringLiteral("Add to Vellora")),
                                            addToVelloraOpenPanelAccessoryViewController().view());
    // Nothing here keeps the panel, so it has to delete itself once it is closed.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setNameFilters({QStringLiteral("Audio and song files (*.mp3 *.aif *.aiff *.aifc *.wav *.mov *.mp4 *.m4v "
                                          "*.m4a *.flac *.ogg *.oga *.opus *.txt *.vlcfg)"),
                           QStringLiteral("All files (*)")});
    panel->setWindowModality(Qt::WindowModal);
    logWhenActivated(panel, QStringLiteral("The open panel became key"));
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    // With the panel as context the connection ends together with it, so the plain panel pointer
    // in the block is valid whenever the block runs.
    QObject::connect(panel, &QFileDialog::accepted, panel, [weak, panel, playlist, completion] {
        auto me = weak.lock();
        const QList<QUrl> urls = panel->chosenUrls();
        CVNLog(QStringLiteral("The open panel chose %1 files").arg(urls.size()));
        if (!me || urls.isEmpty())
            return;
        // A chosen folder brings its songs, in a playlist of the folder's name; files are added as they are.
        const bool folder =
            std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return QFileInfo(url.toLocalFile()).isDir(); });
        // One folder among the chosen items sets the flag for the whole choice. The type is not
        // the one for a drop, so handleImportFromURLs() passes all of them on as one import.
        me->handleImportFromURLs(urls, playlist, kMildTypeImportedFile, folder ? CVNImportFlagFolderPlaylist : 0,
                                 completion);
    });
    panel->open();
}
