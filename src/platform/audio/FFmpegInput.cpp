#include "platform/audio/FFmpegInput.h"

#include "platform/audio/FFmpegFunctions.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstring>

namespace platform::ffmpeg {

namespace {

uint32_t le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// Reads small fields at increasing offsets through one window, so walking many chunks costs few reads.
class HeaderReader {
public:
    explicit HeaderReader(QFile& file) : m_file(file) {}
    // Copies n bytes at the offset; false past the end or on a read error.
    bool read(qint64 offset, char* out, qint64 n) {
        if (offset < m_start || offset + n > m_start + m_size) {
            if (!m_file.seek(offset))
                return false;
            m_start = offset;
            m_size = m_file.read(m_window.data(), qint64(m_window.size()));
            if (m_size < n)
                return false;
        }
        std::memcpy(out, m_window.data() + (offset - m_start), size_t(n));
        return true;
    }

private:
    QFile& m_file;
    std::array<char, 64 * 1024> m_window{};
    qint64 m_start = 0;
    qint64 m_size = 0;
};

// The sub-chunks of a "LIST" chunk lying in [begin, end).
bool listFits(HeaderReader& reader, qint64 begin, qint64 end) {
    char header[8];
    for (qint64 at = begin; at + 8 <= end;) {
        if (!reader.read(at, header, 8))
            return false;
        const qint64 next = at + 8 + qint64(le32(header + 4));
        if (next > end)
            return false;
        at = next + (next & 1);
    }
    return true;
}

} // namespace

bool containerSizesFit(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // FFmpeg reports the file's own error
    const qint64 size = file.size();
    HeaderReader reader(file);
    char header[12];
    if (!reader.read(0, header, 12) || std::memcmp(header + 8, "WAVE", 4) != 0)
        return true;
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
    if (!rf64 && std::memcmp(header, "RIFF", 4) != 0)
        return true;
    for (qint64 at = 12; at + 8 <= size;) {
        if (!reader.read(at, header, 8))
            return true;
        const uint32_t length = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0 || (rf64 && length == 0xffffffffu))
            return true; // the audio, or a size given by the 64-bit table: FFmpeg bounds it by the file
        const qint64 next = at + 8 + qint64(length);
        if (next > size)
            return false;
        if (std::memcmp(header, "LIST", 4) == 0 && length >= 4 && !listFits(reader, at + 12, next))
            return false;
        at = next + (next & 1);
    }
    return true;
}

int openInput(AVFormatContext** format, const QString& path) {
    if (!load()) {
        avformat_close_input(format);
        return AVERROR(ENOSYS);
    }
    if (!containerSizesFit(path)) {
        avformat_close_input(format); // as avformat_open_input does with a context it was given
        return AVERROR_INVALIDDATA;
    }
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    return avformat_open_input(format, native.constData(), nullptr, nullptr);
}

} // namespace platform::ffmpeg
