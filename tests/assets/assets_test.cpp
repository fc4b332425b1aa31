// The thirteen image files under data/: colour JPEGs of the sizes the textures expect, the font
// atlas laid out the way the text renderer samples it, and both tools making the same bytes again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/process.h"

namespace {

const std::string source_dir = ZARIMO_SOURCE_DIR;
const std::string shared_pictures = source_dir + "/../shared/assets/pictures";
constexpr const char* dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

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
    img.rgb.resize(1024 * 1024 * 3);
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
    return s > 180 ? 240 : s * s * s / 24300;
}

TEST(DataImages, EveryFileIsAColourJpegOfItsSize) {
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

// The drawings come on white paper; the pictures replace it, so next to nothing is left white
// (the zebra's own stripes are the most there is).
TEST(DataImages, PicturesHaveTheirPaperReplaced) {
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

// What the text renderer sees of one atlas cell: its window (a sixth of the atlas, moved down by
// 0.01 of it, wrapping at the bottom) and the box of every texel there that is not transparent.
struct cell_ink {
    int x0, y0, x1, y1; // window-relative, end exclusive; x1 == 0 when empty
};

class FontAtlas : public ::testing::Test {
  protected:
    static constexpr int size = 512;
    static constexpr double cell = size / 6.0;
    static constexpr double shift = 0.01 * size;
    static constexpr int visible = 8; // alpha from which a texel shows at all

    static void SetUpTestSuite() {
        atlas = new image(decode(data_path("fontsor2smuut.jpg")));
        if (!atlas->ok || atlas->width != size || atlas->height != size) return;
        for (int c = 0; c < 36; ++c) {
            cell_ink& ink = inks[static_cast<size_t>(c)];
            ink = {size, size, 0, 0};
            const double wx = (c % 6) * cell, wy = (c / 6) * cell + shift;
            for (int y = 0; y < static_cast<int>(cell); ++y) {
                for (int x = 0; x < static_cast<int>(cell); ++x) {
                    const int ax = static_cast<int>(wx) + x;
                    const int ay = (static_cast<int>(wy) + y) % size;
                    if (glyph_alpha(atlas->at(ax, ay)) < visible) continue;
                    ink.x0 = std::min(ink.x0, x);
                    ink.y0 = std::min(ink.y0, y);
                    ink.x1 = std::max(ink.x1, x + 1);
                    ink.y1 = std::max(ink.y1, y + 1);
                }
            }
        }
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
TEST_F(FontAtlas, GlyphsKeepAClearMarginInsideTheirWindows) {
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
            ASSERT_LT(glyph_alpha(atlas->at(x, y)), visible) << x << ", " << y;
        }
    }
}

// Letters advance by 0.4 of a quad, so no glyph may be wider than that, and each is centred
// across its window so that the spacing looks even.
TEST_F(FontAtlas, GlyphsAreCentredAndNarrowerThanTheAdvance) {
    for (int c = 0; c < 36; ++c) {
        SCOPED_TRACE(testing::Message() << "cell " << c);
        const cell_ink& ink = inks[static_cast<size_t>(c)];
        EXPECT_LE(ink.x1 - ink.x0, 0.42 * cell);
        EXPECT_NEAR((ink.x0 + ink.x1) * 0.5, cell * 0.5, 1.5);
    }
}

// A line of text reads straight only if the letters share a baseline, and it sits in the middle
// of the quad if the lettering from ascenders to descenders is centred in the window.
TEST_F(FontAtlas, LettersShareABaselineAndTheLetteringIsCentred) {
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
};

void expect_same_files(const std::string& made_dir, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        SCOPED_TRACE(data_files[i].name);
        const std::string made = slurp(made_dir + "/" + data_files[i].name);
        ASSERT_FALSE(made.empty());
        EXPECT_TRUE(made == slurp(data_path(data_files[i].name))) << "bytes differ";
    }
}

#ifdef MAKE_PICTURES_BINARY
TEST(MakePictures, RemakesTheTwelvePicturesByteForByte) {
    if (!exists(shared_pictures + "/lion.jpg"))
        GTEST_SKIP() << "no drawings at " << shared_pictures;
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const process_result r =
        run_process({MAKE_PICTURES_BINARY, shared_pictures, out.path}, {}, {}, 240);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_files(out.path, 0, 12);
}

// The game data the drawings come from keeps animals and landscapes in two folders.
TEST(MakePictures, FindsTheDrawingsInTheGameDataLayout) {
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
}

TEST(MakePictures, AMissingDrawingStopsItBeforeWritingAnything) {
    temp_dir src, out;
    ASSERT_FALSE(src.path.empty());
    ASSERT_FALSE(out.path.empty());
    const process_result r = run_process({MAKE_PICTURES_BINARY, src.path, out.path}, {}, {}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lion.jpg"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out.path + "/lionmbo.jpg"));
}
#endif

#ifdef MAKE_FONT_BINARY
TEST(MakeFont, RemakesTheAtlasByteForByte) {
    if (!exists(dejavu_bold)) GTEST_SKIP() << "no " << dejavu_bold;
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const std::string made = out.path + "/fontsor2smuut.jpg";
    const process_result r = run_process({MAKE_FONT_BINARY, dejavu_bold, made}, {}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_files(out.path, 12, 13);
}

TEST(MakeFont, AFontFileThatCannotBeReadIsReported) {
    temp_dir out;
    ASSERT_FALSE(out.path.empty());
    const process_result r = run_process(
        {MAKE_FONT_BINARY, out.path + "/no-such-font.ttf", out.path + "/atlas.jpg"}, {}, {}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no-such-font.ttf"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out.path + "/atlas.jpg"));
}
#endif

} // namespace
