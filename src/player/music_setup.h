#pragma once

// What the demo and every tool that plays as the demo does share: the output format, the
// module buffer and the one reader of the module file. Use these instead of own copies.

#include <cstddef>

constexpr int music_rate = 44100;                // output frames per second
constexpr int music_buffer_frames = 1024;        // frames per sound buffer (and per mixer block)
constexpr std::size_t module_capacity = 4000000; // bytes of module_buffer

// The module image, in static storage: a longer file is cut at module_capacity, a shorter one
// leaves zeros behind it. music_take_module(module_buffer, module_capacity) parses it in place.
extern unsigned char module_buffer[module_capacity];

// Reads the file at path into module_buffer. 1 on success; 0 when the file cannot be opened or
// read, with the reason (the system's error text) in music_read_error. A file of any length is
// taken: whether it is a module is for music_take_module to say.
int music_read_module(const char* path);
extern const char* music_read_error;
// From this byte on module_buffer is known to hold zeros, so that a read clears only what lies
// before it instead of faulting in all of the buffer's pages. Anything but the reader that
// writes into the buffer sets it to module_capacity.
extern std::size_t module_zero_from;
// What the last music_read_module found: the bytes it read, and whether the file went on past
// module_capacity (those bytes were not read). For tools that report a module cut by the buffer.
extern std::size_t music_read_bytes;
extern bool music_read_longer;
