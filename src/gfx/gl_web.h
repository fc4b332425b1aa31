#pragma once

// Browser build only, included ahead of every source: the scenes' immediate-mode GL, drawn in
// few WebGL draws. Through the emulation every glBegin/glEnd pair is a buffer upload and a draw
// of its own (about 60 us each under a software renderer; the shards scene makes over 500 a
// frame). Here the matrices are kept on this side and every vertex is transformed to clip
// space as it is given, so that consecutive pairs with the same drawing state (texture,
// blending, depth, culling) join one draw, in their order, whatever the matrices did between
// them. Lines become quads of a width in proportion to the picture's height (WebGL draws lines
// 1 pixel wide only), and the polygon offset is applied to each filled triangle's depth, so
// that neither splits a draw. Quad strips and polygons become triangles. State the emulation
// does not need (glShadeModel) stays here.
// A test build compiles the same layer natively (ZARIMO_GL_LAYER_NATIVE) to hold its frames
// against plain GL's.
#if defined(__EMSCRIPTEN__) || defined(ZARIMO_GL_LAYER_NATIVE)

// Every call the layer stands in for, one row each: the GL's (or SDL's) name, the layer's and
// its parameters. Wrapping another call is a row here and its body in gl_web.cpp.
#define ZGL_CALLS(X)                                                                               \
    X(glBegin, zgl_begin, (GLenum mode))                                                           \
    X(glEnd, zgl_end, (void))                                                                      \
    X(glColor3f, zgl_color3f, (GLfloat r, GLfloat g, GLfloat b))                                   \
    X(glColor4f, zgl_color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                        \
    X(glTexCoord2f, zgl_tex_coord2f, (GLfloat s, GLfloat t))                                       \
    X(glNormal3f, zgl_normal3f, (GLfloat x, GLfloat y, GLfloat z))                                 \
    X(glVertex2f, zgl_vertex2f, (GLfloat x, GLfloat y))                                            \
    X(glVertex3f, zgl_vertex3f, (GLfloat x, GLfloat y, GLfloat z))                                 \
    X(glVertex3fv, zgl_vertex3fv, (const GLfloat* v))                                              \
    X(glMatrixMode, zgl_matrix_mode, (GLenum mode))                                                \
    X(glLoadIdentity, zgl_load_identity, (void))                                                   \
    X(glPushMatrix, zgl_push_matrix, (void))                                                       \
    X(glPopMatrix, zgl_pop_matrix, (void))                                                         \
    X(glTranslatef, zgl_translatef, (GLfloat x, GLfloat y, GLfloat z))                             \
    X(glRotatef, zgl_rotatef, (GLfloat degrees, GLfloat x, GLfloat y, GLfloat z))                  \
    X(glScalef, zgl_scalef, (GLfloat x, GLfloat y, GLfloat z))                                     \
    X(glFrustum, zgl_frustum,                                                                      \
      (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f))                    \
    X(glEnable, zgl_enable, (GLenum cap))                                                          \
    X(glDisable, zgl_disable, (GLenum cap))                                                        \
    X(glLineWidth, zgl_line_width, (GLfloat width))                                                \
    X(glPolygonOffset, zgl_polygon_offset, (GLfloat factor, GLfloat units))                        \
    X(glBlendFunc, zgl_blend_func, (GLenum src, GLenum dst))                                       \
    X(glDepthMask, zgl_depth_mask, (GLboolean flag))                                               \
    X(glBindTexture, zgl_bind_texture, (GLenum target, GLuint texture))                            \
    X(glTexParameteri, zgl_tex_parameteri, (GLenum target, GLenum name, GLint value))              \
    X(glTexImage2D, zgl_tex_image_2d,                                                              \
      (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,             \
       GLenum format, GLenum type, const void* pixels))                                            \
    X(glClear, zgl_clear, (GLbitfield mask))                                                       \
    X(glShadeModel, zgl_shade_model, (GLenum mode))                                                \
    X(SDL_GL_SwapBuffers, zgl_swap_buffers, (void))

// Every source but the layer's own reaches the layer under the GL's names: each row gives the
// GL's declaration the layer's symbol, which takes effect only ahead of that declaration (so
// this header is included ahead of every source). The layer's own source, compiled with
// ZARIMO_GL_WEB_IMPLEMENTATION, calls the emulation.
#if !defined(ZARIMO_GL_WEB_IMPLEMENTATION)
#define ZGL_PRAGMA(text) _Pragma(#text)
#define ZGL_RENAME(gl, zgl, parameters) ZGL_PRAGMA(redefine_extname gl zgl)
ZGL_CALLS(ZGL_RENAME)
#undef ZGL_RENAME
#undef ZGL_PRAGMA
#endif

#include <GL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif
#define ZGL_DECLARE(gl, zgl, parameters) void zgl parameters;
ZGL_CALLS(ZGL_DECLARE)
#undef ZGL_DECLARE
// Before each frame is drawn: the picture fills width x height pixels from now on.
void zgl_begin_frame(int width, int height);
// Draws what is gathered; SDL's buffer swap, which ends the frame, does so first.
void zgl_flush(void);
// On (1), the calls keep the matrices and the drawing state and draw nothing: a seek replays
// the frames before its point to bring the scenes' state there. Off (0) by default.
void zgl_dry(int on);
#ifdef __cplusplus
}
#endif

#endif
