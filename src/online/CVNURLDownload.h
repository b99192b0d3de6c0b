#pragma once

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class QNetworkReply;

// The states of one download; 1 to 3 count as running, 4 to 6 are final.
enum CVNURLDownloadStatus : qint32 {
    kCVNURLDownloadStatusNew = 0,
    kCVNURLDownloadStatusQueued = 1,
    kCVNURLDownloadStatusDownloading = 2,
    kCVNURLDownloadStatusCancelling = 3,
    kCVNURLDownloadStatusCancelled = 4,
    kCVNURLDownloadStatusFailed = 5,
    kCVNURLDownloadStatusComplete = 6,
};

namespace CVNURLDownloadExtraInfo {
inline const QString kFileName = QStringLiteral("com.corvanetech.extraInfo.fileName");
inline const QString kHTTPHeaders = QStringLiteral("com.corvanetech.extraInfo.HTTPHeaders");
inline const QString kPlaylist = QStringLiteral("com.corvanetech.extraInfo.playlist");
} // namespace CVNURLDownloadExtraInfo
inline const QString kCVNURLDownloadManagerDoNotRestartDownloadExtraInfoKey =
    QStringLiteral("kCVNURLDownloadManagerDoNotRestartDownloadExtraInfoKey");

// What a download's reply said, as the completion blocks see it.
struct CVNURLResponse {
    QUrl url;           // after redirects
    int statusCode = 0; // 0: no HTTP reply
    QString mimeType;   // without parameters
    qint64 expectedLength = -1;
    QString suggestedFilename;
    bool isValid() const { return url.isValid(); }
};

// One HTTP download to a file. Runs on the main thread; the reply streams into the file as it arrives.
class CVNURLDownload : public std::enable_shared_from_this<CVNURLDownload> {
public:
    using Ptr = std::shared_ptr<CVNURLDownload>;
    using CompletionBlock = std::function<void(const Ptr& download)>;
    using StatusObserver = std::function<void(CVNURLDownload& download)>;

    static Ptr downloadWithURL(const QUrl& url, const QUrl& localDirectory, const QVariantMap& extraInfo,
                               CompletionBlock completion);
    CVNURLDownload(const QUrl& url, const QUrl& localDirectory, const QVariantMap& extraInfo,
                   CompletionBlock completion);
    ~CVNURLDownload();
    // The copyable part: everything but the reply and the open file.
    Ptr copy() const;

    QUrl downloadURL() const { return m_downloadURL; }
    QUrl destinationDirectory() const { return m_destinationDirectory; }
    void setDestinationDirectory(const QUrl& url) { m_destinationDirectory = url; }
    QVariantMap extraInfo() const { return m_extraInfo; }
    void setExtraInfo(const QVariantMap& info) { m_extraInfo = info; }
    bool doNotRestart() const;
    QVariant playlistPersistentID() const { return m_extraInfo.value(CVNURLDownloadExtraInfo::kPlaylist); }
    void setPlaylistPersistentID(const QVariant& identifier);

    CVNURLDownloadStatus downloadStatus() const { return m_status; }
    QString statusString() const { return m_statusString; }
    void setStatusString(const QString& text) { m_statusString = text; }
    qint64 expectedLength() const { return m_expectedLength; }
    void setExpectedLength(qint64 length);
    qint64 currentLength() const { return m_currentLength; }
    void setCurrentLength(qint64 length);
    float downloadPercent() const { return m_downloadPercent; }
    QUrl localFileURL() const { return m_localFileURL; }
    QString suggestedFilename();
    void setSuggestedFilename(const QString& name) { m_suggestedFilename = name; }
    CompletionBlock completionBlock() const { return m_completion; }
    void setCompletionBlock(CompletionBlock block) { m_completion = std::move(block); }
    bool cancelRequested() const { return m_cancelRequested; }
    void setCancelRequested(bool requested);
    const CVNURLResponse& response() const { return m_response; }
    // The URL the request was opened with (kept through the completion block).
    QUrl requestURL() const { return m_requestURL; }

    // The most a download of each kind may bring: a larger file is refused before it fills the disk, and the
    // readers of images and catalogues, which hold the whole file, never meet one.
    static constexpr qint64 kImageMaximumLength = qint64(16) << 20;
    static constexpr qint64 kDocumentMaximumLength = qint64(8) << 20; // catalogues, marks and settings files
    static constexpr qint64 kSongMaximumLength = qint64(2) << 30;
    qint64 maximumLength() const { return m_maximumLength; }
    void setMaximumLength(qint64 bytes) { m_maximumLength = bytes; }
    // How long the transfer may wait for the server's next bytes (20 s unless set before the start).
    void setRequestTimeout(int milliseconds) { m_requestTimeoutMilliseconds = milliseconds; }
    void startDownload();
    void forceDownloadStatusTo(CVNURLDownloadStatus status);
    // The manager's view of every status change.
    void setStatusObserver(StatusObserver observer) { m_statusObserver = std::move(observer); }
    // Progress for the interface: after every length or status change.
    void setProgressObserver(StatusObserver observer) { m_progressObserver = std::move(observer); }

    // The leaf a file name becomes on disk: one component, no separators or control characters, never "." or
    // "..", its stem at most kMaxStemBytes bytes of UTF-8 without splitting a character or an escape.
    static QString sanitizedFileName(const QString& name);
    static constexpr int kMaxStemBytes = 242;
    static QString httpStatusText(int status);

private:
    void setStatus(CVNURLDownloadStatus status, const QString& text);
    void replyHeadersArrived();
    void replyDataArrived();
    void replyFinished();
    // Whether the redirect to the target may be followed; when it may, the target is the next hop's origin.
    bool followRedirect(const QUrl& target);
    void setLocalFileURL(const QUrl& url);
    void finishTransfer();
    void handleConnectionCompletion();
    void closeFile();
    void dropReply();
    void updateProgress();
    bool refuseIfLargerThanAllowed(qint64 length);

    QUrl m_downloadURL;
    QUrl m_destinationDirectory;
    QVariantMap m_extraInfo;
    CVNURLDownloadStatus m_status = kCVNURLDownloadStatusNew;
    QString m_statusString;
    qint64 m_expectedLength = 0;
    qint64 m_currentLength = 0;
    float m_downloadPercent = 0;
    QUrl m_localFileURL;
    QString m_suggestedFilename;
    CompletionBlock m_completion;
    bool m_cancelRequested = false;
    CVNURLResponse m_response;
    QUrl m_requestURL;
    QPointer<QNetworkReply> m_reply;
    int m_requestTimeoutMilliseconds = 20000;
    qint64 m_maximumLength = kSongMaximumLength;
    QUrl m_hopURL;                  // where the reply is now coming from, redirect by redirect
    bool m_redirectRefused = false; // the reply was stopped at a redirect that may not be followed
    std::unique_ptr<QFile> m_file;
    bool m_finished = false; // the reply's end was handled once
    StatusObserver m_statusObserver;
    StatusObserver m_progressObserver;
};
