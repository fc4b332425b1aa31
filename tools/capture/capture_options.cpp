/*
 * Turns the command line into a checked set of options, driven by a table whose rows say where a
 * value is stored, what it may be and how its help reads. Parsing starts from the table's
 * defaults, reads the arguments from left to right, takes over the stretch a parent process left
 * in the environment, and only then refuses bad combinations and settles the defaults that depend
 * on other options. The same rows also work backwards, turning settled options into the arguments
 * of a --jobs process, so that step must come after parsing.
 */
#include "capture_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture_checks.h"
#include "common/offscreen.h"
#include "common/tool_args.h"
#include "common/tool_run.h"
#include "gfx/viewport.h"
#include "shell/frame.h"
#include "shell/version.h"

namespace {

// A number or a size within bounds, an output's name, or a switch that takes no value (its
// field 1 when given, else the default).
enum class kind { number, size, name, flag };

// One option. Its help text may name {low}, {high} and {default}, filled in from the row; a
// new line in it continues the text under the one before.
struct option_row {
    const char* flag;
    kind type;
    long options::*number;      // number: the value; size: the width; flag: 1 when given
    long options::*second;      // size: the height
    std::string options::*name; // name: an output's path
    long low, high;             // number and size: the bounds, inclusive
    // A default outside low and high, such as -1 for --msaa or 0 for --jobs, means "not given":
    // read_value holds typed numbers to the bounds, so nobody can enter it. The help of such a row
    // leaves out {default}, which would print the marker.
    long fallback, fallback2;   // the default (size: width and height)
    std::array<long, 4> only;   // the values allowed within the bounds; all -1 for any
    const char* value;          // in the usage text
    const char* help;
    bool forwarded; // a process of --jobs gets it as the whole run has it
};

// In a shorter list -1 is the filler, and bounds_text stops at the first one, so -1 can never be
// an allowed value and the fillers must come last.
constexpr std::array<long, 4> any = {-1, -1, -1, -1};
// Read as order x 100 + row, this is order 127, row 99.
constexpr long max_songpos = 12799;

// The order of the rows is the order of the usage text and of the forwarded arguments. --from and
// --to are not forwarded because the plan has already turned them into frame numbers, which travel
// in the environment; -o is not because start_part gives each process a video file of its own.
// --frames is: the processes share the folder, and their separate stretches, numbered from one
// base, give different file names.
constexpr option_row rows[] = {
    {"-o", kind::name, nullptr, nullptr, &options::mp4, 0, 0, 0, 0, any, "OUT.mp4",
     "an MP4 video (H.264 High, yuv420p, AAC 320 kb/s) with the sound;\nneeds ffmpeg", false},
    {"--frames", kind::name, nullptr, nullptr, &options::frames_dir, 0, 0, 0, 0, any, "DIR",
     "the frames as DIR/frame-000000.png, DIR/frame-000001.png, ...", true},
    {"--wav", kind::name, nullptr, nullptr, &options::wav, 0, 0, 0, 0, any, "FILE",
     "the soundtrack as a 16-bit stereo WAV file at 44100 Hz", false},
    {"--at", kind::number, &options::at, nullptr, nullptr, 0, max_songpos, -1, 0, any, "SONGPOS",
     "one frame only, with --png: the first whose song position reaches\nSONGPOS, or the last "
     "one; goes with none of the outputs above nor --from, --to",
     false},
    {"--png", kind::name, nullptr, nullptr, &options::png, 0, 0, 0, 0, any, "FILE",
     "the frame of --at, as a PNG file", false},
    {"--size", kind::size, &options::width, &options::height, nullptr, 16, offscreen_max_side, 640,
     480, any, "WxH",
     "frame size, even numbers from {low} to {high} (default {default}); the\n4:3 picture is "
     "centred, with black bars at other shapes",
     true},
    {"--wide", kind::flag, &options::wide, nullptr, nullptr, 0, 1, 0, 0, any, "",
     "the wide presentation, composed for 16:9: it fills frames from 4:3\nto 16:9 (--size "
     "1920x1080 --wide), with bars only beyond",
     true},
    {"--samples",
     kind::number,
     &options::samples,
     nullptr,
     nullptr,
     1,
     8,
     0,
     0,
     {1, 2, 4, 8},
     "N",
     "1, 2, 4 or 8: render N x N pixels for each one and filter them down\nfor clean edges "
     "(default 1; 2 above 640 x 480 with --msaa 0, where\nthe renderer and the memory allow it)",
     true},
    {"--msaa",
     kind::number,
     &options::msaa,
     nullptr,
     nullptr,
     0,
     offscreen_max_msaa,
     -1,
     0,
     {0, offscreen_max_msaa, -1, -1},
     "N",
     "0 or 4: with 4, render at the frame's size with 4 samples a pixel,\nfor edges as clean at a "
     "third of the cost (default 4 above\n640 x 480 without --samples, where the memory allows "
     "it, else 0)",
     true},
    // 0 would be lossless, which the High profile does not allow.
    {"--crf", kind::number, &options::crf, nullptr, nullptr, 1, 51, 16, 0, any, "N",
     "H.264 quality, {low} (best) to {high} (default {default})", true},
    {"--fps", kind::number, &options::fps, nullptr, nullptr, 1, 1000, 60, 0, any, "N",
     "frames per second of the virtual clock, {low} to {high} (default {default})", true},
    {"--jobs", kind::number, &options::jobs, nullptr, nullptr, 1, capture_max_jobs, 0, 0, any, "N",
     "render in N processes side by side ({low} to {high}), each a stretch of\nthe frames, joined "
     "into one MP4 and one frame sequence (default: as\nmany as the processors and the memory "
     "hold, fewer for short runs)",
     false},
    {"--from", kind::number, &options::from, nullptr, nullptr, 0, max_songpos, 0, 0, any, "SONGPOS",
     "write nothing before the first frame at or past SONGPOS", false},
    {"--to", kind::number, &options::to, nullptr, nullptr, 0, max_songpos, frame_end_songpos, 0,
     any, "SONGPOS", "stop after the first frame past SONGPOS (default {default}, the demo's end)",
     false},
    // An hour of sound is 635 MB in memory; a song takes minutes.
    {"--limit", kind::number, &options::limit_seconds, nullptr, nullptr, 1, 3600, 1200, 0, any,
     "SECONDS",
     "fail when the song has not got past --to (or --at) after SECONDS of\nsong time, {low} to "
     "{high} (default {default}): a song that stops or loops for\never; the frames written by "
     "then stay, and the message counts them",
     false},
};

constexpr char usage_head[] =
    "Usage: zarimo-capture [OPTIONS]\n"
    "Renders the demo offscreen on a virtual clock and writes its frames and its sound. It\n"
    "reads the demo's data/ in the working folder, else the one installed with it\n"
    "(share/zarimo/data beside bin/), as the demo does.\n"
    "\n";

// Head and tail are printed as they stand; capture_usage fills in {low}, {high} and {default} in
// the rows' help only.
constexpr char usage_tail[] =
    "  --help           show this text\n"
    "  --version        the version, and the song read with its size and checksum\n"
    "\n"
    "SONGPOS is order x 100 + row (1204 is order 12, row 4). Without -o, --frames, --wav or\n"
    "--png it writes zarimo.mp4 when ffmpeg is installed and otherwise the frames to frames/\n"
    "and the sound to zarimo.wav. Every frame before --from is still drawn, so the scenes look\n"
    "exactly as in a whole run. A progress bar goes to standard error, then one line with\n"
    "what was written.\n";

// Where the help text starts on its line.
constexpr std::size_t help_column = 19;

std::string replaced(std::string text, const char* key, const std::string& by) {
    // The search resumes behind the inserted text. Without that step, replacing a new line by a
    // new line and spaces would find its own result again and never end.
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += by.size())
        text.replace(at, std::strlen(key), by);
    return text;
}

