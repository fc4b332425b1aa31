#pragma once

// What the demo and every tool that plays as the demo does share: the output format, the
// module buffer and the one reader of the module file. Use these instead of own copies.

#include <cstddef>

#include "player/module.h"

constexpr int music_rate = 44100;         // output frames per second
constexpr int music_buffer_frames = 1024; // frames per sound buffer (and per mixer block)
// Bytes of module_buffer: room for any module the format can describe.
constexpr std::size_t module_capacity = pt_largest_module_bytes;

// The module image, in static storage: a longer file is cut at module_capacity, a shorter one
// leaves zeros behind it. music_take_module(module_buffer, module_capacity) parses it in place.
extern unsigned char module_buffer[module_capacity];

// Reads the file at path into module_buffer. 1 on success; 0 when the file cannot be opened or
// read, with the reason (the system's error text) in music_read_error. A file of any length is
// taken: whether it is a module is for music_take_module to say. An open or read that a caught
// signal cuts short (a pipe, a slow file system) goes on, unless stop_asked (when given) then
// says true: 0, with music_read_stopped set and music_read_error "stopped".
int music_read_module(const char* path, bool (*stop_asked)() = nullptr);
extern const char* music_read_error;
extern bool music_read_stopped;
// From this byte on module_buffer is known to hold zeros, so that a read clears only what lies
// before it instead of faulting in all of the buffer's pages. Anything but the reader that
// writes into the buffer sets it to module_capacity.
extern std::size_t module_zero_from;
// What the last music_read_module found: the bytes it read, and whether the file went on past
// module_capacity (those bytes were not read, and are past the end of any module).
extern std::size_t music_read_bytes;
extern bool music_read_longer;

// music_take_module for what music_read_module read, as the demo and every tool load their
// module: also 0 when the file is shorter than its header describes (cut short: the player
// would play the zeros behind it), with the reason in pt_error. Bytes after a complete module
// are ignored; music_read_trailing counts them (at least that many with music_read_longer),
// for a tool to mention.
int music_take_read_module();
extern std::size_t music_read_trailing;
