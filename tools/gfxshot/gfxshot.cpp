// gfxshot: draws one scene-graphics function at a chosen time, offscreen with the demo's
// camera, and writes the frame to a PNG file, so that a figure can be looked at without a
// display, a sound device or the timeline.

#include <GL/gl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/offscreen.h"
#include "common/png.h"
#include "common/scene_textures.h"
#include "common/tool_args.h"
#include "common/tool_run.h"
#include "gfx/camera.h"
#include "gfx/figures.h"
#include "gfx/images.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx/text.h"

// Mesa keeps a few blocks of its own beyond the context's end; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its plain name, hence the C linkage. The rule drops leak
    // reports whose stack passes through a module matching the text after the colon.
    return "leak:libOSMesa.so\n";
}
// Only the sanitizer build reads these; its summary of the above is noise in a tool.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

namespace {

constexpr char usage_text[] =
    "Usage: gfxshot FUNCTION T OUT.png [ARG...] [OPTION...]\n"
    "Draws one scene-graphics function at time T (seconds), offscreen at 640 x 480 with the\n"
    "demo's projection and base model-view, and writes the frame to OUT.png.\n"
    "\n"
    "Functions (the draw_ prefix may be given too) and their arguments, defaults in brackets:\n"
    "  ring_tube\n"
    "  spiral\n"
    "  star_rings    [RINGS=3] [SPIN=1]  RINGS 0 to 4 (the scenes draw 3)\n"
    "  star_grid     [N=2] [RINGS=2]     N 0 to 8 (the finale grows to 7), RINGS 0 to 4\n"
    "  swirl         [ARMS=10] [WIDTH=0.2]  ARMS 0 to 20 (the scene draws 10)\n"
    "  picture       [INDEX=0] [RIPPLE=0]\n"
    "  text          [TEXT=zarimo]\n"
    "  glyph         [CHAR=a]          a character, or its code as a number\n"
    "  picture_ball\n"
    "  ball_mesh                       one unit back, with picture 4 on, depth test on\n"
    "  shards        [BRIGHTNESS=1]\n"
    "  iris          [R=1]             T is not used; drawn over picture 0 unless --over\n"
    "\n"
    "Options:\n"
    "  --root DIR    the directory holding data/ (default: the working directory)\n"
    "  --patterns    use generated test patterns even when the data files are there\n"
    "  --over INDEX  draw picture INDEX behind the function first, as the scenes do\n"
    "  --back Z      move the function Z units farther away (default 0)\n"
    "  --scale S     scale the function by S (default 1)\n"
    "  --help        show this text\n"
    "\n"
    "Pictures and font come from data/ under --root; when a file is missing, generated test\n"
    "patterns stand in (test cards with their index, a 5 x 7 pixel alphabet).\n";

// Returns the exit status for a command-line mistake, so that a caller can print and leave in one
// statement. Failures after the command line has been accepted give 1 instead.
int usage_error(const char* message) {
    std::fprintf(stderr, "gfxshot: %s\n\n%s", message, usage_text);
    return 2;
}

// The shot's numbers: any a float holds for a time or a size, whole ones for counts.
bool parse_float(const char* text, float* out) {
    const std::optional<double> value = tool_read_real(text, -1e30, 1e30);
    if (value) *out = static_cast<float>(*value);
    return value.has_value();
}

bool parse_int(const char* text, int* out) {
    const std::optional<long> value = tool_read_number(text, -1000000, 1000000);
    if (value) *out = static_cast<int>(*value);
    return value.has_value();
}

// The parsed command line. It must outlive the argument reader in bind_function, which refers to
// the args list instead of copying it.
struct shot {
    std::string function;
    float t = 0.0f;
    std::string out;
    std::vector<std::string> args;
    std::string root;
    bool patterns = false;
    // Minus one means no picture is drawn behind the function.
    int over = -1;
    bool over_given = false;
    // Positive values move the function along negative z, away from the viewer.
    float back = 0.0f;
    float scale = 1.0f;
};

// Bounds of the counts, a little beyond what the scenes draw: each ring, cell or arm is
// drawn in every pass, so a count in the thousands would run for minutes.
constexpr int max_rings = 4;
constexpr int max_grid = 8;
constexpr int max_arms = 20;

// The function's numeric argument n, or its default.
struct arguments {
    // Only what follows FUNCTION, T and OUT.png, so index 0 is the function's own first argument.
    const std::vector<std::string>& list;
    // Once false it stays false, so bind_function can read several arguments and test for failure
    // once at the end.
    bool ok = true;
    // A missing argument gives the fallback, while a malformed one gives zero and clears ok. The
    // zero is only a placeholder, because the binding is then refused.
    float number(std::size_t n, float fallback) {
        if (n >= list.size()) return fallback;
        float value = 0.0f;
        if (!parse_float(list[n].c_str(), &value)) ok = false;
        return value;
    }
    int whole(std::size_t n, int fallback) {
        if (n >= list.size()) return fallback;
        int value = 0;
        if (!parse_int(list[n].c_str(), &value)) ok = false;
        return value;
    }
    // A count from low to high, else the arguments are refused.
    int count(std::size_t n, int fallback, int low, int high) {
        // For RINGS with bounds 0 to 4, "5" clears ok here, while "x" reads as 0, which lies in
        // range but has already cleared ok in whole().
        const int value = whole(n, fallback);
        if (value < low || value > high) ok = false;
        return value;
    }
    std::string text(std::size_t n, const char* fallback) {
        return n < list.size() ? list[n] : std::string(fallback);
    }
};

// The function's name without the draw_ prefix, which may be given.
std::string bare_name(const std::string& function) {
    return function.rfind("draw_", 0) == 0 ? function.substr(5) : function;
}

// Binds the drawing call for the named function; false for an unknown name or bad arguments.
bool bind_function(const shot& s, std::function<void()>* draw, std::size_t* arity) {
    const std::string name = bare_name(s.function);
    arguments a{s.args};
    const float t = s.t;
    if (name == "ring_tube") {
        *arity = 0;
        *draw = [t] { draw_ring_tube(t); };
    } else if (name == "spiral") {
        *arity = 0;
        *draw = [t] { draw_spiral(t); };
    } else if (name == "star_rings") {
        *arity = 2;
        const int rings = a.count(0, 3, 0, max_rings), spin = a.whole(1, 1);
        *draw = [=] { draw_star_rings(t, rings, spin); };
    } else if (name == "star_grid") {
        *arity = 2;
        const int n = a.count(0, 2, 0, max_grid), rings = a.count(1, 2, 0, max_rings);
        *draw = [=] { draw_star_grid(t, n, rings); };
    } else if (name == "swirl") {
        *arity = 2;
        const int arms = a.count(0, 10, 0, max_arms);
        const float width = a.number(1, 0.2f);
        *draw = [=] { draw_swirl(t, arms, width); };
    } else if (name == "picture") {
        *arity = 2;
        const int index = a.whole(0, 0);
        const float ripple = a.number(1, 0.0f);
        *draw = [=] { draw_picture(t, index, ripple); };
    } else if (name == "text") {
        *arity = 1;
        const std::string text = a.text(0, "zarimo");
        *draw = [=] { draw_text(text.c_str(), t); };
    } else if (name == "glyph") {
        *arity = 1;
        const std::string given = a.text(0, "a");
        int ch = static_cast<signed char>(given[0]);
        if (given.size() > 1 && !parse_int(given.c_str(), &ch)) return false;
        if (given.empty()) return false;
        *draw = [=] { draw_glyph(ch); };
    } else if (name == "picture_ball") {
        *arity = 0;
        *draw = [t] { draw_picture_ball(t); };
    } else if (name == "ball_mesh") {
        *arity = 0;
        *draw = [t] {
            glPushMatrix();
            glTranslatef(0.0f, 0.0f, -1.0f);
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, picture_textures[4]);
            ball_mesh(t);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_DEPTH_TEST);
            glPopMatrix();
        };
    } else if (name == "shards") {
        *arity = 1;
        const float brightness = a.number(0, 1.0f);
        *draw = [=] { draw_shards(t, brightness); };
    } else if (name == "iris") {
        *arity = 1;
        const float r = a.number(0, 1.0f);
        *draw = [=] { draw_iris(r); };
    } else {
        return false;
    }
    return a.ok;
}

