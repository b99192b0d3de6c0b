#include "online/CVNURLDownload.h"

#include "online/OnlineNetwork.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNStringEnhancements.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

namespace {
QString tr(const QString& text) {
    return platform::localizedString(text);
}


QString fileNameFromContentDisposition(const QByteArray& header) {
    // filename*=UTF-8''… wins over filename="…"; anything else is no name.
    const QString text = QString::fromLatin1(header);
    for (const QString& rawPart : text.split(QLatin1Char(';'))) {
        const QString part = rawPart.trimmed();
        if (part.startsWith(QStringLiteral("filename*="), Qt::CaseInsensitive)) {
            QString value = part.mid(10);
            const qsizetype quote = value.indexOf(QStringLiteral("''"));
            if (quote >= 0)
                value = value.mid(quote + 2);
            return QUrl::fromPercentEncoding(value.toLatin1());
        }
    }
    for (const QString& rawPart : text.split(QLatin1Char(';'))) {
        const QString part = rawPart.trimmed();
        if (part.startsWith(QStringLiteral("filename="), Qt::CaseInsensitive)) {
            QString value = part.mid(9).trimmed();
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// Cuts text to at most `bytes` bytes of UTF-8 without splitting a character (a surrogate pair stays whole).
QString cutToUtf8Bytes(const QString& text, int bytes) {
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype step = (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
        const int size = int(text.mid(end, step).toUtf8().size());
        if (used + size > bytes)
            break;
        used += size;
        end += step;
    }
    return text.left(end);
}
} // namespace

CVNURLDownload::Ptr CVNURLDownload::downloadWithURL(const QUrl& url, const QUrl& localDirectory,
                                                    const QVariantMap& extraInfo, CompletionBlock completion) {
    return std::make_shared<CVNURLDownload>(url, localDirectory, extraInfo, std::move(completion));
}

CVNURLDownload::CVNURLDownload(const QUrl& url, const QUrl& localDirectory, const QVariantMap& extraInfo,
                               CompletionBlock completion)
    : m_downloadURL(url), m_destinationDirectory(localDirectory), m_extraInfo(extraInfo),
      m_completion(std::move(completion)) {}

CVNURLDownload::~CVNURLDownload() {
    dropReply();
    closeFile();
}

CVNURLDownload::Ptr CVNURLDownload::copy() const {
    auto other = std::make_shared<CVNURLDownload>(m_downloadURL, m_destinationDirectory, m_extraInfo, m_completion);
    other->m_status = m_status;
    other->m_statusString = m_statusString;
    other->m_expectedLength = m_expectedLength;
    other->m_currentLength = m_currentLength;
    other->m_downloadPercent = m_downloadPercent;
    other->m_localFileURL = m_localFileURL;
    other->m_cancelRequested = m_cancelRequested;
    other->m_response = m_response;
    other->m_requestURL = m_requestURL;
    other->m_suggestedFilename = m_suggestedFilename;
    other->m_maximumLength = m_maximumLength;
    return other;
}

bool CVNURLDownload::doNotRestart() const {
    return m_extraInfo.value(kCVNURLDownloadManagerDoNotRestartDownloadExtraInfoKey).toBool();
}

void CVNURLDownload::setPlaylistPersistentID(const QVariant& identifier) {
    QVariantMap info = m_extraInfo;
    if (identifier.isValid())
        info.insert(CVNURLDownloadExtraInfo::kPlaylist, identifier);
    else
        info.remove(CVNURLDownloadExtraInfo::kPlaylist);
    m_extraInfo = info;
}

QString CVNURLDownload::suggestedFilename() {
    if (m_suggestedFilename.isEmpty()) {
        const QString fromInfo = m_extraInfo.value(CVNURLDownloadExtraInfo::kFileName).toString();
        if (!fromInfo.isEmpty())
            m_suggestedFilename = fromInfo;
        else if (!m_localFileURL.fileName().isEmpty())
            m_suggestedFilename = m_localFileURL.fileName();
        else
            m_suggestedFilename = m_downloadURL.fileName();
    }
    return m_suggestedFilename;
}

void CVNURLDownload::setStatus(CVNURLDownloadStatus status, const QString& text) {
    m_statusString = text;
    forceDownloadStatusTo(status);
}

void CVNURLDownload::forceDownloadStatusTo(CVNURLDownloadStatus status) {
    const bool changed = status != m_status;
    m_status = status;
    if (changed && m_statusObserver)
        m_statusObserver(*this);
    if (m_progressObserver)
        m_progressObserver(*this);
}

void CVNURLDownload::setExpectedLength(qint64 length) {
    m_expectedLength = length;
    updateProgress();
}

void CVNURLDownload::setCurrentLength(qint64 length) {
    m_currentLength = length;
    updateProgress();
}

void CVNURLDownload::updateProgress() {
    if (m_expectedLength < 1) {
        m_downloadPercent = -1;
    } else if (m_status == kCVNURLDownloadStatusDownloading) {
        m_downloadPercent = float(double(m_currentLength) / double(m_expectedLength));
        m_statusString = QStringLiteral("%1 (%2 / %3 KB)")
                             .arg(tr(QStringLiteral("Downloading")))
                             .arg(int(m_currentLength / 1024))
                             .arg(int(m_expectedLength / 1024));
    }
    if (m_progressObserver)
        m_progressObserver(*this);
}

QString CVNURLDownload::httpStatusText(int status) {
    static const QHash<int, const char*> kTexts = {{400, "bad request"},
                                                   {401, "unauthorized"},
                                                   {402, "payment required"},
                                                   {403, "forbidden"},
                                                   {404, "not found"},
                                                   {405, "method not allowed"},
                                                   {406, "unacceptable"},
                                                   {407, "proxy authentication required"},
                                                   {408, "request timed out"},
                                                   {409, "conflict"},
                                                   {410, "no longer exists"},
                                                   {411, "length required"},
                                                   {412, "precondition failed"},
                                                   {413, "request too large"},
                                                   {414, "requested URL too long"},
                                                   {415, "unsupported media type"},
                                                   {416, "requested range not satisfiable"},
                                                   {417, "expectation failed"},
                                                   {429, "too many requests"},
                                                   {500, "internal server error"},
                                                   {501, "unimplemented"},
                                                   {502, "bad gateway"},
                                                   {503, "service unavailable"},
                                                   {504, "gateway timed out"},
                                                   {505, "unsupported version"}};
    if (const auto it = kTexts.constFind(status); it != kTexts.cend())
        return tr(QString::fromLatin1(it.value()));
    return tr(status >= 500 ? QStringLiteral("server error") : QStringLiteral("client error"));
}

QString CVNURLDownload::sanitizedFileName(const QString& name) {
    QString clean;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            clean += QLatin1Char('_');
        else if (c.category() != QChar::Other_Control && c != QChar(0x7f))
            clean += c;
    }
    clean = clean.trimmed();
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1); // no hidden files, never "." or ".."
    if (clean.isEmpty())
        return QStringLiteral("download");
    // The stem is what gets cut; a short extension stays whole so the file keeps its type.
    QString stem = clean;
    QString extension;
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && clean.size() - dot <= 16) {
        stem = clean.left(dot);
        extension = clean.mid(dot);
    }
    if (stem.toUtf8().size() > kMaxStemBytes) {
        stem = cutToUtf8Bytes(stem, kMaxStemBytes);
        // A cut through a percent escape leaves no half of it.
        if (stem.endsWith(QLatin1Char('%')))
            stem.chop(1);
        else if (stem.size() >= 2 && stem.at(stem.size() - 2) == QLatin1Char('%'))
            stem.chop(2);
    }
    return stem + extension;
}

