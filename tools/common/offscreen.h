#pragma once

// An offscreen OpenGL context the size of the demo's display: 640 x 480 RGBA with a depth
// buffer, rendered by Mesa in software. For tests and tools that draw without a window.

#include <cstddef>

constexpr int offscreen_width = 640;
constexpr int offscreen_height = 480;
constexpr std::size_t offscreen_bytes =
    static_cast<std::size_t>(offscreen_width) * offscreen_height * 4;

// Creates the context on first use and makes it current. 1 on success, 0 when Mesa cannot
// make one. Calling it again keeps the context and its GL state.
int offscreen_open();

// Waits for the drawing to finish and copies the colour buffer into rgba (offscreen_bytes
// bytes): 8-bit R, G, B, A, top row first, as the display shows it.
void offscreen_read(unsigned char* rgba);

// Destroys the context; the next offscreen_open starts with fresh GL state.
void offscreen_close();
