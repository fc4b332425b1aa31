// Browser build only (and its native test build): see gl_web.h.
#if defined(__EMSCRIPTEN__) || defined(ZARIMO_GL_LAYER_NATIVE)

// Compiled with ZARIMO_GL_WEB_IMPLEMENTATION: the GL's names here are the emulation's.
#if !defined(ZARIMO_GL_WEB_IMPLEMENTATION)
#error "gl_web.cpp is compiled with ZARIMO_GL_WEB_IMPLEMENTATION, or its calls would call itself"
#endif

#include <GL/gl.h>
#if defined(__EMSCRIPTEN__)
#include <SDL.h>
#endif

#include <array>
#include <cmath>
#include <cstddef>

#include "gfx/gl_web.h"
#include "gfx/viewport.h"

namespace {

// --- matrices, kept here; the emulation's stay at identity ------------------------------------

using mat4 = std::array<float, 16>; // column-major, as GL keeps them

constexpr mat4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int stack_depth = 32; // the GL's own minimum for the model-view stack

struct matrix_stack {
    std::array<mat4, stack_depth> m{identity};
    int top = 0; // 0 to stack_depth - 1
};

matrix_stack modelview, projection;
matrix_stack* current = &modelview;

mat4 multiply(const mat4& a, const mat4& b) {
    mat4 r{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    return r;
}

void apply(const mat4& m) {
    current->m[current->top] = multiply(current->m[current->top], m);
}

// --- drawing state ----------------------------------------------------------------------------

// What decides how a draw's triangles are rasterised and blended; draws join while it holds.
struct draw_state {
    bool texture = false;
    bool blend = false;
    bool depth_test = false;
    bool cull = false;
    bool depth_mask = true;
    GLenum blend_src = GL_ONE;
    GLenum blend_dst = GL_ZERO;
    GLuint bound = 0;
    bool operator==(const draw_state&) const = default;
};

draw_state wanted;  // what the program has asked for
draw_state applied; // what the emulation has
bool offset_fill = false;
float offset_factor = 0.0f, offset_units = 0.0f;
float line_width = 1.0f;

// --- the vertices of the current glBegin and the gathered draw --------------------------------

struct vertex {
    float clip[4];
    float colour[4];
    float tex[2];
};

GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // each 0 to 1
GLfloat tex_coord[2] = {0.0f, 0.0f};
GLenum begin_mode = GL_TRIANGLES;
bool inside = false; // between glBegin and glEnd
mat4 begin_mvp = identity;

constexpr std::size_t primitive_capacity = 4096; // vertices of one glBegin/glEnd
std::array<vertex, primitive_capacity> primitive;
std::size_t primitive_count = 0;

constexpr std::size_t batch_capacity = 1 << 16; // a multiple of 3: triangles only
std::array<vertex, batch_capacity> batch;
std::size_t batch_count = 0;
draw_state batch_state;

bool dry = false; // see zgl_dry: nothing reaches the emulation

// The picture's size in pixels, from the first frame's begin on.
float viewport_w = 640.0f, viewport_h = static_cast<float>(viewport_base_lines);
float depth_step = 1.0f / 16777216.0f; // the smallest depth difference the buffer resolves

void emulation_cap(GLenum cap, bool on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// Brings the emulation to the state of the gathered draw.
void apply_state(const draw_state& s) {
    if (s.texture != applied.texture) emulation_cap(GL_TEXTURE_2D, s.texture);
    if (s.blend != applied.blend) emulation_cap(GL_BLEND, s.blend);
    if (s.depth_test != applied.depth_test) emulation_cap(GL_DEPTH_TEST, s.depth_test);
    if (s.cull != applied.cull) emulation_cap(GL_CULL_FACE, s.cull);
    if (s.depth_mask != applied.depth_mask) glDepthMask(s.depth_mask ? GL_TRUE : GL_FALSE);
    if (s.blend_src != applied.blend_src || s.blend_dst != applied.blend_dst)
        glBlendFunc(s.blend_src, s.blend_dst);
    if (s.bound != applied.bound) glBindTexture(GL_TEXTURE_2D, s.bound);
    applied = s;
}

void flush() {
    if (batch_count == 0) return;
    apply_state(batch_state);
    const auto* base = reinterpret_cast<const char*>(batch.data());
    constexpr GLsizei stride = sizeof(vertex);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(4, GL_FLOAT, stride, base + offsetof(vertex, clip));
    glColorPointer(4, GL_FLOAT, stride, base + offsetof(vertex, colour));
    glTexCoordPointer(2, GL_FLOAT, stride, base + offsetof(vertex, tex));
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch_count));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    batch_count = 0;
}

void add_triangle(const vertex& a, const vertex& b, const vertex& c) {
    if (batch_count > 0 && !(batch_state == wanted)) flush();
    if (batch_count + 3 > batch_capacity) flush();
    batch_state = wanted;
    batch[batch_count++] = a;
    batch[batch_count++] = b;
    batch[batch_count++] = c;
}

// Window coordinates (pixels, depth 0 to 1) of a clip-space point in front of the camera.
struct window_point {
    float x, y, z;
};

window_point to_window(const vertex& v) {
    const float w = v.clip[3];
    return {(v.clip[0] / w * 0.5f + 0.5f) * viewport_w, (v.clip[1] / w * 0.5f + 0.5f) * viewport_h,
            v.clip[2] / w * 0.5f + 0.5f};
}

// The polygon offset, as the GL adds it to a filled triangle's window depth: factor times the
// triangle's largest depth slope plus units times the depth step.
void offset_triangle(vertex& a, vertex& b, vertex& c) {
    if (a.clip[3] <= 0.0f || b.clip[3] <= 0.0f || c.clip[3] <= 0.0f) return;
    const window_point p = to_window(a), q = to_window(b), r = to_window(c);
    const float ux = q.x - p.x, uy = q.y - p.y, uz = q.z - p.z;
    const float vx = r.x - p.x, vy = r.y - p.y, vz = r.z - p.z;
    const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    float slope = 0.0f;
    if (std::fabs(nz) > 1e-12f) slope = std::fmax(std::fabs(nx / nz), std::fabs(ny / nz));
    const float offset = offset_factor * slope + offset_units * depth_step;
    // Window depth is half the normalised depth plus a half: clip z moves by 2 offset w.
    for (vertex* v : {&a, &b, &c}) v->clip[2] += 2.0f * offset * v->clip[3];
}

void fill_triangle(vertex a, vertex b, vertex c) {
    if (offset_fill) offset_triangle(a, b, c);
    add_triangle(a, b, c);
}

// Cuts a segment at the near plane (clip z = -w), keeping the part in front of it.
bool clip_near(vertex& a, vertex& b) {
    const float da = a.clip[2] + a.clip[3], db = b.clip[2] + b.clip[3];
    if (da < 0.0f && db < 0.0f) return false;
    auto cut = [](vertex& out, const vertex& in, float s) {
        for (int k = 0; k < 4; ++k) out.clip[k] += (in.clip[k] - out.clip[k]) * s;
        for (int k = 0; k < 4; ++k) out.colour[k] += (in.colour[k] - out.colour[k]) * s;
        for (int k = 0; k < 2; ++k) out.tex[k] += (in.tex[k] - out.tex[k]) * s;
    };
    if (da < 0.0f) cut(a, b, da / (da - db));
    if (db < 0.0f) cut(b, a, db / (db - da));
    return true;
}

// A line as a quad of the line width in pixels at the base lines, in proportion above.
void line_segment(vertex a, vertex b) {
    if (!clip_near(a, b)) return;
    if (a.clip[3] <= 1e-6f || b.clip[3] <= 1e-6f) return;
    const window_point p = to_window(a), q = to_window(b);
    float dx = q.x - p.x, dy = q.y - p.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length < 1e-6f) {
        dx = 1.0f;
        dy = 0.0f;
    } else {
        dx /= length;
        dy /= length;
    }
    const float half = 0.5f * line_width * viewport_h / static_cast<float>(viewport_base_lines);
    // The side offset in normalised coordinates, then times w to stay in clip space.
    const float nx = -dy * half * 2.0f / viewport_w, ny = dx * half * 2.0f / viewport_h;
    vertex corners[4] = {a, a, b, b};
    const float sides[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
        const float w = corners[k].clip[3];
        corners[k].clip[0] += sides[k] * nx * w;
        corners[k].clip[1] += sides[k] * ny * w;
    }
    // Counter-clockwise on the screen whatever the direction, so culling never takes it.
    add_triangle(corners[1], corners[2], corners[3]);
    add_triangle(corners[1], corners[3], corners[0]);
}

