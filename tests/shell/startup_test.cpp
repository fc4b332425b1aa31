// Starts the real demo binary under a virtual display and checks how it starts and ends.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/mod_builder.h"
#include "common/process.h"
#include "common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path source_data = fs::path(ZARIMO_SOURCE_DIR) / "data";

const std::vector<std::string> picture_names = {
    "lionmbo.jpg", "jagmbo.jpg",  "girambo.jpg",  "bufmbo.jpg", "elembo.jpg",    "flammbo.jpg",
    "monkmbo.jpg", "crocmbo.jpg", "zebrmbo2.jpg", "mboza.jpg",  "puu_small.jpg", "oho_small.jpg"};

// A scratch working directory for one run of the demo, removed afterwards.
struct demo_dir : scratch_dir {
    demo_dir() : scratch_dir("shell") {}
    void link_data(const std::string& name) const {
        fs::create_directories(path / "data");
        fs::create_symlink(source_data / name, path / "data" / name);
    }
};

bool have_data() {
    if (!fs::exists(source_data / "zari.mod") || !fs::exists(source_data / "fontsor2smuut.jpg"))
        return false;
    for (const auto& n : picture_names)
        if (!fs::exists(source_data / n)) return false;
    return true;
}

// The demo keeps everything it acquires until it exits, and the SDL layer it runs on unloads
// the library behind it at exit, so leak reports from a sanitized demo name no module we
// could tell apart; every other check of the sanitizers stays on.
const std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";

// When SDL's start-up fails half-way (no sound driver) it closes its display connection and
// opens a new one; without -noreset the virtual server resets as its last client leaves and
// refuses that new connection now and then.
const std::string xvfb_screen = "-screen 0 640x480x24 -noreset";

process_result run_demo(const fs::path& cwd, const std::vector<std::string>& env = {}) {
    // The case's own settings come last, so they win over the default sound driver.
    // X11 only: a probe for other display servers would print its own complaint.
    std::vector<std::string> argv = {"xvfb-run",
                                     "-a",
                                     "-s",
                                     xvfb_screen,
                                     "env",
                                     no_leak_check,
                                     "SDL_AUDIODRIVER=dummy",
                                     "SDL_VIDEODRIVER=x11"};
    for (const auto& e : env) argv.push_back(e);
    argv.push_back(ZARIMO_BINARY);
    return run_process(argv, {}, cwd.string(), 60);
}

enum class setup {
    nothing,
    module_only,
    pictures_no_font,
    bad_picture,
    folder_picture,
    bad_module
};

