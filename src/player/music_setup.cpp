#include "player/music_setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

unsigned char module_buffer[module_capacity];
const char* music_read_error = "";
std::size_t module_zero_from = 0; // static storage starts as zeros
std::size_t music_read_bytes = 0;
bool music_read_longer = false;
bool music_read_stopped = false;

namespace {

// After a call returned early for a caught signal: whether the read goes on.
bool go_on_after_signal(bool (*stop_asked)()) {
    if (stop_asked && stop_asked()) {
        music_read_stopped = true;
        music_read_error = "stopped";
        return false;
    }
    return true;
}

} // namespace

int music_read_module(const char* path, bool (*stop_asked)()) {
    music_read_bytes = 0;
    music_read_longer = false;
    music_read_stopped = false;
    // A caught signal is no fault of the file (a slow source, a pipe): open and read on,
    // unless it asked to stop.
    std::FILE* file = nullptr;
    do {
        file = std::fopen(path, "rb");
    } while (!file && errno == EINTR && go_on_after_signal(stop_asked));
    if (!file) {
        if (!music_read_stopped) music_read_error = std::strerror(errno);
        return 0;
    }
    std::size_t got = 0;
    int error = 0;
    while (got < module_capacity) {
        errno = 0;
        got += std::fread(module_buffer + got, 1, module_capacity - got, file);
        if (!std::ferror(file)) break;
        if (errno != EINTR) {
            error = errno ? errno : EIO;
            break;
        }
        if (!go_on_after_signal(stop_asked)) {
            error = EINTR;
            break;
        }
        std::clearerr(file);
    }
    music_read_bytes = got;
    music_read_longer = !error && got == module_capacity && std::fgetc(file) != EOF;
    std::fclose(file);
    // Zeros behind a shorter file, also when an earlier read left a longer one here.
    const std::size_t zero_to = std::min(module_zero_from, module_capacity);
    if (zero_to > got) std::memset(module_buffer + got, 0, zero_to - got);
    module_zero_from = got;
    if (error) {
        if (!music_read_stopped) music_read_error = std::strerror(error);
        return 0;
    }
    return 1;
}
