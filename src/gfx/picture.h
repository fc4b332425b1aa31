#pragma once

// A picture panel, 4.5 x 3.5 units with its top-left corner at (-2.25, 1.75, -1), its lattice
// swaying. In the wide presentation the panel is picture_wide_factor times as wide, centred the
// same, and shows the wide pictures (wide_picture_textures).
void draw_picture(float t, int index, float ripple);

// How many times as wide the wide presentation's panels and pictures are.
constexpr int picture_wide_factor = 2;
