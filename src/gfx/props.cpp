#include "gfx/props.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "gfx/camera.h"
#include "gfx/images.h"

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The ball's and the shards' tumble.
void tumble(float t) {
    glRotatef(35.0f * t, 0.0f, 1.0f, 0.0f);
    glRotatef(25.0f * t, 0.0f, 0.0f, 1.0f);
    glRotatef(55.0f * t, 1.0f, 0.0f, 0.0f);
}

// One point of a band edge at latitude phi and longitude m, its x and z scaled by pulse.
struct ball_point {
    float x, y, z;
    float s, t;
};

// The same from the cosine and sine of phi, worked out once a row, and of m, once a band.
ball_point ball_edge(float cos_phi, float sin_phi, float cos_m, float sin_m, float pulse, float s,
                     float t) {
    return {cos_phi * cos_m * pulse, sin_phi, cos_phi * sin_m * pulse, s, t};
}

// Rows of one band: its edges and the rows between them, each around + 1 points.
constexpr int most_strips = (camera_max_segments + 15) / 16;
ball_point band_rows[most_strips + 1][camera_max_segments + 1];
float cos_around[camera_max_segments + 1], sin_around[camera_max_segments + 1];

// The normal is the position itself.
void ball_vertex(const ball_point& p) {
    glNormal3f(p.x, p.y, p.z);
    glTexCoord2f(p.s, p.t);
    glVertex3f(p.x, p.y, p.z);
}

// Where a band's profile runs at f (0 its lower edge, 1 its upper one): out from the axis and
// up it, as its rows are placed.
struct profile_point {
    float out, up;
};
profile_point band_profile(float lower, float upper, float lower_pulse, float upper_pulse,
                           float f) {
    const float phi = lower + (upper - lower) * f;
    const float pulse = lower_pulse + (upper_pulse - lower_pulse) * f;
    return {std::cos(phi) * pulse, std::sin(phi)};
}

// The fewest strips that keep the band's profile, where it forms the ball's silhouette, within
// a pixel of its curve: each strip's chord measured at its middle (the profile bends gently
// and evenly over a strip, so that is where it lies farthest off). One strip where the pixels
// a unit spans are 0 (480 lines), as the ball was drawn there.
int band_strips(float lower, float upper, float lower_pulse, float upper_pulse, float pixels) {
    if (!(pixels > 0.0f)) return 1;
    for (int strips = 1; strips < most_strips; ++strips) {
        const float n = static_cast<float>(strips);
        bool round = true;
        for (int k = 0; k < strips && round; ++k) {
            const float fk = static_cast<float>(k);
            const profile_point a = band_profile(lower, upper, lower_pulse, upper_pulse, fk / n);
            const profile_point b =
                band_profile(lower, upper, lower_pulse, upper_pulse, (fk + 1.0f) / n);
            const profile_point c =
                band_profile(lower, upper, lower_pulse, upper_pulse, (fk + 0.5f) / n);
            const float chord = std::hypot(b.out - a.out, b.up - a.up);
            const float off =
                std::abs((b.out - a.out) * (c.up - a.up) - (b.up - a.up) * (c.out - a.out)) /
                std::max(chord, 1e-9f);
            round = off * pixels <= 0.9f;
        }
        if (round) return strips;
    }
    return most_strips;
}

} // namespace

void draw_picture_ball(float t) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    tumble(t);

    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, picture_textures[4]);
    glColor3f(1.0f, 1.0f, 1.0f);
    glEnable(GL_COLOR_MATERIAL);

    ball_mesh(t);

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
}