std::string default_text(const option_row& row) {
    if (row.type == kind::size)
        return std::to_string(row.fallback) + "x" + std::to_string(row.fallback2);
    return std::to_string(row.fallback);
}

// The row's type decides which member pointers may be followed: a name row has a null number, and
// only a size row has a second.
std::string value_text(const option_row& row, const options& opt) {
    if (row.type == kind::name) return opt.*row.name;
    if (row.type == kind::size)
        return std::to_string(opt.*row.number) + "x" + std::to_string(opt.*row.second);
    return std::to_string(opt.*row.number);
}

// Matches the whole argument, so a value joined to its option, as in --fps=30, is an unknown
// option. The pointer is into the constant table and stays valid; null means no such row.
const option_row* row_of(const std::string& flag) {
    for (const option_row& row : rows)
        if (flag == row.flag) return &row;
    return nullptr;
}

bool allowed(const option_row& row, long n) {
    // The list narrows the range that was checked before: --samples 3 lies within 1 to 8 and is
    // still refused.
    return row.only == any || std::find(row.only.begin(), row.only.end(), n) != row.only.end();
}

// "the values 1, 2, 4 or 8" or "1 to 51".
std::string bounds_text(const option_row& row) {
    if (row.only == any) return std::to_string(row.low) + " to " + std::to_string(row.high);
    std::string text;
    // For --msaa the list 0, 4, -1, -1 ends at its third place, which gives "0 or 4"; for
    // --samples no -1 is found, end is the array's end, and the text is "1, 2, 4 or 8".
    const long* end = std::find(row.only.begin(), row.only.end(), -1);
    for (const long* v = row.only.begin(); v != end; ++v)
        text += (text.empty() ? "" : v + 1 == end ? " or " : ", ") + std::to_string(*v);
    return text;
}

