// modrender: plays a module through the demo's own playback path (music_take_module, the audio
// callback with 1024-frame buffers, the mixer's fixed graph) into a 16-bit stereo WAV file,
// without opening any sound device.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/output_file.h"
#include "common/tool_args.h"
#include "common/tool_run.h"
#include "common/wav.h"
#include "mixer/voice_ops.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "player/replayer.h"

namespace {

constexpr int rate = music_rate;
constexpr int channels = 2;
constexpr int buffer_frames = music_buffer_frames;
std::int16_t buffer[buffer_frames * channels];
// A block is 4 KiB, the size of the stream's own buffer, so each would be a write of its own.
char out_buffer[256 * 1024];

constexpr char usage_text[] =
    "Usage: modrender [-s SECONDS] [-o OUT.wav] [--trace] FILE.mod\n"
    "Plays a module through the demo's replayer and mixer and writes the sound as a 16-bit\n"
    "stereo WAV file at 44100 frames per second. No sound device is opened.\n"
    "\n"
    "  -s SECONDS  length of the output (default 120; fractions are allowed)\n"
    "  -o OUT.wav  output file; '-' writes the WAV to standard output. Default: the module's\n"
    "              name with its extension replaced by .wav\n"
    "  --trace     print one line per row start on standard output: FRAME POSITION ROW,\n"
    "              where FRAME is the index of the first output frame rendered after the\n"
    "              tick that started the row (the first row is at frame 0). Rows held by a\n"
    "              pattern delay, and ticks while the speed is 0, start no row. Cannot be\n"
    "              combined with '-o -'.\n"
    "  --help, -h  show this text\n"
    "\n"
    "A file that cannot be read, a module the loader rejects, a module cut short or larger\n"
    "than 4000000 bytes, or an output that is the module itself is reported on standard error\n"
    "with exit status 1; a wrong command line gives exit status 2, and so does an output name\n"
    "that begins with '-' (write ./-name for such a file). The output is complete or absent:\n"
    "it is written beside its place and renamed into it at the end; a pipe, a device or an\n"
    "open descriptor (/dev/stdout, /dev/fd/N) is written straight into. Stopped by a signal,\n"
    "it removes what it had written and says so. While rendering, a progress line is shown\n"
    "on standard error when it is a terminal.\n";

struct options {
    double seconds = 120;
    const char* out = nullptr;
    bool trace = false;
    const char* module = nullptr;
};

int usage_error(const char* message, const char* detail = "") {
    std::fprintf(stderr, "modrender: %s%s\nTry 'modrender --help'.\n", message, detail);
    return 2;
}

int failure(const std::string& what, const char* reason) {
    std::fprintf(stderr, "modrender: %s: %s\n", what.c_str(), reason);
    return 1;
}

// Whether path names the same file as the module (same device and inode), links followed.
bool is_the_module(const std::string& path, const char* module) {
    struct stat out, in;
    return stat(path.c_str(), &out) == 0 && stat(module, &in) == 0 && out.st_dev == in.st_dev &&
           out.st_ino == in.st_ino;
}

// Whether path leads where standard output goes (/dev/stdout, the same pipe or file).
bool is_standard_output(const std::string& path) {
    struct stat out, std_out;
    return stat(path.c_str(), &out) == 0 && fstat(STDOUT_FILENO, &std_out) == 0 &&
           out.st_dev == std_out.st_dev && out.st_ino == std_out.st_ino;
}

// Reads the command line into opt. Nothing to go on; else the exit status, 0 after --help.
std::optional<int> parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tool_is_help(argv[i])) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "--trace") {
            opt.trace = true;
        } else if (arg == "-s" || arg == "-o") {
            if (i + 1 >= argc) return usage_error("missing value after ", argv[i]);
            const char* value = argv[++i];
            if (arg == "-o") {
                if (std::strcmp(value, "-") != 0 && !tool_output_name_ok("modrender", value))
                    return 2;
                opt.out = value;
                continue;
            }
            const std::optional<double> seconds = tool_read_real(value, 0.0, 1e12);
            if (!seconds) return usage_error("not a number of seconds: ", value);
            opt.seconds = *seconds;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option ", argv[i]);
        } else if (opt.module) {
            return usage_error("more than one module given: ", argv[i]);
        } else {
            opt.module = argv[i];
        }
    }
    if (!opt.module) return usage_error("no module given");
    if (opt.trace && opt.out && std::strcmp(opt.out, "-") == 0)
        return usage_error("--trace and '-o -' would both write to standard output");
    return std::nullopt;
}

// The module's path with the extension of its last component replaced by .wav.
std::string default_output(const std::string& module) {
    const std::size_t slash = module.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = module.rfind('.');
    std::string out = module;
    if (dot != std::string::npos && dot > base) out.erase(dot);
    out += ".wav";
    // Never write over the module itself.
    if (out == module) out += ".wav";
    return out;
}

// Row starts seen during one callback; a tick lasts at least 432 frames, so a buffer holds
// at most three.
struct row_start {
    int frame, position, row;
};
row_start rows_seen[8];
int rows_seen_count = 0;
int speed_before_tick = 0;
// The tick's first select_voice comes before any channel's effects, which may move the
// position at once (jumps, breaks, loops): the row that started is the one seen there.
bool voices_touched = false;
int row_position = 0, row_number = 0;

void noting_select_voice(int voice) {
    if (!voices_touched) {
        voices_touched = true;
        row_position = pt.position;
        row_number = pt.row;
    }
    mix_voice_ops.select_voice(voice);
}

