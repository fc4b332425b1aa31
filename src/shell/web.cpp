// Browser build only: the run's step under the page's animation frames, and its sound. The
// whole run's sound is rendered once, before the first start (it takes a fraction of a
// second), and kept: the page plays it on its audio clock from any output frame, so that a
// seek or a replay hears exactly the sound of the whole run from that point (web/sound.js).
#if defined(__EMSCRIPTEN__)

#include "shell/web.h"

#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gfx/gl_web.h"
#include "gfx/images.h"
#include "gfx/viewport.h"
#include "player/music.h"
#include "player/music_clock.h"
#include "player/music_setup.h"
#include "shell/step.h"
#include "shell/timeline.h"

namespace {

demo_run run;
bool sound_on = false;   // from a run's start to its end: the page plays the run's sound
bool stop_asked = false; // the page asked to end the run (its End key)

// Each tick of the run leaves a record of what it changed, at the output frame where it is
// heard; the picture replays them up to the frame being heard, from the first after a seek.
struct tick_record {
    double frame = 0.0;       // output frame since the run's first, 0 to any
    int songpos = 0;          // the position after the tick
    std::uint32_t marked = 0; // samples whose age the tick set to 0
};
// The run has about 6,000 ticks; at 64 times the speed the same number.
constexpr std::size_t tick_capacity = 1 << 15;
std::array<tick_record, tick_capacity> ticks;
std::size_t ticks_written = 0; // 0 to tick_capacity
std::size_t ticks_shown = 0;   // 0 to ticks_written

music_view start_view; // before the run's first tick
music_view shown;      // the song as heard: what the picture shows (music_shown points here)

// The whole run's sound: interleaved 16-bit stereo from the run's first output frame. The run
// lasts about two minutes; the store holds two and a half.
constexpr int sound_capacity_frames = 150 * music_rate;
std::array<std::int16_t, std::size_t{sound_capacity_frames} * 2> sound;
int sound_frames = 0;     // frames rendered, 0 to sound_capacity_frames
int end_frame = 0;        // the first output frame past the run's end, 0 to sound_frames
int rendered_speed = 0;   // the test speed the store was rendered at; 0 before the first
double block_frame = 0.0; // output frame at which the block being rendered starts
int queued_frames = 0;    // the next frame to hand to the page this run, 0 to sound_frames

// How far ahead the sound is handed to the page. A hidden tab runs the page's timers once a
// second, and a slow frame can take a good part of one; four seconds outlast both.
constexpr double lead_seconds = 4.0;
constexpr int chunk_frames = 8 * music_buffer_frames; // frames handed to the page at a time
std::int16_t unheard[music_buffer_frames * 2];

// Test-only switch (the page's ?speed=N): the replayer and mixer run N times as fast by
// rendering N - 1 blocks nobody hears for every block kept, so a test reaches the end sooner.
// The clock follows the sound heard; the picture's motion then lags the song.
int test_speed = 1; // 1 to 64

// The picture's frame rate while a seek replays the timeline up to its point.
constexpr double replay_fps = 60.0;

void view_take(music_view& view) {
    view.songpos = music_songpos();
    for (int s = 0; s < pt_sample_slots; ++s) view.age[s] = sample_age[s].load();
}

// Right after the tick's sample ages: an age of 0 is a sample its row named.
void note_tick(int frame) {
    if (ticks_written == tick_capacity) return;
    tick_record& record = ticks[ticks_written++];
    record.frame = block_frame + frame;
    record.songpos = music_songpos();
    record.marked = 0;
    for (int s = 0; s < pt_sample_slots; ++s) {
        if (sample_age[s].load(std::memory_order_relaxed) == 0) record.marked |= 1u << s;
    }
}

// The picture's view at output frame heard: each tick up to it.
void show_heard(double heard) {
    while (ticks_shown < ticks_written && ticks[ticks_shown].frame <= heard) {
        const tick_record& record = ticks[ticks_shown++];
        music_view_tick(shown, record.songpos, record.marked);
    }
}

// The whole run, chunk by chunk, until the chunk in which the song passes its end (or wraps
// past it, or the store is full). The replayer is left at the end; the picture reads the song
// as heard (shown) from then on.
void render_run() {
    music_tick_observer = note_tick;
    music_publish_start();
    ticks_written = 0;
    sound_frames = 0;
    view_take(start_view);
    int last = -1;
    bool past_end = false;
    while (!past_end && sound_frames + chunk_frames <= sound_capacity_frames) {
        for (int offset = 0; offset < chunk_frames; offset += music_buffer_frames) {
            block_frame = sound_frames + offset;
            for (int k = 1; k < test_speed; ++k) {
                music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(unheard),
                                     sizeof unheard);
            }
            std::int16_t* out = sound.data() + 2 * (sound_frames + offset);
            music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(out),
                                 music_buffer_frames * 4);
        }
        sound_frames += chunk_frames;
        const int now = music_songpos();
        past_end = now > int{frame_end_songpos} || (last >= 1500 && now < last);
        last = now;
    }
    music_tick_observer = nullptr;
    // The run ends with the first tick past its last position (as the end test sees it).
    end_frame = sound_frames;
    for (std::size_t i = 0; i < ticks_written; ++i) {
        if (ticks[i].songpos > int{frame_end_songpos}) {
            end_frame = static_cast<int>(ticks[i].frame);
            break;
        }
    }
    rendered_speed = test_speed;
    music_shown = &shown;
}

