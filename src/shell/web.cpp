// Browser build only: the run's step under the page's animation frames.
#if defined(__EMSCRIPTEN__)

#include "shell/web.h"

#include <SDL.h>
#include <emscripten.h>

#include <cstdint>

#include "player/music.h"
#include "player/music_setup.h"
#include "shell/step.h"

namespace {

demo_run run;
int (*prepare_run)() = nullptr;
bool first_run = true;

// Frames the sound output has taken since music_start. The first callback plays the first row
// at its first frame, so this is the song's own clock, in frames since the first row.
std::uint64_t frames_rendered = 0; // 0 to any
// Page milliseconds the run's clock has given up while the sound fell behind it.
double clock_held_ms = 0.0; // 0 or more

// Test-only switch (the page's ?speed=N): the replayer and mixer run N times as fast by
// rendering extra blocks that nobody hears, so a test reaches the end sooner. The clock and
// the end rule are untouched; the picture's motion then lags the song.
int test_speed = 1;            // 1 to 64
double fast_frames_owed = 0.0; // extra frames not yet rendered
double last_step_ms = 0.0;     // page time of the previous step
std::int16_t fast_block[music_buffer_frames * 2];

void counting_callback(void* userdata, std::uint8_t* stream, int len) {
    frames_rendered += static_cast<std::uint64_t>(len / 4);
    music_audio_callback(userdata, stream, len);
}

// The run's clock in ms: the page's clock, held back so that it never runs ahead of the sound
// rendered since the first row. A busy page stalls the sound callbacks while the page's time
// goes on; the scenes would then run ahead of the song they follow. While the sound keeps up,
// this is the page's clock exactly, as SDL_GetTicks is on the desktop.
std::uint32_t run_clock() {
    double now = emscripten_get_now() - clock_held_ms;
    if (run.phase == run_phase::running) {
        const double t_ms = now - run.start_ticks;
        const double sound_ms = static_cast<double>(frames_rendered) * 1000.0 / music_rate;
        if (t_ms > sound_ms) {
            clock_held_ms += t_ms - sound_ms;
            now -= t_ms - sound_ms;
        }
    }
    return static_cast<std::uint32_t>(now);
}

void fast_forward() {
    const double page = emscripten_get_now();
    if (test_speed > 1 && run.phase == run_phase::running) {
        fast_frames_owed += (page - last_step_ms) * 0.001 * music_rate * (test_speed - 1);
        // A long stall is not made up for at once.
        if (fast_frames_owed > music_rate) fast_frames_owed = music_rate;
        while (fast_frames_owed >= music_buffer_frames) {
            music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(fast_block),
                                 sizeof fast_block);
            fast_frames_owed -= music_buffer_frames;
        }
    }
    last_step_ms = page;
}

void publish() {
    const std::uint32_t t_ms = run.phase == run_phase::waiting ? 0 : run_clock() - run.start_ticks;
    // clang-format off
    EM_ASM({ if (Module.zarimoStatus) Module.zarimoStatus($0, $1, $2, $3); },
           static_cast<int>(run.phase), music_songpos(), t_ms,
           static_cast<double>(frames_rendered) / music_rate);
    // clang-format on
}

void web_step() {
    fast_forward();
    run_step(run, run_clock());
    publish();
    if (run.phase != run_phase::ended) return;
    emscripten_cancel_main_loop();
    music_stop();
    EM_ASM(
        {
            if (Module.zarimoEnded) Module.zarimoEnded($0);
        },
        run.status);
}

} // namespace

void web_ready(int (*prepare_again)()) {
    prepare_run = prepare_again;
    EM_ASM({
        if (Module.zarimoReady) Module.zarimoReady();
    });
}

// Starts a run; the page calls it from a click. 0, or an exit status after its message.
extern "C" EMSCRIPTEN_KEEPALIVE int zarimo_play(int speed) {
    if (!first_run && prepare_run) {
        if (const int status = prepare_run()) return status;
    }
    first_run = false;
    // The sound output was just opened with our callback; count what it renders.
    EM_ASM({ SDL.audio.callback = $0; }, counting_callback);
    // Keys pressed before the start must not end the run at once.
    SDL_Event event;
    while (SDL_PollEvent(&event) > 0) {
    }
    test_speed = speed < 1 ? 1 : speed > 64 ? 64 : speed;
    fast_frames_owed = 0.0;
    frames_rendered = 0;
    clock_held_ms = 0.0;
    beat_pulse_reset();
    music_start(1);
    run_begin(run, run_clock());
    last_step_ms = emscripten_get_now();
    emscripten_set_main_loop(web_step, 0, 0);
    return 0;
}

#endif
