#include "capture_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "capture_checks.h"
#include "common/tool_run.h"
#include "player/music_setup.h"

namespace {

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

// What ffmpeg said when it failed, or what it did wrong when it said nothing.
std::string encoder_reason(const std::string& why, const char* silent) {
    return why.empty() ? silent : why;
}

// Reads "key=value" lines for key.
std::vector<std::string> values_of(const std::string& text, const std::string& key) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            found.push_back(line.substr(key.size() + 1));
    return found;
}

std::string file_text(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rbe")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Whether the finished MP4 at path holds what was asked for: the frames, and sound as long as
// they last. "" when it does, else why not.
std::string check_mp4(capture_run& run, const std::string& path, long frames, double seconds) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return "it wrote nothing";
    const std::string report = capture_encoder_temp(run, "probe");
    if (report.empty()) return run.error;
    child_process probe =
        child_spawn({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                     "stream=codec_type,nb_read_packets,duration", "-of", "default=nw=1", "-o",
                     capture_ffmpeg_file(report), capture_ffmpeg_file(path)},
                    nullptr, true);
    if (const std::string why = child_wait(probe); !why.empty())
        return "it wrote a file that cannot be read back (" + why + ")";
    const std::string text = file_text(report);
    const std::vector<std::string> types = values_of(text, "codec_type");
    const std::vector<std::string> packets = values_of(text, "nb_read_packets");
    const std::vector<std::string> durations = values_of(text, "duration");
    long video = -1;
    double sound = -1.0;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i] == "video" && i < packets.size()) video = std::atol(packets[i].c_str());
        if (types[i] == "audio" && i < durations.size()) sound = std::atof(durations[i].c_str());
    }
    if (video != frames)
        return "it wrote " +
               (video < 0 ? std::string("no video")
                          : std::to_string(video) + " of " + std::to_string(frames) + " frames");
    // AAC ends on a whole packet of 1024 samples, and may begin with one of priming.
    if (sound < seconds - 2048.0 / music_rate)
        return "it wrote " + (sound < 0 ? std::string("no sound")
                                        : std::to_string(sound).substr(0, 5) + " s of sound for " +
                                              std::to_string(seconds).substr(0, 5) + " s of video");
    return "";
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
    std::size_t begin = 0, count = 0;
    capture_sound_span(opt, run, begin, count);
    bool fed = false;
    if (mux.pid > 0) {
        // Native order is little-endian on every machine this runs on, as s16le says.
        fed = child_write_all(sound_fd,
                              reinterpret_cast<const unsigned char*>(run.sound.data() + begin * 2),
                              count * 4);
        close(sound_fd);
    }
    if (const std::string why = child_wait(mux); !why.empty() || !fed) {
        run.error = "ffmpeg could not write " + opt.mp4 + ": " +
                    encoder_reason(why, "it ended before it had taken the sound");
        return false;
    }
    const double seconds = static_cast<double>(count) / music_rate;
    if (const std::string wrong = check_mp4(run, into, run.written, seconds); !wrong.empty()) {
        run.error = "ffmpeg could not write " + opt.mp4 + ": " + wrong;
        return false;
    }
    run.mp4_bytes = capture_file_bytes(into);
    errno = 0;
    if (!direct && !copy_into(run.muxed, run.mp4_out.file)) {
        run.error = errno ? capture_errno_text(opt.mp4) : opt.mp4 + ": cannot write";
        return false;
    }
    if (!output_commit(run.mp4_out)) {
        run.error = output_error();
        return false;
    }
    return true;
}

} // namespace

bool capture_have_ffmpeg() {
    child_process c = child_spawn({"ffmpeg", "-version"}, nullptr, false);
    return c.pid > 0 && child_wait(c).empty();
}

std::string capture_encoder_temp(capture_run& run, const char* tag) {
    const output_file& out = run.mp4_out;
    const std::string& path = out.final_path;
    struct stat st;
    const bool file = stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> folders;
    if (file) folders.push_back(output_folder_of(path));
    folders.push_back(tmp && *tmp ? tmp : "/tmp");
    for (const std::string& folder : folders) {
        // A short name of its own, as long names leave no room for a suffix.
        std::string name = folder + "/.zarimo-capture-" + tag + "-XXXXXX";
        int fd = -1, why = 0;
        {
            const tool_stops_held held;
            fd = mkostemp(name.data(), O_CLOEXEC);
            why = errno;
            if (fd >= 0) capture_keep_temp(run, name);
        }
        if (fd >= 0) {
            close(fd);
            return name;
        }
        // Only a folder that refuses new files sends the encoder's files elsewhere.
        if (folder == folders.back() || (why != EACCES && why != EPERM && why != EROFS)) {
            const bool temporary = folder != folders.front() || !file;
            run.error = out.target + ": " + std::strerror(why) +
                        " (no file for the encoder can be made in " +
                        (temporary ? "the temporary folder " + folder +
                                         (tmp && *tmp ? ", which TMPDIR names" : "")
                                   : "the folder " + folder) +
                        ")";
            break;
        }
    }
    return "";
}

bool capture_start_encoder(const options& opt, capture_run& run) {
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

std::string capture_encoder_failed(const options& opt, child_process& encoder) {
    return "ffmpeg could not encode " + opt.mp4 + ": " +
           encoder_reason(child_wait(encoder), "it ended before it had taken every frame");
}

bool capture_finish_mp4(const options& opt, capture_run& run) {
    if (!run.mp4) return true;
    close(run.video_fd);
    run.video_fd = -1;
    if (const std::string why = child_wait(run.encoder); !why.empty()) {
        run.error = "ffmpeg could not encode " + opt.mp4 + ": " + why;
        return false;
    }
    if (opt.part()) return true; // the whole run's process adds the sound
    return mux_sound(opt, run, {"-i", capture_ffmpeg_file(run.video_only)});
}

bool capture_join_mp4(const options& opt, capture_run& run,
                      const std::vector<capture_part>& parts) {
    if (!run.mp4) return true;
    if (!run.mp4_out.file && !output_open(run.mp4_out, opt.mp4.c_str())) {
        run.error = output_error();
        return false;
    }
    // The list sits beside the parts and names them by their base names, which are ours: any
    // name the folder has (a new line in it, a path longer than PATH_MAX) then works.
    const std::string list = capture_encoder_temp(run, "parts");
    if (list.empty()) return false;
    std::string text;
    for (const capture_part& part : parts) {
        const std::size_t slash = part.video.rfind('/');
        // Its exact length: the file's own is rounded to milliseconds, which would shift
        // every later frame.
        char length[64];
        std::snprintf(length, sizeof length, "duration %.6f\n",
                      static_cast<double>(part.frames) / static_cast<double>(opt.fps));
        text += "file '" + part.video.substr(slash + 1) + "'\n" + length;
    }
    std::FILE* f = std::fopen(list.c_str(), "we");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (!f || std::fclose(f) != 0 || !written) {
        run.error = capture_errno_text(list);
        return false;
    }
    return mux_sound(opt, run, {"-f", "concat", "-safe", "0", "-i", capture_ffmpeg_file(list)});
}
