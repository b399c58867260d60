// Decode throughput of the track decoder (seconds of audio per second of CPU) for a 4-minute
// 128 kbit/s MP3 to the engine format, side by side with the ffmpeg program on the same file:
//   ffmpeg -i x.mp3 -f s16le -ar 44100 -ac 2 -y /dev/null
// The goal is at least 0.9 of ffmpeg's throughput.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/AudioFileSource.h"
#include "engine/TrackDecoder.h"
#include "support/LocalFile.h"

namespace {

constexpr double kSeconds = 240;

const std::string &trackFile() {
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("orvella-bench-" + std::to_string(getpid()) + ".mp3"))
                                     .string();
        // Pink noise under a tone: the decoder does the full work of a busy music signal.
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i "
            "'anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=240' -f lavfi -i "
            "'sine=frequency=440:sample_rate=44100:duration=240' -filter_complex amix=inputs=2 "
            "-ac 2 -c:a libmp3lame -b:a 128k " +
            file;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench_decoder: could not encode the test track\n");
            std::exit(1);
        }
        return file;
    }();
    // Registered after the path is made, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] { std::filesystem::remove(path); }) == 0;
    (void)removedAtExit;
    return path;
}

double bestDecoder = 0;  // seconds of audio per CPU second, best iteration
double bestFfmpeg = 0;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_TrackDecoder(benchmark::State &state) {
    testsupport::LocalFile file(trackFile());
    int64_t frames = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_THREAD);
        engine::AudioFileSource source(file, nullptr);
        if (!source.open().ok()) {
            state.SkipWithError("the track does not open");
            return;
        }
        engine::TrackDecoder decoder(source);
        if (!decoder.start().ok()) {
            state.SkipWithError("the decoder does not start");
            return;
        }
        while (decoder.decodeNext()) {
            while (auto chunk = decoder.queue().pop()) {
                benchmark::DoNotOptimize(chunk->bytes.get());
            }
        }
        frames = decoder.framesProduced();
        bestDecoder = std::max(bestDecoder, kSeconds / (cpuSeconds(RUSAGE_THREAD) - before));
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_TrackDecoder)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_FfmpegProgram(benchmark::State &state) {
    const std::string &path = trackFile();
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        const pid_t child = fork();
        if (child == 0) {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", path.c_str(), "-f", "s16le",
                   "-ar", "44100", "-ac", "2", "-y", "/dev/null", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        const double used = cpuSeconds(RUSAGE_CHILDREN) - before;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(used);
        bestFfmpeg = std::max(bestFfmpeg, kSeconds / used);
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The child's CPU time is the iteration time: the parent only waits.
BENCHMARK(BM_FfmpegProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    trackFile();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (bestDecoder > 0 && bestFfmpeg > 0) {
        std::printf(
            "decoder: %.0f s of audio per CPU second, ffmpeg: %.0f; ratio %.2f (goal >= 0.90)\n",
            bestDecoder, bestFfmpeg, bestDecoder / bestFfmpeg);
    }
    return 0;
}
