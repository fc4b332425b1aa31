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

// Before SDL_Init: false when no display is named (neither DISPLAY nor WAYLAND_DISPLAY) and
// no SDL_VIDEODRIVER either. With only DISPLAY, SDL is held to X.
bool desktop_choose_video();

// After desktop_open: false when SDL can show nothing: no display, or only a driver that draws
// offscreen when the user did not ask for one by name (SDL_VIDEODRIVER).
bool desktop_video_available();

// Sets the video mode: full screen at the screen's current size (640 x 480 when SDL cannot
// say, as after a failed SDL_Init), or the window. False when SDL refuses it.
bool desktop_open(const desktop_options& opt);

// Follows a size the window manager asked for (run_resize), if there is one.
void desktop_follow_resize();

// The frame hooks (run_hooks): the drawing's viewport, then the scaling into the box when the
// picture is drawn with fewer lines.
void desktop_before_draw();
void desktop_before_swap();

// After each frame at now (ms): counts the frame for its scene and lowers the picture's lines
// when the frame rate has stayed below desktop_min_fps.
void desktop_frame_done(std::uint32_t now);

// Each scene's frames, seconds and frame rate, one line a scene, on standard output.
void desktop_print_frame_rates();
