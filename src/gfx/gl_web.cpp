// Browser build only: see gl_web.h.
#if defined(__EMSCRIPTEN__)

#include <GL/gl.h>

// This file calls the emulation itself: the header's names were put in force ahead of it.
#undef glBegin
#undef glEnd
#undef glColor3f
#undef glColor4f
#undef glTexCoord2f
#undef glNormal3f
#undef glVertex2f
#undef glVertex3f
#undef glVertex3fv
#undef glShadeModel

#define ZARIMO_GL_WEB_IMPLEMENTATION
#include "gfx/gl_web.h"

namespace {

// The current colour and texture coordinate, as desktop GL keeps them.
GLfloat color[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // each 0 to 1 (the emulation clamps)
GLfloat tex_coord[2] = {0.0f, 0.0f};
bool inside = false; // between glBegin and glEnd

void emit(GLfloat x, GLfloat y, GLfloat z) {
    // Always the same components in the same order, so every vertex has one layout.
    glColor4f(color[0], color[1], color[2], color[3]);
    glTexCoord2f(tex_coord[0], tex_coord[1]);
    glVertex3f(x, y, z);
}

} // namespace

void zgl_begin(GLenum mode) {
    inside = true;
    // The emulation throws on a quad strip (the ball's bands), which stops the page. A
    // triangle strip through the same vertices covers the same quads; culling stays off,
    // so its other winding does not matter.
    glBegin(mode == GL_QUAD_STRIP ? GL_TRIANGLE_STRIP
            : mode == GL_POLYGON  ? GL_TRIANGLE_FAN
                                  : mode);
}

void zgl_end() {
    glEnd();
    inside = false;
    // Colours given inside the draw did not reach the emulation's current colour.
    glColor4f(color[0], color[1], color[2], color[3]);
}

void zgl_color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    color[0] = r;
    color[1] = g;
    color[2] = b;
    color[3] = a;
    if (!inside) glColor4f(r, g, b, a);
}

void zgl_color3f(GLfloat r, GLfloat g, GLfloat b) {
    zgl_color4f(r, g, b, 1.0f);
}

void zgl_tex_coord2f(GLfloat s, GLfloat t) {
    tex_coord[0] = s;
    tex_coord[1] = t;
}

// Lighting stays off, so normals change nothing.
void zgl_normal3f(GLfloat, GLfloat, GLfloat) {}

void zgl_vertex2f(GLfloat x, GLfloat y) {
    emit(x, y, 0.0f);
}

void zgl_vertex3f(GLfloat x, GLfloat y, GLfloat z) {
    emit(x, y, z);
}

void zgl_vertex3fv(const GLfloat* v) {
    emit(v[0], v[1], v[2]);
}

void zgl_shade_model(GLenum) {}

#endif
