#include "common/offscreen.h"

#include <GL/osmesa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/viewport.h"

namespace {

OSMesaContext context = nullptr;
// Mesa renders into this buffer; reads go through the GL all the same. Sized to the current
// buffer, width x height x 4 bytes.
std::vector<unsigned char> colour_buffer;
int width = 0;  // of the current buffer, 0 before the first open
int height = 0; // likewise
// glReadPixels' target for offscreen_read_reduced, bottom row first.
std::vector<unsigned char> read_back;

} // namespace

int offscreen_open() {
    return offscreen_open_size(offscreen_width, offscreen_height);
}

int offscreen_open_size(int w, int h) {
    if (w < 1 || h < 1 || w > offscreen_max_side || h > offscreen_max_side) return 0;
    if (!context) {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (!context) return 0;
    }
    colour_buffer.assign(static_cast<std::size_t>(w) * h * 4, 0);
    if (!OSMesaMakeCurrent(context, colour_buffer.data(), GL_UNSIGNED_BYTE, w, h)) return 0;
    // Mesa sets the viewport only the first time a context is made current.
    if (w != width || h != height) glViewport(0, 0, w, h);
    width = w;
    height = h;
    viewport_set_lines(h);
    return 1;
}

int offscreen_current_width() {
    return width;
}

int offscreen_current_height() {
    return height;
}

void offscreen_read(unsigned char* rgba) {
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The GL reads bottom row first.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    std::vector<unsigned char> swap(row_bytes);
    for (int y = 0; y < height / 2; ++y) {
        unsigned char* top = rgba + row_bytes * y;
        unsigned char* bottom = rgba + row_bytes * (height - 1 - y);
        std::memcpy(swap.data(), top, row_bytes);
        std::memcpy(top, bottom, row_bytes);
        std::memcpy(bottom, swap.data(), row_bytes);
    }
}

void offscreen_read_reduced(unsigned char* rgb, std::size_t stride, int factor) {
    glFinish();
    read_back.resize(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, read_back.data());
    const int out_w = width / factor, out_h = height / factor;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    if (factor == 1) {
        // Each frame of a capture at the demo's own size comes this way: drop alpha only.
        for (int y = 0; y < out_h; ++y) {
            const unsigned char* src = read_back.data() + row_bytes * (height - 1 - y);
            unsigned char* out = rgb + stride * y;
            for (int x = 0; x < out_w; ++x, src += 4, out += 3) {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
            }
        }
        return;
    }
    const std::uint32_t area = static_cast<std::uint32_t>(factor) * factor;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(out_w) * 3);
    for (int y = 0; y < out_h; ++y) {
        // Output row y (from the top) is made of the GL's rows counted from the bottom.
        const int first = height - (y + 1) * factor;
        std::fill(sums.begin(), sums.end(), 0u);
        for (int r = 0; r < factor; ++r) {
            const unsigned char* src = read_back.data() + row_bytes * (first + r);
            for (int x = 0; x < out_w; ++x)
                for (int s = 0; s < factor; ++s, src += 4) {
                    sums[x * 3] += src[0];
                    sums[x * 3 + 1] += src[1];
                    sums[x * 3 + 2] += src[2];
                }
        }
        unsigned char* out = rgb + stride * y;
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = static_cast<unsigned char>((sums[i] + area / 2) / area);
    }
}

void offscreen_close() {
    if (!context) return;
    // Unbinding first lets Mesa free the framebuffer it made for the buffer.
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(context);
    context = nullptr;
    width = height = 0;
    viewport_set_lines(offscreen_height);
}
