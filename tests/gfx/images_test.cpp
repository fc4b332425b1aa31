#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gfx/images.h"
#include "gfx/viewport.h"
#include "gfx_support.h"

namespace {

// Top half red, bottom half blue, with a green ramp across: the top row is easy to tell.
std::vector<unsigned char> two_halves(int width, int height) {
    return make_rgb(width, height, [=](int x, int y) {
        // Runs from 0 to 127: at width 64, x = 9 gives 255 * 9 / 63 / 2 = 18. A width of 1 would
        // divide by zero, hence the fixed 0. With an odd height the middle row is blue.
        const int g = width > 1 ? 255 * x / (width - 1) / 2 : 0;
        return y < height / 2 ? std::array<int, 3>{230, g, 20} : std::array<int, 3>{20, g, 230};
    });
}

// A failed assertion leaves only this helper; the calling test goes on.
void write_fixture(const std::string& path, int width, int height) {
    const auto rgb = two_halves(width, height);
    ASSERT_TRUE(write_jpeg(path, rgb.data(), width, height));
}

// Owns the buffer that load_jpeg returns and releases it with free, which also accepts the null of
// a failed load. The size starts at -7, a value no picture has, so a test can tell whether
// load_jpeg wrote to it.
struct decoded {
    unsigned char* pixels = nullptr;
    int width = -7;
    int height = -7;
    explicit decoded(const std::string& path) { pixels = load_jpeg(path.c_str(), &width, &height); }
    ~decoded() { std::free(pixels); }
};

TEST(FontAlpha, rises_to_its_ceiling_at_180) {
    struct {
        int sum, alpha;
    } const cases[] = {{0, 0},     {28, 0},    {29, 1},    {90, 30},
                       {179, 236}, {180, 240}, {181, 255}, {765, 255}};
    for (const auto& c : cases) EXPECT_EQ(font_alpha(c.sum), c.alpha) << "s = " << c.sum;
}

TEST(LoadJpeg, missing_file_gives_null_and_leaves_the_size) {
    temp_dir dir;
    decoded image(dir.file("absent.jpg"));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, -7);
    EXPECT_EQ(image.height, -7);
}

TEST(LoadJpeg, rows_come_top_first_in_a_buffer_of_one_row_more) {
    temp_dir dir;
    constexpr int width = 64, height = 16;
    write_fixture(dir.file("halves.jpg"), width, height);
    decoded image(dir.file("halves.jpg"));
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);

    const std::size_t stride = width * 3;
    const unsigned char* top = image.pixels;
    const unsigned char* bottom = image.pixels + stride * (height - 1);
    // The limits lie well away from the written 230 and 20 to leave room for compression loss.
    // Swapped rows or swapped red and blue would still fail.
    for (int x = 0; x < width; x += 9) {
        EXPECT_GT(top[x * 3], 180) << x;
        EXPECT_LT(top[x * 3 + 2], 80) << x;
        EXPECT_LT(bottom[x * 3], 80) << x;
        EXPECT_GT(bottom[x * 3 + 2], 180) << x;
    }
    // Room for height + 1 rows: at least that, and less than one row more (the allocator's
    // rounding is far below a row of 192 bytes).
    const std::size_t expected = stride * (height + 1);
    const std::size_t usable = malloc_usable_size(image.pixels);
    EXPECT_GE(usable, expected);
    EXPECT_LT(usable, expected + stride);
}

