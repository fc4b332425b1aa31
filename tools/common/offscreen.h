#pragma once

// An offscreen OpenGL context, RGBA with a depth buffer, rendered by Mesa in software. For
// tests and tools that draw without a window. Its default size is the demo's display,
// 640 x 480; the capture tool renders larger.
//
// Outline widths follow the buffer's height (gfx/viewport.h): 1 at the default size.

#include <cstddef>

constexpr int offscreen_width = 640;
constexpr int offscreen_height = 480;
constexpr std::size_t offscreen_bytes =
    static_cast<std::size_t>(offscreen_width) * offscreen_height * 4;

// The largest buffer side Mesa renders.
constexpr int offscreen_max_side = 16384;

// Creates the context on first use and makes it current at 640 x 480. 1 on success, 0 when
// Mesa cannot make one. Calling it again keeps the context and its GL state.
int offscreen_open();

// The same at width x height (1 to offscreen_max_side each): the context and its GL state
// stay, the viewport becomes the whole buffer. 0 on a bad size or when Mesa refuses it.
int offscreen_open_size(int width, int height);

// The size of the buffer made current last.
int offscreen_current_width();
int offscreen_current_height();

// Waits for the drawing to finish and copies the colour buffer into rgba (width x height x 4
// bytes at the current size): 8-bit R, G, B, A, top row first, as the display shows it.
void offscreen_read(unsigned char* rgba);

// Waits for the drawing to finish and filters the colour buffer down by factor in each
// direction (the mean of each factor x factor block) into 8-bit R, G, B, top row first: rows
// of current width / factor pixels, stride bytes apart. The size must be a multiple of factor.
void offscreen_read_reduced(unsigned char* rgb, std::size_t stride, int factor);

// Destroys the context; the next offscreen_open starts with fresh GL state.
void offscreen_close();
