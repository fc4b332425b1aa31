#include "player/music_setup.h"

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
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        music_read_error = std::strerror(errno);
        return 0;
    }
    errno = 0;
    const std::size_t got = std::fread(module_buffer, 1, module_capacity, file);
    music_read_bytes = got;
    music_read_longer = got == module_capacity && std::fgetc(file) != EOF;
    const int error = std::ferror(file) ? (errno ? errno : EIO) : 0;
    std::fclose(file);
    // Zeros behind a shorter file, also when an earlier read left a longer one here.
    if (module_zero_from > got) std::memset(module_buffer + got, 0, module_zero_from - got);
    module_zero_from = got;
    if (error) {
        music_read_error = std::strerror(error);
        return 0;
    }
    return 1;
}
