// The thirteen image files under data/: colour JPEGs of the sizes the textures expect, the font
// atlas laid out the way the text renderer samples it, and both tools making the same bytes again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/process.h"

namespace {

const std::string source_dir = ZARIMO_SOURCE_DIR;
const std::string shared_pictures = source_dir + "/../shared/assets/pictures";
constexpr const char* dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

struct data_file {
    const char* name;
    int size; // width and height
};

constexpr std::array<data_file, 13> data_files{{
    {"lionmbo.jpg", 256},
    {"jagmbo.jpg", 256},
    {"girambo.jpg", 256},
    {"bufmbo.jpg", 256},
    {"elembo.jpg", 256},
    {"flammbo.jpg", 256},
    {"monkmbo.jpg", 256},
    {"crocmbo.jpg", 256},
    {"zebrmbo2.jpg", 256},
    {"mboza.jpg", 256},
    {"puu_small.jpg", 256},
    {"oho_small.jpg", 256},
    {"fontsor2smuut.jpg", 512},
}};

// The HD set: the twelve pictures again, at this size, in data/hd/.
constexpr int hd_side = 2048;
std::string hd_name(size_t i) {
    return std::string("hd/") + data_files[i].name;
}

struct image {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3];
    }
};

struct jump_error {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jump_on_error(j_common_ptr c) {
    std::longjmp(reinterpret_cast<jump_error*>(c->err)->jump, 1);
}

// Only plain locals live across setjmp here; the caller owns the buffer.
bool decode_into(std::FILE* f, std::uint8_t* out, size_t capacity, int& w, int& h, int& comps,
                 J_COLOR_SPACE& space, char* message) {
    jpeg_decompress_struct d;
    jump_error err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_on_error;
    if (setjmp(err.jump)) {
        (*d.err->format_message)(reinterpret_cast<j_common_ptr>(&d), message);
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    comps = d.num_components;
    space = d.jpeg_color_space;
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    w = static_cast<int>(d.output_width);
    h = static_cast<int>(d.output_height);
    const size_t stride = static_cast<size_t>(w) * 3;
    if (stride * static_cast<size_t>(h) > capacity) {
        std::snprintf(message, JMSG_LENGTH_MAX, "image of %d x %d is too large", w, h);
        jpeg_destroy_decompress(&d);
        return false;
    }
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

image decode(const std::string& path) {
    image img;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        img.error = "cannot open " + path;
        return img;
    }
    img.rgb.resize(2048 * 2048 * 3);
    char message[JMSG_LENGTH_MAX] = {};
    img.ok = decode_into(f, img.rgb.data(), img.rgb.size(), img.width, img.height, img.components,
                         img.space, message);
    std::fclose(f);
    img.error = message;
    img.rgb.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 3);
    return img;
}

std::string data_path(const char* name) {
    return source_dir + "/data/" + name;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The alpha that the font loader derives from a texel.
int glyph_alpha(const std::uint8_t* p) {
    const int s = p[0] + p[1] + p[2];
    return s > 180 ? 255 : s * s * s / 24300;
}

TEST(DataImages, every_file_is_a_colour_jpeg_of_its_size) {
    for (const data_file& f : data_files) {
        SCOPED_TRACE(f.name);
        const image img = decode(data_path(f.name));
        ASSERT_TRUE(img.ok) << img.error;
        EXPECT_EQ(img.components, 3);
        EXPECT_EQ(img.space, JCS_YCbCr);
        EXPECT_EQ(img.width, f.size);
        EXPECT_EQ(img.height, f.size);
    }
}

TEST(DataImages, the_hd_set_is_the_same_twelve_pictures_at_2048) {
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(hd_name(i));
        const image hd = decode(data_path(hd_name(i).c_str()));
        const image small = decode(data_path(data_files[i].name));
        ASSERT_TRUE(hd.ok) << hd.error;
        ASSERT_TRUE(small.ok) << small.error;
        EXPECT_EQ(hd.components, 3);
        EXPECT_EQ(hd.space, JCS_YCbCr);
        ASSERT_EQ(hd.width, hd_side);
        ASSERT_EQ(hd.height, hd_side);
        // Averaged down to 256 x 256 it is the small picture, but for the ink's finer edges
        // (RMS 4 to 13 levels; another of the twelve is 39 or more away).
        const int k = hd_side / small.width;
        double sum = 0.0;
        for (int y = 0; y < small.height; ++y) {
            for (int x = 0; x < small.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    double mean = 0.0;
                    for (int j = 0; j < k; ++j)
                        for (int m = 0; m < k; ++m) mean += hd.at(x * k + m, y * k + j)[c];
                    const double d = mean / (k * k) - small.at(x, y)[c];
                    sum += d * d;
                }
            }
        }
        const double rms = std::sqrt(sum / (small.width * small.height * 3));
        EXPECT_LT(rms, 20.0);
    }
}