TEST(LoadJpeg, grey_file_is_spread_to_rgb) {
    temp_dir dir;
    constexpr int width = 24, height = 8;
    std::vector<unsigned char> grey(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[y * width + x] = static_cast<unsigned char>(y < 4 ? 200 : 40);
    ASSERT_TRUE(write_jpeg(dir.file("grey.jpg"), grey.data(), width, height, 1));
    decoded image(dir.file("grey.jpg"));
    ASSERT_NE(image.pixels, nullptr);
    for (int i = 0; i < width * height; ++i) {
        const unsigned char* p = image.pixels + i * 3;
        // The three channels must agree exactly, however lossy the file; only the grey level
        // itself gets a tolerance below.
        ASSERT_EQ(p[0], p[1]) << i;
        ASSERT_EQ(p[0], p[2]) << i;
    }
    EXPECT_NEAR(image.pixels[0], 200, 12);
    EXPECT_NEAR(image.pixels[(width * height - 1) * 3], 40, 12);
}

// CMYK as nearly every program writes it (an Adobe marker, the samples inverted: 255 is no
// ink): each ink and the black take their share of the light, so black ink alone is black.
TEST(LoadJpeg, four_component_file_is_converted_from_cmyk_inside_the_buffer) {
    temp_dir dir;
    struct patch {
        std::array<int, 4> stored; // C, M, Y, K as written, inverted
        std::array<int, 3> rgb;
    } const cases[] = {
        {{255, 0, 0, 255}, {255, 0, 0}},         // magenta and yellow ink: red
        {{255, 255, 255, 0}, {0, 0, 0}},         // black ink only
        {{255, 255, 255, 255}, {255, 255, 255}}, // no ink: the paper
        {{128, 255, 255, 128}, {64, 128, 128}},  // half cyan, half black
    };
    constexpr int side = 16, count = std::size(cases), width = side * count, height = side;
    std::vector<unsigned char> cmyk(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                cmyk[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                    static_cast<unsigned char>(cases[x / side].stored[c]);
    ASSERT_TRUE(write_jpeg(dir.file("cmyk.jpg"), cmyk.data(), width, height, 4));
    decoded image(dir.file("cmyk.jpg"));
    ASSERT_NE(image.pixels, nullptr) << load_jpeg_error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    for (int i = 0; i < count; ++i) {
        // The middle of each patch, away from the blocks' edges.
        const unsigned char* pixel = image.pixels + ((side / 2) * width + i * side + side / 2) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], cases[i].rgb[c], 8) << "patch " << i << " channel " << c;
    }
}

// A fixture whose header claims another size: the SOF0 segment's height and width.
std::string with_header_size(const std::string& path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos) return "";
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height);
    bytes[sof + 7] = static_cast<char>(width >> 8);
    bytes[sof + 8] = static_cast<char>(width);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A file that cannot be a picture here gives null and the reason; the process goes on. A size
