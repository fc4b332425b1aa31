#include "gfx/viewport.h"

#include <algorithm>

#if !defined(__EMSCRIPTEN__) && !defined(ZARIMO_GL_LAYER_NATIVE)
#include <GL/gl.h>
#include <dlfcn.h>
#endif

const char* const viewport_large_font_file = "data/fontsor2smuut-2048.jpg";

namespace {

float line_scale = 1.0f;
presentation shown = presentation::standard;
float shown_aspect = viewport_standard_aspect;

} // namespace

picture_box viewport_box(int width, int height) {
    picture_box b;
    if (static_cast<long>(width) * 3 >= static_cast<long>(height) * 4) {
        b.height = height;
        b.width = std::min(width, (height * 4 / 3 + 1) & ~1);
    } else {
        b.width = width;
        b.height = std::min(height, (width * 3 / 4 + 1) & ~1);
    }
    b.x = (width - b.width) / 2 & ~1;
    b.y = (height - b.height) / 2 & ~1;
    return b;
}

picture_box viewport_box_for(presentation p, int width, int height) {
    if (p == presentation::standard) return viewport_box(width, height);
    picture_box b;
    const long w = width, h = height;
    if (w * 9 > h * 16) {
        b.height = height;
        b.width = std::min(width, (height * 16 / 9 + 1) & ~1);
    } else if (w * 3 < h * 4) {
        b.width = width;
        b.height = std::min(height, (width * 3 / 4 + 1) & ~1);
    } else {
        b.width = width;
        b.height = height;
    }
    b.x = (width - b.width) / 2 & ~1;
    b.y = (height - b.height) / 2 & ~1;
    return b;
}

void viewport_set_presentation(presentation p, float aspect) {
    shown = p;
    shown_aspect = p == presentation::standard
                       ? viewport_standard_aspect
                       : std::clamp(aspect, viewport_standard_aspect, viewport_wide_aspect);
}

presentation viewport_presentation() {
    return shown;
}

float viewport_aspect() {
    return shown_aspect;
}

void viewport_set_lines(int picture_lines) {
    line_scale = static_cast<float>(picture_lines) / viewport_base_lines;
}

float viewport_line_scale() {
    return line_scale;
}

// The browser's GL layer (and its native test build) draws its lines itself.
#if !defined(__EMSCRIPTEN__) && !defined(ZARIMO_GL_LAYER_NATIVE)

namespace {

using line_width_call = void(GLAPIENTRY*)(GLfloat);
line_width_call gl_line_width = nullptr; // the GL library's own, looked up on first use

} // namespace

// Stands in for the GL library's entry point; see viewport.h. The library that defines the
// symbol after this program (libGL, or Mesa's offscreen library) has the real one.
extern "C" void GLAPIENTRY glLineWidth(GLfloat w) {
    if (!gl_line_width)
        gl_line_width = reinterpret_cast<line_width_call>(dlsym(RTLD_NEXT, "glLineWidth"));
    if (gl_line_width) gl_line_width(w * line_scale);
}

#endif
