// The browser build's GL layer (src/gfx/gl_web.cpp), compiled natively: every scene-graphics
// function drawn through it, with its gathered draws, its own matrices, its lines as quads and
// its polygon offset, must give the frame that plain GL gives (gfxshot's, from the same
// sources built without the layer). Compared by 16 x 16 blocks, so that a figure drawn wrong
// in one part of the frame (a quad strip taken apart the wrong way, a lost offset, a draw
// with the previous draw's texture) fails, while its lines drawn as quads and its rounding
// pass (at most about 11 levels in a block). At twice the lines the layer's frame, averaged
// down 2 x 2, must give its own frame at 640 x 480: outlines as wide in proportion to the
// picture's height.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/png.h"
#include "common/process.h"
#include "common/scratch_dir.h"
#include "gfx/camera.h"
#include "gfx/figures.h"
#include "gfx/images.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx/text.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
}

namespace {

constexpr int width = 640, height = 480, block = 16;

struct layer_frame {
    const char* function; // gfxshot's name for it
    float t;
    std::vector<std::string> args;
    std::function<void()> draw;
};

const layer_frame frames[] = {
    {"picture_ball", 3.0f, {}, [] { draw_picture_ball(3.0f); }},
    {"shards", 2.5f, {}, [] { draw_shards(2.5f, 1.0f); }},
    {"text", 1.0f, {"zarimo 42"}, [] { draw_text("zarimo 42", 1.0f); }},
    {"picture", 2.0f, {"5"}, [] { draw_picture(2.0f, 5, 0.0f); }},
    {"swirl", 1.5f, {}, [] { draw_swirl(1.5f, 10, 0.2f); }},
    {"ring_tube", 2.0f, {}, [] { draw_ring_tube(2.0f); }},
    {"star_rings", 1.0f, {}, [] { draw_star_rings(1.0f, 3, 1); }},
    {"star_grid", 1.0f, {}, [] { draw_star_grid(1.0f, 2, 2); }},
    {"spiral", 2.0f, {}, [] { draw_spiral(2.0f); }},
    {"iris",
     1.0f,
     {"0.8"},
     [] {
         draw_picture(1.0f, 0, 0.0f);
         draw_iris(0.8f);
     }},
};

// The largest mean difference of one block, and the mean over the frame, in levels.
struct difference {
    double worst_block = 0.0;
    double mean = 0.0;
};

difference compare(const std::vector<unsigned char>& rgba_bottom_up, const png_pixels& want) {
    difference d;
    double total = 0.0;
    for (int by = 0; by < height / block; ++by) {
        for (int bx = 0; bx < width / block; ++bx) {
            double sum = 0.0;
            for (int y = by * block; y < (by + 1) * block; ++y) {
                for (int x = bx * block; x < (bx + 1) * block; ++x) {
                    const unsigned char* a = &rgba_bottom_up[((height - 1 - y) * width + x) * 4];
                    const unsigned char* b =
                        &want.data[(y * want.width + x) * static_cast<std::size_t>(want.channels)];
                    for (int c = 0; c < 3; ++c) sum += std::abs(int(a[c]) - int(b[c]));
                }
            }
            const double mean = sum / (block * block * 3);
            d.worst_block = std::max(d.worst_block, mean);
            total += mean;
        }
    }
    d.mean = total / ((width / block) * (height / block));
    return d;
}

// What gfxshot does around the function, here through the layer, at w x h.
void draw_through_layer(const layer_frame& f, int w = width, int h = height) {
    zgl_begin_frame(w, h);
    draw_frame_begin();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    f.draw();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    zgl_flush();
    glFinish();
}

// The outlined functions, drawn through the layer into the current context at w x h.
std::vector<unsigned char> draw_layer_at(int w, int h, const layer_frame& f) {
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    if (!OSMesaMakeCurrent(OSMesaGetCurrentContext(), out.data(), GL_UNSIGNED_BYTE, w, h))
        return {};
    draw_through_layer(f, w, h);
    return out;
}

class GlLayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height))
            return;
        // The pictures and the font from data/, as gfxshot loads them.
        if (chdir(ZARIMO_SOURCE_DIR) != 0) return;
        ready = load_pictures() && load_font();
    }
    static void TearDownTestSuite() {
        if (context) OSMesaDestroyContext(context);
    }
    void SetUp() override { ASSERT_TRUE(ready) << "no offscreen GL context or no data/"; }
    static inline OSMesaContext context = nullptr;
    static inline std::vector<unsigned char> pixels;
    static inline bool ready = false;
};

TEST_F(GlLayer, every_function_draws_as_plain_gl_does) {
    scratch_dir dir("gl-layer");
    for (const layer_frame& f : frames) {
        SCOPED_TRACE(f.function);
        const std::string want_path = dir.file(std::string(f.function) + ".png");
        std::vector<std::string> argv = {GFXSHOT_BINARY, f.function, std::to_string(f.t),
                                         want_path};
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        argv.insert(argv.end(), {"--root", ZARIMO_SOURCE_DIR});
        const process_result r = run_process(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        png_pixels want;
        ASSERT_TRUE(read_png(want_path.c_str(), &want));
        ASSERT_EQ(want.width, width);
        ASSERT_EQ(want.height, height);

        draw_through_layer(f);
        const difference d = compare(pixels, want);
        std::printf("%-13s worst block %5.2f, frame %5.2f levels\n", f.function, d.worst_block,
                    d.mean);
        EXPECT_LT(d.worst_block, 16.0);
        EXPECT_LT(d.mean, 2.0);
    }
}

TEST_F(GlLayer, outlines_follow_the_lines_at_twice_the_size) {
    for (const layer_frame& f : frames) {
        const std::string name = f.function;
        // Not the ring tube: above 480 lines it has more segments, so its larger frame is rounder.
        if (name != "shards" && name != "star_rings" && name != "spiral") continue;
        SCOPED_TRACE(f.function);
        const std::vector<unsigned char> small = draw_layer_at(width, height, f);
        const std::vector<unsigned char> large = draw_layer_at(2 * width, 2 * height, f);
        ASSERT_FALSE(small.empty() || large.empty()) << "no 1280 x 960 buffer";
        // The large frame averaged down, as a 640 x 480 picture top-down for compare().
        png_pixels down;
        down.width = width;
        down.height = height;
        down.channels = 4;
        down.data.resize(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum +=
                                large[((2 * (height - 1 - y) + dy) * 2 * width + 2 * x + dx) * 4 +
                                      static_cast<std::size_t>(c)];
                    down.data[(static_cast<std::size_t>(y) * width + x) * 4 +
                              static_cast<std::size_t>(c)] = static_cast<unsigned char>(sum / 4);
                }
            }
        }
        const difference d = compare(small, down);
        std::printf("%-13s at 1280 x 960, averaged down: worst block %5.2f, frame %5.2f levels\n",
                    f.function, d.worst_block, d.mean);
        EXPECT_LT(d.worst_block, 16.0);
        EXPECT_LT(d.mean, 2.0);
    }
    // Back to the context's own buffer for any test after this one.
    ASSERT_TRUE(OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height));
    glViewport(0, 0, width, height);
}

} // namespace
