#pragma once

// Picture and font textures for drawing scenes offscreen: the real ones from data/ when all
// thirteen files are there, else generated stand-ins (coloured test cards and a blocky font
// with the same 6 x 6 cell layout), so that scenes can be drawn before the data exists.
// Needs a current GL context. Returns true when the files under source_dir/data were used
// (the working directory is then source_dir, as the loaders read relative paths).
bool scene_textures_load(const char* source_dir);
