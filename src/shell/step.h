#pragma once

// The demo's run as one step per frame: the desktop calls it in a loop, the browser once per
// animation frame. The wait for the first row is a state of the step, so that events are
// taken and the page stays alive while the song has not started.

#include <SDL.h>

#include <cstdint>

#include "shell/frame.h"
#include "shell/timeline.h"

enum class run_phase {
    waiting, // music started, the first row not yet seen
    running, // frames are drawn
    ended,   // the song passed its end, a stop was asked for, or the song never started
};

struct demo_run {
    run_phase phase = run_phase::waiting;
    timeline_state timeline;
    frame_end_watch end;
    std::uint32_t wait_start = 0;  // ms on the run's clock when the wait for the first row began
    std::uint32_t start_ticks = 0; // ms on the run's clock when the first row was seen (t = 0)
    int status = 0;                // exit status once ended: 0, or 1 when the song never started
};

// How long the wait gives the song to reach its first row; normally it takes one sound buffer.
constexpr std::uint32_t run_first_row_timeout_ms = 5000;
// The one line the wait writes on standard error when it gives up.
extern const char* const run_no_first_row_message;

// Puts the run in its wait, from now (ms on the run's clock), with its timeline state fresh.
// Call right after music_start.
void run_begin(demo_run& run, std::uint32_t now);

// One step at now (ms on the run's clock, which only moves forward). Waiting: takes the events
// and, once the position has reached the first row, makes now t = 0 and runs the first frame
// at once; gives up after run_first_row_timeout_ms. Running: one frame (draw, end test, beat
// pulses), the swap, then the events. Does nothing once ended.
void run_step(demo_run& run, std::uint32_t now);

// A step that draws nothing (the window is minimised): while running, takes the events and
// applies the end rule to the song position, as a frame would.
void run_idle(demo_run& run);

// What the desktop does around each frame's drawing: where to draw before it, and what to
// finish before the swap; in the browser only the font's choice before it. Null (nothing) in
// the tools.
struct run_frame_hooks {
    void (*before_draw)() = nullptr;
    void (*before_swap)() = nullptr;
};
extern run_frame_hooks run_hooks;

// The last window size the window manager asked for (SDL_VIDEORESIZE), taken by
// run_drain_events; 0 x 0 when there is none to follow.
struct run_resize_request {
    int width = 0, height = 0;
};
extern run_resize_request run_resize;

// Whether an event asks the demo to stop: a key press, the left or middle mouse button or the
// window's close (the desktop takes SIGINT and SIGTERM as the same: desktop_stop_asked). Not a lone
// modifier or lock key, a key with Alt or Meta held (the window manager's), a key SDL has no name
// for (media and volume keys), the wheel or the right button.
bool run_stop_event(const SDL_Event& event);
bool run_stop_key(const SDL_keysym& key);
// Takes every queued event; true when one of them asks to stop.
bool run_drain_events();
