#include "common/jpeg_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, which it extends.
#include <jerror.h>

#include "common/output_file.h"

namespace {

std::string last_error;

int fail(const std::string& path, const char* reason) {
    last_error = path + ": " + reason;
    return 0;
}

// The library's fatal errors, and for reading its warnings, jump back to the function that
// started the work instead of ending the process.
struct error_trap {
    jpeg_error_mgr mgr; // first: the library hands back &mgr as the whole record
    std::jmp_buf jump;
    int saved_errno; // errno when the library gave up: why a read or write failed
    std::FILE* in;   // decoding: the file read, to tell a failed read from its end; else null
};

[[noreturn]] void trap_error(j_common_ptr c) {
    error_trap* t = reinterpret_cast<error_trap*>(c->err);
    t->saved_errno = errno;
    std::longjmp(t->jump, 1);
}

// Level -1 is a warning (corrupt data, an early end), which fails a read; the others are trace
// messages, which stay silent.
void trap_message(j_common_ptr c, int level) {
    if (level < 0 && reinterpret_cast<error_trap*>(c->err)->in) trap_error(c);
}

void install_trap(error_trap& t, std::FILE* in) {
    jpeg_std_error(&t.mgr);
    t.mgr.error_exit = trap_error;
    t.mgr.emit_message = trap_message;
    t.saved_errno = 0;
    t.in = in;
}

// The library's text for the error it stopped on. A failed write, or a failed read that the
// library takes for the end of the file, says what the system said.
void describe(j_common_ptr c, const error_trap& t, char* message) {
    const bool read_failed = t.in && std::ferror(t.in);
    if (read_failed || (c->err->msg_code == JERR_FILE_WRITE && t.saved_errno != 0)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s",
                      std::strerror(t.saved_errno != 0 ? t.saved_errno : EIO));
        return;
    }
    (*c->err->format_message)(c, message);
}

// Only records without destructors live across the setjmp here; the caller owns the buffer.
int decode(std::FILE* f, std::vector<std::uint8_t>& rgb, int& width, int& height, char* message) {
    jpeg_decompress_struct d{};
    error_trap trap{};
    install_trap(trap, f);
    d.err = &trap.mgr;
    if (setjmp(trap.jump)) {
        describe(reinterpret_cast<j_common_ptr>(&d), trap, message);
        jpeg_destroy_decompress(&d);
        return 0;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    if (d.image_width > static_cast<JDIMENSION>(jpeg_max_side) ||
        d.image_height > static_cast<JDIMENSION>(jpeg_max_side)) {
        std::snprintf(message, JMSG_LENGTH_MAX,
                      "%u x %u pixels, larger than the %d x %d the tools take as a texture",
                      d.image_width, d.image_height, jpeg_max_side, jpeg_max_side);
        jpeg_destroy_decompress(&d);
        return 0;
    }
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    const std::size_t stride = static_cast<std::size_t>(d.output_width) * 3;
    rgb.assign(stride * d.output_height, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &rgb[static_cast<std::size_t>(d.output_scanline) * stride];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    width = static_cast<int>(d.output_width);
    height = static_cast<int>(d.output_height);
    jpeg_destroy_decompress(&d);
    return 1;
}

int encode(std::FILE* f, const std::vector<std::uint8_t>& rgb, int width, int height, int quality,
           char* message) {
    jpeg_compress_struct c{};
    error_trap trap{};
    install_trap(trap, nullptr);
    c.err = &trap.mgr;
    if (setjmp(trap.jump)) {
        describe(reinterpret_cast<j_common_ptr>(&c), trap, message);
        jpeg_destroy_compress(&c);
        return 0;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    c.dct_method = JDCT_ISLOW;
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(c.next_scanline) * stride]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return 1;
}

} // namespace

int read_jpeg(const std::string& path, std::vector<std::uint8_t>& rgb, int& width, int& height) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(path, std::strerror(errno));
    char message[JMSG_LENGTH_MAX] = "";
    const int ok = decode(f, rgb, width, height, message);
    std::fclose(f);
    return ok ? 1 : fail(path, message);
}

int write_jpeg(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height,
               int quality) {
    if (width <= 0 || height <= 0 ||
        rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return fail(path, "the image has fewer pixels than its size");
    output_file out;
    if (!output_open(out, path.c_str())) {
        last_error = output_error();
        return 0;
    }
    char message[JMSG_LENGTH_MAX] = "";
    if (!encode(out.file, rgb, width, height, quality, message)) {
        output_abandon(out);
        return fail(path, message);
    }
    if (!output_commit(out)) {
        last_error = output_error();
        return 0;
    }
    return 1;
}

const char* jpeg_error() {
    return last_error.c_str();
}
