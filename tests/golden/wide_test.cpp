// The wide presentation captured at 1920 x 1080, composed for 16:9:
//   - while a picture is the backdrop, no frame shows a bar: no run of 16 black columns at
//     either side, through the panels' sway, the shards' shake and the gallery's slides;
//   - the pictures keep their shape: the middle of a wide frame is the 4:3 frame, unstretched;
//   - the crew's name, at rest, stays 2 % of the width inside the frame.
//
// The windows checked for bars leave out what is black by design in both presentations: the
// opening's lines on black (to position 99), the title's iris, which closes past the frame's
// right side from about position 156 (an inner radius of 16.5 - 2u reaches 1.78 + 0.4 units at
// u = 7.2 s), the shards' iris opening again (its radius 2u, scaled by 0.7 to 1.3 about a point
// shaken sideways, reaches the far corner 3.15 units off by u = 2.25 s, position 219), and the
// credits on black (from 1500).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/png.h"
#include "common/process.h"
#include "common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

process_result capture(std::vector<std::string> args) {
    args.insert(args.begin(), CAPTURE_BINARY);
    return run_process(args, {}, ZARIMO_SOURCE_DIR, 540);
}

// A pixel counts as black at this level or below in every channel.
constexpr int black_level = 12;
constexpr int bar_columns = 16;

bool column_black(const png_pixels& img, int x) {
    for (int y = 0; y < img.height; ++y) {
        const unsigned char* p =
            img.data.data() + (static_cast<std::size_t>(y) * img.width + x) * img.channels;
        if (std::max({p[0], p[1], p[2]}) > black_level) return false;
    }
    return true;
}

// A bar: the first (or last) bar_columns columns all black.
bool bar_at(const png_pixels& img, bool left) {
    for (int i = 0; i < bar_columns; ++i)
        if (!column_black(img, left ? i : img.width - 1 - i)) return false;
    return true;
}

struct stretch {
    const char* scene;
    unsigned from, to; // song positions
};

constexpr stretch picture_stretches[] = {
    {"title", 100, 155}, {"shards", 220, 299},     {"gallery", 300, 599},
    {"swirl", 600, 899}, {"greetings", 900, 1199}, {"finale", 1200, 1499},
};

