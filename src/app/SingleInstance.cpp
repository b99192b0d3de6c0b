/*
 * Lets a later start pass its file list to the one already running over a local socket. The sender
 * frames the list with encode() and waits for a short reply; the listener collects bytes in read()
 * until the frame is complete, checks it with decode(), answers and calls the handler. Before
 * listening, listen() prepares a private folder, takes a lock file and probes for a live listener,
 * in that order, because the lock lives in the folder and the old socket may be removed only when
 * nobody answers on it.
 */
#include "app/SingleInstance.h"

#include "platform/foundation/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kReply[] = "OK\n";

// One instance per user and per library: the folder is named after the application's data folder, so runs over
// another home (a test's, a second profile's) never hand their files to this one.
QString defaultFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without a usable runtime folder, user 1000 gets a parent named vellora-1000 in the temporary
    // folder, and prepareFolder() creates it.
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QDir::tempPath() + QStringLiteral("/vellora-") + QString::number(::getuid());
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Sixteen hex digits tell data folders apart and keep the path short, since local socket paths
    // have a small length limit.
    const QByteArray key = QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return runtime + QStringLiteral("/vellora-") + QString::fromLatin1(key);
}

// The peer must be this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}
} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

QString SingleInstance::socketPath() const {
    return m_folder + QStringLiteral("/instance.socket");
}
bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

bool SingleInstance::prepareFolder() const {
    const QString parent = QFileInfo(m_folder).absolutePath();
    // The result of mkdir is not looked at, here or for the folder itself: it may exist already,
    // and the checks that follow decide.
    if (!QFileInfo(parent).isDir())
        ::mkdir(QFile::encodeName(parent).constData(), 0700);
    // A parent that another user can write to could swap the folder after the checks below.
    struct stat parentInfo {};
    if (::stat(QFile::encodeName(parent).constData(), &parentInfo) != 0)
        return false;
    const bool sharedParent = (parentInfo.st_mode & S_ISVTX) != 0; // like /tmp: nobody renames what is ours
    // Without the sticky bit, the parent must belong to this user and be closed to writing by
    // group and others: 0755 passes, 0775 does not.
    if (!sharedParent && (parentInfo.st_uid != ::getuid() || (parentInfo.st_mode & 0022) != 0))
        return false;
    ::mkdir(QFile::encodeName(m_folder).constData(), 0700);
    struct stat info {};
    // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
    if (::lstat(QFile::encodeName(m_folder).constData(), &info) != 0)
        return false;
    // A folder someone else made (or a link to one) is not ours to listen in.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // A folder of ours left at 0755 has bits 0055 open to others and is narrowed to 0700.
    if ((info.st_mode & 0077) != 0 && ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0)
        return false;
    return true;
}

QByteArray SingleInstance::encode(const QStringList& paths) {
    const QByteArray body = QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact);
    // Four bytes of big-endian length, then compact JSON: the list with only "/a" has a body of 6
    // bytes, so the message has 10 and starts with 0, 0, 0, 6.
    QByteArray message(4, '\0');
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& message) {
    if (message.size() < 4)
        return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(message.constData());
    // The length must match exactly, so bytes after the body are refused as well as a short body.
    if (size > kMaxMessageSize || qint64(size) != message.size() - 4)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.mid(4), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList paths;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isString())
            return std::nullopt;
        const QString path = value.toString();
        // Application URLs travel as written; the download handler checks them.
        if (path.startsWith(QStringLiteral("vellora:"), Qt::CaseInsensitive) && !path.contains(QChar(0))) {
            paths.append(path);
            continue;
        }
        // One bad entry rejects the whole list; nothing is handed on in part.
        if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
            return std::nullopt;
        paths.append(QDir::cleanPath(path));
    }
    return paths;
}

SingleInstance::HandOver SingleInstance::handOverToRunningInstance(const QStringList& paths, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(2000))
        return HandOver::NoInstance;
    socket.write(encode(paths));
    // The running instance answers from its event loop, which a busy start may not have reached yet.
    QByteArray reply;
    // timeoutMs limits each wait, not the whole exchange. The newline ends the reply.
    while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
           socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    // Picks up a reply that came in just before the connection closed.
    reply += socket.readAll();
    return reply.startsWith(kReply) ? HandOver::Handed : HandOver::NotAnswered;
}

bool SingleInstance::listen(FilesHandler handler) {
    if (!prepareFolder())
        return false;
    m_handler = std::move(handler);
    // Two starts at the same moment: one of them finds the other listening.
    QLockFile lock(m_folder + QStringLiteral("/instance.lock"));
    // Held until this function returns, so probing, removing the old socket and listening count as
    // one step between two starts.
    if (!lock.tryLock(5000))
        return false;
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(500))
            return false; // someone else runs
    }
    QLocalServer::removeServer(socketPath()); // the socket of a run that ended without tidying up
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        CVNLogWarning(QStringLiteral("Cannot listen on %1: %2").arg(socketPath(), m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no further signal would
        // announce them.
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    // A message can come in pieces; what has arrived so far is kept on the socket itself, so
    // connections do not mix.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // An oversized announcement is refused as soon as its four length bytes are in, before the
    // body is collected.
    if (buffer.size() > kMaxMessageSize + 4 ||
        (buffer.size() >= 4 && qFromBigEndian<quint32>(buffer.constData()) > kMaxMessageSize)) {
        socket->abort();
        return;
    }
    // With 6 bytes announced and 7 received, only 3 belong to the body, so it waits for more.
    if (buffer.size() < 4 || qint64(qFromBigEndian<quint32>(buffer.constData())) > buffer.size() - 4) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    const auto paths = decode(buffer);
    if (!paths) {
        CVNLogWarning(QStringLiteral("Refused a malformed hand-over"));
        socket->abort();
        return;
    }
    // Answered before the handler runs, so the later start need not wait while the files are
    // opened.
    socket->write(kReply);
    socket->flush();
    CVNLog(QStringLiteral("Handed over by a later start: %1 files").arg(paths->size()));
    if (m_handler)
        m_handler(*paths);
}
