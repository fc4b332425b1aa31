// zarimo-capture: renders the whole demo offscreen on a virtual clock, frame k at t = k / fps,
// through the demo's own frame set-up, timeline and player. Before each frame the sound is
// rendered through the same audio callback, in 1024-frame buffers, up to that frame's time,
// so the song position and the trigger counters that the timeline reads follow the sound as
// they do live.
//
// A writer thread takes the finished frames from a short queue and hands them to ffmpeg or
// to PNG files while the next ones are drawn.

#include <GL/gl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_checks.h"
#include "common/child_process.h"
#include "common/offscreen.h"
#include "common/output_file.h"
#include "common/png.h"
#include "common/tool_run.h"
#include "common/wav.h"
#include "gfx/data_path.h"
#include "gfx/images.h"
#include "gfx/viewport.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "shell/frame.h"
#include "shell/version.h"

namespace {

constexpr char usage_text[] =
    "Usage: zarimo-capture [OPTIONS]\n"
    "Renders the demo offscreen on a virtual clock and writes its frames and its sound. It\n"
    "reads the demo's data/ in the working folder, else the one installed with it\n"
    "(share/zarimo/data beside bin/), as the demo does.\n"
    "\n"
    "  -o OUT.mp4       an MP4 video (H.264 High, yuv420p, AAC 320 kb/s) with the sound;\n"
    "                   needs ffmpeg\n"
    "  --frames DIR     the frames as DIR/frame-000000.png, DIR/frame-000001.png, ...\n"
    "  --wav FILE       the soundtrack as a 16-bit stereo WAV file at 44100 Hz\n"
    "  --at SONGPOS --png FILE\n"
    "                   one frame only: the first whose song position reaches SONGPOS, or\n"
    "                   the last one; goes with none of the outputs above nor --from, --to\n"
    "  --size WxH       frame size, even numbers from 16 to 16384 (default 640x480); the\n"
    "                   4:3 picture is centred, with black bars at other shapes\n"
    "  --wide           the wide presentation, composed for 16:9: it fills frames from 4:3\n"
    "                   to 16:9 (--size 1920x1080 --wide), with bars only beyond\n"
    "  --samples N      1, 2, 4 or 8: render N x N pixels for each one and filter them down\n"
    "                   for clean edges (default 1; 2 above 640 x 480 with --msaa 0, where\n"
    "                   the renderer and the memory allow it)\n"
    "  --msaa N         0 or 4: with 4, render at the frame's size with 4 samples a pixel,\n"
    "                   for edges as clean at a third of the cost (default 4 above\n"
    "                   640 x 480 without --samples, where the memory allows it, else 0)\n"
    "  --crf N          H.264 quality, 1 (best) to 51 (default 16)\n"
    "  --fps N          frames per second of the virtual clock (default 60)\n"
    "  --jobs N         render in N processes side by side, each a stretch of the frames,\n"
    "                   joined into one MP4 and one frame sequence (default: as many as the\n"
    "                   processors and the memory hold, fewer for short runs)\n"
    "  --from SONGPOS   write nothing before the first frame at or past SONGPOS\n"
    "  --to SONGPOS     stop after the first frame past SONGPOS (default 1549, the demo's end)\n"
    "  --limit SECONDS  fail when the song has not got past --to (or --at) after SECONDS of\n"
    "                   song time, 1 to 3600 (default 1200): a song that stops or loops for\n"
    "                   ever; the frames written by then stay, and the message counts them\n"
    "  --help           show this text\n"
    "  --version        the version, and the song read with its size and checksum\n"
    "\n"
    "SONGPOS is order x 100 + row (1204 is order 12, row 4). Without -o, --frames, --wav or\n"
    "--png it writes zarimo.mp4 when ffmpeg is installed and otherwise the frames to frames/\n"
    "and the sound to zarimo.wav. Every frame before --from is still drawn, so the scenes look\n"
    "exactly as in a whole run. A progress bar goes to standard error, then one line with\n"
    "what was written.\n";

// Frames in the writer's queue: enough to ride out a slow write, few enough at 4K.
constexpr long queue_depth = 6;
// ...but no more than this many bytes of them, for the largest sizes.
constexpr std::size_t queue_bytes = std::size_t{1} << 30;
// Frames before --from (or --at) only move the timeline on; they are drawn this small.
constexpr int preroll_width = 16, preroll_height = 12;

struct options {
    int fps = 60;      // 1 to 1000
    unsigned from = 0; // song position, 0 to 12799
    unsigned to = frame_end_songpos;
    long at = -1;    // song position of the single frame, -1 without --at
    int width = 640; // frame size, even, 16 to offscreen_max_side
    int height = 480;
    int samples = 0;            // 1, 2, 4 or 8; 0 until the default is chosen
    bool samples_given = false; // --samples, else the default that fits
    int msaa = -1;              // 0 or offscreen_max_msaa; -1 until the default is chosen
    bool msaa_given = false;    // --msaa, else the default that fits
    int crf = 16;               // 1 to 51
    int jobs = 0;               // processes, 1 to max_jobs; 0 until chosen
    long limit_seconds = 1200;  // song time after which a song that has not ended never will
    std::string png, mp4, frames_dir, wav; // empty when not asked for
    // --chunk FIRST:LAST:BASE:FD, which --jobs gives each of its processes: write frames
    // FIRST to LAST (frame numbers from the first row) only, the PNGs numbered from BASE, the
    // video alone into -o's file (there already), and one byte to FD for each frame written.
    long chunk_first = -1, chunk_last = -1, chunk_base = 0;
    int progress_fd = -1;
    bool wide = false; // --wide
    bool chunk() const { return chunk_first >= 0; }
};

constexpr int max_jobs = 64;

// Where the 4:3 picture sits in the frame, and how it is rendered.
struct frame_layout {
    int width = 0, height = 0;        // the frame
    int picture_x = 0, picture_y = 0; // top-left corner of the picture in the frame
    int picture_w = 0, picture_h = 0; // the picture, even
    int samples = 1;                  // render pixels per frame pixel in each direction
    int msaa = 0;                     // samples a pixel when multisampled instead, else 0
    bool wide = false;                // the wide presentation
    std::size_t bytes() const { return static_cast<std::size_t>(width) * height * 3; }
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zarimo-capture: %s (see --help)\n", message.c_str());
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "zarimo-capture: %s\n", message.c_str());
    return 1;
}

std::string errno_text(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

bool parse_number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && !*end && !errno && value >= low && value <= high;
}

