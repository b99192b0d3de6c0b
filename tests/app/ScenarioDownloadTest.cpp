// An application URL in the real window: the song a link names is downloaded from a server on the loopback
// address, imported and played; a later start hands its link to the running instance; View ▸ Downloads lists the
// queue, in this run and the next.
#include "ScenarioSupport.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <future>
#include <thread>

using namespace scenario;

namespace {

// Serves files by path on its own thread: the test's thread blocks while it reads the program's output.
class FileServerThread {
public:
    explicit FileServerThread(QMap<QByteArray, QByteArray> files) : m_files(std::move(files)) {
        std::promise<quint16> port;
        auto ready = port.get_future();
        m_thread = std::thread([this, &port] {
            QEventLoop loop;
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
                while (QTcpSocket* socket = server.nextPendingConnection())
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            });
            m_loop = &loop;
            port.set_value(server.serverPort());
            loop.exec();
            m_loop = nullptr;
        });
        m_port = ready.get();
    }
    ~FileServerThread() {
        while (!m_loop)
            std::this_thread::yield();
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread.join();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    int served() const { return m_served; }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
        m_buffers.remove(socket);
        const bool found = m_files.contains(path);
        const QByteArray body = m_files.value(path);
        QByteArray reply = (found ? "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n" : "HTTP/1.1 404 Not Found\r\n");
        reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        socket->write(reply);
        socket->disconnectFromHost();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (found)
            ++m_served;
    }

    QMap<QByteArray, QByteArray> m_files;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    std::thread m_thread;
    std::atomic<QEventLoop*> m_loop{nullptr};
    quint16 m_port = 0;
    std::atomic<int> m_served{0};
};

// Opens the View menu from its mnemonic and clicks its Downloads item where the menu shows it; answers the rows the
// window then lists.
std::optional<double> downloadsFromViewMenu(VelloraProcess& app, XKeyboard& keyboard, XMouse& pointer) {
    constexpr unsigned long kAlt = 0xffe9;
    const QString item = QStringLiteral("downloadsMenuItem item shown at");
    const QString shown = QStringLiteral("Showing the downloads window with");
    const int items = app.count(item), windows = app.count(shown);
    keyboard.press({kAlt, XKeyboard::key('v')});
    if (!app.waitFor(item, items + 1))
        return std::nullopt;
    pointer.click(*app.lastPoint(item));
    if (!app.waitFor(shown, windows + 1))
        return std::nullopt;
    return app.lastNumber(QStringLiteral("Showing the downloads window with ([0-9]+) rows"));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ScenarioDownload, AnApplicationURLDownloadsImportsAndPlaysTheSong) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString wav = home.filePath(QStringLiteral("source.wav"));
    ASSERT_TRUE(home.makeSine(wav, 8, 440));
    const QString mp3 = home.filePath(QStringLiteral("source.mp3"));
    ASSERT_TRUE(
        makeAudio(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                             wav, QStringLiteral("-b:a"), QStringLiteral("128k"), mp3}));
    const QByteArray song = readAll(mp3);
    ASSERT_FALSE(song.isEmpty());
    FileServerThread server({{"/song.mp3", song}});

    const QString link =
        QStringLiteral("vellora://open?action=download-song&songurl=") + server.url(QStringLiteral("/song.mp3"));
    VelloraProcess app(home.environment(x.display()), {link});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Downloading the song of an application URL from 127.0.0.1")))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Downloaded the song to"))) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("song.mp3")));
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("song"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();

    // A link opened while Vellora runs reaches the running instance (one the server lacks: no second import).
    VelloraProcess later(
        home.environment(x.display()),
        {QStringLiteral("vellora://open?action=download-song&songurl=") + server.url(QStringLiteral("/missing.mp3"))});
    EXPECT_EQ(later.waitForExit(), 0) << later.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Song download ended: Failed not found"))) << app.output().toStdString();
    EXPECT_EQ(server.served(), 1);

    // The View menu shows the queue: the failed link is listed with its reason.
    const auto rows = downloadsFromViewMenu(app, keyboard, mouse);
    ASSERT_TRUE(rows) << app.output().toStdString();
    EXPECT_GE(*rows, 1) << app.output().toStdString();

    // The session ends as the desktop ends it (the quit key is the menus' scenario).
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();

    // Started again, the menu still shows the queue, and what ended last time is not fetched again.
    VelloraProcess again(home.environment(x.display()), {});
    ASSERT_TRUE(again.waitFor(QStringLiteral("Current song \"song\"")) && again.waitForMainWindowKeys())
        << again.output().toStdString();
    const auto after = downloadsFromViewMenu(again, keyboard, mouse);
    ASSERT_TRUE(after) << again.output().toStdString();
    EXPECT_EQ(*after, 0) << again.output().toStdString();
    EXPECT_EQ(server.served(), 1);
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(), 0) << again.output().toStdString();
}