struct failure_case {
    const char* name;
    setup data;
    std::string module_bytes; // for bad_module
    std::vector<std::string> env;
    std::string expected_err; // exact, unless prefix_only
    bool prefix_only;
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class StartupFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(StartupFailure, one_line_and_status_one) {
    const failure_case& c = GetParam();
    if (c.data != setup::nothing && c.data != setup::bad_module && !have_data())
        GTEST_SKIP() << "data/ is not complete";
    demo_dir dir;
    switch (c.data) {
    case setup::nothing:
        break;
    case setup::bad_module:
        dir.write("data/zari.mod", c.module_bytes);
        break;
    case setup::module_only:
        dir.link_data("zari.mod");
        break;
    case setup::pictures_no_font:
    case setup::bad_picture:
    case setup::folder_picture:
        dir.link_data("zari.mod");
        for (const auto& n : picture_names) dir.link_data(n);
        if (c.data != setup::pictures_no_font) {
            fs::remove(dir.path / "data" / "jagmbo.jpg");
            if (c.data == setup::bad_picture)
                dir.write("data/jagmbo.jpg", std::string(600, 'x'));
            else
                fs::create_directory(dir.path / "data" / "jagmbo.jpg");
            dir.link_data("fontsor2smuut.jpg");
        }
        break;
    }
    process_result r = run_demo(dir.path, c.env);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    if (c.prefix_only)
        EXPECT_EQ(r.err.rfind(c.expected_err, 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, c.expected_err);
    // Exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

std::string module_with_signature(const char* sig) {
    std::string m(1084 + 1024, '\0');
    m.replace(1080, 4, sig, 4);
    return m;
}

const char* const unknown_type = "pt_takemod error: unknown module type!\n";

// The demo's song with its last part gone, as a download that broke off leaves it.
std::string song_cut_short() {
    std::ifstream in(source_data / "zari.mod", std::ios::binary);
    std::string song{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return song.substr(0, song.size() * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(failure_case{"no_module", setup::nothing, {}, {}, "Mod not found\n", false},
                      // The sound output is opened before the module is looked for.
                      failure_case{"no_sound_output",
                                   setup::nothing,
                                   {},
                                   {"SDL_AUDIODRIVER=nonexistent"},
                                   "QVB failure: no sound output",
                                   true},
                      failure_case{"empty_module", setup::bad_module, "", {}, unknown_type, false},
                      failure_case{"truncated_header",
                                   setup::bad_module,
                                   std::string(500, '\x11'),
                                   {},
                                   unknown_type,
                                   false},
                      failure_case{"garbage_module",
                                   setup::bad_module,
                                   std::string(5000, '\xA5'),
                                   {},
                                   unknown_type,
                                   false},
                      failure_case{"cut_short_module",
                                   setup::bad_module,
                                   song_cut_short(),
                                   {},
                                   "cut short: its header describes ",
                                   true},
                      failure_case{"lowercase_signature",
                                   setup::bad_module,
                                   module_with_signature("m.k."),
                                   {},
                                   unknown_type,
                                   false},
                      failure_case{"missing_pictures",
                                   setup::module_only,
                                   {},
                                   {},
                                   "Picture not found: data/lionmbo.jpg\n",
                                   false},
                      failure_case{"missing_font",
                                   setup::pictures_no_font,
                                   {},
                                   {},
                                   "Picture not found: data/fontsor2smuut.jpg\n",
                                   false},
                      // The file and the decoder's reason.
                      failure_case{"undecodable_picture",
                                   setup::bad_picture,
                                   {},
                                   {},
                                   "data/jagmbo.jpg: Not a JPEG file",
                                   true},
                      failure_case{"folder_for_a_picture",
                                   setup::folder_picture,
                                   {},
                                   {},
                                   "data/jagmbo.jpg: a folder, not a picture\n",
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A demo directory with the real pictures and font and the given module.
void link_pictures(const demo_dir& dir) {
    dir.link_data("fontsor2smuut.jpg");
    for (const auto& n : picture_names) dir.link_data(n);
}

// Without a display SDL would fall back to drawing into memory and play unseen; the demo
// says so instead. With the data there, such a fallback would play for two minutes.
TEST(Startup, no_display_is_a_video_failure) {
    struct display_case {
        const char* name;
        std::vector<std::string> env;
    };
    const display_case cases[] = {
        {"a video driver that does not exist", {"SDL_VIDEODRIVER=nonexistent"}},
        {"neither DISPLAY nor WAYLAND_DISPLAY",
         {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}},
        {"DISPLAY naming no server", {"DISPLAY=:9987", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}},
        {"WAYLAND_DISPLAY naming no server",
         {"DISPLAY=", "WAYLAND_DISPLAY=zarimo-no-such-display",
          "SDL_VIDEODRIVER=", "XDG_RUNTIME_DIR=/tmp"}},
        // The display library would add a line of its own.
        {"WAYLAND_DISPLAY without XDG_RUNTIME_DIR",
         {"DISPLAY=", "WAYLAND_DISPLAY=zarimo-no-such-display",
          "SDL_VIDEODRIVER=", "XDG_RUNTIME_DIR="}},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.name);
        demo_dir dir;
        if (have_data()) {
            dir.link_data("zari.mod");
            link_pictures(dir);
        }
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", no_leak_check};
        env.insert(env.end(), c.env.begin(), c.env.end());
        process_result r = run_process({ZARIMO_BINARY}, env, dir.path.string(), 30);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Video failure: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A first run that fails says, in its one line, what to do next: the commands given start
// this same binary (or the capture beside it) as the README does.
TEST(Startup, a_failure_to_start_says_what_to_do_next) {
    const std::string demo = ZARIMO_BINARY;
    const std::string capture =
        demo.substr(0, demo.rfind('/') + 1) + "zarimo-capture -o zarimo.mp4";
    struct advice_case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> says;
    };
    const advice_case cases[] = {
        {"no display",
         {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=dummy"},
         {"no display (neither DISPLAY nor WAYLAND_DISPLAY is set)",
          "SDL_AUDIODRIVER=dummy xvfb-run -a " + demo, capture, "scripts/run"}},
        {"a display that cannot be opened",
         {"DISPLAY=:9987", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=dummy"},
         {"on DISPLAY=:9987", "xvfb-run -a " + demo, capture}},
    };
    for (const advice_case& c : cases) {
        SCOPED_TRACE(c.name);
        demo_dir dir;
        std::vector<std::string> env = {no_leak_check};
        env.insert(env.end(), c.env.begin(), c.env.end());
        process_result r = run_process({ZARIMO_BINARY}, env, dir.path.string(), 30);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        for (const std::string& words : c.says)
            EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    }
    // No sound output: on a virtual display, with a sound driver that does not exist.
    demo_dir dir;
    process_result r = run_demo(dir.path, {"SDL_AUDIODRIVER=nonexistent"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("without a sound card let SDL pretend: SDL_AUDIODRIVER=dummy " + demo),
              std::string::npos)
        << r.err;
}

TEST(Startup, help_lists_the_environment_that_changes_it) {
    process_result help = run_process({ZARIMO_BINARY, "--help"}, {no_leak_check}, ".", 30);
    EXPECT_EQ(help.status, 0);
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER",
          "LIBGL_ALWAYS_SOFTWARE", "LP_NUM_THREADS", "--version"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name << " not in:\n" << help.out;
}

TEST(Startup, key_press_ends_the_demo_with_status_zero) {
    if (!have_data()) GTEST_SKIP() << "data/ is not complete";
    demo_dir dir;
    dir.link_data("zari.mod");
    dir.link_data("fontsor2smuut.jpg");
    for (const auto& n : picture_names) dir.link_data(n);
    // The demo runs a few seconds, then a key press asks it to stop.
    std::string script =
        std::string("\"") + ZARIMO_BINARY + "\" & pid=$!; sleep 4; xdotool key space; wait $pid";
    process_result r = run_process({"xvfb-run", "-a", "-s", xvfb_screen, "sh", "-c", script},
                                   {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", no_leak_check},
                                   dir.path.string(), 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Runs the shell script under a virtual display; $DEMO is the demo binary.
process_result run_script(const demo_dir& dir, const std::string& script, int timeout = 60) {
    return run_process({"xvfb-run", "-a", "-s", xvfb_screen, "sh", "-c", script},
                       {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", no_leak_check,
                        std::string("DEMO=") + ZARIMO_BINARY},
                       dir.path.string(), timeout);
}

// Song length 0 with restart 100: the position never comes back to the first orders.
std::string never_starting_module() {
    mod_desc d;
    d.song_length = 0;
    d.restart = 100;
    d.samples[1] = {.length = 64, .data = {40, -40}};
    d.cells = {{.pattern = 0, .row = 0, .channel = 0, .sample = 1, .period = mod_period(24)}};
    const std::vector<unsigned char> image = mod_build(d);
    return std::string(image.begin(), image.end());
}

TEST(Startup, song_that_never_reaches_its_first_row_gives_up_with_one_line) {
    if (!have_data()) GTEST_SKIP() << "data/ is not complete";
    demo_dir dir;
    dir.write("data/zari.mod", never_starting_module());
    link_pictures(dir);
    const auto start = std::chrono::steady_clock::now();
    process_result r = run_demo(dir.path);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The song never reached its first row\n");
    // Five seconds of waiting, and the display's start and end.
    EXPECT_LT(seconds, 30.0);
}

// SIGTERM and SIGINT are taken as the window's close: the demo stops as asked, status 0,
// in the wait for a song that never starts as in the frames of the real song.
TEST(Startup, signals_end_the_demo_with_status_zero) {
    if (!have_data()) GTEST_SKIP() << "data/ is not complete";
    struct signal_case {
        const char* name;
        bool song_starts;
        const char* signal;
    };
    const signal_case cases[] = {
        {.name = "SIGTERM while the frames run", .song_starts = true, .signal = "TERM"},
        {.name = "SIGINT while the frames run", .song_starts = true, .signal = "INT"},
        {.name = "SIGTERM in the wait for the first row", .song_starts = false, .signal = "TERM"},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        demo_dir dir;
        if (c.song_starts)
            dir.link_data("zari.mod");
        else
            dir.write("data/zari.mod", never_starting_module());
        link_pictures(dir);
        // Well inside the wait's five seconds, or a few seconds into the song.
        const std::string delay = c.song_starts ? "4" : "1.5";
        // A shell starts background jobs with SIGINT ignored; the demo gets the default back.
        const std::string script = "env --default-signal=INT \"$DEMO\" & pid=$!; sleep " + delay +
                                   "; kill -" + c.signal + " $pid; wait $pid";
        process_result r = run_script(dir, script);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A stop that comes while the start-up waits on a slow source (here a pipe that gets the first
// kilobyte of a file, then nothing) ends the demo at once, as one while the frames run: not
// "Mod not found", "Interrupted system call" or a file cut short. The signal is sent again
// each second, for one that came just before the wait began; after ten the pipe is closed and
// the script says the demo had read on.
TEST(Startup, a_stop_while_the_start_up_waits_on_a_pipe_ends_it_with_status_zero) {
    if (!have_data()) GTEST_SKIP() << "data/ is not complete";
    struct pipe_case {
        const char* name;
        const char* file; // in data/, served through the pipe
        const char* signal;
    };
    const pipe_case cases[] = {
        {"SIGTERM in the module's read", "zari.mod", "TERM"},
        {"SIGINT in the module's read", "zari.mod", "INT"},
        {"SIGTERM in a picture's read", "lionmbo.jpg", "TERM"},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        demo_dir dir;
        link_pictures(dir);
        dir.link_data("zari.mod");
        const fs::path served = dir.path / "data" / c.file;
        fs::remove(served);
        ASSERT_EQ(mkfifo(served.c_str(), 0600), 0);
        const std::string script = "f=data/" + std::string(c.file) + " from='" +
                                   (source_data / c.file).string() + "' sig=" + c.signal + "\n" +
                                   R"(
env --default-signal=INT "$DEMO" & pid=$!
exec 3>"$f" # once the demo opens it
head -c 1024 "$from" >&3
n=0
while grep -qs '^State:[[:space:]]*[^Z[:space:]]' /proc/$pid/status && [ $n -lt 100 ]; do
    [ $((n % 10)) = 0 ] && kill -$sig $pid 2>/dev/null
    sleep 0.1; n=$((n + 1))
done
exec 3>&-
wait $pid; status=$?
[ $n -lt 100 ] || { echo 'read on after the stop' >&2; exit 3; }
exit $status
)";
        process_result r = run_script(dir, script);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Startup, mouse_button_ends_the_demo_but_motion_and_key_release_do_not) {
    if (!have_data()) GTEST_SKIP() << "data/ is not complete";
    demo_dir dir;
    dir.link_data("zari.mod");
    link_pictures(dir);
    // Motion, a key release (without its press), lone modifiers, Alt+Tab, media and volume
    // keys, the wheel and the right button must leave the demo running; exit 3 says it had
    // stopped. Then a click ends it.
    const std::string script =
        "\"$DEMO\" & pid=$!; sleep 4; xdotool mousemove 100 100 mousemove 300 200; "
        "xdotool keyup a; xdotool key Shift_L Control_R Alt_L Super_L alt+Tab; "
        "xdotool key XF86AudioRaiseVolume XF86AudioMute XF86AudioPlay; "
        "xdotool click 3 click 4 click 5; sleep 2; kill -0 $pid || exit 3; "
        "xdotool click 1; wait $pid";
    process_result r = run_script(dir, script);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace

// The whole demo, live, from its first row to its end: about two minutes.
// ZARIMO_SKIP_FULL_RUN=1 skips it.
TEST(Startup, full_run_plays_to_the_end_and_exits_zero) {
    if (const char* skip = std::getenv("ZARIMO_SKIP_FULL_RUN"); skip && *skip == '1')
        GTEST_SKIP() << "ZARIMO_SKIP_FULL_RUN=1";
    if (!have_data()) GTEST_SKIP() << "data/ is not complete";
    demo_dir dir;
    dir.link_data("zari.mod");
    dir.link_data("fontsor2smuut.jpg");
    for (const auto& n : picture_names) dir.link_data(n);
    // Where the song's end rule falls: the first frame of order 15, row 50, as rendered offline.
    const process_result trace = run_process({MODRENDER_BINARY, "--trace", "-s", "130", "-o",
                                              (dir.path / "song.wav").string(), "data/zari.mod"},
                                             {}, dir.path.string(), 120);
    ASSERT_EQ(trace.status, 0) << trace.err;
    long long end_frame = -1, frame = 0;
    int position = 0, row = 0;
    std::istringstream rows(trace.out);
    while (end_frame < 0 && rows >> frame >> position >> row)
        if (position == 15 && row == 50) end_frame = frame;
    ASSERT_GT(end_frame, 100 * 44100LL);
    const std::string log = (dir.path / "clock.log").string();
    const auto start = std::chrono::steady_clock::now();
    process_result r = run_process({"xvfb-run", "-a", "-s", xvfb_screen, "env", no_leak_check,
                                    "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11",
                                    "ZARIMO_CLOCK_LOG=" + log, ZARIMO_BINARY},
                                   {}, dir.path.string(), 300);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // By the program's own clock (the frame heard), the last frame shows the row that ends the
    // song, within the two seconds the end rule allows a starved frame rate; by the wall clock
    // the run lasted at least as long as that much sound.
    std::ifstream in(log);
    long long swap_ns = 0, first_ns = -1, last_ns = 0;
    double shown = 0.0, last_frame = 0.0;
    int songpos = 0, last_songpos = 0, lines = 0;
    while (in >> swap_ns >> shown >> songpos >> lines) {
        if (first_ns < 0) first_ns = swap_ns;
        last_ns = swap_ns;
        last_frame = shown;
        last_songpos = songpos;
    }
    EXPECT_EQ(last_songpos, 1550);
    EXPECT_GE(last_frame, static_cast<double>(end_frame));
    EXPECT_LT(last_frame, static_cast<double>(end_frame) + 2.0 * 44100.0);
    EXPECT_GT(static_cast<double>(last_ns - first_ns) * 1e-9, end_frame / 44100.0 - 1.0);
    EXPECT_LT(seconds, end_frame / 44100.0 + 60.0);
}
