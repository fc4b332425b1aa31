// The developer tool that draws one function into a PNG file, run as a program.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/png.h"
#include "common/process.h"

namespace {

// Runs the gfxshot binary as a separate process and judges it from outside: by exit status, by the
// text on its two output streams, and by the PNG read back from disk. Each test gets its own
// temporary directory, which is also the working directory of the drawing runs, so relative output
// names land there and vanish with it. Status 0 means drawn, 2 a refused command line, 1 a failed
// write.
class Gfxshot : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zarimo-gfxshot-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // No data/ here: the tool falls back to its test patterns.
        std::filesystem::create_directory(dir + "/empty");
    }
    void TearDown() override {
        // The error_code overload does not throw, so a failed clean-up cannot fail a test that
        // passed.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Takes the arguments without the program's name and adds --root last, so callers can put
    // positional arguments and options in their usual order.
    process_result shoot(std::vector<std::string> args) {
        args.insert(args.begin(), GFXSHOT_BINARY);
        args.push_back("--root");
        args.push_back(dir + "/empty");
        return run_process(args, {}, dir);
    }
    // Share of the picture's pixels that are not black.
    static double lit(const png_pixels& image) {
        std::size_t count = 0;
        // Steps by three bytes, so the picture must have three channels. A pixel counts once if
        // any channel exceeds 8; (8, 8, 8) still passes as black.
        for (std::size_t i = 0; i < image.data.size(); i += 3)
            count += image.data[i] > 8 || image.data[i + 1] > 8 || image.data[i + 2] > 8;
        return static_cast<double>(count) / (image.width * image.height);
    }
    std::string dir;
};

TEST_F(Gfxshot, help_names_every_function) {
    const process_result r = run_process({GFXSHOT_BINARY, "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"ring_tube", "spiral", "star_rings", "star_grid", "swirl", "picture",
                             "text", "glyph", "picture_ball", "ball_mesh", "shards", "iris"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

TEST_F(Gfxshot, refuses_what_it_cannot_draw) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"spiral", "1"},
        {"sprial", "1", "x.png"},
        {"spiral", "soon", "x.png"},
        {"spiral", "1", "x.png", "7"},
        {"swirl", "1", "x.png", "many"},
        {"spiral", "1", "x.png", "--over", "12"},
        {"spiral", "1", "x.png", "--sideways"},
        // Counts beyond what the scenes draw would run for minutes.
        {"star_grid", "0", "x.png", "1000"},
        {"star_grid", "0", "x.png", "2", "5"},
        {"star_rings", "0", "x.png", "5"},
        {"swirl", "0", "x.png", "1000000"},
        {"swirl", "0", "x.png", "-1"},
    };
    // All cases share the name x.png, so a file left behind by one refusal also fails the cases
    // after it.
    for (const auto& args : cases) {
        std::vector<std::string> argv = {GFXSHOT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const process_result r = run_process(argv, {}, dir);
        // The first case has no arguments at all, hence the guard before args[0].
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("Usage: gfxshot"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir + "/x.png"));
    }
}

TEST_F(Gfxshot, draws_every_function_into_a_png) {
    struct {
        std::vector<std::string> args;
        double least_lit;
    } const cases[] = {
        {{"ring_tube", "1"}, 0.3},
        {{"spiral", "1"}, 0.2},
        {{"draw_star_rings", "1", "2", "0"}, 0.3},
        {{"star_grid", "1", "2", "1"}, 0.2},
        {{"swirl", "1", "5", "0.3"}, 0.2},
        {{"picture", "1", "7"}, 0.99},
        {{"text", "0.5", "zarimo 2", "--back", "1"}, 0.02},
        {{"glyph", "0", "97", "--back", "1"}, 0.005},
        {{"picture_ball", "1"}, 0.1},
        {{"ball_mesh", "1"}, 0.1},
        {{"shards", "1", "1.5"}, 0.02},
        {{"iris", "0", "0.5"}, 0.1},
        {{"spiral", "1", "--scale", "0.5", "--back", "2", "--over", "3"}, 0.9},
    };
    // Numbers the output files, so a picture from an earlier case cannot stand in for one that was
    // not written.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A relative path, taken from where the tool was started, not from --root.
        const std::string out = "shot" + std::to_string(n++) + ".png";
        std::vector<std::string> args = c.args;
        // The output path goes third, after function and time: the text case becomes text 0.5
        // shot6.png "zarimo 2" --back 1. Every case therefore needs at least two arguments.
        args.insert(args.begin() + 2, out);
        const process_result r = shoot(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("data/lionmbo.jpg missing"), std::string::npos);
        EXPECT_NE(r.err.find("data/fontsor2smuut.jpg missing"), std::string::npos);
        png_pixels image;
        ASSERT_EQ(read_png((dir + "/" + out).c_str(), &image), 1);
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 480);
        EXPECT_EQ(image.channels, 3);
        // At 640 x 480 a share of 0.3 means at least 92160 lit pixels.
        EXPECT_GE(lit(image), c.least_lit);
    }
}

TEST_F(Gfxshot, help_gives_the_bounds_of_the_counts) {
    const process_result r = run_process({GFXSHOT_BINARY, "--help"});
    // The match is on exact text, so a changed limit has to be changed here too.
    for (const char* bound : {"RINGS 0 to 4", "N 0 to 8", "ARMS 0 to 20"})
        EXPECT_NE(r.out.find(bound), std::string::npos) << bound;
}

// A device (a copy of the full device made with mknod) and a link to it survive a failed
// write, which is reported with the path and the reason.
TEST_F(Gfxshot, full_device_and_link_to_it_are_kept) {
    const std::string device = dir + "/full", link = dir + "/link";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod needs root";
    std::filesystem::create_symlink(device, link);
    for (const std::string& path : {device, link}) {
        // --patterns keeps the notes about missing data files out of the error stream, which is
        // compared whole below.
        const process_result r = shoot({"ring_tube", "0", path, "--patterns"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "gfxshot: " + path + ": No space left on device\n");
        struct stat st;
        // stat sees whatever now has the device's name; a regular file put in its place would fail
        // the S_ISCHR check.
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(Gfxshot, closed_iris_is_all_black) {
    const process_result r = shoot({"iris", "0", "closed.png", "0", "--patterns"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("missing"), std::string::npos);
    png_pixels image;
    ASSERT_EQ(read_png((dir + "/closed.png").c_str(), &image), 1);
    EXPECT_EQ(lit(image), 0.0);
}

} // namespace
