// A raw MIDI byte stream as one input port: a raw MIDI device node or a named pipe that another program writes
// (what the scenario tests and a person without a sequencer use). Bytes are assembled into messages with running
// status; real-time bytes pass on their own, system-exclusive data is skipped.

#include "platform/midi/MidiBus.h"

#include "platform/foundation/Log.h"

#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

int dataBytesFor(uint8_t status) {
    if (status < 0xF0) {
        const uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    if (status == 0xF1 || status == 0xF3)
        return 1;
    if (status == 0xF2)
        return 2;
    return 0;
}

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
    void read(uint8_t index) {
        uint8_t message[3] = {0, 0, 0};
        int have = 0, need = 0;
        bool inSysEx = false;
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
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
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
            for (ssize_t k = 0; k < got; ++k) {
                const uint8_t byte = buffer[k];
                if (byte >= 0xF8) {
                    m_handler(index, &byte, 1);
                    continue;
                }
                if (byte & 0x80) {
                    inSysEx = byte == 0xF0;
                    if (byte == 0xF7 || inSysEx)
                        continue;
                    message[0] = byte;
                    have = 1;
                    need = dataBytesFor(byte);
                    if (need == 0) {
                        m_handler(index, message, 1);
                        have = 0;
                    }
                    continue;
                }
                if (inSysEx || message[0] == 0)
                    continue;
                if (have == 0)
                    have = 1; // running status
                message[have++] = byte;
                if (have == need + 1) {
                    m_handler(index, message, size_t(have));
                    have = 0;
                    if (message[0] >= 0xF0)
                        message[0] = 0; // system common messages have no running status
                }
            }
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
