#pragma once

// PNG files of 8-bit pixels, rows top first.

#include <vector>

struct png_pixels {
    int width = 0;
    int height = 0;
    int channels = 0; // 3 (RGB) or 4 (RGBA)
    std::vector<unsigned char> data;
};

// Writes width x height pixels of channels bytes each (3: RGB, 4: RGBA), rows packed, with
// fast compression, through output_file: the file is complete or absent, and a device or a
// link at path is never removed. 1 on success; 0 on bad arguments or when the file cannot be
// written, with png_write_error set.
int write_png(const char* path, const unsigned char* pixels, int width, int height, int channels);

// "PATH: reason" of the last failure of write_png.
const char* png_write_error();

// Reads any PNG as 8-bit RGB, or RGBA when the file has alpha. 1 on success, 0 when the file
// cannot be read or is not a PNG.
int read_png(const char* path, png_pixels* out);