void end_fills() {
    const std::size_t n = primitive_count;
    const vertex* v = primitive.data();
    switch (begin_mode) {
    case GL_TRIANGLES:
        for (std::size_t i = 0; i + 2 < n; i += 3) fill_triangle(v[i], v[i + 1], v[i + 2]);
        break;
    case GL_TRIANGLE_STRIP:
        // Every other triangle turns the other way round, as the GL keeps their winding.
        for (std::size_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0)
                fill_triangle(v[i], v[i + 1], v[i + 2]);
            else
                fill_triangle(v[i + 1], v[i], v[i + 2]);
        }
        break;
    case GL_QUADS:
        for (std::size_t i = 0; i + 3 < n; i += 4) {
            fill_triangle(v[i], v[i + 1], v[i + 2]);
            fill_triangle(v[i], v[i + 2], v[i + 3]);
        }
        break;
    case GL_QUAD_STRIP:
        for (std::size_t i = 0; i + 3 < n; i += 2) {
            fill_triangle(v[i], v[i + 1], v[i + 3]);
            fill_triangle(v[i], v[i + 3], v[i + 2]);
        }
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        for (std::size_t i = 1; i + 1 < n; ++i) fill_triangle(v[0], v[i], v[i + 1]);
        break;
    default:
        break;
    }
}

