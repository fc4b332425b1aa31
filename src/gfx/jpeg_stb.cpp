// load_jpeg for the browser build (ZARIMO_STB_JPEG): stb_image's decoder, since libjpeg is
// not there for wasm. Same result as the desktop's: packed RGB, top row first, room for
// height + 1 rows.
#if defined(ZARIMO_STB_JPEG)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/images.h"

#define STBI_ONLY_JPEG
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

unsigned char* load_jpeg(const char* path, int* width, int* height) {
    std::FILE* file = std::fopen(path, "rb");
    load_jpeg_open_errno = file ? 0 : errno;
    if (!file) {
        load_jpeg_error = std::strerror(load_jpeg_open_errno);
        return nullptr;
    }
    int w = 0, h = 0, components = 0;
    long bytes = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    std::rewind(file);
    if (bytes < 0) bytes = 0x7fffffffL;
    // The size from the header first, before anything is allocated for it.
    if (stbi_info_from_file(file, &w, &h, &components) &&
        (jpeg_size_refused(w, h) || jpeg_data_short(bytes, w, h))) {
        std::fclose(file);
        return nullptr;
    }
    // Grey and four-component files come out as RGB too.
    unsigned char* pixels = stbi_load_from_file(file, &w, &h, &components, 3);
    std::fclose(file);
    if (!pixels) {
        load_jpeg_error = stbi_failure_reason();
        return nullptr;
    }
    *width = w;
    *height = h;
    const std::size_t stride = static_cast<std::size_t>(w) * 3;
    auto* result =
        static_cast<unsigned char*>(std::malloc(stride * (static_cast<std::size_t>(h) + 1)));
    if (result) std::memcpy(result, pixels, stride * static_cast<std::size_t>(h));
    stbi_image_free(pixels);
    return result;
}

#endif