// Reads one option's value into opt. 0 to go on, else the exit status.
int read_value(const option_row& row, const char* value, options& opt) {
    const std::string flag = row.flag;
    if (row.type == kind::name) {
        if (!tool_output_name_ok("zarimo-capture", value)) return 2;
        opt.*row.name = value;
        return 0;
    }
    if (row.type == kind::size) {
        const std::optional<tool_size> size = tool_read_size(value, row.low, row.high);
        // The bounds apply to each side. Both must be even because yuv420p keeps one colour sample
        // for each 2 x 2 pixels; 641x480 is refused here although it is within bounds.
        if (!size || size->width % 2 || size->height % 2)
            return capture_usage_error(flag + " takes WxH, even numbers from " +
                                       std::to_string(row.low) + " to " + std::to_string(row.high) +
                                       ": " + value);
        opt.*row.number = size->width;
        opt.*row.second = size->height;
        return 0;
    }
    const std::optional<long> n = tool_read_number(value, row.low, row.high);
    if (!n || !allowed(row, *n))
        return capture_usage_error(flag + " takes " + bounds_text(row) + ": " + value);
    opt.*row.number = *n;
    return 0;
}

// The stretch that the whole run's process hands one of its own, and its progress descriptor.
// 0, or the exit status when it is not such a process.
int read_part(options& opt) {
    // An unset variable is the ordinary case of a run the user started: part_first stays -1 and
    // part() false.
    const char* text = std::getenv(capture_part_variable);
    if (!text) return 0;
    long v[5] = {};
    const char* p = text;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
        const char* colon = std::strchr(p, ':');
        // With 120:239:0:2:4711 the first four rounds cut at a colon and give first 120, last 239,
        // base 0 and two threads; the fifth takes all the rest, 4711, as the parent. A missing
        // colon before that, or a field that is not a number, ends the loop with ok false.
        const std::string field = colon && i < 4 ? std::string(p, colon) : std::string(p);
        const std::optional<long> n = tool_read_number(field.c_str(), 0, 1L << 40);
        ok = n && (i == 4 || colon);
        v[i] = n.value_or(0);
        p = colon ? colon + 1 : p;
    }
    // Only a process that the named parent started, with its progress pipe as descriptor 3.
    struct stat st;
    // The base is the run's first written frame, so it cannot lie past the stretch's first. The
    // parent's number and the pipe on descriptor 3 catch a variable left over in a shell, where
    // progress bytes would otherwise go to whatever descriptor 3 happens to be.
    ok = ok && v[2] <= v[0] && v[0] <= v[1] && v[4] == getppid() && fstat(3, &st) == 0 &&
         S_ISFIFO(st.st_mode);
    if (!ok)
        return capture_usage_error(std::string(capture_part_variable) +
                                   " is for the processes of --jobs alone; unset it");
    opt.part_first = v[0];
    opt.part_last = v[1];
    opt.part_base = v[2];
    opt.part_threads = v[3];
    // The descriptor is then marked close-on-exec, so that a program this process starts does not
    // keep the pipe's writing end open: watch_parts takes the end of file on it as the end of this
    // process.
    opt.progress_fd = 3;
    (void)fcntl(3, F_SETFD, FD_CLOEXEC);
    // Removed once read, so that programs started from here do not inherit a stretch meant for
    // this process.
    unsetenv(capture_part_variable);
    return 0;
}

