#pragma once

// Stand-ins for the picture and font files, for drawing before the data exists: each picture
// a test card in its own colours with its index in the top-left corner (so orientation and
// index show), the font a white 5 x 7 pixel alphabet in the atlas's 6 x 6 cell layout.
// Both go through the loaders' own upload; a GL context must be current.

// Fills picture_textures, generating the names if they are not there yet.
void test_patterns_pictures();
// Fills font_texture, generating the name if it is not there yet.
void test_patterns_font();
