// Every vertex of each figure, as the GL's feedback mode reports it, against the figure's
// shape, transform and colours worked out here. An orthographic camera maps eye space
// linearly onto the window, so the feedback converts back to eye coordinates exactly.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "gfx/figures.h"
#include "gfx/images.h"
#include "gfx/model_matrix.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx_support.h"

namespace {

constexpr double pi = std::numbers::pi;
// The fixture's projection and from_window both use this value and must agree, or the converted
// coordinates would be scaled wrongly.
constexpr double view = 100.0; // the orthographic box: -view to view on every axis

// Used for both sides of the comparison: from_window fills it from the feedback,
// expected_figure::point from the formulas in the tests.
struct vertex {
    point3 eye;
    double r, g, b;
    double s = 0, t = 0;
};

// What a figure should send: its primitives in drawing order, in eye coordinates.
class expected_figure {
  public:
    enum kind_t { triangle_strip, line_strip, quad_strip, quads, triangles };

    // Takes effect for the points that follow, as in the GL: point transforms at once, so a later
    // change of matrix leaves earlier points alone.
    void matrix(const mat4& m) { current = m; }
    const mat4& matrix() const { return current; }
    // The GL clamps colours before the feedback reports them, so the expected ones are clamped
    // too. The star rings need it: their blue of 0.7 + sin(a + t) can reach 1.7 or fall below
    // zero.
    void colour(double r, double g, double b) { rgb = {clamp(r), clamp(g), clamp(b)}; }
    void texcoord(double s, double t) { st = {s, t}; }
    // Starts a new primitive, which lasts until the next begin. Matrix, colour and texture
    // coordinate carry over from one primitive to the next.
    void begin(kind_t kind) { primitives.push_back({kind, {}}); }
    // Needs a begin before it, since the point is added to the last primitive. It also stores the
    // colour and texture coordinate current at this moment, so both must be set first.
    void point(double x, double y, double z) {
        primitives.back().vertices.push_back(
            {apply(current, {x, y, z}), rgb[0], rgb[1], rgb[2], st[0], st[1]});
    }

    // The primitives as the feedback splits them: triangles, quads and line segments, with
    // the vertices of a filled piece in any order.
    struct piece {
        bool filled;
        std::vector<vertex> vertices;
    };
    std::vector<piece> pieces() const {
        std::vector<piece> out;
        for (const primitive& p : primitives) {
            const auto& v = p.vertices;
            switch (p.kind) {
            case triangle_strip:
                // Each point after the second completes a triangle, so 62 points give 60. Adding
                // to k instead of subtracting from the size keeps the unsigned arithmetic right
                // for strips of fewer than three points.
                for (std::size_t k = 0; k + 2 < v.size(); ++k)
                    out.push_back({true, {v[k], v[k + 1], v[k + 2]}});
                break;
            case line_strip:
                for (std::size_t k = 0; k + 1 < v.size(); ++k)
                    out.push_back({false, {v[k], v[k + 1]}});
                break;
            case quad_strip:
                // A quad strip sends its points in pairs across the strip. Swapping the last two
                // turns the zigzag into a walk round the quad's edge, and the step of 2 makes
                // neighbours share a pair: 34 points give 16 quads.
                for (std::size_t k = 0; k + 3 < v.size(); k += 2)
                    out.push_back({true, {v[k], v[k + 1], v[k + 3], v[k + 2]}});
                break;
            case quads:
                // Independent quads share no points; a remainder of fewer than four would be
                // dropped.
                for (std::size_t k = 0; k + 3 < v.size(); k += 4)
                    out.push_back({true, {v[k], v[k + 1], v[k + 2], v[k + 3]}});
                break;
            case triangles:
                for (std::size_t k = 0; k + 2 < v.size(); k += 3)
                    out.push_back({true, {v[k], v[k + 1], v[k + 2]}});
                break;
            }
        }
        return out;
    }