// The drawings come on white paper; the pictures replace it, so next to nothing is left white
// (the zebra's own stripes are the most there is).
TEST(DataImages, pictures_have_their_paper_replaced) {
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(data_files[i].name);
        const image img = decode(data_path(data_files[i].name));
        ASSERT_TRUE(img.ok) << img.error;
        int white = 0;
        for (size_t p = 0; p < img.rgb.size(); p += 3) {
            if (img.rgb[p] > 240 && img.rgb[p + 1] > 240 && img.rgb[p + 2] > 240) ++white;
        }
        EXPECT_LT(white, img.width * img.height / 10);
    }
}

// The wide presentation's pictures (NAME-wide.jpg): twice as wide, the standard picture in their
// middle half texel for texel (the drawings unmoved and unstretched), the backdrop going on
// at both sides rather than stopping at a seam.
std::string wide_name(const char* name) {
    std::string n = name;
    n.insert(n.rfind('.'), "-wide");
    return n;
}

TEST(DataImages, wide_pictures_hold_the_standard_ones_in_their_middle) {
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(data_files[i].name);
        const image standard = decode(data_path(data_files[i].name));
        const image wide = decode(data_path(wide_name(data_files[i].name).c_str()));
        ASSERT_TRUE(standard.ok) << standard.error;
        ASSERT_TRUE(wide.ok) << wide.error;
        ASSERT_EQ(wide.width, 2 * standard.width);
        ASSERT_EQ(wide.height, standard.height);
        const int offset = standard.width / 2;
        double middle = 0.0, seam = 0.0;
        for (int y = 0; y < standard.height; ++y) {
            for (int x = 0; x < standard.width; ++x)
                for (int c = 0; c < 3; ++c)
                    middle += std::abs(standard.at(x, y)[c] - wide.at(x + offset, y)[c]);
            // Across the standard picture's left edge, as across any column.
            for (int c = 0; c < 3; ++c)
                seam += std::abs(wide.at(offset - 1, y)[c] - wide.at(offset, y)[c]);
        }
        middle /= 3.0 * standard.width * standard.height;
        seam /= 3.0 * standard.height;
        EXPECT_LT(middle, 2.0);
        EXPECT_LT(seam, 12.0);
    }
}

// What the text renderer sees of one atlas cell: its window (a sixth of the atlas, moved down by
// 0.01 of it, wrapping at the bottom) and the box of every texel there that is not transparent.
struct cell_ink {
    int x0, y0, x1, y1; // window-relative, end exclusive; x1 == 0 when empty
};

constexpr int visible_alpha = 8; // alpha from which a texel shows at all

