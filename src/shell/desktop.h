#pragma once

// The desktop program's display: full screen at the screen's own size, or a window that can
// be resized, with the 4:3 picture in the largest centred box and black around it. Where the
// renderer cannot hold desktop_min_fps at that size, the picture is drawn with fewer lines
// and scaled up into the box.

#include <cstdint>

#include "gfx/viewport.h"

struct desktop_options {
    bool window = false;
    int width = 1280, height = 960; // of the window
    bool size_given = false;        // the window's size is the user's: no fitting to the screen
    bool frame_rates = false;       // each scene's frame rate on standard output at the end
    bool keep_size = false;         // never draw with fewer lines than the box has
    bool wide = false;              // the wide presentation, composed for 16:9
};

// Reads the command line into opt: -1 to go on, else the exit status (0 after --help, 2 after
// a usage error, its message written).
int desktop_parse_options(int argc, char** argv, desktop_options& opt);

// Below this many frames a second, two seconds running, the picture is drawn with fewer lines.
constexpr int desktop_min_fps = 30;
// Never fewer lines than the demo's own picture.
constexpr int desktop_min_lines = viewport_base_lines;

struct desktop_display {
    int width = 0, height = 0; // the screen or the window
    picture_box box;           // where the picture is shown, from the top-left corner
    int lines = 0;             // the picture's lines as drawn: the box's, or fewer
    bool keep_size = false;
    presentation shown = presentation::standard;
};
extern desktop_display desktop;

// First thing: catches SIGINT and SIGTERM (unless started with one ignored), before SDL_Init,
// which then leaves them to us. A stop asked for this way ends the demo as the window's close
// does, status 0 and no word, at any point of the start-up too. No SA_RESTART: a call blocked on
// a slow source (the module from a pipe) returns, and the start-up looks at desktop_stop_asked.
void desktop_catch_stops();
bool desktop_stop_asked();

// Before SDL_Init: false when no display is named (neither DISPLAY nor WAYLAND_DISPLAY) and
// no SDL_VIDEODRIVER either. With only DISPLAY, SDL is held to X.
bool desktop_choose_video();

// After desktop_open: false when SDL can show nothing: no display, or only a driver that draws
// offscreen when the user did not ask for one by name (SDL_VIDEODRIVER).
bool desktop_video_available();

// Sets the video mode: full screen at the screen's current size (640 x 480 when SDL cannot
// say, as after a failed SDL_Init), or the window. False when SDL refuses it.
bool desktop_open(const desktop_options& opt);

// The screen's or the window's new size: the box, the lines at the box's and the line cut
// started afresh. No SDL call.
void desktop_set_size(int width, int height);

// Follows a size the window manager asked for (run_resize), if there is one.
void desktop_follow_resize();

// The frame hooks (run_hooks): the drawing's viewport, then the scaling into the box when the
// picture is drawn with fewer lines.
void desktop_before_draw();
void desktop_before_swap();

// After each frame at now (ms): counts the frame for its scene and lowers the picture's lines
// when the frame rate has stayed below desktop_min_fps.
void desktop_frame_done(std::uint32_t now);

// The line cut's state from one second to the next.
struct desktop_pace {
    int lines = 0;      // the picture's lines as drawn; 0 (or more than the box) is the box's
    int slow = 0;       // seconds in a row below desktop_min_fps
    int fast = 0;       // seconds in a row at half as much again
    int cut_from = 0;   // the lines before a cut on trial, 0 when none is
    int cut_frames = 0; // the frames of the second before it
    int hold = 0;       // seconds before the next cut may be tried
};
// The second being counted.
struct pace_window_state {
    std::uint32_t start = 0; // ms
    int frames = -1;         // -1 before the first frame
};

// One second's frames, for a box of box_lines. Two seconds in a row under desktop_min_fps cut
// the lines so that, the cost following the pixels, the next second would get a fifth more
// than the minimum (at least a tenth fewer lines). The second after a cut decides it: a gain
// under a tenth, under two frames or under half of what the pixels saved should give is the
// screen's size at work, not the picture's, and the cut is taken back with no new cut for ten
// seconds. Three seconds in a row at half as much again raise the lines by a seventh, up to
// the box. Never below desktop_min_lines (or the box, if smaller); cuts are of even lines, the
// box's own height is kept as it is. keep_size counts but never cuts.
void desktop_pace_second(desktop_pace& pace, int frames, int box_lines, bool keep_size);
// One frame shown at now (ms): counts it in the window and, once a second has passed, runs
// desktop_pace_second. True when it did.
bool desktop_pace_frame(pace_window_state& window, desktop_pace& pace, std::uint32_t now,
                        int box_lines, bool keep_size);

// ---- The picture's clock ----

struct music_view;

// The output frame the next frame shows: the frame heard now plus the time the last frames
// took from this read to their swap, never less than the frame before. Replays the song's
// ticks up to it into view.
double desktop_picture_frame(music_view& view);
// After the frame read by desktop_picture_frame is swapped: learns how long frames take to
// reach the screen, and writes the frame to the clock log (ZARIMO_CLOCK_LOG names the file:
// the steady clock at the swap in ns, the output frame its t stands for, the position it was
// drawn with and its lines, one line a frame) when one is asked for.
void desktop_frame_shown(double frame, int songpos, int lines);
// False while the window is minimised (nothing is drawn then; the frames' pace is not measured
// across it).
bool desktop_visible();

// Each scene's frames, seconds and frame rate, one line a scene, on standard output.
void desktop_print_frame_rates();
