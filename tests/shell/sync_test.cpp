// The desktop's picture in step with the sound heard, through a real sound server: a private
// PulseAudio with a null sink, started here, its monitor recorded with each piece's arrival on
// the steady clock and matched sample for sample to the offline render. The demo writes, for
// every frame, when it was swapped (on the same clock) and the output frame it shows
// (ZARIMO_CLOCK_LOG). Sampled every 10 ms as a viewer sees it, picture minus heard (+ means the
// picture is ahead) must stay within 20 ms at the median and 35 ms at p95, for motion and row
// starts alike, without drift, and come back after the sink is suspended for a second.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr double rate = 44100.0;

bool have(const char* program) {
    return run_process({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A child in a process group of its own, its standard output on a pipe when asked.
struct child {
    pid_t pid = -1;
    int out = -1;
};

child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            bool pipe_out) {
    int fds[2] = {-1, -1};
    if (pipe_out && pipe(fds) != 0) return {};
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(pipe_out ? fds[1] : null_fd, 1);
        dup2(null_fd, 2);
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pipe_out) {
        close(fds[1]);
        c.out = fds[0];
    }
    return c;
}

void stop(child& c) {
    if (c.pid <= 0) return;
    kill(-c.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(c.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(c.pid, &status, WNOHANG) == 0) {
        kill(-c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
    }
    c.pid = -1;
}

// 16-bit stereo frames, each as one word.
std::vector<std::uint32_t> read_wav_frames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto data = bytes.find("data");
    if (bytes.compare(0, 4, "RIFF") != 0 || data == std::string::npos) return {};
    std::vector<std::uint32_t> frames((bytes.size() - data - 8) / 4);
    std::memcpy(frames.data(), bytes.data() + data + 8, frames.size() * 4);
    return frames;
}

struct row_start {
    std::int64_t frame;
    int songpos;
};

// One recorded piece: when it arrived and the frames recorded once it had.
struct arrival {
    std::int64_t ns;
    std::int64_t frames;
};

struct shown_frame {
    std::int64_t swap_ns;
    double frame;
    int songpos;
    int lines;
};

// Where the recording lies in the song: recorded frame k is song frame k + shift from k on.
struct alignment {
    std::int64_t k, shift;
};

constexpr int window = 32; // frames hashed

std::uint64_t hash_of(const std::uint32_t* f) {
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < window; ++i) h = (h ^ f[i]) * 1099511628211ull;
    return h;
}

bool loud(const std::uint32_t* f) {
    for (int i = 0; i < window; ++i) {
        const auto l = static_cast<std::int16_t>(f[i] & 0xffff);
        if (l > 200 || l < -200) return true;
    }
    return false;
}

struct song_reference {
    std::vector<std::uint32_t> frames;
    std::vector<row_start> rows;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> index; // hash, frame
};

song_reference* reference = nullptr;

// Matches the recording to the song every 10 ms where it is loud: only pieces that agree over
// 441 frames count.
std::vector<alignment> align(const std::vector<std::uint32_t>& rec) {
    std::vector<alignment> out;
    const auto& ref = reference->frames;
    for (std::size_t k = 0; k + 441 < rec.size(); k += 441) {
        if (!loud(&rec[k])) continue;
        const std::uint64_t h = hash_of(&rec[k]);
        auto it = std::lower_bound(reference->index.begin(), reference->index.end(),
                                   std::make_pair(h, std::uint32_t{0}));
        std::int64_t found = -1;
        int matches = 0;
        for (; it != reference->index.end() && it->first == h; ++it) {
            const std::size_t p = it->second;
            if (p + 441 > ref.size()) continue;
            if (std::memcmp(&ref[p], &rec[k], 441 * 4) == 0) {
                found = static_cast<std::int64_t>(p);
                ++matches;
            }
        }
        if (matches == 1)
            out.push_back({static_cast<std::int64_t>(k), found - static_cast<std::int64_t>(k)});
    }
    return out;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// What one run measured.
struct sync_figures {
    std::vector<double> motion, rows;              // ms, + ahead
    std::vector<double> motion_first, motion_last; // first and last 10 s
    std::vector<double> after_stall;               // 2 to 3 s after the sink came back
    double stall_ms = 0.0;                         // how long the recording had nothing
    double fps = 0.0;
    double interval_p95 = 0.0, interval_mean = 0.0; // ms from swap to swap
    std::size_t aligned = 0;
};

class heard_clock {
  public:
    heard_clock(const std::vector<arrival>& a, const std::vector<alignment>& al)
        : arrivals(a), aligned(al) {
        // Each piece arrives when its last frame is heard or later, never earlier: the least
        // lateness over the next 3 s is the time of hearing (a stall only ever adds to it).
        lateness.resize(arrivals.size());
        for (std::size_t j = 0; j < arrivals.size(); ++j) {
            double best = 1e30;
            for (std::size_t i = j;
                 i < arrivals.size() && arrivals[i].ns < arrivals[j].ns + 3000000000; ++i)
                best = std::min(best, static_cast<double>(arrivals[i].ns) -
                                          arrivals[i].frames * 1e9 / rate);
            lateness[j] = best;
        }
    }

    // The song frame heard at ns, or NAN where the recording cannot say.
    double song_frame_at(std::int64_t ns) const {
        auto it = std::upper_bound(arrivals.begin(), arrivals.end(), ns,
                                   [](std::int64_t t, const arrival& a) { return t < a.ns; });
        if (it == arrivals.begin() || it == arrivals.end()) return NAN;
        const std::size_t j = static_cast<std::size_t>(it - arrivals.begin()) - 1;
        double k = (static_cast<double>(ns) - lateness[j]) * rate / 1e9;
        k = std::min(k, static_cast<double>(arrivals[j + 1].frames));
        const double shift = shift_at(k);
        return std::isnan(shift) ? NAN : k + shift;
    }

    // When song frame f was heard, or NAN.
    double ns_of_song_frame(double f) const {
        for (std::size_t i = aligned.size(); i-- > 0;) {
            const double k = f - static_cast<double>(aligned[i].shift);
            if (k < static_cast<double>(aligned[i].k)) continue;
            if (k > static_cast<double>(aligned[i].k) + rate) return NAN;
            auto it = std::lower_bound(
                arrivals.begin(), arrivals.end(), k,
                [](const arrival& a, double x) { return static_cast<double>(a.frames) < x; });
            if (it == arrivals.end()) return NAN;
            return lateness[static_cast<std::size_t>(it - arrivals.begin())] + k * 1e9 / rate;
        }
        return NAN;
    }

  private:
    double shift_at(double k) const {
        auto it =
            std::upper_bound(aligned.begin(), aligned.end(), k, [](double x, const alignment& a) {
                return x < static_cast<double>(a.k);
            });
        if (it == aligned.begin()) return NAN;
        --it;
        if (k - static_cast<double>(it->k) > rate) return NAN; // a second without a match
        return static_cast<double>(it->shift);
    }

    const std::vector<arrival>& arrivals;
    const std::vector<alignment>& aligned;
    std::vector<double> lateness;
};

sync_figures measure(const std::vector<shown_frame>& shown, const std::vector<arrival>& arrivals,
                     const std::vector<std::uint32_t>& rec) {
    sync_figures f;
    const std::vector<alignment> al = align(rec);
    f.aligned = al.size();
    if (shown.size() < 10 || arrivals.size() < 10) return f;
    const heard_clock clock(arrivals, al);
    // The stall: the longest time without a piece.
    std::int64_t stall_from = 0, stall_to = 0;
    for (std::size_t j = 1; j < arrivals.size(); ++j) {
        if (arrivals[j].ns - arrivals[j - 1].ns > stall_to - stall_from) {
            stall_from = arrivals[j - 1].ns;
            stall_to = arrivals[j].ns;
        }
    }
    f.stall_ms = static_cast<double>(stall_to - stall_from) / 1e6;
    const bool stalled = f.stall_ms > 500.0;
    const std::int64_t first = shown.front().swap_ns + 500000000, last = shown.back().swap_ns;
    f.fps = static_cast<double>(shown.size() - 1) * 1e9 /
            static_cast<double>(last - shown.front().swap_ns);
    std::vector<double> intervals;
    for (std::size_t n = 1; n < shown.size(); ++n)
        intervals.push_back(static_cast<double>(shown[n].swap_ns - shown[n - 1].swap_ns) / 1e6);
    f.interval_p95 = percentile(intervals, 0.95);
    for (double v : intervals) f.interval_mean += v / static_cast<double>(intervals.size());
    auto near_stall = [&](std::int64_t t) {
        return stalled && t > stall_from - 100000000 && t < stall_to + 2000000000;
    };
    std::size_t i = 0;
    for (std::int64_t t = first; t < last; t += 10000000) {
        while (i + 1 < shown.size() && shown[i + 1].swap_ns <= t) ++i;
        const double heard = clock.song_frame_at(t);
        if (std::isnan(heard)) continue;
        const double ms = (shown[i].frame - heard) * 1000.0 / rate;
        if (stalled && t >= stall_to + 2000000000 && t < stall_to + 3000000000)
            f.after_stall.push_back(ms);
        if (near_stall(t)) continue;
        f.motion.push_back(ms);
        if (t < first + 10000000000) f.motion_first.push_back(ms);
        if (t > last - 10000000000) f.motion_last.push_back(ms);
    }
    // Row starts: when the picture first shows a row against when its first frame is heard.
    for (std::size_t n = 1; n < shown.size(); ++n) {
        if (shown[n].songpos == shown[n - 1].songpos || shown[n].swap_ns < first) continue;
        if (near_stall(shown[n].swap_ns)) continue;
        // The row's first frame in the song, whatever frame the picture drew it at.
        const auto& rows = reference->rows;
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const row_start& r) { return r.songpos == shown[n].songpos; });
        if (it == rows.end()) continue;
        const double heard_ns = clock.ns_of_song_frame(static_cast<double>(it->frame));
        if (std::isnan(heard_ns)) continue;
        f.rows.push_back((heard_ns - static_cast<double>(shown[n].swap_ns)) / 1e6);
    }
    return f;
}

