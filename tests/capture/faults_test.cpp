// zarimo-capture where it used to hang, leave things behind or mislead: stops while it waits on
// a stalled encoder, a pipe or its processes; --jobs processes whose parent is killed; --jobs
// against the memory; odd folder names in the join; two runs in one frames folder; the sound
// of the last frame; an encoder that says nothing or writes nothing; and the messages.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture_process.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string real_ffmpeg() {
    const process_result where = run_process({"/bin/sh", "-c", "command -v ffmpeg"});
    return where.status == 0 ? lines(where.out).at(0) : "";
}

// A folder with a stand-in ffmpeg that is the real one for -version (and for the steps that
// real_steps names by their first argument after the log level) and runs body otherwise; the
// PATH entry that puts it first.
std::string stand_in(const scratch_dir& bin, const std::string& body) {
    const std::string path = bin.write("ffmpeg", "#!/bin/sh\n"
                                                 "[ \"$1\" = -version ] && exec " +
                                                     real_ffmpeg() + " \"$@\"\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return "PATH=" + bin.path.string() + ":" + std::getenv("PATH");
}

// The processes whose command line names text (a scratch folder): capture's own, left running.
std::vector<int> processes_naming(const std::string& text) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string cmdline = read_file("/proc/" + std::string(entry->d_name) + "/cmdline");
        if (contains(cmdline, text)) found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

// A shell step that waits for path to exist, then for seconds more, then sends signal to the
// capture (the shell's $$ once it has become capture).
std::string stop_when(const std::string& path, double seconds, const char* signal) {
    return "( until [ -e " + path + " ]; do sleep 0.05; done; sleep " + std::to_string(seconds) +
           "; kill -s " + signal + " $$ ) & true";
}

// Waiting on a stalled encoder (stopped, never reading its pipe), on its --jobs processes whose
// encoders are stalled, and on a FIFO nobody reads: a stop ends the run at once, says so in one
// line and leaves only the frames, which it counts.
TEST(CaptureFaults, a_stop_ends_the_run_whatever_it_waits_on) {
    if (real_ffmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    scratch_dir bin("capture-bin");
    const std::string stalled = stand_in(bin, "kill -STOP $$");
    struct stop_case {
        const char* name;
        std::vector<std::string> args; // beside the folder's outputs
        const char* signal;
        int number;
        bool frames; // the frames folder is written, and counted in the line
    };
    const stop_case cases[] = {
        {"a stalled encoder", {"--jobs", "1", "-o", "x.mp4"}, "TERM", 15, true},
        {"stalled encoders of --jobs", {"--jobs", "2", "-o", "x.mp4"}, "TERM", 15, true},
        {"a stalled encoder, quit", {"--jobs", "1", "-o", "x.mp4"}, "QUIT", 3, true},
        {"a FIFO nobody reads", {"--wav", "fifo"}, "INT", 2, false},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("capture");
        ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
        std::vector<std::string> args = {"--fps", "10", "--from", "420", "--size", "320x240"};
        for (const std::string& a : c.args)
            args.push_back(a == "x.mp4" || a == "fifo" ? dir.file(a) : a);
        if (c.frames) args.insert(args.end(), {"--frames", dir.file("f")});
        // Once frames come (the encoder stalls at the second), or once it has had time to open
        // the FIFO.
        const std::string prefix =
            "ulimit -c 0; " + (c.frames ? stop_when(dir.file("f/frame-000001.png"), 1.5, c.signal)
                                        : stop_when(dir.file("fifo"), 4.0, c.signal));
        const process_result r = capture_in(ZARIMO_SOURCE_DIR, args, prefix, {stalled}, 120);
        ASSERT_FALSE(r.timed_out) << "still running two minutes on";
        EXPECT_EQ(r.status, 128 + c.number) << r.err;
        const std::vector<std::string> said = messages(r);
        ASSERT_EQ(said.size(), 1u) << r.err;
        const std::string stopped = "zarimo-capture: stopped by SIG" + std::string(c.signal);
        EXPECT_TRUE(said[0].starts_with(stopped)) << said[0];
        if (c.frames) {
            const std::size_t left = names_in(dir.file("f")).size();
            EXPECT_TRUE(
                contains(said[0], "; " + std::to_string(left) + " frames of this run are in"))
                << said[0];
            EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"f", "fifo"}));
        } else {
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"fifo"});
        }
        EXPECT_TRUE(processes_naming(dir.path.string()).empty());
    }
}