TEST(WideFrames, no_bar_at_either_side_while_a_picture_is_the_backdrop) {
    for (const stretch& s : picture_stretches) {
        SCOPED_TRACE(s.scene);
        scratch_dir dir("wide");
        const fs::path frames = dir.path / "frames";
        // Ten frames a second: every shake and slide of the song, at a tenth of the frames.
        const process_result r =
            capture({"--size", "1920x1080", "--wide", "--samples", "1", "--msaa", "0", "--fps",
                     "10", "--from", std::to_string(s.from), "--to", std::to_string(s.to),
                     "--frames", frames.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(frames)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        EXPECT_GT(files.size(), 30u);
        int barred = 0;
        for (const fs::path& f : files) {
            png_pixels img;
            ASSERT_EQ(read_png(f.c_str(), &img), 1) << f;
            ASSERT_EQ(img.width, 1920);
            ASSERT_EQ(img.height, 1080);
            for (const bool left : {true, false}) {
                if (!bar_at(img, left)) continue;
                if (++barred <= 8)
                    ADD_FAILURE() << f.filename() << ": a bar at the " << (left ? "left" : "right");
            }
        }
        EXPECT_EQ(barred, 0) << "of " << files.size() << " frames";
    }
}

// Grey levels of img reduced by block x block averages.
struct grey {
    int width = 0, height = 0;
    std::vector<double> v;
    double at(double x, int y) const { // linear along x, clamped
        x = std::clamp(x, 0.0, width - 1.0);
        const int i = std::min(static_cast<int>(x), width - 2);
        const double f = x - i;
        return v[y * width + i] * (1 - f) + v[y * width + i + 1] * f;
    }
};

grey reduce(const png_pixels& img, int x0, int w, int block) {
    grey g{w / block, img.height / block, {}};
    g.v.assign(static_cast<std::size_t>(g.width) * g.height, 0.0);
    for (int y = 0; y < g.height * block; ++y)
        for (int x = 0; x < g.width * block; ++x) {
            const unsigned char* p =
                img.data.data() + (static_cast<std::size_t>(y) * img.width + x0 + x) * img.channels;
            g.v[(y / block) * g.width + x / block] += (p[0] + p[1] + p[2]) / 3.0;
        }
    for (double& d : g.v) d /= block * block;
    return g;
}

// The mean difference between a and b stretched by s about their middles.
double stretched_difference(const grey& a, const grey& b, double s) {
    double sum = 0.0;
    const double mid = (a.width - 1) / 2.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            sum += std::fabs(a.v[y * a.width + x] - b.at(mid + (x - mid) / s, y));
    return sum / (a.width * a.height);
}

// Frames whose middle holds no figure placed for the width (the title at rest, the swirl's
// picture, the finale's): there the wide frame's middle 1440 columns are the 4:3 frame. The
// horizontal stretch that matches them best is the wide picture's shape against the 4:3 one.
TEST(WideFrames, the_middle_is_the_4_3_frame_unstretched) {
    scratch_dir dir("wide");
    for (const int at : {150, 700, 1420}) {
        SCOPED_TRACE(at);
        const std::string wide = dir.file("wide-" + std::to_string(at) + ".png");
        const std::string standard = dir.file("standard-" + std::to_string(at) + ".png");
        for (const auto& [file, extra] :
             {std::pair{wide, std::vector<std::string>{"--size", "1920x1080", "--wide"}},
              std::pair{standard, std::vector<std::string>{"--size", "1440x1080"}}}) {
            std::vector<std::string> args = extra;
            args.insert(args.end(), {"--fps", "20", "--samples", "1", "--msaa", "0", "--at",
                                     std::to_string(at), "--png", file});
            const process_result r = capture(args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        png_pixels w, s;
        ASSERT_EQ(read_png(wide.c_str(), &w), 1);
        ASSERT_EQ(read_png(standard.c_str(), &s), 1);
        const grey gw = reduce(w, 240, 1440, 4), gs = reduce(s, 0, 1440, 4);
        double best = 0.0, best_diff = 1e9;
        for (int i = -40; i <= 40; ++i) {
            const double k = 1.0 + i * 0.0025;
            const double d = stretched_difference(gw, gs, k);
            if (d < best_diff) {
                best_diff = d;
                best = k;
            }
        }
        std::printf("at %d: best stretch %.4f, mean difference %.1f\n", at, best, best_diff);
        EXPECT_NEAR(best, 1.0, 0.02);
        EXPECT_LT(best_diff, 12.0);
    }
}

// Lit columns: any pixel above the black level.
void lit_columns(const png_pixels& img, int& first, int& last) {
    first = img.width;
    last = -1;
    for (int x = 0; x < img.width; ++x)
        if (!column_black(img, x)) {
            first = std::min(first, x);
            last = x;
        }
}

// The opening's two lines have swung in and not yet zoomed (from position 61): the crew's name,
// the wider line, is the ink on either side.
TEST(WideFrames, the_crews_name_rests_two_percent_inside) {
    scratch_dir dir("wide");
    for (const int at : {44, 52, 60}) {
        SCOPED_TRACE(at);
        const std::string file = dir.file("opening-" + std::to_string(at) + ".png");
        const process_result r =
            capture({"--size", "1920x1080", "--wide", "--at", std::to_string(at), "--png", file});
        ASSERT_EQ(r.status, 0) << r.err;
        png_pixels img;
        ASSERT_EQ(read_png(file.c_str(), &img), 1);
        int first = 0, last = 0;
        lit_columns(img, first, last);
        const double margin = 0.02 * img.width;
        std::printf("at %d: ink from column %d to %d of %d\n", at, first, last, img.width);
        EXPECT_GE(first, margin);
        EXPECT_LE(last, img.width - 1 - margin);
    }
}

} // namespace
