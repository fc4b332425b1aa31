// make-font [FONT_FILE [OUT_FILE]]
// make-font --preview ATLAS OUT TEXT [BACKGROUND]
//
// Renders the 512 x 512 glyph atlas: 6 x 6 cells holding a to z, then 0 to 9, bright lettering
// on black. The demo samples each cell through a window shifted down by 0.01 of the atlas and
// turns dark pixels transparent, and it advances letters by 0.4 of a cell, so every glyph is
// centred in its shifted window and no wider than 0.4 of a cell, on a clean black margin.
// Letters share one baseline, and the lettering as a whole (ascenders to descenders) is centred
// in the window; each letter's ink is centred across. Wide letters are narrowed to fit.
//
// --preview lays TEXT out as the demo does (one cell per quad, centres 0.4 quads apart, the same
// alpha rule, over black or over a picture) and writes it as a JPEG to look at.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "common/jpeg_file.h"

namespace {

constexpr int atlas = 512;
constexpr float cell = atlas / 6.0f;
constexpr float window_shift = 0.01f * atlas;
constexpr char glyph_order[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int glyph_count = 36;
constexpr const char* default_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* default_out = "data/fontsor2smuut.jpg";

constexpr int em_px = 44;         // type size
constexpr float stretch_y = 1.3f; // tall letters suit the narrow 0.4 advance
constexpr float outline_r = 2.5f; // dark rim that keeps the letters readable on bright pictures
constexpr float max_ink = 0.4f * cell;
constexpr float min_margin = 6.0f; // black between the ink and the window's edges
constexpr int jpeg_quality = 95;

struct rgb {
    float r, g, b;
};

rgb col(int r, int g, int b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f};
}
rgb mix(rgb a, rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
std::uint8_t to8(float v) {
    return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f));
}

// Down the lettering: pale yellow, gold, orange, pink.
constexpr std::array<std::array<int, 3>, 4> gradient{{
    {255, 250, 190},
    {255, 205, 40},
    {255, 115, 40},
    {240, 45, 140},
}};
// Dark violet: R + G + B = 175, which the demo's alpha rule makes about 85 % opaque.
constexpr std::array<int, 3> rim{45, 25, 105};

rgb body_colour(float t) {
    const float f = clamp01(t) * static_cast<float>(gradient.size() - 1);
    const int i = std::min(static_cast<int>(f), static_cast<int>(gradient.size()) - 2);
    const auto& a = gradient[static_cast<size_t>(i)];
    const auto& b = gradient[static_cast<size_t>(i) + 1];
    return mix(col(a[0], a[1], a[2]), col(b[0], b[1], b[2]), f - static_cast<float>(i));
}

// ---- The atlas ----

struct glyph_fit {
    FT_UInt index;
    float squeeze; // horizontal scale that keeps wide letters within the advance
    FT_BBox box;   // ink box at that scale, 26.6 pixels, y up, origin on the baseline
};

void set_scale(FT_Face face, float squeeze, FT_Vector* delta) {
    FT_Matrix m;
    m.xx = static_cast<FT_Fixed>(std::lround(squeeze * 65536.0f));
    m.xy = 0;
    m.yx = 0;
    m.yy = static_cast<FT_Fixed>(std::lround(stretch_y * 65536.0f));
    FT_Set_Transform(face, &m, delta);
}

bool measure(FT_Face face, FT_UInt index, float squeeze, FT_BBox& box) {
    set_scale(face, squeeze, nullptr);
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    return true;
}

float window_centre_x(int c) {
    return (static_cast<float>(c % 6) + 0.5f) * cell;
}
float window_centre_y(int c) {
    return (static_cast<float>(c / 6) + 0.5f) * cell + window_shift;
}

