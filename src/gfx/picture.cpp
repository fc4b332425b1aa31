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
void panel_vertex(int c, int r, int columns, float t, float k) {
    const float fc = static_cast<float>(c);
    const float fr = static_cast<float>(r);
    const float wc = fc - static_cast<float>((columns - panel_cells) / 2);
    const float x =
        0.28125f * fc + 0.1f * std::sin(wc + 3.0f * t) + 0.1f * k * std::sin(wc + fr + k);
    const float y =
        -0.21875f * fr + 0.1f * std::cos(fr + 3.0f * t) + 0.1f * k * std::cos(wc + fr + k);
    glTexCoord2f(fc / static_cast<float>(columns), fr / 16.0f);
    glVertex3f(x, y, 0.0f);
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
    glBindTexture(GL_TEXTURE_2D, (wide ? wide_picture_textures : picture_textures)[index]);
    // Tested but never written: a panel cannot hide what is drawn after it.
    glDepthMask(GL_FALSE);
    glColor3f(1.0f, 1.0f, 1.0f);
    glEnable(GL_COLOR_MATERIAL);

    const float k = 5.0f * ripple;
    glBegin(GL_QUADS);
    for (int r = 0; r < panel_cells; ++r) {
        for (int c = 0; c < columns; ++c) {
            panel_vertex(c, r, columns, t, k);
            panel_vertex(c + 1, r, columns, t, k);
            panel_vertex(c + 1, r + 1, columns, t, k);
            panel_vertex(c, r + 1, columns, t, k);
        }
    }
    glEnd();

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
}
