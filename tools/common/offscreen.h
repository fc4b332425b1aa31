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

// Frames for a capture, drawn into framebuffer objects and reduced by the GL itself, so that
// Mesa's threads do the filtering and the caller draws the next frame while one is finishing.
// Each frame is width x height; it is drawn at factor times that in each direction (1, 2, 4 or
// 8) and halved in linear-filtered 2:1 steps, each the mean of a 2 x 2 block up to rounding;
// or, with msaa samples (offscreen_max_msaa, factor 1), at its own size with that many samples
// a pixel. Outline widths scale with the drawn height. The context and its GL state stay.
// Without multisampling the frames are drawn into the context's own buffer, which becomes the
// drawn size, so the pixels are those of offscreen_open_size at that size. 1 on success, 0 on
// a bad size or when the GL refuses the buffers (then no frames mode). offscreen_open_size
// leaves this mode.
int offscreen_open_frames(int width, int height, int factor, int msaa);

// The only sample count offscreen_open_frames takes besides 0.
constexpr int offscreen_max_msaa = 4;

// Ends the frame drawn since the last call and starts its reduction without waiting for it;
// the next frame can be drawn at once. At most two frames may wait to be read: read the
// oldest before ending a third. 1 when the frame is on its way, 0 when two frames were
// already waiting (this one is dropped) or no frames are being drawn.
int offscreen_frame_end();

// Frames ended and not yet read: 0, 1 or 2.
int offscreen_frames_pending();

// Waits for the oldest ended frame and copies it into rgb: 8-bit R, G, B, top row first, rows
// of width pixels stride bytes apart. 0 when no frame was pending.
int offscreen_frame_read(unsigned char* rgb, std::size_t stride);

// Destroys the context; the next offscreen_open starts with fresh GL state.
void offscreen_close();
