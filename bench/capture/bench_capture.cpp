// zarimo-capture run as a program over the same frames, rendering only (the sound to a WAV
// file) and with the MP4 encoder: with render and encode side by side the MP4's time stays
// close to the render's.
//   bench_capture --benchmark_filter=1920
// Each run draws the demo from its start to position 239 (the opening, the title and the
// shards, 1100 frames).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"

namespace {

void capture(benchmark::State& state, const char* size, bool mp4) {
    scratch_dir dir("bench-capture");
    const std::string out = dir.file(mp4 ? "x.mp4" : "x.wav");
    const std::vector<std::string> args = {CAPTURE_BINARY,       "--size", size, "--to", "239",
                                           mp4 ? "-o" : "--wav", out};
    for (auto _ : state) {
        const process_result r = run_process(args, {}, ZARIMO_SOURCE_DIR, 3600);
        if (r.status != 0) {
            state.SkipWithError(r.err.c_str());
            return;
        }
    }
    std::error_code ignored;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out, ignored));
}

} // namespace

BENCHMARK_CAPTURE(capture, render_640x480, "640x480", false)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(capture, mp4_640x480, "640x480", true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(capture, render_1920x1080, "1920x1080", false)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(capture, mp4_1920x1080, "1920x1080", true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
