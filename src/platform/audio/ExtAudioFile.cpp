#include "platform/audio/ExtAudioFile.h"

#include "platform/audio/FFmpegInput.h"
#include "platform/audio/FFmpegSupport.h"

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>

namespace platform {

using namespace ffmpeg;

class ExtAudioFile::Impl {
public:
    virtual ~Impl() = default;
    virtual bool isWritable() const = 0;
    virtual OSStatus setClientDataFormat(const AudioStreamBasicDescription& d) = 0;
    virtual OSStatus fileLengthFrames(int64_t*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus tell(int64_t*) const { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus seek(int64_t) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus read(uint32_t*, AudioBufferList*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus write(uint32_t, const AudioBufferList*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus primeInfo(uint32_t*, uint32_t*) const { return kAudioConverterErr_PropertyNotSupported; }
    virtual OSStatus setEncodeBitRate(uint32_t) { return kAudioConverterErr_PropertyNotSupported; }
    virtual OSStatus dispose() = 0;
    virtual OSStatus endOfStreamStatus() const { return 0; }

    AudioStreamBasicDescription fileFormat;
    AudioStreamBasicDescription clientFormat;
};

namespace {

// Frames decoded before a restart point and dropped, for codecs with inter-frame state.
constexpr int64_t kPrerollFrames = 8192;
// Their decoder restarts at every multiple of this (about 3 s), which bounds the work of a seek.
constexpr int64_t kRestartFrames = int64_t(1) << 17;

int64_t floorToMultiple(int64_t v, int64_t step) {
    const int64_t r = v % step;
    return r < 0 ? v - r - step : v - r;
}

bool isPcmCodec(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool hasExactContainerLength(AVCodecID id) {
    return isPcmCodec(id) || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_WAVPACK;
}

uint32_t formatIdFor(AVCodecID id) {
    if (isPcmCodec(id))
        return kAudioFormatLinearPCM;
    switch (id) {
    case AV_CODEC_ID_AAC:
        return kAudioFormatMPEG4AAC;
    case AV_CODEC_ID_MP3:
        return fourCharCode(".mp3");
    case AV_CODEC_ID_FLAC:
        return fourCharCode("flac");
    case AV_CODEC_ID_ALAC:
        return fourCharCode("alac");
    default:
        return kAudioFormatOther;
    }
}

// Output frames an ALAC packet decodes to: its own count when the frame carries one (the last frame of a song
// usually does), else the stream's frame size; -1 when the header is too short to tell.
int64_t alacPacketFrames(const AVPacket* p, int64_t frameSize) {
    if (p->size < 3)
        return -1;
    // Element (3 bits), instance tag (4), unused (12), then the has-size bit.
    if (!(p->data[2] & 0x10))
        return frameSize;
    if (p->size < 7)
        return -1;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | (i < p->size ? p->data[i] : 0);
    // The 32-bit count follows the two shift bits and the escape bit.
    return int64_t((bits >> (64 - 23 - 32)) & 0xFFFFFFFFu);
}

// Frames (at 48 kHz) an Opus packet decodes to, from its table-of-contents byte and frame count; -1 when the
// packet is too short to tell. Ogg gives the last packet a duration already cut to the song's end, and declares
// that cut again as end padding: the packet itself tells what the decoder yields before the padding goes.
int64_t opusPacketFrames(const AVPacket* p) {
    if (p->size < 1)
        return -1;
    const int config = p->data[0] >> 3;
    static constexpr int kSilk[4] = {480, 960, 1920, 2880};
    static constexpr int kCelt[4] = {120, 240, 480, 960};
    const int frameSize = config < 12 ? kSilk[config & 3] : config < 16 ? ((config & 1) ? 960 : 480) : kCelt[config & 3];
    int count = 1;
    switch (p->data[0] & 3) {
    case 0:
        break;
    case 1:
    case 2:
        count = 2;
        break;
    default:
        if (p->size < 2)
            return -1;
        count = p->data[1] & 0x3F;
    }
    return int64_t(frameSize) * count;
}

// ---------------------------------------------------------------------------------------------------------------
// Reader

class Reader final : public ExtAudioFile::Impl {
public:
    ~Reader() override { dispose(); }

    OSStatus open(const QString& path, bool sequential = false) {
        if (!QFileInfo::exists(path))
            return kAudioFileFileNotFoundError;
        if (!load())
            return kAudioFileCodecLibraryError;
        m_path = path;
        int err = openInput(&m_format, m_path);
        if (err < 0)
            return statusForAVError(err);
        if ((err = avformat_find_stream_info(m_format, nullptr)) < 0)
            return statusForAVError(err);
        m_streamIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (m_streamIndex < 0)
            return kAudioFileUnsupportedFileTypeError;
        m_stream = m_format->streams[m_streamIndex];
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (int(i) != m_streamIndex)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        const AVCodecParameters* par = m_stream->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            return kAudioFileUnsupportedDataFormatError;
        m_codec = avcodec_alloc_context3(codec);
        if (!m_codec || avcodec_parameters_to_context(m_codec, par) < 0)
            return kAudioFileUnspecifiedError;
        m_codec->pkt_timebase = m_stream->time_base;
        if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || m_codec->ch_layout.nb_channels == 0) {
            const int n = m_codec->ch_layout.nb_channels;
            av_channel_layout_uninit(&m_codec->ch_layout);
            av_channel_layout_default(&m_codec->ch_layout, n > 0 ? n : 2);
        }
        if (av_channel_layout_copy(&m_openLayout, &m_codec->ch_layout) < 0)
            return kAudioFileUnspecifiedError;
        if ((err = avcodec_open2(m_codec, codec, nullptr)) < 0)
            return statusForAVError(err);
        if (m_codec->sample_rate < 1 || m_codec->sample_rate > 768000 || m_codec->ch_layout.nb_channels < 1 ||
            m_codec->ch_layout.nb_channels > 64)
            return kAudioFileInvalidFileError;
        m_rate = m_codec->sample_rate;
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_packet || !m_frame)
            return kAudioFileUnspecifiedError;

        // The first decoded frame fixes where audible frame 0 sits on the stream's clock; a file that
        // yields none is not audio we can play.
        const OSStatus st = decodeFrame();
        if (st != 0)
            return st;
        if (!m_havePending)
            return kAudioFileInvalidFileError;
        m_origin = framePosition(m_frame, 0);
        m_leading = m_firstSkip;
        m_restarts = !sequential && !isPcmCodec(par->codec_id) && par->codec_id != AV_CODEC_ID_FLAC;

        fileFormat.mSampleRate = m_rate;
        fileFormat.mFormatID = formatIdFor(par->codec_id);
        fileFormat.mChannelsPerFrame = uint32_t(m_codec->ch_layout.nb_channels);
        fileFormat.mFramesPerPacket = uint32_t(par->frame_size > 0 ? par->frame_size : 1);
        if (fileFormat.mFormatID == kAudioFormatLinearPCM) {
            const int bits = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 16;
            fileFormat.mBitsPerChannel = uint32_t(bits);
            fileFormat.mFramesPerPacket = 1;
            fileFormat.mBytesPerFrame = fileFormat.mBytesPerPacket =
                uint32_t(bits / 8 * m_codec->ch_layout.nb_channels);
            fileFormat.mFormatFlags = kAudioFormatFlagIsPacked | (m_codec->sample_fmt == AV_SAMPLE_FMT_FLT ||
                                                                          m_codec->sample_fmt == AV_SAMPLE_FMT_DBL
                                                                      ? kAudioFormatFlagIsFloat
                                                                      : kAudioFormatFlagIsSignedInteger);
            if (par->codec_id == AV_CODEC_ID_PCM_S16BE || par->codec_id == AV_CODEC_ID_PCM_S24BE ||
                par->codec_id == AV_CODEC_ID_PCM_S32BE || par->codec_id == AV_CODEC_ID_PCM_F32BE)
                fileFormat.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        }
        computeLength();
        m_fed = 0;
        return 0;
    }

    bool isWritable() const override { return false; }

    OSStatus setClientDataFormat(const AudioStreamBasicDescription& d) override {
        PcmFormat f;
        if (!pcmFormatFor(d, &f))
            return kAudioConverterErr_FormatNotSupported;
        m_client = f;
        clientFormat = descriptionFor(f);
        clientFormat.mSampleRate = d.mSampleRate;
        m_fifo.configure(f);
        m_clientLength = int64_t(double(m_length) * ratio() + 0.5);
        return restartConversion();
    }

    OSStatus fileLengthFrames(int64_t* frames) override {
        *frames = m_length;
        return 0;
    }

    OSStatus endOfStreamStatus() const override {
        // The length was counted from the packets at open: a stream that now stops well short of it lost its
        // tail while we read (truncated or damaged), which is no end of file.
        constexpr int64_t kSlackFrames = 64;
        if (m_demuxFailed || (m_client.channels && m_clientPos + kSlackFrames < m_clientLength))
            return kAudioFileInvalidFileError;
        return 0;
    }

    OSStatus tell(int64_t* frame) const override {
        const double buffered = m_client.channels ? double(m_fifo.frames()) / ratio() : 0.0;
        *frame = std::max<int64_t>(0, int64_t(std::llround(double(m_fed) - buffered))) + m_leading;
        return 0;
    }

    OSStatus primeInfo(uint32_t* leading, uint32_t* trailing) const override {
        if (m_leading == 0)
            return kAudioConverterErr_PropertyNotSupported;
        if (leading)
            *leading = uint32_t(m_leading);
        if (trailing)
            *trailing = 0;
        return 0;
    }

    OSStatus seek(int64_t fileFrame) override {
        if (fileFrame < 0)
            return kAudioFileBadParameterError;
        int64_t target = fileFrame - m_leading;
        const int64_t zeros = target < 0 ? -target : 0;
        target = std::clamp<int64_t>(target, 0, m_length);
        const OSStatus st = seekDemuxer(target);
        if (st != 0)
            return st;
        m_discardBefore = target;
        m_zerosToFeed = zeros;
        m_fed = target - zeros;
        m_clientPos = int64_t(std::llround(double(m_fed) * ratio()));
        return restartConversion();
    }

    OSStatus read(uint32_t* ioFrames, AudioBufferList* list) override {
        if (!m_swr)
            return kAudioFileNotOpenError;
        if (!list || int(list->mNumberBuffers) != m_client.bufferCount()) {
            *ioFrames = 0;
            return kAudioFileBadParameterError;
        }
        const int bpf = m_client.bytesPerFrameInBuffer();
        int64_t want = *ioFrames;
        for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
            want = std::min<int64_t>(want, list->mBuffers[i].mDataByteSize / bpf);
        int64_t got = 0;
        OSStatus st = 0;
        while (got < want) {
            if (m_fifo.frames() == 0) {
                st = fill();
                if (st != 0 || m_fifo.frames() == 0)
                    break;
            }
            int64_t n = std::min(want - got, m_fifo.frames());
            n = std::min<int64_t>(n, std::max<int64_t>(0, m_clientLength - m_clientPos));
            if (n == 0) {
                m_fifo.clear();
                break;
            }
            got += m_fifo.take(list, got, n);
            m_clientPos += n;
        }
        for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
            list->mBuffers[i].mDataByteSize = uint32_t(got * bpf);
        *ioFrames = uint32_t(got);
        return st;
    }

    OSStatus dispose() override {
        if (m_swr)
            swr_free(&m_swr);
        resetRestarts(0);
        av_channel_layout_uninit(&m_swrInLayout);
        av_channel_layout_uninit(&m_openLayout);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        if (m_format)
            avformat_close_input(&m_format);
        return 0;
    }

private:
    double ratio() const { return m_client.sampleRate > 0 ? clientFormat.mSampleRate / m_rate : 1.0; }

    // File frame (audible timeline) of sample `index` of a decoded frame.
    int64_t framePosition(const AVFrame* f, int64_t index) const {
        int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (pts == AV_NOPTS_VALUE)
            return m_nextPosition + index;
        return av_rescale_q_rnd(pts, m_stream->time_base, AVRational{1, m_rate},
                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)) -
               m_origin + index;
    }

    // Decodes the next frame into m_frame (m_havePending), or leaves it empty at the end of the stream.
    OSStatus decodeFrame() {
        if (m_havePending)
            return 0;
        int badPackets = 0;
        while (true) {
            int err = avcodec_receive_frame(m_codec, m_frame);
            if (err == 0) {
                m_havePending = true;
                return 0;
            }
            if (err == AVERROR_EOF) {
                if (!m_restartPending)
                    return 0;
                if (const OSStatus st = restartDecoder(); st != 0)
                    return st;
                continue;
            }
            if (err != AVERROR(EAGAIN)) {
                // A damaged frame: skip it, as players do, unless the stream is damaged throughout.
                if (++badPackets > 64)
                    return kAudioFileInvalidFileError;
            }
            if (m_restartPending) {
                // The outgoing decoder hands over what it still holds before the fresh one takes over.
                avcodec_send_packet(m_codec, nullptr);
                continue;
            }
            AVPacket* packet = m_packet;
            if (!m_replay.empty()) {
                packet = m_replay.front();
                m_replay.pop_front();
            } else {
                if (m_demuxEnded)
                    return 0;
                err = av_read_frame(m_format, m_packet);
                if (err == AVERROR_EOF || err == AVERROR(EIO) || err == AVERROR_INVALIDDATA) {
                    m_demuxEnded = true;
                    m_demuxFailed = err != AVERROR_EOF;
                    avcodec_send_packet(m_codec, nullptr);
                    continue;
                }
                if (err < 0)
                    return statusForAVError(err);
                if (m_packet->stream_index != m_streamIndex) {
                    av_packet_unref(m_packet);
                    continue;
                }
                if (!m_sawPacket) {
                    m_sawPacket = true;
                    m_firstPacketTs = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
                    size_t size = 0;
                    const uint8_t* skip = av_packet_get_side_data(m_packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
                    if (skip && size >= 4)
                        m_firstSkip = int64_t(AV_RL32(skip));
                }
                if (m_restarts) {
                    const PacketPlace place = placePacket(m_packet);
                    if (place == PacketPlace::Drop) {
                        av_packet_unref(m_packet);
                        continue;
                    }
                    if (place == PacketPlace::LandedLate) {
                        // The demuxer landed past the stretch a restart replays: decode from the top.
                        av_packet_unref(m_packet);
                        if (const OSStatus st = seekDemuxer(0); st != 0)
                            return st;
                        continue;
                    }
                    if (place == PacketPlace::AfterRestart) {
                        // Only the fresh decoder sees it, after the replay.
                        av_packet_unref(m_packet);
                        continue;
                    }
                }
            }
            err = avcodec_send_packet(m_codec, packet);
            if (packet == m_packet)
                av_packet_unref(m_packet);
            else
                av_packet_free(&packet);
            if (err < 0 && err != AVERROR(EAGAIN) && ++badPackets > 64)
                return kAudioFileInvalidFileError;
        }
    }

    // Decoders with inter-frame state (a noise generator, a bit reservoir) are restarted at every multiple of
    // kRestartFrames, fed the packets of the kPrerollFrames before it again. A seek restarts the same way at
    // the restart point before its target, so it meets exactly the decoder state that reading through has.
    enum class PacketPlace { Decode, Drop, LandedLate, AfterRestart };

    PacketPlace placePacket(const AVPacket* p) {
        const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (ts == AV_NOPTS_VALUE)
            return PacketPlace::Decode;
        const AVRational frames{1, m_rate};
        const int64_t start = av_rescale_q(ts, m_stream->time_base, frames) - m_origin;
        const int64_t end = start + std::max<int64_t>(1, av_rescale_q(p->duration, m_stream->time_base, frames));
        if (m_awaitLanding) {
            m_awaitLanding = false;
            if (start > m_dropEndingBy)
                return PacketPlace::LandedLate;
        }
        if (end <= m_dropEndingBy)
            return PacketPlace::Drop;
        m_dropEndingBy = INT64_MIN;
        while (!m_recent.empty() && m_recent.front().end <= m_nextRestart - kPrerollFrames) {
            av_packet_free(&m_recent.front().packet);
            m_recent.pop_front();
        }
        if (end > m_nextRestart - kPrerollFrames) {
            AVPacket* copy = av_packet_clone(p);
            if (copy)
                m_recent.push_back({copy, start, end});
        }
        if (end <= m_nextRestart)
            return PacketPlace::Decode;
        // The restart point this packet reaches; a gap in the stream may skip several.
        m_restartAt = start >= m_nextRestart ? floorToMultiple(start, kRestartFrames) : m_nextRestart;
        m_restartPending = true;
        return start < m_restartAt ? PacketPlace::Decode : PacketPlace::AfterRestart;
    }

    OSStatus restartDecoder() {
        if (const OSStatus st = reopenDecoder(); st != 0)
            return st;
        for (const HeldPacket& h : m_recent)
            if (h.end > m_restartAt - kPrerollFrames)
                if (AVPacket* copy = av_packet_clone(h.packet))
                    m_replay.push_back(copy);
        m_restartPending = false;
        m_nextRestart = m_restartAt + kRestartFrames;
        m_placeAfterRestart = true;
        return 0;
    }

    // Forgets the packets held for a restart; the next restart point is the one after `from`.
    void resetRestarts(int64_t from) {
        for (HeldPacket& h : m_recent)
            av_packet_free(&h.packet);
        m_recent.clear();
        for (AVPacket*& p : m_replay)
            av_packet_free(&p);
        m_replay.clear();
        m_restartPending = false;
        m_awaitLanding = false;
        m_dropEndingBy = INT64_MIN;
        m_nextRestart = floorToMultiple(from, kRestartFrames) + kRestartFrames;
    }

    void computeLength() {
        const AVCodecParameters* par = m_stream->codecpar;
        if (hasExactContainerLength(par->codec_id) && m_stream->duration != AV_NOPTS_VALUE && m_stream->duration > 0) {
            m_length = av_rescale_q(m_stream->duration, m_stream->time_base, AVRational{1, m_rate});
            return;
        }
        // Compressed streams: the frames each packet decodes to, less the priming and padding the container
        // declares. Packet durations and timestamps need not add up to those frames (a Vorbis stream's block
        // size changes, a file converted from one keeps its timestamps), so they stand in only for a codec
        // whose packets cannot tell.
        AVFormatContext* scan = nullptr;
        int64_t counted = 0, timeline = 0, trimmed = 0;
        bool durationsKnown = true, vorbisPrimed = false;
        // Vorbis: where each packet's output truly starts, counted from the top, against the demuxer's stamp.
        int64_t vorbisOrigin = AV_NOPTS_VALUE, vorbisPosition = 0, vorbisOffset = 0;
        m_stampCorrections.clear();
        if (openInput(&scan, m_path) == 0 &&
            avformat_find_stream_info(scan, nullptr) >= 0 && int(scan->nb_streams) > m_streamIndex) {
            AVPacket* p = av_packet_alloc();
            const AVRational tb = scan->streams[m_streamIndex]->time_base;
            const AVCodecParameters* spar = scan->streams[m_streamIndex]->codecpar;
            AVVorbisParseContext* vorbis = par->codec_id == AV_CODEC_ID_VORBIS
                                               ? av_vorbis_parse_init(par->extradata, par->extradata_size)
                                               : nullptr;
            while (p && av_read_frame(scan, p) >= 0) {
                if (p->stream_index == m_streamIndex) {
                    const int64_t duration = av_rescale_q(p->duration, tb, AVRational{1, m_rate});
                    if (p->duration <= 0)
                        durationsKnown = false;
                    timeline += std::max<int64_t>(0, duration);
                    int64_t frames = -1;
                    if (vorbis) {
                        int flags = 0;
                        frames = av_vorbis_parse_frame_flags(vorbis, p->data, p->size, &flags);
                        // The first block only primes the overlap: it decodes to nothing.
                        if (frames >= 0 && !vorbisPrimed) {
                            vorbisPrimed = true;
                            frames = 0;
                        }
                        if (frames > 0 && p->pts != AV_NOPTS_VALUE) {
                            const int64_t stamp = av_rescale_q_rnd(p->pts, tb, AVRational{1, m_rate},
                                                                   AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
                            if (vorbisOrigin == AV_NOPTS_VALUE)
                                vorbisOrigin = stamp;
                            const int64_t offset = vorbisPosition - (stamp - vorbisOrigin);
                            if (offset != vorbisOffset) {
                                m_stampCorrections.push_back({stamp - vorbisOrigin, offset});
                                vorbisOffset = offset;
                            }
                            vorbisPosition += frames;
                        }
                    } else if (par->codec_id == AV_CODEC_ID_ALAC) {
                        frames = alacPacketFrames(p, spar->frame_size > 0 ? spar->frame_size : 4096);
                    } else if (par->codec_id == AV_CODEC_ID_OPUS && m_rate == 48000) {
                        frames = opusPacketFrames(p);
                    } else {
                        frames = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(spar), p->size);
                        if (frames <= 0)
                            frames = -1;
                    }
                    if (frames < 0)
                        frames = std::max<int64_t>(0, duration);
                    size_t size = 0;
                    const uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
                    const int64_t trim = skip && size >= 8 ? int64_t(AV_RL32(skip)) + int64_t(AV_RL32(skip + 4)) : 0;
                    trimmed += trim;
                    // A discarded packet's frames go, its trim with them.
                    if (!(p->flags & AV_PKT_FLAG_DISCARD))
                        counted += frames - trim;
                }
                av_packet_unref(p);
            }
            av_vorbis_parse_free(&vorbis);
            av_packet_free(&p);
            timeline -= trimmed;
            // An MP4 track's timeline ends where its audio does, before the encoder's end padding.
            if (durationsKnown && std::strstr(scan->iformat->name, "mp4") && timeline > 0)
                counted = std::min(counted, timeline);
            // An Ogg Vorbis stream ends where its last page's granule position says. The end padding the demuxer
            // declares is counted from its own stamps, which can be a block change (448 frames) off; within a
            // block of the count, the granule decides.
            constexpr int64_t kLongestVorbisBlock = 8192;
            const AVStream* scanned = scan->streams[m_streamIndex];
            if (par->codec_id == AV_CODEC_ID_VORBIS && scanned->duration != AV_NOPTS_VALUE && scanned->duration > 0) {
                const int64_t granule = av_rescale_q(scanned->duration, tb, AVRational{1, m_rate});
                if (std::abs(granule - counted) <= kLongestVorbisBlock)
                    counted = granule;
            }
        }
        if (scan)
            avformat_close_input(&scan);
        if (counted <= 0 && m_stream->duration != AV_NOPTS_VALUE)
            counted = av_rescale_q(m_stream->duration, m_stream->time_base, AVRational{1, m_rate});
        m_length = std::max<int64_t>(0, counted);
    }

    OSStatus seekDemuxer(int64_t target) {
        // Codecs with inter-frame state restart at the restart point before the target, a preroll early;
        // the demuxer goes a little further back still, as its index may be coarse.
        const int64_t restartPoint = m_restarts ? floorToMultiple(target, kRestartFrames) : target;
        const int64_t start = m_restarts ? std::max<int64_t>(0, restartPoint - 2 * kPrerollFrames) : target;
        int err = -1;
        if (start > 0) {
            const int64_t ts = av_rescale_q(start + m_origin, AVRational{1, m_rate}, m_stream->time_base);
            err = av_seek_frame(m_format, m_streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        }
        // The very top (priming packets included), also the fallback when a demuxer cannot seek there.
        if (err < 0 && m_firstPacketTs != AV_NOPTS_VALUE)
            err = av_seek_frame(m_format, m_streamIndex, m_firstPacketTs, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (err < 0)
            err = av_seek_frame(m_format, m_streamIndex, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
        if (err < 0)
            return statusForAVError(err);
        if (start == 0 || m_restarts) {
            // The decoder must be in the state a fresh open leaves it in.
            if (const OSStatus st = reopenDecoder(); st != 0)
                return st;
        } else {
            avcodec_flush_buffers(m_codec);
        }
        if (m_restarts) {
            resetRestarts(restartPoint);
            if (restartPoint > 0) {
                m_dropEndingBy = restartPoint - kPrerollFrames;
                m_awaitLanding = true;
            }
        }
        av_frame_unref(m_frame);
        m_havePending = false;
        m_demuxEnded = false;
        m_demuxFailed = false;
        m_decodedAll = false;
        m_checkLanding = start > 0 && !m_restarts;
        m_placeByStamp = true;
        m_placed = {};
        m_placedCount = 0;
        return 0;
    }

    OSStatus reopenDecoder() {
        const AVCodec* codec = m_codec->codec;
        AVCodecContext* fresh = avcodec_alloc_context3(codec);
        if (!fresh || avcodec_parameters_to_context(fresh, m_stream->codecpar) < 0) {
            avcodec_free_context(&fresh);
            return kAudioFileUnspecifiedError;
        }
        fresh->pkt_timebase = m_stream->time_base;
        av_channel_layout_uninit(&fresh->ch_layout);
        av_channel_layout_copy(&fresh->ch_layout, &m_openLayout);
        if (avcodec_open2(fresh, codec, nullptr) < 0) {
            avcodec_free_context(&fresh);
            return kAudioFileUnspecifiedError;
        }
        avcodec_free_context(&m_codec);
        m_codec = fresh;
        return 0;
    }

    OSStatus restartConversion() {
        m_fifo.clear();
        m_ended = false;
        return buildResampler(m_codec->ch_layout, m_codec->sample_fmt, m_rate);
    }

    OSStatus buildResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate) {
        if (m_swr)
            swr_free(&m_swr);
        av_channel_layout_uninit(&m_swrInLayout);
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&m_swrInLayout, layout.nb_channels);
        else if (av_channel_layout_copy(&m_swrInLayout, &layout) < 0)
            return kAudioFileUnspecifiedError;
        m_swrInFormat = format;
        m_swrInRate = rate;
        m_swr = makeResampler(m_swrInLayout, format, rate, m_client);
        return m_swr ? 0 : kAudioConverterErr_FormatNotSupported;
    }

    // A stream may change its channel layout, sample form or rate mid-way (two files joined into one): the
    // resampler hands out what it holds for the old input and is rebuilt for the new one.
    OSStatus followInputChanges(const AVFrame* f) {
        const int rate = f->sample_rate > 0 ? f->sample_rate : m_rate;
        AVChannelLayout layout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, f->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&layout, &f->ch_layout) < 0)
            return kAudioFileUnspecifiedError;
        OSStatus st = 0;
        if (!m_swr || f->format != m_swrInFormat || rate != m_swrInRate ||
            av_channel_layout_compare(&layout, &m_swrInLayout) != 0) {
            if (layout.nb_channels < 1 || layout.nb_channels > 64) {
                st = kAudioFileInvalidFileError;
            } else {
                if (m_swr)
                    drainResampler();
                st = buildResampler(layout, AVSampleFormat(f->format), rate);
            }
        }
        av_channel_layout_uninit(&layout);
        return st;
    }

    void drainResampler() {
        const int room = swr_get_out_samples(m_swr, 0);
        if (room > 0) {
            const int n = swr_convert(m_swr, m_fifo.reserve(room), room, nullptr, 0);
            if (n > 0)
                m_fifo.commit(n);
        }
    }

    OSStatus convert(const uint8_t* const* data, int frames) {
        const int room = swr_get_out_samples(m_swr, frames);
        if (room < 0)
            return kAudioFileUnspecifiedError;
        uint8_t** out = m_fifo.reserve(room);
        const int n = swr_convert(m_swr, out, room, const_cast<const uint8_t**>(data), frames);
        if (n < 0)
            return kAudioFileUnspecifiedError;
        m_fifo.commit(n);
        return 0;
    }

    OSStatus feedSilence(int64_t frames) {
        const int channels = m_swrInLayout.nb_channels;
        const int bytes = av_get_bytes_per_sample(m_swrInFormat);
        const bool planar = av_sample_fmt_is_planar(m_swrInFormat);
        while (frames > 0) {
            const int n = int(std::min<int64_t>(frames, 4096));
            m_silence.assign(size_t(n) * size_t(bytes) * size_t(channels), 0);
            std::vector<const uint8_t*> planes(size_t(planar ? channels : 1));
            for (size_t i = 0; i < planes.size(); ++i)
                planes[i] = m_silence.data() + (planar ? i * size_t(n) * size_t(bytes) : 0);
            const OSStatus st = convert(planes.data(), n);
            if (st != 0)
                return st;
            frames -= n;
        }
        return 0;
    }

    // Brings at least one client frame into the FIFO, or marks the end.
    OSStatus fill() {
        while (m_fifo.frames() == 0 && !m_ended) {
            if (m_zerosToFeed > 0) {
                const OSStatus st = feedSilence(m_zerosToFeed);
                m_fed += m_zerosToFeed;
                m_zerosToFeed = 0;
                if (st != 0)
                    return st;
                continue;
            }
            OSStatus st = m_decodedAll ? 0 : decodeFrame();
            if (st != 0)
                return st;
            if (!m_havePending) {
                m_decodedAll = true;
                drainResampler();
                finishStream();
                continue;
            }
            const int64_t stamped = framePosition(m_frame, 0);
            const int64_t first = placeFrame(stamped);
            if (m_checkLanding && first > m_discardBefore) {
                // The demuxer landed past the target (a coarse index): start over from the top.
                m_checkLanding = false;
                if ((st = seekDemuxer(0)) != 0)
                    return st;
                m_checkLanding = false;
                continue;
            }
            m_checkLanding = false;
            if ((st = followInputChanges(m_frame)) != 0)
                return st;
            // Positions count frames at the file's rate; a frame at another rate spans more or fewer of them.
            const int64_t n = m_frame->nb_samples;
            const int frameRate = m_swrInRate;
            const auto toSamples = [&](int64_t fileFrames) {
                return frameRate == m_rate ? fileFrames : std::min(n, av_rescale(fileFrames, frameRate, m_rate));
            };
            const int64_t span = frameRate == m_rate ? n : av_rescale(n, m_rate, frameRate);
            const int64_t skip = std::clamp<int64_t>(std::max(m_discardBefore, m_fed) - first, 0, span);
            int64_t end = std::clamp<int64_t>(m_length - first, 0, span);
            // The outgoing decoder of a restart delivers only up to the restart point.
            if (m_restartPending)
                end = std::min(end, std::max<int64_t>(0, m_restartAt - stamped));
            const int64_t from = toSamples(skip), to = toSamples(end);
            if (to > from) {
                const int bytes = av_get_bytes_per_sample(AVSampleFormat(m_frame->format));
                const bool planar = av_sample_fmt_is_planar(AVSampleFormat(m_frame->format));
                const int channels = m_frame->ch_layout.nb_channels;
                std::vector<const uint8_t*>& planes = m_planes;
                planes.assign(size_t(planar ? channels : 1), nullptr);
                for (size_t i = 0; i < planes.size(); ++i)
                    planes[i] = m_frame->extended_data[i] + from * bytes * (planar ? 1 : channels);
                st = convert(planes.data(), int(to - from));
                if (st != 0)
                    return st;
            }
            if (end > skip)
                m_fed = first + end;
            m_nextPosition = first + span;
            if (span > 0) {
                m_placed[size_t(m_placedCount % m_placed.size())] = {stamped, first};
                ++m_placedCount;
            }
            av_frame_unref(m_frame);
            m_havePending = false;
        }
        return 0;
    }

    // Where a decoded frame's samples go. Decoders are counted, not trusted by their timestamps: those place
    // only the first frame after an open or a seek. The fresh decoder of a restart decodes again packets the
    // outgoing one decoded just before, so its first frame goes where the same stamp went then.
    int64_t placeFrame(int64_t stamped) {
        if (m_placeByStamp) {
            m_placeByStamp = m_placeAfterRestart = false;
            return stamped + stampCorrection(stamped);
        }
        if (!m_placeAfterRestart || m_frame->nb_samples == 0)
            return m_nextPosition;
        m_placeAfterRestart = false;
        const size_t n = size_t(std::min<int64_t>(m_placedCount, int64_t(m_placed.size())));
        int64_t offset = 0;
        for (size_t i = 0; i < n; ++i) {
            const PlacedFrame& f = m_placed[size_t((m_placedCount - 1 - int64_t(i)) % int64_t(m_placed.size()))];
            if (i == 0)
                offset = f.position - f.stamp;
            if (f.stamp == stamped)
                return f.position;
        }
        return stamped + offset;
    }

    // How far a stamp of the demuxer lies from where reading through counts its frame (Vorbis: a packet that
    // runs over a page's end is stamped with a guess at the block before it, 448 frames off where it was long).
    int64_t stampCorrection(int64_t stamped) const {
        const auto after = std::upper_bound(m_stampCorrections.begin(), m_stampCorrections.end(), stamped,
                                            [](int64_t v, const StampCorrection& c) { return v < c.stamp; });
        return after == m_stampCorrections.begin() ? 0 : std::prev(after)->offset;
    }

    // After the decoder and resampler are drained: a complete file delivers exactly its length at the
    // client rate, so a resampler that came up a few frames short is topped up with silence. A larger
    // shortfall is a stream whose timestamps ran past its end (a damaged file): it ends where its audio does.
    void finishStream() {
        constexpr int64_t kResamplerSlack = 8192;
        const int64_t delivered = m_clientPos + m_fifo.frames();
        const int64_t missing = m_clientLength - delivered;
        if (m_fed >= m_length && missing > 0 && missing <= kResamplerSlack)
            m_fifo.appendSilence(missing);
        m_ended = true;
    }

    QString m_path;
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwrContext* m_swr = nullptr;
    AVChannelLayout m_swrInLayout{}; // the input the resampler was built for
    AVSampleFormat m_swrInFormat = AV_SAMPLE_FMT_NONE;
    int m_swrInRate = 0;
    AVChannelLayout m_openLayout{}; // the layout a fresh decoder starts from
    int m_streamIndex = -1;
    int m_rate = 0;
    PcmFormat m_client;
    PcmFifo m_fifo;
    std::vector<uint8_t> m_silence;
    std::vector<const uint8_t*> m_planes;

    bool m_havePending = false;
    bool m_demuxEnded = false;
    bool m_demuxFailed = false; // the stream ended in a read or data error, not at its end
    bool m_decodedAll = false;
    bool m_ended = false;
    bool m_sawPacket = false;
    bool m_checkLanding = false;
    int64_t m_firstSkip = 0;
    int64_t m_firstPacketTs = AV_NOPTS_VALUE;
    int64_t m_origin = 0;        // stream clock (in frames) of audible frame 0
    int64_t m_leading = 0;       // priming frames
    int64_t m_length = 0;        // audible frames
    int64_t m_clientLength = 0;  // the same at the client rate
    int64_t m_fed = 0;           // next audible frame to hand to the resampler
    int64_t m_discardBefore = 0; // audible frames before this are dropped (seek target)
    int64_t m_zerosToFeed = 0;   // priming frames, as silence, before audible frame 0
    int64_t m_clientPos = 0;     // client frames handed out, counted from audible frame 0
    int64_t m_nextPosition = 0;  // where the next decoded frame goes
    bool m_placeByStamp = true;  // the next decoded frame is placed by its timestamp (after open or seek)
    bool m_placeAfterRestart = false;
    struct PlacedFrame {
        int64_t stamp = 0, position = 0;
    };
    std::array<PlacedFrame, 512> m_placed{}; // the latest frames' stamps and places, for a restart
    struct StampCorrection {
        int64_t stamp, offset;
    };
    std::vector<StampCorrection> m_stampCorrections; // from each stamp on, what reading through adds to it
    int64_t m_placedCount = 0;

    struct HeldPacket {
        AVPacket* packet;
        int64_t start, end;
    };
    bool m_restarts = false;       // the decoder restarts at fixed points (codecs with inter-frame state)
    bool m_restartPending = false; // the outgoing decoder is being drained
    bool m_awaitLanding = false;   // the next packet shows where a seek landed
    int64_t m_restartAt = 0;       // the restart point being reached
    int64_t m_nextRestart = kRestartFrames;
    int64_t m_dropEndingBy = INT64_MIN; // after a seek: packets ending by here are before the preroll
    std::deque<HeldPacket> m_recent;    // packets a restart replays
    std::deque<AVPacket*> m_replay;     // packets for the fresh decoder before reading on
};

// ---------------------------------------------------------------------------------------------------------------
// Writer

class Writer final : public ExtAudioFile::Impl {
public:
    ~Writer() override { dispose(); }

    OSStatus create(const QString& path, uint32_t fileType, const AudioStreamBasicDescription& format, bool erase) {
        if (!erase && QFileInfo::exists(path))
            return kAudioFilePermissionsError;
        if (!load())
            return kAudioFileCodecLibraryError;
        const char* muxer = nullptr;
        if (fileType == kAudioFileM4AType) {
            muxer = "ipod";
            m_codecId = AV_CODEC_ID_AAC;
        } else if (fileType == kAudioFileAIFFType) {
            muxer = "aiff";
            m_codecId = format.mBitsPerChannel == 24 ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S16BE;
        } else if (fileType == kAudioFileWAVEType) {
            muxer = "wav";
            m_codecId = format.mBitsPerChannel == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S16LE;
        } else {
            return kAudioFileUnsupportedFileTypeError;
        }
        if (fileType != kAudioFileM4AType && format.mFormatID != kAudioFormatLinearPCM)
            return kAudioFileUnsupportedDataFormatError;
        if (fileType == kAudioFileM4AType && format.mFormatID != kAudioFormatMPEG4AAC)
            return kAudioFileUnsupportedDataFormatError;
        m_rate = format.mSampleRate > 0 ? int(std::lround(format.mSampleRate)) : 44100;
        m_channels = format.mChannelsPerFrame > 0 ? int(format.mChannelsPerFrame) : 2;
        if (m_rate < 8000 || m_rate > 192000 || m_channels > 8)
            return kAudioFileUnsupportedDataFormatError;
        m_path = path.toUtf8();
        if (avformat_alloc_output_context2(&m_format, nullptr, muxer, m_path.constData()) < 0 || !m_format)
            return kAudioFileUnspecifiedError;
        const int err = avio_open(&m_format->pb, m_path.constData(), AVIO_FLAG_WRITE);
        if (err < 0)
            return statusForAVError(err);
        fileFormat = format;
        fileFormat.mSampleRate = m_rate;
        fileFormat.mChannelsPerFrame = uint32_t(m_channels);
        if (m_codecId == AV_CODEC_ID_AAC)
            fileFormat.mFramesPerPacket = 1024;
        return 0;
    }

    bool isWritable() const override { return true; }

    OSStatus setClientDataFormat(const AudioStreamBasicDescription& d) override {
        PcmFormat f;
        if (!pcmFormatFor(d, &f) || m_started)
            return kAudioConverterErr_FormatNotSupported;
        m_client = f;
        clientFormat = descriptionFor(f);
        return 0;
    }

    OSStatus setEncodeBitRate(uint32_t bps) override {
        if (m_codecId != AV_CODEC_ID_AAC)
            return kAudioConverterErr_PropertyNotSupported;
        if (m_started || bps < 8000 || bps > 512000)
            return kAudioFileBadParameterError;
        m_bitRate = bps;
        return 0;
    }

    OSStatus write(uint32_t frames, const AudioBufferList* list) override {
        if (!m_format || !m_client.channels)
            return kAudioFileNotOpenError;
        if (!list || int(list->mNumberBuffers) != m_client.bufferCount())
            return kAudioFileBadParameterError;
        for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
            if (!list->mBuffers[i].mData ||
                list->mBuffers[i].mDataByteSize < frames * uint32_t(m_client.bytesPerFrameInBuffer()))
                return kAudioFileBadParameterError;
        OSStatus st = start();
        if (st != 0)
            return st;
        std::vector<const uint8_t*> in(list->mNumberBuffers);
        for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
            in[i] = static_cast<const uint8_t*>(list->mBuffers[i].mData);
        if ((st = resampleIntoFifo(in.data(), int(frames))) != 0)
            return st;
        return encodeFromFifo(false);
    }

    OSStatus dispose() override {
        if (!m_format)
            return 0;
        OSStatus st = 0;
        if (m_client.channels && start() == 0) {
            st = resampleIntoFifo(nullptr, 0);
            if (st == 0)
                st = encodeFromFifo(true);
            if (st == 0 && av_write_trailer(m_format) < 0)
                st = kAudioFileUnspecifiedError;
        } else {
            st = kAudioFileNotOpenError;
        }
        if (avio_closep(&m_format->pb) < 0 && st == 0)
            st = kAudioFileUnspecifiedError;
        avformat_free_context(m_format);
        m_format = nullptr;
        swr_free(&m_swr);
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_encoder);
        return st;
    }

private:
    // Opens the encoder and writes the header on first use, when the bit rate can no longer change.
    OSStatus start() {
        if (m_started)
            return m_startStatus;
        m_started = true;
        m_startStatus = kAudioFileUnspecifiedError;
        const AVCodec* codec = avcodec_find_encoder(m_codecId);
        if (!codec)
            return m_startStatus = kAudioFileUnsupportedDataFormatError;
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        m_encoder = avcodec_alloc_context3(codec);
        if (!stream || !m_encoder)
            return m_startStatus;
        m_encoder->sample_rate = m_rate;
        av_channel_layout_default(&m_encoder->ch_layout, m_channels);
        m_encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        if (m_codecId == AV_CODEC_ID_AAC)
            m_encoder->bit_rate = m_bitRate;
        m_encoder->time_base = AVRational{1, m_rate};
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_encoder, codec, nullptr) < 0 ||
            avcodec_parameters_from_context(stream->codecpar, m_encoder) < 0)
            return m_startStatus;
        stream->time_base = m_encoder->time_base;
        if (avformat_write_header(m_format, nullptr) < 0)
            return m_startStatus;
        m_stream = stream;
        m_swr = makeResampler(m_clientLayout(), m_client.sampleFormat, m_client.sampleRate,
                              PcmFormat{m_encoder->sample_fmt, m_channels, m_rate,
                                        bool(av_sample_fmt_is_planar(m_encoder->sample_fmt)),
                                        av_get_bytes_per_sample(m_encoder->sample_fmt)});
        m_fifo = av_audio_fifo_alloc(m_encoder->sample_fmt, m_channels, 4096);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_swr || !m_fifo || !m_frame || !m_packet)
            return m_startStatus;
        m_frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 4096;
        return m_startStatus = 0;
    }