std::array<cell_ink, 36> find_inks(const image& atlas) {
    std::array<cell_ink, 36> inks{};
    const int size = atlas.width;
    const double cell = size / 6.0, shift = 0.01 * size;
    for (int c = 0; c < 36; ++c) {
        cell_ink& ink = inks[static_cast<size_t>(c)];
        ink = {size, size, 0, 0};
        const double wx = (c % 6) * cell, wy = (c / 6) * cell + shift;
        for (int y = 0; y < static_cast<int>(cell); ++y) {
            for (int x = 0; x < static_cast<int>(cell); ++x) {
                const int ax = static_cast<int>(wx) + x;
                const int ay = (static_cast<int>(wy) + y) % size;
                if (glyph_alpha(atlas.at(ax, ay)) < visible_alpha) continue;
                ink.x0 = std::min(ink.x0, x);
                ink.y0 = std::min(ink.y0, y);
                ink.x1 = std::max(ink.x1, x + 1);
                ink.y1 = std::max(ink.y1, y + 1);
            }
        }
    }
    return inks;
}

// Relative luminance of an 8-bit sRGB colour.
double luminance(const std::uint8_t* p) {
    double sum = 0.0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c) {
        const double v = p[c] / 255.0;
        sum += weight[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// Both atlases: the demo's, and the one drawn from 1080 lines on.
constexpr std::array<const char*, 2> atlas_files{"fontsor2smuut.jpg", "fontsor2smuut-2048.jpg"};

// The advance is a fixed 0.4 of a cell, so even gaps want every glyph's ink (with its rim)
// within 0.26 to 0.34 of a cell, centred: a proportional face runs from 0.09 (i) to 0.34 (m).
TEST(FontAtlases, every_glyph_is_a_third_of_its_cell_wide_and_centred) {
    for (const char* file : atlas_files) {
        SCOPED_TRACE(file);
        const image atlas = decode(data_path(file));
        ASSERT_TRUE(atlas.ok) << atlas.error;
        const double cell = atlas.width / 6.0;
        const std::array<cell_ink, 36> inks = find_inks(atlas);
        double narrowest = 1.0, widest = 0.0;
        for (int c = 0; c < 36; ++c) {
            SCOPED_TRACE(testing::Message() << "cell " << c);
            const cell_ink& ink = inks[static_cast<size_t>(c)];
            const double share = (ink.x1 - ink.x0) / cell;
            narrowest = std::min(narrowest, share);
            widest = std::max(widest, share);
            EXPECT_GE(share, 0.26);
            EXPECT_LE(share, 0.34);
            EXPECT_NEAR((ink.x0 + ink.x1) * 0.5, cell * 0.5, 1.5 * atlas.width / 512);
        }
        std::printf("%s: glyph ink %.3f to %.3f of the cell\n", file, narrowest, widest);
    }
}

// The fill is told from its rim, and one of the two from whatever lies behind: the fill at
// least 4.5:1 against the rim, and for a background of any luminance the fill or the rim 3:1
// against it (the hardest background lies at their geometric mean, so that is the square root
// of their ratio). Fill and rim are the texels with their four neighbours of the same kind;
// the 2 % nearest the other kind are where the JPEG blends them.
TEST(FontAtlases, the_fill_stands_out_from_its_rim_and_one_of_them_from_any_background) {
    for (const char* file : atlas_files) {
        SCOPED_TRACE(file);
        const image atlas = decode(data_path(file));
        ASSERT_TRUE(atlas.ok) << atlas.error;
        const auto sum = [&](int x, int y) {
            const std::uint8_t* p = atlas.at(x, y);
            return p[0] + p[1] + p[2];
        };
        const auto fill = [&](int x, int y) { return sum(x, y) > 450; };
        const auto rim = [&](int x, int y) {
            return glyph_alpha(atlas.at(x, y)) == 255 && sum(x, y) <= 400;
        };
        const auto inside = [&](int x, int y, const auto& kind) {
            return kind(x, y) && kind(x - 1, y) && kind(x + 1, y) && kind(x, y - 1) &&
                   kind(x, y + 1);
        };
        std::vector<double> fills, rims;
        for (int y = 1; y + 1 < atlas.height; ++y) {
            for (int x = 1; x + 1 < atlas.width; ++x) {
                if (inside(x, y, fill)) fills.push_back(luminance(atlas.at(x, y)));
                if (inside(x, y, rim)) rims.push_back(luminance(atlas.at(x, y)));
            }
        }
        ASSERT_GT(fills.size(), 1000u);
        ASSERT_GT(rims.size(), 1000u);
        std::sort(fills.begin(), fills.end());
        std::sort(rims.begin(), rims.end());
        const double f = fills[fills.size() * 2 / 100] + 0.05;
        const double r = rims[rims.size() * 98 / 100] + 0.05;
        std::printf(
            "%s: fill %.3f, rim %.3f: %.2f:1 between them, %.2f:1 at the worst background\n", file,
            f - 0.05, r - 0.05, f / r, std::sqrt(f / r));
        EXPECT_GE(f / r, 4.5);
        EXPECT_GE(std::sqrt(f / r), 3.0);
    }
}

class FontAtlas : public ::testing::Test {
  protected:
    static constexpr int size = 512;
    static constexpr double cell = size / 6.0;
    static void SetUpTestSuite() {
        atlas = new image(decode(data_path("fontsor2smuut.jpg")));
        if (!atlas->ok || atlas->width != size || atlas->height != size) return;
        inks = find_inks(*atlas);
    }
    static void TearDownTestSuite() {
        delete atlas;
        atlas = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(atlas->ok) << atlas->error;
        ASSERT_EQ(atlas->width, size);
        ASSERT_EQ(atlas->height, size);
    }
    static int cell_of(char ch) { return ch >= '0' && ch <= '9' ? ch - 22 : ch - 97; }

    static image* atlas;
    static std::array<cell_ink, 36> inks;
};

image* FontAtlas::atlas = nullptr;
std::array<cell_ink, 36> FontAtlas::inks{};

// Every glyph stays clear of its window's edges, so the neighbouring cells, the linear filter
// and the last row's wrap into the atlas's top strip pick up nothing but transparency.
TEST_F(FontAtlas, glyphs_keep_a_clear_margin_inside_their_windows) {
    for (int c = 0; c < 36; ++c) {
        SCOPED_TRACE(testing::Message() << "cell " << c);
        const cell_ink& ink = inks[static_cast<size_t>(c)];
        ASSERT_GT(ink.x1, 0) << "empty cell";
        EXPECT_GE(ink.x0, 3);
        EXPECT_GE(ink.y0, 3);
        EXPECT_LE(ink.x1, static_cast<int>(cell) - 3);
        EXPECT_LE(ink.y1, static_cast<int>(cell) - 3);
        EXPECT_GE(ink.y1 - ink.y0, 25) << "glyph too small to read";
    }
    // The strip that the last row's windows take from the top of the atlas through the repeat.
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < size; ++x) {
            ASSERT_LT(glyph_alpha(atlas->at(x, y)), visible_alpha) << x << ", " << y;
        }
    }
}

