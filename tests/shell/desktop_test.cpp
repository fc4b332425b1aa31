// The demo on a large screen and in a window, live under a virtual display with a window
// manager: frames grabbed from the screen show the 4:3 picture in the largest centred box,
// black around it, with the hard edges of a picture drawn at that size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"
#include "shell/screen_grab.h"

namespace fs = std::filesystem;

namespace {

bool have(const char* program) {
    return run_process({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

// Runs script under a virtual screen of the given size with openbox; $DEMO is the demo, $OUT
// the scratch folder, grab FILE [WINDOW] writes the screen (or a window) to $OUT/FILE. The
// demo runs in the source folder, where data/ is.
process_result run_on_screen(const scratch_dir& out, const std::string& screen,
                             const std::string& script) {
    const std::string prelude =
        "grab() {\n"
        "  if [ -n \"$2\" ]; then from=\"-window_id $2\"; else from=\"-video_size " +
        screen +
        "\"; fi\n"
        "  ffmpeg -loglevel error -y -f x11grab $from -i \"$DISPLAY\" -frames:v 1 \"$OUT/$1\"\n"
        "}\n"
        "openbox >/dev/null 2>&1 & wm=$!\nsleep 1\n";
    const std::string ending = "\nkill -TERM $pid; wait "
                               "$pid; status=$?\nkill $wm\nexit $status\n";
    return run_process({"xvfb-run", "-a", "-s", "-screen 0 " + screen + "x24 -noreset", "sh", "-c",
                        prelude + script + ending},
                       {"SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                        std::string("DEMO=") + ZARIMO_BINARY, "OUT=" + out.path.string()},
                       ZARIMO_SOURCE_DIR, 120);
}

struct expected_box {
    int width, height; // of the grab
    grab_rect box;     // where the picture must be
};

// Every pixel outside the box black, the edges inside it hard (when sharp: at 600 lines the
// text's 512-pixel atlas is stretched, as in the demo's own picture), and the lit part of the
// frames reaching the box's sides where it meets the bars.
void check_grabs(const scratch_dir& out, const std::vector<std::string>& names,
                 const expected_box& want, bool sharp) {
    grab_rect lit{want.width, want.height, 0, 0};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        png_pixels img;
        ASSERT_TRUE(read_png(out.file(name).c_str(), &img));
        ASSERT_EQ(img.width, want.width);
        ASSERT_EQ(img.height, want.height);
        const grab_rect r = grab_lit_bounds(img);
        EXPECT_GE(r.left, want.box.left);
        EXPECT_GE(r.top, want.box.top);
        EXPECT_LE(r.right, want.box.right);
        EXPECT_LE(r.bottom, want.box.bottom);
        lit = {std::min(lit.left, r.left), std::min(lit.top, r.top), std::max(lit.right, r.right),
               std::max(lit.bottom, r.bottom)};
        if (!sharp) continue;
        const std::vector<int> widths = grab_edge_widths(img, want.box);
        EXPECT_GT(widths.size(), 100u);
        EXPECT_LE(grab_crisp_median(widths), 2) << widths.size() << " edges";
    }
    // The scenes' panels slide, so one side of each pair may stay dark in these grabs.
    constexpr int near = 8;
    if (want.box.left > 0 || want.box.right < want.width) {
        EXPECT_TRUE(lit.left < want.box.left + near || lit.right > want.box.right - near)
            << lit.left << " to " << lit.right;
    }
    if (want.box.top > 0 || want.box.bottom < want.height) {
        EXPECT_TRUE(lit.top < want.box.top + near || lit.bottom > want.box.bottom - near)
            << lit.top << " to " << lit.bottom;
    }
}

class DesktopScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p : {"openbox", "ffmpeg", "xdotool"})
            if (!have(p)) GTEST_SKIP() << p << " is not installed";
        if (!fs::exists(fs::path(ZARIMO_SOURCE_DIR) / "data/zari.mod"))
            GTEST_SKIP() << "data/ is not complete";
    }
};

// --keep-size: these check the picture drawn at the box's size, which a loaded machine would
// otherwise trade for its frame rate. The grabs fall in the shards scene (15 to 23 s), whose
// panel fills the box.
TEST_F(DesktopScreen, full_screen_at_1920x1080_shows_a_sharp_centred_1440x1080_box) {
    scratch_dir out("desktop");
    const process_result r =
        run_on_screen(out, "1920x1080",
                      "\"$DEMO\" --keep-size & pid=$!\nsleep 17; grab a.png; sleep 2; grab b.png");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    check_grabs(out, {"a.png", "b.png"}, {1920, 1080, {240, 0, 1680, 1080}}, true);
}

// The window at its asked size, the picture in its 800 x 600 box; then the window manager
// makes it 700 x 800 and the picture follows: 700 x 526 from row 136.
TEST_F(DesktopScreen, window_of_1000x600_shows_an_800x600_box_and_follows_a_new_size) {
    scratch_dir out("desktop");
    const process_result r =
        run_on_screen(out, "1920x1080",
                      "\"$DEMO\" --window 1000x600 --keep-size & pid=$!\n"
                      "sleep 17; w=$(xdotool search --name Dr.Mbozi | head -1)\n"
                      "xdotool getwindowgeometry --shell $w > \"$OUT/size\"\n"
                      "grab a.png $w; sleep 2; grab b.png $w\n"
                      "xdotool windowsize $w 700 800; sleep 2\n"
                      "grab c.png $w; sleep 1; grab d.png $w");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream size(out.file("size"));
    const std::string text((std::istreambuf_iterator<char>(size)), {});
    EXPECT_NE(text.find("WIDTH=1000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("HEIGHT=600\n"), std::string::npos) << text;
    check_grabs(out, {"a.png", "b.png"}, {1000, 600, {100, 0, 900, 600}}, false);
    check_grabs(out, {"c.png", "d.png"}, {700, 800, {0, 136, 700, 662}}, false);
}

// The wide presentation fills a 16:9 screen: no bars, the edges as hard. Shards as above: their
// panel, shaken sideways, still reaches both sides.
TEST_F(DesktopScreen, wide_full_screen_at_1920x1080_fills_the_screen) {
    scratch_dir out("desktop");
    const process_result r = run_on_screen(
        out, "1920x1080",
        "\"$DEMO\" --wide --keep-size & pid=$!\nsleep 17; grab a.png; sleep 2; grab b.png");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    check_grabs(out, {"a.png", "b.png"}, {1920, 1080, {0, 0, 1920, 1080}}, true);
    for (const char* name : {"a.png", "b.png"}) {
        png_pixels img;
        ASSERT_TRUE(read_png(out.file(name).c_str(), &img));
        const grab_rect lit = grab_lit_bounds(img);
        EXPECT_EQ(lit.left, 0) << name;
        EXPECT_EQ(lit.right, 1920) << name;
    }
}

// A window between 4:3 and 16:9 is filled whole; one wider than 16:9 gets the 16:9 box, bars
// at its sides: 1600 x 600 shows 1066 x 600 from column 266.
TEST_F(DesktopScreen, wide_window_fills_up_to_16_9_and_is_barred_beyond) {
    scratch_dir out("desktop");
    const process_result r =
        run_on_screen(out, "1920x1080",
                      "\"$DEMO\" --wide --window 1000x600 --keep-size & pid=$!\n"
                      "sleep 17; w=$(xdotool search --name Dr.Mbozi | head -1)\n"
                      "grab a.png $w; sleep 1; grab b.png $w\n"
                      "xdotool windowsize $w 1600 600; sleep 2\n"
                      "grab c.png $w; sleep 1; grab d.png $w");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    check_grabs(out, {"a.png", "b.png"}, {1000, 600, {0, 0, 1000, 600}}, false);
    check_grabs(out, {"c.png", "d.png"}, {1600, 600, {266, 0, 1332, 600}}, false);
}

// The clock log's frames: when each was swapped (steady clock, ns) and its lines.
struct logged_frame {
    long long swap_ns = 0;
    int lines = 0;
};

std::vector<logged_frame> read_clock_log(const std::string& path) {
    std::vector<logged_frame> frames;
    std::ifstream in(path);
    logged_frame f;
    double frame = 0.0;
    int songpos = 0;
    while (in >> f.swap_ns >> frame >> songpos >> f.lines) frames.push_back(f);
    return frames;
}

// --window without a size on a 1366 x 768 screen: a 4:3 window within nine tenths of its width
// and five sixths of its height, title bar on screen. Minimised for three seconds, it draws
// nothing (the log of its swaps has a gap), and it goes on once restored.
TEST_F(DesktopScreen, window_without_a_size_fits_the_screen_and_draws_nothing_minimised) {
    scratch_dir out("desktop");
    const process_result r =
        run_on_screen(out, "1366x768",
                      "ZARIMO_CLOCK_LOG=\"$OUT/clock.log\" \"$DEMO\" --window & pid=$!\n"
                      "sleep 5; w=$(xdotool search --name Dr.Mbozi | head -1)\n"
                      "xdotool getwindowgeometry --shell $w > \"$OUT/size\"\n"
                      "xdotool windowminimize $w; sleep 3; xdotool windowactivate $w; sleep 2");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream size(out.file("size"));
    const std::string text((std::istreambuf_iterator<char>(size)), {});
    EXPECT_NE(text.find("WIDTH=853\n"), std::string::npos) << text;
    EXPECT_NE(text.find("HEIGHT=640\n"), std::string::npos) << text;
    const std::vector<logged_frame> frames = read_clock_log(out.file("clock.log"));
    ASSERT_GT(frames.size(), 20u);
    long long longest = 0;
    for (std::size_t i = 1; i < frames.size(); ++i)
        longest = std::max(longest, frames[i].swap_ns - frames[i - 1].swap_ns);
    // Three seconds minimised: no frame for most of them, and frames again afterwards.
    EXPECT_GT(longest, 2000000000LL) << "frames went on while minimised";
    EXPECT_GT(frames.back().swap_ns - frames.front().swap_ns, longest + 1000000000LL);
}

// A window whose box has an odd height (1000 x 601: 800 x 601) is drawn at its 601 lines, never
// one short and stretched.
TEST_F(DesktopScreen, odd_box_height_is_drawn_whole) {
    scratch_dir out("desktop");
    const process_result r = run_on_screen(
        out, "1920x1080",
        "ZARIMO_CLOCK_LOG=\"$OUT/clock.log\" \"$DEMO\" --window 1000x601 & pid=$!\nsleep 6");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<logged_frame> frames = read_clock_log(out.file("clock.log"));
    ASSERT_GT(frames.size(), 20u);
    int whole = 0, short_one = 0;
    for (const logged_frame& f : frames) {
        whole += f.lines == 601;
        short_one += f.lines == 600;
    }
    EXPECT_EQ(short_one, 0);
    EXPECT_GT(whole, 0);
}

} // namespace

namespace {

struct scene_rate {
    long frames = 0;
    double seconds = -1.0;
    int lines = 0;
};

// The line of --frame-rates for scene: its seconds and the fewest lines it was drawn with.
scene_rate rate_of(const std::string& report, const std::string& scene) {
    scene_rate r;
    const auto at = report.find("\n" + scene + " ");
    if (at == std::string::npos) return r;
    double fps = 0.0;
    std::sscanf(report.c_str() + at + 1 + scene.size(), " %ld frames %lf s %lf fps %d lines",
                &r.frames, &r.seconds, &fps, &r.lines);
    return r;
}

} // namespace

// A renderer far too slow for the screen (one software thread for 3840 x 2160): the picture
// is drawn with fewer lines, never under 480, and the song keeps its own time: the opening
// (one order, 64 rows of 0.12 s) lasts as long as at any frame rate.
TEST_F(DesktopScreen, slow_renderer_draws_fewer_lines_and_the_song_keeps_its_time) {
    scratch_dir out("desktop");
    const process_result r = run_on_screen(
        out, "3840x2160",
        "LP_NUM_THREADS=1 \"$DEMO\" --frame-rates > \"$OUT/rates\" & pid=$!\nsleep 24");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(out.file("rates"));
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    ASSERT_NE(report.find("display 3840x2160, picture 2880x2160"), std::string::npos) << report;
    const scene_rate opening = rate_of(report, "opening"), title = rate_of(report, "title");
    const scene_rate shards = rate_of(report, "shards");
    // Each scene's time runs from its first frame to the next scene's: two frames either way.
    // The title lies wholly inside the run; the opening's first frame may come late on a busy
    // machine, so the opening is held to its length from above only.
    ASSERT_GT(opening.frames, 1) << report;
    ASSERT_GT(title.frames, 1) << report;
    ASSERT_GT(shards.frames, 0) << report;
    EXPECT_LE(opening.seconds, 7.68 + 0.3 + 2.0 * opening.seconds / opening.frames) << report;
    EXPECT_NEAR(title.seconds, 7.68, 0.3 + 2.0 * title.seconds / title.frames) << report;
    // A cut that gains nothing is taken back, so only the fewest lines tell that one was tried.
    int fewest = 2160;
    for (const scene_rate& r : {opening, title, shards}) {
        if (r.lines <= 0) continue;
        fewest = std::min(fewest, r.lines);
        EXPECT_GE(r.lines, 480) << report;
    }
    EXPECT_LT(fewest, 2160) << report;
}