// Needs a current GL context. Pictures and font are handled separately, so a missing font still
// leaves the real pictures in use. With --patterns the loaders are not called at all and no
// warning is printed.
void load_textures(const shot& s) {
    if (!s.patterns && load_pictures()) {
        // The real pictures.
    } else {
        if (!s.patterns)
            std::fprintf(stderr, "gfxshot: %s missing; test cards stand in for the pictures\n",
                         load_failed_path);
        scene_textures_stand_in_pictures();
    }
    if (!s.patterns && load_font()) {
        // The real font.
    } else {
        if (!s.patterns)
            std::fprintf(stderr, "gfxshot: %s missing; a test alphabet stands in for the font\n",
                         load_failed_path);
        scene_textures_stand_in_font();
    }
}

// Reads the options and the positional arguments into s. An exit code when the run ends here
// (the help, or a usage error already reported), else nothing.
std::optional<int> read_command_line(int argc, char** argv, shot* s) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "gfxshot: %s needs a value\n", option);
                return nullptr;
            }
            return argv[++i];
        };
        if (tool_is_help(argv[i])) {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--patterns") {
            s->patterns = true;
        } else if (arg == "--root") {
            const char* v = value("--root");
            if (!v) return 2;
            s->root = v;
        } else if (arg == "--over") {
            const char* v = value("--over");
            if (!v || !parse_int(v, &s->over) || s->over < 0 || s->over > 11)
                return usage_error("--over needs a picture index from 0 to 11");
            s->over_given = true;
        } else if (arg == "--back") {
            const char* v = value("--back");
            if (!v || !parse_float(v, &s->back)) return usage_error("--back needs a number");
        } else if (arg == "--scale") {
            const char* v = value("--scale");
            if (!v || !parse_float(v, &s->scale)) return usage_error("--scale needs a number");
        } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            return usage_error(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 3) return usage_error("FUNCTION, T and OUT.png are needed");
    s->function = positional[0];
    if (!parse_float(positional[1].c_str(), &s->t)) return usage_error("T must be a number");
    s->out = positional[2];
    if (!tool_output_name_ok("gfxshot", s->out.c_str())) return 2;
    s->args.assign(positional.begin() + 3, positional.end());
    return std::nullopt;
}

