#include "common/offscreen.h"

// The framebuffer object, blit and sync entry points are exported by Mesa's library as well.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/osmesa.h>
// osmesa.h brings in gl.h; glext.h adds the newer entry points.
#include <GL/glext.h>

#include <algorithm>
#include <array>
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

// A framebuffer object with a colour renderbuffer and, for drawing, a depth one.
struct frame_target {
    GLuint fbo = 0, colour = 0, depth = 0;
    int width = 0, height = 0;
};

// offscreen_open_frames' buffers: the frames are drawn into draw, halved through steps (the
// sizes between, for factors 4 and 8) and land in one of two outputs, which the reads copy.
// Without multisampling draw is the context's own buffer (framebuffer 0), so that every
// rendered pixel is what offscreen_open_size at that size gives; a framebuffer object would
// put a few edge pixels on the other side of the rasteriser's tie rule.
struct frame_pipeline {
    bool active = false;
    frame_target draw;
    std::array<frame_target, 2> steps;
    int step_count = 0;
    std::array<frame_target, 2> outputs;
    std::array<GLsync, 2> done = {}; // set when each output's frame is complete
    int next = 0;                    // the output the next ended frame goes into
    int pending = 0;                 // ended frames not yet read
    GLenum filter = GL_NEAREST;      // of the last step into an output
    std::vector<unsigned char> rgba; // glReadPixels' target, bottom row first
};
frame_pipeline frames;

void delete_target(frame_target& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.colour) glDeleteRenderbuffers(1, &t.colour);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    t = frame_target{};
}

GLuint make_renderbuffer(GLenum format, int w, int h, int samples, GLenum attachment) {
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, rb);
    return rb;
}

// False when the GL refuses it (out of memory, or too large).
bool make_target(frame_target& t, int w, int h, int samples, bool with_depth) {
    while (glGetError() != GL_NO_ERROR) {
    }
    t.width = w;
    t.height = h;
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    t.colour = make_renderbuffer(GL_RGBA8, w, h, samples, GL_COLOR_ATTACHMENT0);
    // As deep as the context's own depth buffer.
    if (with_depth)
        t.depth = make_renderbuffer(GL_DEPTH_COMPONENT24, w, h, samples, GL_DEPTH_ATTACHMENT);
    return glGetError() == GL_NO_ERROR &&
           glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Back to drawing into the context's own buffer.
void drop_frames() {
    if (!frames.active) return;
    for (GLsync& s : frames.done)
        if (s) glDeleteSync(s);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    delete_target(frames.draw);
    for (frame_target& t : frames.steps) delete_target(t);
    for (frame_target& t : frames.outputs) delete_target(t);
    frames = frame_pipeline{};
}

bool make_frames(int w, int h, int factor, int msaa) {
    frames.active = true;
    if (msaa) {
        if (!make_target(frames.draw, w, h, msaa, true)) return false;
    } else {
        frames.draw.width = w * factor;
        frames.draw.height = h * factor;
    }
    frames.step_count = 0;
    for (int f = factor / 2; f > 1; f /= 2)
        if (!make_target(frames.steps[frames.step_count++], w * f, h * f, 0, false)) return false;
    for (frame_target& t : frames.outputs)
        if (!make_target(t, w, h, 0, false)) return false;
    // A 2:1 linear step samples between four pixels with equal weights; the copy out of a
    // multisampled or same-size buffer takes each pixel as it is.
    frames.filter = factor > 1 ? GL_LINEAR : GL_NEAREST;
    frames.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, frames.draw.fbo);
    glViewport(0, 0, frames.draw.width, frames.draw.height);
    return true;
}

void blit(const frame_target& from, const frame_target& to, GLenum filter) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.fbo);
    glBlitFramebuffer(0, 0, from.width, from.height, 0, 0, to.width, to.height, GL_COLOR_BUFFER_BIT,
                      filter);
}

} // namespace

int offscreen_open() {
    return offscreen_open_size(offscreen_width, offscreen_height);
}

int offscreen_open_size(int w, int h) {
    if (w < 1 || h < 1 || w > offscreen_max_side || h > offscreen_max_side) return 0;
    if (frames.active) {
        drop_frames();
        width = height = 0; // the viewport was the frames' own
    }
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

int offscreen_open_frames(int w, int h, int factor, int msaa) {
    if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return 0;
    if ((msaa != 0 && msaa != offscreen_max_msaa) || (msaa && factor != 1)) return 0;
    if (w < 1 || h < 1 || w > offscreen_max_side / factor || h > offscreen_max_side / factor)
        return 0;
    if (!offscreen_open_size(w * factor, h * factor)) return 0;
    if (!make_frames(w, h, factor, msaa)) {
        drop_frames();
        width = height = 0;
        (void)offscreen_open_size(w * factor, h * factor);
        return 0;
    }
    viewport_set_lines(frames.draw.height);
    return 1;
}

int offscreen_frame_end() {
    if (!frames.active || frames.pending == 2) return 0;
    // The steps are whole-buffer copies; a scissor left on would cut them.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    const frame_target* from = &frames.draw;
    for (int i = 0; i < frames.step_count; ++i) {
        blit(*from, frames.steps[i], GL_LINEAR);
        from = &frames.steps[i];
    }
    blit(*from, frames.outputs[frames.next], frames.filter);
    // The fence also sends the frame to Mesa's threads; the next one is drawn meanwhile.
    // (glFlush would copy the context's buffer out to memory, and wait for it.)
    frames.done[frames.next] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, frames.draw.fbo);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    frames.next ^= 1;
    ++frames.pending;
    return 1;
}

int offscreen_frames_pending() {
    return frames.pending;
}

int offscreen_frame_read(unsigned char* rgb, std::size_t stride) {
    if (!frames.active || frames.pending == 0) return 0;
    const int slot = (frames.next + frames.pending) % 2; // the older one
    // Waiting on this frame's own fence, not glFinish, leaves the newer one rendering.
    while (glClientWaitSync(frames.done[slot], 0, 1000000000) == GL_TIMEOUT_EXPIRED) {
    }
    glDeleteSync(frames.done[slot]);
    frames.done[slot] = nullptr;
    --frames.pending;
    const frame_target& t = frames.outputs[slot];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, frames.rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frames.draw.fbo);
    // The GL reads bottom row first; the alpha goes.
    const std::size_t row_bytes = static_cast<std::size_t>(t.width) * 4;
    for (int y = 0; y < t.height; ++y) {
        const unsigned char* src = frames.rgba.data() + row_bytes * (t.height - 1 - y);
        unsigned char* out = rgb + stride * y;
        for (int x = 0; x < t.width; ++x, src += 4, out += 3) {
            out[0] = src[0];
            out[1] = src[1];
            out[2] = src[2];
        }
    }
    return 1;
}

void offscreen_close() {
    if (!context) return;
    drop_frames();
    // Unbinding first lets Mesa free the framebuffer it made for the buffer.
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(context);
    context = nullptr;
    width = height = 0;
    viewport_set_lines(offscreen_height);
}
