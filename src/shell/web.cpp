// Browser build only: the run's step under the page's animation frames, and its sound, rendered
// seconds ahead and played by the page on its audio clock (web/sound.js).
#if defined(__EMSCRIPTEN__)

#include "shell/web.h"

#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "gfx/images.h"
#include "gfx/viewport.h"
#include "player/music.h"
#include "player/music_clock.h"
#include "player/music_setup.h"
#include "player/replayer.h"
#include "shell/step.h"
#include "shell/timeline.h"

namespace {

demo_run run;
int (*prepare_run)() = nullptr;
bool first_run = true;
bool sound_on = false;   // from a run's start to its end: sound is being rendered ahead
bool stop_asked = false; // the page took a deliberate key press, click or tap

// The sound is queued seconds before it is heard, so the replayer's own position and ages run
// that far ahead of the picture. Each tick leaves a record of what it changed, at the output
// frame where it is heard; the picture replays them up to the frame being heard.
struct tick_record {
    double frame = 0.0;       // output frame since the run's first, 0 to any
    int songpos = 0;          // the position after the tick
    std::uint32_t marked = 0; // samples whose age the tick set to 0
};
constexpr std::uint64_t tick_capacity = 1 << 16; // ticks queued ahead of the picture at most
std::array<tick_record, tick_capacity> ticks;
std::uint64_t ticks_written = 0; // 0 to any
std::uint64_t ticks_shown = 0;   // 0 to ticks_written

music_view shown; // what the picture shows (music_shown); the replayer's own runs ahead

// How far ahead the sound is queued. A hidden tab runs the page's timers once a second, and a
// slow frame can take a good part of one; four seconds outlast both.
constexpr double lead_seconds = 4.0;
constexpr int chunk_frames = 8 * music_buffer_frames; // frames handed to the page at a time
std::int16_t chunk[chunk_frames * 2];
std::int16_t unheard[music_buffer_frames * 2];
double frames_queued = 0.0; // output frames handed to the page this run, 0 to any
double block_frame = 0.0;   // output frame at which the block being rendered starts

// Test-only switch (the page's ?speed=N): the replayer and mixer run N times as fast by
// rendering N - 1 blocks nobody hears for every block queued, so a test reaches the end
// sooner. The clock follows the sound heard; the picture's motion then lags the song.
int test_speed = 1; // 1 to 64

void view_take(music_view& view) {
    view.songpos = music_songpos();
    for (int s = 0; s < pt_sample_slots; ++s) view.age[s] = sample_age[s].load();
}

// Right after the tick's sample ages: an age of 0 is a sample its row named.
void note_tick(int frame) {
    tick_record& record = ticks[ticks_written++ % tick_capacity];
    record.frame = block_frame + frame;
    record.songpos = music_songpos();
    record.marked = 0;
    for (int s = 0; s < pt_sample_slots; ++s) {
        if (sample_age[s].load(std::memory_order_relaxed) == 0) record.marked |= 1u << s;
    }
}

// The picture's view at output frame heard: each tick up to it as update_sample_age did it.
void show_heard(double heard) {
    while (ticks_shown < ticks_written && ticks[ticks_shown % tick_capacity].frame <= heard) {
        const tick_record& record = ticks[ticks_shown++ % tick_capacity];
        shown.songpos = record.songpos;
        for (int s = 0; s < pt_sample_slots; ++s) {
            int& age = shown.age[s];
            age = (record.marked >> s & 1) ? 0 : (age < INT_MAX ? age + 1 : age);
        }
    }
}

double heard_frame() {
    return EM_ASM_DOUBLE({ return Module.zarimoSound.heard(); });
}

// One chunk rendered with the replayer's own view and handed to the page.
void queue_chunk() {
    for (int offset = 0; offset < chunk_frames; offset += music_buffer_frames) {
        block_frame = frames_queued + offset;
        for (int k = 1; k < test_speed; ++k) {
            music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(unheard), sizeof unheard);
        }
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(chunk + 2 * offset),
                             music_buffer_frames * 4);
    }
    frames_queued += chunk_frames;
    EM_ASM({ Module.zarimoSound.queue($0, $1); }, chunk, chunk_frames);
}

// Tops the queue up to the lead; also what keeps the sound going while no frame is drawn.
// Nothing past the song's end is queued: the run ends there.
void keep_ahead(double heard) {
    show_heard(heard);
    const double lead = lead_seconds * music_rate / test_speed;
    const double target = (heard > 0.0 ? heard : 0.0) + lead;
    // A chunk at 64 times the speed holds at most 8 x 64 x 3 ticks.
    constexpr std::uint64_t room_needed = 2048;
    while (sound_on && frames_queued < target && music_songpos() <= int{frame_end_songpos} &&
           tick_capacity - (ticks_written - ticks_shown) >= room_needed) {
        queue_chunk();
    }
}