// The picture behind first, as the scenes draw it, then the function moved back and scaled.
void draw_shot(const shot& s, const std::function<void()>& draw) {
    draw_frame_begin();
    if (s.over >= 0) draw_picture(s.t, s.over, 0.0f);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -s.back);
    glScalef(s.scale, s.scale, s.scale);
    draw();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Reads the frame back, closes the context and writes the PNG; the exit code.
int write_frame(const std::filesystem::path& out) {
    std::vector<unsigned char> rgba(offscreen_bytes);
    offscreen_read(rgba.data());
    // The display has no alpha: keep the colour only.
    std::vector<unsigned char> rgb(offscreen_bytes / 4 * 3);
    for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    offscreen_close();
    if (!write_png(out.c_str(), rgb.data(), offscreen_width, offscreen_height, 3)) {
        std::fprintf(stderr, "gfxshot: %s\n", png_write_error());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tool_start("gfxshot");
    shot s;
    if (const std::optional<int> done = read_command_line(argc, argv, &s)) return *done;

    std::function<void()> draw;
    std::size_t arity = 0;
    if (!bind_function(s, &draw, &arity))
        return usage_error(("unknown function or bad arguments: " + s.function).c_str());
    if (s.args.size() > arity) return usage_error("too many arguments for the function");
    if (bare_name(s.function) == "iris" && !s.over_given) s.over = 0;

    // The output path is taken before moving into --root, which the loaders' paths need.
    std::error_code error;
    const std::filesystem::path out = std::filesystem::absolute(s.out, error);
    if (error) return usage_error("bad output path");
    if (!s.root.empty() && chdir(s.root.c_str()) != 0) {
        std::fprintf(stderr, "gfxshot: %s: %s\n", s.root.c_str(), std::strerror(errno));
        return 1;
    }

    if (!offscreen_open()) {
        std::fputs("gfxshot: no offscreen GL context\n", stderr);
        return 1;
    }
    load_textures(s);
    draw_shot(s, draw);
    return write_frame(out);
}
