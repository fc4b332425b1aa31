#pragma once

// Browser build only, included ahead of every source: immediate mode through Emscripten's GL
// emulation, with each vertex made whole here. The emulation packs a vertex from the calls
// made since the one before, so a colour given once for two vertices (as the swirl does), a
// normal given once for a strip, or a texture coordinate set before glBegin, leave vertices
// of different layouts in one draw, which it then reads as garbage (wrong, and so slow that
// SwiftShader draws a frame in seconds). Here the current colour and texture coordinate go
// with every vertex, as in desktop GL. Quad strips, which the emulation refuses with an
// exception that stops the page, become triangle strips. glShadeModel, which the emulation
// only answers with a notice, is dropped: the scenes ask for smooth shading, WebGL's only one.
#if defined(__EMSCRIPTEN__) && !defined(ZARIMO_GL_WEB_IMPLEMENTATION)

#include <GL/gl.h>

void zgl_begin(GLenum mode);
void zgl_end();
void zgl_color3f(GLfloat r, GLfloat g, GLfloat b);
void zgl_color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void zgl_tex_coord2f(GLfloat s, GLfloat t);
void zgl_normal3f(GLfloat x, GLfloat y, GLfloat z);
void zgl_vertex2f(GLfloat x, GLfloat y);
void zgl_vertex3f(GLfloat x, GLfloat y, GLfloat z);
void zgl_vertex3fv(const GLfloat* v);
void zgl_shade_model(GLenum mode);

#define glBegin zgl_begin
#define glEnd zgl_end
#define glColor3f zgl_color3f
#define glColor4f zgl_color4f
#define glTexCoord2f zgl_tex_coord2f
#define glNormal3f zgl_normal3f
#define glVertex2f zgl_vertex2f
#define glVertex3f zgl_vertex3f
#define glVertex3fv zgl_vertex3fv
#define glShadeModel zgl_shade_model

#endif