bool parse_size(const char* text, int& width, int& height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    long w = 0, h = 0;
    const std::string first(text, x);
    if (!parse_number(first.c_str(), 16, offscreen_max_side, w) ||
        !parse_number(x + 1, 16, offscreen_max_side, h) || w % 2 || h % 2)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

frame_layout layout_for(const options& opt) {
    frame_layout l;
    l.width = opt.width;
    l.height = opt.height;
    l.samples = opt.samples;
    l.msaa = opt.msaa;
    l.wide = opt.wide;
    const picture_box box = viewport_box_for(opt.wide ? presentation::wide : presentation::standard,
                                             opt.width, opt.height);
    l.picture_x = box.x;
    l.picture_y = box.y;
    l.picture_w = box.width;
    l.picture_h = box.height;
    return l;
}

// FIRST:LAST:BASE:FD, with BASE <= FIRST <= LAST and FD past the standard three.
bool parse_chunk(const char* text, options& opt) {
    long v[4] = {};
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        errno = 0;
        v[i] = std::strtol(p, &end, 10);
        if (end == p || errno || *end != (i < 3 ? ':' : '\0')) return false;
        p = end + 1;
    }
    if (v[2] < 0 || v[2] > v[0] || v[0] > v[1] || v[3] < 3 || v[3] > 1024) return false;
    opt.chunk_first = v[0];
    opt.chunk_last = v[1];
    opt.chunk_base = v[2];
    opt.progress_fd = static_cast<int>(v[3]);
    return true;
}

// Reads one option and its value into opt. 0 to go on, else the exit status.
int read_option(const std::string& arg, const char* value, options& opt, bool& given_range) {
    long n = 0;
    auto number = [&](long low, long high) {
        if (parse_number(value, low, high, n)) return true;
        usage_error("not a valid value for " + arg + ": " + value);
        return false;
    };
    const bool names_output = arg == "-o" || arg == "--frames" || arg == "--wav" || arg == "--png";
    if (names_output && !tool_output_name_ok("zarimo-capture", value)) return 2;
    if (arg == "-o") {
        opt.mp4 = value;
    } else if (arg == "--frames") {
        opt.frames_dir = value;
    } else if (arg == "--wav") {
        opt.wav = value;
    } else if (arg == "--png") {
        opt.png = value;
    } else if (arg == "--size") {
        if (!parse_size(value, opt.width, opt.height))
            return usage_error(std::string("--size takes WxH, even numbers from 16 to ") +
                               std::to_string(offscreen_max_side) + ": " + value);
    } else if (arg == "--samples") {
        if (!number(1, 8)) return 2;
        if (n != 1 && n != 2 && n != 4 && n != 8)
            return usage_error(std::string("--samples takes 1, 2, 4 or 8: ") + value);
        opt.samples = static_cast<int>(n);
    } else if (arg == "--msaa") {
        if (!number(0, offscreen_max_msaa)) return 2;
        if (n != 0 && n != offscreen_max_msaa)
            return usage_error(std::string("--msaa takes 0 or 4: ") + value);
        opt.msaa = static_cast<int>(n);
    } else if (arg == "--crf") {
        // 0 would be lossless, which the High profile does not allow.
        if (!number(1, 51)) return 2;
        opt.crf = static_cast<int>(n);
    } else if (arg == "--jobs") {
        if (!number(1, max_jobs)) return 2;
        opt.jobs = static_cast<int>(n);
    } else if (arg == "--chunk") {
        if (!parse_chunk(value, opt)) return usage_error("not a valid --chunk: " + arg);
    } else if (arg == "--fps") {
        if (!number(1, 1000)) return 2;
        opt.fps = static_cast<int>(n);
    } else if (arg == "--limit") {
        // An hour of sound is 635 MB in memory; a song takes minutes.
        if (!number(1, 3600)) return 2;
        opt.limit_seconds = n;
    } else if (arg == "--from" || arg == "--to" || arg == "--at") {
        if (!number(0, 12799)) return 2;
        if (arg == "--from") opt.from = static_cast<unsigned>(n);
        if (arg == "--to") opt.to = static_cast<unsigned>(n);
        if (arg == "--at") opt.at = n;
        given_range = given_range || arg != "--at";
    } else {
        return usage_error("unknown option " + arg);
    }
    return 0;
}

// No output may be written over another, nor over a file the demo reads.
int check_output_names(const options& opt) {
    if (!opt.mp4.empty() && !opt.wav.empty() && capture_same_file(opt.mp4, opt.wav))
        return usage_error("-o and --wav name one file: " + opt.mp4 + " and " + opt.wav);
    const std::pair<const char*, const std::string*> outputs[] = {
        {"-o", &opt.mp4}, {"--wav", &opt.wav}, {"--png", &opt.png}};
    for (const auto& [option, name] : outputs)
        if (const char* input = name->empty() ? nullptr : capture_input_named(*name))
            return usage_error(std::string(option) + " " + *name + " would write over " + input +
                               ", which the demo reads");
    return 0;
}

// Above 640 x 480 the edges are smoothed by default: by multisampling unless --samples asks for
// supersampling, since on a software renderer it costs a third as much for edges as clean
// (the pixels differ a little). The default --samples: 2 above 640 x 480 with --msaa 0, but 1
// where 2 would render more than the offscreen buffer holds.
int default_msaa(const options& opt) {
    return opt.samples == 0 && opt.width * opt.height > 640 * 480 ? offscreen_max_msaa : 0;
}

int default_samples(const options& opt) {
    if (opt.msaa || opt.width * opt.height <= 640 * 480) return 1;
    options two = opt;
    two.samples = 2;
    const frame_layout l = layout_for(two);
    return std::max(l.picture_w, l.picture_h) * 2 > offscreen_max_side ? 1 : 2;
}

// Reads the command line into opt. 0 to go on, -1 after --help, else the exit status.
int parse_options(int argc, char** argv, options& opt) {
    bool given_range = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tool_is_help(argv[i])) {
            std::fputs(usage_text, stdout);
            return -1;
        }
        if (arg == "--wide") {
            opt.wide = true;
            continue;
        }
        if (arg == "--version") {
            version_print("zarimo-capture");
            return -1;
        }
        if (i + 1 >= argc) return usage_error("unknown option or missing value: " + arg);
        if (const int status = read_option(arg, argv[++i], opt, given_range)) return status;
    }
    if ((opt.at >= 0) != !opt.png.empty()) return usage_error("--at and --png go together");
    if (opt.at >= 0 && (!opt.mp4.empty() || !opt.frames_dir.empty() || !opt.wav.empty()))
        return usage_error("--at and --png make one frame; -o, --frames and --wav do not go with "
                           "them");
    if (opt.at >= 0 && given_range) return usage_error("--from and --to do not go with --at");
    if (opt.from > opt.to) return usage_error("--from is past --to");
    if (opt.chunk() && (opt.at >= 0 || !opt.wav.empty()))
        return usage_error("--chunk goes with neither --at nor --wav");
    if (const int status = check_output_names(opt)) return status;
    if (opt.msaa > 0 && opt.samples > 1) return usage_error("--msaa goes with --samples 1 only");
    opt.msaa_given = opt.msaa >= 0;
    if (!opt.msaa_given) opt.msaa = default_msaa(opt);
    opt.samples_given = opt.samples != 0;
    if (!opt.samples) opt.samples = default_samples(opt);
    const frame_layout l = layout_for(opt);
    if (std::max(l.picture_w, l.picture_h) * l.samples > offscreen_max_side)
        return usage_error("--size " + std::to_string(opt.width) + "x" +
                           std::to_string(opt.height) + " with --samples " +
                           std::to_string(opt.samples) + " would render more than " +
                           std::to_string(offscreen_max_side) + " pixels across");
    return 0;
}

