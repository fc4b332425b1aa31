// make-font [--size N] [FONT_FILE [OUT_FILE]]
// make-font --preview ATLAS OUT TEXT [BACKGROUND]
//
// Renders the 512 x 512 glyph atlas (or, with --size, a larger one for high-resolution captures,
// every length scaled with it): 6 x 6 cells holding a to z, then 0 to 9, bright lettering
// on black. The demo samples each cell through a window shifted down by 0.01 of the atlas and
// turns dark pixels transparent, and it advances letters by 0.4 of a cell, so every glyph is
// centred in its shifted window, on a clean black margin, and made from a typeface drawn for a
// fixed advance, every letter's ink (with its rim) 0.28 to 0.32 of a cell wide, so that the gaps
// between letters are even: narrow letters are widened, wide ones narrowed, to that range.
// Letters share one baseline, and the lettering as a whole (ascenders to descenders) is centred
// in the window; each letter's ink is centred across.
//
// --preview lays TEXT out as the demo does (one cell per quad, centres 0.4 quads apart, the same
// alpha rule, over black or over a picture) and writes it as a JPEG to look at.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "common/jpeg_file.h"
#include "common/paint_colour.h"
#include "common/tool_args.h"
#include "common/tool_run.h"
#include "gfx/images.h"

namespace {

constexpr char glyph_order[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int glyph_count = 36;
constexpr const char* default_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char* default_out = "data/fontsor2smuut.jpg";
constexpr int jpeg_quality = 95;

// The demo's atlas is 512 pixels across; larger ones scale every length below with it.
constexpr int demo_size = 512;
constexpr int max_size = 4096;
constexpr int em_px = 44;          // type size
constexpr float stretch_y = 1.3f;  // tall letters suit the narrow 0.4 advance
constexpr float outline_r = 3.5f;  // dark rim that keeps the letters readable on bright pictures
constexpr float min_margin = 6.0f; // black between the ink and the window's edges
// Each letter's ink with its rim, as a share of the cell: the 0.4 advance leaves even gaps.
constexpr float ink_least = 0.28f, ink_most = 0.32f;

// The lengths of one atlas, in its pixels.
struct geometry {
    int size;           // pixels across and down: demo_size, or a larger power of two
    float cell;         // a sixth of the size
    float window_shift; // the demo samples each cell 0.01 of the atlas lower
    FT_F26Dot6 em;      // type size, 26.6
    float outline_r, min_margin;
    float least_ink, most_ink; // narrowest and widest ink with its rim
};

geometry make_geometry(int size) {
    const float k = static_cast<float>(size) / static_cast<float>(demo_size);
    geometry g;
    g.size = size;
    g.cell = static_cast<float>(size) / 6.0f;
    g.window_shift = 0.01f * static_cast<float>(size);
    g.em = static_cast<FT_F26Dot6>(std::lround(static_cast<float>(em_px * 64) * k));
    g.outline_r = outline_r * k;
    g.min_margin = min_margin * k;
    g.least_ink = ink_least * g.cell;
    g.most_ink = ink_most * g.cell;
    return g;
}

// Down the lettering: cream, gold, light apricot, each at least 0.77 in relative luminance.
// With the rim's 0.025 that is 11:1 between the two, and whatever a background's luminance,
// the fill or the rim stands out from it 3.3:1 or more (the worst background lies at their
// geometric mean).
constexpr std::array<std::array<int, 3>, 3> gradient{{
    {255, 252, 205},
    {255, 228, 90},
    {255, 226, 140},
}};
// Deep violet, the darkest colour for its R + G + B of 195, which the demo's alpha rule makes
// opaque with room for the JPEG's noise.
constexpr std::array<int, 3> rim{51, 18, 126};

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

// All glyphs fitted, and the height that they share.
struct lettering {
    std::array<glyph_fit, glyph_count> fits;
    float height;                // ascenders to descenders, pixels
    float baseline_below_centre; // from the window's centre down to the baseline, pixels
};

// The font, released on every way out.
struct font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~font() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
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

float window_centre_x(const geometry& g, int c) {
    return (static_cast<float>(c % 6) + 0.5f) * g.cell;
}
float window_centre_y(const geometry& g, int c) {
    return (static_cast<float>(c / 6) + 0.5f) * g.cell + g.window_shift;
}

bool open_font(const char* path, const geometry& g, font& f) {
    // FreeType says only that it failed; the system says why a file cannot be read.
    std::FILE* probe = std::fopen(path, "rb");
    if (!probe) {
        std::fprintf(stderr, "make-font: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::fclose(probe);
    if (FT_Init_FreeType(&f.lib) != 0) {
        f.lib = nullptr;
        std::fprintf(stderr, "make-font: cannot start FreeType\n");
        return false;
    }
    const FT_Error error = FT_New_Face(f.lib, path, 0, &f.face);
    if (error != 0) {
        f.face = nullptr;
        std::fprintf(stderr, "make-font: %s: %s\n", path,
                     error == FT_Err_Unknown_File_Format ? "not a font file FreeType knows"
                                                         : "FreeType cannot read the font");
        return false;
    }
    FT_Set_Char_Size(f.face, 0, g.em, 72, 72);
    return true;
}

// Measures every glyph, narrows those too wide for the advance, and puts one baseline under
// all of them so that the lettering's full height is centred in the window.
bool fit_glyphs(FT_Face face, const char* font_path, const geometry& g, lettering& l) {
    FT_Pos top = 0, bottom = 0;
    // The rim's soft edge reaches half a pixel past its radius.
    const float least_body = g.least_ink - 2.0f * g.outline_r - 1.0f;
    const float most_body = g.most_ink - 2.0f * g.outline_r - 1.0f;
    for (int c = 0; c < glyph_count; ++c) {
        glyph_fit& fit = l.fits[static_cast<size_t>(c)];
        fit.index = FT_Get_Char_Index(face, static_cast<FT_ULong>(glyph_order[c]));
        if (fit.index == 0 || !measure(face, fit.index, 1.0f, fit.box)) {
            std::fprintf(stderr, "make-font: %s has no outline for '%c'\n", font_path,
                         glyph_order[c]);
            return false;
        }
        const float width = static_cast<float>(fit.box.xMax - fit.box.xMin) / 64.0f;
        fit.squeeze = std::clamp(width, least_body, most_body) / width;
        if (fit.squeeze != 1.0f) measure(face, fit.index, fit.squeeze, fit.box);
        top = std::max(top, fit.box.yMax);
        bottom = std::min(bottom, fit.box.yMin);
    }
    l.height = static_cast<float>(top - bottom) / 64.0f;
    l.baseline_below_centre = static_cast<float>(top) / 64.0f - l.height * 0.5f;
    return true;
}

// Renders every glyph's coverage (0 to 1) into its window, ink centred on the window's centre.
bool render_cover(FT_Face face, const geometry& g, const lettering& l, std::vector<float>& cover) {
    const int size = g.size;
    cover.assign(static_cast<size_t>(size) * static_cast<size_t>(size), 0.0f);
    for (int c = 0; c < glyph_count; ++c) {
        const glyph_fit& fit = l.fits[static_cast<size_t>(c)];
        // Pen origin in atlas pixels (y down) that puts the ink centre on the window centre.
        const float ox =
            window_centre_x(g, c) - static_cast<float>(fit.box.xMin + fit.box.xMax) / 128.0f;
        const float oy = window_centre_y(g, c) + l.baseline_below_centre;
        const float ix = std::floor(ox), iy = std::floor(oy);
        FT_Vector delta;
        delta.x = static_cast<FT_Pos>(std::lround((ox - ix) * 64.0f));
        delta.y = -static_cast<FT_Pos>(std::lround((oy - iy) * 64.0f));
        set_scale(face, fit.squeeze, &delta);
        if (FT_Load_Glyph(face, fit.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            std::fprintf(stderr, "make-font: cannot render '%c'\n", glyph_order[c]);
            return false;
        }
        const FT_Bitmap& bm = face->glyph->bitmap;
        const int left = static_cast<int>(ix) + face->glyph->bitmap_left;
        const int row0 = static_cast<int>(iy) - face->glyph->bitmap_top;
        // The ink and its rim must stay inside the window, clear of its edges.
        const float wx0 = static_cast<float>(c % 6) * g.cell;
        const float wy0 = static_cast<float>(c / 6) * g.cell + g.window_shift;
        const float pad = g.outline_r + g.min_margin;
        if (static_cast<float>(left) < wx0 + pad ||
            static_cast<float>(left) + static_cast<float>(bm.width) > wx0 + g.cell - pad ||
            static_cast<float>(row0) < wy0 + pad ||
            static_cast<float>(row0) + static_cast<float>(bm.rows) > wy0 + g.cell - pad ||
            row0 + static_cast<int>(bm.rows) > size) {
            std::fprintf(stderr, "make-font: '%c' does not fit its cell\n", glyph_order[c]);
            return false;
        }
        for (unsigned j = 0; j < bm.rows; ++j) {
            for (unsigned i = 0; i < bm.width; ++i) {
                const int x = left + static_cast<int>(i), y = row0 + static_cast<int>(j);
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                const std::uint8_t v = bm.buffer[static_cast<long>(j) * bm.pitch + i];
                float& dst = cover[static_cast<size_t>(y) * static_cast<size_t>(size) +
                                   static_cast<size_t>(x)];
                dst = std::max(dst, v / 255.0f);
            }
        }
    }
    return true;
}

// Colours the coverage: the body by the gradient down each row of lettering, on a rim that is
// the coverage grown by a disc of radius outline_r, soft at its edge, on black.
void paint_atlas(const geometry& g, const lettering& l, const std::vector<float>& cover,
                 std::vector<std::uint8_t>& rgb8) {
    const int size = g.size;
    const int reach = static_cast<int>(std::ceil(g.outline_r + 0.5f));
    const int span = 2 * reach + 1;
    std::vector<float> disc(static_cast<size_t>(span) * static_cast<size_t>(span));
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            disc[static_cast<size_t>((dy + reach) * span + dx + reach)] =
                clamp01(g.outline_r + 0.5f - d);
        }
    }
    const auto at = [size](int x, int y) {
        return static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
    };
    // Each inked pixel spreads its cover over the disc; the maximum is the same in any order,
    // and the far larger blank part of the atlas costs nothing.
    std::vector<float> grown(at(0, size), 0.0f);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float v = cover[at(x, y)];
            if (v <= 0.0f) continue;
            for (int dy = -reach; dy <= reach; ++dy) {
                const int ny = y + dy;
                if (ny < 0 || ny >= size) continue;
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx;
                    if (nx < 0 || nx >= size) continue;
                    const float w = disc[static_cast<size_t>((dy + reach) * span + dx + reach)];
                    float& g_at = grown[at(nx, ny)];
                    g_at = std::max(g_at, v * w);
                }
            }
        }
    }
    rgb8.assign(at(0, size) * 3, 0);
    const rgb rim_colour = col(rim[0], rim[1], rim[2]);
    for (int y = 0; y < size; ++y) {
        const int row =
            std::clamp(static_cast<int>((static_cast<float>(y) - g.window_shift) / g.cell), 0, 5);
        const float body_top = window_centre_y(g, row * 6) - l.height * 0.5f;
        const rgb body = body_colour((static_cast<float>(y) + 0.5f - body_top) / l.height);
        for (int x = 0; x < size; ++x) {
            const float r = grown[at(x, y)];
            const float c = cover[at(x, y)];
            const rgb out = mix({rim_colour.r * r, rim_colour.g * r, rim_colour.b * r}, body, c);
            put_rgb8(&rgb8[at(x, y) * 3], out);
        }
    }
}

