#pragma once

// Shared by the scene-graphics tests: a fresh offscreen GL context per test with the demo's
// camera, frame and depth read-back, feedback capture, small textures and JPEG fixtures.

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/offscreen.h"
#include "gfx/camera.h"

struct rgba {
    int r, g, b, a;
};

class gl_test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(offscreen_open(), 1);
        draw_frame_begin();
    }
    void TearDown() override { offscreen_close(); }

    // The colour buffer, top row first.
    void read_frame() {
        frame.resize(offscreen_bytes);
        offscreen_read(frame.data());
    }
    rgba at(int x, int y) const {
        const unsigned char* p =
            frame.data() + (static_cast<std::size_t>(y) * offscreen_width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The depth buffer, bottom row first as the GL gives it.
    std::vector<float> read_depth() const {
        std::vector<float> depth(static_cast<std::size_t>(offscreen_width) * offscreen_height);
        glReadPixels(0, 0, offscreen_width, offscreen_height, GL_DEPTH_COMPONENT, GL_FLOAT,
                     depth.data());
        return depth;
    }

    std::vector<unsigned char> frame;
};

// Where an eye-space point lands in the window under draw_frame_begin's projection, in
// pixels from the top-left corner.
struct window_point {
    double x, y;
};
inline window_point project_eye(double x, double y, double z) {
    const double ndc_x = (3.0 / 1.33) * x / -z;
    const double ndc_y = 3.0 * y / -z;
    return {(ndc_x + 1.0) * offscreen_width / 2.0, (1.0 - ndc_y) * offscreen_height / 2.0};
}

// A quad from (x0, y0) to (x1, y1) at eye depth z (the base model-view is 3 units back), in
// one flat colour, untextured, without depth test; the test's backdrop.
inline void backdrop(float r, float g, float b, float z = -10.0f, bool write_depth = false) {
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    if (write_depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    glVertex3f(-100.0f, -100.0f, z);
    glVertex3f(100.0f, -100.0f, z);
    glVertex3f(100.0f, 100.0f, z);
    glVertex3f(-100.0f, 100.0f, z);
    glEnd();
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
    glPopMatrix();
}

// A texture of one colour, bound to GL_TEXTURE_2D.
inline unsigned int solid_texture(unsigned char r, unsigned char g, unsigned char b) {
    unsigned int name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const unsigned char texels[4 * 4 * 3] = {r, g, b, r, g, b, r, g, b, r, g, b, r, g, b, r,
                                             g, b, r, g, b, r, g, b, r, g, b, r, g, b, r, g,
                                             b, r, g, b, r, g, b, r, g, b, r, g, b, r, g, b};
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    return name;
}

// What the GL's feedback mode saw: every point, line and polygon after transformation and
// clipping, with window coordinates, colours and (when asked for) texture coordinates.
struct feedback_vertex {
    float x, y, z;
    float r, g, b, a;
    float s = 0.0f, t = 0.0f;
};
struct feedback_item {
    enum kind_t { polygon, line, line_reset, point } kind;
    std::vector<feedback_vertex> vertices;
};

inline std::vector<feedback_item> capture_feedback(const std::function<void()>& draw,
                                                   bool with_texture = false) {
    static std::vector<float> buffer(1 << 22);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()),
                     with_texture ? GL_3D_COLOR_TEXTURE : GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const int count = glRenderMode(GL_RENDER);
    std::vector<feedback_item> items;
    EXPECT_GE(count, 0) << "feedback buffer overflow";
    auto vertex_at = [&](int& i) {
        feedback_vertex v{buffer[i],     buffer[i + 1], buffer[i + 2], buffer[i + 3],
                          buffer[i + 4], buffer[i + 5], buffer[i + 6]};
        i += 7;
        if (with_texture) {
            // s, t, r, q
            v.s = buffer[i];
            v.t = buffer[i + 1];
            i += 4;
        }
        return v;
    };
    for (int i = 0; i < count;) {
        const int token = static_cast<int>(buffer[i++]);
        feedback_item item{};
        int n = 0;
        switch (token) {
        case GL_POLYGON_TOKEN:
            item.kind = feedback_item::polygon;
            n = static_cast<int>(buffer[i++]);
            break;
        case GL_LINE_TOKEN:
            item.kind = feedback_item::line;
            n = 2;
            break;
        case GL_LINE_RESET_TOKEN:
            item.kind = feedback_item::line_reset;
            n = 2;
            break;
        case GL_POINT_TOKEN:
            item.kind = feedback_item::point;
            n = 1;
            break;
        case GL_PASS_THROUGH_TOKEN:
            ++i;
            continue;
        default:
            ADD_FAILURE() << "unexpected feedback token " << token;
            return items;
        }
        for (int k = 0; k < n; ++k) item.vertices.push_back(vertex_at(i));
        items.push_back(std::move(item));
    }
    return items;
}

// A temporary directory, removed with its contents at the end of the test.
class temp_dir {
  public:
    temp_dir() {
        char name[] = "/tmp/zarimo-gfx-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~temp_dir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Runs in another working directory and comes back, so that the fixed data/ paths resolve
// inside a fixture directory.
class working_dir {
  public:
    explicit working_dir(const std::string& dir) {
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    ~working_dir() { std::filesystem::current_path(old); }

  private:
    std::filesystem::path old;
};

// Writes a JPEG with the library's compressor: components 3 (RGB), 1 (grey) or 4 (CMYK).
inline bool write_jpeg(const std::string& path, const unsigned char* pixels, int width, int height,
                       int components = 3, int quality = 98) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels) +
                       static_cast<std::size_t>(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return true;
}

// An RGB image filled by colour(x, y).
inline std::vector<unsigned char>
make_rgb(int width, int height, const std::function<std::array<int, 3>(int, int)>& colour) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto c = colour(x, y);
            for (int k = 0; k < 3; ++k)
                rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k] =
                    static_cast<unsigned char>(c[k]);
        }
    }
    return rgb;
}

// The texture bound to GL_TEXTURE_2D, level 0, as tightly packed rows of `channels` bytes.
inline std::vector<unsigned char> bound_texels(int channels, int* width, int* height) {
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, height);
    std::vector<unsigned char> texels(static_cast<std::size_t>(*width) * *height * channels);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                  texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return texels;
}
