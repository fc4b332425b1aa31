// zarimo-capture run as a program from the source folder, with its outputs in a scratch folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_process.h"
#include "common/png.h"

namespace {

// True when no pixel of the rectangle has any colour.
bool black(const png_pixels& image, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < image.channels; ++c)
                if (image.data[(static_cast<std::size_t>(y) * image.width + x) * image.channels +
                               c] != 0)
                    return false;
    return true;
}

// Share of the rectangle's pixels with some colour.
double lit(const png_pixels& image, int x0, int y0, int w, int h) {
    long count = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const unsigned char* p =
                &image.data[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
            count += p[0] > 8 || p[1] > 8 || p[2] > 8;
        }
    return static_cast<double>(count) / (static_cast<double>(w) * h);
}

TEST(CaptureFrame, picture_keeps_its_shape_between_black_bars) {
    struct {
        const char* size;
        int width, height;
        int x, y, w, h; // where the picture goes
    } const cases[] = {
        {.size = "1920x1080",
         .width = 1920,
         .height = 1080,
         .x = 240,
         .y = 0,
         .w = 1440,
         .h = 1080},
        {.size = "1440x1080", .width = 1440, .height = 1080, .x = 0, .y = 0, .w = 1440, .h = 1080},
        {.size = "640x640", .width = 640, .height = 640, .x = 0, .y = 80, .w = 640, .h = 480},
    };
    scratch_dir dir("capture");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string out = dir.file(std::string(c.size) + ".png");
        // The gallery fills the whole picture with a photograph.
        const process_result r = capture(
            {"--fps", "20", "--size", c.size, "--samples", "1", "--at", "420", "--png", out});
        ASSERT_EQ(r.status, 0) << r.err;
        png_pixels image;
        ASSERT_EQ(read_png(out.c_str(), &image), 1);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        // Opaque: no alpha channel for viewers to show as white.
        EXPECT_EQ(image.channels, 3);
        EXPECT_TRUE(black(image, 0, 0, c.x, c.height)) << "left bar";
        EXPECT_TRUE(black(image, c.x + c.w, 0, c.width - c.x - c.w, c.height)) << "right bar";
        EXPECT_TRUE(black(image, 0, 0, c.width, c.y)) << "top bar";
        EXPECT_TRUE(black(image, 0, c.y + c.h, c.width, c.height - c.y - c.h)) << "bottom bar";
        // The picture reaches every edge of its area.
        EXPECT_GT(lit(image, c.x, c.y, 2, c.h), 0.9) << "left edge";
        EXPECT_GT(lit(image, c.x + c.w - 2, c.y, 2, c.h), 0.9) << "right edge";
        EXPECT_GT(lit(image, c.x, c.y, c.w, 2), 0.9) << "top edge";
        EXPECT_GT(lit(image, c.x, c.y + c.h - 2, c.w, 2), 0.9) << "bottom edge";
    }
}

// Sum of squared steps between neighbouring pixels: edges that blur lose it.
double edge_energy(const png_pixels& image) {
    double sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x + 1 < image.width; ++x)
            for (int c = 0; c < image.channels; ++c) {
                const std::size_t i =
                    (static_cast<std::size_t>(y) * image.width + x) * image.channels + c;
                const double d = image.data[i + image.channels] - image.data[i];
                sum += d * d;
            }
    return sum;
}