    AVChannelLayout m_clientLayout() const {
        AVChannelLayout l;
        av_channel_layout_default(&l, m_client.channels);
        return l;
    }

    OSStatus resampleIntoFifo(const uint8_t* const* in, int frames) {
        const int room = swr_get_out_samples(m_swr, frames);
        if (room <= 0)
            return 0;
        m_scratch.resize(size_t(av_sample_fmt_is_planar(m_encoder->sample_fmt) ? m_channels : 1));
        std::vector<uint8_t*> planes(m_scratch.size());
        const int bytes = av_get_bytes_per_sample(m_encoder->sample_fmt) *
                          (av_sample_fmt_is_planar(m_encoder->sample_fmt) ? 1 : m_channels);
        for (size_t i = 0; i < m_scratch.size(); ++i) {
            m_scratch[i].resize(size_t(room) * size_t(bytes));
            planes[i] = m_scratch[i].data();
        }
        const int n = swr_convert(m_swr, planes.data(), room, const_cast<const uint8_t**>(in), frames);
        if (n < 0)
            return kAudioFileUnspecifiedError;
        if (n > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes.data()), n) < n)
            return kAudioFileUnspecifiedError;
        return 0;
    }

    OSStatus encodeFromFifo(bool final) {
        while (av_audio_fifo_size(m_fifo) >= m_frameSize || (final && av_audio_fifo_size(m_fifo) > 0)) {
            const int n = std::min(m_frameSize, av_audio_fifo_size(m_fifo));
            av_frame_unref(m_frame);
            m_frame->nb_samples = n;
            m_frame->format = m_encoder->sample_fmt;
            m_frame->sample_rate = m_rate;
            av_channel_layout_copy(&m_frame->ch_layout, &m_encoder->ch_layout);
            if (av_frame_get_buffer(m_frame, 0) < 0)
                return kAudioFileUnspecifiedError;
            if (av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), n) < n)
                return kAudioFileUnspecifiedError;
            m_frame->pts = m_nextPts;
            m_nextPts += n;
            if (avcodec_send_frame(m_encoder, m_frame) < 0)
                return kAudioFileUnspecifiedError;
            if (const OSStatus st = drainPackets(); st != 0)
                return st;
        }
        if (final) {
            avcodec_send_frame(m_encoder, nullptr);
            return drainPackets();
        }
        return 0;
    }

    OSStatus drainPackets() {
        while (true) {
            const int err = avcodec_receive_packet(m_encoder, m_packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return 0;
            if (err < 0)
                return kAudioFileUnspecifiedError;
            // The encoder rounds its last packet up; the container's length must be what was written.
            if (m_packet->pts != AV_NOPTS_VALUE && m_packet->pts + m_packet->duration > m_nextPts)
                m_packet->duration = std::max<int64_t>(0, m_nextPts - m_packet->pts);
            av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            if (av_interleaved_write_frame(m_format, m_packet) < 0)
                return kAudioFileUnspecifiedError;
        }
    }

    QByteArray m_path;
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVCodecID m_codecId = AV_CODEC_ID_NONE;
    SwrContext* m_swr = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<std::vector<uint8_t>> m_scratch;
    PcmFormat m_client;
    int m_rate = 44100;
    int m_channels = 2;
    int m_frameSize = 1024;
    int64_t m_bitRate = 128000;
    int64_t m_nextPts = 0;
    bool m_started = false;
    OSStatus m_startStatus = 0;
};

} // namespace