// Letters advance by 0.4 of a quad, so no glyph may be wider than that, and each is centred
// across its window so that the spacing looks even.
TEST_F(FontAtlas, glyphs_are_centred_and_narrower_than_the_advance) {
    for (int c = 0; c < 36; ++c) {
        SCOPED_TRACE(testing::Message() << "cell " << c);
        const cell_ink& ink = inks[static_cast<size_t>(c)];
        EXPECT_LE(ink.x1 - ink.x0, 0.42 * cell);
        EXPECT_NEAR((ink.x0 + ink.x1) * 0.5, cell * 0.5, 1.5);
    }
}

// A line of text reads straight only if the letters share a baseline, and it sits in the middle
// of the quad if the lettering from ascenders to descenders is centred in the window.
TEST_F(FontAtlas, letters_share_a_baseline_and_the_lettering_is_centred) {
    const int base = inks[static_cast<size_t>(cell_of('n'))].y1;
    for (char ch : std::string("acemnorsuvwxz0123456789bdhikl")) {
        EXPECT_NEAR(inks[static_cast<size_t>(cell_of(ch))].y1, base, 2) << ch;
    }
    int top = static_cast<int>(cell), bottom = 0;
    for (char ch : std::string("gjpqy")) {
        const cell_ink& ink = inks[static_cast<size_t>(cell_of(ch))];
        EXPECT_GT(ink.y1, base + 6) << ch << " has no descender";
        bottom = std::max(bottom, ink.y1);
    }
    for (char ch : std::string("bdfhkl")) {
        top = std::min(top, inks[static_cast<size_t>(cell_of(ch))].y0);
    }
    EXPECT_NEAR((top + bottom) * 0.5, cell * 0.5, 2.0);
}