std::string summary(const std::vector<double>& v) {
    char text[128];
    std::snprintf(text, sizeof text, "%+.1f ms (p5 %+.1f, p95 %+.1f, n %zu)", percentile(v, 0.5),
                  percentile(v, 0.05), percentile(v, 0.95), v.size());
    return text;
}

double p95_abs(std::vector<double> v) {
    for (double& x : v) x = std::fabs(x);
    return percentile(v, 0.95);
}

class SoundServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (reference || !fs::exists(fs::path(ZARIMO_SOURCE_DIR) / "data/zari.mod")) return;
        static scratch_dir dir("sync_ref");
        const std::string wav = dir.file("ref.wav");
        const process_result r =
            run_process({MODRENDER_BINARY, "--trace", "-s", "70", "-o", wav, "data/zari.mod"}, {},
                        ZARIMO_SOURCE_DIR, 120);
        if (r.status != 0) return;
        auto* ref = new song_reference;
        ref->frames = read_wav_frames(wav);
        std::istringstream lines(r.out);
        std::int64_t frame = 0;
        int position = 0, row = 0;
        while (lines >> frame >> position >> row)
            ref->rows.push_back({frame, position * 100 + row});
        for (std::size_t p = 0; p + window < ref->frames.size(); ++p)
            if (loud(&ref->frames[p]))
                ref->index.emplace_back(hash_of(&ref->frames[p]), static_cast<std::uint32_t>(p));
        std::sort(ref->index.begin(), ref->index.end());
        reference = ref;
    }

    void SetUp() override {
        for (const char* p : {"pulseaudio", "parec", "pactl", "xvfb-run"})
            if (!have(p)) GTEST_SKIP() << p << " is not installed";
        if (!fs::exists(fs::path(ZARIMO_SOURCE_DIR) / "data/zari.mod"))
            GTEST_SKIP() << "data/ is not complete";
        ASSERT_NE(reference, nullptr) << "the offline render failed";
        ASSERT_GT(reference->frames.size(), 60u * 44100u);
    }

    // Starts the server, records its sink's monitor, plays the demo for seconds (suspending the
    // sink for a second at suspend_at when that is above 0) and measures.
    sync_figures play(const scratch_dir& dir, const std::vector<std::string>& demo_args,
                      const std::vector<std::string>& demo_env, int seconds, int suspend_at,
                      const std::string& screen = "1024x768",
                      const std::string& audio_driver = "pulseaudio") {
        const std::string sock = dir.file("pulse.sock");
        const std::vector<std::string> env = {
            "HOME=" + dir.path.string(), "XDG_RUNTIME_DIR=" + dir.path.string(),
            "PULSE_RUNTIME_PATH=" + dir.file("run"), "PULSE_STATE_PATH=" + dir.file("state"),
            "PULSE_SERVER=unix:" + sock};
        child server = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "-F", "/dev/null", "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket=" + sock, "-L",
                              "module-null-sink sink_name=zarimo_sync rate=44100 channels=2"},
                             env, false);
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<std::string> e = env;
            up = run_process({"pactl", "list", "short", "sinks"}, e, {}, 10)
                     .out.find("zarimo_sync") != std::string::npos;
        }
        EXPECT_TRUE(up) << "the sound server did not start";
        sync_figures figures;
        if (!up) {
            stop(server);
            return figures;
        }
        child rec = spawn({"parec", "--device=zarimo_sync.monitor", "--raw", "--format=s16le",
                           "--rate=44100", "--channels=2", "--latency-msec=2"},
                          env, true);
        std::vector<std::uint32_t> recorded;
        std::vector<arrival> arrivals;
        std::thread reader([&] {
            std::vector<char> bytes;
            char buf[2048];
            for (;;) {
                const ssize_t n = read(rec.out, buf, sizeof buf);
                if (n <= 0) break;
                const std::int64_t now = steady_ns();
                bytes.insert(bytes.end(), buf, buf + n);
                arrivals.push_back({now, static_cast<std::int64_t>(bytes.size() / 4)});
            }
            recorded.resize(bytes.size() / 4);
            std::memcpy(recorded.data(), bytes.data(), recorded.size() * 4);
        });
        std::string script = "\"$DEMO\" ";
        for (const std::string& a : demo_args) script += a + " ";
        script += "& pid=$!\n";
        if (suspend_at > 0) {
            script +=
                "sleep " + std::to_string(suspend_at) +
                "\npactl suspend-sink zarimo_sync 1\nsleep 1\npactl suspend-sink zarimo_sync 0\n"
                "sleep " +
                std::to_string(seconds - suspend_at - 1) + "\n";
        } else {
            script += "sleep " + std::to_string(seconds) + "\n";
        }
        script += "kill -TERM $pid\nwait $pid\n";
        std::vector<std::string> run_env = env;
        run_env.insert(run_env.end(),
                       {"SDL_AUDIODRIVER=" + audio_driver, "ASAN_OPTIONS=detect_leaks=0",
                        std::string("DEMO=") + ZARIMO_BINARY,
                        "ZARIMO_CLOCK_LOG=" + dir.file("clock.log")});
        run_env.insert(run_env.end(), demo_env.begin(), demo_env.end());
        const process_result r = run_process(
            {"xvfb-run", "-a", "-s", "-screen 0 " + screen + "x24 -noreset", "sh", "-c", script},
            run_env, ZARIMO_SOURCE_DIR, seconds + 60);
        EXPECT_EQ(r.status, 0) << r.err;
        stop(rec);
        reader.join();
        close(rec.out);
        stop(server);
        std::vector<shown_frame> shown;
        std::ifstream log(dir.file("clock.log"));
        shown_frame s{};
        while (log >> s.swap_ns >> s.frame >> s.songpos >> s.lines) shown.push_back(s);
        figures = measure(shown, arrivals, recorded);
        std::printf("%zu frames, %.1f fps, %zu matched pieces, longest gap %.0f ms\n", shown.size(),
                    figures.fps, figures.aligned, figures.stall_ms);
        std::printf("motion %s\nrows   %s\n", summary(figures.motion).c_str(),
                    summary(figures.rows).c_str());
        std::printf("first 10 s %s\nlast 10 s  %s\n", summary(figures.motion_first).c_str(),
                    summary(figures.motion_last).c_str());
        if (suspend_at > 0)
            std::printf("2-3 s after the stall %s\n", summary(figures.after_stall).c_str());
        return figures;
    }

    // A frame stays up from its swap to the next and is drawn for the middle of the time frames
    // have been staying up, so a long one ends as far behind as it outlasts half of that: where
    // a loaded machine makes frames long and uneven, the p95 bound is the program's own p95
    // frame time less half its mean, and 10 ms.
    static void check_in_step(const sync_figures& f) {
        ASSERT_GT(f.motion.size(), 1000u) << "too little of the recording matched the song";
        ASSERT_GT(f.rows.size(), 100u);
        const double bound = std::max(35.0, f.interval_p95 - f.interval_mean * 0.5 + 10.0);
        EXPECT_LE(std::fabs(percentile(f.motion, 0.5)), 20.0) << summary(f.motion);
        EXPECT_LE(p95_abs(f.motion), bound) << summary(f.motion);
        EXPECT_LE(std::fabs(percentile(f.rows, 0.5)), 20.0) << summary(f.rows);
        EXPECT_LE(p95_abs(f.rows), bound) << summary(f.rows);
        EXPECT_LE(std::fabs(percentile(f.motion_first, 0.5) - percentile(f.motion_last, 0.5)), 10.0)
            << "drift: " << summary(f.motion_first) << " then " << summary(f.motion_last);
    }
};