// past the limit is refused from the header, before its pixels are allocated.
TEST(LoadJpeg, undecodable_and_oversized_files_give_null_and_the_reason) {
    temp_dir dir;
    const std::string broken = dir.file("broken.jpg");
    std::ofstream(broken) << "this is no picture at all";
    write_fixture(dir.file("huge.jpg"), 16, 16);
    with_header_size(dir.file("huge.jpg"), 20000, 20000);
    write_fixture(dir.file("wide.jpg"), 16, 16);
    with_header_size(dir.file("wide.jpg"), 65500, 8);
    write_fixture(dir.file("small.jpg"), 17, 16);
    // A few hundred bytes whose header claims 16384 x 16384 (within the limit given below).
    write_fixture(dir.file("forged.jpg"), 16, 16);
    with_header_size(dir.file("forged.jpg"), 16384, 16384);
    // A real picture with the last third of its data cut off, and one with its data damaged.
    write_fixture(dir.file("cut.jpg"), 256, 256);
    std::filesystem::resize_file(dir.file("cut.jpg"),
                                 std::filesystem::file_size(dir.file("cut.jpg")) * 2 / 3);
    write_fixture(dir.file("damaged.jpg"), 256, 256);
    {
        std::fstream f(dir.file("damaged.jpg"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(
            static_cast<std::streamoff>(std::filesystem::file_size(dir.file("damaged.jpg")) / 2));
        f.write("\xFF\xD0\xFF\xD7", 4); // restart markers out of their order
    }
    struct refusal {
        const char* file;
        int limit;
        const char* reason; // null: it loads
    } const cases[] = {
        {"broken.jpg", 16384, "Not a JPEG file"},
        {"huge.jpg", 16384, "20000 x 20000 pixels, larger than the 16384 x 16384 a picture"},
        {"wide.jpg", 16384, "65500 x 8 pixels, larger than the 16384 x 16384"},
        {"small.jpg", 16, "17 x 16 pixels, larger than the 16 x 16"},
        {"small.jpg", 17, nullptr},
        {"forged.jpg", 16384, "far too short for 16384 x 16384 pixels"},
        {"cut.jpg", 2048, "Premature end of JPEG file"},
        {"damaged.jpg", 2048, "Corrupt JPEG data"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.file);
        load_jpeg_max_side = c.limit;
        decoded image(dir.file(c.file));
        if (!c.reason) {
            EXPECT_NE(image.pixels, nullptr);
            continue;
        }
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_NE(std::string(load_jpeg_error).find(c.reason), std::string::npos)
            << load_jpeg_error;
    }
    load_jpeg_max_side = 0;
}

class LoadTextures : public gl_test {
  protected:
    // Twelve pictures of awkward sizes (odd widths, one taller than wide) and the font.
    void write_all(int skip_picture = -1, bool font = true) {
        std::filesystem::create_directory(dir.file("data"));
        for (int i = 0; i < 12; ++i) {
            if (i == skip_picture) continue;
            write_fixture(dir.file(picture_files[i]), sizes[i][0], sizes[i][1]);
        }
        if (font) write_font();
    }
    void write_font() {
        // Brightness ramps across and down, so every alpha band of the rule appears.
        const auto rgb = make_rgb(96, 96, [](int x, int y) {
            // The channels add up to 3 * (x + y), so the font's alpha reaches its ceiling where x
            // + y is 60 or more and is 0 in the top-left corner. The sum x + y is at most 190, so
            // the remainder never wraps.
            return std::array<int, 3>{x * 2, y * 2, (x + y) % 256};
        });
        ASSERT_TRUE(write_jpeg(dir.file(font_file), rgb.data(), 96, 96));
    }
    // Queries whatever texture is bound, so the caller must bind the one it means first.
    void expect_linear_repeat() {
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
        EXPECT_EQ(value, GL_REPEAT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
        EXPECT_EQ(value, GL_REPEAT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
        EXPECT_EQ(value, GL_LINEAR);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
        EXPECT_EQ(value, GL_LINEAR);
    }
    GLint bound() {
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return name;
    }

    temp_dir dir;
    // Width 5 makes rows of 15 bytes, which the GL's default unpack alignment of 4 would read as
    // 16. An upload that ignored this would shift the rows and fail the texel comparison.
    static constexpr int sizes[12][2] = {{64, 48}, {5, 40},   {33, 17}, {16, 16},
                                         {7, 3},   {100, 75}, {1, 9},   {30, 30},
                                         {63, 2},  {8, 64},   {41, 41}, {12, 6}};
};

TEST_F(LoadTextures, picture_texels_are_the_decoded_rows_top_first) {
    write_all();
    working_dir here(dir.path);
    ASSERT_EQ(load_pictures(), 1);
    EXPECT_EQ(bound(), static_cast<GLint>(picture_textures[11]));
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(picture_files[i]);
        glBindTexture(GL_TEXTURE_2D, picture_textures[i]);
        int width = 0, height = 0;
        const auto texels = bound_texels(3, &width, &height);
        decoded image(picture_files[i]);
        ASSERT_NE(image.pixels, nullptr);
        ASSERT_EQ(width, image.width);
        ASSERT_EQ(height, image.height);
        // Both sides come from the same decoder, so no tolerance is needed. The length is that of
        // the texels, which leaves out the spare row of the decoded buffer.
        EXPECT_EQ(std::memcmp(texels.data(), image.pixels, texels.size()), 0);
        // The pictures of 3, 2 and 6 rows skip the colour check and rely on the byte comparison
        // alone.
        if (height >= 8) {
            // Row 0 is the picture's red top, the last row its blue bottom.
            EXPECT_GT(texels[0], texels[2]);
            EXPECT_LT(texels[texels.size() - 3], texels[texels.size() - 1]);
        }
        expect_linear_repeat();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(LoadTextures, font_texels_carry_the_brightness_alpha) {
    write_all();
    working_dir here(dir.path);
    ASSERT_EQ(load_font(), 1);
    EXPECT_EQ(bound(), static_cast<GLint>(font_texture));
    int width = 0, height = 0;
    const auto texels = bound_texels(4, &width, &height);
    decoded image(font_file);
    ASSERT_NE(image.pixels, nullptr);
    ASSERT_EQ(width, image.width);
    ASSERT_EQ(height, image.height);
    int faded = 0, full = 0;
    for (int i = 0; i < width * height; ++i) {
        const unsigned char* rgb = image.pixels + i * 3;
        const unsigned char* texel = texels.data() + i * 4;
        ASSERT_EQ(texel[0], rgb[0]) << i;
        ASSERT_EQ(texel[1], rgb[1]) << i;
        ASSERT_EQ(texel[2], rgb[2]) << i;
        ASSERT_EQ(texel[3], font_alpha(rgb[0] + rgb[1] + rgb[2])) << i;
        faded += texel[3] < 255;
        full += texel[3] == 255;
    }
    EXPECT_GT(faded, 0);
    EXPECT_GT(full, 0);
    // The ramp's dark corner is the top-left one.
    EXPECT_LT(texels[3], 30);
    expect_linear_repeat();
}

// The limit is the largest picture the scenes use (or the largest texture the GL takes, if
// smaller); the path and the reason come back.
TEST_F(LoadTextures, a_picture_larger_than_any_texture_is_refused_with_its_reason) {
    write_all();
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    ASSERT_GT(side, 0);
    side = std::min<GLint>(side, images_largest_side);
    with_header_size(dir.file(picture_files[3]), side + 1, 4);
    working_dir here(dir.path);
    EXPECT_EQ(load_pictures(), 0);
    EXPECT_STREQ(load_failed_path, picture_files[3]);
    ASSERT_NE(load_failed_reason, nullptr);
    EXPECT_NE(std::string(load_failed_reason).find("larger than the " + std::to_string(side)),
              std::string::npos)
        << load_failed_reason;
    load_jpeg_max_side = 0;
}

// The page writes the large atlas into the file system once it has arrived: until then each
// call finds no file and keeps the demo's own; a file that does not decode is not read again.
TEST_F(LoadTextures, font_atlas_follows_the_lines_and_takes_a_large_file_that_arrives_later) {
    write_all();
    working_dir here(dir.path);
    const auto write_large = [&](bool valid) {
        if (valid) {
            const auto rgb = make_rgb(192, 192, [](int x, int y) {
                return std::array<int, 3>{x, y, 200};
            });
            ASSERT_TRUE(write_jpeg(viewport_large_font_file, rgb.data(), 192, 192));
        } else {
            std::ofstream(viewport_large_font_file, std::ios::binary) << "\xff\xd8 cut short";
        }
    };
    enum class file { none, valid, broken, reload };
    struct step {
        file before; // what happens to the large file (or load_font) before the call
        int lines;
        int width; // of the font's texture after the call
    } const steps[] = {
        {file::none, 1080, 96},   {file::valid, 1079, 96}, {file::none, 1080, 192},
        {file::none, 2160, 192},  {file::none, 480, 96},   {file::broken, 1080, 192}, // kept
        {file::reload, 1080, 96}, {file::valid, 1080, 96}, {file::reload, 1080, 192},
    };
    ASSERT_EQ(load_font(), 1);
    int index = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(index++);
        if (s.before == file::valid || s.before == file::broken)
            write_large(s.before == file::valid);
        if (s.before == file::reload) {
            ASSERT_EQ(load_font(), 1);
        }
        EXPECT_EQ(load_font_for_lines(s.lines), 1);
        glBindTexture(GL_TEXTURE_2D, font_texture);
        int width = 0, height = 0;
        (void)bound_texels(4, &width, &height);
        EXPECT_EQ(width, s.width);
        EXPECT_EQ(font_atlas_is_large(), s.width == 192 ? 1 : 0);
    }
}

// The HD set comes in whole or not at all: eleven files of twelve change nothing. Once taken it
// is kept, so switching back and forth reads no file again; a file that does not decode when the
// set is first read keeps the demo's own set, and the HD one is not tried again until
// load_pictures.
TEST_F(LoadTextures, pictures_follow_the_lines_and_take_the_hd_set_once_whole) {
    write_all();
    working_dir here(dir.path);
    std::filesystem::create_directory("data/hd");
    const auto write_hd = [](int from, int to, bool valid) {
        for (int i = from; i < to; ++i) {
            if (valid) {
                write_fixture(picture_hd_files[i], 2 * sizes[i][0], 2 * sizes[i][1]);
            } else {
                std::ofstream(picture_hd_files[i], std::ios::binary) << "\xff\xd8 cut short";
            }
        }
    };
    enum class file { none, eleven, twelfth, broken, valid_again, reload };
    struct step {
        file before; // what happens to the HD files (or load_pictures) before the call
        int lines;
        bool hd; // the HD set in every texture after the call
    } const steps[] = {
        {file::none, 1080, false},  {file::eleven, 1080, false}, {file::twelfth, 1079, false},
        {file::none, 1080, true},   {file::none, 2160, true},    {file::none, 480, false},
        {file::broken, 1080, true}, {file::reload, 1080, false}, {file::valid_again, 1080, false},
        {file::reload, 1080, true},
    };
    ASSERT_EQ(load_pictures(), 1);
    int index = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(index++);
        if (s.before == file::eleven) write_hd(0, 11, true);
        if (s.before == file::twelfth) write_hd(11, 12, true);
        if (s.before == file::broken) write_hd(5, 6, false);
        if (s.before == file::valid_again) write_hd(5, 6, true);
        if (s.before == file::reload) {
            ASSERT_EQ(load_pictures(), 1);
        }
        EXPECT_EQ(load_pictures_for_lines(s.lines), 1);
        for (int i = 0; i < 12; ++i) {
            glBindTexture(GL_TEXTURE_2D, picture_textures[i]);
            int width = 0, height = 0;
            (void)bound_texels(3, &width, &height);
            EXPECT_EQ(width, sizes[i][0] * (s.hd ? 2 : 1)) << picture_files[i];
            EXPECT_EQ(height, sizes[i][1] * (s.hd ? 2 : 1)) << picture_files[i];
        }
        EXPECT_EQ(pictures_are_hd(), s.hd ? 1 : 0);
    }
}

TEST_F(LoadTextures, missing_file_is_named) {
    struct {
        int skip_picture;
        bool font;
        const char* failed_pictures; // null: load_pictures succeeds
        const char* failed_font;
    } const cases[] = {
        {0, true, "data/lionmbo.jpg", nullptr},
        {7, true, "data/crocmbo.jpg", nullptr},
        {11, true, "data/oho_small.jpg", nullptr},
        {-1, false, nullptr, "data/fontsor2smuut.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip_picture);
        std::filesystem::remove_all(dir.file("data"));
        write_all(c.skip_picture, c.font);
        working_dir here(dir.path);
        load_failed_path = nullptr;
        if (c.failed_pictures) {
            EXPECT_EQ(load_pictures(), 0);
            ASSERT_NE(load_failed_path, nullptr);
            EXPECT_STREQ(load_failed_path, c.failed_pictures);
            EXPECT_EQ(load_failed_reason, nullptr) << "missing is said as missing";
        } else {
            EXPECT_EQ(load_pictures(), 1);
        }
        load_failed_path = nullptr;
        if (c.failed_font) {
            EXPECT_EQ(load_font(), 0);
            ASSERT_NE(load_failed_path, nullptr);
            EXPECT_STREQ(load_failed_path, c.failed_font);
        } else {
            EXPECT_EQ(load_font(), 1);
        }
    }
    std::filesystem::remove_all(dir.file("data"));
    working_dir here(dir.path);
    EXPECT_EQ(load_font(), 0);
    EXPECT_STREQ(load_failed_path, "data/fontsor2smuut.jpg");
}

} // namespace
