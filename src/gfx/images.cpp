#include "gfx/images.h"

#include <GL/gl.h>

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/data_path.h"
#include "gfx/viewport.h"

// The desktop decodes with libjpeg; the browser build, which has no libjpeg for wasm, with
// the decoder in jpeg_stb.cpp behind the same load_jpeg.
#if !defined(ZARIMO_STB_JPEG)
#include <jpeglib.h>
#include <sys/stat.h>

#include <climits>
#endif

unsigned int picture_textures[12];
unsigned int font_texture;

const char* const picture_files[12] = {
    "data/lionmbo.jpg",  "data/jagmbo.jpg",  "data/girambo.jpg",   "data/bufmbo.jpg",
    "data/elembo.jpg",   "data/flammbo.jpg", "data/monkmbo.jpg",   "data/crocmbo.jpg",
    "data/zebrmbo2.jpg", "data/mboza.jpg",   "data/puu_small.jpg", "data/oho_small.jpg",
};
const char* const picture_hd_files[12] = {
    "data/hd/lionmbo.jpg",  "data/hd/jagmbo.jpg",  "data/hd/girambo.jpg",   "data/hd/bufmbo.jpg",
    "data/hd/elembo.jpg",   "data/hd/flammbo.jpg", "data/hd/monkmbo.jpg",   "data/hd/crocmbo.jpg",
    "data/hd/zebrmbo2.jpg", "data/hd/mboza.jpg",   "data/hd/puu_small.jpg", "data/hd/oho_small.jpg",
};
const char* const font_file = "data/fontsor2smuut.jpg";

unsigned int wide_picture_textures[12];
const char* const wide_picture_files[12] = {
    "data/lionmbo-wide.jpg", "data/jagmbo-wide.jpg",    "data/girambo-wide.jpg",
    "data/bufmbo-wide.jpg",  "data/elembo-wide.jpg",    "data/flammbo-wide.jpg",
    "data/monkmbo-wide.jpg", "data/crocmbo-wide.jpg",   "data/zebrmbo2-wide.jpg",
    "data/mboza-wide.jpg",   "data/puu_small-wide.jpg", "data/oho_small-wide.jpg",
};

const char* load_failed_path = nullptr;

const char* load_failed_reason = nullptr;
const char* load_jpeg_error = "";
int load_jpeg_max_side = 0;
int load_jpeg_open_errno = 0;

namespace {

bool font_is_large = false;      // the large atlas is in font_texture
bool large_font_broken = false;  // its file is there but did not decode: not tried again
bool pictures_hd = false;        // the HD set is in picture_textures
bool hd_pictures_broken = false; // one of its files did not decode: not tried again
// The two atlases' textures and the two picture sets, each loaded once and kept: switching
// costs a bind, not a decode on the main thread. 0 (or hd_loaded false) while not loaded.
unsigned int small_font = 0, large_font = 0;
unsigned int standard_pictures[12], hd_pictures[12];
bool hd_loaded = false;

} // namespace

namespace {

char jpeg_reason[256];

void set_reason(const char* text) {
    std::snprintf(jpeg_reason, sizeof jpeg_reason, "%s", text);
    load_jpeg_error = jpeg_reason;
}

} // namespace

int jpeg_size_refused(int width, int height) {
    if (load_jpeg_max_side <= 0 || (width <= load_jpeg_max_side && height <= load_jpeg_max_side))
        return 0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%d x %d pixels, larger than the %d x %d a picture may have here", width, height,
                  load_jpeg_max_side, load_jpeg_max_side);
    set_reason(text);
    return 1;
}

int jpeg_data_short(long file_bytes, int width, int height) {
    const long blocks =
        ((static_cast<long>(width) + 31) / 32) * ((static_cast<long>(height) + 31) / 32);
    const long least = blocks / 8;
    if (file_bytes >= least) return 0;
    char text[160];
    std::snprintf(
        text, sizeof text,
        "%ld bytes, far too short for %d x %d pixels (at least %ld): cut short or damaged",
        file_bytes, width, height, least);
    set_reason(text);
    return 1;
}