// The whole run's process killed outright: its --jobs processes end within seconds and remove
// their parts of the MP4; nothing but the frames they wrote is left.
TEST(CaptureFaults, jobs_processes_end_with_their_parent) {
    if (real_ffmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    scratch_dir dir("capture");
    const process_result r =
        capture_in(ZARIMO_SOURCE_DIR,
                   {"--fps", "10", "--from", "420", "--size", "320x240", "--jobs", "2", "-o",
                    dir.file("x.mp4"), "--wav", dir.file("x.wav"), "--frames", dir.file("f")},
                   stop_when(dir.file("f/frame-000001.png"), 0.5, "KILL"), {}, 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 128 + 9);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!processes_naming(dir.path.string()).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(processes_naming(dir.path.string()).empty()) << "orphans left running";
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"f"});
}

// --jobs 64 at 3840 x 2160 asks far more than the memory free: cut to what fits, with a line,
// before the first frame.
TEST(CaptureFaults, jobs_beyond_the_memory_are_cut_with_a_line) {
    const std::string meminfo = read_file("/proc/meminfo");
    const std::size_t at = meminfo.find("MemAvailable:");
    ASSERT_NE(at, std::string::npos);
    // 64 processes at 4K take about 0.55 GB each without an encoder.
    if (std::atof(meminfo.c_str() + at + 13) > 64 * 0.55e6 / 0.75)
        GTEST_SKIP() << "this machine's free memory holds 64 processes at 4K";
    scratch_dir dir("capture");
    const process_result r = capture({"--fps", "10", "--from", "1549", "--size", "3840x2160",
                                      "--jobs", "64", "--frames", dir.file("f")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 2u) << r.err;
    EXPECT_TRUE(
        said[0].starts_with("zarimo-capture: --jobs 64 would not fit in the memory free now; "
                            "rendering in "))
        << said[0];
}

// A folder whose name holds a new line or a carriage return takes the joined MP4 as any other.
TEST(CaptureFaults, the_join_takes_any_folder_name) {
    if (real_ffmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    scratch_dir dir("capture");
    const std::string odd = dir.file("a\nb\rc 'd'");
    std::filesystem::create_directory(odd);
    const process_result r = capture({"--fps", "60", "--from", "400", "--to", "450", "--size",
                                      "64x48", "--jobs", "2", "-o", odd + "/x.mp4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(odd), std::vector<std::string>{"x.mp4"});
}

// Two runs into one frames folder: the second is refused while the first is drawing the frames
// before its own (no frame of it there yet, which the check of earlier frames would see).
TEST(CaptureFaults, a_frames_folder_takes_one_run_at_a_time) {
    scratch_dir dir("capture");
    const std::string f = dir.file("f");
    const process_result r =
        run_process({"/bin/sh", "-c",
                     "\"$0\" --fps 200 --from 1540 --to 1540 --size 64x48 --jobs 1 --frames \"$1\" "
                     "2>/dev/null & "
                     "sleep 2; \"$0\" --fps 10 --from 1548 --size 64x48 --jobs 1 --frames \"$1\"; "
                     "echo second=$?; wait",
                     CAPTURE_BINARY, f},
                    {}, ZARIMO_SOURCE_DIR, 300);
    EXPECT_TRUE(contains(r.out, "second=1")) << r.out << r.err;
    EXPECT_EQ(lines(r.err),
              std::vector<std::string>{
                  "zarimo-capture: " + f +
                  ": another capture is writing its frames there; wait for it or name "
                  "another folder"});
}

// The WAV lasts as long as the frames written, the whole of the last one too.
TEST(CaptureFaults, the_sound_spans_the_whole_last_frame) {
    scratch_dir dir("capture");
    // In one process, and planned by the whole run's process of --jobs.
    for (const char* jobs : {"1", "2"})
        for (const char* fps : {"1", "7"}) {
            SCOPED_TRACE(std::string(fps) + " fps, --jobs " + jobs);
            const std::string wav = dir.file(std::string("x") + fps + "-" + jobs + ".wav");
            const process_result r = capture({"--fps", fps, "--from", "200", "--to", "400",
                                              "--size", "64x48", "--jobs", jobs, "--wav", wav});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> said = messages(r);
            ASSERT_EQ(said.size(), 1u);
            const long frames = std::atol(said[0].c_str() + std::string("zarimo-capture: ").size());
            ASSERT_GT(frames, 10);
            EXPECT_EQ(read_file(wav).size() - 44,
                      static_cast<std::size_t>(frames * 44100 / std::atol(fps) * 4));
        }
}

// An encoder that takes the frames and says nothing but writes nothing, or ends at once with
// status 0: a failure, with a reason, and nothing left.
TEST(CaptureFaults, an_encoder_that_writes_nothing_is_a_failure_with_a_reason) {
    if (real_ffmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    struct encoder_case {
        const char* body;
        const char* says;
    } const cases[] = {
        {"cat > /dev/null; exit 0", "ffmpeg could not write X: it wrote nothing"},
        {"exit 0", "ffmpeg could not encode X: it ended before it had taken every frame"},
    };
    for (const encoder_case& c : cases) {
        SCOPED_TRACE(c.body);
        scratch_dir bin("capture-bin"), dir("capture");
        const std::string x = dir.file("x.mp4");
        const process_result r = capture_in(ZARIMO_SOURCE_DIR,
                                            {"--fps", "10", "--from", "420", "--to", "422",
                                             "--size", "64x48", "--jobs", "1", "-o", x},
                                            {}, {stand_in(bin, c.body)});
        EXPECT_EQ(r.status, 1) << r.err;
        std::string says = c.says;
        says.replace(says.find('X'), 1, x);
        EXPECT_EQ(messages(r), std::vector<std::string>{"zarimo-capture: " + says});
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

// Each failure told about what the user named, in one line.
TEST(CaptureFaults, messages_name_what_the_user_named) {
    if (real_ffmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    scratch_dir bin("capture-bin"), dir("capture");
    const std::string x = dir.file("x.mp4");
    const std::vector<std::string> jobs = {"--fps",  "60",    "--from", "400", "--to", "450",
                                           "--size", "64x48", "--jobs", "2",   "-o",   x};
    // A process's encoder fails naming its file, a part of -o: the user's name is shown.
    process_result r = capture_in(
        ZARIMO_SOURCE_DIR, jobs, {},
        {stand_in(bin,
                  "for a; do last=$a; done; echo \"$last: No space left on device\" >&2; exit 1")});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(messages(r).size(), 1u) << r.err;
    EXPECT_EQ(messages(r)[0], "zarimo-capture: ffmpeg could not encode " + x + ": file:" + x +
                                  ": No space left on device");
    // A process killed: which one, and how.
    scratch_dir bin2("capture-bin");
    r = capture_in(ZARIMO_SOURCE_DIR, jobs, {}, {stand_in(bin2, "kill -KILL $PPID; exit 1")});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(messages(r).size(), 1u) << r.err;
    EXPECT_TRUE(messages(r)[0].starts_with("zarimo-capture: the process of --jobs for frames "))
        << messages(r)[0];
    EXPECT_TRUE(contains(messages(r)[0], " was killed by SIGKILL")) << messages(r)[0];
    EXPECT_TRUE(names_in(dir.path).empty());
    // A missing temporary folder for an MP4 written into a pipe.
    r = capture_in(
        ZARIMO_SOURCE_DIR,
        {"--fps", "10", "--from", "420", "--to", "420", "--size", "64x48", "-o", "/dev/stdout"}, {},
        {"TMPDIR=" + dir.file("gone")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages(r),
              std::vector<std::string>{
                  "zarimo-capture: /dev/stdout: No such file or directory (no file for the "
                  "encoder can be made in the temporary folder " +
                  dir.file("gone") + ", which TMPDIR names)"});
    // Success into a pipe: the bytes sent.
    r = capture(
        {"--fps", "10", "--from", "420", "--to", "425", "--size", "64x48", "-o", "/dev/stdout"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(r.out.size(), 2000u);
    const std::string kb = std::to_string((r.out.size() + 500) / 1000) + " kB)";
    EXPECT_TRUE(messages(r).at(0).ends_with("/dev/stdout (" + kb)) << messages(r)[0];
    // --from past the end with no --to.
    r = capture({"--from", "1600", "--wav", dir.file("w.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err),
              std::vector<std::string>{
                  "zarimo-capture: --from 1600 is past the demo's end (1549) (see --help)"});
}

// The hand-off to a process of --jobs is no option, and the variable set by hand is refused:
// a file nobody may write stays as it was.
TEST(CaptureFaults, the_hand_off_to_jobs_processes_is_not_for_users) {
    scratch_dir dir("capture");
    const std::string keep = dir.write("keep.mp4", "kept");
    ASSERT_EQ(chmod(keep.c_str(), 0444), 0);
    for (const auto& env :
         {std::vector<std::string>{}, std::vector<std::string>{"ZARIMO_CAPTURE_PART=0:5:0:2:1"}}) {
        std::vector<std::string> args = {"-o", keep, "--fps", "10", "--to", "1"};
        if (env.empty()) args.insert(args.begin(), {"--chunk", "0:5:0:3"});
        const process_result r =
            capture_in(ZARIMO_SOURCE_DIR, args, "exec 3>" + dir.file("fd3"), env);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(read_file(keep), "kept");
        EXPECT_EQ(read_file(dir.file("fd3")), "");
    }
}

} // namespace
