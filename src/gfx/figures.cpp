#include "gfx/figures.h"

#include <GL/gl.h>

#include <cmath>
#include <numbers>

#include "gfx/camera.h"

// Every figure is drawn in five passes over all of its bands: front faces, first walls,
// second walls, then the two outlines. The outlines ignore depth, so they are never hidden.

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr double two_pi = 2.0 * std::numbers::pi;

constexpr int pass_count = 5;
constexpr int first_outline_pass = 3;

struct point {
    float x;
    float y;
};

// On a circle: angle 0 points up the y axis and grows clockwise.
point on_circle(float radius, float angle) {
    return {radius * std::sin(angle), radius * std::cos(angle)};
}

void vertex(point p, float z) {
    glVertex3f(p.x, p.y, z);
}

void begin_outline_pass() {
    glDisable(GL_DEPTH_TEST);
    glLineWidth(2.0f);
    glColor3f(0.0f, 0.0f, 0.0f);
}

// How a figure orders a band sample's vertices: which way the first wall runs along edge A,
// and which edge the first outline follows.
struct pass_order {
    bool wall_a_front_first; // pass 1: A at the front, then at the back (else back first)
    bool outline_a_first;    // pass 3 along A and pass 4 along B (else B, then A)
};

// The ring tube, spiral and star rings: the walls from back to front, the outlines along B,
// then A.
constexpr pass_order usual_order{.wall_a_front_first = false, .outline_a_first = false};
// The swirl: the first wall from front to back, the outlines along A, then B.
constexpr pass_order swirl_order{.wall_a_front_first = true, .outline_a_first = true};

// One sample of a band in the figure's pass order: the front face from edge A to edge B, the
// wall along A, the wall along B from back to front, and the two outlines at the front.
void band_sample(int pass, pass_order order, point edge_a, point edge_b, float front, float back) {
    switch (pass) {
    case 0:
        vertex(edge_a, front);
        vertex(edge_b, front);
        break;
    case 1:
        vertex(edge_a, order.wall_a_front_first ? front : back);
        vertex(edge_a, order.wall_a_front_first ? back : front);
        break;
    case 2:
        vertex(edge_b, back);
        vertex(edge_b, front);
        break;
    case 3:
        vertex(order.outline_a_first ? edge_a : edge_b, front);
        break;
    default:
        vertex(order.outline_a_first ? edge_b : edge_a, front);
        break;
    }
}

GLenum pass_primitive(int pass) {
    return pass < first_outline_pass ? GL_TRIANGLE_STRIP : GL_LINE_STRIP;
}

} // namespace

void draw_ring_tube(float t) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -0.7f);
    glRotatef(20.0f * std::sin(t), 0.0f, 1.0f, 0.0f);
    glRotatef(std::cos(2.0f * t), 1.0f, 0.0f, 0.0f);
    glRotatef(120.0f * std::sin(0.2f * t), 0.0f, 0.0f, 1.0f);

    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);

    constexpr float front = 0.2f;
    constexpr float back = -0.2f;
    // Round at any size: the swirl sets the tube 5.7 units from the eye and the outlines lie
    // 0.2 in front of it. A ring's centre is up to 1.6 off the tube's axis, and the tilt of up
    // to 21 degrees brings its nearest point 0.36 of that and of its radius nearer; the view's
    // widening towards its edges enlarges it about as much again as 0.14 more.
    constexpr int ring_count = 11;
    constexpr float tube_distance = 5.7f;
    int segments[ring_count];
    for (int i = 0; i < ring_count; ++i) {
        const float outer = 0.44f * static_cast<float>(i) + 0.2f;
        segments[i] =
            camera_circle_segments(outer, tube_distance - 0.2f - 0.5f * (outer + 1.6f), 30);
    }
    for (int pass = 0; pass < pass_count; ++pass) {
        if (pass >= first_outline_pass) begin_outline_pass();
        for (int i = 0; i < ring_count; ++i) {
            const float fi = static_cast<float>(i);
            const float b = 0.44f * fi;
            const float p = 0.5f * fi + 4.0f * t;
            const float cx = 0.43f * std::cos(p) + 0.15f * fi - 0.6f;
            const float cy = 0.43f * std::sin(p) - 0.6f;
            if (pass == 0) glColor3f(0.1f * fi, 1.0f - 0.1f * fi, 0.0f);
            if (pass == 1 || pass == 2) glColor3f(1.0f - 0.1f * fi, 0.0f, 0.6f);
            glBegin(pass_primitive(pass));
            const int n = segments[i];
            for (int k = 0; k <= n; ++k) {
                const float a = static_cast<float>(k) * 2.0f * pi / static_cast<float>(n);
                const point inner = on_circle(b, a);
                const point outer = on_circle(b + 0.2f, a);
                // The outer circle is shifted right, so the band is wide on its right side.
                const point edge_a{cx + inner.x, cy + inner.y};
                const point edge_b{cx + 0.15f + outer.x, cy + outer.y};
                band_sample(pass, usual_order, edge_a, edge_b, front, back);
            }
            glEnd();
        }
    }

    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
}