// Other paths and sizes are measured the same way with ZARIMO_SYNC_DRIVER (SDL's back end,
// e.g. alsa, through the sound server's plug-in) and ZARIMO_SYNC_SCREEN (full screen at WxH);
// the figures are printed, the bounds hold for the window at 640 x 480 on the server.
TEST_F(SoundServer, picture_follows_the_sound_heard_and_comes_back_after_a_stall) {
    scratch_dir dir("sync_fast");
    const char* driver = std::getenv("ZARIMO_SYNC_DRIVER");
    const char* screen = std::getenv("ZARIMO_SYNC_SCREEN");
    if ((driver && *driver) || (screen && *screen)) {
        (void)play(dir,
                   screen && *screen ? std::vector<std::string>{}
                                     : std::vector<std::string>{"--window", "640x480"},
                   {}, 34, 16, screen && *screen ? screen : "1024x768",
                   driver && *driver ? driver : "pulseaudio");
        GTEST_SKIP() << "measured only";
    }
    const sync_figures f = play(dir, {"--window", "640x480"}, {}, 34, 16);
    check_in_step(f);
    EXPECT_GT(f.stall_ms, 800.0) << "the sink was not suspended";
    ASSERT_GT(f.after_stall.size(), 50u);
    EXPECT_LE(std::fabs(percentile(f.after_stall, 0.5)), 20.0) << summary(f.after_stall);
}

// One renderer thread drawing a 1800 x 1350 window at its full size: frames of 30 ms or more.
TEST_F(SoundServer, slow_renderer_shows_each_frame_for_the_middle_of_its_time) {
    scratch_dir dir("sync_slow");
    const sync_figures f = play(dir, {"--window", "1800x1350", "--keep-size"}, {"LP_NUM_THREADS=1"},
                                30, 0, "1920x1440");
    std::printf("frame time %.1f ms, p95 %.1f ms\n", f.interval_mean, f.interval_p95);
    check_in_step(f);
    EXPECT_LT(f.fps, 45.0) << "the renderer was not slow";
}

} // namespace
