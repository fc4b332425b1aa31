#include "gfx/camera.h"

#include <GL/gl.h>

#include "gfx/viewport.h"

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
