#include "gfx/text.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "gfx/images.h"

void draw_glyph(int ch) {
    if (ch == ' ') return;
    // Digits follow the 26 letters in the atlas; anything else lands outside it and wraps.
    const int cell = (ch >= '0' && ch <= '9') ? ch - '0' + 26 : ch - 'a';
    const int column = cell % 6;
    const int row = cell / 6;
    const float left = static_cast<float>(column) / 6.0f;
    // One hundredth lower keeps the cell above from bleeding in at the top.
    const float top = static_cast<float>(row) / 6.0f + 0.01f;
    const float right = left + 1.0f / 6.0f;
    const float bottom = top + 1.0f / 6.0f;

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, font_texture);
    glBegin(GL_QUADS);
    glTexCoord2f(left, bottom);
    glVertex2f(-0.5f, -0.5f);
    glTexCoord2f(right, bottom);
    glVertex2f(0.5f, -0.5f);
    glTexCoord2f(right, top);
    glVertex2f(0.5f, 0.5f);
    glTexCoord2f(left, top);
    glVertex2f(-0.5f, 0.5f);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void draw_text(const char* text, float t) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    const float n = static_cast<float>(std::strlen(text));
    // Glyph centres 0.4 apart, symmetric about the origin.
    glTranslatef(0.2f - 0.2f * n, 0.0f, 0.0f);
    for (int i = 0; text[i] != 0; ++i) {
        glPushMatrix();
        // Each letter rocks about its own centre, out of step with its neighbours.
        glRotatef(5.0f * std::sin(2.0f * t + 10.0f * static_cast<float>(i)), 0.0f, 0.0f, 1.0f);
        draw_glyph(static_cast<signed char>(text[i]));
        glPopMatrix();
        glTranslatef(0.4f, 0.0f, 0.0f);
    }
    glPopMatrix();
}
