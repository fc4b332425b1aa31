// The offscreen context and the PNG files that the tests and tools share.

#include "common/png.h"
#include "gfx_support.h"

namespace {

TEST(Offscreen, ReadsTopRowFirst) {
    ASSERT_EQ(offscreen_open(), 1);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The upper half of the view in red.
    glColor3f(1.0f, 0.0f, 0.0f);
    glRectf(-1.0f, 0.0f, 1.0f, 1.0f);
    std::vector<unsigned char> rgba(offscreen_bytes);
    offscreen_read(rgba.data());
    const std::size_t row = offscreen_width * 4;
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ(rgba[row * (offscreen_height / 2 - 1)], 255);
    EXPECT_EQ(rgba[row * (offscreen_height / 2)], 0);
    EXPECT_EQ(rgba[row * (offscreen_height - 1) + 2], 255);

    // Opening again keeps the context and its state; closing starts afresh.
    ASSERT_EQ(offscreen_open(), 1);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[2], 1.0f);
    offscreen_close();
    ASSERT_EQ(offscreen_open(), 1);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[2], 0.0f);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], offscreen_width);
    EXPECT_EQ(viewport[3], offscreen_height);
    offscreen_close();
    offscreen_close();
}

TEST(Png, RoundTripsRgbAndRgba) {
    temp_dir dir;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        constexpr int width = 7, height = 5;
        std::vector<unsigned char> pixels(width * height * channels);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 37 + 11);
        const std::string path = dir.file("image" + std::to_string(channels) + ".png");
        ASSERT_EQ(write_png(path.c_str(), pixels.data(), width, height, channels), 1);
        png_pixels back;
        ASSERT_EQ(read_png(path.c_str(), &back), 1);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.data, pixels);
    }
}

TEST(Png, RefusesWhatItCannotDo) {
    temp_dir dir;
    const unsigned char pixel[4] = {1, 2, 3, 4};
    const std::string path = dir.file("x.png");
    EXPECT_EQ(write_png(path.c_str(), pixel, 1, 1, 2), 0);
    EXPECT_EQ(write_png(path.c_str(), pixel, 0, 1, 3), 0);
    EXPECT_EQ(write_png(path.c_str(), nullptr, 1, 1, 3), 0);
    EXPECT_EQ(write_png(dir.file("no/such/dir.png").c_str(), pixel, 1, 1, 3), 0);

    png_pixels out;
    EXPECT_EQ(read_png(dir.file("absent.png").c_str(), &out), 0);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a png", file);
    std::fclose(file);
    EXPECT_EQ(read_png(path.c_str(), &out), 0);
    EXPECT_EQ(out.width, 0);
}

} // namespace