#if !defined(ZARIMO_STB_JPEG)
namespace {

// The library's fatal errors come back here instead of ending the process.
struct jpeg_trap {
    jpeg_error_mgr mgr; // first: the library hands back &mgr as the whole record
    std::jmp_buf jump;
    unsigned char* volatile result; // freed when the library gives up half-way
};

[[noreturn]] void jpeg_trap_exit(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    set_reason(text);
    std::longjmp(reinterpret_cast<jpeg_trap*>(info->err)->jump, 1);
}

// A warning means damaged data (cut short, corrupt): the picture would be wrong, so it is
// refused with the warning's text, as an error would be. Trace messages are dropped.
void jpeg_trap_message(j_common_ptr info, int level) {
    if (level < 0) jpeg_trap_exit(info);
}

// One decoded scanline of components samples a pixel, packed to RGB. Four components are
// CMYK, stored inverted by the programs that write an Adobe marker (nearly all do).
void pack_row(unsigned char* row, const JSAMPLE* in, JDIMENSION width, int components,
              bool inverted) {
    if (components == 3) {
        std::memcpy(row, in, static_cast<std::size_t>(width) * 3);
        return;
    }
    for (JDIMENSION x = 0; x < width; ++x) {
        const JSAMPLE* pixel = in + static_cast<std::size_t>(x) * components;
        if (components == 4) {
            // The light each ink and the black let through, multiplied.
            const int black_lets = inverted ? pixel[3] : 255 - pixel[3];
            for (int c = 0; c < 3; ++c) {
                const int ink_lets = inverted ? pixel[c] : 255 - pixel[c];
                row[x * 3 + c] = static_cast<unsigned char>((ink_lets * black_lets + 127) / 255);
            }
            continue;
        }
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = pixel[components == 1 ? 0 : c];
    }
}

// Only records without destructors live across the setjmp here.
unsigned char* decode_jpeg(std::FILE* file, long file_bytes, int* width, int* height) {
    jpeg_decompress_struct info;
    jpeg_trap trap;
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = jpeg_trap_exit;
    trap.mgr.emit_message = jpeg_trap_message;
    trap.result = nullptr;
    if (setjmp(trap.jump)) {
        std::free(trap.result);
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Before anything the size asks for is allocated.
    const int w = static_cast<int>(info.image_width), h = static_cast<int>(info.image_height);
    if (jpeg_size_refused(w, h) || (!info.arith_code && jpeg_data_short(file_bytes, w, h))) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    *width = w;
    *height = h;
    const std::size_t stride = static_cast<std::size_t>(info.image_width) * 3;
    // A colour file decodes to three samples a pixel; a grey or four-component one does not,
    // so the scanline gets room for what the decoder really writes and is packed to RGB below.
    jpeg_calc_output_dimensions(&info);
    const int components = info.output_components;
    const JDIMENSION samples =
        info.image_width * static_cast<JDIMENSION>(components > 3 ? components : 3);
    JSAMPARRAY scanline =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, samples, 1);
    trap.result = static_cast<unsigned char*>(
        std::malloc(stride * (static_cast<std::size_t>(info.image_height) + 1)));
    if (!trap.result) {
        char text[160];
        std::snprintf(text, sizeof text, "no memory for its %d x %d pixels", w, h);
        set_reason(text);
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.image_height) {
        jpeg_read_scanlines(&info, scanline, 1);
        pack_row(trap.result + stride * (info.output_scanline - 1), scanline[0], info.image_width,
                 components, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return trap.result;
}

} // namespace

unsigned char* load_jpeg(const char* path, int* width, int* height) {
    std::FILE* file = std::fopen(path, "rb");
    load_jpeg_open_errno = file ? 0 : errno;
    if (!file) {
        set_reason(std::strerror(load_jpeg_open_errno));
        return nullptr;
    }
    struct stat st {};
    const bool known = fstat(fileno(file), &st) == 0;
    // A folder opens but reads as nothing, which the decoder would call an empty file.
    if (known && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        set_reason("a folder, not a picture");
        return nullptr;
    }
    const long bytes = known ? static_cast<long>(st.st_size) : LONG_MAX;
    unsigned char* result = decode_jpeg(file, bytes, width, height);
    std::fclose(file);
    return result;
}
#endif

int font_alpha(int s) {
    // Sums run from 0 to 765; below 0 the cube would only go negative (and overflow far out).
    if (s < 0) return 0;
    return s > 180 ? 255 : s * s * s / 24300;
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
        // Dark pixels fade out, bright ones (the letters and their rim) are opaque.
        rgba[i * 4 + 3] = static_cast<unsigned char>(font_alpha(r + g + b));
    }
    set_texture_parameters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    std::free(rgba);
    return 1;
}

namespace {

// A picture that did not load: its path, and why unless it is simply not there.
void note_failure(const char* path) {
    load_failed_path = path;
    load_failed_reason = load_jpeg_open_errno == ENOENT ? nullptr : load_jpeg_error;
}

// The largest side the scenes use, or a texture takes here if less: bigger pictures are
// refused before decoding.
void take_texture_limit() {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    load_jpeg_max_side = side > 0 && side < images_largest_side ? side : images_largest_side;
}

} // namespace

namespace {

// The twelve files into new textures; 0 at the first that does not load.
int load_picture_set(unsigned int* textures, const char* const* files) {
    take_texture_limit();
    glGenTextures(12, textures);
    for (int i = 0; i < 12; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        int width = 0, height = 0;
        const char* path = data_path(files[i]);
        unsigned char* rgb = load_jpeg(path, &width, &height);
        if (!rgb) {
            note_failure(path);
            return 0;
        }
        load_picture_texture(rgb, width, height);
        std::free(rgb);
    }
    return 1;
}

bool wide_loaded = false;

void show_picture_set(const unsigned int* textures, bool hd) {
    std::memcpy(picture_textures, textures, sizeof picture_textures);
    pictures_hd = hd;
}

} // namespace

int load_pictures() {
    pictures_hd = false;
    hd_pictures_broken = false;
    if (hd_loaded) glDeleteTextures(12, hd_pictures);
    hd_loaded = false;
    if (!load_picture_set(standard_pictures, picture_files)) return 0;
    show_picture_set(standard_pictures, false);
    return 1;
}

int load_pictures_for_lines(int lines) {
    const bool hd = lines >= viewport_large_font_lines && !hd_pictures_broken;
    if (hd == pictures_hd) return 1;
    if (!hd || hd_loaded) {
        show_picture_set(hd ? hd_pictures : standard_pictures, hd);
        return 1;
    }
    // Until the page has written the last of them the demo's own set stays.
    for (const char* file : picture_hd_files) {
        if (std::FILE* f = std::fopen(data_path(file), "rb")) {
            std::fclose(f);
        } else {
            return 1;
        }
    }
    if (load_picture_set(hd_pictures, picture_hd_files)) {
        hd_loaded = true;
        show_picture_set(hd_pictures, true);
        return 1;
    }
    // One that does not decode: the demo's own set stays, and the HD one is not tried again.
    glDeleteTextures(12, hd_pictures);
    hd_pictures_broken = true;
    return 1;
}

int pictures_are_hd() {
    return pictures_hd ? 1 : 0;
}

int load_wide_pictures() {
    if (wide_loaded) return 1;
    if (!load_picture_set(wide_picture_textures, wide_picture_files)) return 0;
    wide_loaded = true;
    return 1;
}

int load_font() {
    font_is_large = false;
    large_font_broken = false;
    if (large_font) glDeleteTextures(1, &large_font);
    large_font = 0;
    take_texture_limit();
    glGenTextures(1, &small_font);
    font_texture = small_font;
    glBindTexture(GL_TEXTURE_2D, font_texture);
    int width = 0, height = 0;
    const char* path = data_path(font_file);
    unsigned char* rgb = load_jpeg(path, &width, &height);
    if (!rgb) {
        note_failure(path);
        return 0;
    }
    const int ok = load_font_texture(rgb, width, height);
    std::free(rgb);
    if (!ok) {
        load_failed_path = path;
        load_failed_reason = "no memory for the font's texture";
    }
    return ok;
}

int load_font_for_lines(int lines) {
    const bool large = lines >= viewport_large_font_lines && !large_font_broken;
    if (large == font_is_large) return 1;
    if (!large || large_font) {
        font_texture = large ? large_font : small_font;
        font_is_large = large;
        return 1;
    }
    const char* path = data_path(viewport_large_font_file);
    int width = 0, height = 0;
    unsigned char* rgb = load_jpeg(path, &width, &height);
    // Without the large file (or the memory for it) the demo's own atlas stays. A missing file
    // costs a failed open a frame and may still arrive (the page fetches it); one that is there
    // but does not decode would cost a decode every frame.
    if (!rgb && load_jpeg_open_errno == 0) large_font_broken = true;
    if (!rgb) return 1;
    glGenTextures(1, &large_font);
    glBindTexture(GL_TEXTURE_2D, large_font);
    const int ok = load_font_texture(rgb, width, height);
    std::free(rgb);
    if (!ok) {
        glDeleteTextures(1, &large_font);
        large_font = 0;
        return 1;
    }
    font_texture = large_font;
    font_is_large = true;
    return 1;
}

int font_atlas_is_large() {
    return font_is_large ? 1 : 0;
}
