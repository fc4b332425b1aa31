// What each drawing function leaves behind: the GL state its description lists, and nothing
// else. Every case starts from a state unlike the expected one, so that each listed change
// is seen to happen and every other setting is seen to survive.

#include <array>
#include <optional>

#include "gfx/figures.h"
#include "gfx/images.h"
#include "gfx/picture.h"
#include "gfx/props.h"
#include "gfx/text.h"
#include "gfx_support.h"

namespace {

// Runs a table of drawing calls twice, from two opposite starting states, and compares the GL
// state just before and just after each call. dirty() prepares the start and capture() reads it
// into a gl_state. The test then lays the settings named in the case's expected over that first
// snapshot and holds the second snapshot to the result. All of this works on the one current GL
// context, so dirty() has to come after draw_frame_begin() and before the first capture, and the
// matrix it pushes is popped before the next case.
struct gl_state {
    bool depth_test, texture, blend, cull, offset_fill, colour_material;
    bool depth_mask;
    std::array<float, 4> colour;
    float line_width;
    int shade_model, bound_texture, matrix_mode, blend_src, blend_dst;
    int modelview_depth, projection_depth;
    std::array<float, 16> modelview, projection;

    // Compares member by member, floats exactly, so a field added above joins the final check by
    // itself. It must also be filled in capture(), or it stays zero in both snapshots and compares
    // equal.
    bool operator==(const gl_state&) const = default;
};

// Only queries the context, so taking a snapshot does not disturb what is being measured. The
// matrix queries name their stack, so they work whichever matrix mode is selected.
gl_state capture() {
    gl_state s{};
    s.depth_test = glIsEnabled(GL_DEPTH_TEST);
    s.texture = glIsEnabled(GL_TEXTURE_2D);
    s.blend = glIsEnabled(GL_BLEND);
    s.cull = glIsEnabled(GL_CULL_FACE);
    s.offset_fill = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    s.colour_material = glIsEnabled(GL_COLOR_MATERIAL);
    // GLboolean is an unsigned char type, so the query writes to a local of that type and the
    // result is then converted to bool.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    s.depth_mask = mask;
    glGetFloatv(GL_CURRENT_COLOR, s.colour.data());
    glGetFloatv(GL_LINE_WIDTH, &s.line_width);
    glGetIntegerv(GL_SHADE_MODEL, &s.shade_model);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound_texture);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
    // GL keeps the blend function while blending is disabled, so a change to it shows even in a
    // case that ends with blending off.
    glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
    glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
    // The depth counts the current matrix, so an untouched stack reads 1 and the push in dirty()
    // adds one.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelview_depth);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &s.projection_depth);
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview.data());
    glGetFloatv(GL_PROJECTION_MATRIX, s.projection.data());
    return s;
}

void set_enabled(GLenum cap, bool on) {
    on ? glEnable(cap) : glDisable(cap);
}

// The settings a case expects after the call; unset ones must be as before it.
struct expected {
    // Three answers each: empty means as before, false means must be off, true means must be on.
    std::optional<bool> depth_test{}, texture{}, blend{}, cull{}, offset_fill{}, colour_material{},
        depth_mask{};
    std::optional<std::array<float, 4>> colour{};
    std::optional<float> line_width{};
    std::optional<int> shade_model{}, bound_texture{}, matrix_mode{};
    // When false, the blend function must still be the GL_ONE, GL_ONE that dirty() set.
    bool font_blend = false; // blend function set to source alpha, one minus source alpha
};

constexpr std::array<float, 4> white{1, 1, 1, 1};
constexpr std::array<float, 4> black{0, 0, 0, 1};

// A start unlike every expectation: everything on that the functions turn off and off what
// they turn on, an odd colour and line width, flat shading, another texture and matrix mode.
void dirty(bool lit, unsigned int other_texture) {
    set_enabled(GL_DEPTH_TEST, lit);
    set_enabled(GL_TEXTURE_2D, lit);
    set_enabled(GL_BLEND, lit);
    set_enabled(GL_CULL_FACE, lit);
    set_enabled(GL_POLYGON_OFFSET_FILL, lit);
    // These two run opposite to the rest because the picture cases expect them on: with lit true
    // they start off, and the call has to turn them on.
    set_enabled(GL_COLOR_MATERIAL, !lit);
    glDepthMask(lit ? GL_FALSE : GL_TRUE);
    // Differs from the font's pair and also from GL's default of GL_ONE, GL_ZERO, so a reset to
    // the default would show too.
    glBlendFunc(GL_ONE, GL_ONE);
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    glLineWidth(5.0f);
    glShadeModel(GL_FLAT);
    glBindTexture(GL_TEXTURE_2D, other_texture);
    // A model-view of its own, one level deep, then the projection selected.
    glMatrixMode(GL_MODELVIEW);
    // Without the matching pop in the test, the 38 runs (19 cases, two starts) would pile up on a
    // stack that GL only guarantees to be 32 deep.
    glPushMatrix();
    // Moves the matrix away from what the frame began with, so a function that resets it instead
    // of restoring it is noticed.
    glTranslatef(0.1f, -0.2f, -4.0f);
    glRotatef(12.0f, 0.0f, 0.0f, 1.0f);
    glMatrixMode(GL_PROJECTION);
}

