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

int music_read_module(const char* path) {
    music_read_bytes = 0;
    music_read_longer = false;
    // A signal caught during start-up (the video library's handlers do not restart calls) is
    // no fault of the file: open and read on.
    std::FILE* file = nullptr;
    do {
        file = std::fopen(path, "rb");
    } while (!file && errno == EINTR);
    if (!file) {
        music_read_error = std::strerror(errno);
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
        music_read_error = std::strerror(error);
        return 0;
    }
    return 1;
}