int make_atlas(const char* font_path, const char* out_path, int size) {
    const geometry g = make_geometry(size);
    font f;
    lettering l;
    std::vector<float> cover;
    if (!open_font(font_path, g, f) || !fit_glyphs(f.face, font_path, g, l) ||
        !render_cover(f.face, g, l, cover))
        return 1;
    std::vector<std::uint8_t> rgb8;
    paint_atlas(g, l, cover, rgb8);
    if (!write_jpeg(out_path, rgb8, size, size, jpeg_quality)) {
        std::fprintf(stderr, "make-font: %s\n", jpeg_error());
        return 1;
    }
    return 0;
}

// ---- Preview ----

int preview(const char* atlas_path, const char* out_path, const char* text, const char* back) {
    std::vector<std::uint8_t> tex;
    int tw = 0, th = 0;
    if (!read_jpeg(atlas_path, tex, tw, th)) {
        std::fprintf(stderr, "make-font: %s\n", jpeg_error());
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
            std::fprintf(stderr, "make-font: %s\n", jpeg_error());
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
        if (k == 3) return font_alpha(tex[i] + tex[i + 1] + tex[i + 2]) / 255.0f;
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
        std::fprintf(stderr, "make-font: %s\n", jpeg_error());
        return 1;
    }
    return 0;
}

