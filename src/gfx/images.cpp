#include "gfx/images.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/viewport.h"

// The desktop decodes with libjpeg; the browser build, which has no libjpeg for wasm, with
// the decoder in jpeg_stb.cpp behind the same load_jpeg.
#if !defined(ZARIMO_STB_JPEG)
#include <jpeglib.h>
#endif

unsigned int picture_textures[12];
unsigned int font_texture;

const char* const picture_files[12] = {
    "data/lionmbo.jpg",  "data/jagmbo.jpg",  "data/girambo.jpg",   "data/bufmbo.jpg",
    "data/elembo.jpg",   "data/flammbo.jpg", "data/monkmbo.jpg",   "data/crocmbo.jpg",
    "data/zebrmbo2.jpg", "data/mboza.jpg",   "data/puu_small.jpg", "data/oho_small.jpg",
};
const char* const font_file = "data/fontsor2smuut.jpg";

const char* load_failed_path = nullptr;

namespace {

bool font_is_large = false; // the large atlas is in font_texture

} // namespace

#if !defined(ZARIMO_STB_JPEG)
unsigned char* load_jpeg(const char* path, int* width, int* height) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;

    // No handler of our own: a broken file ends the process through the library's fatal path.
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);

    *width = static_cast<int>(info.image_width);
    *height = static_cast<int>(info.image_height);
    const std::size_t stride = static_cast<std::size_t>(info.image_width) * 3;

    // A colour file decodes to three samples a pixel; a grey or four-component one does not,
    // so the scanline gets room for what the decoder really writes and is packed to RGB below.
    jpeg_calc_output_dimensions(&info);
    const int components = info.output_components;
    const JDIMENSION samples =
        info.image_width * static_cast<JDIMENSION>(components > 3 ? components : 3);
    JSAMPARRAY scanline =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, samples, 1);
    auto* result = static_cast<unsigned char*>(
        std::malloc(stride * (static_cast<std::size_t>(info.image_height) + 1)));
    if (!result) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return nullptr;
    }

    jpeg_start_decompress(&info);
    while (info.output_scanline < info.image_height) {
        jpeg_read_scanlines(&info, scanline, 1);
        unsigned char* row = result + stride * (info.output_scanline - 1);
        if (components == 3) {
            std::memcpy(row, scanline[0], stride);
        } else {
            for (JDIMENSION x = 0; x < info.image_width; ++x) {
                const JSAMPLE* in = scanline[0] + static_cast<std::size_t>(x) * components;
                for (int c = 0; c < 3; ++c) row[x * 3 + c] = in[components == 1 ? 0 : c];
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return result;
}
#endif

int font_alpha(int s) {
    // Sums run from 0 to 765; below 0 the cube would only go negative (and overflow far out).
    if (s < 0) return 0;
    return s > 180 ? 240 : s * s * s / 24300;
}

namespace {

// WebGL takes only a format name; the desktop keeps the component count it always passed.
#if defined(__EMSCRIPTEN__)
constexpr GLint picture_internal_format = GL_RGB;
#else
constexpr GLint picture_internal_format = 3;
#endif

void set_texture_parameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

} // namespace

void load_picture_texture(const unsigned char* rgb, int width, int height) {
    set_texture_parameters();
    // The rows are packed (width x 3 bytes); the GL's default alignment of 4 would shear
    // widths that are not a multiple of 4 and read past the buffer's end.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, picture_internal_format, width, height, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

int load_font_texture(const unsigned char* rgb, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto* rgba = static_cast<unsigned char*>(std::malloc(pixels * 4));
    if (!rgba) return 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        rgba[i * 4] = r;
        rgba[i * 4 + 1] = g;
        rgba[i * 4 + 2] = b;
        // Dark pixels fade out, bright ones stay slightly see-through.
        rgba[i * 4 + 3] = static_cast<unsigned char>(font_alpha(r + g + b));
    }
    set_texture_parameters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    std::free(rgba);
    return 1;
}

int load_pictures() {
    glGenTextures(12, picture_textures);
    for (int i = 0; i < 12; ++i) {
        glBindTexture(GL_TEXTURE_2D, picture_textures[i]);
        int width = 0, height = 0;
        unsigned char* rgb = load_jpeg(picture_files[i], &width, &height);
        if (!rgb) {
            load_failed_path = picture_files[i];
            return 0;
        }
        load_picture_texture(rgb, width, height);
        std::free(rgb);
    }
    return 1;
}

int load_font() {
    font_is_large = false;
    glGenTextures(1, &font_texture);
    glBindTexture(GL_TEXTURE_2D, font_texture);
    int width = 0, height = 0;
    unsigned char* rgb = load_jpeg(font_file, &width, &height);
    if (!rgb) {
        load_failed_path = font_file;
        return 0;
    }
    const int ok = load_font_texture(rgb, width, height);
    std::free(rgb);
    if (!ok) load_failed_path = font_file;
    return ok;
}

int load_font_for_lines(int lines) {
    const bool large = lines >= viewport_large_font_lines;
    if (large == font_is_large) return 1;
    const char* path = large ? viewport_large_font_file : font_file;
    int width = 0, height = 0;
    unsigned char* rgb = load_jpeg(path, &width, &height);
    // Without the large file (or the memory for it) the demo's own atlas stays.
    if (!rgb) return large ? 1 : 0;
    glBindTexture(GL_TEXTURE_2D, font_texture);
    const int ok = load_font_texture(rgb, width, height);
    std::free(rgb);
    if (ok) font_is_large = large;
    return ok || large;
}
