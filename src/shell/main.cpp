// zarimo: plays its module and draws the scenes in step with it. On the desktop the run's
// step goes round in a loop; in a browser (Emscripten) the page's animation frames drive it.

#include <SDL.h>

#include <cstdio>

#include "gfx/images.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "shell/std_fds.h"
#include "shell/step.h"

#if defined(__EMSCRIPTEN__)
#include "shell/web.h"
#else
#include "shell/desktop.h"
#endif

namespace {

int fail(const char* message, const char* detail = nullptr) {
    SDL_Quit();
    std::fputs(message, stderr);
    if (detail) {
        std::fputs(detail, stderr);
        std::fputc('\n', stderr);
    }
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

// Reads the module and hands it to the player: 0, or the exit status of a failure (the
// message written). Again for each run in the browser, since the loader rewrites the image.
int take_module() {
    if (!music_read_module("data/zari.mod")) return fail("Mod not found\n");
    if (!music_take_module(module_buffer, module_capacity))
        return fail(pt_error ? pt_error : "", "");
    return 0;
}

#if !defined(__EMSCRIPTEN__)

// The desktop's frame loop, from the music's start to the end of the run: its exit status.
int desktop_run(const desktop_options& opt) {
    run_hooks = {desktop_before_draw, desktop_before_swap};
    music_start(1);
    demo_run run;
    run_begin(run, SDL_GetTicks());
    while (run.phase != run_phase::ended) {
        const run_phase before = run.phase;
        run_step(run, SDL_GetTicks());
        // A millisecond at a time instead of spinning a core while the song has not started.
        if (run.phase == run_phase::waiting) SDL_Delay(1);
        if (before == run_phase::running || run.phase == run_phase::running)
            desktop_frame_done(SDL_GetTicks());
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
        return fail("Video failure\n");
#else
    std_fds_open();
    desktop_options opt;
    if (const int status = desktop_parse_options(argc, argv, opt); status >= 0) return status;
    // SDL would fall back to drawing into memory: a demo nobody sees.
    if (!desktop_choose_video()) return fail("Video failure\n");
    // As above, the result is not looked at.
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    if (!desktop_open(opt) || !desktop_video_available()) return fail("Video failure\n");
#endif
    SDL_ShowCursor(SDL_DISABLE);
    SDL_WM_SetCaption("Dr.Mbozi goes Zarimo", nullptr);

    if (!open_sound()) return fail("QVB failure\n");
    if (const int status = take_module()) return status;
    if (!load_pictures() || !load_font()) {
        if (!load_failed_reason) return fail("Picture not found: ", load_failed_path);
        SDL_Quit();
        std::fprintf(stderr, "%s: %s\n", load_failed_path, load_failed_reason);
        return 1;
    }

#if defined(__EMSCRIPTEN__)
    // Renders the whole run's sound, which every run and seek then plays from.
    web_ready();
    return 0;
#else
    return desktop_run(opt);
#endif
}
