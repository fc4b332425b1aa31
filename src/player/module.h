#pragma once

#include <cstddef>
#include <cstdint>

// The module tables, filled once by pt_takemod and read by the replayer.

struct pt_sample {
    int length;             // bytes
    unsigned char finetune; // 0..15, the period_table row
    int volume;             // 0..64
    int loop_start;         // bytes from the sample's first byte
    int loop_length;        // bytes
};

// Sample numbers 0 to 31 index pt_samples, sample_age and the mixer's slots; 0 is never filled.
constexpr int pt_sample_slots = 32;
extern pt_sample pt_samples[pt_sample_slots];
extern unsigned char song_length;
extern int restart_position;
extern unsigned char order_table[128];
extern int module_channels;
extern unsigned char* pattern_table[128];
extern const char* pt_error;

// A pattern cell after convert_pattern: the same four bytes, decoded.
struct pt_cell {
    unsigned char sample;  // 0 (none) to 31
    unsigned char note;    // 0 to 83, or pt_no_note
    unsigned char command; // 0 to 15
    unsigned char param;
};
constexpr int pt_no_note = 84;
constexpr int pt_cell_bytes = 4;

// 16 finetune rows of 84 notes plus a repeat of the last.
extern const std::uint16_t period_table[16][85];

// Parses the image in place (the cells are rewritten) and registers the samples through the
// replayer's voice operations. capacity is the size of the buffer that holds the image.
int pt_takemod(unsigned char* image, std::size_t capacity);

// The bytes a module's header describes: the 1084-byte header, the patterns its order table
// names and the samples, or 0 when the image holds no header with a known signature. A file
// shorter than this was cut short; the loader alone cannot tell, since the buffer it is given
// is larger than the file.
constexpr std::size_t pt_header_bytes = 1084;
std::size_t pt_module_bytes(const unsigned char* image, std::size_t size);
// The largest module the format can describe: 128 patterns of 64 rows of 32 channels, and 31
// samples of 65535 words each.
constexpr std::size_t pt_largest_module_bytes =
    pt_header_bytes + std::size_t{128} * 64 * 32 * pt_cell_bytes + std::size_t{31} * 65535 * 2;