class State : public gl_test {
  protected:
    void SetUp() override {
        gl_test::SetUp();
        // Overwrites the global texture names through the reference, one call for each slot. The
        // cases read these names when the table is built, so this must happen first.
        for (unsigned int& name : picture_textures) name = solid_texture(90, 90, 200);
        font_texture = solid_texture(255, 255, 255);
        other_texture = solid_texture(1, 2, 3);
    }
    unsigned int other_texture = 0;
};

TEST_F(State, each_function_leaves_what_it_lists) {
    const int mv = GL_MODELVIEW;
    const int proj = GL_PROJECTION;
    // The cast matches the int that glGetIntegerv fills in; an unsigned value would be a narrowing
    // conversion inside the braces of the table.
    auto picture = [](int i) { return static_cast<int>(picture_textures[i]); };
    const int font = static_cast<int>(font_texture);
    // What the outlined figures leave: white 2-pixel lines, nothing enabled.
    const expected white_lines = {.depth_test = false,
                                  .texture = false,
                                  .cull = false,
                                  .colour = white,
                                  .line_width = 2.0f,
                                  .matrix_mode = mv};
    // Several rows pin what happens with nothing to draw. A space glyph has an empty expected and
    // must change nothing, empty text may only select the model-view, and a swirl without arms
    // still sets line width and smooth shading but must leave colour and depth test alone.
    struct {
        const char* name;
        std::function<void()> draw;
        expected after;
    } const cases[] = {
        {"glyph",
         [] { draw_glyph('q'); },
         {.depth_test = false,
          .texture = false,
          .blend = false,
          .colour = white,
          .bound_texture = font,
          .font_blend = true}},
        {"glyph of a space", [] { draw_glyph(' '); }, {}},
        {"text",
         [] { draw_text("zarimo 42", 1.0f); },
         {.depth_test = false,
          .texture = false,
          .blend = false,
          .colour = white,
          .bound_texture = font,
          .matrix_mode = mv,
          .font_blend = true}},
        {"text of spaces", [] { draw_text("   ", 1.0f); }, {.matrix_mode = mv}},
        {"empty text", [] { draw_text("", 1.0f); }, {.matrix_mode = mv}},
        {"picture",
         [] { draw_picture(0.5f, 7, 0.0f); },
         {.depth_test = false,
          .texture = false,
          .cull = false,
          .colour_material = true,
          .depth_mask = true,
          .colour = white,
          .bound_texture = picture(7),
          .matrix_mode = mv}},
        {"rippling picture",
         [] { draw_picture(0.5f, 2, 0.3f); },
         {.depth_test = false,
          .texture = false,
          .cull = false,
          .colour_material = true,
          .depth_mask = true,
          .colour = white,
          .bound_texture = picture(2),
          .matrix_mode = mv}},
        {"ring tube", [] { draw_ring_tube(2.0f); }, white_lines},
        {"spiral",
         [] { draw_spiral(2.0f); },
         {.depth_test = false, .colour = black, .line_width = 2.0f, .matrix_mode = mv}},
        {"star rings", [] { draw_star_rings(2.0f, 3, 1); }, white_lines},
        {"no star rings", [] { draw_star_rings(2.0f, 0, 0); }, white_lines},
        {"star grid", [] { draw_star_grid(2.0f, 2, 2); }, white_lines},
        {"empty star grid", [] { draw_star_grid(2.0f, 0, 2); }, {.matrix_mode = mv}},
        {"swirl",
         [] { draw_swirl(2.0f, 10, 0.2f); },
         {.depth_test = false,
          .colour = black,
          .line_width = 2.0f,
          .shade_model = GL_SMOOTH,
          .matrix_mode = mv}},
        {"swirl without arms",
         [] { draw_swirl(2.0f, 0, 0.2f); },
         {.line_width = 2.0f, .shade_model = GL_SMOOTH, .matrix_mode = mv}},
        {"picture ball",
         [] { draw_picture_ball(2.0f); },
         {.depth_test = false,
          .texture = false,
          .cull = false,
          .offset_fill = false,
          .colour_material = true,
          .colour = white,
          .line_width = 1.0f,
          .bound_texture = picture(4),
          .matrix_mode = mv}},
        {"ball mesh",
         [] { ball_mesh(2.0f); },
         {.offset_fill = false, .colour = white, .line_width = 1.0f}},
        {"shards",
         [] { draw_shards(2.0f, 1.5f); },
         {.depth_test = false,
          .texture = false,
          .cull = false,
          .offset_fill = false,
          .colour = white,
          .line_width = 1.0f,
          .matrix_mode = mv}},
        {"iris", [] { draw_iris(0.5f); }, {.colour = white, .matrix_mode = proj}},
    };
    // Both starts are needed. The spiral does not list culling, so it must stay on in the first
    // pass and off in the second; a function that always enabled it would pass the first alone.
    for (bool lit : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(lit ? "from a busy state" : "from a quiet state");
            draw_frame_begin();
            dirty(lit, other_texture);
            const gl_state before = capture();
            c.draw();
            // Read before the second capture, so an error raised by those queries is not blamed on
            // the drawing call.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            const gl_state after = capture();

            // For the star grid from the busy start, the depth test goes from on to off and the
            // line width from 5 to 2, while blending stays on because white_lines leaves it unset.
            gl_state want = before;
            const expected& e = c.after;
            // The condition asks whether a value is present, not whether it is true; an expected
            // false still gets copied.
            if (e.depth_test) want.depth_test = *e.depth_test;
            if (e.texture) want.texture = *e.texture;
            if (e.blend) want.blend = *e.blend;
            if (e.cull) want.cull = *e.cull;
            if (e.offset_fill) want.offset_fill = *e.offset_fill;
            if (e.colour_material) want.colour_material = *e.colour_material;
            if (e.depth_mask) want.depth_mask = *e.depth_mask;
            if (e.colour) want.colour = *e.colour;
            if (e.line_width) want.line_width = *e.line_width;
            if (e.shade_model) want.shade_model = *e.shade_model;
            if (e.bound_texture) want.bound_texture = *e.bound_texture;
            if (e.matrix_mode) want.matrix_mode = *e.matrix_mode;
            if (e.font_blend) {
                want.blend_src = GL_SRC_ALPHA;
                want.blend_dst = GL_ONE_MINUS_SRC_ALPHA;
            }
            // Compared one by one so that a failure names the setting, and with EXPECT so that one
            // run reports all the settings that differ.
            EXPECT_EQ(after.depth_test, want.depth_test);
            EXPECT_EQ(after.texture, want.texture);
            EXPECT_EQ(after.blend, want.blend);
            EXPECT_EQ(after.cull, want.cull);
            EXPECT_EQ(after.offset_fill, want.offset_fill);
            EXPECT_EQ(after.colour_material, want.colour_material);
            EXPECT_EQ(after.depth_mask, want.depth_mask);
            EXPECT_EQ(after.colour, want.colour);
            EXPECT_EQ(after.line_width, want.line_width);
            EXPECT_EQ(after.shade_model, want.shade_model);
            EXPECT_EQ(after.bound_texture, want.bound_texture);
            EXPECT_EQ(after.matrix_mode, want.matrix_mode);
            EXPECT_EQ(after.blend_src, want.blend_src);
            EXPECT_EQ(after.blend_dst, want.blend_dst);
            // The matrices and both stacks exactly as found.
            EXPECT_EQ(after.modelview_depth, before.modelview_depth);
            // A push without a pop leaves an equal matrix on top, so only the depth gives it away.
            EXPECT_EQ(after.projection_depth, before.projection_depth);
            // Exact equality suits a push and pop, which bring back the stored values; undoing a
            // transform with its inverse could leave rounding differences.
            EXPECT_EQ(after.modelview, before.modelview);
            EXPECT_EQ(after.projection, before.projection);
            // Catches a difference in any field that has no line of its own above.
            EXPECT_TRUE(after == want);
            // EXPECT does not stop the test, so this does; otherwise a stack left unbalanced by
            // one case could upset those after it.
            if (HasFailure()) return;
            // The iris case ends with the projection selected, where the pop would take from the
            // wrong stack.
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
        }
    }
}

} // namespace
