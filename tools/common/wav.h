#pragma once

// 16-bit PCM WAV files, written as the frames come. The header can be written with a known
// length up front (pipes) or patched once the length is known (seekable files).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t wav_header_size = 44;

// Most frames a WAV file can describe with its 32-bit sizes.
std::uint32_t wav_max_frames(int channels);

// The 44-byte header of a 16-bit PCM file of frames frames.
std::array<unsigned char, wav_header_size> wav_header(int rate, int channels, std::uint32_t frames);

// Each returns true when everything was written.
bool wav_write_header(std::FILE* out, int rate, int channels, std::uint32_t frames);
// Interleaved native-order samples, stored little-endian.
bool wav_write_frames(std::FILE* out, const std::int16_t* samples, std::size_t frames,
                      int channels);
// Rewrites the header's sizes for frames frames; needs a seekable file that began with the
// header. Leaves the file position at its end.
bool wav_patch_length(std::FILE* out, int rate, int channels, std::uint32_t frames);