bool have_ffmpeg() {
    child_process c = child_spawn({"ffmpeg", "-version"}, nullptr, false);
    return c.pid > 0 && child_wait(c).empty();
}

// A temporary file for the encoder's own output, made empty: in the MP4's folder where the MP4
// is a file (so that the last step is a rename, not a copy), else in the temporary folder
// ($TMPDIR, or /tmp): for a pipe or a device, and for a file in a folder that takes no new file
// (which is written in place). A short name of its own, as long names leave no room for a
// suffix. "" with error set when it cannot be made.
std::string encoder_temp(const output_file& out, const char* tag, std::string& error) {
    const std::string& path = out.final_path;
    struct stat st;
    const bool file = stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> folders;
    if (file) folders.push_back(output_folder_of(path));
    folders.push_back(tmp && *tmp ? tmp : "/tmp");
    for (const std::string& folder : folders) {
        std::string name = folder + "/.zarimo-capture-" + tag + "-XXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        const int why = errno;
        // Only a folder that refuses new files sends the encoder's files elsewhere.
        if (folder == folders.back() || (why != EACCES && why != EPERM && why != EROFS)) {
            error = out.target + ": " + std::strerror(why) +
                    " (no file for the encoder can be made in the folder " + folder + ")";
            break;
        }
    }
    return "";
}

// Appends the file at path to out. false with errno set on a failed read or write.
bool copy_into(const std::string& path, std::FILE* out) {
    std::FILE* in = std::fopen(path.c_str(), "rbe");
    if (!in) return false;
    char buffer[1 << 16];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        ok = std::fwrite(buffer, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return ok;
}

std::string size_text(double bytes) {
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    else if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    return text;
}

double file_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
}

volatile sig_atomic_t stop_signal = 0; // SIGINT, SIGTERM or SIGHUP, once one has come

struct progress_bar {
    bool tty = isatty(STDERR_FILENO) != 0;
    bool quiet = false;
    std::chrono::steady_clock::time_point start; // when the first frame was written
    int start_songpos = 0;                       // the song position then
    int end_songpos = 1550;                      // where the bar is full

    void begin(int songpos) {
        start = std::chrono::steady_clock::now();
        start_songpos = songpos;
    }
    void show(long frames, int songpos, bool last) {
        if (quiet) return;
        const int span = std::max(1, end_songpos - start_songpos);
        const double done =
            frames == 0 ? 0.0 : std::clamp((songpos - start_songpos) / double(span), 0.0, 1.0);
        const double spent =
            frames == 0
                ? 0.0
                : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double left = done > 0.01 ? spent * (1.0 - done) / done : 0.0;
        const double fps = spent > 0.0 ? frames / spent : 0.0;
        char bar[31];
        const int filled = static_cast<int>(done * 30);
        for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
        bar[30] = 0;
        std::fprintf(stderr, "%s[%s] %ld frames, %.1f fps, position %04d, %d:%02d left%s",
                     tty ? "\r" : "", bar, frames, fps, std::max(songpos, 0),
                     static_cast<int>(left) / 60, static_cast<int>(left) % 60,
                     tty && !last ? "" : "\n");
    }
};

// The frames on their way from the renderer to the writer thread: a ring of frame buffers.
struct frame_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> slots; // 2 to queue_depth frames, bars stay black
    long pushed = 0;                               // frames handed over so far
    long taken = 0;                                // frames the writer has finished
    bool closed = false;                           // no more frames will come
    bool failed = false;                           // the writer stopped; error says why
    std::string error;
};

// Everything one run writes, and where it stands.
struct capture_run {
    frame_layout layout;
    bool mp4 = false;       // -o given
    output_file mp4_out;    // the MP4, in place only when complete
    std::string video_only; // the encoder's file, muxed with the sound at the end
    std::string muxed;      // the muxer's file where the MP4 is not written by rename
    child_process encoder;
    int video_fd = -1; // the encoder's standard input
    bool made_frames_dir = false;
    bool frames_ours = false;        // --frames held no frames before: all there are ours
    output_file wav_out;             // open only with --wav
    double frames_bytes = 0.0;       // of the PNG files written by the writer thread
    int encoder_threads = 0;         // 0: the encoder's own choice; else what fits in memory
    std::vector<std::int16_t> sound; // everything rendered, from the first row on
    long written = 0;                // frames handed to the outputs
    long first_written = -1;         // frame number of the first one, -1 before
    std::string error;               // why the run failed
    // --jobs: the processes' video files and the list that joins them, removed at the end.
    std::vector<std::string> temp_files;
    bool keep_video = false; // the video file is this process's whole output (--chunk)
};

// Chooses the outputs when none were asked for, as the help text says.
int choose_outputs(options& opt) {
    // A process of --jobs writes what the whole run's process gave it, never the defaults.
    if (opt.chunk() && opt.mp4.empty() && opt.frames_dir.empty())
        return usage_error("--chunk needs -o or --frames");
    const bool any = !opt.mp4.empty() || !opt.frames_dir.empty() || !opt.wav.empty();
    if (opt.at < 0 && !any) {
        if (have_ffmpeg()) {
            opt.mp4 = "zarimo.mp4";
        } else {
            opt.frames_dir = "frames";
            opt.wav = "zarimo.wav";
        }
    } else if (!opt.mp4.empty() && !have_ffmpeg()) {
        return failure("an MP4 needs ffmpeg, which is not installed");
    }
    if (!opt.mp4.empty() && !capture_encoder_takes(opt.width, opt.height))
        return usage_error("--size " + std::to_string(opt.width) + "x" +
                           std::to_string(opt.height) +
                           " is larger than the MP4 encoder takes ((8 x width + 1024) x (height + "
                           "128) must stay below 2^31); --frames can hold it");
    return 0;
}

