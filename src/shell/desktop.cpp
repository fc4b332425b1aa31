// The desktop's window and its pace. Sections: options; choosing the video driver; opening
// the window; the box and the line cut (fewer lines when the renderer is slow); pacing; the
// picture's clock (a frame drawn for the middle of its time up); frame rates by scene.
#include "shell/desktop.h"

#if !defined(__EMSCRIPTEN__)

#include <GL/gl.h>
#include <SDL.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "gfx/images.h"
#include "player/music.h"
#include "player/music_clock.h"
#include "player/music_setup.h"
#include "shell/step.h"
#include "shell/timeline.h"

desktop_display desktop;

namespace {

char renderer[128] = "?"; // the GL's own name for itself, for the frame rates

} // namespace

namespace {

const char* const usage_text =
    "Usage: zarimo [--window [WxH]] [--wide] [--frame-rates] [--keep-size] [--version]\n"
    "Plays the demo, full screen at the display's own size; the 4:3 picture fills the\n"
    "largest centred box, black around it. It reads data/ in the working folder, else the\n"
    "one installed with it (share/zarimo/data beside bin/).\n"
    "  --window [WxH]  play in a window of W x H pixels (default 1280x960) that can be\n"
    "                  resized, the picture following its size\n"
    "  --wide          the wide presentation, composed for 16:9: it fills screens from\n"
    "                  4:3 to 16:9, with black only beyond\n"
    "  --frame-rates   at the end, print each scene's frame rate on standard output\n"
    "  --keep-size     draw every frame at the box's full size; without it, while the\n"
    "                  renderer stays below 30 frames a second the picture is drawn with\n"
    "                  fewer lines (never under 480) and scaled up, and with more again\n"
    "                  once it has time to spare\n"
    "  -h, --help      this text\n"
    "  --version       the version, and the song read with its size and checksum\n"
    "A key press, a mouse button or closing the window ends the demo.\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display to play on; with neither set the demo does not\n"
    "                  start (xvfb-run -a zarimo gives it a virtual one, zarimo-capture\n"
    "                  renders it into a video instead)\n"
    "  SDL_AUDIODRIVER=dummy     play without a sound card (silently, at the song's pace)\n"
    "  SDL_VIDEODRIVER  SDL's video driver by name (x11, wayland; offscreen draws unseen)\n"
    "  LIBGL_ALWAYS_SOFTWARE=1   Mesa's software renderer instead of the graphics processor\n"
    "  LP_NUM_THREADS   the threads of Mesa's software renderer (default: one a processor)\n";

int usage_error(const char* what, const char* arg) {
    std::fprintf(stderr, "zarimo: %s: %s (see --help)\n", what, arg);
    return 2;
}

// "WxH", each side 64 to 16384.
bool parse_size(const char* text, int& width, int& height) {
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x') return false;
    const char* second = end + 1;
    const long h = std::strtol(second, &end, 10);
    if (end == second || *end) return false;
    if (w < 64 || h < 64 || w > 16384 || h > 16384) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

} // namespace

int desktop_parse_options(int argc, char** argv, desktop_options& opt) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (!std::strcmp(arg, "--window")) {
            opt.window = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                if (!parse_size(argv[i + 1], opt.width, opt.height))
                    return usage_error("not a window size (WxH, 64 to 16384 each)", argv[i + 1]);
                opt.size_given = true;
                ++i;
            }
        } else if (!std::strcmp(arg, "--wide")) {
            opt.wide = true;
        } else if (!std::strcmp(arg, "--frame-rates")) {
            opt.frame_rates = true;
        } else if (!std::strcmp(arg, "--keep-size")) {
            opt.keep_size = true;
        } else {
            return usage_error("unknown argument", arg);
        }
    }
    return -1;
}

namespace {

std::atomic<bool> stop_signal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set by a signal handler");

void on_stop_signal(int) {
    stop_signal.store(true);
}

} // namespace

