// The capture's frames mode of the offscreen context: reduction on the GL side, two frames in
// flight, multisampling. Pictures are written pixel by pixel with glDrawPixels, so that the
// expected frames follow from the pixels alone.

#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/offscreen.h"

namespace {

// width x height RGBA pixels, top row first, from a fixed seed.
std::vector<unsigned char> noise(int width, int height, unsigned seed) {
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
    for (unsigned char& v : rgba) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<unsigned char>(seed >> 23);
    }
    return rgba;
}

// Puts rgba (top row first) into the whole buffer being drawn.
void put(const std::vector<unsigned char>& rgba, int width, int height) {
    std::vector<unsigned char> gl_rows(rgba.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(&rgba[row * y], row, &gl_rows[row * (height - 1 - y)]);
    glWindowPos2i(0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, gl_rows.data());
}

// The mean of each factor x factor block, rounded, as RGB rows top first.
std::vector<unsigned char> box(const std::vector<unsigned char>& rgba, int width, int height,
                               int factor) {
    const int w = width / factor, h = height / factor;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum += rgba[((static_cast<std::size_t>(y) * factor + dy) * width +
                                     x * factor + dx) *
                                        4 +
                                    c];
                rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<unsigned char>((sum + factor * factor / 2) / (factor * factor));
            }
    return rgb;
}

int largest_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? most : 999;
}

// Every factor gives the mean of its blocks, up to rounding at each 2:1 step: noise, where a
// nearest-pixel pick would be far off. At factor 1 the frame is the picture itself.
TEST(OffscreenFrames, reduction_is_the_mean_of_each_block) {
    constexpr int w = 24, h = 18;
    for (int factor : {1, 2, 4, 8}) {
        SCOPED_TRACE(factor);
        ASSERT_EQ(offscreen_open_frames(w, h, factor, 0), 1);
        const std::vector<unsigned char> picture = noise(w * factor, h * factor, factor);
        put(picture, w * factor, h * factor);
        ASSERT_EQ(offscreen_frame_end(), 1);
        // Rows 3 bytes wider than the frame: the bytes between are not touched.
        constexpr std::size_t stride = w * 3 + 3;
        std::vector<unsigned char> out(stride * h, 7);
        ASSERT_EQ(offscreen_frame_read(out.data(), stride), 1);
        std::vector<unsigned char> frame;
        for (int y = 0; y < h; ++y) {
            frame.insert(frame.end(), &out[stride * y], &out[stride * y + w * 3]);
            EXPECT_EQ(out[stride * y + w * 3], 7);
        }
        const int steps = factor == 8 ? 3 : factor / 2;
        EXPECT_LE(largest_difference(frame, box(picture, w * factor, h * factor, factor)), steps);
        if (factor == 1) {
            EXPECT_EQ(frame, box(picture, w, h, 1));
        }
    }
    offscreen_close();
}

// Two frames can wait: they come out oldest first, each with its own picture, while the drawing
// goes on into the buffer of the next; a third has to wait for a read.
TEST(OffscreenFrames, two_frames_in_flight_come_out_in_order) {
    constexpr int w = 16, h = 12;
    ASSERT_EQ(offscreen_open_frames(w, h, 2, 0), 1);
    std::vector<std::vector<unsigned char>> pictures;
    std::vector<unsigned char> frame(w * h * 3);
    auto read_and_check = [&](std::size_t index) {
        ASSERT_EQ(offscreen_frame_read(frame.data(), w * 3), 1);
        EXPECT_LE(largest_difference(frame, box(pictures[index], w * 2, h * 2, 2)), 1) << index;
    };
    for (unsigned i = 0; i < 5; ++i) {
        pictures.push_back(noise(w * 2, h * 2, 100 + i));
        put(pictures.back(), w * 2, h * 2);
        ASSERT_EQ(offscreen_frame_end(), 1);
        if (i == 0) continue;
        EXPECT_EQ(offscreen_frames_pending(), 2);
        EXPECT_EQ(offscreen_frame_end(), 0) << "a third frame";
        read_and_check(i - 1);
    }
    read_and_check(4);
    EXPECT_EQ(offscreen_frames_pending(), 0);
    EXPECT_EQ(offscreen_frame_read(frame.data(), w * 3), 0);
    offscreen_close();
}

// Drawn with the context's ordinary GL: a triangle over half the frame, diagonal.
std::vector<unsigned char> diagonal_frame(int msaa) {
    constexpr int w = 32, h = 32;
    EXPECT_EQ(offscreen_open_frames(w, h, 1, msaa), 1);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_TRIANGLES);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glVertex2f(1.0f, 0.9f);
    glEnd();
    EXPECT_EQ(offscreen_frame_end(), 1);
    std::vector<unsigned char> frame(w * h * 3);
    EXPECT_EQ(offscreen_frame_read(frame.data(), w * 3), 1);
    return frame;
}

// 4 samples a pixel give the edge grey steps; one sample gives black and white only. Opening
// the frames again with the other choice keeps the context working.
TEST(OffscreenFrames, multisampling_smooths_edges) {
    auto greys = [](const std::vector<unsigned char>& frame) {
        int count = 0;
        for (unsigned char v : frame) count += v != 0 && v != 255;
        return count;
    };
    EXPECT_EQ(greys(diagonal_frame(0)), 0);
    EXPECT_GT(greys(diagonal_frame(offscreen_max_msaa)), 3 * 20);
    EXPECT_EQ(greys(diagonal_frame(0)), 0);
    offscreen_close();
}

TEST(OffscreenFrames, refuses_what_it_cannot_do_and_leaves_the_mode_on_request) {
    EXPECT_EQ(offscreen_open_frames(16, 16, 3, 0), 0);
    EXPECT_EQ(offscreen_open_frames(16, 16, 2, offscreen_max_msaa), 0);
    EXPECT_EQ(offscreen_open_frames(16, 16, 1, 2), 0);
    EXPECT_EQ(offscreen_open_frames(offscreen_max_side / 2 + 1, 16, 2, 0), 0);
    EXPECT_EQ(offscreen_open_frames(0, 16, 1, 0), 0);
    EXPECT_EQ(offscreen_frame_end(), 0);
    EXPECT_EQ(offscreen_frames_pending(), 0);

    // Back to the context's own buffer: drawing and reading work as before.
    ASSERT_EQ(offscreen_open_frames(8, 8, 2, 0), 1);
    ASSERT_EQ(offscreen_open_size(8, 8), 1);
    EXPECT_EQ(offscreen_frame_end(), 0);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 8);
    const std::vector<unsigned char> picture = noise(8, 8, 5);
    put(picture, 8, 8);
    std::vector<unsigned char> rgba(8 * 8 * 4);
    offscreen_read(rgba.data());
    EXPECT_EQ(rgba, picture);
    offscreen_close();
}

} // namespace
