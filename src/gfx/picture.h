/*
 * Draws a textured grid swaying with t; ripple 0 drops the second wave.
 */
#pragma once

void draw_picture(float t, int index, float ripple);
