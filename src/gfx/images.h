#pragma once

// Pictures and the font image, decoded once at start-up into textures.

extern unsigned int picture_textures[12];
extern unsigned int font_texture;
extern const char* const picture_files[12];
extern const char* const font_file;

// Packed RGB, top row first, room for height + 1 rows; release with free. Null when the file
// cannot be opened (and width and height are left alone).
unsigned char* load_jpeg(const char* path, int* width, int* height);

// 1 on success; 0 when a file could not be opened, with its path in load_failed_path.
int load_pictures();
int load_font();
extern const char* load_failed_path;

// The font's alpha for a pixel whose R + G + B is s.
int font_alpha(int s);
