// A small HTTP/1.1 server on the loopback address for the online tests: fixed replies by path, replies held
// back until the test releases them, and a record of every request with its headers and body. Given a
// certificate and its key it speaks HTTPS.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>
#include <optional>

// Works entirely from the event loop of its thread: a test has to run that loop for connections to
// be accepted and answered. Each connection carries one request, which read() collects and then
// either answers through send() or parks in m_waiting.
class LocalHttpServer : public QObject {
    // Hands over encrypting sockets when there is a certificate.
    class Listener : public QTcpServer {
    public:
        // Empty means plain HTTP. Both the kind of socket and the scheme in url() follow from it.
        std::optional<QSslConfiguration> tls;

    protected:
        void incomingConnection(qintptr descriptor) override {
            if (!tls) {
                QTcpServer::incomingConnection(descriptor);
                return;
            }
            // The base class would create a plain QTcpSocket, so the encrypting one is made here
            // and queued by hand. If it cannot take the descriptor it is deleted, as it was never
            // queued and nobody else would own it.
            auto* socket = new QSslSocket(this);
            socket->setSslConfiguration(*tls);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            addPendingConnection(socket);
            socket->startServerEncryption();
        }
    };

public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // Content-Length is added
        bool hold = false;                            // sent when release() is called for the path
        bool announceLength = true;                   // false: no Content-Length, the body ends with the connection
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    explicit LocalHttpServer(const QSslCertificate& certificate = QSslCertificate(), const QSslKey& key = QSslKey()) {
        if (!certificate.isNull()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(certificate);
            tls.setPrivateKey(key);
            // The server asks its clients for no certificate.
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_server.tls = tls;
        }
        // Port 0 lets the system pick a free port, so several servers can run side by side; port()
        // tells which one it was.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several connections, so the queue is emptied each time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // The address of the path on this server, under the host name given (all of them the loopback address).
    QUrl url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const {
        return QUrl(QStringLiteral("%1://%2:%3%4")
                        .arg(m_server.tls ? QStringLiteral("https") : QStringLiteral("http"), host)
                        .arg(port())
                        .arg(path));
    }
    void setReply(const QByteArray& path, Reply reply) { m_replies[path] = std::move(reply); }
    // Once set, the handler answers every request and the fixed replies are no longer looked up in
    // read().
    void setHandler(std::function<Reply(const Request&)> handler) { m_handler = std::move(handler); }
    // Sends the held reply of every waiting request for the path.
    void release(const QByteArray& path) {
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            // The QPointer is null when the client has gone and its socket was deleted; nothing is
            // written then.
            if (it->first == path && it->second) {
                // The reply is looked up now and not when the request came in, so a setReply()
                // made in between decides what is sent.
                Reply reply = m_replies.value(path);
                send(it->second, reply);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    int waitingCount(const QByteArray& path) const {
        int n = 0;
        for (const auto& w : m_waiting)
            n += w.first == path ? 1 : 0;
        return n;
    }
    const QList<Request>& requests() const { return m_requests; }
    int requestCount(const QByteArray& path) const {
        int n = 0;
        for (const Request& r : m_requests)
            n += r.path == path ? 1 : 0;
        return n;
    }

private:
    // Called for each piece that arrives. It gathers the pieces per socket and returns until the
    // header and the announced body are complete.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // value() gives an empty array for a missing part, so a malformed first line leads to an
        // empty path and not to an access out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Without the header the length is 0. With the blank line found at 40 and a length of 5,
        // the request is complete at 40 + 4 + 5 = 49 bytes.
        const int length = request.headers.value("content-length").toInt();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        // Ends the life of the reference buffer, so the body has to be copied out before this.
        m_buffers.remove(socket);
        // Recorded before the reply is chosen, so requestCount() includes requests that are held
        // or answered with 404.
        m_requests.append(request);
        Reply reply;
        if (m_handler)
            reply = m_handler(request);
        else if (m_replies.contains(request.path))
            reply = m_replies.value(request.path);
        else
            reply.status = 404;
        if (reply.hold) {
            m_waiting.append({request.path, QPointer<QTcpSocket>(socket)});
            return;
        }
        send(socket, reply);
    }
    static void send(QTcpSocket* socket, const Reply& reply) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto& header : reply.headers)
            out += header.first + ": " + header.second + "\r\n";
        // Without a length the client learns the end of the body from the close of the connection.
        if (reply.announceLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        // Qt sends what is still waiting to be written before it closes, so the reply is not cut
        // short.
        socket->disconnectFromHost();
    }

    Listener m_server;
    QMap<QByteArray, Reply> m_replies;
    std::function<Reply(const Request&)> m_handler;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPair<QByteArray, QPointer<QTcpSocket>>> m_waiting;
    QList<Request> m_requests;
};
