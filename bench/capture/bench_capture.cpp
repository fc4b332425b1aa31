// zarimo-capture run as a program over the stretch from position 200 to 439 (the shards and
// the start of the gallery, 1211 frames at 60 fps) into an MP4, at 640 x 480, 1920 x 1080 and
// 3840 x 2160 side by side (and over the greetings, 900 to 1199, at 1920 x 1080): each in the
// default way (processes side by side, --jobs as the machine holds; 4 samples a pixel above 640 x
// 480), in one process (--jobs 1) and with the supersampling that the 1280 x 960 golden frames use
// (--samples 2). fps is frames written per second of wall time. cpu_ms is the processor time of the
// capture and everything it started, per frame: on a shared machine the wall time follows the
// others' load, this much less, and cores x 1000 / cpu_ms bounds the fps on an idle machine.
//   bench_capture --benchmark_filter=1920
// The machine is usually shared: repeat (--benchmark_repetitions=3), read the medians, and say
// how loaded it was.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// User and system time of the children waited for so far, and of theirs.
double children_cpu_seconds() {
    rusage use{};
    getrusage(RUSAGE_CHILDREN, &use);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

void capture(benchmark::State& state, const char* size, std::vector<std::string> extra,
             const char* from = "200", const char* to = "439") {
    scratch_dir dir("bench-capture");
    const std::string out = dir.file("x.mp4");
    std::vector<std::string> args = {CAPTURE_BINARY, "--size", size, "--from", from,
                                     "--to",         to,       "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    long frames = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        const double before = children_cpu_seconds();
        const process_result r = run_process(args, {}, ZARIMO_SOURCE_DIR, 3600);
        cpu_seconds += children_cpu_seconds() - before;
        if (r.status != 0) {
            state.SkipWithError(r.err.c_str());
            return;
        }
        frames += frames_written(r.err);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = frames ? cpu_seconds * 1000 / static_cast<double>(frames) : 0.0;
    std::error_code ignored;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out, ignored));
}

using args = std::vector<std::string>;

} // namespace

#define CAPTURE_CASE(name, size, extra, runs)                                                      \
    BENCHMARK_CAPTURE(capture, name, size, extra)                                                  \
        ->Unit(benchmark::kSecond)                                                                 \
        ->UseRealTime()                                                                            \
        ->Iterations(runs)

CAPTURE_CASE(mp4_640x480, "640x480", args{}, 2);
CAPTURE_CASE(mp4_1920x1080, "1920x1080", args{}, 2);
CAPTURE_CASE(mp4_1920x1080_one_process, "1920x1080", (args{"--jobs", "1"}), 1);
CAPTURE_CASE(mp4_1920x1080_supersampled, "1920x1080", (args{"--samples", "2"}), 1);
CAPTURE_CASE(mp4_3840x2160, "3840x2160", args{}, 1);
// The greetings (positions 900 to 1199), whose ball has the most segments of any scene.
BENCHMARK_CAPTURE(capture, mp4_1920x1080_greetings, "1920x1080", args{}, "900", "1199")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);
CAPTURE_CASE(mp4_3840x2160_supersampled, "3840x2160", (args{"--samples", "2"}), 1);
