// zarimo: plays its module and draws the scenes in step with it. On the desktop the run's
// step goes round in a loop; in a browser (Emscripten) the page's animation frames drive it.

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gfx/data_path.h"
#include "gfx/images.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_clock.h"
#include "player/music_setup.h"
#include "shell/std_fds.h"
#include "shell/step.h"

#if defined(__EMSCRIPTEN__)
#include "shell/web.h"
#else
#include "shell/advice.h"
#include "shell/desktop.h"
#include "shell/version.h"
#endif

namespace {

// A stop asked for during the start-up (SIGINT, SIGTERM) ends it as one while the frames run:
// status 0 and no word, also when the step it cut short failed for it.
bool stop_asked() {
#if defined(__EMSCRIPTEN__)
    return false;
#else
    return desktop_stop_asked();
#endif
}

int end_stopped() {
    SDL_Quit();
    return 0;
}

// The message (and its detail) on standard error; in a browser the page also hears of it by
// its code (shell/web.h).
int fail(const char* code, const char* message, const char* detail = nullptr) {
    if (stop_asked()) return end_stopped();
    SDL_Quit();
    std::fputs(message, stderr);
    if (detail) {
        std::fputs(detail, stderr);
        std::fputc('\n', stderr);
    }
#if defined(__EMSCRIPTEN__)
    web_failed(code, message, detail);
#else
    (void)code;
#endif
    return 1;
}

// On the desktop the sound goes to SDL's output; in a browser the run renders it ahead and the
// page plays it on its own audio clock (shell/web.cpp), so no device is opened.
int open_sound() {
#if defined(__EMSCRIPTEN__)
    return music_open_offline(music_rate, music_buffer_frames);
#else
    return music_open(music_rate, music_buffer_frames);
#endif
}

const char* no_sound_line(const char* program) {
#if defined(__EMSCRIPTEN__)
    (void)program;
    return "QVB failure\n";
#else
    return advice_no_sound(program, SDL_GetError());
#endif
}

// Reads the module and hands it to the player: -1 to go on, else the exit status (a failure's
// message written). Again for each run in the browser, since the loader rewrites the image.
int take_module() {
    if (!music_read_module(data_path("data/zari.mod"), stop_asked))
        return fail("data", "Mod not found\n");
    if (!music_take_read_module()) return fail("module", pt_error ? pt_error : "", "");
    return -1;
}

#if !defined(__EMSCRIPTEN__)

// The desktop's frame loop, from the music's start to the end of the run: its exit status.
// Running, the run's clock is the sound heard (desktop_picture_frame): the picture stands still
// while the sound does. Waiting, it is the wall clock, so that the wait can give up.
int desktop_run(const desktop_options& opt) {
    run_hooks = {desktop_before_draw, desktop_before_swap};
    music_view heard;
    music_shown = &heard;
    music_start(1);
    demo_run run;
    run_begin(run, SDL_GetTicks());
    while (run.phase != run_phase::ended && !desktop_stop_asked()) {
        const run_phase before = run.phase;
        const double frame = desktop_picture_frame(heard);
        if (run.phase == run_phase::running && !desktop_visible()) {
            // Minimised: nothing drawn, but the events and the end are still seen.
            run_idle(run);
            SDL_Delay(10);
            continue;
        }
        const auto frame_ms = static_cast<std::uint32_t>(frame * 1000.0 / music_rate);
        const std::uint32_t now =
            run.phase == run_phase::running ? run.start_ticks + frame_ms : SDL_GetTicks();
        run_step(run, now);
        // A millisecond at a time instead of spinning a core while the song has not started.
        if (run.phase == run_phase::waiting) SDL_Delay(1);
        if (before == run_phase::running || run.phase == run_phase::running) {
            // What the frame was drawn with: its t and the song as the timeline read it.
            desktop_frame_shown((now - run.start_ticks) * (music_rate / 1000.0),
                                music_shown_songpos(), desktop.lines);
            desktop_frame_done(SDL_GetTicks());
        }
        desktop_follow_resize();
    }
    music_stop();
    SDL_Quit();
    if (opt.frame_rates) desktop_print_frame_rates();
    return run.status;
}

#endif

} // namespace

int main(int argc, char** argv) {
#if defined(__EMSCRIPTEN__)
    (void)argc;
    (void)argv;
    // The result is not looked at: it also fails when only the sound driver is missing,
    // and that case must reach music_open.
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    web_video_attributes();
    if (!SDL_SetVideoMode(640, 480, 32, SDL_OPENGL | SDL_DOUBLEBUF | SDL_FULLSCREEN))
        return fail("video", "Video failure\n");
#else
    std_fds_open();
    desktop_catch_stops();
    desktop_options opt;
    if (argc == 2 && !std::strcmp(argv[1], "--version")) return version_print("zarimo");
    if (const int status = desktop_parse_options(argc, argv, opt); status >= 0) return status;
    // SDL would fall back to drawing into memory: a demo nobody sees.
    if (!desktop_choose_video()) return fail("video", advice_no_display(argv[0]));
    // As above, the result is not looked at.
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    if (!desktop_open(opt)) return fail("video", advice_no_video(argv[0], SDL_GetError()));
    if (!desktop_video_available())
        return fail("video", advice_no_video(argv[0], "SDL found only a driver that draws unseen"));
    if (stop_asked()) return end_stopped();
#endif
    SDL_ShowCursor(SDL_DISABLE);
    SDL_WM_SetCaption("Dr.Mbozi goes Zarimo", nullptr);

    if (!open_sound()) return fail("sound", no_sound_line(argv[0]));
    if (stop_asked()) return end_stopped();
    if (const int status = take_module(); status >= 0) return status;
#if defined(__EMSCRIPTEN__)
    const bool wide = false; // the page fetches the wide pictures once that is chosen
#else
    const bool wide = opt.wide;
#endif
    if (!load_pictures() || !load_font() || (wide && !load_wide_pictures())) {
        if (!load_failed_reason) return fail("data", "Picture not found: ", load_failed_path);
        char path[4096];
        std::snprintf(path, sizeof path, "%s: ", load_failed_path);
        return fail("data", path, load_failed_reason);
    }

#if defined(__EMSCRIPTEN__)
    // Renders the whole run's sound, which every run and seek then plays from.
    web_ready();
    return 0;
#else
    if (stop_asked()) return end_stopped();
    return desktop_run(opt);
#endif
}