// The frames in the writer's queue at this layout: as many as queue_bytes allows, within 2 to
// queue_depth.
long queue_frames(const frame_layout& l) {
    return std::clamp(static_cast<long>(queue_bytes / l.bytes()), 2L, queue_depth);
}

// Before the first frame: the run must fit in memory, with the encoder. A default --msaa 4 or
// --samples 2 that does not fit falls back to 1 sample a pixel.
bool check_memory(const options& opt, capture_run& run) {
    // The sound of a whole demo, with room to spare; the limit stops a song that runs on.
    constexpr double sound_seconds = 240.0;
    frame_layout& l = run.layout;
    const bool single = opt.at >= 0;
    std::string why;
    for (;;) {
        capture_memory need;
        // Four samples a pixel take the memory of 2 x 2 pixels.
        const int factor = l.msaa ? 2 : l.samples;
        why = capture_memory_check(l.picture_w * factor, l.picture_h * factor, l.width, l.height,
                                   single ? 0 : queue_frames(l), sound_seconds, !opt.mp4.empty(),
                                   need);
        if (why.empty()) {
            run.encoder_threads = need.encoder_threads;
            // A process of --jobs encodes with its share of the processors, the share its
            // renderer got: the encoders side by side would not fit in memory with threads
            // (and frames held) for every processor each (4K: 2.7 GB against 0.9 GB at 2).
            const char* share = std::getenv("LP_NUM_THREADS");
            const int threads = share ? std::atoi(share) : 0;
            if (opt.chunk() && threads > 0 &&
                (run.encoder_threads == 0 || threads < run.encoder_threads))
                run.encoder_threads = std::max(2, threads);
            return true;
        }
        if (l.msaa && !opt.msaa_given) {
            l.msaa = 0;
            continue;
        }
        if (opt.samples_given || l.samples == 1) break;
        l.samples = 1;
    }
    run.error = why + (opt.samples_given && l.samples > 1 ? "; try a smaller --samples" : "");
    return false;
}

// The module and the player, as the demo starts them.
bool start_music(std::string& error) {
    const char* module_path = data_path("data/zari.mod");
    if (!music_read_module(module_path)) {
        error = std::string(module_path) + ": " + music_read_error;
        return false;
    }
    music_open_offline(music_rate, music_buffer_frames);
    if (!music_take_read_module()) {
        error = std::string(module_path) + ": " + pt_error;
        return false;
    }
    return true;
}

// The music and the textures.
bool start_demo(const frame_layout& layout, std::string& error) {
    if (!offscreen_open_size(preroll_width, preroll_height)) {
        error = "no offscreen OpenGL context";
        return false;
    }
    if (!start_music(error)) return false;
    if (!load_pictures() || !load_font()) {
        // The loader's reason (a picture it cannot decode, or larger than a texture); none for
        // a file that is not there.
        error = std::string(load_failed_path) + ": " +
                (load_failed_reason ? load_failed_reason : std::strerror(ENOENT));
        return false;
    }
    if (layout.wide && !load_wide_pictures()) {
        error = std::string(load_failed_path) + ": " +
                (load_failed_reason ? load_failed_reason : std::strerror(ENOENT));
        return false;
    }
    viewport_set_presentation(layout.wide ? presentation::wide : presentation::standard,
                              static_cast<float>(layout.picture_w) /
                                  static_cast<float>(layout.picture_h));
    // From 1080 lines on, the text from the larger atlas and the HD pictures when their files
    // are there.
    (void)load_font_for_lines(layout.picture_h);
    (void)load_pictures_for_lines(layout.picture_h);
    return true;
}

bool start_encoder(const options& opt, capture_run& run);

// Opens every output before the first frame, so that a bad path stops the run at once.
bool open_outputs(const options& opt, capture_run& run) {
    if (!opt.wav.empty() && !output_open(run.wav_out, opt.wav.c_str())) {
        run.error = output_error();
        return false;
    }
    if (!opt.frames_dir.empty()) {
        struct stat st;
        if (mkdir(opt.frames_dir.c_str(), 0777) == 0) {
            run.made_frames_dir = true;
        } else if (errno != EEXIST) {
            run.error = errno_text(opt.frames_dir);
            return false;
        } else if (stat(opt.frames_dir.c_str(), &st) != 0) {
            run.error = errno_text(opt.frames_dir);
            return false;
        } else if (!S_ISDIR(st.st_mode)) {
            run.error = opt.frames_dir + ": " + std::strerror(ENOTDIR);
            return false;
        } else if (const long old = opt.chunk() ? 0 : capture_old_frames(opt.frames_dir); old > 0) {
            // Mixed with this run's, they would be encoded as one sequence.
            run.error = opt.frames_dir + " holds " + std::to_string(old) +
                        (old == 1 ? " frame of an earlier run (frame-NNNNNN.png); remove it"
                                  : " frames of an earlier run (frame-NNNNNN.png); remove them") +
                        " or name another folder";
            return false;
        }
        run.frames_ours = true;
    }
    if (opt.mp4.empty()) return true;
    run.mp4 = true;
    if (opt.chunk()) {
        // The whole run's process made the file and takes it when this one has ended.
        run.video_only = opt.mp4;
        run.keep_video = true;
        return start_encoder(opt, run);
    }
    if (!output_open(run.mp4_out, opt.mp4.c_str())) {
        run.error = output_error();
        return false;
    }
    // Written in place (a pipe, a file with other names, a folder that takes no new file): the
    // muxer writes a file of ours, copied through at the end, and made now so that a folder
    // refusing it stops the run before the first frame.
    if (run.mp4_out.temp_path.empty() &&
        (run.muxed = encoder_temp(run.mp4_out, "muxed", run.error)).empty())
        return false;
    if (opt.jobs > 1) return true; // each process encodes its own stretch
    run.video_only = encoder_temp(run.mp4_out, "video", run.error);
    if (run.video_only.empty()) return false;
    return start_encoder(opt, run);
}

// ffmpeg encoding the frames from a pipe into run.video_only, without sound.
bool start_encoder(const options& opt, capture_run& run) {
    const frame_layout& l = run.layout;
    std::vector<std::string> args = {
        "ffmpeg", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
        std::to_string(l.width) + "x" + std::to_string(l.height), "-r", std::to_string(opt.fps),
        "-i", "-",
        // The usual matrix of HD video, and the tags that say so.
        "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-pix_fmt", "yuv420p", "-colorspace",
        "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-c:v",
        "libx264", "-profile:v", "high", "-preset", "veryfast", "-crf", std::to_string(opt.crf)};
    // Each encoder thread holds frames of its own: at the largest sizes fewer fit in memory.
    if (run.encoder_threads > 0)
        args.insert(args.end(), {"-threads", std::to_string(run.encoder_threads)});
    args.insert(args.end(), {"-f", "mp4", capture_ffmpeg_file(run.video_only)});
    run.encoder = child_spawn(args, &run.video_fd, true);
    if (run.encoder.pid < 0) {
        run.error = "cannot start ffmpeg";
        return false;
    }
    return true;
}

