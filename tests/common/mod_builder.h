#pragma once

// Writes a module image (31 sample headers, 128 orders, signature, patterns, sample data) from a
// readable description, for tests, playback fixtures and fuzz seeds. Every field is written as
// stored in the file, so out-of-range values (volume 255, restart 127, sample 40) can be built.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "player/module.h"

struct mod_sample_desc {
    int length = 0;      // bytes; stored as words, so odd values lose their last byte
    int finetune = 0;    // header byte, only the low nibble counts
    int volume = 64;     // header byte
    int loop_start = 0;  // bytes
    int loop_length = 2; // bytes; 2 or less means no loop
    std::vector<signed char> data = {}; // first bytes of the sample; the rest is zero
};

struct mod_cell_desc {
    int pattern = 0;
    int row = 0;
    int channel = 0;
    int sample = 0; // 0 to 255 as stored (two nibbles)
    int period = 0; // stored period, 0 for no note; see mod_period
    int command = 0;
    int param = 0;
};

struct mod_desc {
    std::string signature = "M.K."; // the four bytes at 1080; shorter is padded with zeros
    int channels = 4;               // cells per row as written, whatever the signature says
    int song_length = 1;            // stored byte
    int restart = 0;                // stored byte
    std::vector<int> orders = {0};  // first order entries; the rest are 0
    int patterns = -1;              // patterns written; -1: the largest order entry + 1
    std::array<mod_sample_desc, 32> samples{}; // entry 0 unused; 1 to 31 are the headers
    std::vector<mod_cell_desc> cells;
    std::size_t padding = 0; // zero bytes after the sample data
};

// Stored period of note index 0 to 83 (finetune 0 row); 0 (no note) for anything else.
inline int mod_period(int note) {
    return note >= 0 && note < 84 ? period_table[0][note] : 0;
}

// Offsets in a built image.
constexpr std::size_t mod_header_bytes = 1084;
inline std::size_t mod_pattern_bytes(const mod_desc& d) {
    return static_cast<std::size_t>(d.channels) * 64 * 4;
}
inline int mod_pattern_count(const mod_desc& d) {
    if (d.patterns >= 0) return d.patterns;
    int highest = 0;
    for (int o : d.orders) highest = std::max(highest, o & 0xFF);
    return highest + 1;
}
inline std::size_t mod_cell_offset(const mod_desc& d, int pattern, int row, int channel) {
    return mod_header_bytes + static_cast<std::size_t>(pattern) * mod_pattern_bytes(d) +
           (static_cast<std::size_t>(row) * d.channels + channel) * 4;
}
inline std::size_t mod_sample_offset(const mod_desc& d, int sample) {
    std::size_t at = mod_header_bytes + mod_pattern_count(d) * mod_pattern_bytes(d);
    for (int s = 1; s < sample; ++s) at += static_cast<std::size_t>(d.samples[s].length / 2) * 2;
    return at;
}

inline std::vector<unsigned char> mod_build(const mod_desc& d) {
    std::vector<unsigned char> img(mod_sample_offset(d, 32) + d.padding, 0);
    auto put_word = [&](std::size_t at, int v) {
        img[at] = static_cast<unsigned char>(v >> 8);
        img[at + 1] = static_cast<unsigned char>(v);
    };
    for (int s = 1; s <= 31; ++s) {
        const mod_sample_desc& smp = d.samples[s];
        const std::size_t h = 20 + (s - 1) * 30;
        put_word(h + 22, smp.length / 2);
        img[h + 24] = static_cast<unsigned char>(smp.finetune);
        img[h + 25] = static_cast<unsigned char>(smp.volume);
        put_word(h + 26, smp.loop_start / 2);
        put_word(h + 28, smp.loop_length / 2);
        const std::size_t at = mod_sample_offset(d, s);
        const std::size_t n = std::min<std::size_t>(smp.data.size(), smp.length / 2 * 2);
        for (std::size_t i = 0; i < n; ++i) img[at + i] = static_cast<unsigned char>(smp.data[i]);
    }
    img[950] = static_cast<unsigned char>(d.song_length);
    img[951] = static_cast<unsigned char>(d.restart);
    for (std::size_t i = 0; i < d.orders.size() && i < 128; ++i)
        img[952 + i] = static_cast<unsigned char>(d.orders[i]);
    for (std::size_t i = 0; i < 4 && i < d.signature.size(); ++i)
        img[1080 + i] = static_cast<unsigned char>(d.signature[i]);
    for (const mod_cell_desc& c : d.cells) {
        if (c.pattern >= mod_pattern_count(d) || c.row < 0 || c.row > 63 || c.channel < 0 ||
            c.channel >= d.channels)
            continue;
        unsigned char* b = &img[mod_cell_offset(d, c.pattern, c.row, c.channel)];
        b[0] = static_cast<unsigned char>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
        b[1] = static_cast<unsigned char>(c.period);
        b[2] = static_cast<unsigned char>(((c.sample & 0x0F) << 4) | (c.command & 0x0F));
        b[3] = static_cast<unsigned char>(c.param);
    }
    return img;
}
