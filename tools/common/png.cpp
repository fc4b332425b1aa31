/*
 * Writes and reads 8-bit images through libpng's simplified API, in which one png_image carries
 * the size, format and error text. Writing opens an output_file, encodes into its stream, then
 * commits or abandons it. A failed write leaves its text in one string shared by all callers,
 * which reading never touches.
 */
#include "common/png.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/output_file.h"

namespace {

std::string last_error;

int fail(const std::string& message) {
    last_error = message;
    return 0;
}

} // namespace

int write_png(const char* path, const unsigned char* pixels, int width, int height, int channels) {
    if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return fail(std::string(path) + ": bad image arguments");
    output_file out;
    if (!output_open(out, path)) return fail(output_error());
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // Frames are written by the thousand; size matters less than time.
    image.flags = PNG_IMAGE_FLAG_FAST;
    // Written to our own stream: the file-name variant removes its path when a write fails,
    // which may be a device or the target of a link.
    errno = 0;
    const int encoded =
        png_image_write_to_stdio(&image, out.file, 0, pixels, width * channels, nullptr);
    // Both are copied before the cleanup below, which may change them. errno was zeroed before
    // encoding, so a nonzero value was set during it and gives the reason; at zero, libpng's
    // message does.
    const int error = errno;
    const std::string message = image.message;
    png_image_free(&image);
    if (!encoded) {
        output_abandon(out);
        return fail(std::string(path) + ": " + (error ? std::strerror(error) : message.c_str()));
    }
    if (!output_commit(out)) return fail(output_error());
    return 1;
}

const char* png_write_error() {
    return last_error.c_str();
}

int read_png(const char* path, png_pixels* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Set before PNG_IMAGE_SIZE, which sizes the buffer from it: 10 x 4 pixels take 120 bytes as
    // RGB and 160 as RGBA.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> data(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) {
        png_image_free(&image);
        return 0;
    }
    // Filled in only after a full decode, so a failed read leaves the caller's struct as it was.
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->channels = alpha ? 4 : 3;
    out->data = std::move(data);
    return 1;
}