  private:
    static double clamp(double c) { return std::clamp(c, 0.0, 1.0); }
    struct primitive {
        kind_t kind;
        std::vector<vertex> vertices;
    };
    std::vector<primitive> primitives;
    mat4 current = identity_matrix;
    std::array<double, 3> rgb{1, 1, 1};
    std::array<double, 2> st{0, 0};
};

struct tolerance {
    // In eye units, where the whole view is 200 wide.
    double position = 1e-3;
    double colour = 2e-3;
    // Also decides whether the capture asks the GL for texture coordinates.
    bool texture = false;
    // Polygon offset moves the fills' window depth; their outlines carry the true one.
    bool fill_depth = true;
};

// Undoes the viewport and the orthographic projection. A point in the middle of the window at
// depth 0.5 comes back as the origin; the right edge gives x = 100, and depth 0 gives z = 100, the
// near side. This holds for a viewport that covers the whole offscreen surface.
vertex from_window(const feedback_vertex& v) {
    return {{(v.x / (offscreen_width / 2.0) - 1.0) * view,
             (v.y / (offscreen_height / 2.0) - 1.0) * view, -(2.0 * v.z - 1.0) * view},
            v.r,
            v.g,
            v.b,
            v.s,
            v.t};
}

// Depth and texture coordinates count only when the tolerance asks for them; x, y and colour are
// compared in all cases.
bool same(const vertex& got, const vertex& want, const tolerance& tol) {
    auto near = [](double a, double b, double d) { return std::abs(a - b) <= d; };
    return near(got.eye.x, want.eye.x, tol.position) && near(got.eye.y, want.eye.y, tol.position) &&
           (!tol.fill_depth || near(got.eye.z, want.eye.z, tol.position)) &&
           near(got.r, want.r, tol.colour) && near(got.g, want.g, tol.colour) &&
           near(got.b, want.b, tol.colour) &&
           (!tol.texture || (near(got.s, want.s, 1e-5) && near(got.t, want.t, 1e-5)));
}

std::string describe(const std::vector<vertex>& vertices) {
    std::ostringstream out;
    for (const vertex& v : vertices)
        out << "\n    (" << v.eye.x << ", " << v.eye.y << ", " << v.eye.z << ") rgb " << v.r << " "
            << v.g << " " << v.b << " st " << v.s << " " << v.t;
    return out.str();
}

// A quad that came back as two triangles: each corner of the triangles is a corner of the
// quad, and together they use all four.
bool matches_split_quad(const std::vector<vertex>& first, const std::vector<vertex>& second,
                        const expected_figure::piece& want, const tolerance& tol) {
    if (first.size() != 3 || second.size() != 3) return false;
    std::array<bool, 4> used{};
    for (const auto* triangle : {&first, &second}) {
        for (const vertex& v : *triangle) {
            bool found = false;
            for (std::size_t k = 0; k < 4; ++k) {
                // The loop goes on after a match, so a vertex marks all the corners it coincides
                // with. A quad with two corners in one place can then still have all four marked.
                if (same(v, want.vertices[k], tol)) found = used[k] = true;
            }
            if (!found) return false;
        }
    }
    // Rejects two triangles that cover the same half of the quad and leave a corner out.
    return std::all_of(used.begin(), used.end(), [](bool u) { return u; });
}

// A filled piece matches in any vertex order (the GL may start a strip's odd triangles on
// another corner); a line segment runs the way it was drawn.
bool matches(const std::vector<vertex>& got, const expected_figure::piece& want,
             const tolerance& tol) {
    if (got.size() != want.vertices.size()) return false;
    std::vector<std::size_t> order(got.size());
    // next_permutation reaches all orders only from the sorted one, so the indices start
    // ascending. That makes up to 6 tries for a triangle and 24 for a quad; a line segment leaves
    // the loop after the first.
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    do {
        bool all = true;
        for (std::size_t k = 0; all && k < order.size(); ++k)
            all = same(got[order[k]], want.vertices[k], tol);
        if (all) return true;
    } while (want.filled && std::next_permutation(order.begin(), order.end()));
    return false;
}

// Puts the figures under a projection without perspective and gives the tests one comparison,
// expect_feedback, between what was drawn and an expected_figure.
class Geometry : public gl_test {
  protected:
    void SetUp() override {
        // The base goes first, so that the projection set below replaces whatever it leaves
        // behind.
        gl_test::SetUp();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-view, view, -view, view, -view, view);
        // The figures multiply their transforms onto the modelview matrix, so it has to be the
        // selected one and start as the identity; otherwise the expected matrices would lack a
        // factor.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    // Draws under the caller's matrix and compares piece by piece, in drawing order.
    void expect_feedback(const std::function<void()>& draw, const expected_figure& want,
                         tolerance tol = {}) {
        // The capture is drawn once; items keeps the kind of each piece, and got, at the same
        // index, its vertices in eye coordinates.
        const auto items = capture_feedback(draw, tol.texture);
        // Quads may come back as two triangles each.
        std::vector<std::vector<vertex>> got;
        for (const feedback_item& item : items) {
            std::vector<vertex> v;
            for (const feedback_vertex& f : item.vertices) v.push_back(from_window(f));
            got.push_back(std::move(v));
        }
        const auto pieces = want.pieces();
        // Two positions advance through the lists: p through the expected pieces and n through the
        // drawn ones. n moves by two when a quad came back as two triangles.
        std::size_t n = 0;
        int failures = 0;
        // Five failures end the comparison, as a wrong transform would otherwise report almost the
        // whole figure.
        for (std::size_t p = 0; p < pieces.size() && failures < 5; ++p) {
            ASSERT_LT(n, got.size()) << "fewer pieces drawn than expected";
            const bool filled = items[n].kind == feedback_item::polygon;
            tolerance piece_tol = tol;
            // Outline segments have their depth checked even when the caller turns it off for
            // fills, so the figure's true depth is still tested.
            piece_tol.fill_depth = tol.fill_depth || !filled;
            bool ok = filled == pieces[p].filled && matches(got[n], pieces[p], piece_tol);
            // A failed direct match gets a second chance only for an expected quad, and only if
            // the next drawn piece exists and is filled as well.
            if (!ok && filled && pieces[p].vertices.size() == 4 && n + 1 < got.size() &&
                items[n + 1].kind == feedback_item::polygon &&
                matches_split_quad(got[n], got[n + 1], pieces[p], piece_tol)) {
                ok = true;
                ++n;
            }
            if (!ok) {
                ++failures;
                ADD_FAILURE() << "piece " << p << "\n  drawn:" << describe(got[n])
                              << "\n  expected:" << describe(pieces[p].vertices);
            }
            ++n;
        }
        // After failures the loop may have stopped early, and n would then say nothing about
        // surplus pieces.
        if (failures == 0) {
            EXPECT_EQ(n, got.size()) << "more pieces drawn than expected";
        }
    }
};

// The outline passes 3 and 4, black, over every band.
constexpr int outline_passes = 3;

// --- the outlined figures -------------------------------------------------------------------

TEST_F(Geometry, ring_tube) {
    for (double t : {0.4, -2.3}) {
        SCOPED_TRACE(t);
        expected_figure want;
        // The matrices multiply as GL calls do, so the rightmost rotation, about z, acts on the
        // points first and the translation last.
        const mat4 m = translation(0, 0, -0.7) * rotation(20 * std::sin(t), 0, 1, 0) *
                       rotation(std::cos(2 * t), 1, 0, 0) *
                       rotation(120 * std::sin(0.2 * t), 0, 0, 1);
        want.matrix(m);
        // Passes are the outer loop because the pieces are compared in drawing order: all rings
        // get their front face, then the two walls, then the two outlines.
        for (int pass = 0; pass < 5; ++pass) {
            for (int i = 0; i <= 10; ++i) {
                // b is the radius of edge A and grows from 0 to 4.4. Ring 0 therefore has edge A
                // shrunk to a single point, and its flat triangles and zero-length segments are
                // still expected.
                const double b = 0.44 * i, p = 0.5 * i + 4 * t;
                const double cx = 0.43 * std::cos(p) + 0.15 * i - 0.6;
                const double cy = 0.43 * std::sin(p) - 0.6;
                if (pass == 0) want.colour(0.1 * i, 1 - 0.1 * i, 0);
                if (pass == 1 || pass == 2) want.colour(1 - 0.1 * i, 0, 0.6);
                if (pass >= outline_passes) want.colour(0, 0, 0);
                want.begin(pass < outline_passes ? expected_figure::triangle_strip
                                                 : expected_figure::line_strip);
                // 31 samples for 30 steps: the last repeats the first angle a full turn later and
                // closes the ring.
                for (int k = 0; k <= 30; ++k) {
                    const double a = k * 2 * pi / 30;
                    const double ax = cx + b * std::sin(a), ay = cy + b * std::cos(a);
                    // Edge B is 0.2 larger in radius but its centre is 0.15 further right, so the
                    // band is uneven: 0.35 wide on the right and 0.05 on the left.
                    const double bx = cx + 0.15 + (b + 0.2) * std::sin(a);
                    const double by = cy + (b + 0.2) * std::cos(a);
                    switch (pass) {
                    case 0:
                        want.point(ax, ay, 0.2), want.point(bx, by, 0.2);
                        break;
                    case 1:
                        want.point(ax, ay, -0.2), want.point(ax, ay, 0.2);
                        break;
                    case 2:
                        want.point(bx, by, -0.2), want.point(bx, by, 0.2);
                        break;
                    case 3:
                        // Edge B is outlined before edge A. A segment must match in place and
                        // direction, so exchanging these two passes would fail.
                        want.point(bx, by, 0.2);
                        break;
                    default:
                        want.point(ax, ay, 0.2);
                        break;
                    }
                }
            }
        }
        expect_feedback([t] { draw_ring_tube(static_cast<float>(t)); }, want);
    }
}

TEST_F(Geometry, spiral) {
    for (double t : {0.785, -1.9}) {
        SCOPED_TRACE(t);
        expected_figure want;
        want.matrix(translation(0, 0, -3) * rotation(-240 * t, 0, 0, 1) *
                    rotation(10 * std::sin(2 * t), 0, 1, 0));
        for (int pass = 0; pass < 5; ++pass) {
            want.begin(pass < outline_passes ? expected_figure::triangle_strip
                                             : expected_figure::line_strip);
            for (int k = 0; k <= 171; ++k) {
                const double e = 0.7 * k;
                // The divisor stays between 2 and 8 whatever t is, so it cannot reach zero; it
                // sets how tightly the spiral winds. The radius r ends at 119.7 / 30 = 3.99.
                const double q = e / (5 + 3 * std::sin(1.1 * t)), r = e / 30;
                const double ax = r * std::sin(q), ay = r * std::cos(q);
                // Edge B lies 0.3 further out and 0.2 radians ahead of edge A, so the spiral
                // starts with a real width although edge A begins at the centre.
                const double bx = (r + 0.3) * std::sin(q + 0.2), by = (r + 0.3) * std::cos(q + 0.2);
                // The colour changes along the band, so it is set for each sample and not once per
                // strip. Both walls use the second formula, which figures_test.cpp relies on when
                // it compares them.
                if (pass == 0)
                    want.colour(0.5 + 0.5 * std::sin(2 * t), 1 - 0.005 * e,
                                0.5 + 0.5 * std::sin(2 * e - 10 * t));
                else if (pass < outline_passes)
                    want.colour(0.3 + 0.3 * std::sin(2 * t), 0.5 - e / 300,
                                0.2 + 0.2 * std::sin(2 * e - 10 * t));
                else
                    want.colour(0, 0, 0);
                switch (pass) {
                case 0:
                    want.point(ax, ay, 0), want.point(bx, by, 0);
                    break;
                case 1:
                    want.point(ax, ay, -0.6), want.point(ax, ay, 0);
                    break;
                // The second wall, which this program draws, along edge B.
                case 2:
                    want.point(bx, by, -0.6), want.point(bx, by, 0);
                    break;
                case 3:
                    want.point(bx, by, 0);
                    break;
                default:
                    want.point(ax, ay, 0);
                    break;
                }
            }
        }
        expect_feedback([t] { draw_spiral(static_cast<float>(t)); }, want);
    }
}

// Adds one star figure to want, placed by base, so that the grid can call it once per cell and
// gather all cells in a single expectation.
void expect_star_rings(expected_figure& want, const mat4& base, double t, int rings, bool spin) {
    mat4 figure = base * translation(0, 0, -26);
    if (spin) figure = figure * rotation(80 * t, 0, 0, 1) * rotation(10 * std::sin(2 * t), 0, 1, 0);
    for (int pass = 0; pass < 5; ++pass) {
        // The size starts again in every pass, because a pass goes over all the rings before the
        // next one begins.
        double big = 0.7;
        for (int k = 1; k <= rings; ++k) {
            // Built from figure afresh for each ring, so one ring's sway does not carry over to
            // the next. k counts from 1 and is part of the angle, so numbering from 0 would change
            // the motion.
            want.matrix(spin ? figure * rotation(17 * std::sin(k - 5 * t), 0, 1, 0) : figure);
            want.begin(pass < outline_passes ? expected_figure::triangle_strip
                                             : expected_figure::line_strip);
            // Eleven samples 36 degrees apart, starting at 36; the last falls on the first again
            // and closes the star.
            for (int n = 0; n <= 10; ++n) {
                const double a = (n + 1) * pi / 5;
                const bool tip = n % 2 == 1;
                // Even samples are the notches at half the size of the tips. With big = 0.7 a tip
                // runs from 0.7 to 3.05 and a notch from 0.35 to 1.525.
                const double inner = tip ? big : big / 2, width = tip ? big / 2 + 2 : big / 4 + 1;
                const double ax = inner * std::sin(a), ay = inner * std::cos(a);
                const double bx = (inner + width) * std::sin(a), by = (inner + width) * std::cos(a);
                if (pass == 0)
                    want.colour(0.3 + 0.3 * std::sin(big), 0.5 + 0.5 * std::sin(t),
                                0.7 + std::sin(a + t));
                else if (pass < outline_passes)
                    want.colour(0.6, 0.2 + 0.2 * std::sin(a / pi), 1 - std::sin(t + a / pi));
                else
                    want.colour(0, 0, 0);
                switch (pass) {
                case 0:
                    want.point(ax, ay, 6), want.point(bx, by, 6);
                    break;
                case 1:
                    want.point(ax, ay, 0), want.point(ax, ay, 6);
                    break;
                case 2:
                    want.point(bx, by, 0), want.point(bx, by, 6);
                    break;
                case 3:
                    want.point(bx, by, 6);
                    break;
                default:
                    want.point(ax, ay, 6);
                    break;
                }
            }
            // Sizes go 0.7, 5.05, 11.575. A ring's tips reach out to 1.5 * big + 2, so the next
            // ring starts 2 units beyond them.
            big = 1.5 * big + 4;
        }
    }
}

TEST_F(Geometry, star_rings) {
    struct {
        double t;
        int rings;
        bool spin;
    } const cases[] = {{0.3, 3, true}, {2.9, 2, false}, {-1.1, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        expected_figure want;
        expect_star_rings(want, identity_matrix, c.t, c.rings, c.spin);
        expect_feedback([&] { draw_star_rings(static_cast<float>(c.t), c.rings, c.spin); }, want);
    }
}

TEST_F(Geometry, star_grid) {
    // Cells 7 by 6 units about the origin, each a spinning figure 0.1 s later per step.
    constexpr int n = 2;
    const double t = 0.8;
    expected_figure want;
    // Rows are the outer loop, so cells follow at times 0.8, 0.9, 0.9 and 1.0. With n = 2 the
    // columns stand at x = -3.5 and 3.5 and the rows at y = -3 and 3.
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
            expect_star_rings(want, translation(3.5 - 3.5 * n + 7 * column, 3 - 3 * n + 6 * row, 0),
                              t + 0.1 * (row + column), 1, true);
    expect_feedback([&] { draw_star_grid(static_cast<float>(t), n, 1); }, want);
}

TEST_F(Geometry, swirl) {
    struct {
        double t;
        int arms;
        double width;
    } const cases[] = {{0.3, 10, 0.2}, {-2.0, 3, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        expected_figure want;
        want.matrix(translation(0, 0, -2) * rotation(20 * std::sin(c.t), 0, 1, 0));
        // The angle between an arm's two edges, as a share of the room each arm has: width 0.5
        // with 3 arms is half of 120 degrees, about 1.047 radians.
        const double w = static_cast<float>(c.width * 2 * pi / c.arms);
        for (int pass = 0; pass < 5; ++pass) {
            for (int j = 0; j < c.arms; ++j) {
                const double s = j * 2 * pi / c.arms;
                // The fills replace this white at each sample, while the outline passes take
                // neither branch below and keep the black.
                want.colour(pass < outline_passes ? 1 : 0, pass < outline_passes ? 1 : 0,
                            pass < outline_passes ? 1 : 0);
                want.begin(pass < outline_passes ? expected_figure::triangle_strip
                                                 : expected_figure::line_strip);
                // 40 samples take d from 0 to 3.9. An arm is open, so no sample repeats the first;
                // at d = 0 both edges meet in the centre.
                for (int k = 0; k < 40; ++k) {
                    const double d = 0.1 * k;
                    const double q =
                        s + std::sin(d + 2 * c.t) + 0.2 * std::sin(2.1 * d - 0.5 * c.t);
                    const double ax = d * std::sin(q), ay = d * std::cos(q);
                    const double bx = d * std::sin(q + w), by = d * std::cos(q + w);
                    if (pass == 0)
                        want.colour(0.4 + 0.4 * std::sin(5 * d + s - 5 * c.t),
                                    0.7 + 0.2 * std::sin(s + c.t), 0.5 + 0.5 * std::sin(s + c.t));
                    else if (pass < outline_passes)
                        want.colour(0.5 + 0.5 * std::sin(5 * d + s + 5 * c.t),
                                    0.4 + 0.2 * std::sin(s - c.t), 0.2 + 0.2 * std::sin(s + c.t));
                    switch (pass) {
                    case 0:
                        want.point(ax, ay, 0), want.point(bx, by, 0);
                        break;
                    case 1:
                        // This wall goes front to back and the other back to front. The order
                        // decides which diagonal splits each step into triangles, so it has to
                        // follow the figure.
                        want.point(ax, ay, 0), want.point(ax, ay, -0.5);
                        break;
                    case 2:
                        want.point(bx, by, -0.5), want.point(bx, by, 0);
                        break;
                    case 3:
                        // Here edge A is outlined first, the reverse of the ring tube and the
                        // spiral.
                        want.point(ax, ay, 0);
                        break;
                    default:
                        want.point(bx, by, 0);
                        break;
                    }
                }
            }
        }
        expect_feedback(
            [&] { draw_swirl(static_cast<float>(c.t), c.arms, static_cast<float>(c.width)); },
            want);
    }
}

// --- ball, shards and panel -----------------------------------------------------------------

mat4 tumble(double t) {
    // The turn about x acts first and the one about y last. BallPicture::look undoes exactly these
    // angles in reverse order, so a change here has to be made there too.
    return rotation(35 * t, 0, 1, 0) * rotation(25 * t, 0, 0, 1) * rotation(55 * t, 1, 0, 0);
}

TEST_F(Geometry, ball) {
    for (double t : {1.0, 4.0}) {
        SCOPED_TRACE(t);
        expected_figure want;
        want.matrix(translation(0, 0, -1) * tumble(t));
        // Eight bands from the south pole to the north, 22.5 degrees of latitude each.
        for (int i = 0; i < 8; ++i) {
            const double lower = i * pi / 8 - pi / 2, upper = (i + 1) * pi / 8 - pi / 2;
            // The two edges of a band are scaled by different factors, sin(t) above and sin(t + 1)
            // below, while their heights are not scaled. Neighbouring bands therefore share a
            // latitude but not a radius, which leaves gaps between them.
            auto up = [&](int j) {
                const double m = j * pi / 8;
                want.texcoord(j / 16.0, (i + 1) / 8.0);
                want.point(std::cos(upper) * std::cos(m) * std::sin(t), std::sin(upper),
                           std::cos(upper) * std::sin(m) * std::sin(t));
            };
            auto down = [&](int j) {
                const double m = j * pi / 8;
                want.texcoord(j / 16.0, i / 8.0);
                want.point(std::cos(lower) * std::cos(m) * std::sin(t + 1), std::sin(lower),
                           std::cos(lower) * std::sin(m) * std::sin(t + 1));
            };
            want.colour(1, 1, 1);
            want.begin(expected_figure::quad_strip);
            // 17 pairs make 16 quads; the last pair is at the first longitude again but has
            // texture coordinate 1 instead of 0, so the picture closes without running backwards.
            for (int j = 0; j <= 16; ++j) up(j), down(j);
            want.colour(0, 0, 0);
            want.begin(expected_figure::line_strip);
            for (int j = 0; j <= 16; ++j) up(j);
            // A second begin, so that no segment joins the upper edge to the lower one.
            want.begin(expected_figure::line_strip);
            for (int j = 0; j <= 16; ++j) down(j);
        }
        // The fill's colour is the texture's business; the outlines stay black.
        expect_feedback([t] { draw_picture_ball(static_cast<float>(t)); }, want,
                        {.texture = true, .fill_depth = false});
    }
}

// The picture seen on the ball through the demo's camera, with the tumble undone so that the
// ball's own axes face the viewer: south pole down, longitude 0 to pi towards the viewer.
class BallPicture : public gl_test {
  protected:
    // A picture split in two colours, red and blue, across its rows or its columns.
    void wear(bool split_rows) {
        // Two flat colours tell which half of the picture a pixel shows, without knowing its exact
        // place.
        const auto rgb = make_rgb(16, 16, [&](int x, int y) {
            const bool first = split_rows ? y < 8 : x < 8;
            return first ? std::array<int, 3>{255, 0, 0} : std::array<int, 3>{0, 0, 255};
        });
        glGenTextures(1, &picture_textures[4]);
        glBindTexture(GL_TEXTURE_2D, picture_textures[4]);
        load_picture_texture(rgb.data(), 16, 16);
    }
    // Red and blue pixels on the upper and lower halves of the screen, with the ball turned
    // by `turn` degrees about its axis first.
    struct halves {
        int red_up = 0, blue_up = 0, red_down = 0, blue_down = 0;
    };
    halves look(double turn) {
        // Both band factors are positive at this time, sin(1) = 0.84 and sin(2) = 0.91. A negative
        // one would mirror the ball and turn the far side of the picture to the viewer.
        const double t = 1.0;
        draw_frame_begin();
        // The figure applies translation(0, 0, -1) and then tumble(t). The caller's matrix ends in
        // undo and the opposite translation, so these cancel and leave the ball 4 units away,
        // turned only by turn.
        const mat4 undo =
            rotation(-55 * t, 1, 0, 0) * rotation(-25 * t, 0, 0, 1) * rotation(-35 * t, 0, 1, 0);
        const mat4 caller =
            translation(0, 0, -4) * rotation(turn, 0, 1, 0) * undo * translation(0, 0, 1);
        glLoadMatrixd(caller.data());
        draw_picture_ball(static_cast<float>(t));
        read_frame();
        halves h;
        for (int y = 0; y < offscreen_height; ++y) {
            for (int x = 0; x < offscreen_width; ++x) {
                const rgba p = at(x, y);
                // The stronger colour must be more than twice the other, so black outlines and
                // blended pixels count for neither: red 150 with blue 90 is left out.
                const bool red = p.r > 100 && p.r > 2 * p.b, blue = p.b > 100 && p.b > 2 * p.r;
                // Rows near the equator may show either colour through the filter.
                if (y < offscreen_height / 2 - 10) h.red_up += red, h.blue_up += blue;
                if (y > offscreen_height / 2 + 10) h.red_down += red, h.blue_down += blue;
            }
        }
        return h;
    }
};

TEST_F(BallPicture, top_row_at_the_south_pole) {
    wear(true);
    const halves h = look(0);
    EXPECT_GT(h.red_down, 5000);
    EXPECT_GT(h.blue_up, 5000);
    // A fiftieth is allowed for stray pixels; a picture drawn upside down would exchange the
    // counts and fail here and above.
    EXPECT_LT(h.blue_down, h.red_down / 50);
    EXPECT_LT(h.red_up, h.blue_up / 50);
}

TEST_F(BallPicture, wraps_once_around) {
    // The left half of the picture faces the viewer, the right half the other way; only
    // slivers of the bands' insides show through the gaps between them.
    wear(false);
    const halves front = look(0);
    const int front_red = front.red_up + front.red_down;
    EXPECT_GT(front_red, 10000);
    EXPECT_LT(front.blue_up + front.blue_down, front_red / 50);
    // Half a turn about the ball's axis brings the other longitudes to the front, so the same
    // limits apply with the colours exchanged.
    const halves back = look(180);
    const int back_blue = back.blue_up + back.blue_down;
    EXPECT_GT(back_blue, 10000);
    EXPECT_LT(back.red_up + back.red_down, back_blue / 50);
}

TEST_F(Geometry, shards) {
    for (double t : {1.5, 37.0}) {
        SCOPED_TRACE(t);
        const double brightness = 0.8;
        expected_figure want;
        want.matrix(translation(0, 0, -2) * tumble(t));
        const float rate = 100.0f + 0.002f * static_cast<float>(t);
        for (int i = 0; i < 128; ++i) {
            // The shards spread outwards with their number, from 0 to about 1.39. Shard 0 has all
            // its corners at the origin, yet its triangle and outline are still expected.
            const float s = 0.0109375f * static_cast<float>(i);
            // The phase gets so large that float rounding shows. For the last shard p is about
            // 12800 and 7 * p about 89600, where neighbouring floats are 0.0078 apart; worked out
            // in double, the corners could miss by more than the tolerance.
            const float p = rate * static_cast<float>(i + 1);
            // The arguments in single precision, as the phase itself.
            const double p3 = 3.0f * p, p5 = 5.0f * p, p7 = 7.0f * p;
            const point3 p1{s * std::sin(p5), s * std::cos(p7), s * std::cos(p3) * std::sin(p3)};
            const point3 p2{s * std::sin(p5 + 0.3), s * std::cos(p7 + 0.3),
                            s * std::cos(p3 + 0.3) * std::sin(p3 + 0.3)};
            // The third corner lies on the line from the centre to p1, at 0.4 of the way.
            const point3 p0{0.4 * p1.x, 0.4 * p1.y, 0.4 * p1.z};
            const double b = brightness;
            // b is a double, so the division by 128 keeps its fraction and green rises evenly with
            // i. The outline below has half the red and half the green but the same blue.
            want.colour(b, b * i / 128, 0.2 * b);
            want.begin(expected_figure::triangles);
            for (const point3& c : {p0, p1, p2}) want.point(c.x, c.y, c.z);
            want.colour(0.5 * b, b * i / 256, 0.2 * b);
            want.begin(expected_figure::line_strip);
            // p0 comes again at the end, because a line strip does not close itself; that makes
            // three segments.
            for (const point3& c : {p0, p1, p2, p0}) want.point(c.x, c.y, c.z);
        }
        expect_feedback([&] { draw_shards(static_cast<float>(t), static_cast<float>(brightness)); },
                        want, {.position = 2e-3, .fill_depth = false});
    }
}

TEST_F(Geometry, panel_waves_travel_with_ripple) {
    // Columns sway and rows bob in waves that move with +3t; the ripple adds a diagonal one.
    for (double ripple : {0.0, 0.3}) {
        SCOPED_TRACE(ripple);
        // Ripple 0 makes k zero and removes the diagonal wave, leaving the plain one; 0.3 gives k
        // = 1.5, which sets both the strength and the phase of the ripple.
        const double t = 0.7, k = 5 * ripple;
        expected_figure want;
        // The panel's upper left corner. 16 columns of 0.28125 make 4.5 and 16 rows of 0.21875
        // make 3.5, so the still panel is centred on the axis.
        want.matrix(translation(-2.25, 1.75, -1));
        want.begin(expected_figure::quads);
        // A corner depends on nothing but its column and row, so quads that share one get the same
        // point and the waving panel has no cracks. Row 0 is at the top and has texture coordinate
        // 0.
        auto lattice = [&](int c, int r) {
            want.texcoord(c / 16.0, r / 16.0);
            want.point(0.28125 * c + 0.1 * std::sin(c + 3 * t) + 0.1 * k * std::sin(c + r + k),
                       -0.21875 * r + 0.1 * std::cos(r + 3 * t) + 0.1 * k * std::cos(c + r + k), 0);
        };
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                // The corners go round the quad's edge, as independent quads need. No colour is
                // set in this test, so the panel is expected in the initial white.
                lattice(c, r);
                lattice(c + 1, r);
                lattice(c + 1, r + 1);
                lattice(c, r + 1);
            }
        }
        expect_feedback([&] { draw_picture(static_cast<float>(t), 0, static_cast<float>(ripple)); },
                        want, {.texture = true});
    }
}

} // namespace
