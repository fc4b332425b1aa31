#include "capture_checks.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/output_file.h"
#include "gfx/data_path.h"
#include "gfx/images.h"

namespace {

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

bool same_inode(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The path with every link that exists followed and "." and ".." removed.
std::string resolved(const std::string& path) {
    const std::string at = absolute(output_path_of(path.c_str()));
    std::error_code error;
    const std::filesystem::path p = std::filesystem::weakly_canonical(at, error);
    return error ? at : p.string();
}

// Figures from the machine and the process, in bytes; 0 when unknown.
double physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * page : 0.0;
}

// The soft address-space limit (ulimit -v), or 0 when there is none.
double address_limit() {
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0.0;
    return static_cast<double>(limit.rlim_cur);
}

// The process's own VmSize or VmRSS from /proc, in bytes.
double own_memory(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, field, n) && line[n] == ':') kb = std::atof(line + n + 1);
    std::fclose(f);
    return kb * 1024.0;
}

std::string gb(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

// x264 at the capture's settings, measured at 4096 x 3072: about 80 bytes a pixel, 10 more for
// each thread; every thread also reserves address space for its stack and its heap.
constexpr double encoder_base = 300e6, encoder_per_pixel = 80.0, encoder_per_thread_pixel = 10.0;
constexpr double thread_reserve = 72e6;

double encoder_bytes(double pixels, int threads, bool address_space) {
    return encoder_base + pixels * (encoder_per_pixel + encoder_per_thread_pixel * threads) +
           (address_space ? thread_reserve * threads : 0.0);
}

} // namespace

std::string capture_ffmpeg_file(const std::string& path) {
    return "file:" + absolute(path);
}

bool capture_same_file(const std::string& a, const std::string& b) {
    return same_inode(a, b) || resolved(a) == resolved(b);
}

const char* capture_input_named(const std::string& path) {
    static const char* const others[] = {"data/zari.mod", "data/fontsor2smuut.jpg",
                                         "data/fontsor2smuut-2048.jpg"};
    for (const char* input : others)
        if (capture_same_file(path, data_path(input))) return data_path(input);
    for (const char* input : picture_files)
        if (capture_same_file(path, data_path(input))) return data_path(input);
    for (const char* input : picture_hd_files)
        if (capture_same_file(path, data_path(input))) return data_path(input);
    return nullptr;
}

long capture_old_frames(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    long count = 0;
    while (const dirent* entry = readdir(d)) {
        const char* name = entry->d_name;
        bool digits = std::strlen(name) == 16 && !std::strncmp(name, "frame-", 6) &&
                      !std::strcmp(name + 12, ".png");
        for (int i = 6; digits && i < 12; ++i) digits = name[i] >= '0' && name[i] <= '9';
        count += digits;
    }
    closedir(d);
    return count;
}

bool capture_encoder_takes(int width, int height) {
    // ffmpeg's check of a raw picture: 8 bytes a pixel plus padding, in a signed int.
    return (8.0 * width + 1024.0) * (height + 128.0) < static_cast<double>(INT_MAX);
}

std::string capture_memory_check(int render_w, int render_h, int frame_w, int frame_h,
                                 long queue_frames, double sound_seconds, bool mp4,
                                 capture_memory& need) {
    const double render = static_cast<double>(render_w) * render_h;
    const double frame = static_cast<double>(frame_w) * frame_h;
    // The colour buffer, its copy for reading back and the depth buffer; the frames in the
    // queue and the one being filled; the sound as 16-bit stereo.
    need = capture_memory{};
    need.capture = 12.0 * render + 3.0 * frame * (queue_frames + 1) + sound_seconds * 44100 * 4;
    const double limit = address_limit(), physical = physical_memory();
    const double have_space = own_memory("VmSize"), have_resident = own_memory("VmRSS");
    std::string frames = "frames of " + std::to_string(frame_w) + " x " + std::to_string(frame_h);
    if (render_w * render_h != frame_w * frame_h && render_w * render_h > 0)
        frames += " rendered at " + std::to_string(render_w) + " x " + std::to_string(render_h);
    if (limit > 0 && have_space + need.capture > limit)
        return frames + " need about " + gb(have_space + need.capture) +
               " of address space; the limit (ulimit -v) is " + gb(limit);
    if (physical > 0 && have_resident + need.capture > physical)
        return frames + " need about " + gb(have_resident + need.capture) +
               " of memory; this machine has " + gb(physical);
    if (!mp4) return "";
    // The encoder's own process: as many threads as it would take, else the most that fit.
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const int wanted = static_cast<int>(std::max(1L, cpus) * 3 / 2);
    const double left = physical > 0 ? physical - have_resident - need.capture : 0.0;
    const auto fits = [&](int threads) {
        return (limit <= 0 || encoder_bytes(frame, threads, true) <= limit) &&
               (physical <= 0 || encoder_bytes(frame, threads, false) <= left);
    };
    int threads = wanted;
    while (threads > 1 && !fits(threads)) --threads;
    need.encoder = encoder_bytes(frame, threads, false);
    if (!fits(threads))
        return "an MP4 of " + std::to_string(frame_w) + " x " + std::to_string(frame_h) +
               " needs about " + gb(encoder_bytes(frame, 1, limit > 0)) + " for the encoder; " +
               (limit > 0 && encoder_bytes(frame, 1, true) > limit
                    ? "the limit (ulimit -v) is " + gb(limit)
                    : "this machine has " + gb(physical) + ", " + gb(left) + " of it left");
    need.encoder_threads = threads == wanted ? 0 : threads;
    return "";
}