void CVNURLDownload::startDownload() {
    m_finished = false;
    setStatus(kCVNURLDownloadStatusQueued, tr(QStringLiteral("Queued")));
    m_requestURL = m_downloadURL;
    if (!OnlineNetwork::isFetchableURL(m_downloadURL)) {
        setStatus(kCVNURLDownloadStatusFailed, tr(QStringLiteral("Failed to connect to server.")));
        handleConnectionCompletion();
        return;
    }
    QNetworkRequest request = OnlineNetwork::request(m_downloadURL, m_requestTimeoutMilliseconds);
    const QVariantMap headers = m_extraInfo.value(CVNURLDownloadExtraInfo::kHTTPHeaders).toMap();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    QNetworkReply* reply = OnlineNetwork::accessManager().get(request);
    m_reply = reply;
    m_hopURL = m_downloadURL;
    m_redirectRefused = false;
    std::weak_ptr<CVNURLDownload> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [weak, reply](const QUrl& to) {
        auto me = weak.lock();
        if (me && me->followRedirect(to)) {
            emit reply->redirectAllowed();
        } else {
            if (me)
                me->m_redirectRefused = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak] {
        if (auto me = weak.lock())
            me->replyHeadersArrived();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
        if (auto me = weak.lock())
            me->replyDataArrived();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (auto me = weak.lock())
            me->replyFinished();
    });
}