// ---- The tools ----

struct temp_dir {
    std::string path;
    temp_dir() {
        std::string tmpl = std::string(ZARIMO_BUILD_DIR) + "/assets-test-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~temp_dir() {
        if (!path.empty()) run_process({"rm", "-rf", path});
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void expect_same_files(const std::string& made_dir, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        SCOPED_TRACE(data_files[i].name);
        const std::string made = slurp(made_dir + "/" + data_files[i].name);
        ASSERT_FALSE(made.empty());
        EXPECT_TRUE(made == slurp(data_path(data_files[i].name))) << "bytes differ";
    }
}

// The pictures' wide versions beside them.
void expect_same_wide_pictures(const std::string& made_dir) {
    for (size_t i = 0; i < 12; ++i) {
        const std::string name = wide_name(data_files[i].name);
        SCOPED_TRACE(name);
        const std::string made = slurp(made_dir + "/" + name);
        ASSERT_FALSE(made.empty());
        EXPECT_TRUE(made == slurp(data_path(name.c_str()))) << "bytes differ";
    }
}

void expect_same_hd_files(const std::string& made_dir) {
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(hd_name(i));
        const std::string made = slurp(made_dir + "/" + hd_name(i));
        ASSERT_FALSE(made.empty());
        EXPECT_TRUE(made == slurp(data_path(hd_name(i).c_str()))) << "bytes differ";
    }
}

// The names in a directory, sorted: what a run left behind, temporary files included.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One line on standard error that names the file and says why.
void expect_one_line(const std::string& err, const std::string& path, const std::string& reason) {
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
}

// A plain colour JPEG of w x h, written with the library's own compressor.
void write_plain_jpeg(const std::string& path, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(static_cast<size_t>(w) * 3, 200);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// The run of a tool that the output tests make: the file it writes first and the command.
struct tool_run {
    bool ready = false; // false: the font or the drawings are not on this machine
    std::string target;
    std::vector<std::string> argv;
};

enum class tool : std::uint8_t { font, pictures };

tool_run run_for(tool t, const temp_dir& out) {
    tool_run r;
#ifdef MAKE_FONT_BINARY
    if (t == tool::font && exists(dejavu_bold)) {
        r = {true, out.file("atlas.jpg"), {MAKE_FONT_BINARY, dejavu_bold, out.file("atlas.jpg")}};
    }
#endif
#ifdef MAKE_PICTURES_BINARY
    if (t == tool::pictures && exists(shared_pictures + "/lion.jpg")) {
        r = {true, out.file("lionmbo.jpg"), {MAKE_PICTURES_BINARY, shared_pictures, out.path}};
    }
#endif
    return r;
}

// A full disk: a file-size limit of 4 or 8 KB (dash counts 512-byte blocks, bash 1024), below
// every file the tools write, with SIGXFSZ ignored so that a write past it fails with EFBIG.
std::vector<std::string> with_full_disk(std::vector<std::string> argv) {
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "ulimit -f 8 && trap '' XFSZ && exec \"$@\"", "sh"});
    return argv;
}

