// Writes the fuzzer's seed modules into the folder given: small images that reach every
// effect family, several channel counts and both loop kinds.
//   fuzz_seeds tests/fuzz/corpus

#include <cstdio>
#include <string>

#include "common/mod_builder.h"

namespace {

// Gives a song that plays its patterns once in order, with samples 1 to 4 filled in and no cells;
// callers add the notes. The order list is cleared first so that it holds exactly song_length
// entries, whatever a new mod_desc starts with.
mod_desc base(const char* signature, int channels, int patterns) {
    mod_desc d;
    d.signature = signature;
    d.channels = channels;
    d.song_length = patterns;
    d.orders.clear();
    for (int p = 0; p < patterns; ++p) d.orders.push_back(p);
    for (int s = 1; s <= 4; ++s) {
        mod_sample_desc& smp = d.samples[s];
        smp.length = 64;
        smp.volume = 48;
        smp.finetune = s * 3;
        // Samples 1, 3 and 4 loop from 16 for 48, which ends exactly at their length of 64.
        smp.loop_start = s == 2 ? 0 : 16;
        smp.loop_length = s == 2 ? 2 : 48; // sample 2 plays once
        for (int i = 0; i < 64; ++i)
            smp.data.push_back(static_cast<signed char>((i * 37 * s) & 0xFF));
    }
    return d;
}

// Every command and extended command once, spread over the rows and channels.
void add_effects(mod_desc& d, int pattern) {
    static constexpr int commands[][2] = {
        {0x0, 0x37}, {0x1, 0x08}, {0x2, 0x10}, {0x3, 0x20}, {0x4, 0x4F}, {0x5, 0x23},
        {0x6, 0x05}, {0x7, 0x38}, {0x8, 0x80}, {0x9, 0x01}, {0xA, 0x30}, {0xC, 0x50},
        {0xE, 0x12}, {0xE, 0x22}, {0xE, 0x31}, {0xE, 0x41}, {0xE, 0x55}, {0xE, 0x71},
        {0xE, 0x85}, {0xE, 0x93}, {0xE, 0xA1}, {0xE, 0xB1}, {0xE, 0xC3}, {0xE, 0xD2},
        {0xE, 0xE1}, {0xF, 0x03}, {0xF, 0xFF}, {0xE, 0x60}, {0xE, 0x61}};
    int row = 0;
    for (const auto& c : commands) {
        const int channel = row % d.channels;
        d.cells.push_back(
            {pattern, row, channel, 1 + row % 4, mod_period(12 + row % 48), c[0], c[1]});
        // Two rows a step put the 29 entries on rows 0 to 56, clear of row 62 below.
        row += 2;
    }
    // The pattern break sits below the table's last row; higher up it would cut off the entries
    // under it.
    d.cells.push_back({pattern, 62, 0, 0, 0, 0xD, 0x12});
}

void save(const std::string& dir, const char* name, const mod_desc& d) {
    const auto img = mod_build(d);
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A failed open skips the fwrite, and a short write counts as a failure too; either ends the
    // run with status 1.
    if (!f || std::fwrite(img.data(), 1, img.size(), f) != img.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];

    mod_desc four = base("M.K.", 4, 2);
    add_effects(four, 0);
    // Pattern 1 opens with a jump to order 0, so the song goes round instead of ending.
    four.cells.push_back({1, 0, 0, 3, mod_period(30), 0xB, 0x00});
    save(dir, "effects-4ch.mod", four);

    mod_desc eight = base("8CHN", 8, 1);
    add_effects(eight, 0);
    eight.restart = 0;
    save(dir, "effects-8ch.mod", eight);

    mod_desc wide = base("32CH", 32, 1);
    for (int ch = 0; ch < 32; ++ch)
        wide.cells.push_back({0, 0, ch, 1 + ch % 4, mod_period(ch + 20), 0, 0});
    save(dir, "notes-32ch.mod", wide);

    mod_desc frozen = base("M.K.", 4, 1);
    // Speed 0 on the first row: the song keeps ticking without reaching row 1, which is why
    // module_fuzz.cpp counts ticks and not rows.
    frozen.cells.push_back({0, 0, 0, 1, mod_period(24), 0xF, 0x00});
    save(dir, "speed-zero.mod", frozen);
    return 0;
}