void desktop_catch_stops() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM}) {
        struct sigaction before {};
        // A background job's or nohup's ignored signal stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

bool desktop_stop_asked() {
    return stop_signal.load();
}

namespace {

// The socket WAYLAND_DISPLAY names, absolute or in XDG_RUNTIME_DIR, is there: without it the
// display library prints a complaint of its own before SDL gives up on it.
bool wayland_socket_there(const char* name) {
    std::string path = name;
    if (name[0] != '/') {
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        if (!run || run[0] != '/') return false;
        path = std::string(run) + "/" + name;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

bool desktop_choose_video() {
    if (std::getenv("SDL_VIDEODRIVER")) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool have_x = x && *x,
               have_wayland = wayland && *wayland && wayland_socket_there(wayland);
    // Only an X display: where it cannot be opened, a probe for the others would only add
    // its own complaint.
    if (have_x && !have_wayland) setenv("SDL_VIDEODRIVER", "x11", 0);
    return have_x || have_wayland;
}

bool desktop_video_available() {
    char name[32] = {};
    if (!SDL_VideoDriverName(name, sizeof name)) return false;
    // These draw into memory only: a demo nobody sees, unless asked for by name.
    if (std::strcmp(name, "offscreen") != 0 && std::strcmp(name, "dummy") != 0) return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return asked && !std::strcmp(asked, name);
}

namespace {

void pace_afresh();

} // namespace

void desktop_set_size(int width, int height) {
    desktop.width = width;
    desktop.height = height;
    desktop.box = viewport_box_for(desktop.shown, width, height);
    desktop.lines = desktop.box.height;
    viewport_set_presentation(desktop.shown, static_cast<float>(desktop.box.width) /
                                                 static_cast<float>(desktop.box.height));
    // A cut tried at the old size says nothing about the new one.
    pace_afresh();
}

namespace {

// Mesa's renderers on the processor: multisampling there would cost four times the pixels.
bool software_renderer() {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software"})
        if (std::strstr(renderer, name)) return true;
    return false;
}

void read_renderer() {
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
        std::snprintf(renderer, sizeof renderer, "%s", name);
}

// A window that fits the screen with room for its title bar and a panel: the default size,
// or the largest 4:3 within nine tenths of the screen's width and five sixths of its height.
void fit_window(int& width, int& height, int screen_w, int screen_h) {
    if (screen_w <= 0 || screen_h <= 0) return;
    const int room_w = screen_w * 9 / 10, room_h = screen_h * 5 / 6;
    if (width <= room_w && height <= room_h) return;
    height = std::min(room_h, room_w * 3 / 4);
    width = height * 4 / 3;
}

} // namespace

bool desktop_open(const desktop_options& opt) {
    desktop.keep_size = opt.keep_size;
    desktop.shown = opt.wide ? presentation::wide : presentation::standard;
    int width = opt.width, height = opt.height;
    Uint32 flags = SDL_OPENGL | SDL_DOUBLEBUF;
    // Before the first mode is set this is the desktop's own size.
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    const int screen_w = info && info->current_w > 0 ? info->current_w : 0;
    const int screen_h = info && info->current_h > 0 ? info->current_h : 0;
    if (opt.window) {
        flags |= SDL_RESIZABLE;
        if (!opt.size_given) fit_window(width, height, screen_w, screen_h);
    } else {
        flags |= SDL_FULLSCREEN;
        width = screen_w > 0 ? screen_w : 640;
        height = screen_h > 0 ? screen_h : 480;
    }
    // One frame a refresh where the driver honours it, instead of frames nobody sees.
    SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, 1);
    if (!SDL_SetVideoMode(width, height, 32, flags)) return false;
    read_renderer();
    // On a graphics processor the edges are smoothed as the capture's are. Nothing is loaded
    // into the context yet, so a new one costs nothing.
    if (!software_renderer()) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
        if (!SDL_SetVideoMode(width, height, 32, flags)) {
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
            if (!SDL_SetVideoMode(width, height, 32, flags)) return false;
        }
        glEnable(GL_MULTISAMPLE);
        read_renderer();
    }
    desktop_set_size(width, height);
    return true;
}

void desktop_follow_resize() {
    if (run_resize.width <= 0 || run_resize.height <= 0) return;
    const int width = run_resize.width, height = run_resize.height;
    run_resize = {};
    // SDL keeps the GL context (and its textures) across a window's new size.
    if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL | SDL_DOUBLEBUF | SDL_RESIZABLE)) return;
    desktop_set_size(width, height);
}

namespace {

// The texture the picture is copied into when drawn with fewer lines than the box has.
GLuint scale_texture = 0;
int scale_texture_w = 0, scale_texture_h = 0;

// The box's shape at fewer lines.
int lines_width(int lines) {
    if (desktop.shown == presentation::standard) return (lines * 4 / 3 + 1) & ~1;
    return static_cast<int>(static_cast<long>(lines) * desktop.box.width / desktop.box.height + 1) &
           ~1;
}

bool scaled() {
    return desktop.lines < desktop.box.height;
}

} // namespace