void end_lines() {
    const std::size_t n = primitive_count;
    const vertex* v = primitive.data();
    if (begin_mode == GL_LINES) {
        for (std::size_t i = 0; i + 1 < n; i += 2) line_segment(v[i], v[i + 1]);
        return;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) line_segment(v[i], v[i + 1]);
    if (begin_mode == GL_LINE_LOOP && n > 2) line_segment(v[n - 1], v[0]);
}

void emit(GLfloat x, GLfloat y, GLfloat z) {
    if (!inside || primitive_count == primitive_capacity) return;
    const mat4& m = begin_mvp;
    vertex& out = primitive[primitive_count++];
    for (int row = 0; row < 4; ++row)
        out.clip[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
    for (int k = 0; k < 4; ++k) out.colour[k] = colour[k];
    out.tex[0] = tex_coord[0];
    out.tex[1] = tex_coord[1];
}

// Taken when the next triangle comes: a state turned off and on again between two draws (as
// each glyph of a text does) then splits nothing.
void change(const draw_state& next) {
    wanted = next;
}

// glEnable and glDisable: the capabilities the draws depend on are kept here, the others go
// to the emulation (colour material).
void set_cap(GLenum cap, bool on) {
    draw_state next = wanted;
    switch (cap) {
    case GL_TEXTURE_2D:
        next.texture = on;
        break;
    case GL_BLEND:
        next.blend = on;
        break;
    case GL_DEPTH_TEST:
        next.depth_test = on;
        break;
    case GL_CULL_FACE:
        next.cull = on;
        break;
    case GL_POLYGON_OFFSET_FILL:
        offset_fill = on;
        return;
    default:
        if (!dry) emulation_cap(cap, on);
        return;
    }
    change(next);
}

} // namespace