struct picture_size {
    long width, height;
};

// Measures the picture without the black bars, since the supersampling limits depend on what is
// rendered and not on the whole frame.
picture_size picture_of(const options& opt) {
    const picture_box box =
        viewport_box_for(opt.wide ? presentation::wide : presentation::standard,
                         static_cast<int>(opt.width), static_cast<int>(opt.height));
    return {box.width, box.height};
}

// Above 640 x 480 the edges are smoothed by default: by multisampling unless --samples asks for
// supersampling, since on a software renderer it costs a third as much for edges as clean
// (the pixels differ a little). The default --samples: 2 above 640 x 480 with --msaa 0, but 1
// where 2 would render more than the offscreen buffer holds.
long default_msaa(const options& opt) {
    // The areas are compared, not the sides: 640x480 gives 307200 pixels and stays at 0, while
    // 800x400 gives 320000 and is smoothed though it is lower.
    return opt.samples == 0 && opt.width * opt.height > 640 * 480 ? offscreen_max_msaa : 0;
}

long default_samples(const options& opt) {
    // Needs opt.msaa settled first: while it is still -1 it counts as true here and the answer
    // would be 1 at every size.
    if (opt.msaa || opt.width * opt.height <= 640 * 480) return 1;
    const picture_size p = picture_of(opt);
    return std::max(p.width, p.height) * 2 > offscreen_max_side ? 1 : 2;
}

// No output may be written over another, nor over a file the demo reads.
int check_output_names(const options& opt) {
    // Only this pair is compared because check_combination has already refused --png together with
    // the other outputs.
    if (!opt.mp4.empty() && !opt.wav.empty() && capture_same_file(opt.mp4, opt.wav))
        return capture_usage_error("-o and --wav name one file: " + opt.mp4 + " and " + opt.wav);
    const std::pair<const char*, const std::string*> outputs[] = {
        {"-o", &opt.mp4}, {"--wav", &opt.wav}, {"--png", &opt.png}};
    // An empty name is an option that was not given, and is passed over.
    for (const auto& [option, name] : outputs)
        if (const char* input = name->empty() ? nullptr : capture_input_named(*name))
            return capture_usage_error(std::string(option) + " " + *name + " would write over " +
                                       input + ", which the demo reads");
    return 0;
}

// The options that do not go together, and the defaults that depend on others. 0 or the exit
// status.
int check_combination(options& opt, bool to_given, bool range_given) {
    // Each of the two needs the other: the test is true when exactly one was given.
    if ((opt.at >= 0) != !opt.png.empty()) return capture_usage_error("--at and --png go together");
    if (opt.at >= 0 && (!opt.mp4.empty() || !opt.frames_dir.empty() || !opt.wav.empty()))
        return capture_usage_error(
            "--at and --png make one frame; -o, --frames and --wav do not go with them");
    // Goes by whether the options were typed, not by their values, so --at 500 with --from 0 is
    // refused though 0 is the default.
    if (opt.at >= 0 && range_given)
        return capture_usage_error("--from and --to do not go with --at");
    // Equal positions pass. The message depends on to_given, so that a user who never typed --to
    // is told of the demo's end instead.
    if (opt.from > opt.to)
        return capture_usage_error(
            to_given
                ? "--from " + std::to_string(opt.from) + " is past --to " + std::to_string(opt.to)
                : "--from " + std::to_string(opt.from) + " is past the demo's end (" +
                      std::to_string(opt.to) + ")");
    if (opt.part() &&
        (opt.at >= 0 || !opt.wav.empty() || (opt.mp4.empty() && opt.frames_dir.empty())))
        return capture_usage_error("a process of --jobs writes -o or --frames alone");
    if (const int status = check_output_names(opt)) return status;
    // Must come before the defaults are filled in, so that it judges typed values only; the
    // defaults below never pair multisampling with more than one sample.
    if (opt.msaa > 0 && opt.samples > 1)
        return capture_usage_error("--msaa goes with --samples 1 only");
    // Whether a value was given is noted before the default overwrites its marker, and msaa is
    // settled before samples, which depends on it. With neither option at 1920x1080, msaa becomes
    // 4 and samples 1; with --msaa 0, samples becomes 2 if the picture fits; with --samples 2,
    // msaa becomes 0.
    opt.msaa_given = opt.msaa >= 0;
    if (!opt.msaa_given) opt.msaa = default_msaa(opt);
    opt.samples_given = opt.samples != 0;
    if (!opt.samples) opt.samples = default_samples(opt);
    const picture_size p = picture_of(opt);
    // default_samples makes the same test before it picks 2, so this is aimed at a --samples the
    // user chose too high for the size.
    if (std::max(p.width, p.height) * opt.samples > offscreen_max_side)
        return capture_usage_error("--size " + std::to_string(opt.width) + "x" +
                                   std::to_string(opt.height) + " with --samples " +
                                   std::to_string(opt.samples) + " would render more than " +
                                   std::to_string(offscreen_max_side) + " pixels across");
    return 0;
}

} // namespace