// The output frame at which the song first reaches a position, or -1.
double frame_of_position(int position) {
    for (std::size_t i = 0; i < ticks_written; ++i) {
        if (ticks[i].songpos >= position && ticks[i].songpos < 10000) return ticks[i].frame;
    }
    return -1.0;
}

double heard_frame() {
    return EM_ASM_DOUBLE({ return Module.zarimoSound.heard(); });
}

// Hands the page the run's sound up to the lead past what is heard.
void keep_ahead(double heard) {
    show_heard(heard);
    const double lead = lead_seconds * music_rate / test_speed;
    const double target = (heard > 0.0 ? heard : 0.0) + lead;
    while (sound_on && queued_frames < target && queued_frames < sound_frames) {
        const int count = std::min(chunk_frames, sound_frames - queued_frames);
        // clang-format off
        EM_ASM({ Module.zarimoSound.queue($0, $1, $2); },
               sound.data() + 2 * queued_frames, count, queued_frames);
        // clang-format on
        queued_frames += count;
    }
}

void publish(double heard, std::uint32_t t_ms) {
    // clang-format off
    EM_ASM({ if (Module.zarimoStatus) Module.zarimoStatus($0, $1, $2, $3, $4, $5); },
           static_cast<int>(run.phase), shown.songpos, t_ms, heard / music_rate,
           font_atlas_is_large(), pictures_are_hd());
    // clang-format on
}

// Before each frame is drawn, as on the desktop: the GL layer fits the picture to the canvas,
// and the font's atlas and the pictures follow the canvas's lines. The page writes the large
// atlas's file and the HD pictures once it has fetched them; until then the calls find no
// files and keep the demo's own.
bool page_wide = false; // the page's choice of presentation (zarimo_set_wide)

void web_before_draw() {
    int width = 0, height = 0;
    if (emscripten_get_canvas_element_size("#canvas", &width, &height) != EMSCRIPTEN_RESULT_SUCCESS)
        return;
    zgl_begin_frame(width, height);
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

// The run's clock at output frame heard, as the step reads it.
std::uint32_t heard_ms(double heard) {
    return static_cast<std::uint32_t>(heard > 0.0 ? heard * 1000.0 / music_rate : 0);
}

// The timeline's state at output frame target, as a run at replay_fps would have left it:
// the frames before it are replayed with the GL layer drawing nothing, then the song as heard
// is brought to the target.
void replay_picture_to(double target) {
    run.timeline = timeline_state{};
    run.end = frame_end_watch{};
    beat_pulse_reset();
    shown = start_view;
    ticks_shown = 0;
    const int first = static_cast<int>(std::max(0.0, frame_of_position(0)));
    zgl_dry(1);
    for (int k = 0;; ++k) {
        const double frame = first + k * music_rate / replay_fps;
        if (frame >= target) break;
        show_heard(frame);
        const std::uint32_t elapsed = heard_ms(frame);
        (void)frame_draw(
            static_cast<float>(static_cast<double>(static_cast<float>(elapsed)) * 0.001),
            run.timeline, run.end);
    }
    zgl_dry(0);
    show_heard(target);
}

void end_sound() {
    sound_on = false;
    EM_ASM({ Module.zarimoSound.stop(); });
}

void web_step() {
    const double heard = heard_frame();
    keep_ahead(heard);
    // Running, the clock is the sound heard since the run's first frame: it stands still when
    // the sound does. Waiting, it is the page's, so that the wait can give up.
    const bool running = run.phase == run_phase::running;
    const std::uint32_t now = running ? run.start_ticks + heard_ms(heard) : page_ms();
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
    // The one way a run fails: the wait for the first row gave up.
    if (run.status != 0) web_failed("first-row", run_no_first_row_message, nullptr);
    EM_ASM(
        {
            if (Module.zarimoEnded) Module.zarimoEnded($0);
        },
        run.status);
}

// The figures the page needs, once the run is rendered: the run's length, each scene's name
// and first second, the output rate, and from how many lines on which file of data/ holds the
// large font atlas (the page fetches it).
void tell_page_ready() {
    char scenes[256] = "";
    for (const timeline_scene& mark : timeline_scenes) {
        const double frame = frame_of_position(mark.first);
        if (frame < 0.0) continue;
        char item[40];
        std::snprintf(item, sizeof item, "%s%s=%.3f", scenes[0] ? "," : "", mark.name,
                      frame / music_rate);
        std::strncat(scenes, item, sizeof scenes - std::strlen(scenes) - 1);
    }
    // clang-format off
    EM_ASM({ if (Module.zarimoReady) Module.zarimoReady($0, UTF8ToString($1), $2, $3, UTF8ToString($4)); },
           static_cast<double>(end_frame) / music_rate, scenes, music_rate,
           viewport_large_font_lines, viewport_large_font_file);
    // clang-format on
}

} // namespace

