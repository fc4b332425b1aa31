#pragma once

// The one line the demo prints when it cannot start on this machine, saying what to do next.
// program is argv[0], so that the commands given run the same binary (build/zarimo, or zarimo
// from the PATH). The text lives until the next call.

// No display named at all (neither DISPLAY nor WAYLAND_DISPLAY).
const char* advice_no_display(const char* program);
// A display named but no OpenGL window opened on it; reason is SDL's, may be empty.
const char* advice_no_video(const char* program, const char* reason);
// No sound output; reason is SDL's, may be empty.
const char* advice_no_sound(const char* program, const char* reason);