// From 1080 lines on the text comes from the 2048-pixel atlas: the credits, text on black,
// have sharper edges than with the demo's own atlas alone (a data folder without the large one).
TEST(CaptureFrame, text_at_1080_lines_is_drawn_from_the_large_atlas) {
    scratch_dir dir("capture");
    ASSERT_TRUE(fs::exists(fs::path(ZARIMO_SOURCE_DIR) / "data" / "fontsor2smuut-2048.jpg"));
    link_data(dir, {"fontsor2smuut-2048.jpg"});
    const std::vector<std::string> args = {"--fps", "20",   "--size", "1440x1080", "--samples",
                                           "1",     "--at", "1530",   "--png"};
    std::vector<std::string> large = args, small = args;
    large.push_back(dir.file("large.png"));
    small.push_back(dir.file("small.png"));
    ASSERT_EQ(capture(large).status, 0);
    const process_result r = run_process(
        [&] {
            small.insert(small.begin(), CAPTURE_BINARY);
            return small;
        }(),
        {}, dir.path.string(), 540);
    ASSERT_EQ(r.status, 0) << r.err;
    png_pixels sharp, soft;
    ASSERT_EQ(read_png(dir.file("large.png").c_str(), &sharp), 1);
    ASSERT_EQ(read_png(dir.file("small.png").c_str(), &soft), 1);
    EXPECT_GT(edge_energy(sharp), 1.2 * edge_energy(soft));
}

TEST(CaptureFrame, frames_are_opaque_rgb_pngs) {
    scratch_dir dir("capture");
    const std::string frames = dir.file("frames");
    const process_result r = capture({"--from", "420", "--to", "420", "--frames", frames});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> names = names_in(frames);
    ASSERT_GE(names.size(), 2u);
    for (const std::string& name : {names.front(), names.back()}) {
        png_pixels image;
        ASSERT_EQ(read_png((fs::path(frames) / name).c_str(), &image), 1) << name;
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 480);
        EXPECT_EQ(image.channels, 3) << name;
    }
    // One last line says what was written.
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find(std::to_string(names.size()) + " frames"), std::string::npos);
    EXPECT_NE(said[0].find(frames), std::string::npos);
}

TEST(CaptureOptions, conflicting_or_bad_options_are_refused_in_one_line) {
    scratch_dir dir("capture"), links("capture");
    const std::string a = dir.file("a.png"), side = dir.file("side.mp4"), w = dir.file("a.wav");
    // Links to a file that is not there yet, which the output would create: one directly, one
    // through another link, one from a folder below.
    const std::string to_new = links.file("new.mp4"), link = links.file("link.mp4"),
                      via = links.file("via.mp4"), below = links.file("sub/below.mp4");
    fs::create_symlink("new.mp4", link);
    fs::create_symlink("link.mp4", via);
    fs::create_directories(links.file("sub"));
    fs::create_symlink("../new.mp4", below);
    const std::vector<std::string> made = names_in(links.path);
    const std::vector<std::vector<std::string>> cases = {
        {"--at", "5", "--png", a, "-o", side},
        {"--at", "5", "--png", a, "--wav", w},
        {"--at", "5", "--png", a, "--frames", dir.file("f")},
        {"--at", "5", "--png", a, "--from", "3"},
        {"--at", "5"},
        {"--png", a},
        {"--from", "700", "--to", "600", "--wav", w},
        {"-o", side, "--wav", side},
        // One file by other names: either output would be lost.
        {"-o", side, "--wav", dir.file("./side.mp4")},
        {"-o", side, "--wav", dir.file("../" + dir.path.filename().string() + "/side.mp4")},
        // Short runs, should the check miss.
        {"--from", "1548", "-o", to_new, "--wav", link},
        {"--from", "1548", "-o", link, "--wav", to_new},
        {"--from", "1548", "-o", to_new, "--wav", via},
        {"--from", "1548", "-o", below, "--wav", to_new},
        {"--size", "641x480", "--wav", w},
        {"--size", "1920", "--wav", w},
        {"--size", "8x8", "--wav", w},
        {"--size", "1920x1080", "--samples", "3", "--wav", w},
        {"--size", "3840x2160", "--samples", "8", "--wav", w},
        {"--crf", "52", "--wav", w},
        {"--crf", "0", "-o", side},
        {"--fps", "0", "--wav", w},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const process_result r = capture(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(names_in(dir.path).empty());
        EXPECT_EQ(names_in(links.path), made);
    }
}

TEST(CaptureOptions, an_output_that_gets_no_frame_is_a_failure) {
    scratch_dir dir("capture");
    const process_result r =
        capture({"--fps", "10", "--from", "1600", "--to", "1700", "--wav", dir.file("late.wav")});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find("1600"), std::string::npos);
    EXPECT_TRUE(names_in(dir.path).empty());
}

