// zarimo-capture run as a program over the stretch from position 200 to 439 (the shards and
// the start of the gallery, 1211 frames at 60 fps), at 640 x 480, 1920 x 1080 and 3840 x 2160
// side by side: rendering only (the sound to a WAV file) and with the MP4 encoder, each in the
// default way and with the choice that trades pixels for time (--msaa 4). The fps counter is
// frames written per second of wall time; the MP4 figures are what the targets are about.
//   bench_capture --benchmark_filter=1920
// The machine is usually shared: pin nothing, repeat (--benchmark_repetitions=3) and read the
// medians, and say how loaded it was.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"

namespace {

// The frame count from the last line, "zarimo-capture: 1211 frames, ...".
long frames_written(const std::string& err) {
    const std::size_t at = err.rfind("zarimo-capture: ");
    return at == std::string::npos ? 0 : std::atol(err.c_str() + at + 16);
}

void capture(benchmark::State& state, const char* size, bool mp4, std::vector<std::string> extra) {
    scratch_dir dir("bench-capture");
    const std::string out = dir.file(mp4 ? "x.mp4" : "x.wav");
    std::vector<std::string> args = {
        CAPTURE_BINARY, "--size", size, "--from", "200", "--to", "439", mp4 ? "-o" : "--wav", out};
    args.insert(args.end(), extra.begin(), extra.end());
    long frames = 0;
    for (auto _ : state) {
        const process_result r = run_process(args, {}, ZARIMO_SOURCE_DIR, 3600);
        if (r.status != 0) {
            state.SkipWithError(r.err.c_str());
            return;
        }
        frames += frames_written(r.err);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    std::error_code ignored;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out, ignored));
}

using args = std::vector<std::string>;

} // namespace

#define CAPTURE_CASE(name, size, mp4, extra, runs)                                                 \
    BENCHMARK_CAPTURE(capture, name, size, mp4, extra)                                             \
        ->Unit(benchmark::kSecond)                                                                 \
        ->UseRealTime()                                                                            \
        ->Iterations(runs)

CAPTURE_CASE(render_640x480, "640x480", false, args{}, 2);
CAPTURE_CASE(mp4_640x480, "640x480", true, args{}, 2);
CAPTURE_CASE(render_1920x1080, "1920x1080", false, args{}, 2);
CAPTURE_CASE(mp4_1920x1080, "1920x1080", true, args{}, 2);
CAPTURE_CASE(render_1920x1080_msaa, "1920x1080", false, (args{"--msaa", "4"}), 1);
CAPTURE_CASE(mp4_1920x1080_msaa, "1920x1080", true, (args{"--msaa", "4"}), 1);
CAPTURE_CASE(render_3840x2160, "3840x2160", false, args{}, 1);
CAPTURE_CASE(mp4_3840x2160, "3840x2160", true, args{}, 1);
CAPTURE_CASE(render_3840x2160_msaa, "3840x2160", false, (args{"--msaa", "4"}), 1);
CAPTURE_CASE(mp4_3840x2160_msaa, "3840x2160", true, (args{"--msaa", "4"}), 1);