namespace {

// Clears the bars around the box (wide lines may reach past the viewport, and a new size
// leaves the old picture there); the scissor is on afterwards.
void clear_bars() {
    const picture_box& b = desktop.box;
    const int w = desktop.width, h = desktop.height;
    const int bottom = h - b.y - b.height; // of the box, from the bottom as the GL counts
    const int bars[4][4] = {{0, 0, b.x, h},
                            {b.x + b.width, 0, w - b.x - b.width, h},
                            {b.x, 0, b.width, bottom},
                            {b.x, bottom + b.height, b.width, h - bottom - b.height}};
    glEnable(GL_SCISSOR_TEST);
    for (const auto& r : bars) {
        if (r[2] <= 0 || r[3] <= 0) continue;
        glScissor(r[0], r[1], r[2], r[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// The box as viewport and scissor: nothing the scenes draw reaches the bars.
void use_box() {
    const picture_box& b = desktop.box;
    glViewport(b.x, desktop.height - b.y - b.height, b.width, b.height);
    glScissor(b.x, desktop.height - b.y - b.height, b.width, b.height);
    glEnable(GL_SCISSOR_TEST);
}

} // namespace

void desktop_before_draw() {
    viewport_set_lines(desktop.lines);
    // The font's atlas and the pictures follow the lines; a failure keeps the ones there are.
    (void)load_font_for_lines(desktop.lines);
    (void)load_pictures_for_lines(desktop.lines);
    if (scaled()) {
        // Drawn in the bottom-left corner, then scaled into the box before the swap.
        const int w = lines_width(desktop.lines);
        glViewport(0, 0, w, desktop.lines);
        glScissor(0, 0, w, desktop.lines);
        glEnable(GL_SCISSOR_TEST);
        return;
    }
    clear_bars();
    use_box();
}

namespace {

// Copies the picture drawn in the bottom-left corner into the scale texture.
void copy_picture(int w, int h) {
    if (!scale_texture) glGenTextures(1, &scale_texture);
    glBindTexture(GL_TEXTURE_2D, scale_texture);
    if (w != scale_texture_w || h != scale_texture_h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        scale_texture_w = w;
        scale_texture_h = h;
    }
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
}

} // namespace

void desktop_before_swap() {
    if (!scaled()) return;
    copy_picture(lines_width(desktop.lines), desktop.lines);
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
    clear_bars();
    use_box();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1.0f, 1.0f, 1.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    glPopAttrib();
}

namespace {

// The scenes by the song position they start at, for the frame rates.
const auto& scenes = timeline_scenes;

struct scene_count {
    long frames = 0;
    std::uint32_t ms = 0;
    int lines = 0; // the fewest drawn
};
std::array<scene_count, std::tuple_size_v<decltype(timeline_scenes)>> counts;
std::uint32_t last_frame_ms = 0;

pace_window_state pace_window;
desktop_pace pace;

std::size_t scene_of(unsigned songpos) {
    std::size_t i = 0;
    while (i + 1 < scenes.size() && songpos >= scenes[i + 1].first) ++i;
    return i;
}

void pace_afresh() {
    pace_window = {};
    pace = {};
}

} // namespace

void desktop_pace_second(desktop_pace& p, int frames, int box_lines, bool keep_size) {
    const int floor = std::min(desktop_min_lines, box_lines);
    if (p.lines <= 0 || p.lines > box_lines) p.lines = box_lines;
    if (p.cut_from) {
        // A gain within a count's noise, or under half of what the pixels saved should give,
        // is the screen's size at work (clearing, scaling, showing), not the picture's.
        const double saved = static_cast<double>(p.cut_from) * p.cut_from / (p.lines * p.lines);
        const double expected = 1.0 + (saved - 1.0) * 0.5;
        const bool gained = frames * 10 >= p.cut_frames * 11 && frames - p.cut_frames >= 2 &&
                            frames >= p.cut_frames * expected;
        if (!gained) {
            p.lines = std::min(p.cut_from, box_lines);
            p.hold = 10;
        }
        p.cut_from = 0;
        p.slow = p.fast = 0;
        return;
    }
    if (p.hold > 0) --p.hold;
    p.slow = frames < desktop_min_fps ? p.slow + 1 : 0;
    p.fast = frames * 2 >= desktop_min_fps * 3 ? p.fast + 1 : 0;
    if (keep_size) return;
    int lines = p.lines;
    if (p.slow >= 2 && !p.hold && lines > floor) {
        const double share = std::sqrt(static_cast<double>(frames) / (desktop_min_fps * 1.2));
        p.cut_from = lines;
        p.cut_frames = frames;
        lines = static_cast<int>(lines * std::fmin(share, 0.9)) & ~1;
        p.slow = 0;
    } else if (p.fast >= 3 && lines < box_lines) {
        lines = std::min(box_lines, lines + lines / 7);
        if (lines < box_lines) lines &= ~1;
        p.fast = 0;
    }
    p.lines = std::max(floor, lines);
    // A cut that the floor leaves where it was is no trial.
    if (p.cut_from == p.lines) p.cut_from = 0;
}

bool desktop_pace_frame(pace_window_state& w, desktop_pace& p, std::uint32_t now, int box_lines,
                        bool keep_size) {
    if (w.frames < 0) {
        w.start = now;
        w.frames = 0;
        return false;
    }
    ++w.frames;
    if (now - w.start < 1000) return false;
    desktop_pace_second(p, w.frames, box_lines, keep_size);
    w.start = now;
    w.frames = 0;
    return true;
}

void desktop_frame_done(std::uint32_t now) {
    const unsigned songpos = static_cast<unsigned>(music_shown_songpos());
    scene_count& c = counts[scene_of(songpos > 9999 ? 0 : songpos)];
    if (pace_window.frames >= 0) c.ms += now - last_frame_ms;
    ++c.frames;
    if (!c.lines || desktop.lines < c.lines) c.lines = desktop.lines;
    last_frame_ms = now;
    pace.lines = desktop.lines;
    desktop_pace_frame(pace_window, pace, now, desktop.box.height, desktop.keep_size);
    desktop.lines = pace.lines;
}

namespace {

// The picture's clock.
double picture_frame = 0.0;
std::int64_t frame_read_ns = 0, last_swap_ns = 0;
// Smoothed over the last frames: from the read to the swap, and from swap to swap. A frame is
// drawn for the middle of the time it stays up, so that it is as much ahead of the sound when
// it appears as behind when it goes.
double draw_ns = 0.0, interval_ns = 0.0;

void smooth(double& average, double sample) {
    average = average > 0.0 ? average + (sample - average) * 0.25 : sample;
}
std::FILE* clock_log = nullptr;
bool clock_log_tried = false;

} // namespace

double desktop_picture_frame(music_view& view) {
    frame_read_ns = music_clock_now_ns();
    const double heard = music_heard_frame(frame_read_ns);
    const double lead_ns = draw_ns + interval_ns * 0.5;
    picture_frame = std::max(picture_frame, heard + lead_ns * 1e-9 * music_rate);
    music_view_advance(view, picture_frame);
    return picture_frame;
}

void desktop_frame_shown(double frame, int songpos, int lines) {
    const std::int64_t now = music_clock_now_ns();
    // A frame of a quarter of a second or more is a stall, not the pace.
    smooth(draw_ns, std::min(static_cast<double>(now - frame_read_ns), 250e6));
    if (last_swap_ns) smooth(interval_ns, std::min(static_cast<double>(now - last_swap_ns), 250e6));
    last_swap_ns = now;
    if (!clock_log_tried) {
        clock_log_tried = true;
        if (const char* path = std::getenv("ZARIMO_CLOCK_LOG"); path && *path)
            clock_log = std::fopen(path, "w");
    }
    if (clock_log)
        std::fprintf(clock_log, "%lld %.1f %d %d\n", static_cast<long long>(now), frame, songpos,
                     lines);
}

bool desktop_visible() {
    const bool visible = (SDL_GetAppState() & SDL_APPACTIVE) != 0;
    // The time minimised is no frame's.
    if (!visible) last_swap_ns = 0;
    return visible;
}

void desktop_print_frame_rates() {
    std::printf("display %dx%d, picture %dx%d, %s\n", desktop.width, desktop.height,
                desktop.box.width, desktop.box.height, renderer);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const scene_count& c = counts[i];
        const double fps = c.ms ? c.frames * 1000.0 / c.ms : 0.0;
        std::printf("%-10s %6ld frames %7.2f s %7.1f fps  %d lines\n", scenes[i].name, c.frames,
                    c.ms / 1000.0, fps, c.lines);
    }
}

#endif
