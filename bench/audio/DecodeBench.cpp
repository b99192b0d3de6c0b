// Decode speed of a five-minute MP3 and M4A through the reader, beside FFmpeg's own decode of the same file
// (`ffmpeg -f null`), as multiples of real time.

#include "BenchSupport.h"
#include "audio/CVNEAFRead.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Returns the path of a noise file in the wanted format, made on first use and kept in the
// temporary directory for later runs. The length is part of the name, so short and full runs don't
// share files. After a change to the sox or ffmpeg settings the directory must be emptied, or the
// old files are used again.
std::string fixture(const char* extension) {
    const std::string dir = (std::filesystem::temp_directory_path() / "vellora-bench-audio").string();
    std::filesystem::create_directories(dir);
    const std::string seconds = std::to_string(vbench::size(300, 5));
    const std::string wav = dir + "/" + seconds + "-seconds.wav";
    const std::string out = dir + "/" + seconds + "-seconds." + extension;
    if (!std::filesystem::exists(wav))
        std::system(("sox -n -r 44100 -c 2 -b 16 " + wav + " synth " + seconds + " pinknoise vol 0.3").c_str());
    // ffmpeg picks container and codec from the extension; both formats are encoded from the same
    // WAV.
    if (!std::filesystem::exists(out))
        std::system(("ffmpeg -v error -y -i " + wav + " -b:a 192k " + out).c_str());
    return out;
}

void Reader(benchmark::State& state, const char* extension) {
    const std::string path = fixture(extension);
    std::vector<float> l(8192), r(8192);
    float* ch[2] = {l.data(), r.data()};
    int64_t frames = 0;
    for (auto _ : state) {
        // A new reader for each pass starts at the beginning of the file, and puts the opening
        // inside the measured time, as it is for the ffmpeg process.
        CVNEAFRead reader;
        if (reader.openFileForRead(QUrl::fromLocalFile(QString::fromStdString(path)), 44100, 2, true) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        // Reset so that it ends as the length of one pass; the rate below multiplies it by the
        // passes.
        frames = 0;
        for (int64_t n; (n = reader.read(8192, ch)) > 0;)
            frames += n;
    }
    state.counters["audio_s"] = double(frames) / 44100.0;
    // kIsRate divides by the elapsed time: two passes over 300 s of audio in 3 s give 200 times
    // real time.
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / 44100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void FFmpegTool(benchmark::State& state, const char* extension) {
    const std::string path = fixture(extension);
    for (auto _ : state)
        std::system(("ffmpeg -v error -threads 1 -i " + path + " -f null -").c_str());
    state.counters["x_realtime"] = benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Wall time is needed for the pairs to compare: ffmpeg works in a child process, whose processor
// time isn't counted as this one's.
BENCHMARK_CAPTURE(Reader, mp3, "mp3")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FFmpegTool, mp3, "mp3")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Reader, m4a, "m4a")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FFmpegTool, m4a, "m4a")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
