// The greetings scene's frame drawn offscreen as the capture draws it (above 640 x 480 the
// 4:3 box of a 1920 x 1080 or 3840 x 2160 frame, 4 samples a pixel), whole, empty (clear,
// resolve and read back alone) and its parts alone: the backdrop picture, the ball, the text.
// Real time per frame, the frame read back, so Mesa's threads have finished it; cpu_ms is the
// processor time of all the process's threads per frame, which follows the others' load less.
//   bench_props --benchmark_filter=1080 --benchmark_repetitions=6
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// The machine is usually shared: read the medians and compare builds in runs made side by side.

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <sys/resource.h>

#include <vector>

#include "common/offscreen.h"
#include "common/scene_textures.h"
#include "gfx/camera.h"
#include "gfx/images.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx/text.h"
#include "gfx/viewport.h"

namespace {

enum class part { none, frame, picture, ball, text };

void greetings(benchmark::State& state, int lines, part what) {
    const int width = lines * 4 / 3;
    if (!offscreen_open() ||
        !offscreen_open_frames(width, lines, 1, lines > 480 ? offscreen_max_msaa : 0)) {
        state.SkipWithError("no offscreen frames at this size");
        return;
    }
    scene_textures_load(ZARIMO_SOURCE_DIR);
    viewport_set_lines(lines);
    load_pictures_for_lines(lines);
    load_font_for_lines(lines);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * lines * 3);
    float t = 40.0f;
    auto cpu = [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return seconds(use.ru_utime) + seconds(use.ru_stime);
    };
    const double before = cpu();
    for (auto _ : state) {
        draw_frame_begin();
        if (what == part::frame || what == part::picture) draw_picture(t, 11, 0.0f);
        if (what == part::frame || what == part::ball) {
            glPushMatrix();
            glTranslatef(0.7f, -0.5f, 0.0f);
            draw_picture_ball(t);
            glPopMatrix();
        }
        if (what == part::frame || what == part::text) {
            glPushMatrix();
            glTranslatef(-0.9f, 1.8f, -4.0f);
            glScalef(0.8f, 0.8f, 0.8f);
            draw_text("hakuna matata", t);
            glPopMatrix();
        }
        offscreen_frame_end();
        offscreen_frame_read(rgb.data(), static_cast<std::size_t>(width) * 3);
        t += 1.0f / 60.0f;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = (cpu() - before) * 1000 / static_cast<double>(state.iterations());
    viewport_set_lines(viewport_base_lines);
}

} // namespace

#define PROPS_CASE(name, ...)                                                                      \
    BENCHMARK_CAPTURE(greetings, name, __VA_ARGS__)                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()                                                                            \
        ->MinTime(1.0)

PROPS_CASE(frame_480, 480, part::frame);
PROPS_CASE(empty_1080, 1080, part::none);
PROPS_CASE(frame_1080, 1080, part::frame);
PROPS_CASE(picture_1080, 1080, part::picture);
PROPS_CASE(ball_1080, 1080, part::ball);
PROPS_CASE(text_1080, 1080, part::text);
PROPS_CASE(frame_2160, 2160, part::frame);
PROPS_CASE(ball_2160, 2160, part::ball);
