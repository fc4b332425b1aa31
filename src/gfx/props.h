#pragma once

// The textured ball, the shards and the iris wipe.
void draw_picture_ball(float t);
void ball_mesh(float t);
void draw_shards(float t, float brightness);
void draw_iris(float r);