constexpr const char* usage = "usage: make-font [--size N] [FONT_FILE [OUT_FILE]]\n"
                              "       make-font --preview ATLAS OUT TEXT [BACKGROUND]\n";

void print_help() {
    std::printf("%s"
                "Renders the glyph atlas (a to z, 0 to 9 in 6 x 6 cells) from FONT_FILE (%s)\n"
                "into OUT_FILE (%s). --size N makes an atlas of N x N pixels, N a power\n"
                "of two from %d to %d (%d, the demo's). --preview lays TEXT out as the demo\n"
                "does, over black or over BACKGROUND, and writes it to OUT.\n",
                usage, default_font, default_out, demo_size, max_size, demo_size);
}

// The usage after what went wrong (if anything), and status 2.
int usage_error(const char* what = "", const char* arg = "") {
    if (*what) std::fprintf(stderr, "make-font: %s%s\n", what, arg);
    std::fprintf(stderr, "%s", usage);
    return 2;
}

// 0 when text is not a power of two from demo_size to max_size.
int parse_size(const char* text) {
    const std::optional<long> n = tool_read_number(text, demo_size, max_size);
    return n && (*n & (*n - 1)) == 0 ? static_cast<int>(*n) : 0;
}

} // namespace

int main(int argc, char** argv) {
    tool_start("make-font");
    std::vector<const char*> operands;
    int size = demo_size;
    bool preview_mode = false, options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options_end || a[0] != '-' || a[1] == '\0') {
            operands.push_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            options_end = true;
        } else if (tool_is_help(a)) {
            print_help();
            return 0;
        } else if (std::strcmp(a, "--preview") == 0) {
            preview_mode = true;
        } else if (std::strcmp(a, "--size") == 0 && i + 1 < argc) {
            size = parse_size(argv[++i]);
            if (size == 0) return usage_error("not a size this tool makes: ", argv[i]);
        } else {
            return usage_error("unknown option ", a);
        }
    }
    if (preview_mode) {
        if (size != demo_size) return usage_error("--size makes an atlas, not a preview");
        if (operands.size() < 3 || operands.size() > 4) return usage_error();
        if (!tool_output_name_ok("make-font", operands[1])) return 2;
        return preview(operands[0], operands[1], operands[2],
                       operands.size() > 3 ? operands[3] : nullptr);
    }
    if (operands.size() > 2) return usage_error();
    if (operands.size() > 1 && !tool_output_name_ok("make-font", operands[1])) return 2;
    return make_atlas(operands.size() > 0 ? operands[0] : default_font,
                      operands.size() > 1 ? operands[1] : default_out, size);
}
