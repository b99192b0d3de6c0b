// The analysis of a three-minute MP3 (decode at 44100 Hz 16-bit, peaks, cache writes; with and without the tempo
// detector) beside FFmpeg decoding the same file alone, in one run. CPU seconds, best of a few interleaved runs;
// prints the ratio against the goal of 1.3.

#include "BenchSupport.h"
#include "audio/CVNAudioFileAnalyzer.h"
#include "audio/CVNAudioUtilities.h"
#include "platform/audio/ExtAudioFile.h"

#include <soundtouch/BPMDetect.h>

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <ctime>

namespace {

// Each round measures all the figures once, and the smallest of each is kept, as interference from
// other work mostly adds time.
const int kRuns = vbench::size(5, 1);
// Upper limit for both ratios, itself included: with a decode of 0.50 s, an analysis of 0.65 s
// still passes.
constexpr double kGoal = 1.3;

// Process CPU seconds: the analyzer runs at the lowest priority, so on a busy machine its wall time says more
// about the other work than about its own (the bench's main thread only sleeps meanwhile).
double now() {
    // This clock adds up the time of all the process's threads, so work on another thread counts
    // although the main thread reads the clock.
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every packet decoded, nothing converted: the decoder's own cost.
double ffmpegDecode(const std::string& path, int64_t* samples) {
    // Started before the open, so probing the file and, further down, freeing everything count as
    // part of the decode.
    const double t0 = now();
    AVFormatContext* format = nullptr;
    if (platform::ffmpeg::avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        platform::ffmpeg::avformat_find_stream_info(format, nullptr) < 0)
        return -1;
    const int index = platform::ffmpeg::av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = platform::ffmpeg::avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* context = platform::ffmpeg::avcodec_alloc_context3(codec);
    platform::ffmpeg::avcodec_parameters_to_context(context, format->streams[index]->codecpar);
    // Has to be set by hand: the codec parameters copied above do not carry the time base the
    // packets' timestamps are in.
    context->pkt_timebase = format->streams[index]->time_base;
    // One thread keeps the cost of handing work between threads out of the figure; it must be set
    // before the codec is opened.
    context->thread_count = 1;
    platform::ffmpeg::avcodec_open2(context, codec, nullptr);
    AVPacket* packet = platform::ffmpeg::av_packet_alloc();
    AVFrame* frame = platform::ffmpeg::av_frame_alloc();
    *samples = 0;
    // One packet can give no frame or several, so this takes frames until the decoder wants more
    // input or has ended. nb_samples counts per channel, so a stereo second at 44100 Hz adds
    // 44,100, not 88,200.
    auto drain = [&] {
        while (platform::ffmpeg::avcodec_receive_frame(context, frame) == 0)
            *samples += frame->nb_samples;
    };
    while (platform::ffmpeg::av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && platform::ffmpeg::avcodec_send_packet(context, packet) == 0)
            drain();
        // Runs for skipped packets of other streams too, as each packet read holds a reference to
        // its data.
        platform::ffmpeg::av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so the last drain gets the frames
    // it still held back.
    platform::ffmpeg::avcodec_send_packet(context, nullptr);
    drain();
    platform::ffmpeg::av_frame_free(&frame);
    platform::ffmpeg::av_packet_free(&packet);
    platform::ffmpeg::avcodec_free_context(&context);
    platform::ffmpeg::avformat_close_input(&format);
    return now() - t0;
}

// The tempo detector alone over the song decoded beforehand, fed as the analyzer feeds it.
double detectorAlone(const std::string& path) {
    platform::OSStatus status = 0;
    auto file = platform::ExtAudioFile::openURL(QString::fromStdString(path), &status);
    AudioStreamBasicDescription client;
    cvnFillSInt16InterleavedFormat(&client, 2);
    client.mSampleRate = 44100;
    file->setClientDataFormat(client);
    std::vector<int16_t> all, chunk(11880 * 2);
    while (true) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mData = chunk.data();
        // In bytes: 11,880 frames of two channels are 23,760 samples, or 47,520 bytes.
        list.mBuffers[0].mDataByteSize = uint32_t(chunk.size() * 2);
        // Goes in as the room in frames and comes back as the frames read, so it is set anew on
        // each pass.
        uint32_t n = 11880;
        if (file->read(&n, &list) != 0 || n == 0)
            break;
        all.insert(all.end(), chunk.begin(), chunk.begin() + n * 2);
    }
    std::vector<float> f(11880 * 2);
    // The whole song is in memory by now, so only the conversion to float and the detector are
    // timed.
    const double t0 = now();
    soundtouch::BPMDetect detect(2, 44100);
    for (size_t at = 0; at < all.size(); at += f.size()) {
        const size_t n = std::min(f.size(), all.size() - at);
        for (size_t k = 0; k < n; ++k)
            f[k] = float(all[at + k]) * (1.0f / 32768.0f);
        // The detector counts frames, not samples: a full block of 23,760 floats goes in as
        // 11,880, and the last block may be shorter.
        detect.inputSamples(f.data(), int(n / 2));
    }
    // Asking for the result belongs to the detector's work, so it comes before the clock is read
    // again; volatile keeps the value from being optimised away.
    volatile float bpm = detect.getBpm();
    (void)bpm;
    return now() - t0;
}

// The least an item must offer the analyzer: where the song is, where its data goes, whether the
// tempo is wanted, and a status to report in. Progress is dropped.
class BenchItem : public CVNAudioAnalysisItem {
public:
    BenchItem(QString audio, QString data, bool tempo) : m_audio(std::move(audio)), m_data(std::move(data)), m_tempo(tempo) {}
    std::shared_ptr<CVNMediaItemLocalData> mild() const override { return {}; }
    platform::ManagedObjectID songObjectID() const override {
        return platform::ManagedObjectID(QStringLiteral("Song"), 1, QStringLiteral("bench"));
    }
    int importStatus() const override { return m_status.load(); }
    void setImportStatus(int status) override { m_status = status; }
    void setImportProgress(float) override {}
    QUrl outputURL() const override { return QUrl::fromLocalFile(m_audio); }
    QUrl analysisURL() const override { return QUrl::fromLocalFile(m_data); }
    bool overwriteBpmValue() const override { return m_tempo; }
    void setOverwriteBpmValue(bool on) override { m_tempo = on; }

private:
    QString m_audio, m_data;
    bool m_tempo;
    // Atomic, as the analyzer may set it on another thread than the one that reads it in
    // analysis().
    std::atomic<int> m_status{5};
};

double analysis(CVNAudioFileAnalyzer& analyzer, const QString& song, const QString& data, bool tempo) {
    auto item = std::make_shared<BenchItem>(song, data, tempo);
    // Read before the item is handed over: an analysis that finished before this read would leave
    // the loop below waiting for a change that had already happened.
    const uint64_t before = analyzer.analysesDone();
    const double t0 = now();
    analyzer.analyzeWithTracker(item);
    while (analyzer.analysesDone() == before)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double t = now() - t0;
    return item->importStatus() == 7 ? t : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string wav = dir.filePath(QStringLiteral("song.wav")).toStdString();
    const std::string mp3 = dir.filePath(QStringLiteral("song.mp3")).toStdString();
    // -R makes sox's noise repeatable, so every run of the benchmark measures the same signal.
    if (std::system(("sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(vbench::size(180, 5)) +
                     " pinknoise vol 0.3")
                        .c_str()) != 0 ||
        std::system(("ffmpeg -v error -y -i " + wav + " -c:a libmp3lame -b:a 192k " + mp3).c_str()) != 0) {
        std::fprintf(stderr, "fixture failed\n");
        return 1;
    }
    auto analyzer = CVNAudioFileAnalyzer::create();
    analyzer->setEnabled(true);
    const QString song = QString::fromStdString(mp3), data = dir.filePath(QStringLiteral("song.waveformdata"));
    double decode = 1e9, peaks = 1e9, withTempo = 1e9, detector = 1e9;
    int64_t samples = 0;
    // The four measurements take turns within a round, so that a slow spell of the machine touches
    // all of them rather than one side of a ratio.
    for (int run = 0; run < kRuns; ++run) {
        decode = std::min(decode, ffmpegDecode(mp3, &samples));
        peaks = std::min(peaks, analysis(*analyzer, song, data, false));
        withTempo = std::min(withTempo, analysis(*analyzer, song, data, true));
        detector = std::min(detector, detectorAlone(mp3));
    }
    // Seconds of audio from the samples per channel the decoder counted: 7,938,000 at 44100 Hz are
    // 180 s.
    const double audio = double(samples) / 44100.0;
    std::printf("%-34s %10s %12s %8s %6s\n", "3-minute MP3", "cpu s", "x realtime", "ratio", "goal");
    std::printf("%-34s %10.3f %12.0f %8s %6s\n", "FFmpeg decode alone", decode, audio / decode, "1.000", "");
    std::printf("%-34s %10.3f %12.0f %8.3f %6.2f\n", "analysis, peaks only", peaks, audio / peaks, peaks / decode, kGoal);
    std::printf("%-34s %10.3f %12.0f %8s %6s\n", "tempo detector alone (library)", detector, audio / detector, "", "");
    // With tempo, the anchor is what the libraries cost together: the decode and the detector.
    std::printf("%-34s %10.3f %12.0f %8.3f %6.2f\n", "analysis, peaks and tempo", withTempo, audio / withTempo,
                withTempo / (decode + detector), kGoal);
    // Printed for information, outside the verdict: with a decode of 0.50 s, a detector of 0.30 s
    // and an analysis of 1.00 s, this shows 2.000 while the ratio judged is 1.25.
    std::printf("   (peaks and tempo beside the decode alone: %.3f)\n", withTempo / decode);
    std::printf(peaks / decode <= kGoal && withTempo / (decode + detector) <= kGoal ? "all within goal\n"
                                                                                  : "some above goal\n");
    // The verdict is only printed; the exit code is 0 with either one, and 1 when the fixture
    // could not be made.
    return 0;
}
