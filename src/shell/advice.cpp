/*
 * Builds the messages for a start that fails for want of a display, an OpenGL window or sound,
 * each with a command to try next. The two video messages share their closing advice, and all
 * three are assembled in one string.
 */
#include "shell/advice.h"

#if !defined(__EMSCRIPTEN__)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Static, so the returned pointer outlives the function; a call to any of the three replaces the
// text.
std::string line;

// The capture tool beside the demo: build/zarimo-capture for build/zarimo, else by name.
std::string capture_beside(const char* program) {
    const char* slash = program ? std::strrchr(program, '/') : nullptr;
    if (!slash) return "zarimo-capture";
    // The + 1 keeps the slash: in build/zarimo it is at index 5, so the six characters build/ are
    // kept.
    return std::string(program, static_cast<std::size_t>(slash - program + 1)) + "zarimo-capture";
}

const char* name_of(const char* program) {
    // Null must be caught here, as the callers build strings from the result.
    return program && *program ? program : "zarimo";
}

// Brings its own leading space, so a missing reason leaves no gap before the semicolon.
std::string because(const char* reason) {
    return reason && *reason ? std::string(" (") + reason + ")" : std::string();
}

// The two ways to see it without a display of one's own.
std::string without_display(const char* program) {
    return "run it on a virtual display: SDL_AUDIODRIVER=dummy xvfb-run -a " +
           std::string(name_of(program)) +
           ", or render it into a video: " + capture_beside(program) +
           " -o zarimo.mp4 (scripts/run does this in a checkout)\n";
}

} // namespace

const char* advice_no_display(const char* program) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset, as in desktop_choose_video.
    const std::string why = wayland && *wayland
                                ? std::string("WAYLAND_DISPLAY=") + wayland +
                                      " names no display socket and DISPLAY is not set"
                                : "neither DISPLAY nor WAYLAND_DISPLAY is set";
    line = "Video failure: no display (" + why + "); " + without_display(program);
    return line.c_str();
}

const char* advice_no_video(const char* program, const char* reason) {
    const char* display = std::getenv("DISPLAY");
    std::string where = display && *display ? std::string(" on DISPLAY=") + display : "";
    line = "Video failure: no OpenGL window" + where + because(reason) +
           "; check the display and its OpenGL (Mesa's software renderer is enough), or " +
           without_display(program);
    return line.c_str();
}

const char* advice_no_sound(const char* program, const char* reason) {
    // Adds its own newline, which without_display supplies for the other two.
    line = "QVB failure: no sound output" + because(reason) +
           "; without a sound card let SDL pretend: SDL_AUDIODRIVER=dummy " + name_of(program) +
           "\n";
    return line.c_str();
}

#endif