// The writer thread: each frame to the PNG files and to the encoder, in order.
void write_frames(const options& opt, capture_run& run, frame_queue& q) {
    for (long n = 0;; ++n) {
        std::unique_lock<std::mutex> hold(q.lock);
        q.changed.wait(hold, [&] { return q.pushed > n || q.closed; });
        if (q.pushed <= n) return;
        hold.unlock();
        const std::vector<unsigned char>& frame = q.slots[n % static_cast<long>(q.slots.size())];
        std::string error;
        if (!opt.frames_dir.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%06ld.png",
                          opt.chunk() ? opt.chunk_first - opt.chunk_base + n : n);
            const std::string path = opt.frames_dir + name;
            if (write_png(path.c_str(), frame.data(), run.layout.width, run.layout.height, 3))
                run.frames_bytes += file_bytes(path);
            else
                error = png_write_error();
        }
        if (error.empty() && run.video_fd >= 0 &&
            !child_write_all(run.video_fd, frame.data(), frame.size())) {
            // The encoder has quit; its own last words say why.
            close(run.video_fd);
            run.video_fd = -1;
            error = "ffmpeg could not encode " + opt.mp4 + ": " + child_wait(run.encoder);
        }
        if (error.empty() && opt.progress_fd >= 0) {
            const char tick = 1;
            (void)!write(opt.progress_fd, &tick, 1); // only the bar depends on it
        }
        hold.lock();
        if (!error.empty()) {
            q.failed = true;
            q.error = error;
        }
        q.taken = n + 1;
        q.changed.notify_all();
        if (q.failed) return;
    }
}

// Renders the sound on through the demo's audio callback, one buffer at a time, until it
// holds stereo frame `until` (counted from the first row).
void render_sound_until(capture_run& run, long until) {
    std::int16_t block[music_buffer_frames * 2];
    while (static_cast<long>(run.sound.size() / 2) <= until) {
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(block), sizeof block);
        run.sound.insert(run.sound.end(), block, block + music_buffer_frames * 2);
    }
}

// The frames before the first wanted one are drawn small; the context takes the full render
// size only then.
bool open_full_size(const frame_layout& l, std::string& error) {
    if (offscreen_open_frames(l.picture_w, l.picture_h, l.samples, l.msaa)) return true;
    error = "the offscreen OpenGL cannot render " + std::to_string(l.picture_w * l.samples) +
            " x " + std::to_string(l.picture_h * l.samples) + " pixels" +
            (l.msaa ? " with " + std::to_string(l.msaa) + " samples" : "");
    return false;
}

// Reads the oldest frame the GL has finished into its place in frame, between the bars (left
// black).
void read_frame(const frame_layout& l, unsigned char* frame) {
    const std::size_t stride = static_cast<std::size_t>(l.width) * 3;
    const std::size_t picture_offset =
        static_cast<std::size_t>(l.picture_y) * stride + static_cast<std::size_t>(l.picture_x) * 3;
    offscreen_frame_read(frame + picture_offset, stride);
}

void queue_init(frame_queue& q, const frame_layout& l) {
    q.slots.assign(queue_frames(l), std::vector<unsigned char>(l.bytes(), 0));
}

// Waits for a free slot, reads the oldest finished frame into it and hands it to the writer.
// false when the writer has failed.
bool hand_to_writer(frame_queue& q, const frame_layout& l) {
    const long depth = static_cast<long>(q.slots.size());
    std::unique_lock<std::mutex> hold(q.lock);
    q.changed.wait(hold, [&] { return q.pushed - q.taken < depth || q.failed; });
    if (q.failed) return false;
    hold.unlock();
    // Only this thread moves pushed, and the writer keeps off slots it has finished.
    read_frame(l, q.slots[q.pushed % depth].data());
    hold.lock();
    ++q.pushed;
    q.changed.notify_all();
    return true;
}

void queue_close(frame_queue& q) {
    std::lock_guard<std::mutex> hold(q.lock);
    q.closed = true;
    q.changed.notify_all();
}

// --at: the one frame straight to its PNG file.
bool write_single_png(const options& opt, capture_run& run) {
    const frame_layout& l = run.layout;
    std::vector<unsigned char> frame(l.bytes(), 0);
    read_frame(l, frame.data());
    if (write_png(opt.png.c_str(), frame.data(), l.width, l.height, 3)) return true;
    run.error = png_write_error();
    return false;
}

// The verdict once the writer has finished: a stop signal, the writer's failure, or a run
// that wrote nothing.
bool render_outcome(const options& opt, capture_run& run, const frame_queue& q, bool ok) {
    // Stopped from a terminal, ffmpeg has had the signal too: the stop is the news.
    if (stop_signal) return false;
    if (q.failed) {
        run.error = q.error;
        return false;
    }
    if (ok && run.written == 0) {
        run.error = "no frame reached position " + std::to_string(opt.from) +
                    " before the demo ended; nothing written";
        return false;
    }
    return ok;
}

// The song has played --limit seconds without getting past --to (or to --at): it stops (F00)
// or loops, and would fill the disk.
bool past_limit(const options& opt, capture_run& run) {
    char played[32];
    std::snprintf(played, sizeof played, "%ld:%02ld", opt.limit_seconds / 60,
                  opt.limit_seconds % 60);
    const long goal = opt.at >= 0 ? opt.at : static_cast<long>(opt.to) + 1;
    run.error = "the song has not reached position " + std::to_string(goal) + " after " + played +
                " of song time (at " + std::to_string(std::max(music_songpos(), 0)) +
                "): it stops or loops for ever (--limit sets the time)";
    return false;
}

