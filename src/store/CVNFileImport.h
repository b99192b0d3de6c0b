#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class CVNMediaController;
class CVNMediaItemLocalData;
class CVNMediaPlaylist;

// Bits of a whole import.
enum CVNImportFlags : quint64 {
    CVNImportFlagDeleteSources = 1,
    CVNImportFlagFolderPlaylist = 2,
    CVNImportFlagDirectoryPlaylists = 4,
    CVNImportFlagNoPlaylistAdd = 8,
};

// The remembered answer to the "File Exists" prompt for the rest of a session.
enum CVNImportAllOption : quint64 {
    CVNImportAllOptionAsk = 0,
    CVNImportAllOptionReplace = 1,
    CVNImportAllOptionAddExisting = 2,
    CVNImportAllOptionSkip = 3,
    CVNImportAllOptionKeepBoth = 4,
};

inline const QString kCVNExtraInfoMildType = QStringLiteral("com.corvanetech.extraInfo.mildType");
inline const QString kCVNExtraInfoPlaylist = QStringLiteral("com.corvanetech.extraInfo.playlist");
inline const QString kCVNExtraInfoLyricsURL = QStringLiteral("com.corvanetech.extraInfo.lyricsURL");
inline const QString kCVNExtraInfoVlcfgURL = QStringLiteral("com.corvanetech.extraInfo.vlcfgURL");
inline const QString kCVNExtraInfoTitle = QStringLiteral("com.corvanetech.extraInfo.title");
inline const QString kCVNExtraInfoSuggestedTitle = QStringLiteral("com.corvanetech.extraInfo.suggestedTitle");
inline const QString kCVNExtraInfoFileName = QStringLiteral("com.corvanetech.extraInfo.fileName");

inline const QString kCVNImportResultsKeyMediaItems = QStringLiteral("kCVNImportResultsKeyMediaItems");
inline const QString kCVNImportResultsKeyMediaOrdered = QStringLiteral("kCVNImportResultsKeyMediaOrdered");
inline const QString kCVNImportResultsKeyLyricsResults = QStringLiteral("kCVNImportResultsKeyLyricsResults");
inline const QString kCVNImportResultsKeyConfigResults = QStringLiteral("kCVNImportResultsKeyConfigResults");
inline const QString kCVNImportResultsKeyExistingMedia = QStringLiteral("kCVNImportResultsKeyExistingMedia");
inline const QString kCVNImportResultsKeyCancelled = QStringLiteral("kCVNImportResultsKeyCancelled");
inline const QString kCVNImportResultsKeyResultSummaryTitle = QStringLiteral("kCVNImportResultsKeyResultSummaryTitle");
inline const QString kCVNImportResultsKeyResultSummaryDesc = QStringLiteral("kCVNImportResultsKeyResultSummaryDesc");
// In the user info of an import error: the line the import results show for the file (its name and why).
inline const QString kCVNImportErrorResultLineKey = QStringLiteral("CVNImportResultLine");
inline const QString kCVNImportResultsKeyMediaErrorCount = QStringLiteral("kCVNImportResultsKeyMediaErrorCount");
inline const QString kCVNImportResultsKeyLyricsErrorCount = QStringLiteral("kCVNImportResultsKeyLyricsErrorCount");
inline const QString kCVNImportResultsKeyConfigErrorCount = QStringLiteral("kCVNImportResultsKeyConfigErrorCount");
// The files of the walked folders that are not songs (cover art, booklets, cue sheets), by URL.
inline const QString kCVNImportResultsKeyPassedOverFiles = QStringLiteral("kCVNImportResultsKeyPassedOverFiles");
inline const QString kCVNImportResultsKeyPassedOverCount = QStringLiteral("kCVNImportResultsKeyPassedOverCount");

// The "File Exists" sheet as the user sees it. Buttons are in the order shown: the default first, then "Cancel",
// then the others.
struct CVNImportPrompt {
    QString title;
    QString message;
    QStringList buttons;
    qsizetype cancelIndex = 1;
    QString suppressionText; // empty: no suppression box
    QObject* window = nullptr;
};