// Returns the status so that a check can report and refuse in one return statement.
int capture_usage_error(const std::string& message) {
    std::fprintf(stderr, "zarimo-capture: %s (see --help)\n", message.c_str());
    return 2;
}

std::string capture_usage() {
    std::string text = usage_head;
    for (const option_row& row : rows) {
        std::string head = std::string("  ") + row.flag + (*row.value ? " " : "") + row.value;
        // Pads to the help column when at least two spaces remain, else starts the help on a new
        // line. "  --limit SECONDS" is 17 characters and gets 2 spaces; a head of 18 would already
        // break the line.
        head += head.size() + 1 < help_column ? std::string(help_column - head.size(), ' ')
                                              : "\n" + std::string(help_column, ' ');
        std::string help = replaced(row.help, "{low}", std::to_string(row.low));
        help = replaced(help, "{high}", std::to_string(row.high));
        help = replaced(help, "{default}", default_text(row));
        // Indents the help's own new lines so that they continue under the help column.
        text += head + replaced(help, "\n", "\n" + std::string(help_column, ' ')) + "\n";
    }
    return text + usage_tail;
}

std::optional<int> capture_parse(int argc, char** argv, options& opt) {
    opt = options{};
    for (const option_row& row : rows) {
        // Name rows have no number; their strings are already empty from the reset above.
        if (row.number) opt.*row.number = row.fallback;
        if (row.second) opt.*row.second = row.fallback2;
    }
    bool to_given = false, range_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and version act as soon as they are reached, so a wrong argument before them is
        // reported first and what follows them is not read.
        if (tool_is_help(argv[i])) {
            std::fputs(capture_usage().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            version_print("zarimo-capture");
            return 0;
        }
        const option_row* row = row_of(arg);
        if (!row) return capture_usage_error("unknown option " + arg);
        if (row->type == kind::flag) {
            opt.*row->number = 1;
            continue;
        }
        if (i + 1 >= argc) return capture_usage_error(arg + " needs a value");
        // The next argument is taken as the value whatever it looks like. A status of 0 falls
        // through to the next option, and a repeated option overwrites the earlier value.
        if (const int status = read_value(*row, argv[++i], opt)) return status;
        to_given = to_given || arg == "--to";
        range_given = range_given || arg == "--to" || arg == "--from";
    }
    // Comes before the combination check, which asks opt.part() for the rules of a --jobs process.
    if (const int status = read_part(opt)) return status;
    if (const int status = check_combination(opt, to_given, range_given)) return status;
    return std::nullopt;
}

// Call only after capture_parse has settled the defaults: a samples of 0 or an msaa of -1 would be
// refused by the started process. As both are always passed, that process has samples_given and
// msaa_given true even where the user gave neither.
std::vector<std::string> capture_forwarded(const options& opt) {
    std::vector<std::string> args;
    for (const option_row& row : rows) {
        if (!row.forwarded) continue;
        if (row.type == kind::flag) {
            // A switch has no value to pass, so it is named only when it is on.
            if (opt.*row.number != row.fallback) args.push_back(row.flag);
            continue;
        }
        const std::string value = value_text(row, opt);
        if (row.type == kind::name && value.empty()) continue;
        args.insert(args.end(), {row.flag, value});
    }
    return args;
}