ExtAudioFile::ExtAudioFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ExtAudioFile::~ExtAudioFile() = default;

std::unique_ptr<ExtAudioFile> ExtAudioFile::openURL(const QString& path, OSStatus* status) {
    return openReader(path, status, false);
}

std::unique_ptr<ExtAudioFile> ExtAudioFile::openReader(const QString& path, OSStatus* status, bool sequential) {
    auto reader = std::make_unique<Reader>();
    const OSStatus st = reader->open(path, sequential);
    if (status)
        *status = st;
    if (st != 0)
        return nullptr;
    return std::unique_ptr<ExtAudioFile>(new ExtAudioFile(std::move(reader)));
}

std::unique_ptr<ExtAudioFile> ExtAudioFile::openURLForSequentialReading(const QString& path, OSStatus* status) {
    return openReader(path, status, true);
}

std::unique_ptr<ExtAudioFile> ExtAudioFile::createWithURL(const QString& path, uint32_t fileType,
                                                          const AudioStreamBasicDescription& fileFormat,
                                                          bool eraseExisting, OSStatus* status) {
    auto writer = std::make_unique<Writer>();
    const OSStatus st = writer->create(path, fileType, fileFormat, eraseExisting);
    if (status)
        *status = st;
    if (st != 0)
        return nullptr;
    return std::unique_ptr<ExtAudioFile>(new ExtAudioFile(std::move(writer)));
}