bool CVNURLDownload::followRedirect(const QUrl& target) {
    // Each hop is judged against the address it came from: by the time the reply announces a redirect, its own
    // URL is already the redirect's target.
    const QUrl to = m_hopURL.resolved(target);
    if (!OnlineNetwork::isAllowedRedirect(m_hopURL, to))
        return false;
    m_hopURL = to;
    return true;
}

void CVNURLDownload::replyHeadersArrived() {
    if (!m_reply || m_response.isValid())
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location"))
        return; // a redirect on its way: the final reply counts
    CVNURLResponse response;
    response.url = m_reply->url();
    response.statusCode = status;
    response.mimeType =
        m_reply->header(QNetworkRequest::ContentTypeHeader).toString().section(QLatin1Char(';'), 0, 0).trimmed();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    response.expectedLength = length.isValid() ? length.toLongLong() : -1;
    response.suggestedFilename = fileNameFromContentDisposition(m_reply->rawHeader("Content-Disposition"));
    m_response = response;

    setCurrentLength(0);
    if (status >= 400) {
        setStatus(kCVNURLDownloadStatusFailed,
                  QStringLiteral("%1 %2").arg(tr(QStringLiteral("Failed")), httpStatusText(status)));
        dropReply();
        finishTransfer();
        return;
    }
    if (refuseIfLargerThanAllowed(response.expectedLength))
        return;
    if (!m_cancelRequested)
        setStatus(kCVNURLDownloadStatusDownloading, tr(QStringLiteral("Downloading")));
    setExpectedLength(response.expectedLength);

    QString name = m_extraInfo.value(CVNURLDownloadExtraInfo::kFileName).toString();
    if (name.isEmpty())
        name = response.suggestedFilename;
    if (!name.isEmpty())
        name = CVNString::encodedURLString(name);
    else
        name = m_downloadURL.fileName();
    setLocalFileURL(QUrl::fromLocalFile(QDir(m_destinationDirectory.toLocalFile()).filePath(sanitizedFileName(name))));
}

namespace {
// A fresh, empty file at `path` inside `folder`; an existing file (or link) of that name goes first, so a link
// planted there never redirects the write.
std::unique_ptr<QFile> createInside(const QString& folder, const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || QDir(info.absolutePath()).canonicalPath() != QDir(folder).canonicalPath() ||
        info.fileName().isEmpty())
        return nullptr;
    if (info.exists() || info.isSymLink())
        QFile::remove(path);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return nullptr;
    return file;
}
} // namespace

void CVNURLDownload::setLocalFileURL(const QUrl& url) {
    if (url == m_localFileURL && m_file)
        return;
    closeFile();
    m_localFileURL = url;
    if (url.isEmpty())
        return;
    const QString folder = m_destinationDirectory.toLocalFile();
    QDir().mkpath(folder);
    QString path = url.toLocalFile();
    m_file = createInside(folder, path);
    if (!m_file) {
        const QString suffix = QFileInfo(path).suffix();
        path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                     (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix));
        m_file = createInside(folder, path);
    }
    if (!m_file) {
        setStatus(kCVNURLDownloadStatusFailed, tr(QStringLiteral("Could not create temporary file.")));
        m_localFileURL.clear();
        dropReply();
        finishTransfer();
        return;
    }
    m_localFileURL = QUrl::fromLocalFile(path);
}