TEST(ToolOutputs, a_full_disk_leaves_each_target_complete_or_absent) {
    struct output_case {
        const char* what;
        tool t;
        bool existing; // a complete older file is in place and must stay as it was
    };
    constexpr std::array<output_case, 4> cases{{
        {.what = "new atlas", .t = tool::font, .existing = false},
        {.what = "atlas over an older one", .t = tool::font, .existing = true},
        {.what = "new pictures", .t = tool::pictures, .existing = false},
        {.what = "pictures over older ones", .t = tool::pictures, .existing = true},
    }};
    int ran = 0;
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir out;
        ASSERT_FALSE(out.path.empty());
        const tool_run run = run_for(c.t, out);
        if (!run.ready) continue;
        ++ran;
        const std::string older = "an older file, complete in itself";
        if (c.existing) std::ofstream(run.target, std::ios::binary) << older;
        const process_result r = run_process(with_full_disk(run.argv), {}, {}, 240);
        EXPECT_EQ(r.status, 1) << r.err;
        expect_one_line(r.err, run.target, std::strerror(EFBIG));
        if (c.existing) {
            EXPECT_EQ(slurp(run.target), older);
            EXPECT_EQ(entries(out.path).size(), 1u) << "a temporary file was left";
        } else {
            EXPECT_TRUE(entries(out.path).empty()) << entries(out.path)[0];
        }
    }
    if (ran == 0) GTEST_SKIP() << "neither the font nor the drawings are here";
}

// A copy of the full device, made in the test's own directory: written in place, the failure
// said, and the node itself never removed or replaced.
TEST(ToolOutputs, a_full_device_is_written_in_place_and_kept) {
    int ran = 0;
    for (tool t : {tool::font, tool::pictures}) {
        temp_dir out;
        ASSERT_FALSE(out.path.empty());
        const tool_run run = run_for(t, out);
        if (!run.ready) continue;
        SCOPED_TRACE(run.target);
        if (mknod(run.target.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
        ++ran;
        const process_result r = run_process(run.argv, {}, {}, 240);
        EXPECT_EQ(r.status, 1) << r.err;
        expect_one_line(r.err, run.target, std::strerror(ENOSPC));
        struct stat st;
        ASSERT_EQ(lstat(run.target.c_str(), &st), 0) << "the device node was removed";
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 7));
        EXPECT_EQ(entries(out.path).size(), 1u);
    }
    if (ran == 0) GTEST_SKIP() << "neither the font nor the drawings are here";
}

// --help is help, not a file name; an option the tool does not know, or a size it does not
// make, is refused; and none of them writes anything.
TEST(ToolOutputs, help_is_help_and_unknown_options_are_refused) {
    struct option_case {
        const char* binary;
        std::vector<std::string> args;
        int status;
        const char* says; // at the start of standard output (status 0) or in standard error
    };
    std::vector<option_case> cases;
#ifdef MAKE_FONT_BINARY
    cases.push_back(
        {.binary = MAKE_FONT_BINARY, .args = {"--help"}, .status = 0, .says = "usage: make-font"});
    cases.push_back({.binary = MAKE_FONT_BINARY,
                     .args = {"--fast"},
                     .status = 2,
                     .says = "unknown option --fast"});
    for (const char* size : {"1000", "256", "8192", "big"}) {
        cases.push_back({.binary = MAKE_FONT_BINARY,
                         .args = {"--size", size},
                         .status = 2,
                         .says = "not a size"});
    }
#endif
#ifdef MAKE_PICTURES_BINARY
    cases.push_back({.binary = MAKE_PICTURES_BINARY,
                     .args = {"--help"},
                     .status = 0,
                     .says = "usage: make-pictures"});
    cases.push_back({.binary = MAKE_PICTURES_BINARY,
                     .args = {"--fast", "."},
                     .status = 2,
                     .says = "unknown option --fast"});
#endif
    if (cases.empty()) GTEST_SKIP() << "no tools built";
    for (const option_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.binary << " " << c.args[0]);
        temp_dir cwd;
        ASSERT_FALSE(cwd.path.empty());
        std::vector<std::string> argv{c.binary};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const process_result r = run_process(argv, {}, cwd.path, 60);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
            EXPECT_TRUE(r.err.empty()) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_TRUE(entries(cwd.path).empty());
    }
}