// Draws the frames and hands the wanted ones on: to the writer thread, or for --at straight
// to the PNG file. The sound of every frame is kept in run.sound.
bool render_frames(const options& opt, capture_run& run) {
    const frame_layout& l = run.layout;
    const bool single = opt.at >= 0;
    frame_queue q;
    std::thread writer;
    if (!single) {
        queue_init(q, l);
        writer = std::thread([&] { write_frames(opt, run, q); });
    }
    // The demo waits for the first row; the first buffer's first tick plays it, and that
    // moment is t = 0.
    render_sound_until(run, 0);

    timeline_state state;
    beat_pulse_reset();
    progress_bar bar;
    bar.quiet = opt.chunk(); // the whole run's process shows the bar
    bar.end_songpos = single ? static_cast<int>(opt.at) : static_cast<int>(opt.to) + 1;
    bool full_size = false;
    bool ok = true;
    for (long k = 0; !stop_signal; ++k) {
        render_sound_until(run, k * music_rate / opt.fps);
        if (k >= opt.limit_seconds * opt.fps) {
            ok = past_limit(opt, run);
            break;
        }
        const float t = static_cast<float>(static_cast<double>(k) / opt.fps);
        // Offline the position holds still while a frame is drawn, so whether this frame is
        // wanted (or the last) is known before drawing it.
        const unsigned songpos = static_cast<unsigned>(music_songpos());
        const bool last = songpos > frame_end_songpos;
        const bool wanted = single        ? songpos >= static_cast<unsigned>(opt.at) || last
                            : opt.chunk() ? k >= opt.chunk_first
                                          : songpos >= opt.from;
        if (wanted && !full_size) {
            if (!(ok = open_full_size(l, run.error))) break;
            full_size = true;
            bar.begin(static_cast<int>(songpos));
        }
        const bool done = frame_draw(t, state);
        if (wanted) {
            // The GL finishes this frame while the next is drawn; the one before is read now.
            offscreen_frame_end();
            if (single) {
                ok = write_single_png(opt, run);
            } else if (offscreen_frames_pending() == 2 && !hand_to_writer(q, l)) {
                break;
            }
            if (run.first_written < 0) run.first_written = k;
            ++run.written;
            if (single) break;
        }
        // On a terminal the bar redraws in place; into a log it adds a line every 600 frames.
        if (k % (bar.tty ? 5 : 600) == 0) bar.show(run.written, music_songpos(), false);
        if (done || static_cast<unsigned>(music_songpos()) > opt.to) break;
        if (opt.chunk() && k >= opt.chunk_last) break;
    }
    while (ok && !single && offscreen_frames_pending() > 0 && hand_to_writer(q, l)) {
    }
    bar.show(run.written, music_songpos(), true);
    if (writer.joinable()) {
        queue_close(q);
        writer.join();
    }
    return render_outcome(opt, run, q, ok);
}

// The range of run.sound that belongs to the frames written, in stereo frames.
void sound_span(const options& opt, const capture_run& run, std::size_t& begin,
                std::size_t& count) {
    begin = static_cast<std::size_t>(run.first_written * music_rate / opt.fps);
    const std::size_t end =
        std::min(run.sound.size() / 2, static_cast<std::size_t>((run.first_written + run.written) *
                                                                music_rate / opt.fps));
    count = end - begin;
}

bool finish_wav(const options& opt, capture_run& run) {
    if (opt.wav.empty()) return true;
    std::size_t begin = 0, count = 0;
    sound_span(opt, run, begin, count);
    errno = 0;
    const bool ok =
        wav_write_header(run.wav_out.file, music_rate, 2, static_cast<std::uint32_t>(count)) &&
        wav_write_frames(run.wav_out.file, run.sound.data() + begin * 2, count, 2);
    if (!ok) {
        run.error = errno ? errno_text(opt.wav) : opt.wav + ": cannot write";
        output_abandon(run.wav_out);
        return false;
    }
    if (!output_commit(run.wav_out)) {
        run.error = output_error();
        return false;
    }
    return true;
}

bool mux_sound(const options& opt, capture_run& run, const std::vector<std::string>& input);

// Waits for the encoder, then muxes its video with the sound into the MP4.
bool finish_mp4(const options& opt, capture_run& run) {
    if (!run.mp4) return true;
    close(run.video_fd);
    run.video_fd = -1;
    if (const std::string why = child_wait(run.encoder); !why.empty()) {
        run.error = "ffmpeg could not encode " + opt.mp4 + ": " + why;
        return false;
    }
    if (opt.chunk()) return true; // the whole run's process adds the sound
    return mux_sound(opt, run, {"-i", capture_ffmpeg_file(run.video_only)});
}

