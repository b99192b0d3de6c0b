// A raw MIDI byte stream as one input port: a raw MIDI device node or a named pipe that another program writes
// (what the scenario tests and a person without a sequencer use). Bytes are assembled into messages with running
// status; real-time bytes pass on their own, system-exclusive data is skipped.

#include "platform/midi/MidiBus.h"
#include "platform/midi/RawMidiParser.h"

#include "platform/foundation/Log.h"

#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class RawMidiBusBackend final : public MidiBusBackend {
public:
    explicit RawMidiBusBackend(QString path) : m_path(std::move(path)) {}
    ~RawMidiBusBackend() override { stop(); }

    bool start(const QString&, MessageHandler handler) override {
        m_handler = std::move(handler);
        return true;
    }
    QStringList inputPortNames() override {
        return QFileInfo::exists(m_path) ? QStringList{QFileInfo(m_path).fileName()} : QStringList{};
    }
    bool openVirtualPort(const QString&, uint8_t) override { return false; }
    bool openPort(const QString& name, uint8_t index) override {
        if (name != QFileInfo(m_path).fileName() || m_reader.joinable())
            return false;
        m_stopping = false;
        m_reader = std::thread([this, index] { read(index); });
        CVNLog(QStringLiteral("MIDI: reading the raw stream \"%1\"").arg(m_path));
        return true;
    }
    void closePort(uint8_t) override { stop(); }
    void watchPorts(std::function<void()>) override {}
    void stop() override {
        m_stopping = true;
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    // Whether the open stream is still the one at the path: a pipe removed and made again is a new one, which
    // the old descriptor (opened for writing too) would never see.
    bool stillAtPath(int fd) const {
        struct stat open {}, now {};
        if (::fstat(fd, &open) != 0 || ::stat(m_path.toLocal8Bit().constData(), &now) != 0)
            return false;
        return open.st_dev == now.st_dev && open.st_ino == now.st_ino;
    }

    void read(uint8_t index) {
        RawMidiParser parser;
        const auto deliver = [&](const uint8_t* bytes, size_t length) { m_handler(index, bytes, length); };
        bool reopening = false;
        int fd = -1;
        while (!m_stopping) {
            if (fd < 0) {
                // Non-blocking so that a pipe nobody writes yet does not hold the thread; a pipe is opened for
                // writing too, so that it never reads as ended between two writers.
                const QByteArray path = m_path.toLocal8Bit();
                fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    ::usleep(200000);
                    continue;
                }
                parser.reset();
                if (reopening)
                    CVNLog(QStringLiteral("MIDI: reading the raw stream \"%1\" again").arg(m_path));
                reopening = false;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready <= 0 || !(p.revents & POLLIN)) {
                if (ready < 0 && errno == EINTR)
                    continue;
                if (!stillAtPath(fd)) {
                    CVNLog(QStringLiteral("MIDI: the raw stream \"%1\" went away; waiting for it").arg(m_path));
                    ::close(fd);
                    fd = -1;
                    reopening = true;
                } else if (ready > 0) {
                    ::usleep(50000); // an error or hang-up without data: do not spin
                }
                continue;
            }
            uint8_t buffer[256];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The writer went away: wait for the next one.
                    ::close(fd);
                    fd = -1;
                    ::usleep(50000);
                }
                continue;
            }
            parser.push(buffer, size_t(got), deliver);
        }
        if (fd >= 0)
            ::close(fd);
    }

    QString m_path;
    MessageHandler m_handler;
    std::thread m_reader;
    std::atomic<bool> m_stopping{false};
};

} // namespace

std::shared_ptr<MidiBusBackend> makeRawMidiBusBackend(const QString& path) {
    return std::make_shared<RawMidiBusBackend>(path);
}