#ifdef MAKE_PICTURES_BINARY
TEST(MakePictures, remakes_the_twelve_pictures_byte_for_byte) {
    if (!exists(shared_pictures + "/lion.jpg"))
        GTEST_SKIP() << "no drawings at " << shared_pictures;
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const process_result r =
        run_process({MAKE_PICTURES_BINARY, shared_pictures, out.path}, {}, {}, 240);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_files(out.path, 0, 12);
    expect_same_wide_pictures(out.path);
    expect_same_hd_files(out.path);
}

// The game data the drawings come from keeps animals and landscapes in two folders.
TEST(MakePictures, finds_the_drawings_in_the_game_data_layout) {
    if (!exists(shared_pictures + "/lion.jpg"))
        GTEST_SKIP() << "no drawings at " << shared_pictures;
    temp_dir src, out;
    ASSERT_FALSE(src.path.empty());
    ASSERT_FALSE(out.path.empty());
    ASSERT_EQ(mkdir((src.path + "/animals").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src.path + "/nature").c_str(), 0755), 0);
    for (const char* name : {"lion", "jaguar", "giraffe", "buffalo", "elephant", "flamingo",
                             "chimp", "alligator", "zebra", "island", "desert"}) {
        const std::string file = std::string(name) + ".jpg";
        const bool land = file == "island.jpg" || file == "desert.jpg";
        std::ofstream(src.path + (land ? "/nature/" : "/animals/") + file, std::ios::binary)
            << slurp(shared_pictures + "/" + file);
    }
    const process_result r = run_process({MAKE_PICTURES_BINARY, src.path, out.path}, {}, {}, 240);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_files(out.path, 0, 12);
    expect_same_hd_files(out.path);
}

