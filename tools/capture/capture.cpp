// zarimo-capture: renders the whole demo offscreen on a virtual clock, frame k at t = k / fps,
// through the demo's own frame set-up, timeline and player. Before each frame the sound is
// rendered through the same audio callback, in 1024-frame buffers, up to that frame's time,
// so the song position and the trigger counters that the timeline reads follow the sound as
// they do live.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/offscreen.h"
#include "common/png.h"
#include "common/wav.h"
#include "gfx/images.h"
#include "player/module.h"
#include "player/music.h"
#include "shell/frame.h"

extern char** environ;

namespace {

constexpr int rate = 44100;
constexpr int buffer_frames = 1024;
constexpr std::size_t module_capacity = 4000000;
unsigned char module_buffer[module_capacity];

constexpr char usage_text[] =
    "Usage: zarimo-capture [OPTIONS]\n"
    "Renders the demo offscreen (640 x 480) on a virtual clock and writes its frames and its\n"
    "sound. Run it from the folder that holds data/, as the demo.\n"
    "\n"
    "  -o OUT.mp4       an MP4 video (H.264 and AAC) with the sound; needs ffmpeg\n"
    "  --frames DIR     the frames as DIR/frame-000000.png, DIR/frame-000001.png, ...\n"
    "  --wav FILE       the soundtrack as a 16-bit stereo WAV file at 44100 Hz\n"
    "  --at SONGPOS --png FILE\n"
    "                   one frame only: the first whose song position reaches SONGPOS\n"
    "  --fps N          frames per second of the virtual clock (default 60)\n"
    "  --from SONGPOS   write nothing before the first frame at or past SONGPOS\n"
    "  --to SONGPOS     stop after the first frame past SONGPOS (default 1549, the demo's end)\n"
    "  --help           show this text\n"
    "\n"
    "SONGPOS is order x 100 + row (1204 is order 12, row 4). Without -o, --frames, --wav or\n"
    "--png it writes zarimo.mp4 when ffmpeg is installed and otherwise the frames to frames/\n"
    "and the sound to zarimo.wav. Every frame before --from is still drawn, so the scenes look\n"
    "exactly as in a whole run. A progress bar goes to standard error.\n";

struct options {
    int fps = 60;
    unsigned from = 0;
    unsigned to = frame_end_songpos;
    long at = -1;
    std::string png, mp4, frames_dir, wav;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zarimo-capture: %s\nTry 'zarimo-capture --help'.\n", message.c_str());
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "zarimo-capture: %s\n", message.c_str());
    return 1;
}

bool parse_number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && !*end && !errno && value >= low && value <= high;
}

int parse(int argc, char** argv, options& opt, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return 0;
        }
        if (i + 1 >= argc) return usage_error("unknown option or missing value: " + arg);
        const char* value = argv[++i];
        long n = 0;
        if (arg == "-o") {
            opt.mp4 = value;
        } else if (arg == "--frames") {
            opt.frames_dir = value;
        } else if (arg == "--wav") {
            opt.wav = value;
        } else if (arg == "--png") {
            opt.png = value;
        } else if (arg == "--fps" || arg == "--from" || arg == "--to" || arg == "--at") {
            const bool fps = arg == "--fps";
            if (!parse_number(value, fps ? 1 : 0, fps ? 1000 : 12799, n))
                return usage_error("not a valid value for " + arg + ": " + value);
            if (fps) opt.fps = static_cast<int>(n);
            if (arg == "--from") opt.from = static_cast<unsigned>(n);
            if (arg == "--to") opt.to = static_cast<unsigned>(n);
            if (arg == "--at") opt.at = n;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if ((opt.at >= 0) != !opt.png.empty()) return usage_error("--at and --png go together");
    if (opt.from > opt.to) return usage_error("--from is past --to");
    return 0;
}