// A tick started a row when its counter wrapped to 0 while the speed was not 0 and the row's
// channels were processed: the held rows of a pattern delay wrap too but issue no voice
// operation at all.
void note_row_start(int frame) {
    if (speed_before_tick != 0 && pt.tick == 0 && voices_touched && rows_seen_count < 8)
        rows_seen[rows_seen_count++] = {frame, row_position, row_number};
    voices_touched = false;
    speed_before_tick = pt.speed;
}

// The length as the user gave it, and the most a WAV file holds.
int too_long(double seconds) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "-s %g: longer than a WAV file can hold (at most %.1f seconds of 16-bit stereo "
                  "at %d frames per second)",
                  seconds, std::floor(wav_max_frames(channels) * 10.0 / rate) / 10, rate);
    return usage_error(text);
}

// Reads the module and hands it to the player, checked whole; with --trace the row starts are
// noted from here on. 0, or the exit status.
int take_module(const options& opt) {
    if (!music_read_module(opt.module)) return failure(opt.module, music_read_error);
    music_open_offline(rate, buffer_frames);
    // Refused also when the file is shorter than its header says, as in the demo.
    if (!music_take_read_module())
        return failure(opt.module, pt_error ? pt_error : "the module was rejected");
    if (music_read_trailing > 0)
        std::fprintf(stderr, "modrender: %s: %s%zu bytes after the module's end are ignored\n",
                     opt.module, music_read_longer ? "at least " : "", music_read_trailing);
    if (opt.trace) {
        pt_ops.select_voice = noting_select_voice;
        speed_before_tick = pt.speed;
        music_tick_observer = note_row_start;
    }
    return 0;
}

// Where the WAV goes: standard output, or a file put in place at the end.
struct destination {
    bool to_stdout = false;
    std::string name; // for messages
    output_file file;
    std::FILE* out = nullptr;
};

// Names and opens the output, refusing the module itself and, with --trace, standard output.
// 0, or the exit status.
int open_destination(const options& opt, destination& d) {
    d.to_stdout = opt.out && std::strcmp(opt.out, "-") == 0;
    d.name = d.to_stdout ? "standard output"
             : opt.out   ? std::string(opt.out)
                         : default_output(opt.module);
    if (!d.to_stdout && is_the_module(d.name, opt.module))
        return failure(d.name, "is the module being played; give another output");
    if (opt.trace && !d.to_stdout && is_standard_output(d.name))
        return usage_error("--trace and the WAV file would both write to standard output: ",
                           d.name.c_str());
    if (!d.to_stdout && !output_open(d.file, d.name.c_str())) {
        std::fprintf(stderr, "modrender: %s\n", output_error());
        return 1;
    }
    d.out = d.to_stdout ? stdout : d.file.file;
    std::setvbuf(d.out, out_buffer, _IOFBF, sizeof out_buffer);
    return 0;
}

// Plays total frames into out as a WAV file, the trace's lines on standard output and the
// progress line on standard error. 0, or the error that stopped the writing.
int render(std::FILE* out, std::uint32_t total) {
    const bool progress = isatty(STDERR_FILENO);
    const double total_seconds = static_cast<double>(total) / rate;
    bool ok = wav_write_header(out, rate, channels, total);
    std::uint32_t written = 0;
    for (std::uint32_t block = 0; ok && written < total; ++block) {
        rows_seen_count = 0;
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
        const std::uint32_t n = std::min<std::uint32_t>(buffer_frames, total - written);
        ok = wav_write_frames(out, buffer, n, channels);
        for (int i = 0; i < rows_seen_count; ++i) {
            const row_start& r = rows_seen[i];
            if (static_cast<std::uint32_t>(r.frame) < n)
                std::printf("%u %d %d\n", written + static_cast<std::uint32_t>(r.frame), r.position,
                            r.row);
        }
        written += n;
        if (progress && (block % 43 == 0 || written == total))
            std::fprintf(stderr, "\rmodrender: %.1f of %.1f s", static_cast<double>(written) / rate,
                         total_seconds);
    }
    const int err = ok ? 0 : (errno ? errno : EIO);
    if (progress) std::fputc('\n', stderr);
    return err;
}

// Flushes standard output or puts the file in place, after a render that ended with err (0:
// complete). The exit status.
int finish(destination& d, int err, bool trace) {
    if (d.to_stdout) {
        if (!err && std::fflush(stdout) != 0) return failure(d.name, std::strerror(errno));
        if (err) return failure(d.name, std::strerror(err));
        return 0;
    }
    // A cut file whose header promises the whole length is worse than none.
    if (err) {
        output_abandon(d.file);
        return failure(d.name, std::strerror(err));
    }
    // The trace is part of the run: when it cannot be written, the WAV is not put in place.
    if (trace && std::fflush(stdout) != 0) {
        const int error = errno;
        output_abandon(d.file);
        return failure("standard output", std::strerror(error));
    }
    if (!output_commit(d.file)) {
        std::fprintf(stderr, "modrender: %s\n", output_error());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tool_start("modrender");
    options opt;
    if (const std::optional<int> status = parse(argc, argv, opt)) return *status;

    const double wanted = std::floor(opt.seconds * rate + 0.5);
    if (wanted > wav_max_frames(channels)) return too_long(opt.seconds);
    const auto total = static_cast<std::uint32_t>(wanted);

    if (const int status = take_module(opt)) return status;
    destination d;
    if (const int status = open_destination(opt, d)) return status;
    return finish(d, render(d.out, total), opt.trace);
}
