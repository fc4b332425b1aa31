#pragma once

// Pictures and the font image, decoded once at start-up into textures.

extern unsigned int picture_textures[12];
extern unsigned int font_texture;
extern const char* const picture_files[12];
extern const char* const font_file;

// The wide presentation's panels: the same pictures with their backdrops painted on, twice as
// wide (picture_wide_factor in picture.h), the drawings at the same place and size in the
// middle. Loaded only for that presentation; 0 until then.
extern unsigned int wide_picture_textures[12];
extern const char* const wide_picture_files[12];

// Packed RGB, top row first, room for height + 1 rows; release with free. Null, with the reason
// in load_jpeg_error, when the file cannot be opened (and width and height are left alone;
// load_jpeg_open_errno says why), cannot be decoded or decodes only with a warning (data cut
// short or corrupt: the picture would be wrong), is larger than load_jpeg_max_side either way
// or far too short for its size (both refused from its header, before anything is allocated),
// or when the buffer cannot be allocated (width and height are then already written). Four-
// component (CMYK) files are converted to RGB.
unsigned char* load_jpeg(const char* path, int* width, int* height);
extern const char* load_jpeg_error;
extern int load_jpeg_open_errno; // 0 when the last file opened
// The largest width and height load_jpeg takes; 0 for no limit. The loaders below set it to
// images_largest_side, or to the largest texture the GL takes where that is smaller.
extern int load_jpeg_max_side;
// The largest picture the scenes use: the large font atlas (and pictures made for 1080 lines).
constexpr int images_largest_side = 2048;
// 1, with the reason in load_jpeg_error, when a picture of that size is past the limit.
int jpeg_size_refused(int width, int height);
// 1, with the reason in load_jpeg_error, when a file of file_bytes cannot hold the picture its
// header describes: every 8 x 8 block of it codes at least one bit (a quarter of that allowed
// for subsampled colour), so a shorter file is cut short or forged, and refused before its
// pixels are allocated. Arithmetic-coded files, which may code below a bit, pass.
int jpeg_data_short(long file_bytes, int width, int height);

// 1 on success; 0 when a file could not be loaded, with its path in load_failed_path and the
// reason in load_failed_reason (null when the file is not there at all).
int load_pictures();
int load_font();
// The wide pictures, once: 1 when they are there (now or from an earlier call).
int load_wide_pictures();
extern const char* load_failed_path;
extern const char* load_failed_reason;

// The font atlas for a picture of this many lines: from viewport_large_font_lines on the large
// one when its file is there, else the demo's own, by making font_texture name it. Each atlas
// is decoded once and kept (load_font drops the large one); a missing large file is looked for
// again at the next call (the page writes it once fetched), one that does not decode is not
// tried again until load_font. Always 1: the demo's own atlas is kept from load_font.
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
