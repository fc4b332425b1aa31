#include "shell/desktop.h"

#if !defined(__EMSCRIPTEN__)

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/images.h"
#include "player/music.h"
#include "shell/step.h"

desktop_display desktop;

namespace {

char renderer[128] = "?"; // the GL's own name for itself, for the frame rates

} // namespace

namespace {

const char* const usage_text =
    "Usage: zarimo [--window [WxH]] [--frame-rates] [--keep-size]\n"
    "Plays the demo, full screen at the display's own size; the 4:3 picture fills the\n"
    "largest centred box, black around it. Run it where its data/ folder is.\n"
    "  --window [WxH]  play in a window of W x H pixels (default 1280x960) that can be\n"
    "                  resized, the picture following its size\n"
    "  --frame-rates   at the end, print each scene's frame rate on standard output\n"
    "  --keep-size     draw every frame at the box's full size; without it, while the\n"
    "                  renderer stays below 30 frames a second the picture is drawn with\n"
    "                  fewer lines (never under 480) and scaled up, and with more again\n"
    "                  once it has time to spare\n"
    "  -h, --help      this text\n"
    "A key press, a mouse button or closing the window ends the demo.\n";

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
                ++i;
            }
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

bool desktop_choose_video() {
    if (std::getenv("SDL_VIDEODRIVER")) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool have_x = x && *x, have_wayland = wayland && *wayland;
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

void set_size(int width, int height) {
    desktop.width = width;
    desktop.height = height;
    desktop.box = viewport_box(width, height);
    desktop.lines = desktop.box.height;
}

} // namespace

bool desktop_open(const desktop_options& opt) {
    desktop.keep_size = opt.keep_size;
    int width = opt.width, height = opt.height;
    Uint32 flags = SDL_OPENGL | SDL_DOUBLEBUF;
    if (opt.window) {
        flags |= SDL_RESIZABLE;
    } else {
        flags |= SDL_FULLSCREEN;
        // Before the first mode is set this is the desktop's own size.
        const SDL_VideoInfo* info = SDL_GetVideoInfo();
        width = info && info->current_w > 0 ? info->current_w : 640;
        height = info && info->current_h > 0 ? info->current_h : 480;
    }
    if (!SDL_SetVideoMode(width, height, 32, flags)) return false;
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
        std::snprintf(renderer, sizeof renderer, "%s", name);
    set_size(width, height);
    return true;
}

void desktop_follow_resize() {
    if (run_resize.width <= 0 || run_resize.height <= 0) return;
    const int width = run_resize.width, height = run_resize.height;
    run_resize = {};
    // SDL keeps the GL context (and its textures) across a window's new size.
    if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL | SDL_DOUBLEBUF | SDL_RESIZABLE)) return;
    set_size(width, height);
}

namespace {

// The texture the picture is copied into when drawn with fewer lines than the box has.
GLuint scale_texture = 0;
int scale_texture_w = 0, scale_texture_h = 0;

int lines_width(int lines) {
    return (lines * 4 / 3 + 1) & ~1;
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
struct scene_span {
    const char* name;
    unsigned first;
};
constexpr std::array<scene_span, 8> scenes = {{{"opening", 0},
                                               {"title", 100},
                                               {"shards", 200},
                                               {"gallery", 300},
                                               {"swirl", 600},
                                               {"greetings", 900},
                                               {"finale", 1200},
                                               {"credits", 1500}}};

struct scene_count {
    long frames = 0;
    std::uint32_t ms = 0;
    int lines = 0; // the fewest drawn
};
std::array<scene_count, scenes.size()> counts;

struct pace_window {
    std::uint32_t start = 0, last = 0;
    int frames = -1;    // -1 before the first frame
    int slow = 0;       // seconds in a row below the rate
    int fast = 0;       // seconds in a row at half as much again
    int cut_from = 0;   // the lines before a cut on trial, 0 when none is
    int cut_frames = 0; // the frames of the second before it
    int hold = 0;       // seconds before the next cut may be tried
};
pace_window pace;

std::size_t scene_of(unsigned songpos) {
    std::size_t i = 0;
    while (i + 1 < scenes.size() && songpos >= scenes[i + 1].first) ++i;
    return i;
}

// One second's frames. Fewer than the minimum two seconds running lowers the lines so that,
// the cost following the pixels, the next second gets a fifth more than the minimum (at least
// a tenth fewer lines); a cut that gains less than a tenth in the second after it (the cost
// is then in the screen's size, not the picture's) is taken back, with no new cut for ten
// seconds. Half as many again three seconds running raises the lines by a seventh, up to the
// box. Never below the demo's own 480 lines.
void pace_second(int frames) {
    if (pace.cut_from) {
        if (frames * 10 < pace.cut_frames * 11) {
            desktop.lines = pace.cut_from;
            pace.hold = 10;
        }
        pace.cut_from = 0;
        pace.slow = pace.fast = 0;
        return;
    }
    if (pace.hold > 0) --pace.hold;
    pace.slow = frames < desktop_min_fps ? pace.slow + 1 : 0;
    pace.fast = frames * 2 >= desktop_min_fps * 3 ? pace.fast + 1 : 0;
    if (desktop.keep_size) return;
    int lines = desktop.lines;
    const int floor = std::min(desktop_min_lines, desktop.box.height);
    if (pace.slow >= 2 && !pace.hold && lines > floor) {
        const double share = std::sqrt(static_cast<double>(frames) / (desktop_min_fps * 1.2));
        pace.cut_from = lines;
        pace.cut_frames = frames;
        lines = static_cast<int>(lines * std::fmin(share, 0.9));
        pace.slow = 0;
    } else if (pace.fast >= 3 && lines < desktop.box.height) {
        lines = std::min(desktop.box.height, lines + lines / 7);
        pace.fast = 0;
    }
    desktop.lines = std::max(floor, lines & ~1);
}

} // namespace

void desktop_frame_done(std::uint32_t now) {
    const unsigned songpos = static_cast<unsigned>(music_songpos());
    scene_count& c = counts[scene_of(songpos > 9999 ? 0 : songpos)];
    if (pace.frames >= 0) c.ms += now - pace.last;
    ++c.frames;
    if (!c.lines || desktop.lines < c.lines) c.lines = desktop.lines;
    pace.last = now;
    if (pace.frames < 0) {
        pace = {};
        pace.start = pace.last = now;
        pace.frames = 0;
        return;
    }
    ++pace.frames;
    if (now - pace.start >= 1000) {
        pace_second(pace.frames);
        pace.start = now;
        pace.frames = 0;
    }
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