int make_atlas(const char* font_path, const char* out_path) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "make-font: cannot start FreeType\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(lib, font_path, 0, &face) != 0) {
        std::fprintf(stderr, "make-font: cannot open font %s\n", font_path);
        return 1;
    }
    FT_Set_Char_Size(face, 0, em_px * 64, 72, 72);

    std::array<glyph_fit, glyph_count> fits{};
    FT_Pos top = 0, bottom = 0;
    const float max_body = max_ink - 2.0f * outline_r;
    for (int c = 0; c < glyph_count; ++c) {
        glyph_fit& g = fits[static_cast<size_t>(c)];
        g.index = FT_Get_Char_Index(face, static_cast<FT_ULong>(glyph_order[c]));
        if (g.index == 0 || !measure(face, g.index, 1.0f, g.box)) {
            std::fprintf(stderr, "make-font: %s has no outline for '%c'\n", font_path,
                         glyph_order[c]);
            return 1;
        }
        const float width = static_cast<float>(g.box.xMax - g.box.xMin) / 64.0f;
        g.squeeze = width > max_body ? max_body / width : 1.0f;
        if (g.squeeze < 1.0f) measure(face, g.index, g.squeeze, g.box);
        top = std::max(top, g.box.yMax);
        bottom = std::min(bottom, g.box.yMin);
    }
    // One baseline for all: the lettering's full height is centred in the window.
    const float height = static_cast<float>(top - bottom) / 64.0f;
    const float baseline_below_centre = static_cast<float>(top) / 64.0f - height * 0.5f;

    std::vector<float> cover(static_cast<size_t>(atlas) * atlas, 0.0f);
    for (int c = 0; c < glyph_count; ++c) {
        const glyph_fit& g = fits[static_cast<size_t>(c)];
        // Pen origin in atlas pixels (y down) that puts the ink centre on the window centre.
        const float ox = window_centre_x(c) - static_cast<float>(g.box.xMin + g.box.xMax) / 128.0f;
        const float oy = window_centre_y(c) + baseline_below_centre;
        const float ix = std::floor(ox), iy = std::floor(oy);
        FT_Vector delta;
        delta.x = static_cast<FT_Pos>(std::lround((ox - ix) * 64.0f));
        delta.y = -static_cast<FT_Pos>(std::lround((oy - iy) * 64.0f));
        set_scale(face, g.squeeze, &delta);
        if (FT_Load_Glyph(face, g.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            std::fprintf(stderr, "make-font: cannot render '%c'\n", glyph_order[c]);
            return 1;
        }
        const FT_Bitmap& bm = face->glyph->bitmap;
        const int left = static_cast<int>(ix) + face->glyph->bitmap_left;
        const int row0 = static_cast<int>(iy) - face->glyph->bitmap_top;
        // The ink and its rim must stay inside the window, clear of its edges.
        const float wx0 = static_cast<float>(c % 6) * cell;
        const float wy0 = static_cast<float>(c / 6) * cell + window_shift;
        const float pad = outline_r + min_margin;
        if (static_cast<float>(left) < wx0 + pad ||
            static_cast<float>(left) + static_cast<float>(bm.width) > wx0 + cell - pad ||
            static_cast<float>(row0) < wy0 + pad ||
            static_cast<float>(row0) + static_cast<float>(bm.rows) > wy0 + cell - pad ||
            row0 + static_cast<int>(bm.rows) > atlas) {
            std::fprintf(stderr, "make-font: '%c' does not fit its cell\n", glyph_order[c]);
            return 1;
        }
        for (unsigned j = 0; j < bm.rows; ++j) {
            for (unsigned i = 0; i < bm.width; ++i) {
                const int x = left + static_cast<int>(i), y = row0 + static_cast<int>(j);
                if (x < 0 || y < 0 || x >= atlas || y >= atlas) continue;
                const std::uint8_t v = bm.buffer[static_cast<long>(j) * bm.pitch + i];
                float& dst = cover[static_cast<size_t>(y * atlas + x)];
                dst = std::max(dst, v / 255.0f);
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    // The rim: the coverage grown by a disc of radius outline_r, soft at its edge.
    const int reach = static_cast<int>(std::ceil(outline_r + 0.5f));
    std::vector<std::uint8_t> rgb8(static_cast<size_t>(atlas) * atlas * 3, 0);
    const rgb rim_colour = col(rim[0], rim[1], rim[2]);
    for (int y = 0; y < atlas; ++y) {
        const int row =
            std::clamp(static_cast<int>((static_cast<float>(y) - window_shift) / cell), 0, 5);
        const float body_top = window_centre_y(row * 6) - height * 0.5f;
        const rgb body = body_colour((static_cast<float>(y) + 0.5f - body_top) / height);
        for (int x = 0; x < atlas; ++x) {
            float grown = 0.0f;
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= atlas || ny >= atlas) continue;
                    const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
                    const float w = clamp01(outline_r + 0.5f - d);
                    grown = std::max(grown, cover[static_cast<size_t>(ny * atlas + nx)] * w);
                }
            }
            const float c = cover[static_cast<size_t>(y * atlas + x)];
            const rgb out =
                mix({rim_colour.r * grown, rim_colour.g * grown, rim_colour.b * grown}, body, c);
            const size_t o = static_cast<size_t>(y * atlas + x) * 3;
            rgb8[o] = to8(out.r);
            rgb8[o + 1] = to8(out.g);
            rgb8[o + 2] = to8(out.b);
        }
    }
    if (!write_jpeg(out_path, rgb8, atlas, atlas, jpeg_quality)) {
        std::fprintf(stderr, "make-font: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}

// ---- Preview ----

int glyph_alpha(int r, int g, int b) {
    const int s = r + g + b;
    return s > 180 ? 240 : s * s * s / 24300;
}

int preview(const char* atlas_path, const char* out_path, const char* text, const char* back) {
    std::vector<std::uint8_t> tex;
    int tw = 0, th = 0;
    if (!read_jpeg(atlas_path, tex, tw, th)) {
        std::fprintf(stderr, "make-font: cannot read %s\n", atlas_path);
        return 1;
    }
    constexpr int quad = 120; // pixels per text unit
    const int n = static_cast<int>(std::strlen(text));
    const int w = static_cast<int>((0.4f * static_cast<float>(std::max(n - 1, 0)) + 1.6f) * quad);
    const int h = quad * 2;
    std::vector<float> img(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0.0f);
    if (back) {
        std::vector<std::uint8_t> pic;
        int pw = 0, ph = 0;
        if (!read_jpeg(back, pic, pw, ph)) {
            std::fprintf(stderr, "make-font: cannot read %s\n", back);
            return 1;
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int sx = x * pw / w, sy = y * ph / h;
                for (int k = 0; k < 3; ++k) {
                    img[static_cast<size_t>(y * w + x) * 3 + static_cast<size_t>(k)] =
                        pic[static_cast<size_t>(sy * pw + sx) * 3 + static_cast<size_t>(k)] /
                        255.0f;
                }
            }
        }
    }
    // Texel fetch with the repeat wrap, straight alpha.
    const auto texel = [&](int x, int y, int k) {
        x = ((x % tw) + tw) % tw;
        y = ((y % th) + th) % th;
        const size_t i = static_cast<size_t>(y * tw + x) * 3;
        if (k == 3) return glyph_alpha(tex[i], tex[i + 1], tex[i + 2]) / 255.0f;
        return tex[i + static_cast<size_t>(k)] / 255.0f;
    };
    for (int i = 0; i < n; ++i) {
        const int ch = static_cast<signed char>(text[i]);
        if (ch == 32) continue;
        const int c = ch >= 48 && ch <= 57 ? ch - 22 : ch - 97;
        const float left = static_cast<float>(c % 6) / 6.0f;
        const float top = static_cast<float>(c / 6) / 6.0f + 0.01f;
        const float cx = (0.8f + 0.4f * static_cast<float>(i)) * quad, cy = h * 0.5f;
        for (int y = static_cast<int>(cy) - quad / 2; y < static_cast<int>(cy) + quad / 2; ++y) {
            for (int x = static_cast<int>(cx) - quad / 2; x <= static_cast<int>(cx) + quad / 2;
                 ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const float lx = (static_cast<float>(x) + 0.5f - cx) / quad;
                const float ly = (static_cast<float>(y) + 0.5f - cy) / quad; // down
                if (lx < -0.5f || lx >= 0.5f || ly < -0.5f || ly >= 0.5f) continue;
                const float u = (left + (lx + 0.5f) / 6.0f) * tw - 0.5f;
                const float v = (top + (ly + 0.5f) / 6.0f) * th - 0.5f;
                const int u0 = static_cast<int>(std::floor(u)),
                          v0 = static_cast<int>(std::floor(v));
                const float fu = u - static_cast<float>(u0), fv = v - static_cast<float>(v0);
                std::array<float, 4> s{};
                for (int k = 0; k < 4; ++k) {
                    s[static_cast<size_t>(k)] =
                        (texel(u0, v0, k) * (1 - fu) + texel(u0 + 1, v0, k) * fu) * (1 - fv) +
                        (texel(u0, v0 + 1, k) * (1 - fu) + texel(u0 + 1, v0 + 1, k) * fu) * fv;
                }
                float* d = &img[static_cast<size_t>(y * w + x) * 3];
                for (int k = 0; k < 3; ++k)
                    d[k] = s[static_cast<size_t>(k)] * s[3] + d[k] * (1 - s[3]);
            }
        }
    }
    std::vector<std::uint8_t> rgb8(img.size());
    for (size_t i = 0; i < img.size(); ++i) rgb8[i] = to8(img[i]);
    if (!write_jpeg(out_path, rgb8, w, h, jpeg_quality)) {
        std::fprintf(stderr, "make-font: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--preview") == 0) {
        if (argc < 5 || argc > 6) {
            std::fprintf(stderr, "usage: make-font --preview ATLAS OUT TEXT [BACKGROUND]\n");
            return 2;
        }
        return preview(argv[2], argv[3], argv[4], argc > 5 ? argv[5] : nullptr);
    }
    if (argc > 3) {
        std::fprintf(stderr, "usage: make-font [FONT_FILE [OUT_FILE]]\n");
        return 2;
    }
    return make_atlas(argc > 1 ? argv[1] : default_font, argc > 2 ? argv[2] : default_out);
}