// Shows the prompt and answers later (or at once) on the main thread with the button chosen and whether the
// suppression box was checked.
class CVNImportPrompter {
public:
    using Answer = std::function<void(qsizetype button, bool suppressed)>;
    virtual ~CVNImportPrompter() = default;
    virtual void showPrompt(const CVNImportPrompt& prompt, Answer answer) = 0;
};

// Stores a song-settings file as a named user backup of the backup service (which sits above the store); the
// backed-up songs' track dictionaries are handed back. The default refuses: there is no backup service.
class CVNUserConfigImporter {
public:
    virtual ~CVNUserConfigImporter() = default;
    virtual std::optional<QList<QVariantMap>> importUserConfig(const QUrl& url, const QString& name,
                                                               platform::Error* error);
};

// Imports the files the user opens or drops: media files become songs, text files lyrics, settings files user
// backups. One session at a time; its state lives on the store controller. Media files go one per main-queue turn
// and may stop on the "File Exists" prompt; the audio itself is copied later by the audio import controller.
//
// Source files are removed (CVNImportFlagDeleteSources) only when they lie inside the folders given as deletable
// (the application's own temporary and download folders), and only after their import succeeded: a media source
// once its audio has been copied.
class CVNFileImport : public platform::Object {
    VELLORA_OBJECT(CVNFileImport)

public:
    using Ptr = std::shared_ptr<CVNFileImport>;
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    using NodePtr = std::shared_ptr<CVNMediaPlaylist>;
    using Completion = std::function<void(const QVariantMap& results)>;
    using ResultBlock = std::function<void(const QVariantMap& outcome, const QVariantMap& extraInfo)>;

    struct Options {
        std::shared_ptr<CVNImportPrompter> prompter;           // the store's alerts, without the box, when empty
        std::shared_ptr<CVNUserConfigImporter> configImporter; // refuses when empty
        QStringList deletableSourceFolders;                    // the temporary folder when empty
    };

    static Ptr create(const std::shared_ptr<CVNMediaController>& store, Options options = {});
    static Ptr sharedFileImport();
    static void setSharedFileImport(Ptr import);

    // ----- entry points (main thread)
    quint64 importFileURLs(const QVariantList& urls, const NodePtr& target, quint32 mildType, quint64 flags,
                           Completion completion);
    quint64 importFileAtURL(const QUrl& url, const QVariantMap& extraInfo, quint64 flags, Completion completion);
    void importCancel(quint64 session);
    static bool importMayRecurseForImportIntoPlaylist(const NodePtr& target);

    // ----- steps
    void importSessionInit();
    void getImportMediaItemURLs(const QVariantList& urls, const NodePtr& target, quint32 mildType, quint64 flags,
                                const QVariantMap& callerExtraInfo, QMap<QUrl, QVariantMap>& mediaExtraInfo,
                                QList<QUrl>& mediaOrder, QList<QUrl>& lyricsFiles, QList<QUrl>& configFiles);
    static QUrl sideFileURLForMediaFile(const QUrl& media, const QList<QUrl>& candidates);
    void completeImport(quint64 session, const QMap<QUrl, QVariantMap>& mediaExtraInfo, const QList<QUrl>& order,
                        const QList<QUrl>& lyricsFiles, const QList<QUrl>& configFiles, quint64 flags,
                        Completion completion);
    void importNextMediaFileInSession(quint64 session);
    bool importIncrementNumberOfItemsDoneInSession(quint64 session);
    void importCompleted(quint64 session);
    // `failureLines` holds, per failed URL, the line shown for it; the file's name where it is missing or empty.
    static QString importAddToResults(const QString& text, quint64 successCount, const QString& successFormat,
                                      const QList<QUrl>& failureURLs, const QString& failureMessage,
                                      const QStringList& failureLines = {});
    // An error whose result line names the file and says why it was not imported.
    static platform::Error importRefusal(const QUrl& url, const QString& domain, qint64 code, const QString& reason);

