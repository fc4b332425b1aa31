#pragma once

// JPEG files for the tools that make the data: packed 8-bit RGB, rows top first.

#include <cstdint>
#include <string>
#include <vector>

// Decodes any JPEG to RGB into rgb (width x height x 3). False when the file cannot be opened;
// a file that cannot be decoded ends the process through the library's fatal-error path.
bool read_jpeg(const std::string& path, std::vector<std::uint8_t>& rgb, int& width, int& height);

// Encodes rgb (width x height x 3) at the quality given, with full-resolution colour (the data
// is all coloured edges, which subsampled chroma would smear), the exact integer transform and
// optimised tables: the same pixels and the same library give the same bytes. False when the
// size does not match the buffer or the file cannot be written.
bool write_jpeg(const std::string& path, const std::vector<std::uint8_t>& rgb, int width,
                int height, int quality);
