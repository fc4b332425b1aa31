#pragma once

// Pictures and the font image, decoded once at start-up into textures.

extern unsigned int picture_textures[12];
extern unsigned int font_texture;
extern const char* const picture_files[12];
extern const char* const font_file;

// Packed RGB, top row first, room for height + 1 rows; release with free. Null, with the reason
// in load_jpeg_error, when the file cannot be opened (and width and height are left alone;
// load_jpeg_open_errno says why), cannot be decoded, is larger than load_jpeg_max_side either
// way (refused from its header, before anything is allocated), or when the buffer cannot be
// allocated (width and height are then already written).
unsigned char* load_jpeg(const char* path, int* width, int* height);
extern const char* load_jpeg_error;
extern int load_jpeg_open_errno; // 0 when the last file opened
// The largest width and height load_jpeg takes; 0 for no limit. The loaders below set it to
// the largest texture the GL takes.
extern int load_jpeg_max_side;
// 1, with the reason in load_jpeg_error, when a picture of that size is past the limit.
int jpeg_size_refused(int width, int height);

// 1 on success; 0 when a file could not be loaded, with its path in load_failed_path and the
// reason in load_failed_reason (null when the file is not there at all).
int load_pictures();
int load_font();
extern const char* load_failed_path;
extern const char* load_failed_reason;

// The font atlas for a picture of this many lines: from viewport_large_font_lines on the large
// one when its file is there, else the demo's own. Reloads only when the choice changes, into
// the texture load_font made; a missing large file is looked for again at the next call (the
// page writes it once fetched), one that does not decode is not tried again until load_font.
// 0 only when the demo's own atlas cannot be read back.
int load_font_for_lines(int lines);
// 1 while the large atlas is the one in font_texture.
int font_atlas_is_large();

// The pictures for a picture of this many lines: from viewport_large_font_lines on the HD set
// (picture_hd_files, make-pictures' data/hd/) once all twelve of its files are there, else the
// demo's own, as load_font_for_lines does for the font (a set with a file that does not decode
// is not tried again until load_pictures). 0 only when the demo's own set cannot be read back.
extern const char* const picture_hd_files[12];
int load_pictures_for_lines(int lines);
// 1 while the HD set is the one in picture_textures.
int pictures_are_hd();

// The font's alpha for a pixel whose R + G + B is s.
int font_alpha(int s);

// The upload halves of the loaders: packed RGB, top row first, into the texture bound to
// GL_TEXTURE_2D, as a picture (RGB) or as the font (RGBA, alpha from font_alpha). For images
// that do not come from a file (the developer tools' test patterns).
void load_picture_texture(const unsigned char* rgb, int width, int height);
// 1 on success, 0 when the RGBA buffer cannot be allocated.
int load_font_texture(const unsigned char* rgb, int width, int height);
