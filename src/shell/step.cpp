#include "shell/step.h"

#include <cstdio>

#include "player/music_clock.h"

const char* const run_no_first_row_message = "The song never reached its first row\n";
run_frame_hooks run_hooks;
run_resize_request run_resize;

namespace {

// Before the first row the position is -37, far above this as unsigned.
constexpr unsigned first_row_limit = 200;

void run_end(demo_run& run, int status) {
    run.phase = run_phase::ended;
    run.status = status;
}

void run_frame(demo_run& run, std::uint32_t now) {
    const std::uint32_t elapsed = now - run.start_ticks;
    const float t = static_cast<float>(static_cast<double>(static_cast<float>(elapsed)) * 0.001);
    // The frame is finished and shown even when it ends the run.
    if (run_hooks.before_draw) run_hooks.before_draw();
    bool done = frame_draw(t, run.timeline, run.end);
    if (run_hooks.before_swap) run_hooks.before_swap();
    SDL_GL_SwapBuffers();
    if (run_drain_events()) done = true;
    if (done) run_end(run, 0);
}

} // namespace

void run_begin(demo_run& run, std::uint32_t now) {
    run = demo_run{};
    run.wait_start = now;
}

void run_idle(demo_run& run) {
    if (run.phase != run_phase::running) return;
    bool done = frame_end_reached(run.end, static_cast<unsigned>(music_shown_songpos()));
    if (run_drain_events()) done = true;
    if (done) run_end(run, 0);
}

void run_step(demo_run& run, std::uint32_t now) {
    if (run.phase == run_phase::waiting) {
        if (static_cast<unsigned>(music_shown_songpos()) <= first_row_limit) {
            run.start_ticks = now;
            run.phase = run_phase::running;
        } else {
            if (run_drain_events()) {
                run_end(run, 0);
            } else if (now - run.wait_start >= run_first_row_timeout_ms) {
                std::fputs(run_no_first_row_message, stderr);
                run_end(run, 1);
            }
            return;
        }
    }
    if (run.phase == run_phase::running) run_frame(run, now);
}

bool run_stop_key(const SDL_keysym& key) {
    // Keys SDL has no name for are the media and volume keys; the rest of these only change
    // what other keys mean.
    if (key.sym == SDLK_UNKNOWN) return false;
    if (key.sym >= SDLK_NUMLOCK && key.sym <= SDLK_COMPOSE) return false;
    // Alt+Tab and the like are the window manager's.
    return !(key.mod & (KMOD_ALT | KMOD_META));
}

bool run_stop_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        return true;
    case SDL_KEYDOWN:
        return run_stop_key(event.key.keysym);
    case SDL_MOUSEBUTTONDOWN:
        // Not the wheel, nor the right button that opens menus elsewhere.
        return event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_MIDDLE;
    default:
        return false;
    }
}

bool run_drain_events() {
    bool stop = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) > 0) {
        if (run_stop_event(event)) stop = true;
        if (event.type == SDL_VIDEORESIZE) run_resize = {event.resize.w, event.resize.h};
    }
    return stop;
}
