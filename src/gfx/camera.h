#pragma once

// Clears the buffers and sets the projection and the base model-view matrix (the camera
// three units back) that every scene starts from.
void draw_frame_begin();
