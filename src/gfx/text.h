/*
 * Draws centred, rocking text from a glyph atlas; spaces only advance 0.4.
 */
#pragma once

void draw_glyph(int ch);
void draw_text(const char* text, float t);
