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
#if (defined(__EMSCRIPTEN__) || defined(ZARIMO_GL_LAYER_NATIVE)) &&                                \
    !defined(ZARIMO_GL_WEB_IMPLEMENTATION)

#include <GL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif
void zgl_begin(GLenum mode);
void zgl_end(void);
void zgl_color3f(GLfloat r, GLfloat g, GLfloat b);
void zgl_color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void zgl_tex_coord2f(GLfloat s, GLfloat t);
void zgl_normal3f(GLfloat x, GLfloat y, GLfloat z);
void zgl_vertex2f(GLfloat x, GLfloat y);
void zgl_vertex3f(GLfloat x, GLfloat y, GLfloat z);
void zgl_vertex3fv(const GLfloat* v);
void zgl_matrix_mode(GLenum mode);
void zgl_load_identity(void);
void zgl_push_matrix(void);
void zgl_pop_matrix(void);
void zgl_translatef(GLfloat x, GLfloat y, GLfloat z);
void zgl_rotatef(GLfloat degrees, GLfloat x, GLfloat y, GLfloat z);
void zgl_scalef(GLfloat x, GLfloat y, GLfloat z);
void zgl_frustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f);
void zgl_enable(GLenum cap);
void zgl_disable(GLenum cap);
void zgl_line_width(GLfloat width);
void zgl_polygon_offset(GLfloat factor, GLfloat units);
void zgl_blend_func(GLenum src, GLenum dst);
void zgl_depth_mask(GLboolean flag);
void zgl_bind_texture(GLenum target, GLuint texture);
void zgl_tex_parameteri(GLenum target, GLenum name, GLint value);
void zgl_tex_image_2d(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h,
                      GLint border, GLenum format, GLenum type, const void* pixels);
void zgl_clear(GLbitfield mask);
void zgl_shade_model(GLenum mode);
// Draws what is gathered; SDL's buffer swap, which ends the frame, does so first.
void zgl_flush(void);
void zgl_swap_buffers(void);
// On (1), the calls keep the matrices and the drawing state and draw nothing: a seek replays
// the frames before its point to bring the scenes' state there. Off (0) by default.
void zgl_dry(int on);
#ifdef __cplusplus
}
#endif

#define glBegin zgl_begin
#define glEnd zgl_end
#define glColor3f zgl_color3f
#define glColor4f zgl_color4f
#define glTexCoord2f zgl_tex_coord2f
#define glNormal3f zgl_normal3f
#define glVertex2f zgl_vertex2f
#define glVertex3f zgl_vertex3f
#define glVertex3fv zgl_vertex3fv
#define glMatrixMode zgl_matrix_mode
#define glLoadIdentity zgl_load_identity
#define glPushMatrix zgl_push_matrix
#define glPopMatrix zgl_pop_matrix
#define glTranslatef zgl_translatef
#define glRotatef zgl_rotatef
#define glScalef zgl_scalef
#define glFrustum zgl_frustum
#define glEnable zgl_enable
#define glDisable zgl_disable
#define glLineWidth zgl_line_width
#define glPolygonOffset zgl_polygon_offset
#define glBlendFunc zgl_blend_func
#define glDepthMask zgl_depth_mask
#define glBindTexture zgl_bind_texture
#define glTexParameteri zgl_tex_parameteri
#define glTexImage2D zgl_tex_image_2d
#define glClear zgl_clear
#define glShadeModel zgl_shade_model
#define SDL_GL_SwapBuffers zgl_swap_buffers

#endif