void CVNURLDownload::replyDataArrived() {
    if (!m_reply)
        return;
    if (!m_response.isValid())
        replyHeadersArrived();
    if (!m_reply)
        return;
    // At most what may still come, so that a server that sends more than it announced is caught before it writes.
    const qint64 room = std::max<qint64>(m_maximumLength - m_currentLength, 0) + 1;
    const QByteArray bytes = m_reply->read(std::min(m_reply->bytesAvailable(), room));
    if (bytes.isEmpty() || !m_file)
        return;
    if (refuseIfLargerThanAllowed(m_currentLength + bytes.size()))
        return;
    m_file->write(bytes);
    setCurrentLength(m_currentLength + bytes.size());
}

void CVNURLDownload::replyFinished() {
    if (!m_reply || m_finished)
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error == QNetworkReply::NoError || status >= 400) {
        replyDataArrived();
        if (m_finished)
            return;
    }
    if (error != QNetworkReply::NoError) {
        // A refused redirect and the transfer's time limit both end the reply as cancelled.
        QString text = m_reply->errorString();
        if (m_redirectRefused)
            text = tr(QStringLiteral("The server redirected to an address that is not allowed."));
        else if (error == QNetworkReply::OperationCanceledError)
            text = tr(QStringLiteral("The server did not answer."));
        dropReply();
        setStatus(kCVNURLDownloadStatusFailed, text);
        handleConnectionCompletion();
        return;
    }
    dropReply();
    finishTransfer();
}

bool CVNURLDownload::refuseIfLargerThanAllowed(qint64 length) {
    if (length <= m_maximumLength)
        return false;
    CVNLog(QStringLiteral("Download refused: %1 is larger than %2 bytes").arg(m_downloadURL.host()).arg(m_maximumLength));
    setStatus(kCVNURLDownloadStatusFailed, tr(QStringLiteral("The file is too large: more than %1 MB."))
                                               .arg(QString::number(double(m_maximumLength) / double(1 << 20))));
    dropReply();
    if (m_file) {
        // Nothing of a refused file stays behind.
        closeFile();
        QFile::remove(m_localFileURL.toLocalFile());
    }
    m_localFileURL.clear();
    finishTransfer();
    return true;
}

void CVNURLDownload::finishTransfer() {
    if (m_finished)
        return;
    if (m_cancelRequested) {
        setStatus(kCVNURLDownloadStatusCancelled, tr(QStringLiteral("Cancelled")));
    } else if (m_status != kCVNURLDownloadStatusFailed) {
        if (m_file)
            m_file->flush();
        setStatus(kCVNURLDownloadStatusComplete, tr(QStringLiteral("Complete")));
        setExpectedLength(m_currentLength);
    }
    handleConnectionCompletion();
}

void CVNURLDownload::setCancelRequested(bool requested) {
    m_cancelRequested = requested;
    if (!requested)
        return;
    setStatus(kCVNURLDownloadStatusCancelling, tr(QStringLiteral("Cancelling")));
    dropReply();
    finishTransfer();
}

void CVNURLDownload::handleConnectionCompletion() {
    if (m_finished)
        return;
    m_finished = true;
    closeFile(); // the block may open or move the file
    // The block sees everything in place; the download keeps itself alive while it runs.
    auto self = shared_from_this();
    if (m_completion) {
        const CompletionBlock block = m_completion;
        block(self);
    }
    if (m_status == kCVNURLDownloadStatusNew || m_status == kCVNURLDownloadStatusQueued ||
        m_status == kCVNURLDownloadStatusCancelled || m_status == kCVNURLDownloadStatusFailed)
        m_currentLength = 0;
    m_localFileURL.clear();
    dropReply();
    m_response = {};
    m_expectedLength = -1;
    if (m_progressObserver)
        m_progressObserver(*this);
}

void CVNURLDownload::closeFile() {
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
}

void CVNURLDownload::dropReply() {
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
    }
}