void web_failed(const char* code, const char* message, const char* detail) {
    // clang-format off
    EM_ASM({ if (Module.zarimoFailed) Module.zarimoFailed(UTF8ToString($0), (UTF8ToString($1) + UTF8ToString($2)).trim()); },
           code, message, detail ? detail : "");
    // clang-format on
}

void web_video_attributes() {
    // Smooth edges where the page found a graphics processor; a software renderer keeps none.
    if (EM_ASM_INT({ return Module.zarimoMultisample ? 1 : 0; })) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
    }
}

void web_ready() {
    run_hooks.before_draw = web_before_draw;
    // The scenes' names and first positions, for the page's benches: [[name, first], ...].
    EM_ASM({ Module.zarimoScenes = []; });
    for (const timeline_scene& scene : timeline_scenes)
        EM_ASM({ Module.zarimoScenes.push([ UTF8ToString($0), $1 ]); }, scene.name, scene.first);
    test_speed = std::clamp(EM_ASM_INT({ return Module.zarimoSpeed || 1; }), 1, 64);
    render_run();
    tell_page_ready();
}

extern "C" EMSCRIPTEN_KEEPALIVE double zarimo_seek(double seconds);

// The page's choice of presentation, from the next frame on: 1 the wide one, 0 the 4:3 one.
// The wide one takes its pictures, which the page writes into data/ before it asks: 1 when
// it is shown, 0 when they cannot be read (the 4:3 one stays).
extern "C" EMSCRIPTEN_KEEPALIVE int zarimo_set_wide(int on) {
    page_wide = on != 0 && load_wide_pictures();
    return page_wide ? 1 : 0;
}

// Starts a run at a moment (s from the run's first frame; 0 for the start); the page calls it
// from a click, where a browser lets sound start. 0, or an exit status after its message.
extern "C" EMSCRIPTEN_KEEPALIVE int zarimo_play(double from) {
    if (!EM_ASM_INT({ return Module.zarimoSound.open() ? 1 : 0; })) {
        const char* const line = "This browser cannot play sound (no Web Audio)\n";
        std::fputs(line, stderr);
        web_failed("sound", line, nullptr);
        return 1;
    }
    // Keys pressed before the start must not end the run at once.
    SDL_Event event;
    while (SDL_PollEvent(&event) > 0) {
    }
    stop_asked = false;
    queued_frames = 0;
    ticks_shown = 0;
    shown = start_view;
    beat_pulse_reset();
    sound_on = true;
    run_begin(run, page_ms());
    if (from > 0.0)
        (void)zarimo_seek(from);
    else
        keep_ahead(-1.0);
    emscripten_set_main_loop(web_step, 0, 0);
    return 0;
}

// Moves a playing run to the output frame of a moment (s from the run's first frame), held
// before the run's last second: the sound from there is the run's own, and the picture's
// timeline is replayed to there. The moment the run is at afterwards (s).
extern "C" EMSCRIPTEN_KEEPALIVE double zarimo_seek(double seconds) {
    if (!sound_on) return -1.0;
    const double last = std::max(0.0, static_cast<double>(end_frame) - music_rate);
    const double target = std::clamp(std::floor(seconds * music_rate), 0.0, last);
    const int frame = static_cast<int>(target);
    EM_ASM({ Module.zarimoSound.seek($0); }, frame);
    queued_frames = frame;
    replay_picture_to(target);
    // From here the clock is the sound heard, with no wait for a first row.
    run.phase = run_phase::running;
    run.start_ticks = 0;
    run.status = 0;
    keep_ahead(target);
    return target / music_rate;
}

// The page's pause let the queued sound go: it goes on from output frame frame, the one held.
extern "C" EMSCRIPTEN_KEEPALIVE void zarimo_resume_at(int frame) {
    if (!sound_on) return;
    queued_frames = std::clamp(frame, 0, sound_frames);
    keep_ahead(frame);
}

// The page's End key: the next step ends the run.
extern "C" EMSCRIPTEN_KEEPALIVE void zarimo_stop() {
    stop_asked = true;
}

// The page's timer calls this while a run plays: the sound keeps its lead even when no
// animation frame comes (a hidden tab has none).
extern "C" EMSCRIPTEN_KEEPALIVE void zarimo_feed() {
    if (sound_on) keep_ahead(heard_frame());
}

#endif
