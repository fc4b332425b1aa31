#pragma once

// Outlined figures: flat colour bands with thick black outlines.
void draw_ring_tube(float t);
void draw_spiral(float t);
void draw_star_rings(float t, int rings, int spin);
void draw_star_grid(float t, int n, int rings);
void draw_swirl(float t, int arms, float width);