// Muxes the video that the input arguments name with the run's sound into the MP4.
bool mux_sound(const options& opt, capture_run& run, const std::vector<std::string>& input) {
    // Into the output's own temporary file; where the MP4 is written in place into the one
    // open_outputs made, copied through the output file once complete.
    const bool direct = run.muxed.empty();
    const std::string& into = direct ? run.mp4_out.temp_path : run.muxed;
    int sound_fd = -1;
    std::vector<std::string> args = {"ffmpeg", "-y", "-loglevel", "error"};
    args.insert(args.end(), input.begin(), input.end());
    for (const char* a : {"-f", "s16le", "-ar"}) args.push_back(a);
    args.push_back(std::to_string(music_rate));
    for (const char* a : {"-ac", "2", "-i", "-", "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                          "-c:a", "aac", "-b:a", "320k", "-movflags", "+faststart", "-f", "mp4"})
        args.push_back(a);
    args.push_back(capture_ffmpeg_file(into));
    child_process mux = child_spawn(args, &sound_fd, true);
    if (mux.pid > 0) {
        std::size_t begin = 0, count = 0;
        sound_span(opt, run, begin, count);
        // Native order is little-endian on every machine this runs on, as s16le says.
        (void)child_write_all(sound_fd,
                              reinterpret_cast<const unsigned char*>(run.sound.data() + begin * 2),
                              count * 4);
        close(sound_fd);
    }
    if (const std::string why = child_wait(mux); !why.empty()) {
        run.error = "ffmpeg could not write " + opt.mp4 + ": " + why;
        return false;
    }
    errno = 0;
    if (!direct && !copy_into(run.muxed, run.mp4_out.file)) {
        run.error = errno ? errno_text(opt.mp4) : opt.mp4 + ": cannot write";
        return false;
    }
    if (!output_commit(run.mp4_out)) {
        run.error = output_error();
        return false;
    }
    return true;
}

// Leaves no temporary file and no running encoder behind.
void clean_up(capture_run& run) {
    if (run.video_fd >= 0) close(run.video_fd);
    run.video_fd = -1;
    if (run.encoder.pid > 0) {
        // Whatever it has left to encode is not wanted now.
        kill(run.encoder.pid, SIGTERM);
        (void)child_wait(run.encoder);
    }
    // A process of --jobs leaves its video to the process that started it.
    if (!run.video_only.empty() && !run.keep_video) unlink(run.video_only.c_str());
    if (!run.muxed.empty()) unlink(run.muxed.c_str());
    for (const std::string& path : run.temp_files) unlink(path.c_str());
    output_abandon(run.mp4_out);
    output_abandon(run.wav_out);
}

void report(const options& opt, const capture_run& run) {
    const double seconds = static_cast<double>(run.written) / opt.fps;
    std::string files;
    auto add = [&](const std::string& path, double bytes) {
        files += (files.empty() ? "" : ", ") + path + " (" + size_text(bytes) + ")";
    };
    if (!opt.png.empty()) add(opt.png, file_bytes(opt.png));
    if (!opt.mp4.empty()) add(opt.mp4, file_bytes(opt.mp4));
    if (!opt.frames_dir.empty()) add(opt.frames_dir + "/", run.frames_bytes);
    if (!opt.wav.empty()) add(opt.wav, file_bytes(opt.wav));
    std::fprintf(stderr, "zarimo-capture: %ld frame%s, %d:%05.2f, %d x %d: %s\n", run.written,
                 run.written == 1 ? "" : "s", static_cast<int>(seconds) / 60,
                 seconds - 60 * (static_cast<int>(seconds) / 60), run.layout.width,
                 run.layout.height, files.c_str());
}

// --jobs: the whole run's process plans the frames from the sound alone, starts one process of
// its own program for each stretch, shows their progress in one bar and joins their outputs.
// Each process draws every frame from the first row on, so its frames are the single run's.

// Short stretches are not worth a process's start and the frames it draws before them.
constexpr long min_chunk_frames = 60;

// Processes that the processors and the memory free now hold: two renderer threads each, a
// rough count of the bytes a process keeps (render buffers, queue, and an encoder with two
// threads: 0.9 GB at 3840 x 2160, measured), and at most 8.
int default_jobs(const options& opt, const frame_layout& l) {
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const double pixels = static_cast<double>(l.width) * l.height;
    const double render = static_cast<double>(l.picture_w) * l.picture_h * l.samples * l.samples *
                          (l.msaa ? l.msaa : 1);
    const double per_job = render * 16 + std::min(double(queue_bytes), queue_depth * pixels * 3) +
                           (opt.mp4.empty() ? 0.0 : pixels * 110);
    const double memory =
        static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const long by_memory = static_cast<long>(memory * 0.75 / per_job);
    return static_cast<int>(std::clamp(std::min(cores / 2, by_memory), 1L, 8L));
}

// Finds the wanted frames as render_frames does, without drawing: the sound alone moves the
// song position. Leaves the run's sound, first_written and written as a single run would.
// false past --limit.
bool plan_frames(const options& opt, capture_run& run, std::vector<int>& positions) {
    render_sound_until(run, 0);
    for (long k = 0; !stop_signal; ++k) {
        render_sound_until(run, k * music_rate / opt.fps);
        if (k >= opt.limit_seconds * opt.fps) return past_limit(opt, run);
        const unsigned songpos = static_cast<unsigned>(music_songpos());
        if (songpos >= opt.from) {
            if (run.first_written < 0) run.first_written = k;
            ++run.written;
            positions.push_back(static_cast<int>(songpos));
        }
        if (songpos > frame_end_songpos || songpos > opt.to) break;
    }
    return true;
}

struct chunk_job {
    long first = 0, last = 0; // frame numbers
    std::string video;        // its video file, with -o
    child_process process;
    int progress = -1; // reading end of its progress pipe, -1 once closed
    long done = 0;     // frames it has written
};

// The program's own path, so that the processes run this very binary.
std::string own_program() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "zarimo-capture";
}

bool start_chunk(const options& opt, const capture_run& run, chunk_job& job,
                 const std::string& program) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    (void)fcntl(fds[0], F_SETFL, O_NONBLOCK); // watch_chunks reads every pipe in turn
    // The writing end reaches the process as its descriptor 3 (child_spawn closes the rest),
    // also where it is 3 here already.
    (void)fcntl(fds[1], F_SETFD, 0);
    std::vector<std::string> args = {program,
                                     "--size",
                                     std::to_string(opt.width) + "x" + std::to_string(opt.height),
                                     "--samples",
                                     std::to_string(opt.samples),
                                     "--msaa",
                                     std::to_string(opt.msaa),
                                     "--crf",
                                     std::to_string(opt.crf),
                                     "--fps",
                                     std::to_string(opt.fps),
                                     "--chunk",
                                     std::to_string(job.first) + ":" + std::to_string(job.last) +
                                         ":" + std::to_string(run.first_written) + ":" + "3"};
    if (!job.video.empty()) args.insert(args.end(), {"-o", job.video});
    if (!opt.frames_dir.empty()) args.insert(args.end(), {"--frames", opt.frames_dir});
    if (opt.wide) args.emplace_back("--wide");
    job.process = child_spawn(args, nullptr, true, fds[1]);
    close(fds[1]);
    job.progress = fds[0];
    if (job.process.pid > 0) return true;
    close(fds[0]);
    job.progress = -1;
    return false;
}

// Splits the planned frames into jobs stretches of nearly equal length and starts them.
bool start_chunks(const options& opt, capture_run& run, std::vector<chunk_job>& jobs, int count) {
    const std::string program = own_program();
    for (int i = 0; i < count; ++i) {
        chunk_job& job = jobs.emplace_back();
        job.first = run.first_written + run.written * i / count;
        job.last = run.first_written + run.written * (i + 1) / count - 1;
        if (run.mp4) {
            job.video = encoder_temp(run.mp4_out, ("part" + std::to_string(i)).c_str(), run.error);
            if (job.video.empty()) return false;
            run.temp_files.push_back(job.video);
        }
        if (!start_chunk(opt, run, job, program)) {
            run.error = "cannot start a process of its own for --jobs";
            return false;
        }
    }
    return true;
}

// Stops every process still running; their outputs are abandoned.
void stop_chunks(std::vector<chunk_job>& jobs) {
    for (chunk_job& job : jobs)
        if (job.process.pid > 0) kill(job.process.pid, SIGTERM);
}

// One process has closed its progress pipe, i.e. ended: its verdict, the first failure kept.
void end_chunk(chunk_job& job, std::vector<chunk_job>& jobs, capture_run& run) {
    close(job.progress);
    job.progress = -1;
    std::string why = child_wait(job.process);
    if (why.empty() && job.done != job.last - job.first + 1)
        why = "a process of --jobs wrote " + std::to_string(job.done) + " of " +
              std::to_string(job.last - job.first + 1) + " frames";
    if (why.empty() || !run.error.empty()) return;
    // Its message names the file and the reason; without the program's name twice.
    const std::string own = "zarimo-capture: ";
    run.error = why.compare(0, own.size(), own) == 0 ? why.substr(own.size()) : why;
    stop_chunks(jobs);
}

