#include "gfx/picture.h"

#include <GL/gl.h>

#include <cmath>

#include "gfx/images.h"
#include "gfx/viewport.h"

namespace {

constexpr int panel_cells = 16;

// Lattice point (c, r) of a panel of columns cells across, swayed by the travelling waves. The
// waves run by the column counted from where the standard panel starts, so that a wide panel's
// middle sways as the standard panel does.
// The texture runs across u_cells cells from column u_from.
void panel_vertex(int c, int r, int columns, float t, float k, int u_from, int u_cells) {
    const float fc = static_cast<float>(c);
    const float fr = static_cast<float>(r);
    const float wc = fc - static_cast<float>((columns - panel_cells) / 2);
    const float x =
        0.28125f * fc + 0.1f * std::sin(wc + 3.0f * t) + 0.1f * k * std::sin(wc + fr + k);
    const float y =
        -0.21875f * fr + 0.1f * std::cos(fr + 3.0f * t) + 0.1f * k * std::cos(wc + fr + k);
    glTexCoord2f((fc - static_cast<float>(u_from)) / static_cast<float>(u_cells), fr / 16.0f);
    glVertex3f(x, y, 0.0f);
}

// Columns c0 to c1 (exclusive) of the panel, all rows.
void panel_cells_drawn(int c0, int c1, int columns, float t, float k, int u_from, int u_cells) {
    glBegin(GL_QUADS);
    for (int r = 0; r < panel_cells; ++r) {
        for (int c = c0; c < c1; ++c) {
            panel_vertex(c, r, columns, t, k, u_from, u_cells);
            panel_vertex(c + 1, r, columns, t, k, u_from, u_cells);
            panel_vertex(c + 1, r + 1, columns, t, k, u_from, u_cells);
            panel_vertex(c, r + 1, columns, t, k, u_from, u_cells);
        }
    }
    glEnd();
}

} // namespace

void draw_picture(float t, int index, float ripple) {
    // An index outside the table shows the nearest picture rather than reading past it.
    if (index < 0) index = 0;
    if (index > 11) index = 11;

    // The wide presentation's panel goes on at both sides with cells of the same size, so its
    // middle shows the picture as the standard panel does.
    const bool wide = viewport_presentation() == presentation::wide;
    const int columns = wide ? picture_wide_factor * panel_cells : panel_cells;

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(-2.25f * (wide ? picture_wide_factor : 1), 1.75f, -1.0f);

    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    // Tested but never written: a panel cannot hide what is drawn after it.
    glDepthMask(GL_FALSE);
    glColor3f(1.0f, 1.0f, 1.0f);
    glEnable(GL_COLOR_MATERIAL);

    const float k = 5.0f * ripple;
    if (!wide) {
        glBindTexture(GL_TEXTURE_2D, picture_textures[index]);
        panel_cells_drawn(0, columns, columns, t, k, 0, panel_cells);
    } else if (!pictures_are_hd()) {
        glBindTexture(GL_TEXTURE_2D, wide_picture_textures[index]);
        panel_cells_drawn(0, columns, columns, t, k, 0, columns);
    } else {
        // With the HD set the middle, where the animals are, takes its picture, as sharp as in
        // the standard presentation; the painted sides stay the wide picture's.
        const int from = (columns - panel_cells) / 2, to = from + panel_cells;
        glBindTexture(GL_TEXTURE_2D, wide_picture_textures[index]);
        panel_cells_drawn(0, from, columns, t, k, 0, columns);
        panel_cells_drawn(to, columns, columns, t, k, 0, columns);
        glBindTexture(GL_TEXTURE_2D, picture_textures[index]);
        panel_cells_drawn(from, to, columns, t, k, from, panel_cells);
    }

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
}