void ball_mesh(float t) {
    // Upper and lower edges pulse out of step, so the bands never meet.
    const float upper_pulse = std::sin(t);
    const float lower_pulse = std::sin(t + 1.0f);

    // Round at any size: 16 segments around and 8 bands down (half a circle) at 480 lines; above,
    // each band as many segments around as its widest row needs and its fill cut into as many
    // strips down as its profile needs (fewer where the pulses draw it in, the strips being
    // most of what the ball costs to fill), its outlines where they are. The ball has radius
    // 1; the greetings set it 4 units from the eye, its own nearer side and the snare's nudge
    // bring it to 2.9, and the view's widening off its centre to about 2.8.
    constexpr float distance = 2.8f;
    const float pixels = camera_pixels(1.0f, distance);
    glLineWidth(2.0f);
    for (int i = 0; i < 8; ++i) {
        const float fi = static_cast<float>(i);
        const float lower = fi * pi / 8.0f - pi / 2.0f;
        const float upper = (fi + 1.0f) * pi / 8.0f - pi / 2.0f;
        // The pulses scale the band's rows, so none is wider than its widest edge at the
        // larger pulse.
        const float widest = std::max(std::cos(lower), std::cos(upper)) *
                             std::max(std::abs(lower_pulse), std::abs(upper_pulse));
        const int half = (camera_circle_segments(widest, distance, 16) + 1) / 2;
        const int around = 2 * half;
        const float f_half = static_cast<float>(half), f_around = static_cast<float>(around);
        const int strips = band_strips(lower, upper, lower_pulse, upper_pulse, pixels);
        for (int j = 0; j <= around; ++j) {
            const float m = static_cast<float>(j) * pi / f_half;
            cos_around[j] = std::cos(m);
            sin_around[j] = std::sin(m);
        }
        // Row k of the band's strips, from its lower edge (0) to its upper one (strips).
        for (int k = 0; k <= strips; ++k) {
            const float f = static_cast<float>(k) / static_cast<float>(strips);
            const float phi = k == 0 ? lower : k == strips ? upper : lower + (upper - lower) * f;
            const float pulse = k == 0        ? lower_pulse
                                : k == strips ? upper_pulse
                                              : lower_pulse + (upper_pulse - lower_pulse) * f;
            const float tex = k == 0        ? fi / 8.0f
                              : k == strips ? (fi + 1.0f) / 8.0f
                                            : (fi + f) / 8.0f;
            const float cos_phi = std::cos(phi), sin_phi = std::sin(phi);
            for (int j = 0; j <= around; ++j) {
                const float s = static_cast<float>(j) / f_around;
                band_rows[k][j] =
                    ball_edge(cos_phi, sin_phi, cos_around[j], sin_around[j], pulse, s, tex);
            }
        }
        const auto row_point = [](int k, int j) { return band_rows[k][j]; };

        glColor3f(1.0f, 1.0f, 1.0f);
        // Fills are pushed back so that the outlines in front win the depth test.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
        for (int k = strips; k > 0; --k) {
            glBegin(GL_QUAD_STRIP);
            for (int j = 0; j <= around; ++j) {
                ball_vertex(row_point(k, j));
                ball_vertex(row_point(k - 1, j));
            }
            glEnd();
        }

        glColor3f(0.0f, 0.0f, 0.0f);
        for (int k : {strips, 0}) {
            glBegin(GL_LINE_STRIP);
            for (int j = 0; j <= around; ++j) ball_vertex(row_point(k, j));
            glEnd();
        }
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    glLineWidth(1.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void draw_shards(float t, float brightness) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glTranslatef(0.0f, 0.0f, -2.0f);
    tumble(t);
    glLineWidth(3.0f);

    // About 100 radians a step scatters consecutive shards; the slow drift moves them.
    const float rate = 100.0f + 0.002f * t;
    const float b = brightness;
    for (int i = 0; i < 128; ++i) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);

        const float fi = static_cast<float>(i);
        const float size = 0.0109375f * fi;
        const float phase = rate * (fi + 1.0f);
        // The multiples of the phase are rounded to single precision before the offset.
        const double p3 = 3.0f * phase, p5 = 5.0f * phase, p7 = 7.0f * phase;
        const float p1[3] = {size * static_cast<float>(std::sin(p5)),
                             size * static_cast<float>(std::cos(p7)),
                             size * static_cast<float>(std::cos(p3) * std::sin(p3))};
        const float p2[3] = {size * static_cast<float>(std::sin(p5 + 0.3)),
                             size * static_cast<float>(std::cos(p7 + 0.3)),
                             size * static_cast<float>(std::cos(p3 + 0.3) * std::sin(p3 + 0.3))};
        const float p0[3] = {0.4f * p1[0], 0.4f * p1[1], 0.4f * p1[2]};

        glColor3f(b, b * fi / 128.0f, 0.2f * b);
        glBegin(GL_TRIANGLES);
        glVertex3fv(p0);
        glVertex3fv(p1);
        glVertex3fv(p2);
        glEnd();

        glColor3f(0.5f * b, b * fi / 256.0f, 0.2f * b);
        glBegin(GL_LINE_STRIP);
        glVertex3fv(p0);
        glVertex3fv(p1);
        glVertex3fv(p2);
        glVertex3fv(p0);
        glEnd();

        glDisable(GL_POLYGON_OFFSET_FILL);
    }

    glLineWidth(1.0f);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
}

void draw_iris(float r) {
    // Negative and NaN radii close the iris completely.
    const float inner = r >= 0.0f ? r : 0.0f;
    const float outer = inner + 5.0f;

    // No matrix mode of its own: the caller has the model-view selected.
    glPushMatrix();
    glColor3f(0.0f, 0.0f, 0.0f);
    glBegin(GL_TRIANGLE_STRIP);
    // 65 pairs; the ring overlaps itself a little so that no seam shows.
    for (float a = 0.0f; a < 6.483185307179586; a = static_cast<float>(a + 0.1)) {
        glVertex2f(inner * std::sin(a), inner * std::cos(a));
        glVertex2f(outer * std::sin(a), outer * std::cos(a));
    }
    glEnd();
    glColor3f(1.0f, 1.0f, 1.0f);
    glPopMatrix();
}