// Reads the processes' progress until all have ended, with the bar.
bool watch_chunks(const std::vector<int>& positions, capture_run& run,
                  std::vector<chunk_job>& jobs) {
    progress_bar bar;
    bar.end_songpos = positions.back();
    bar.begin(positions.front());
    bool stopping = false;
    for (;;) {
        std::vector<pollfd> fds;
        for (const chunk_job& job : jobs)
            if (job.progress >= 0) fds.push_back({job.progress, POLLIN, 0});
        if (fds.empty()) break;
        if (stop_signal && !stopping) {
            stopping = true;
            stop_chunks(jobs);
        }
        if (poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) break;
        for (chunk_job& job : jobs) {
            if (job.progress < 0) continue;
            char ticks[256];
            const ssize_t n = read(job.progress, ticks, sizeof ticks);
            if (n > 0) {
                job.done += n;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                end_chunk(job, jobs, run);
            }
        }
        long done = 0;
        for (const chunk_job& job : jobs) done += job.done;
        bar.show(done, positions[std::min<std::size_t>(done, positions.size() - 1)], false);
    }
    long done = 0;
    for (const chunk_job& job : jobs) done += job.done;
    bar.show(done, positions.back(), true);
    if (stop_signal && run.error.empty())
        run.error = std::string("stopped by ") + tool_stop_words(stop_signal);
    return run.error.empty();
}

// The frames of all the processes, and the bytes of their PNG files.
double frames_bytes(const options& opt, const capture_run& run) {
    double bytes = 0.0;
    for (long n = 0; n < run.written && !opt.frames_dir.empty(); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06ld.png", n);
        bytes += file_bytes(opt.frames_dir + name);
    }
    return bytes;
}

bool run_jobs(const options& opt, capture_run& run, std::vector<chunk_job>& jobs) {
    std::vector<int> positions;
    if (!plan_frames(opt, run, positions)) return false;
    if (stop_signal) {
        run.error = std::string("stopped by ") + tool_stop_words(stop_signal);
        return false;
    }
    if (run.written == 0) {
        run.error = "no frame reached position " + std::to_string(opt.from) +
                    " before the demo ended; nothing written";
        return false;
    }
    // The plan has rendered the whole sound: without video or frames no process is needed.
    if (opt.mp4.empty() && opt.frames_dir.empty()) return true;
    const long count = std::clamp(run.written / min_chunk_frames, 1L, static_cast<long>(opt.jobs));
    // The processors shared out between the processes' renderers, unless set already.
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    (void)setenv("LP_NUM_THREADS", std::to_string(std::max(1L, cores / count)).c_str(), 0);
    const bool started = start_chunks(opt, run, jobs, static_cast<int>(count));
    if (!started) stop_chunks(jobs);
    const bool ok = watch_chunks(positions, run, jobs) && started;
    run.frames_bytes = frames_bytes(opt, run);
    return ok;
}

// A path as the list of ffmpeg's concat input reads it: absolute, in single quotes.
std::string concat_entry(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    std::string text = full ? full : path;
    std::free(full);
    std::string quoted = "file '";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'\n";
}

// The processes' videos one after the other, in one MP4 with the whole run's sound.
bool finish_joined_mp4(const options& opt, capture_run& run, const std::vector<chunk_job>& jobs) {
    if (!run.mp4) return true;
    const std::string list = encoder_temp(run.mp4_out, "parts", run.error);
    if (list.empty()) return false;
    run.temp_files.push_back(list);
    std::string text;
    for (const chunk_job& job : jobs) {
        // Its exact length: the file's own is rounded to milliseconds, which would shift
        // every later frame.
        char length[64];
        std::snprintf(length, sizeof length, "duration %.6f\n",
                      static_cast<double>(job.last - job.first + 1) / opt.fps);
        text += concat_entry(job.video) + length;
    }
    std::FILE* f = std::fopen(list.c_str(), "w");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (!f || std::fclose(f) != 0 || !written) {
        run.error = errno_text(list);
        return false;
    }
    return mux_sound(opt, run, {"-f", "concat", "-safe", "0", "-i", capture_ffmpeg_file(list)});
}

// Says why the run failed (or which signal stopped it) and, unless it is one process of
// --jobs, how many frames it left and where. The exit status.
int failed(const options& opt, capture_run& run) {
    const int stopped = stop_signal;
    if (stopped) run.error = std::string("stopped by ") + tool_stop_words(stopped);
    // Only a folder that held no frames before has this run's frames, and all of them.
    const long left = run.frames_ours && !opt.chunk() ? capture_old_frames(opt.frames_dir) : 0;
    if (left > 0)
        run.error += "; " + std::to_string(left) +
                     (left == 1 ? " frame of this run is in " : " frames of this run are in ") +
                     opt.frames_dir + "/";
    else if (run.made_frames_dir)
        (void)rmdir(opt.frames_dir.c_str());
    failure(run.error);
    return stopped ? 128 + stopped : 1;
}

void on_stop_signal(int signal) {
    stop_signal = signal;
}

} // namespace

int main(int argc, char** argv) {
    // Closed standard descriptors opened on /dev/null; SIGXFSZ ignored, so that a file past
    // the size limit fails as "File too large" with its name (in ffmpeg too).
    tool_start("zarimo-capture");
    options opt;
    if (const int status = parse_options(argc, argv, opt)) return status < 0 ? 0 : status;
    // A failed encoder shows as a failed write, reported with the encoder's own message.
    signal(SIGPIPE, SIG_IGN);
    // A stop ends the threads and the encoder first, and says what is left; a signal ignored
    // by whoever started us stays ignored.
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(stop, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            signal(stop, on_stop_signal);
    }
    if (const int status = choose_outputs(opt)) return status;

    capture_run run;
    run.layout = layout_for(opt);
    if (!opt.jobs) opt.jobs = opt.at >= 0 || opt.chunk() ? 1 : default_jobs(opt, run.layout);
    bool ok = false;
    if (opt.jobs > 1 && opt.at < 0 && !opt.chunk()) {
        std::vector<chunk_job> jobs;
        if (!start_music(run.error) || !check_memory(opt, run)) return failure(run.error);
        // Its processes render with the samples that fit.
        opt.samples = run.layout.samples;
        opt.msaa = run.layout.msaa;
        ok = open_outputs(opt, run) && run_jobs(opt, run, jobs) && !stop_signal &&
             finish_wav(opt, run) && !stop_signal && finish_joined_mp4(opt, run, jobs);
    } else {
        if (!start_demo(run.layout, run.error) || !check_memory(opt, run)) {
            offscreen_close();
            return failure(run.error);
        }
        ok = open_outputs(opt, run) && render_frames(opt, run);
        // Mesa's renderer threads are ended here, with no frame in flight: left to the exit,
        // they can deadlock there when the last frames are still being drawn.
        offscreen_close();
        ok = ok && !stop_signal && finish_wav(opt, run) && !stop_signal && finish_mp4(opt, run);
    }
    clean_up(run);
    if (!ok) return failed(opt, run);
    if (!opt.chunk()) report(opt, run);
    return 0;
}
