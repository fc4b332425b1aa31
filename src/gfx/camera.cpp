#include "gfx/camera.h"

#include <GL/gl.h>

#include "gfx/viewport.h"
#include <algorithm>
#include <cmath>
#include <numbers>

void draw_frame_begin() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half-width 1.33 matches the 4:3 display; the wide one sees as far as its box is wide.
    if (viewport_presentation() == presentation::standard) {
        glFrustum(-1.33, 1.33, -1.0, 1.0, 3.0, 1000.0);
    } else {
        const double a = viewport_aspect();
        glFrustum(-a, a, -1.0, 1.0, 3.0, 1000.0);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -3.0f);
}

float camera_pixels(float size, float distance) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int lines = viewport[3];
    if (lines <= 480 || !(distance > 0.0f)) return 0.0f;
    // The frustum's near plane, 3 units out, is 2 units high across the lines.
    return size * 3.0f / distance * 0.5f * static_cast<float>(lines);
}

int camera_circle_segments(float radius, float distance, int at_480) {
    const float pixels = camera_pixels(radius, distance);
    if (!(pixels > 1.0f)) return at_480;
    // A chord across 2 pi / n lies r (1 - cos(pi / n)) inside its arc.
    const float most_angle = std::acos(1.0f - 1.0f / pixels);
    const float n = std::ceil(std::numbers::pi_v<float> / most_angle);
    return std::clamp(static_cast<int>(std::min(n, 1e6f)), at_480, camera_max_segments);
}
