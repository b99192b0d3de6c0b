#pragma once

#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <mutex>
#include <optional>

namespace platform {
class UserDefaults;
class BookmarkGrants;
} // namespace platform

// Where the application keeps its files and how it reaches files outside its folders: the data folders by
// role (on the XDG locations, or inside the group container), paths inside them, supported media types, local
// copies of assets, bookmarks and free duplicate names. Names that come from outside become one sanitized path
// component, so that every path built here stays inside its folder.
class CVNFileManager {
public:
    static inline const QString kFileToBookmarkDefaultsKey = QStringLiteral("kCVNFileManagerFileToBookmarkDefaultsKey");

    static CVNFileManager& sharedCVNFileManager();
    // A manager on other defaults and bookmark grants (tests).
    CVNFileManager(platform::UserDefaults& defaults, platform::BookmarkGrants& grants);

    QString applicationLibraryDirectory();
    QString cachedDataDirectory();
    QString offlineDataDirectory();
    QString criticalDataDirectory();
    QString tmpDataDirectory();
    // Where exports render before they are moved to their destination: regenerable, so in the cache folder (the
    // private temporary folder without one).
    QString exportTemporaryDirectory();
    QUrl applicationLibraryURL() { return directoryURL(applicationLibraryDirectory()); }
    QUrl cachedDataURL() { return directoryURL(cachedDataDirectory()); }
    QUrl offlineDataURL() { return directoryURL(offlineDataDirectory()); }
    QUrl criticalDataURL() { return directoryURL(criticalDataDirectory()); }
    // Empty when the temporary folder was refused and no private one could be made.
    QUrl tmpDataURL() { return directoryURL(tmpDataDirectory()); }

    QString applicationGroupContainerID() const;
    void setApplicationGroupContainerID(const QString& identifier);
    bool useApplicationGroupContainerAsHome() const;
    void setUseApplicationGroupContainerAsHome(bool use);
    // The group container folder, made on first use; empty when there is none (no identifier, or it cannot be made).
    QUrl applicationGroupContainerURL();
    QString applicationGroupContainerDirectory();
    // Where the group container is or would be, without making it; empty without an identifier.
    QString applicationGroupContainerPath() const;
    void clearCachedDirectoryEntries();

    QString cachedDataFilenameFor(const QString& base, const QString& extension = {}, const QString& subdirectory = {});
    QString criticalDataFilenameFor(const QString& base, const QString& extension = {},
                                    const QString& subdirectory = {});
    QString offlineDataFilenameFor(const QString& base, const QString& extension = {},
                                   const QString& subdirectory = {});
    QString tmpDataFilenameFor(const QString& base, const QString& extension = {}, const QString& subdirectory = {});
    static QString filenameForBaseFilename(const QString& base, const QString& directory, const QString& extension,
                                           const QString& subdirectory);
    // The per-file cache of a file: its whole name (extension included) with the cache's extension, in the
    // cached-data folder; every such name, and the temporary name of its atomic save, fits the file system.
    QUrl cachedDataURLFor(const QUrl& fileURL, const QString& extension);
    // The name the same cache had before it kept the file's extension ("Tune.waveformdata" for "Tune.mp3").
    QUrl legacyCachedDataURLFor(const QUrl& fileURL, const QString& extension);
    // Whether the cache exists, after giving a cache under the old name its new one (once: it is found by its
    // new name from then on). An old one that another file of the same stem beside this one may own is removed.
    bool findCachedDataFor(const QUrl& fileURL, const QString& extension);
    static QString changeFileExtension(const QString& path, const QString& extension);
    static QUrl changeURLExtension(const QUrl& url, const QString& extension);

    // Per-item backup exclusion does not exist here: these answer true.
    static bool addSkipBackupAttributeToItemAtFilePath(const char* path);
    static bool addSkipBackupAttributeToItemAtPath(const QString& path);
    static bool addSkipBackupAttributeToItemAtURL(const QUrl& url);

    static QStringList extensionsForSupportedMediaFileTypes();
    static QStringList avFileTypesForSupportedMediaFileTypes();
    static QStringList mediaFileUTIs();
    static bool validPathExtension(const QString& extension);
    static bool validIpodLibraryURL(const QUrl& url);
    static bool isVideoAsset(const QUrl& url);
    // "m4a" for a video asset, else the URL's extension; an empty URL is an invalid-argument failure.
    static QString extensionForAssetURL(const QUrl& url, platform::Error* error = nullptr);
    QUrl outputURLFromAssetURL(const QUrl& assetURL, bool shouldBackup, const QString& newFileName = {});
    bool doesFileExistForAssetURL(const QUrl& assetURL, bool shouldBackup, const QString& newFileName = {});
    static bool doesfileURL(const QUrl& fileURL, const QStringList& conformToUTIs);
    static void addURL(const QUrl& url, const QStringList& typesA, QList<QUrl>& arrayA, const QStringList& typesB,
                       QList<QUrl>& arrayB);

    // The URL of the bookmarked item that gives access to the file (the file or its nearest bookmarked
    // folder); empty when there is none or it no longer resolves.
    QUrl bookmarkURLFromFileURL(const QUrl& fileURL);
    void createBookmarkFromFileURL(const QUrl& fileURL);
    // The same for many files, written to the defaults once (each write rewrites every bookmark).
    void createBookmarksFromFileURLs(const QList<QUrl>& fileURLs);
    void removeBookmarkForPath(const QString& path);
    QVariantMap fileToBookmarkDictionary();

    static QString duplicateFilePathFromPath(const QString& path);
    static QUrl duplicateFileURLFromURL(const QUrl& url);

    // One path component from an outside name: "/" becomes ":", control characters blanks; "", "." and ".."
    // become "_".
    static QString sanitizedPathComponent(const QString& name);

    // A folder of this user's only in a place others can write to: made with mode 0700, or, when it exists,
    // used only if it is a real directory (no link) owned by this user with mode 0700. Empty otherwise, with
    // the reason.
    static QString makePrivateFolder(const QString& path, QString* reason = nullptr);
    // The private folder at the path, or, when that path cannot be trusted, a fresh one with a unique name
    // beside it (logged); empty when neither can be made.
    static QString makeTemporaryFolder(const QString& path);

private:
    static QUrl directoryURL(const QString& dir) {
        return dir.isEmpty() ? QUrl() : QUrl::fromLocalFile(dir + QLatin1Char('/'));
    }
    QString folder(std::optional<QString>& entry, const QString& groupRelative, const QString& standard);
    QString groupContainerDirectoryLocked();
    void saveBookmarksLocked();
    void loadBookmarksLocked();
    bool removeBookmarkLocked(const QString& path);

    platform::UserDefaults& m_defaults;
    platform::BookmarkGrants& m_grants;
    mutable std::recursive_mutex m_lock;
    QString m_groupContainerID;
    bool m_useGroupContainerAsHome = false;
    std::optional<QString> m_groupContainerDirectory;
    std::optional<QString> m_applicationLibraryDirectory;
    std::optional<QString> m_cachedDataDirectory;
    std::optional<QString> m_offlineDataDirectory;
    std::optional<QString> m_criticalDataDirectory;
    std::optional<QString> m_tmpDataDirectory;
    std::optional<QVariantMap> m_fileToBookmarkDictionary;
};