void publish(double heard, std::uint32_t t_ms) {
    // clang-format off
    EM_ASM({ if (Module.zarimoStatus) Module.zarimoStatus($0, $1, $2, $3, $4, $5); },
           static_cast<int>(run.phase), shown.songpos, t_ms, heard / music_rate,
           font_atlas_is_large(), pictures_are_hd());
    // clang-format on
}

// Before each frame is drawn, as on the desktop: the font's atlas and the pictures follow the
// canvas's lines (the GL layer fits the picture to the canvas). The page writes the large
// atlas's file and the HD pictures once it has fetched them; until then the calls find no
// files and keep the demo's own.
bool page_wide = false; // the page's choice of presentation (zarimo_set_wide)

void web_before_draw() {
    int width = 0, height = 0;
    if (emscripten_get_canvas_element_size("#canvas", &width, &height) != EMSCRIPTEN_RESULT_SUCCESS)
        return;
    (void)load_font_for_lines(height);
    (void)load_pictures_for_lines(height);
    // The page shapes the canvas for the presentation; the scenes follow its shape.
    viewport_set_presentation(page_wide ? presentation::wide : presentation::standard,
                              height > 0 ? static_cast<float>(width) / static_cast<float>(height)
                                         : viewport_standard_aspect);
}

std::uint32_t page_ms() {
    return static_cast<std::uint32_t>(emscripten_get_now());
}

void end_sound() {
    sound_on = false;
    EM_ASM({ Module.zarimoSound.stop(); });
    music_stop();
}

void web_step() {
    const double heard = heard_frame();
    keep_ahead(heard);
    // Running, the clock is the sound heard since the first row: it stands still when the
    // sound does. Waiting, it is the page's, so that the wait can give up.
    const bool running = run.phase == run_phase::running;
    const auto heard_ms = static_cast<std::uint32_t>(heard > 0.0 ? heard * 1000.0 / music_rate : 0);
    const std::uint32_t now = running ? run.start_ticks + heard_ms : page_ms();
    run_step(run, now);
    if (stop_asked && run.phase != run_phase::ended) {
        run.phase = run_phase::ended;
        run.status = 0;
    }
    // The t the frame was drawn with.
    publish(heard, run.phase == run_phase::waiting ? 0 : now - run.start_ticks);
    if (run.phase != run_phase::ended) return;
    emscripten_cancel_main_loop();
    end_sound();
    EM_ASM(
        {
            if (Module.zarimoEnded) Module.zarimoEnded($0);
        },
        run.status);
}

} // namespace

void web_ready(int (*prepare_again)()) {
    prepare_run = prepare_again;
    run_hooks.before_draw = web_before_draw;
    // The scenes' names and first positions, for the page's benches: [[name, first], ...].
    EM_ASM({ Module.zarimoScenes = []; });
    for (const timeline_scene& scene : timeline_scenes)
        EM_ASM({ Module.zarimoScenes.push([ UTF8ToString($0), $1 ]); }, scene.name, scene.first);
    EM_ASM({
        if (Module.zarimoReady) Module.zarimoReady();
    });
}

// Starts a run; the page calls it from a click, where a browser lets sound start. 0, or an
// exit status after its message.
extern "C" EMSCRIPTEN_KEEPALIVE int zarimo_play(int speed) {
    if (!first_run && prepare_run) {
        if (const int status = prepare_run()) return status;
    }
    first_run = false;
    if (!EM_ASM_INT({ return Module.zarimoSound.open() ? 1 : 0; })) {
        std::fputs("This browser cannot play sound (no Web Audio)\n", stderr);
        return 1;
    }
    // Keys pressed before the start must not end the run at once.
    SDL_Event event;
    while (SDL_PollEvent(&event) > 0) {
    }
    stop_asked = false;
    test_speed = speed < 1 ? 1 : speed > 64 ? 64 : speed;
    frames_queued = 0.0;
    ticks_written = 0;
    ticks_shown = 0;
    view_take(shown);
    music_shown = &shown;
    music_tick_observer = note_tick;
    beat_pulse_reset();
    music_publish_start();
    sound_on = true;
    run_begin(run, page_ms());
    keep_ahead(-1.0);
    emscripten_set_main_loop(web_step, 0, 0);
    return 0;
}

// The page's choice of presentation, from the next frame on: 1 the wide one, 0 the 4:3 one.
extern "C" EMSCRIPTEN_KEEPALIVE void zarimo_set_wide(int on) {
    page_wide = on != 0;
}

// The page's input, which decides what ends the run: the next step ends it.
extern "C" EMSCRIPTEN_KEEPALIVE void zarimo_stop() {
    stop_asked = true;
}

// The page's timer calls this while a run plays: the sound keeps its lead even when no
// animation frame comes (a hidden tab has none).
extern "C" EMSCRIPTEN_KEEPALIVE void zarimo_feed() {
    if (sound_on) keep_ahead(heard_frame());
}

#endif
