// What every tool does the same way, run as programs: help, output names that look like
// options, closed standard descriptors, and a stop by a signal that leaves nothing behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/mod_builder.h"
#include "common/process.h"
#include "common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

struct tool {
    const char* name;
    std::string binary;
    std::vector<std::string> dash_output; // a command line whose output name is "-x..."
    std::string dash_name;
};

std::vector<tool> tools() {
    std::vector<tool> t;
#ifdef COMPOSE_BINARY
    t.push_back({"compose", COMPOSE_BINARY, {"-x.mod"}, "-x.mod"});
#endif
#ifdef MODRENDER_BINARY
    t.push_back({"modrender", MODRENDER_BINARY, {"-o", "-x.wav", "song.mod"}, "-x.wav"});
#endif
#ifdef MAKE_FONT_BINARY
    t.push_back({"make-font", MAKE_FONT_BINARY, {"font.ttf", "-"}, "-"});
#endif
#ifdef MAKE_PICTURES_BINARY
    t.push_back({"make-pictures", MAKE_PICTURES_BINARY, {"--masks", "-m", "drawings"}, "-m"});
#endif
#ifdef GFXSHOT_BINARY
    t.push_back({"gfxshot", GFXSHOT_BINARY, {"draw_ball", "0", "-x.png"}, "-x.png"});
#endif
#ifdef CAPTURE_BINARY
    t.push_back({"zarimo-capture", CAPTURE_BINARY, {"-o", "-x.mp4"}, "-x.mp4"});
#endif
    return t;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A module that renders quickly: four channels, one short sample.
std::string write_song(const scratch_dir& dir) {
    mod_desc d;
    d.samples[1] = {.length = 512, .loop_length = 512};
    for (int r = 0; r < 64; r += 8) d.cells.push_back({0, r, 0, 1, mod_period(24)});
    return dir.write("song.mod", mod_build(d));
}

} // namespace

TEST(ToolCommandLine, every_tool_prints_its_usage_for_help_and_writes_nothing) {
    for (const tool& t : tools()) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(t.name) + " " + help);
            scratch_dir dir("tools");
            const process_result r = run_process({t.binary, help}, {}, dir.path.string());
            EXPECT_EQ(r.status, 0) << r.err;
            std::string out = r.out;
            std::transform(out.begin(), out.end(), out.begin(), ::tolower);
            EXPECT_NE(out.find("usage"), std::string::npos) << r.out;
            EXPECT_TRUE(names_in(dir.path).empty());
        }
    }
}

// A mistyped option is not taken for a file name; ./-name still makes such a file.
TEST(ToolCommandLine, an_output_name_that_looks_like_an_option_is_refused) {
    for (const tool& t : tools()) {
        SCOPED_TRACE(t.name);
        scratch_dir dir("tools");
        write_song(dir);
        std::vector<std::string> args = t.dash_output;
        args.insert(args.begin(), t.binary);
        const process_result r = run_process(args, {}, dir.path.string());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("./" + t.dash_name), std::string::npos) << r.err;
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"song.mod"});
    }
#ifdef MODRENDER_BINARY
    scratch_dir dir("tools");
    write_song(dir);
    const process_result r =
        run_process({MODRENDER_BINARY, "-s", "1", "-o", "./-x.wav", "song.mod"}, {}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir.path / "-x.wav"), 44u + 4 * 44100);
#endif
}

#ifdef MODRENDER_BINARY

// Started with standard output closed, the trace goes nowhere instead of into the WAV file,
// which would otherwise have taken descriptor 1.
TEST(ToolDescriptors, closed_standard_descriptors_take_no_file) {
    scratch_dir dir("tools");
    write_song(dir);
    for (const char* closing : {">&-", "2>&- >&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        fs::remove(dir.path / "out.wav");
        const std::string command =
            std::string("exec \"$0\" --trace -s 1 -o out.wav song.mod ") + closing;
        const process_result r =
            run_process({"sh", "-c", command, MODRENDER_BINARY}, {}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::exists(dir.path / "out.wav"));
        EXPECT_EQ(fs::file_size(dir.path / "out.wav"), 44u + 4 * 44100);
    }
}

namespace {

// Starts modrender on a long render, waits for its temporary file, stops it with signal and
// returns what it said; status is its wait status.
std::string stop_a_render(const scratch_dir& dir, int signal, int& status) {
    int err[2];
    if (pipe(err) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        // SIGQUIT dumps core by default; no core file in the folder under test.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(err[1], 2);
        close(err[0]);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        execl(MODRENDER_BINARY, MODRENDER_BINARY, "-s", "20000", "-o", "out.wav", "song.mod",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (names_in(dir.path).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, signal);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    waitpid(pid, &status, 0);
    return said;
}

} // namespace

// Each signal whose default ends a process removes the temporary file, says so in one line, and
// ends the process by that signal (a shell sees 128 + its number).
TEST(ToolSignals, a_stopped_run_leaves_nothing_behind_and_says_why) {
    struct stop_case {
        int signal;
        const char* said;
    };
    for (const stop_case& c :
         {stop_case{SIGINT, "modrender: stopped by SIGINT (interrupt)\n"},
          stop_case{SIGTERM, "modrender: stopped by SIGTERM (terminate)\n"},
          stop_case{SIGHUP, "modrender: stopped by SIGHUP (hang-up)\n"},
          stop_case{SIGPIPE, "modrender: stopped by SIGPIPE (broken pipe: the reader of the "
                             "output went away)\n"},
          stop_case{SIGQUIT, "modrender: stopped by SIGQUIT (quit)\n"},
          stop_case{SIGALRM, "modrender: stopped by SIGALRM (alarm clock)\n"},
          stop_case{SIGUSR1, "modrender: stopped by SIGUSR1 (user signal 1)\n"},
          stop_case{SIGUSR2, "modrender: stopped by SIGUSR2 (user signal 2)\n"},
          stop_case{SIGXCPU, "modrender: stopped by SIGXCPU (CPU time limit exceeded)\n"},
          stop_case{SIGVTALRM, "modrender: stopped by SIGVTALRM (virtual timer expired)\n"},
          stop_case{SIGPROF, "modrender: stopped by SIGPROF (profiling timer expired)\n"}}) {
        SCOPED_TRACE(c.said);
        scratch_dir dir("tools");
        write_song(dir);
        int status = 0;
        EXPECT_EQ(stop_a_render(dir, c.signal, status), c.said);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"song.mod"});
    }

    // The reader of the trace goes away.
    scratch_dir dir("tools");
    write_song(dir);
    const process_result r = run_process(
        {"sh", "-c", "\"$0\" --trace -s 20000 -o out.wav song.mod | head -1", MODRENDER_BINARY}, {},
        dir.path.string());
    EXPECT_NE(r.err.find("stopped by SIGPIPE"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"song.mod"});
}

#endif