void draw_spiral(float t) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -3.0f);
    glRotatef(-240.0f * t, 0.0f, 0.0f, 1.0f);
    glRotatef(10.0f * std::sin(2.0f * t), 0.0f, 1.0f, 0.0f);

    glEnable(GL_DEPTH_TEST);

    constexpr float front = 0.0f;
    constexpr float back = -0.6f;
    // The winding tightens and loosens with time.
    const float winding = 5.0f + 3.0f * std::sin(1.1f * t);
    for (int pass = 0; pass < pass_count; ++pass) {
        if (pass >= first_outline_pass) begin_outline_pass();
        glBegin(pass_primitive(pass));
        for (int k = 0; k <= 171; ++k) {
            const float e = 0.7f * static_cast<float>(k);
            const float q = e / winding;
            const float r = e / 30.0f;
            const point edge_a = on_circle(r, q);
            const point edge_b = on_circle(r + 0.3f, q + 0.2f);
            if (pass == 0) {
                glColor3f(0.5f + 0.5f * std::sin(2.0f * t), 1.0f - 0.005f * e,
                          0.5f + 0.5f * std::sin(2.0f * e - 10.0f * t));
            } else if (pass < first_outline_pass) {
                glColor3f(0.3f + 0.3f * std::sin(2.0f * t), 0.5f - e / 300.0f,
                          0.2f + 0.2f * std::sin(2.0f * e - 10.0f * t));
            } else {
                glColor3f(0.0f, 0.0f, 0.0f);
            }
            band_sample(pass, usual_order, edge_a, edge_b, front, back);
        }
        glEnd();
    }

    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
}

void draw_star_rings(float t, int rings, int spin) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -26.0f);
    if (spin) {
        glRotatef(80.0f * t, 0.0f, 0.0f, 1.0f);
        glRotatef(10.0f * std::sin(2.0f * t), 0.0f, 1.0f, 0.0f);
    }

    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);

    constexpr float front = 6.0f;
    constexpr float back = 0.0f;
    for (int pass = 0; pass < pass_count; ++pass) {
        if (pass >= first_outline_pass) begin_outline_pass();
        float base = 0.7f;
        for (int ring = 1; ring <= rings; ++ring) {
            glPushMatrix();
            // The rings rock out of step with each other.
            if (spin) {
                glRotatef(17.0f * std::sin(static_cast<float>(ring) - 5.0f * t), 0.0f, 1.0f, 0.0f);
            }
            glBegin(pass_primitive(pass));
            for (int n = 0; n <= 10; ++n) {
                const float a = static_cast<float>(n + 1) * pi / 5.0f;
                // Odd samples are the star's tips.
                const bool tip = (n % 2) != 0;
                const float inner = tip ? base : base / 2.0f;
                const float width = tip ? base / 2.0f + 2.0f : base / 4.0f + 1.0f;
                const point edge_a = on_circle(inner, a);
                const point edge_b = on_circle(inner + width, a);
                if (pass == 0) {
                    glColor3f(0.3f + 0.3f * std::sin(base), 0.5f + 0.5f * std::sin(t),
                              0.7f + std::sin(a + t));
                } else if (pass < first_outline_pass) {
                    glColor3f(0.6f, 0.2f + 0.2f * std::sin(a / pi), 1.0f - std::sin(t + a / pi));
                }
                band_sample(pass, usual_order, edge_a, edge_b, front, back);
            }
            glEnd();
            glPopMatrix();
            base = 1.5f * base + 4.0f;
        }
    }

    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
}

void draw_star_grid(float t, int n, int rings) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    const float fn = static_cast<float>(n);
    // Cells 7 by 6 units, centred on the origin.
    glTranslatef(3.5f - 3.5f * fn, 3.0f - 3.0f * fn, 0.0f);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            glPushMatrix();
            // Cells on one anti-diagonal run in step.
            draw_star_rings(t + 0.1f * static_cast<float>(row + column), rings, 1);
            glPopMatrix();
            glTranslatef(7.0f, 0.0f, 0.0f);
        }
        glTranslatef(-7.0f * fn, 6.0f, 0.0f);
    }
    glPopMatrix();
}

void draw_swirl(float t, int arms, float width) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -2.0f);
    glLineWidth(2.0f);
    glRotatef(20.0f * std::sin(t), 0.0f, 1.0f, 0.0f);
    glShadeModel(GL_SMOOTH);

    // No arms for a count below 1 (a negative count would never reach the full circle).
    const double spacing = arms > 0 ? two_pi / arms : 0.0;
    const float arm_width = static_cast<float>(width * spacing);
    constexpr float front = 0.0f;
    constexpr float back = -0.5f;
    for (int pass = 0; pass < pass_count; ++pass) {
        for (int j = 0; arms > 0; ++j) {
            const double start = j * spacing;
            if (!(start < two_pi - 0.1)) break;
            const float s = static_cast<float>(start);
            if (pass < first_outline_pass) {
                glColor3f(1.0f, 1.0f, 1.0f);
                glEnable(GL_DEPTH_TEST);
            } else {
                glColor3f(0.0f, 0.0f, 0.0f);
                glDisable(GL_DEPTH_TEST);
            }
            glBegin(pass_primitive(pass));
            for (int k = 0; k < 40; ++k) {
                const float d = 0.1f * static_cast<float>(k);
                // The arms bend and wave with time.
                const float q = s + std::sin(d + 2.0f * t) + 0.2f * std::sin(2.1f * d - 0.5f * t);
                const point edge_a = on_circle(d, q);
                const point edge_b = on_circle(d, q + arm_width);
                if (pass == 0) {
                    glColor3f(0.4f + 0.4f * std::sin(5.0f * d + s - 5.0f * t),
                              0.7f + 0.2f * std::sin(s + t), 0.5f + 0.5f * std::sin(s + t));
                } else if (pass < first_outline_pass) {
                    glColor3f(0.5f + 0.5f * std::sin(5.0f * d + s + 5.0f * t),
                              0.4f + 0.2f * std::sin(s - t), 0.2f + 0.2f * std::sin(s + t));
                }
                band_sample(pass, swirl_order, edge_a, edge_b, front, back);
            }
            glEnd();
        }
    }

    glPopMatrix();
}
