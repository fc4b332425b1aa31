#pragma once

// JPEG files for the tools that make the data: packed 8-bit RGB, rows top first. Every failure
// comes back to the caller (never the library's own exit) with its reason in jpeg_error().

#include <cstdint>
#include <string>
#include <vector>

// The largest width and height read_jpeg takes: more than any texture the tools make.
constexpr int jpeg_max_side = 16384;

// Decodes any JPEG to RGB into rgb (width x height x 3). 1 on success; 0 with jpeg_error set
// when the file cannot be opened or read, is no JPEG the library decodes, is cut short or
// damaged (the library would fill the rest with grey), or is larger than jpeg_max_side.
int read_jpeg(const std::string& path, std::vector<std::uint8_t>& rgb, int& width, int& height);

// Encodes rgb (width x height x 3) at the quality given, with full-resolution colour (the data
// is all coloured edges, which subsampled chroma would smear), the exact integer transform and
// optimised tables: the same pixels and the same library give the same bytes. Written through
// output_file, so the target is complete or left as it was. 1 on success; 0 with jpeg_error set
// when the size does not match the buffer or the file cannot be written.
int write_jpeg(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height,
               int quality);

// "PATH: reason" of the last failure of the functions above.
const char* jpeg_error();
