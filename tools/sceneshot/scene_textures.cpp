/*
 * Fills the shared picture and font textures either from files on disk or from pixels computed
 * here, and tells the caller which. scene_textures_load asks data_complete whether the files are
 * readable and only then changes directory and runs the loaders; a failure at any step leads to
 * make_pictures and make_font instead. Those two build RGB bytes in memory, create the texture
 * names and hand the pixels to the upload functions, so a GL context must be current.
 */
#include "sceneshot/scene_textures.h"

#include <GL/gl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "gfx/images.h"

namespace {

// 5 x 7 glyphs, one byte a row, bit 4 leftmost; in the atlas's cell order a-z, 0-9.
constexpr std::array<std::array<std::uint8_t, 7>, 36> glyph_rows = {{
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // a
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, // b
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, // c
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, // d
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, // e
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, // f
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, // g
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // h
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // i
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, // j
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, // k
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, // l
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, // m
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, // n
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // o
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, // p
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, // q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, // r
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, // s
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, // t
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // u
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, // v
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, // w
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, // x
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}, // y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, // z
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

constexpr int cell = 64; // pixels per atlas cell
constexpr int dot = 5;   // pixels per glyph dot
// Six cells a side hold the 36 glyphs exactly, giving 384 x 384 pixels. An RGB row is then 1152
// bytes, a multiple of four, which suits GL's default unpack alignment without padding.
constexpr int atlas = cell * 6;

void make_font() {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(atlas) * atlas * 3, 0);
    // Glyph centred in its cell, as the quad is centred on the letter's position.
    constexpr int left = (cell - 5 * dot) / 2;
    // The glyph covers 25 x 35 pixels, so integer division leaves it 19 from the cell's left and
    // 14 from its top.
    constexpr int top = (cell - 7 * dot) / 2;
    for (int c = 0; c < 36; ++c) {
        // Cells run left to right, then down: '0' is index 26, so column 2, row 4, with its corner
        // at 128, 256.
        const int cx = (c % 6) * cell, cy = (c / 6) * cell;
        for (int y = 0; y < 7 * dot; ++y) {
            for (int x = 0; x < 5 * dot; ++x) {
                // Dividing by dot repeats each glyph bit over a 5 x 5 block. Column 0 tests 0x10
                // and column 4 tests 0x01; clear bits keep the black the vector was filled with.
                if (!(glyph_rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(y / dot)] &
                      (0x10 >> (x / dot))))
                    continue;
                const std::size_t i = (static_cast<std::size_t>(cy + top + y) * atlas +
                                       static_cast<std::size_t>(cx + left + x)) *
                                      3;
                rgb[i] = 255;
                rgb[i + 1] = 240;
                rgb[i + 2] = 160;
            }
        }
    }
    glGenTextures(1, &font_texture);
    // The upload call below takes no texture name, so the new texture is bound first.
    glBindTexture(GL_TEXTURE_2D, font_texture);
    load_font_texture(rgb.data(), atlas, atlas);
}

// A test card per picture: its own hue, a checker and a frame, so panels and their ripple
// show and one picture is told from another.
void make_pictures() {
    constexpr int w = 128, h = 96;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    glGenTextures(12, picture_textures);
    for (int p = 0; p < 12; ++p) {
        // The multipliers scatter the colours while the remainder keeps each channel within 60 to
        // 219. Picture 1 gets 157, 113, 211 and picture 2 gets 94, 166, 202.
        const int r0 = 60 + (p * 97) % 160, g0 = 60 + (p * 53) % 160, b0 = 60 + (p * 151) % 160;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool frame = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
                const bool check = ((x / 16) + (y / 16)) % 2 == 0;
                // The frame wins over the checker and has the full base colour; dark squares have
                // two thirds of it, so a red of 157 falls to 104.
                const int k = frame ? 255 : (check ? 255 : 170);
                const std::size_t i =
                    (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
                rgb[i] = static_cast<unsigned char>(r0 * k / 255);
                rgb[i + 1] = static_cast<unsigned char>(g0 * k / 255);
                rgb[i + 2] = static_cast<unsigned char>(b0 * k / 255);
            }
        }
        glBindTexture(GL_TEXTURE_2D, picture_textures[p]);
        load_picture_texture(rgb.data(), w, h);
    }
}

bool data_complete(const std::string& dir) {
    for (const char* name : picture_files) {
        if (access((dir + "/" + name).c_str(), R_OK) != 0) return false;
    }
    return access((dir + "/" + font_file).c_str(), R_OK) == 0;
}

} // namespace

bool scene_textures_load(const char* source_dir) {
    // The order matters: with a file missing, the test stops before chdir, so the working
    // directory stays as it was and no loader runs.
    if (data_complete(source_dir) && chdir(source_dir) == 0 && load_pictures() && load_font())
        return true;
    make_pictures();
    make_font();
    return false;
}