// Outputs on a full disk (a file-size limit: capture and its encoder ignore SIGXFSZ, so that
// writes fail with EFBIG) end with exit 1, one line naming the file and the reason, and no file.
TEST(CaptureFailure, full_disk_leaves_each_output_complete_or_absent) {
    scratch_dir dir("capture");
    struct {
        std::vector<std::string> args;
        std::string named;                     // in the message
        std::string reason = "File too large"; // likewise
        bool needs_ffmpeg = false;
    } const cases[] = {
        {.args = {"--to", "100", "--wav", dir.file("x.wav")}, .named = dir.file("x.wav")},
        {.args = {"--at", "420", "--png", dir.file("x.png")}, .named = dir.file("x.png")},
        // Long enough for ffmpeg to quit while frames are still coming.
        {.args = {"--to", "100", "-o", dir.file("x.mp4")},
         .named = dir.file("x.mp4"),
         // ffmpeg's own words, which vary with where its write failed.
         .reason = "ffmpeg could not",
         .needs_ffmpeg = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        if (c.needs_ffmpeg && !have_ffmpeg()) continue;
        // 100 blocks of 512 bytes: less than any of the outputs.
        const process_result r = capture(c.args, "ulimit -f 100");
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> said = messages(r);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_NE(said[0].find(c.named), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

// A device (a copy of the full device, made with mknod) and a link to it are written in place
// and stay: a failed write removes neither.
TEST(CaptureFailure, full_device_and_link_to_it_are_kept) {
    scratch_dir dir("capture");
    const std::string device = dir.file("full"), link = dir.file("link");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod needs root";
    fs::create_symlink(device, link);
    for (const std::string& target : {device, link})
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--at", "40", "--png", target},
              std::vector<std::string>{"--to", "10", "--wav", target}}) {
            SCOPED_TRACE(args[2] + " " + target);
            const process_result r = capture(args);
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> said = messages(r);
            ASSERT_EQ(said.size(), 1u) << r.err;
            EXPECT_NE(said[0].find(target), std::string::npos) << said[0];
            EXPECT_NE(said[0].find("No space left on device"), std::string::npos) << said[0];
            struct stat st;
            ASSERT_EQ(stat(device.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_TRUE(fs::is_symlink(link));
        }
}

TEST(CaptureFailure, a_path_that_cannot_be_written_is_named_with_the_reason) {
    scratch_dir dir("capture");
    const std::string module = std::string(ZARIMO_SOURCE_DIR) + "/data/zari.mod";
    struct {
        std::vector<std::string> args;
        std::string said; // the whole message
        bool needs_ffmpeg = false;
    } const cases[] = {
        // ffmpeg would quit on this path and, unminded, end the capture with SIGPIPE.
        {.args = {"-o", dir.file("missing/dir/x.mp4")},
         .said = "zarimo-capture: " + dir.file("missing/dir/x.mp4") + ": No such file or directory",
         .needs_ffmpeg = true},
        {.args = {"--frames", module}, .said = "zarimo-capture: " + module + ": Not a directory"},
        {.args = {"--wav", dir.path.string()},
         .said = "zarimo-capture: " + dir.path.string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.needs_ffmpeg && !have_ffmpeg()) continue;
        const process_result r = capture(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(messages(r), std::vector<std::string>{c.said});
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

TEST(CaptureVideo, mp4_is_high_profile_60_fps_with_its_sound_and_nothing_else_is_left) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    scratch_dir dir("capture");
    const std::string out = dir.file("x.mp4");
    const process_result r = capture({"--from", "420", "--to", "420", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The probe of ffmpeg and the encoder keep their output to themselves.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"x.mp4"});
    const process_result probe =
        run_process({"ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate", "-of",
                     "compact=p=0:nk=1", out});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(lines(probe.out),
              (std::vector<std::string>{"h264|High|640|480|yuv420p|60/1", "aac|LC|0/0"}))
        << probe.out;
}

} // namespace
