#include "common/scene_textures.h"

#include <GL/gl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/images.h"

namespace {

// 5 x 7 glyphs, one byte a row, bit 4 the leftmost pixel: a to z, then 0 to 9 (the atlas's
// cell order).
constexpr std::array<std::array<std::uint8_t, 7>, 36> glyphs = {{
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}, // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}, // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}, // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, // f
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}, // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}, // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}, // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}, // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}, // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}, // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}, // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}, // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}, // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}, // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, // z
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 9
}};

struct rgb_image {
    int width, height;
    std::vector<unsigned char> pixels;

    rgb_image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {}
    void set(int x, int y, std::array<int, 3> c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        unsigned char* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(c[k]);
    }
    // Glyph `cell` with its top-left corner at (x, y), each font pixel scale x scale.
    void glyph(int cell, int x, int y, int scale, std::array<int, 3> c) {
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (glyphs[cell][row] & (0x10 >> column))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            set(x + column * scale + dx, y + row * scale + dy, c);
    }
};

// Twelve easily told apart colour pairs.
constexpr std::array<std::array<int, 3>, 12> card_colours = {{
    {220, 60, 40},
    {230, 150, 30},
    {220, 210, 40},
    {120, 200, 50},
    {40, 170, 80},
    {40, 190, 180},
    {50, 130, 220},
    {70, 70, 200},
    {140, 70, 200},
    {200, 70, 170},
    {150, 110, 70},
    {150, 150, 150},
}};

bool data_complete(const std::string& dir) {
    for (const char* name : picture_files) {
        if (access((dir + "/" + name).c_str(), R_OK) != 0) return false;
    }
    return access((dir + "/" + font_file).c_str(), R_OK) == 0;
}

} // namespace

void scene_textures_stand_in_pictures() {
    if (picture_textures[0] == 0) glGenTextures(12, picture_textures);
    for (int i = 0; i < 12; ++i) {
        rgb_image card(256, 192);
        const auto light = card_colours[i];
        const std::array<int, 3> dark = {light[0] / 3, light[1] / 3, light[2] / 3};
        for (int y = 0; y < card.height; ++y)
            for (int x = 0; x < card.width; ++x)
                card.set(x, y, ((x / 32 + y / 32) % 2) ? dark : light);
        // A white band along the top edge, and the index in the top-left corner.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < card.width; ++x) card.set(x, y, {255, 255, 255});
        const int tens = i / 10, ones = i % 10;
        int x = 12;
        if (tens) {
            card.glyph(26 + tens, x, 16, 6, {255, 255, 255});
            x += 36;
        }
        card.glyph(26 + ones, x, 16, 6, {255, 255, 255});
        glBindTexture(GL_TEXTURE_2D, picture_textures[i]);
        load_picture_texture(card.pixels.data(), card.width, card.height);
    }
}

void scene_textures_stand_in_font() {
    if (font_texture == 0) glGenTextures(1, &font_texture);
    // 32 x 32 cells with the glyph (10 x 14) in the middle: the text advances by 0.4 of a cell,
    // so a letter must stay within the middle 13 pixels. The renderer samples each cell a
    // hundredth of the atlas (2 pixels) low, so the glyph sits that much lower too.
    rgb_image atlas(192, 192);
    for (int cell = 0; cell < 36; ++cell)
        atlas.glyph(cell, (cell % 6) * 32 + 11, (cell / 6) * 32 + 11, 2, {255, 255, 255});
    glBindTexture(GL_TEXTURE_2D, font_texture);
    load_font_texture(atlas.pixels.data(), atlas.width, atlas.height);
}

bool scene_textures_load(const char* source_dir) {
    if (data_complete(source_dir) && chdir(source_dir) == 0 && load_pictures() && load_font())
        return true;
    scene_textures_stand_in_pictures();
    scene_textures_stand_in_font();
    return false;
}