    void importMediaAtURL(const QUrl& url, const QVariantMap& extraInfo, quint64 flags, ResultBlock resultBlock);
    void renameAndImport(const QUrl& url, const QUrl& outputURL, const SongPtr& otherMild, const QVariantMap& extraInfo,
                         quint64 flags, ResultBlock resultBlock);
    QString uniqueTitleFromMild(const SongPtr& song);
    // `atOutputPath`: the song found at the output path earlier in this main-queue turn, when it was looked up
    // (a file's import looks its song up once, not twice).
    SongPtr doImportMediaItemAtURL(const QUrl& url, const QVariantMap& extraInfo, platform::Error* error,
                                   const platform::ManagedObjectContextPtr& context,
                                   const std::optional<SongPtr>& atOutputPath = std::nullopt);
    bool readConfig(const QUrl& configURL, const SongPtr& song, const QUrl& pathURL, platform::Error* error);
    bool addLyricsFromURL(const QUrl& lyricsURL, const SongPtr& song, platform::Error* error);
    SongPtr addLyricsFromMatchingAssetURL(const QUrl& lyricsURL, platform::Error* error);

    // The output URL of a media file for its origin and chosen file name.
    static QUrl outputURLForMedia(const QUrl& url, int mildType, const QString& fileName);
    // Removes a source file when it lies inside a deletable folder; whether it did.
    bool removeSourceIfDeletable(const QUrl& url);

    // ----- helpers over outcome values
    static QVariant songValue(const SongPtr& song);
    static SongPtr songOf(const QVariant& value);
    static std::optional<platform::Error> errorOf(const QVariant& value);
    static bool isPOSIXError(const QVariant& value, qint64 code);
    static QVariant posixError(qint64 code);

private:
    CVNFileImport() = default;
    Ptr self() { return std::static_pointer_cast<CVNFileImport>(shared_from_this()); }
    enum class Action { Replace, Reuse, KeepBoth, Skip, Cancel };
    quint64 startSession(const QVariantList& urls, const NodePtr& target, quint32 mildType, quint64 flags,
                         const QVariantMap& extraInfo, Completion completion);
    void runAction(Action action, const QUrl& url, const QUrl& outputURL, const SongPtr& existing,
                   const QVariantMap& extraInfo, quint64 flags, bool suppressed, const ResultBlock& resultBlock);
    // `existingJustLookedUp`: `existing` was found in this main-queue turn and still stands.
    void importAction(bool replacement, const QUrl& url, const SongPtr& existing, const QVariantMap& extraInfo,
                      quint64 flags, const ResultBlock& resultBlock, bool existingJustLookedUp = false);
    void skipAction(bool cancellation, const QUrl& url, const SongPtr& existing, const QVariantMap& extraInfo,
                    quint64 flags, const ResultBlock& resultBlock);
    void showPrompt(const QUrl& url, const QUrl& outputURL, const SongPtr& existing, const QVariantMap& extraInfo,
                    quint64 flags, const ResultBlock& resultBlock);
    QStringList deletableFolders() const;

    std::weak_ptr<CVNMediaController> m_store;
    Options m_options;
    // The real folders (device, inode) one classification has entered: links to a folder already seen, an
    // ancestor included, are not followed again.
    std::set<std::pair<quint64, quint64>> m_visitedFolders;
    int m_folderWalkDepth = 0;
    // Files handed over that the session does not take, with why; they join the media results.
    QList<std::pair<QUrl, platform::Error>> m_refusedFiles;
    // Files of the walked folders that are neither songs nor side files nor sound of a kind Vellora does not take.
    QList<QUrl> m_passedOverFiles;
    // Destinations taken by a file of this session, by the source that took them: the copy lands later, so the
    // disk does not yet tell that a second file of the same name would share it.
    QHash<QString, QUrl> m_sessionDestinations;
    // The session's lyrics side files, read on a worker queue before its stages ran.
    struct SideFileText {
        std::optional<QString> text;
        platform::Error error;
    };
    QHash<QString, SideFileText> m_sideFileTexts;
    // Files of the running session whose records changed since the last save.
    static constexpr int kFilesPerSave = 100;
    bool m_sessionRunning = false;
    int m_unsavedFiles = 0;
    void runImportStages(quint64 session, const QList<QUrl>& lyricsFiles, const QList<QUrl>& configFiles,
                         quint64 flags);
};
