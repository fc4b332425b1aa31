#pragma once

// Picture and font textures for drawing offscreen before the data exists. The stand-ins: each
// picture a test card in its own colours with its index in the top-left corner (so orientation
// and index show), the font a white 5 x 7 pixel alphabet in the atlas's 6 x 6 cell layout.
// Both go through the loaders' own upload; a GL context must be current.

// Fills picture_textures with test cards, generating the names if they are not there yet.
void scene_textures_stand_in_pictures();
// Fills font_texture with the test alphabet, generating the name if it is not there yet.
void scene_textures_stand_in_font();

// The real pictures and font from source_dir/data when all thirteen files are there, else the
// stand-ins for all of them. True when the files were used; the working directory is then
// source_dir, as the loaders read relative paths.
bool scene_textures_load(const char* source_dir);