extern "C" {

void zgl_begin(GLenum mode) {
    inside = !dry;
    begin_mode = mode;
    primitive_count = 0;
    begin_mvp = multiply(projection.m[projection.top], modelview.m[modelview.top]);
}

void zgl_end() {
    inside = false;
    if (begin_mode == GL_LINES || begin_mode == GL_LINE_STRIP || begin_mode == GL_LINE_LOOP)
        end_lines();
    else
        end_fills();
    primitive_count = 0;
}

void zgl_color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    colour[0] = std::fmin(std::fmax(r, 0.0f), 1.0f);
    colour[1] = std::fmin(std::fmax(g, 0.0f), 1.0f);
    colour[2] = std::fmin(std::fmax(b, 0.0f), 1.0f);
    colour[3] = std::fmin(std::fmax(a, 0.0f), 1.0f);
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

void zgl_matrix_mode(GLenum mode) {
    current = mode == GL_PROJECTION ? &projection : &modelview;
}

void zgl_load_identity() {
    current->m[current->top] = identity;
}

void zgl_push_matrix() {
    if (current->top + 1 >= stack_depth) return; // the GL's stack overflow: nothing happens
    current->m[current->top + 1] = current->m[current->top];
    ++current->top;
}

void zgl_pop_matrix() {
    if (current->top > 0) --current->top;
}

void zgl_translatef(GLfloat x, GLfloat y, GLfloat z) {
    mat4 m = identity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    apply(m);
}

void zgl_scalef(GLfloat x, GLfloat y, GLfloat z) {
    mat4 m = identity;
    m[0] = x;
    m[5] = y;
    m[10] = z;
    apply(m);
}

void zgl_rotatef(GLfloat degrees, GLfloat x, GLfloat y, GLfloat z) {
    const float n = std::sqrt(x * x + y * y + z * z);
    if (n == 0.0f) return;
    x /= n;
    y /= n;
    z /= n;
    const float a = degrees * 3.14159265358979f / 180.0f;
    const float c = std::cos(a), s = std::sin(a), d = 1.0f - c;
    apply({x * x * d + c, y * x * d + z * s, x * z * d - y * s, 0, x * y * d - z * s, y * y * d + c,
           y * z * d + x * s, 0, x * z * d + y * s, y * z * d - x * s, z * z * d + c, 0, 0, 0, 0,
           1});
}

void zgl_frustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    const auto F = [](GLdouble v) { return static_cast<float>(v); };
    apply({F(2 * n / (r - l)), 0, 0, 0, 0, F(2 * n / (t - b)), 0, 0, F((r + l) / (r - l)),
           F((t + b) / (t - b)), F(-(f + n) / (f - n)), -1, 0, 0, F(-2 * f * n / (f - n)), 0});
}

void zgl_enable(GLenum cap) {
    set_cap(cap, true);
}

void zgl_disable(GLenum cap) {
    set_cap(cap, false);
}

void zgl_line_width(GLfloat width) {
    line_width = width > 0.0f ? width : line_width;
}

void zgl_polygon_offset(GLfloat factor, GLfloat units) {
    offset_factor = factor;
    offset_units = units;
}

void zgl_blend_func(GLenum src, GLenum dst) {
    draw_state next = wanted;
    next.blend_src = src;
    next.blend_dst = dst;
    change(next);
}

void zgl_depth_mask(GLboolean flag) {
    draw_state next = wanted;
    next.depth_mask = flag != GL_FALSE;
    change(next);
}

void zgl_bind_texture(GLenum target, GLuint texture) {
    if (target != GL_TEXTURE_2D) {
        if (dry) return;
        flush();
        glBindTexture(target, texture);
        return;
    }
    draw_state next = wanted;
    next.bound = texture;
    change(next);
}

// Both act on the bound texture, which the gathered draw may be using.
void zgl_tex_parameteri(GLenum target, GLenum name, GLint value) {
    if (dry) return;
    flush();
    apply_state(wanted);
    glTexParameteri(target, name, value);
}

void zgl_tex_image_2d(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h,
                      GLint border, GLenum format, GLenum type, const void* pixels) {
    if (dry) return;
    flush();
    apply_state(wanted);
    glTexImage2D(target, level, internal, w, h, border, format, type, pixels);
}

void zgl_begin_frame(int width, int height) {
    if (dry) return;
    flush();
    if (width > 0 && height > 0 &&
        (static_cast<float>(width) != viewport_w || static_cast<float>(height) != viewport_h)) {
        viewport_w = static_cast<float>(width);
        viewport_h = static_cast<float>(height);
        glViewport(0, 0, width, height);
    }
    static bool depth_known = false;
    if (!depth_known) {
        GLint bits = 24;
        glGetIntegerv(GL_DEPTH_BITS, &bits);
        if (bits > 0 && bits < 32) depth_step = 1.0f / static_cast<float>(1u << bits);
        depth_known = true;
    }
}

void zgl_clear(GLbitfield mask) {
    if (dry) return;
    flush();
    // The depth mask decides whether the depth buffer is cleared.
    apply_state(wanted);
    glClear(mask);
}

// WebGL shades smoothly, which is all the scenes ask for.
void zgl_shade_model(GLenum) {}

void zgl_flush() {
    flush();
}

void zgl_dry(int on) {
    flush();
    dry = on != 0;
}

#if defined(__EMSCRIPTEN__)
void zgl_swap_buffers() {
    flush();
    SDL_GL_SwapBuffers();
}
#endif

} // extern "C"

#endif
