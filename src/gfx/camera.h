#pragma once

// Clears the buffers and sets the projection and the base model-view matrix (the camera
// three units back) that every scene starts from.
void draw_frame_begin();

// The pixels that a length of size spans, seen face on from this far from the eye, at the
// viewport's height; 0 at 480 lines and fewer (where the scenes keep the counts they were drawn
// with) and for a distance that is not positive.
float camera_pixels(float size, float distance);

// The segments to draw a circle of this radius with, seen face on from this far from the eye,
// so that no chord lies more than a pixel inside its arc at the viewport's height; at 480 lines
// and fewer, and for circles under a pixel, at_480 (what the scenes were drawn with there). Never
// fewer than at_480 nor more than camera_max_segments.
int camera_circle_segments(float radius, float distance, int at_480);
constexpr int camera_max_segments = 256;