bool ExtAudioFile::isWritable() const {
    return m_impl->isWritable();
}
const AudioStreamBasicDescription& ExtAudioFile::fileDataFormat() const {
    return m_impl->fileFormat;
}
const AudioStreamBasicDescription& ExtAudioFile::clientDataFormat() const {
    return m_impl->clientFormat;
}
OSStatus ExtAudioFile::setClientDataFormat(const AudioStreamBasicDescription& f) {
    return m_impl->setClientDataFormat(f);
}
OSStatus ExtAudioFile::fileLengthFrames(int64_t* frames) {
    return m_impl->fileLengthFrames(frames);
}
OSStatus ExtAudioFile::tell(int64_t* frame) const {
    return m_impl->tell(frame);
}
OSStatus ExtAudioFile::seek(int64_t fileFrame) {
    return m_impl->seek(fileFrame);
}
OSStatus ExtAudioFile::read(uint32_t* ioFrames, AudioBufferList* list) {
    return m_impl->read(ioFrames, list);
}
OSStatus ExtAudioFile::write(uint32_t frames, const AudioBufferList* list) {
    return m_impl->write(frames, list);
}
OSStatus ExtAudioFile::primeInfo(uint32_t* leading, uint32_t* trailing) const {
    return m_impl->primeInfo(leading, trailing);
}
OSStatus ExtAudioFile::setEncodeBitRate(uint32_t bps) {
    return m_impl->setEncodeBitRate(bps);
}
OSStatus ExtAudioFile::dispose() {
    return m_impl->dispose();
}
OSStatus ExtAudioFile::endOfStreamStatus() const {
    return m_impl->endOfStreamStatus();
}

} // namespace platform
