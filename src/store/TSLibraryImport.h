#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class DispatchQueue;
}

inline const QString kTSLibraryImportErrorDomain = QStringLiteral("TSLibraryImportErrorDomain");
inline const QString kCVNURLErrorDomain = QStringLiteral("NSURLErrorDomain");
// Failures of reading or writing media; the import job tells invalid files by these codes.
inline const QString kCVNAVFoundationErrorDomain = QStringLiteral("AVFoundationErrorDomain");
enum : qint64 {
    TSLibraryImportErrorUnknown = -65536,
    TSLibraryImportErrorFileExists = -48,
    CVNURLErrorNoPermissionsToReadFile = -1102,
    CVNAVErrorFileFormatNotRecognized = -11828,
    CVNAVErrorFileFailedToParse = -11829,
    CVNAVErrorOperationNotSupportedForAsset = -11838,
};

// One song source made into a local audio file the player can open: a plain copy for audio files, the first audio
// track of a video file into an M4A container, and for a music-library MP3 the raw data cut out of a QuickTime
// movie. The outcome (status 3 completed, 4 failed, 5 cancelled) and the error stay readable afterwards; the
// completion block runs exactly once, on the block queue when one is set.
class TSLibraryImport : public platform::Object {
    VELLORA_OBJECT(TSLibraryImport)

public:
    enum Status : qint64 { StatusUnknown = 0, StatusCompleted = 3, StatusFailed = 4, StatusCancelled = 5 };
    using Ptr = std::shared_ptr<TSLibraryImport>;
    using Block = std::function<void(const Ptr& importer)>;
    // Asks the user for access to a folder; the chosen URL, or empty when refused. Runs on the main thread.
    using FolderAccessPanel = std::function<QUrl(const QUrl& folder, const QString& name)>;

    static Ptr create();
    ~TSLibraryImport() override;

    void importAsset(const QUrl& source, const QUrl& destination, Block completion, Block progress);

    qint64 status() const;
    std::optional<platform::Error> importError() const;
    std::optional<platform::Error> error() const { return importError(); }
    float progress() const { return m_progress.load(); }
    QUrl outputURL() const;
    // Held without ownership: the queue's owner keeps it.
    void setBlockExecutionQueue(const std::shared_ptr<platform::DispatchQueue>& queue) { m_blockQueue = queue; }

    static bool validIpodLibraryURL(const QUrl& url);
    static QString extensionForAssetURL(const QUrl& url);

    // The folder-access panel that an unreadable source without a bookmark shows; none refuses access.
    static void setFolderAccessPanel(FolderAccessPanel panel);
    // The folder to ask for: up to the first "/iTunes Music/", else "/iTunes/", else the source's parent.
    static QUrl folderToAskForSource(const QUrl& source);

    // Cuts the payload of the first "mdat" atom out of a QuickTime movie. Throws the failure as an Error of this
    // class's domain (named by its description).
    static void extractQuicktimeMovie(const QString& moviePath, const QString& destinationPath);
    // Copies a regular file through a temporary name beside the destination; a short read, a short write or a
    // source that changed size fails the copy and leaves no file behind.
    static bool copyFile(const QString& source, const QString& destination, platform::Error* error);
    // The first audio track of a video file into an M4A container; nothing is left behind on failure.
    bool exportAudioTrack(const QString& source, const QString& destination, platform::Error* error);

private:
    TSLibraryImport() = default;
    Ptr self() { return std::static_pointer_cast<TSLibraryImport>(shared_from_this()); }
    void doImportAsset(const QUrl& source, const QUrl& destination, const Block& completion, const Block& progress);
    void importCompletedWithCompletionBlock(const Block& completion);
    void importFailedWithError(const platform::Error& error, const Block& completion);
    void importCancelledWithCompletionBlock(const Block& completion);
    void executeBlock(const Block& block);

    mutable std::mutex m_lock;
    qint64 m_status = StatusUnknown;
    std::optional<platform::Error> m_importError;
    QUrl m_outputURL;
    std::atomic<float> m_progress{0.0f};
    std::weak_ptr<platform::DispatchQueue> m_blockQueue;
};
