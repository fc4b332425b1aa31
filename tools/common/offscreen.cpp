#include "common/offscreen.h"

#include <GL/osmesa.h>

#include <cstring>

namespace {

OSMesaContext context = nullptr;
// Mesa renders into this buffer; reads go through the GL all the same.
unsigned char colour_buffer[offscreen_bytes];

} // namespace

int offscreen_open() {
    if (!context) {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (!context) return 0;
    }
    if (!OSMesaMakeCurrent(context, colour_buffer, GL_UNSIGNED_BYTE, offscreen_width,
                           offscreen_height))
        return 0;
    return 1;
}

void offscreen_read(unsigned char* rgba) {
    glFinish();
    // Rows of 640 x 4 bytes need no pack alignment of their own.
    glReadPixels(0, 0, offscreen_width, offscreen_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The GL reads bottom row first.
    constexpr std::size_t row_bytes = static_cast<std::size_t>(offscreen_width) * 4;
    unsigned char swap[row_bytes];
    for (int y = 0; y < offscreen_height / 2; ++y) {
        unsigned char* top = rgba + row_bytes * y;
        unsigned char* bottom = rgba + row_bytes * (offscreen_height - 1 - y);
        std::memcpy(swap, top, row_bytes);
        std::memcpy(top, bottom, row_bytes);
        std::memcpy(bottom, swap, row_bytes);
    }
}

void offscreen_close() {
    if (!context) return;
    // Unbinding first lets Mesa free the framebuffer it made for the buffer.
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(context);
    context = nullptr;
}