TEST(MakePictures, a_missing_drawing_stops_it_before_writing_anything) {
    temp_dir src, out;
    ASSERT_FALSE(src.path.empty());
    ASSERT_FALSE(out.path.empty());
    const process_result r = run_process({MAKE_PICTURES_BINARY, src.path, out.path}, {}, {}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lion.jpg"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out.path + "/lionmbo.jpg"));
}

// A drawing that is there but cannot be used: named, with the reason, before anything is
// written. The same files handed to make-font as an atlas to preview say the same.
TEST(MakePictures, a_bad_drawing_is_named_with_its_reason_and_nothing_is_written) {
    struct bad_case {
        const char* what;
        const char* reason;
        bool drawings_only; // a preview takes an atlas of any size
    };
    const std::array<bad_case, 5> cases{{
        {.what = "cut short", .reason = "Premature end of JPEG file", .drawings_only = false},
        {.what = "not a JPEG", .reason = "Not a JPEG file", .drawings_only = false},
        {.what = "empty", .reason = "Empty input file", .drawings_only = false},
        {.what = "a folder", .reason = std::strerror(EISDIR), .drawings_only = false},
        {.what = "8 x 8", .reason = "smaller than 16 x 16", .drawings_only = true},
    }};
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir src, out;
        ASSERT_FALSE(src.path.empty());
        ASSERT_FALSE(out.path.empty());
        const std::string lion = src.file("lion.jpg");
        const std::string what = c.what;
        if (what == "cut short") {
            temp_dir whole;
            write_plain_jpeg(whole.file("whole.jpg"), 200, 200);
            const std::string bytes = slurp(whole.file("whole.jpg"));
            std::ofstream(lion, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        } else if (what == "not a JPEG") {
            std::ofstream(lion, std::ios::binary) << "a drawing of a lion";
        } else if (what == "empty") {
            std::ofstream(lion, std::ios::binary).flush();
        } else if (what == "a folder") {
            ASSERT_EQ(mkdir(lion.c_str(), 0755), 0);
        } else {
            write_plain_jpeg(lion, 8, 8);
        }
        process_result r = run_process({MAKE_PICTURES_BINARY, src.path, out.path}, {}, {}, 60);
        EXPECT_EQ(r.status, 1);
        expect_one_line(r.err, lion, c.reason);
        EXPECT_TRUE(entries(out.path).empty());
#ifdef MAKE_FONT_BINARY
        if (c.drawings_only) continue;
        r = run_process({MAKE_FONT_BINARY, "--preview", lion, out.file("preview.jpg"), "abc"}, {},
                        {}, 60);
        EXPECT_EQ(r.status, 1);
        expect_one_line(r.err, lion, c.reason);
        EXPECT_TRUE(entries(out.path).empty());
#endif
    }
}
#endif

#ifdef MAKE_FONT_BINARY
TEST(MakeFont, remakes_the_atlas_byte_for_byte) {
    if (!exists(dejavu_bold)) GTEST_SKIP() << "no " << dejavu_bold;
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const std::string made = out.path + "/fontsor2smuut.jpg";
    const process_result r = run_process({MAKE_FONT_BINARY, dejavu_bold, made}, {}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_files(out.path, 12, 13);
}

// The atlas that captures of 1080 lines and more draw their text with.
TEST(MakeFont, remakes_the_capture_atlas_byte_for_byte) {
    if (!exists(dejavu_bold)) GTEST_SKIP() << "no " << dejavu_bold;
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const std::string made = out.file("fontsor2smuut-2048.jpg");
    const process_result r =
        run_process({MAKE_FONT_BINARY, "--size", "2048", dejavu_bold, made}, {}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string committed = slurp(data_path("fontsor2smuut-2048.jpg"));
    ASSERT_FALSE(committed.empty()) << "data/fontsor2smuut-2048.jpg is missing";
    EXPECT_TRUE(slurp(made) == committed) << "bytes differ";
}

TEST(MakeFont, a_font_file_that_cannot_be_read_is_reported) {
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const process_result r = run_process(
        {MAKE_FONT_BINARY, out.path + "/no-such-font.ttf", out.path + "/atlas.jpg"}, {}, {}, 60);
    EXPECT_EQ(r.status, 1);
    expect_one_line(r.err, "no-such-font.ttf", std::strerror(ENOENT));
    EXPECT_FALSE(exists(out.path + "/atlas.jpg"));
}

// An atlas for high-resolution captures is the demo's atlas at twice the size: every glyph's
// ink box lands where the demo's, doubled, is.
TEST(MakeFont, a_larger_atlas_is_the_demo_atlas_scaled) {
    if (!exists(dejavu_bold)) GTEST_SKIP() << "no " << dejavu_bold;
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const std::string made = out.file("atlas-1024.jpg");
    const process_result r =
        run_process({MAKE_FONT_BINARY, "--size", "1024", dejavu_bold, made}, {}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const image big = decode(made), demo = decode(data_path("fontsor2smuut.jpg"));
    ASSERT_TRUE(big.ok) << big.error;
    ASSERT_TRUE(demo.ok) << demo.error;
    ASSERT_EQ(big.width, 1024);
    ASSERT_EQ(big.height, 1024);
    const std::array<cell_ink, 36> big_inks = find_inks(big), demo_inks = find_inks(demo);
    for (size_t c = 0; c < 36; ++c) {
        SCOPED_TRACE(testing::Message() << "cell " << c);
        const cell_ink& b = big_inks[c];
        const cell_ink& d = demo_inks[c];
        EXPECT_NEAR(b.x0, 2 * d.x0, 3);
        EXPECT_NEAR(b.y0, 2 * d.y0, 3);
        EXPECT_NEAR(b.x1, 2 * d.x1, 3);
        EXPECT_NEAR(b.y1, 2 * d.y1, 3);
    }
}
#endif

} // namespace