// Runs a program found on PATH with these arguments, without a shell; its standard input is
// a pipe when to_stdin is given. Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int* to_stdin) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (to_stdin) {
        if (pipe(fds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (to_stdin) {
        close(fds[0]);
        if (err != 0)
            close(fds[1]);
        else
            *to_stdin = fds[1];
    }
    return err == 0 ? pid : -1;
}

bool wait_ok(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool have_program(const char* name) {
    pid_t pid = spawn({name, "-version"}, nullptr);
    if (pid < 0) return false;
    // Its banner is not wanted; only whether it starts.
    return wait_ok(pid);
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct progress_bar {
    bool tty = isatty(STDERR_FILENO) != 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    unsigned end = 1550;

    void show(long frames, int songpos, bool last) {
        const double done = songpos < 0 ? 0.0 : std::min(1.0, songpos / double(end));
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double left = done > 0.01 ? spent * (1.0 - done) / done : 0.0;
        char bar[31];
        const int filled = static_cast<int>(done * 30);
        for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
        bar[30] = 0;
        std::fprintf(stderr, "%s[%s] %ld frames, position %04d, %d:%02d left%s", tty ? "\r" : "",
                     bar, frames, songpos < 0 ? 0 : songpos, static_cast<int>(left) / 60,
                     static_cast<int>(left) % 60, tty && !last ? "" : "\n");
    }
};

} // namespace

int main(int argc, char** argv) {
    options opt;
    bool help = false;
    if (const int status = parse(argc, argv, opt, help)) return status;
    if (help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    const bool single = opt.at >= 0;
    if (!single && opt.mp4.empty() && opt.frames_dir.empty() && opt.wav.empty()) {
        if (have_program("ffmpeg")) {
            opt.mp4 = "zarimo.mp4";
        } else {
            opt.frames_dir = "frames";
            opt.wav = "zarimo.wav";
        }
    }
    if (!opt.mp4.empty() && !have_program("ffmpeg"))
        return failure("an MP4 needs ffmpeg, which is not installed");
    if (!opt.frames_dir.empty() && mkdir(opt.frames_dir.c_str(), 0777) != 0 && errno != EEXIST)
        return failure(opt.frames_dir + ": " + std::strerror(errno));

    if (!offscreen_open()) return failure("no offscreen OpenGL context");
    std::FILE* file = std::fopen("data/zari.mod", "rb");
    if (!file) return failure("Mod not found");
    (void)std::fread(module_buffer, 1, module_capacity, file);
    std::fclose(file);
    music_open_offline(rate, buffer_frames);
    if (!music_take_module(module_buffer, module_capacity)) return failure(pt_error);
    if (!load_pictures() || !load_font())
        return failure(std::string("Picture not found: ") + load_failed_path);

    // The video goes to a temporary file first; the sound is muxed in once it is complete.
    std::string video_only;
    int video_fd = -1;
    pid_t encoder = -1;
    if (!opt.mp4.empty()) {
        video_only = opt.mp4 + ".video.mp4";
        encoder =
            spawn({"ffmpeg",   "-y",   "-loglevel", "error",   "-f",      "rawvideo",
                   "-pix_fmt", "rgba", "-s",        "640x480", "-r",      std::to_string(opt.fps),
                   "-i",       "-",    "-c:v",      "libx264", "-preset", "veryfast",
                   "-crf",     "18",   "-pix_fmt",  "yuv420p", video_only},
                  &video_fd);
        if (encoder < 0) return failure("cannot start ffmpeg");
    }

    std::vector<std::int16_t> sound; // everything rendered, from the first row on
    std::int16_t block[buffer_frames * 2];
    auto render_block = [&] {
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(block), sizeof block);
        sound.insert(sound.end(), block, block + buffer_frames * 2);
    };
    // The demo waits for the first row; the first buffer's first tick plays it, and that
    // moment is t = 0.
    render_block();

    timeline_state state;
    beat_pulse_reset();
    std::vector<unsigned char> rgba(offscreen_bytes);
    progress_bar bar;
    bar.end = single ? static_cast<unsigned>(opt.at) : opt.to + 1;
    long written = 0, first_written = -1;
    bool ok = true;
    for (long k = 0;; ++k) {
        const long frame_time = k * rate / opt.fps; // sound frames since the first row
        while (static_cast<long>(sound.size() / 2) <= frame_time) render_block();
        const float t = static_cast<float>(static_cast<double>(k) / opt.fps);
        const unsigned songpos = static_cast<unsigned>(music_songpos());
        const bool done = frame_draw(t, state);

        if (single) {
            if (songpos >= static_cast<unsigned>(opt.at) || done) {
                offscreen_read(rgba.data());
                if (!write_png(opt.png.c_str(), rgba.data(), offscreen_width, offscreen_height, 4))
                    return failure(opt.png + ": cannot write");
                return 0;
            }
        } else if (songpos >= opt.from) {
            offscreen_read(rgba.data());
            if (first_written < 0) first_written = k;
            if (!opt.frames_dir.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "/frame-%06ld.png", written);
                ok = ok && write_png((opt.frames_dir + name).c_str(), rgba.data(), offscreen_width,
                                     offscreen_height, 4);
            }
            if (video_fd >= 0) ok = ok && write_all(video_fd, rgba.data(), rgba.size());
            ++written;
            if (!ok) break;
        }
        // On a terminal the bar redraws in place; into a log it adds a line every 600 frames.
        if (k % (bar.tty ? 5 : 600) == 0) bar.show(written, music_songpos(), false);
        if (done || static_cast<unsigned>(music_songpos()) > opt.to) break;
    }
    bar.show(written, music_songpos(), true);
    if (video_fd >= 0) close(video_fd);
    if (encoder > 0 && !wait_ok(encoder)) ok = false;
    if (!ok) return failure("writing the frames failed");

    // The sound of exactly the frames written.
    std::string wav = opt.wav;
    if (wav.empty() && !opt.mp4.empty()) wav = opt.mp4 + ".sound.wav";
    if (!wav.empty() && written > 0) {
        const std::size_t begin = static_cast<std::size_t>(first_written * rate / opt.fps);
        const std::size_t end = std::min(
            sound.size() / 2, static_cast<std::size_t>((first_written + written) * rate / opt.fps));
        std::FILE* out = std::fopen(wav.c_str(), "wb");
        if (!out) return failure(wav + ": " + std::strerror(errno));
        ok = wav_write_header(out, rate, 2, static_cast<std::uint32_t>(end - begin)) &&
             wav_write_frames(out, sound.data() + begin * 2, end - begin, 2);
        if (std::fclose(out) != 0 || !ok) return failure(wav + ": cannot write");
    }
    if (!opt.mp4.empty()) {
        const pid_t mux = spawn({"ffmpeg", "-y", "-loglevel", "error", "-i", video_only, "-i", wav,
                                 "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", opt.mp4},
                                nullptr);
        const bool muxed = wait_ok(mux);
        std::remove(video_only.c_str());
        if (opt.wav.empty()) std::remove(wav.c_str());
        if (!muxed) return failure("ffmpeg could not write " + opt.mp4);
        std::fprintf(stderr, "zarimo-capture: wrote %s (%ld frames)\n", opt.mp4.c_str(), written);
    }
    return 0;
}
