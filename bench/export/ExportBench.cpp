// Export of a three-minute song at half speed (tempo -50 %, Pro quality) to M4A at 128 kbit/s through the
// player's render path, and through the whole export flow (render, tags, the file put in place of an existing
// one), beside the same decode, stretch and encode done by the libraries directly, in one run.
// Wall-clock and process CPU seconds, best of a few interleaved runs; prints the ratio against the goal of 1.1.

#include "audio/CVNAudioUtilities.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "export/AudioExportController.h"
#include "export/TLMetaData.h"
#include "platform/audio/AudioFileErrors.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/dsp/TimeStretcher.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>

#include "BenchSupport.h"
#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const int kRuns = vbench::size(3, 1);
constexpr double kGoal = 1.1;
constexpr float kTempo = -50.0f;

// The start values of 1e9 seconds lose to a measured run, and a failed run hands back the same
// values, so it cannot become the best. Wall and CPU time are kept separately and may come from
// different runs.
struct Cost {
    double wall = 1e9, cpu = 1e9;
    void keepBest(const Cost& c) {
        wall = std::min(wall, c.wall);
        cpu = std::min(cpu, c.cpu);
    }
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// This clock adds up the time of all threads in the process, so work a player does on other
// threads is counted, and the figure can exceed the wall time.
double processCpu() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

AudioStreamBasicDescription floatFormat() {
    AudioStreamBasicDescription d;
    cvnFillLinearPCMFormat(&d, 4, 2,
                           platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked |
                               platform::kAudioFormatFlagIsNonInterleaved,
                           44100);
    // Non-interleaved channels have a buffer each, so a frame in one buffer is a single 4-byte
    // float although the stream has two channels.
    d.mBytesPerFrame = d.mBytesPerPacket = 4;
    return d;
}

// Decode, stretch (the same Pro engine the player runs) and encode, one after the other on this thread.
Cost direct(const QString& song, const QString& out, int64_t* frames) {
    // The clocks start before the files are opened, so opening them and creating the stretcher
    // count towards the direct cost.
    const double w0 = now(), c0 = processCpu();
    platform::OSStatus status = 0;
    auto reader = platform::ExtAudioFile::openURL(song, &status);
    reader->setClientDataFormat(floatFormat());
    AudioStreamBasicDescription aac;
    aac.mFormatID = platform::kAudioFormatMPEG4AAC;
    aac.mChannelsPerFrame = 2;
    aac.mSampleRate = 44100;
    auto writer = platform::ExtAudioFile::createWithURL(out, platform::kAudioFileM4AType, aac, true, &status);
    writer->setClientDataFormat(floatFormat());
    writer->setEncodeBitRate(128000);
    auto stretcher = platform::TimeStretcher::create(platform::TimeStretchQuality::Pro, 2, 44100);
    // A tempo of -50 gives 1 / (1 - 0.5) = 2, so 180 seconds of input become about 360 seconds of
    // output.
    stretcher->setTimeFactor(1.0 / (1.0 + kTempo / 100.0));
    // At a factor of 2, a block of 2,048 input frames stands for about 4,096 output frames, well
    // under the 16,384 that one call may return.
    platform::OwnedAudioBufferList in(2, 2048), stretched(2, 16384);
    float* outCh[2] = {stretched.channel(0), stretched.channel(1)};
    *frames = 0;
    auto writeOut = [&](size_t n) {
        if (n == 0)
            return;
        stretched.resetSizes();
        writer->write(uint32_t(n), stretched.get());
        *frames += int64_t(n);
    };
    while (true) {
        in.resetSizes();
        // Passed in as the number of frames wanted and read back as the number delivered; zero
        // marks the end of the song.
        uint32_t n = 2048;
        reader->read(&n, in.get());
        if (n == 0)
            break;
        const float* inCh[2] = {in.channel(0), in.channel(1)};
        writeOut(stretcher->process(inCh, n, outCh, 16384));
        // Takes out whatever is still waiting after process, until nothing is left, before the
        // next block goes in.
        for (size_t got; (got = stretcher->retrieve(outCh, 16384)) > 0;)
            writeOut(got);
    }
    // At the end of the input the stretcher still holds the tail of the song. finish is called
    // until it returns zero, or the output would be cut short.
    for (size_t got; (got = stretcher->finish(outCh, 16384)) > 0;)
        writeOut(got);
    // The writer is closed before the clocks are read, so completing the file is part of the
    // measured time.
    writer->dispose();
    return {now() - w0, processCpu() - c0};
}

// With `destination`, the flow's finishing steps too: the tags written into the rendered file, then the file
// copied beside the destination and renamed over it.
Cost throughPlayer(const QString& song, int64_t* frames, const QString& destination = {}) {
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    player->setAudioQuality(CVNAudioPlayerQualityPro);
    player->setTempoChange(kTempo);
    // An item that cannot be opened gives the default Cost, which keepBest passes over.
    if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(song)) != 0)
        return {};
    // Events are processed while waiting, so that work posted to this thread can run. The duration
    // read below is taken only once the player is ready.
    while (player->status() != CVNAudioPlayerStatusReady)
        QCoreApplication::processEvents();
    player->setExportFileFormat(0);
    player->setExportBitRate(0);
    player->setExportStartTime(0);
    player->setExportEndTime(player->duration());
    // Timing starts after the song has been loaded, so the figure covers the export from
    // exportInit on and leaves out the wait for the player.
    const double w0 = now(), c0 = processCpu();
    player->exportInit();
    player->exportStart();
    while (player->exportStatus() == 2) {
        QCoreApplication::processEvents();
        // The pause keeps this waiting thread from burning CPU time that would be charged to the
        // export. It can add about a millisecond to the wall time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool finished = true;
    // The finishing steps run only after a render that ended in status 6, the same value that done
    // requires below.
    if (!destination.isEmpty() && player->exportStatus() == 6) {
        platform::Error error;
        if (auto tags = TLMetaData::initWithURL(player->exportFileURL(), false, &error)) {
            tags->setTitle(QStringLiteral("Bench Song - 0.50x"));
            tags->setArtist(QStringLiteral("Bench"));
            tags->setAlbum(QStringLiteral("Bench Album"));
            tags->setLyrics(QStringLiteral("la la la"));
            tags->setComment(QStringLiteral("Track Tuned by Vellora."));
            finished = tags->updateFile();
        } else {
            finished = false;
        }
        QString reason;
        // The file is put in place only if the tags were written; a failure in either step makes
        // the whole run count as failed.
        finished = finished && AudioExportController::replaceFileAtomically(player->exportFileURL().toLocalFile(),
                                                                            destination, &reason);
    }
    // The cost is fixed before the output is opened again to count its frames, so that check is
    // not timed.
    const Cost cost{now() - w0, processCpu() - c0};
    platform::OSStatus status = 0;
    if (auto file = platform::ExtAudioFile::openURL(player->exportFileURL().toLocalFile(), &status))
        file->fileLengthFrames(frames);
    const bool done = player->exportStatus() == 6 && finished;
    // The exported file's length and the status are read before this call, while the export's
    // results are still there.
    player->exportCleanup();
    player->setEngine(nullptr);
    return done ? cost : Cost{};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("song.wav"));
    // The sox command writes a 16-bit stereo WAV with one tone per channel, 220 Hz and 1330 Hz, at
    // half volume. The -R option makes its output repeatable from run to run.
    if (std::system(("sox -R -n -r 44100 -c 2 -b 16 " + song.toStdString() + " synth " +
                     std::to_string(vbench::size(180, 4)) + " sine 220 sine 1330 vol 0.5")
                        .c_str()) != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    Cost libs, player, flow;
    int64_t libFrames = 0, playerFrames = 0, flowFrames = 0;
    const QString destination = dir.filePath(QStringLiteral("Bench Song.m4a"));
    // Taking the three cases in turn spreads a slow spell of the machine over them, instead of
    // letting it fall on one case and distort the ratios.
    for (int run = 0; run < kRuns; ++run) {
        libs.keepBest(direct(song, dir.filePath(QStringLiteral("direct.m4a")), &libFrames));
        player.keepBest(throughPlayer(song, &playerFrames));
        flow.keepBest(throughPlayer(song, &flowFrames, destination)); // replaces the previous run's file
    }
    std::printf("%-36s %10s %10s %12s\n", "3-minute song at 0.5x to M4A", "wall s", "cpu s", "out frames");
    std::printf("%-36s %10.3f %10.3f %12lld\n", "libraries directly", libs.wall, libs.cpu, (long long)libFrames);
    std::printf("%-36s %10.3f %10.3f %12lld\n", "player export (render path)", player.wall, player.cpu,
                (long long)playerFrames);
    std::printf("%-36s %10.3f %10.3f %12lld\n", "whole flow (tags, put in place)", flow.wall, flow.cpu,
                (long long)flowFrames);
    std::printf("ratio wall %.3f, cpu %.3f (goal %.2f)\n", player.wall / libs.wall, player.cpu / libs.cpu, kGoal);
    std::printf("flow ratio wall %.3f, cpu %.3f (goal %.2f)\n", flow.wall / libs.wall, flow.cpu / libs.cpu, kGoal);
    // The verdict needs both wall-time ratios within the goal. The CPU ratios are printed for
    // information only, and the exit code is 0 either way.
    std::printf(player.wall / libs.wall <= kGoal && flow.wall / libs.wall <= kGoal ? "within goal\n" : "above goal\n");
    return 0;
}
