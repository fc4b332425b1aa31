// The module loader: signatures, cell conversion, header clamps, sample registration and the
// capacity guards, through a recording voice_ops. Images live in buffers of exactly their
// capacity, so the sanitizer catches any read or write outside.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../common/mod_builder.h"
#include "case_name.h"
#include "player/module.h"
#include "voice_recorder.h"

namespace {

// Each loading test describes a module in a mod_desc, turns it into bytes with mod_build, copies
// those into an exact_image and runs pt_takemod on it through take(). It then compares the return
// value, the globals the loader fills (pt_error, module_channels, pattern_table, pt_samples) and
// the recorded voice operations with expected values. The pattern and sample pointers left behind
// point into the image, so the image has to outlive the checks. The globals also survive from one
// load to the next, so loops that load repeatedly and look at the recording clear it before each
// load. The PeriodTable tests load nothing and check the constant table that the note numbers
// index.
const std::string unknown_type = "pt_takemod error: unknown module type!";
// These are std::string objects so that EXPECT_EQ against pt_error compares the text; two plain
// character pointers would be compared by address.
const std::string bad_pattern = "pt_takemod error: pattern number out of range!";
const std::string past_end = "pt_takemod error: patterns run past the end of the module!";

// A heap buffer of exactly `size` bytes holding the first bytes of `bytes` (zeros after).
struct exact_image {
    // Owns the bytes that the loader rewrites in place. After a successful load pattern_table and
    // rec.samples hold pointers into this block, which dangle once the image is destroyed.
    std::unique_ptr<unsigned char[]> data;
    std::size_t size;
    // `n` may be smaller than the data, which cuts the file, or larger, which leaves a zero tail
    // because the trailing () zero-fills the array. For n = 0 one byte is still allocated while
    // size stays 0, so the loader sees a real pointer with no capacity rather than a null buffer.
    exact_image(const std::vector<unsigned char>& bytes, std::size_t n)
        : data(new unsigned char[n > 0 ? n : 1]()), size(n) {
        // The smaller of the two lengths keeps the copy inside both the source and the new block.
        std::memcpy(data.get(), bytes.data(), std::min(n, bytes.size()));
    }
    explicit exact_image(const std::vector<unsigned char>& bytes)
        : exact_image(bytes, bytes.size()) {}
    unsigned char* get() const { return data.get(); }
    // Returns the loader's result: 1 when the module is taken, 0 when it is rejected. It can be
    // const although the load rewrites the bytes, because constness stops at the pointer.
    int take() const { return pt_takemod(data.get(), size); }
};

class ModuleLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        rec_install();
        // pt_error is a global that would carry over from an earlier test; starting from null lets
        // a later non-null check prove that this load set it.
        pt_error = nullptr;
    }
};

// Just one sample has data, so a load registers a single sample, and its address shows where the
// loader believes the patterns end.
mod_desc four_channels() {
    mod_desc d;
    d.samples[1] = {.length = 8};
    return d;
}

// What the mixer may read of every registered sample must lie inside the buffer: up to
// data[length] when playing once, up to data[loop_end + 1] when looping.
void expect_samples_inside(const exact_image& img) {
    // The recorder keeps signed sample pointers while the image is unsigned bytes; the cast makes
    // both comparable.
    const signed char* begin = reinterpret_cast<const signed char*>(img.get());
    const signed char* end = begin + img.size;
    for (const recorded_sample& s : rec.samples) {
        SCOPED_TRACE("slot " + std::to_string(s.slot));
        EXPECT_GE(s.data, begin);
        EXPECT_GT(s.length, 0);
        // Index `length` is itself read, so length + 1 bytes must fit. A 100-byte sample that
        // plays once needs 101 bytes from its start.
        EXPECT_LE(s.data + s.length + 1, end);
        EXPECT_LE(s.loop_start, s.loop_end);
        EXPECT_LE(s.loop_end, s.length);
        if (s.looping) {
            // A loop of one word (2 bytes) must have been registered as not looping, so a looping
            // sample spans more than 2 bytes.
            EXPECT_GT(s.loop_end - s.loop_start, 2);
            // The last index read is loop_end + 1, which takes loop_end + 2 bytes. With loop_end =
            // 100 the buffer must reach at least data + 102.
            EXPECT_LE(s.data + s.loop_end + 2, end);
        }
    }
    for (const unsigned char* p : pattern_table)
        if (p) {
            EXPECT_GE(p, img.get());
            // A pattern is 64 rows of 4-byte cells, hence channels * 256 bytes: 1024 for four
            // channels, 2048 for eight.
            EXPECT_LE(p + module_channels * 256, img.get() + img.size);
        }
}

struct signature_case {
    // May contain zero bytes, so it has to be read with an explicit length of 4; treating it as a
    // C string would cut "M.K\0" to three characters.
    const char* text; // four bytes
    int channels;     // 0: not known
};
// GoogleTest finds this overload by argument type and uses it to show the parameter. Without it a
// null byte in the signature would end the printed text early.
void PrintTo(const signature_case& c, std::ostream* os) {
    for (int i = 0; i < 4; ++i) {
        // The unsigned copy keeps bytes from 0x80 up out of the negative range, and int{b} below
        // prints a number instead of a character. std::dec puts the stream back, since std::hex
        // would otherwise stick for later output.
        const unsigned char b = static_cast<unsigned char>(c.text[i]);
        if (b >= 0x20 && b < 0x7F)
            *os << c.text[i];
        else
            *os << "\\x" << std::hex << int{b} << std::dec;
    }
}

// Deriving from ModuleLoader gives each signature its own SetUp, so a rejected case cannot see the
// pt_error of the one before.
class ModuleSignature : public ModuleLoader,
                        public ::testing::WithParamInterface<signature_case> {};

TEST_P(ModuleSignature, select_channel_count_and_pattern_size) {
    const signature_case& sc = GetParam();
    mod_desc d = four_channels();
    d.signature = std::string(sc.text, 4);
    // An unknown signature still gets a complete four-channel image, which leaves the signature as
    // the reason for the rejection.
    d.channels = sc.channels > 0 ? sc.channels : 4;
    // Two patterns are used so that the distance between them, and not just the start of the
    // first, reveals the pattern size.
    d.orders = {0, 1};
    d.song_length = 2;
    exact_image img(mod_build(d));
    // Taken before the load, because a successful load converts the cells in place; a rejected one
    // must leave the image byte for byte equal to this copy.
    const std::vector<unsigned char> before(img.get(), img.get() + img.size);

    if (sc.channels == 0) {
        EXPECT_EQ(img.take(), 0);
        ASSERT_NE(pt_error, nullptr);
        EXPECT_EQ(pt_error, unknown_type);
        EXPECT_EQ(module_channels, 0);
        EXPECT_EQ(rec_all(), "");
        // A rejected load must also leave no pattern pointer, since one from an earlier image
        // would point into freed memory.
        EXPECT_EQ(pattern_table[0], nullptr);
        EXPECT_EQ(std::vector<unsigned char>(img.get(), img.get() + img.size), before)
            << "no cell may be converted";
        return;
    }
    ASSERT_EQ(img.take(), 1);
    EXPECT_EQ(module_channels, sc.channels);
    // For "6CHN" this is 1536, so pattern 1 is expected at 1084 + 1536 = 2620 and the sample data
    // at 1084 + 3072 = 4156. A wrong channel count would move both.
    const std::size_t pattern_bytes = static_cast<std::size_t>(sc.channels) * 256;
    EXPECT_EQ(pattern_table[0], img.get() + 1084);
    EXPECT_EQ(pattern_table[1], img.get() + 1084 + pattern_bytes);
    EXPECT_EQ(pattern_table[2], nullptr);
    ASSERT_EQ(rec.samples.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(rec.samples[0].data),
              img.get() + 1084 + 2 * pattern_bytes);
    // The recording is ordered: the samples are defined first and the channel count is set last.
    EXPECT_EQ(rec_all(), "def 1, chn " + std::to_string(sc.channels));
}

// The entries with 0 channels are near misses. They require the match to be case-sensitive
// ("m.k."), to cover the fourth byte ("M.K\0"), to start at the first byte (" M.K"), and to refuse
// channel counts outside the known set, such as "33CH" or "3CHN".
INSTANTIATE_TEST_SUITE_P(Table, ModuleSignature,
                         ::testing::Values(signature_case{"2CHN", 2}, signature_case{"4CHN", 4},
                                           signature_case{"M.K.", 4}, signature_case{"M!K!", 4},
                                           signature_case{"FLT4", 4}, signature_case{"FLT8", 8},
                                           signature_case{"OCTA", 8}, signature_case{"6CHN", 6},
                                           signature_case{"8CHN", 8}, signature_case{"10CH", 10},
                                           signature_case{"12CH", 12}, signature_case{"14CH", 14},
                                           signature_case{"16CH", 16}, signature_case{"18CH", 18},
                                           signature_case{"20CH", 20}, signature_case{"22CH", 22},
                                           signature_case{"24CH", 24}, signature_case{"26CH", 26},
                                           signature_case{"28CH", 28}, signature_case{"30CH", 30},
                                           signature_case{"32CH", 32}, signature_case{"m.k.", 0},
                                           signature_case{"\0\0\0\0", 0}, signature_case{"STOP", 0},
                                           signature_case{"M.K\0", 0}, signature_case{" M.K", 0},
                                           signature_case{"33CH", 0}, signature_case{"1CHN", 0},
                                           signature_case{"FLT6", 0}, signature_case{"3CHN", 0}),
                         [](const ::testing::TestParamInfo<signature_case>& info) {
                             // GoogleTest wants test names that are unique and made of letters,
                             // digits and underscores, which "M.K." and "M!K!" are not, so the
                             // four raw bytes and the index go through case_name.
                             return case_name(std::string(info.param.text, 4), info.index);
                         });

// The header fields are stored before the signature is judged, so they remain readable after a
// rejection. The values chosen lie within every clamp (the loop ends at 20 + 60 = 80 of 300 bytes)
// and must therefore arrive unchanged.
TEST_F(ModuleLoader, unknown_signature_keeps_the_parsed_header) {
    mod_desc d;
    d.signature = "XXXX";
    d.samples[1] = {
        .length = 300, .finetune = 3, .volume = 40, .loop_start = 20, .loop_length = 60};
    d.song_length = 7;
    d.restart = 2;
    d.orders = {5, 4, 3};
    exact_image img(mod_build(d));
    EXPECT_EQ(img.take(), 0);
    EXPECT_EQ(pt_error, unknown_type);
    EXPECT_EQ(pt_samples[1].length, 300);
    EXPECT_EQ(pt_samples[1].finetune, 3);
    EXPECT_EQ(pt_samples[1].volume, 40);
    EXPECT_EQ(pt_samples[1].loop_start, 20);
    EXPECT_EQ(pt_samples[1].loop_length, 60);
    EXPECT_EQ(song_length, 7);
    EXPECT_EQ(restart_position, 2);
    EXPECT_EQ(order_table[0], 5);
    EXPECT_EQ(order_table[2], 3);
    EXPECT_EQ(order_table[3], 0);
}

// The pattern count is the highest of the 128 order entries plus one, whatever the song length
// says. Here the 9 at index 10 lies beyond the 4 positions played, yet it makes 10 patterns, and
// the sample data starts after them. Counting just the played part would give 4 patterns and read
// pattern data as samples.
TEST_F(ModuleLoader, unused_order_tail_counts_for_the_pattern_count) {
    mod_desc d = four_channels();
    d.orders = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 9};
    d.song_length = 4;
    // This is the very last cell of the last pattern, so its conversion shows that the loop over
    // the cells reaches the end.
    d.cells = {{.pattern = 9, .row = 63, .channel = 3, .period = 856}};
    exact_image img(mod_build(d));
    ASSERT_EQ(img.take(), 1);
    EXPECT_NE(pattern_table[9], nullptr);
    EXPECT_EQ(pattern_table[10], nullptr);
    ASSERT_EQ(rec.samples.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(rec.samples[0].data),
              img.get() + 1084 + 10 * 1024);
    EXPECT_EQ(img.get()[mod_cell_offset(d, 9, 63, 3) + 1], 24) << "pattern 9 converted";
}

struct cell_case {
    const char* what;
    int sample, period, command, param;
    // The command and parameter have no expected fields of their own, because conversion must
    // leave their values as they were stored.
    int want_sample, want_note;
};

TEST_F(ModuleLoader, cells_are_converted_in_place) {
    // The note is the first index in row 0 of the period table whose period is not above the
    // stored one. 850 lies between 856 (24) and 808 (25) and gives 25; 4000 is above 3424 and
    // gives 0. Nothing in the table is as low as 27, so that gives 84, which also means "no note".
    // Sample numbers above 31 become 0.
    const cell_case cases[] = {
        {"exact period", 0, 856, 0, 0, 0, 24},
        {"next exact period", 0, 808, 0, 0, 0, 25},
        {"between two: the higher pitch", 0, 850, 0, 0, 0, 25},
        {"no period", 0, 0, 0, 0, 0, 84},
        {"below the table", 0, 27, 0, 0, 0, 84},
        {"lowest entry", 0, 28, 0, 0, 0, 83},
        {"top entry", 0, 3424, 0, 0, 0, 0},
        {"just below the top", 0, 3423, 0, 0, 0, 1},
        {"above the table", 0, 4000, 0, 0, 0, 0},
        {"largest stored period", 0, 4095, 0, 0, 0, 0},
        {"two nibbles: 0x10 and 0x20", 0x12, 0, 0, 0, 18, 84},
        {"low nibble only", 0x05, 0, 0, 0, 5, 84},
        {"highest sample", 31, 428, 0, 0, 31, 36},
        {"sample 32 has no slot", 32, 428, 0, 0, 0, 36},
        {"sample 255 has no slot", 255, 0, 0, 0, 0, 84},
        {"command and parameter kept", 0x1F, 3424, 0xE, 0xD5, 31, 0},
        {"period high bits beside the sample nibble", 0xF1, 0x358, 0xF, 0xFF, 0, 24},
    };
    mod_desc d = four_channels();
    int i = 0;
    for (const cell_case& c : cases) {
        // The cases fill the pattern from left to right, four to a row: case 10 lands in row 2,
        // channel 2, which is byte 40 of the pattern.
        d.cells.push_back({.pattern = 0,
                           .row = i / 4,
                           .channel = i % 4,
                           .sample = c.sample,
                           .period = c.period,
                           .command = c.command,
                           .param = c.param});
        ++i;
    }
    exact_image img(mod_build(d));
    // Checked before the load, while the cell is still packed: sample 0x12 is split into 0x10 in
    // byte 0, beside the high bits of the period, and 0x20 in byte 2, beside the command.
    EXPECT_EQ(img.get()[1084 + 10 * 4], 0x10) << "stored high nibble of case 'two nibbles'";
    EXPECT_EQ(img.get()[1084 + 10 * 4 + 2], 0x20);
    ASSERT_EQ(img.take(), 1);
    i = 0;
    for (const cell_case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char* b = img.get() + mod_cell_offset(d, 0, i / 4, i % 4);
        // After conversion each of the four bytes holds one value: sample, note, command,
        // parameter. The last case shows the unpacking: F3 58 1F FF carries sample 0xF1, period
        // 0x358 and command 0xF, and becomes 0, 24, 15, 255.
        EXPECT_EQ(b[0], c.want_sample);
        EXPECT_EQ(b[1], c.want_note);
        EXPECT_EQ(b[2], c.command);
        EXPECT_EQ(b[3], c.param);
        ++i;
    }
    // Untouched cells become "no sample, no note".
    const unsigned char* last = img.get() + mod_cell_offset(d, 0, 63, 3);
    EXPECT_EQ(last[1], 84);
}

TEST_F(ModuleLoader, header_clamps) {
    struct sample_case {
        int stored_volume, volume, stored_finetune, finetune;
    };
    // Volumes above 64 are cut to 64, while the finetune keeps its low four bits: 0xF7 gives 7 and
    // 0x18 gives 8.
    const sample_case samples[] = {
        {0, 0, 0x00, 0}, {64, 64, 0x07, 7}, {65, 64, 0xF7, 7}, {255, 64, 0x18, 8}, {1, 1, 0x0F, 15},
    };
    mod_desc d = four_channels();
    for (int s = 0; s < 5; ++s)
        d.samples[s + 1] = {.length = 4,
                            .finetune = samples[s].stored_finetune,
                            .volume = samples[s].stored_volume};
    exact_image img(mod_build(d));
    ASSERT_EQ(img.take(), 1);
    for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE("sample " + std::to_string(s + 1));
        EXPECT_EQ(pt_samples[s + 1].volume, samples[s].volume);
        EXPECT_EQ(pt_samples[s + 1].finetune, samples[s].finetune);
    }

    struct song_case {
        int stored_length, length, stored_restart, restart;
    };
    // Lengths above 128, the size of the order table, are cut to 128. A restart of 127 or more
    // becomes 0, but a smaller one is not compared with the song length: 126 stays even in a song
    // of length 1.
    const song_case songs[] = {
        {0, 0, 0, 0},       {1, 1, 126, 126},   {128, 128, 127, 0},
        {129, 128, 128, 0}, {255, 128, 255, 0}, {64, 64, 100, 100},
    };
    // The recording is not cleared between these loads because just the two song globals are read
    // here.
    for (const song_case& sc : songs) {
        SCOPED_TRACE("stored length " + std::to_string(sc.stored_length) + " restart " +
                     std::to_string(sc.stored_restart));
        d.song_length = sc.stored_length;
        d.restart = sc.stored_restart;
        exact_image song(mod_build(d));
        ASSERT_EQ(song.take(), 1);
        EXPECT_EQ(song_length, sc.length);
        EXPECT_EQ(restart_position, sc.restart);
    }
}

TEST_F(ModuleLoader, loop_registration) {
    struct loop_case {
        const char* what;
        int loop_start, loop_length;            // stored, bytes
        int want_start, want_end, want_looping; // registered
    };
    // The start is cut to the sample length first, then the end to the sample length, and the loop
    // counts only if more than 2 bytes remain. So 96 + 40 = 136 becomes 100 and leaves 4 bytes,
    // which loop, while 98 + 40 leaves 2 bytes, which do not. A start of 120 collapses to an empty
    // range at 100.
    const loop_case cases[] = {
        {"no loop", 0, 0, 0, 0, 0},
        {"one word does not loop", 0, 2, 0, 2, 0},
        {"two words loop", 10, 4, 10, 14, 1},
        {"whole sample", 0, 100, 0, 100, 1},
        {"end clamped to the sample", 80, 40, 80, 100, 1},
        {"clamped to four bytes still loops", 96, 40, 96, 100, 1},
        {"clamped to two bytes does not loop", 98, 40, 98, 100, 0},
        {"start past the sample", 120, 10, 100, 100, 0},
    };
    mod_desc d;
    int s = 1;
    for (const loop_case& c : cases)
        d.samples[s++] = {.length = 100, .loop_start = c.loop_start, .loop_length = c.loop_length};
    // The last sample needs bytes behind it for the mixer; without them the loader would shorten
    // it for lack of room and its length would no longer be 100.
    d.padding = 16;
    exact_image img(mod_build(d));
    ASSERT_EQ(img.take(), 1);
    ASSERT_EQ(rec.samples.size(), std::size(cases));
    s = 1;
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Slots count from 1 and the recording from 0. The two line up because every case has data
        // and is therefore registered, in slot order.
        const recorded_sample& r = rec.samples[s - 1];
        EXPECT_EQ(r.slot, s);
        EXPECT_EQ(r.length, 100);
        EXPECT_EQ(r.loop_start, c.want_start);
        EXPECT_EQ(r.loop_end, c.want_end);
        EXPECT_EQ(r.looping, c.want_looping);
        // The clamped loop is written back to pt_samples as well, with the length recomputed as
        // end minus start, so the header table and the voice side agree.
        EXPECT_EQ(pt_samples[s].loop_start, c.want_start);
        EXPECT_EQ(pt_samples[s].loop_length, c.want_end - c.want_start);
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(r.data),
                  img.get() + mod_sample_offset(d, s));
        ++s;
    }
}

// An empty sample is not registered and does not move the data position, so sample 3 starts right
// after the 10 bytes of sample 1. Its header values are still kept, as the volume of sample 2
// shows.
TEST_F(ModuleLoader, zero_length_sample_takes_no_data) {
    mod_desc d;
    d.samples[1] = {.length = 10};
    d.samples[2] = {.length = 0, .volume = 20};
    d.samples[3] = {.length = 6, .data = {1, 2, 3}};
    d.padding = 1;
    exact_image img(mod_build(d));
    ASSERT_EQ(img.take(), 1);
    EXPECT_EQ(rec_all(), "def 1, def 3, chn 4");
    ASSERT_EQ(rec.samples.size(), 2u);
    EXPECT_EQ(rec.samples[1].data, rec.samples[0].data + 10);
    EXPECT_EQ(rec.samples[1].data[0], 1);
    EXPECT_EQ(rec.samples[1].length, 6);
    EXPECT_EQ(pt_samples[2].volume, 20);
}

TEST_F(ModuleLoader, order_entries_above_127_are_rejected) {
    struct order_case {
        const char* what;
        int index, entry;
        const std::string* error; // null: taken
    };
    const order_case cases[] = {
        {"127 in the unused tail", 100, 127, nullptr},
        {"128 in the song", 1, 128, &bad_pattern},
        {"200 in the unused tail", 127, 200, &bad_pattern},
        {"255 first", 0, 255, &bad_pattern},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        rec_clear();
        pt_error = nullptr;
        mod_desc d = four_channels();
        d.orders.assign(128, 0);
        d.orders[c.index] = c.entry;
        // Supplies as many patterns as the highest allowed entry would need, up to 128. A
        // rejection then comes from the entry itself and not from patterns missing at the end of
        // the image.
        d.patterns = std::min(c.entry, 127) + 1;
        exact_image img(mod_build(d));
        const std::vector<unsigned char> before(img.get(), img.get() + img.size);
        if (!c.error) {
            EXPECT_EQ(img.take(), 1);
            // Entry 127 makes 128 patterns and so fills the last index an order entry may name.
            EXPECT_NE(pattern_table[127], nullptr);
            continue;
        }
        EXPECT_EQ(img.take(), 0);
        ASSERT_NE(pt_error, nullptr);
        EXPECT_EQ(pt_error, *c.error);
        EXPECT_EQ(module_channels, 0);
        EXPECT_EQ(rec_all(), "");
        // The order entries are checked before any cell is converted, so a rejected image is
        // unchanged.
        EXPECT_EQ(std::vector<unsigned char>(img.get(), img.get() + img.size), before);
    }
}

// One pattern of 1024 bytes, then sample 1 (100 bytes, looping over the whole of it), cut to
// the capacity of each case.
TEST_F(ModuleLoader, capacity_guards) {
    struct capacity_case {
        const char* what;
        std::size_t capacity;
        const std::string* error; // null: taken
        int length, loop_end, looping;
    };
    // The first byte after the single four-channel pattern, 2108. The capacities below are written
    // relative to it, so the number added is the room left for sample data.
    constexpr std::size_t data = 1084 + 1024;
    // With a bytes of room the length is at most a - 1 and the loop end at most a - 2, both also
    // limited to 100. Room of 51 gives 50 and 49; 101 gives the full length but a loop end of 99;
    // 102 is the first to fit both. With 2 bytes the loop end falls to 0, so the sample plays
    // once, and with 1 or none it is dropped.
    const capacity_case cases[] = {
        {"empty", 0, &unknown_type, 0, 0, 0},
        {"title only", 20, &unknown_type, 0, 0, 0},
        {"signature cut", 1083, &unknown_type, 0, 0, 0},
        {"header only", 1084, &past_end, 0, 0, 0},
        {"pattern one byte short", data - 1, &past_end, 0, 0, 0},
        {"patterns only", data, nullptr, 0, 0, 0},
        {"one byte of data is the interpolator's", data + 1, nullptr, 0, 0, 0},
        {"two bytes", data + 2, nullptr, 1, 0, 0},
        {"half the sample", data + 51, nullptr, 50, 49, 1},
        {"whole sample, no byte after it", data + 100, nullptr, 99, 98, 1},
        {"whole sample and one byte", data + 101, nullptr, 100, 99, 1},
        {"whole sample and two bytes", data + 102, nullptr, 100, 100, 1},
    };
    mod_desc d;
    d.samples[1] = {.length = 100, .loop_start = 0, .loop_length = 100};
    // Built once and never changed: each case copies its first bytes into a new image, so the
    // cells converted by one load do not reach the next.
    const std::vector<unsigned char> file = mod_build(d);
    for (const capacity_case& c : cases) {
        SCOPED_TRACE(c.what);
        rec_clear();
        pt_error = nullptr;
        exact_image img(file, c.capacity);
        if (c.error) {
            EXPECT_EQ(img.take(), 0);
            ASSERT_NE(pt_error, nullptr);
            EXPECT_EQ(pt_error, *c.error);
            EXPECT_EQ(rec_all(), "");
            continue;
        }
        ASSERT_EQ(img.take(), 1);
        EXPECT_EQ(pt_samples[1].length, c.length);
        // A sample left without room is not registered at all, yet the module is still taken and
        // the channel count is still set.
        if (c.length == 0) {
            EXPECT_EQ(rec_all(), "chn 4");
            continue;
        }
        ASSERT_EQ(rec.samples.size(), 1u);
        EXPECT_EQ(rec.samples[0].length, c.length);
        EXPECT_EQ(rec.samples[0].loop_end, c.loop_end);
        EXPECT_EQ(rec.samples[0].looping, c.looping);
        expect_samples_inside(img);
    }
    // A null pointer with a nonzero capacity must be refused before any byte is read, with the
    // same error as an image too short to hold a signature.
    EXPECT_EQ(pt_takemod(nullptr, 5000), 0) << "no buffer at all";
    EXPECT_EQ(pt_error, unknown_type);
}

// The demo reads the file into a larger zero-filled buffer: what the file lacks plays as
// silence.
TEST_F(ModuleLoader, short_file_in_a_larger_buffer_is_taken) {
    mod_desc d;
    d.samples[1] = {.length = 1000, .data = {5, 5, 5}};
    d.samples[2] = {.length = 500};
    std::vector<unsigned char> file = mod_build(d);
    // Cuts the file to 10 bytes of sample data. The loader is given the capacity of 10000 and
    // cannot tell where the file ended, so both samples keep their full length and the zero tail
    // supplies the rest.
    file.resize(1084 + 1024 + 10);
    exact_image img(file, 10000);
    ASSERT_EQ(img.take(), 1);
    ASSERT_EQ(rec.samples.size(), 2u);
    EXPECT_EQ(rec.samples[0].length, 1000);
    EXPECT_EQ(rec.samples[0].data[2], 5);
    // Index 10 is the first byte the file no longer covers, so it comes from the zero fill.
    EXPECT_EQ(rec.samples[0].data[10], 0);
    EXPECT_EQ(rec.samples[1].length, 500);
    expect_samples_inside(img);
}

TEST_F(ModuleLoader, later_load_forgets_earlier_patterns) {
    mod_desc big = four_channels();
    big.orders = {0, 1, 2};
    exact_image first(mod_build(big));
    ASSERT_EQ(first.take(), 1);
    // Makes the last checks meaningful: entry 2 has to be set by the first load before the second
    // can be seen to clear it.
    ASSERT_NE(pattern_table[2], nullptr);
    exact_image second(mod_build(four_channels()));
    ASSERT_EQ(second.take(), 1);
    EXPECT_EQ(pattern_table[0], second.get() + 1084);
    // The second module has one pattern, so entries 1 and 2 must be emptied; otherwise they would
    // still point into the first image.
    EXPECT_EQ(pattern_table[1], nullptr);
    EXPECT_EQ(pattern_table[2], nullptr);
}

// Random bytes, and random headers behind a valid signature: never a fault, and whatever is
// taken stays inside the buffer.
TEST_F(ModuleLoader, garbage_images) {
    // A fixed seed makes every run produce the same images, so a failing round and size can be
    // reproduced.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the upper half is
        // returned.
        return state >> 16;
    };
    // The sizes sit on both sides of the limits: 1084 completes the header, and 2108 is the first
    // size that holds a four-channel pattern.
    const std::size_t sizes[] = {1, 19, 950, 1083, 1084, 1085, 2107, 2108, 2200, 5000, 70000};
    int taken = 0;
    for (int round = 0; round < 120; ++round) {
        for (std::size_t size : sizes) {
            std::vector<unsigned char> bytes(size);
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(next());
            // Odd rounds get a valid signature, provided that its four bytes at 1080 to 1083 exist
            // in the image.
            const bool plant = round % 2 == 1 && size >= 1084;
            if (plant) {
                std::memcpy(&bytes[1080], round % 4 == 1 ? "M.K." : "8CHN", 4);
                // Clearing the top bit keeps the order entries at 127 or below, which would
                // otherwise cause a rejection. Every eighth round keeps just the lowest bit, so at
                // most two patterns are needed: 1084 + 2048 = 3132 bytes, which the sizes 5000 and
                // 70000 can hold.
                for (int i = 0; i < 128; ++i) bytes[952 + i] &= round % 8 == 1 ? 0x01 : 0x7F;
            }
            SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(size));
            rec_clear();
            exact_image img(bytes);
            const int result = img.take();
            if (result == 0) {
                EXPECT_EQ(rec_all(), "");
                EXPECT_EQ(module_channels, 0);
                continue;
            }
            ++taken;
            expect_samples_inside(img);
            // Patterns fill the table from index 0 without gaps, so the first null ends the walk;
            // the bound of 128 covers a full table.
            for (int p = 0; p < 128 && pattern_table[p]; ++p) {
                const unsigned char* cells = pattern_table[p];
                for (int i = 0; i < 64 * module_channels; ++i) {
                    // Whatever was stored, a converted cell must stay within what can be looked
                    // up: sample slots up to 31, notes up to 84 and four-bit commands.
                    EXPECT_LE(cells[i * 4], 31);
                    EXPECT_LE(cells[i * 4 + 1], 84);
                    EXPECT_LE(cells[i * 4 + 2], 15);
                }
            }
        }
    }
    // Without this the test could pass with every image rejected and none of the checks on taken
    // modules ever run.
    EXPECT_GT(taken, 0) << "some planted images fit their buffer";
}

// The glissando rounding walks each row as a descending run; entry 84 repeats entry 83.
TEST(PeriodTable, rows_descend_and_end_with_a_repeat) {
    // Ties the table to the note numbers used by the cell tests, where a stored period of 856 must
    // become note 24.
    EXPECT_EQ(period_table[0][24], 856);
    for (int r = 0; r < 16; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        // The strict descent ends at entry 83. It gives each period in that stretch a single
        // index, which the conversion from period to note depends on.
        for (int j = 0; j < 83; ++j) EXPECT_GT(period_table[r][j], period_table[r][j + 1]) << j;
        EXPECT_EQ(period_table[r][84], period_table[r][83]);
    }
}

// The Amiga periods of every finetune row, octave by octave, then entry 84. The three 0s are
// free within their row: strictly between their neighbours.
// clang-format off
constexpr std::uint16_t amiga_periods[16][85] = {
    // finetune 0
    {3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,
     1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
     856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
     428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
     214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
     107, 101, 95, 90, 85, 80, 75, 71, 67, 63, 60, 56,
     53, 50, 47, 45, 42, 40, 37, 35, 33, 31, 30, 28,
     28},
    // finetune +1
    {3400, 3209, 3029, 2859, 2698, 2547, 2404, 2269, 2141, 2021, 1908, 1801,
     1700, 1604, 1514, 1429, 1349, 1273, 1202, 1134, 1070, 1010, 954, 900,
     850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450,
     425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225,
     213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113,
     106, 100, 94, 89, 84, 79, 75, 70, 66, 63, 59, 56,
     53, 50, 47, 44, 42, 39, 37, 35, 33, 31, 29, 28,
     28},
    // finetune +2
    {3376, 3186, 3007, 2838, 2679, 2529, 2387, 2253, 2126, 2007, 1894, 1788,
     1688, 1593, 1503, 1419, 1339, 1264, 1193, 1126, 1063, 1003, 947, 894,
     844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447,
     422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224,
     211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112,
     106, 100, 94, 88, 83, 79, 74, 70, 66, 62, 59, 55,
     53, 50, 47, 44, 41, 39, 37, 35, 33, 31, 29, 28,
     28},
    // finetune +3
    {3352, 3164, 2986, 2818, 2660, 2511, 2370, 2237, 2111, 1993, 1881, 1775,
     1676, 1582, 1493, 1409, 1330, 1255, 1185, 1118, 1055, 996, 940, 887,
     838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444,
     419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222,
     209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111,
     105, 99, 93, 88, 83, 78, 74, 70, 66, 62, 59, 55,
     52, 49, 46, 44, 41, 39, 37, 34, 32, 31, 29, 27,
     27},
    // finetune +4
    {3328, 3141, 2964, 2798, 2641, 2493, 2353, 2221, 2096, 1978, 1867, 1762,
     1664, 1570, 1482, 1399, 1320, 1246, 1176, 1110, 1048, 989, 933, 881,
     832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441,
     416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220,
     208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110,
     104, 98, 92, 87, 82, 78, 73, 69, 65, 62, 58, 55,
     52, 49, 46, 43, 41, 39, 36, 34, 32, 31, 29, 27,
     27},
    // finetune +5
    {3304, 3118, 2943, 0, 2622, 2475, 2336, 2205, 2081, 1964, 1854, 1750,
     1652, 1559, 1471, 1389, 1311, 1237, 1168, 1102, 1040, 982, 927, 875,
     826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437,
     413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219,
     206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109,
     103, 97, 92, 87, 82, 77, 73, 69, 65, 61, 58, 54,
     51, 48, 46, 43, 41, 38, 36, 34, 32, 30, 29, 27,
     27},
    // finetune +6
    {3280, 3096, 2922, 2758, 2603, 2457, 2319, 2189, 2066, 1950, 1840, 1737,
     1640, 1548, 1461, 1379, 1301, 1228, 1159, 1094, 1033, 975, 920, 868,
     820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
     410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217,
     205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109,
     102, 96, 91, 86, 81, 77, 72, 68, 64, 61, 57, 54,
     51, 48, 45, 43, 40, 38, 36, 34, 32, 30, 28, 27,
     27},
    // finetune +7
    {3256, 3073, 2900, 2737, 2584, 2439, 2302, 2173, 2051, 1936, 1827, 1724,
     1628, 1536, 1450, 1368, 1292, 1219, 1151, 1086, 1025, 968, 913, 862,
     814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431,
     407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216,
     204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108,
     102, 96, 90, 85, 80, 76, 72, 68, 64, 60, 57, 54,
     51, 48, 45, 42, 40, 38, 36, 34, 32, 30, 28, 27,
     27},
    // finetune -8
    {3628, 3424, 3232, 3050, 2879, 2717, 2565, 2421, 2285, 2157, 2036, 1921,
     1814, 1712, 1616, 1525, 1439, 1358, 1282, 1210, 1142, 1078, 1018, 960,
     907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480,
     453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240,
     226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120,
     113, 106, 100, 95, 90, 85, 80, 75, 71, 67, 63, 60,
     56, 53, 50, 47, 44, 42, 40, 37, 35, 33, 31, 30,
     30},
    // finetune -7
    {3600, 3398, 3207, 3027, 2857, 2696, 2545, 2402, 2267, 2140, 2020, 1907,
     1800, 1699, 1603, 1513, 1428, 1348, 1272, 1201, 1133, 1070, 1010, 953,
     900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477,
     450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238,
     225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119,
     112, 106, 100, 94, 89, 84, 79, 75, 71, 67, 63, 59,
     56, 53, 50, 47, 44, 42, 39, 37, 35, 33, 31, 30,
     30},
    // finetune -6
    {3576, 3375, 3185, 3007, 2838, 2678, 2528, 2386, 2252, 2126, 2006, 1894,
     1788, 1687, 1592, 1503, 1409, 1339, 1264, 1193, 1126, 1063, 1003, 947,
     894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474,
     447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
     223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118,
     111, 105, 99, 93, 88, 83, 78, 74, 70, 66, 62, 59,
     56, 52, 49, 46, 44, 41, 39, 37, 35, 33, 31, 29,
     29},
    // finetune -5
    {3548, 3348, 3160, 2983, 2816, 2657, 2508, 2368, 2235, 2109, 0, 1879,
     1774, 1674, 1580, 1491, 1408, 1328, 1254, 1184, 1117, 1054, 995, 939,
     887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470,
     444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
     222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118,
     111, 104, 98, 93, 88, 83, 78, 74, 69, 66, 62, 58,
     56, 52, 49, 46, 44, 41, 39, 37, 34, 33, 31, 29,
     29},
    // finetune -4
    {3524, 3326, 3139, 2963, 2797, 2640, 2491, 2351, 2219, 2095, 1977, 1866,
     1762, 1663, 1569, 1481, 1398, 1320, 1245, 1175, 1109, 1047, 988, 933,
     881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467,
     441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
     220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117,
     110, 104, 98, 92, 87, 82, 77, 73, 69, 65, 61, 58,
     55, 52, 49, 46, 43, 41, 38, 36, 34, 32, 30, 29,
     29},
    // finetune -3
    {3500, 3303, 3118, 2943, 2777, 2622, 2474, 2335, 2204, 2081, 1964, 1854,
     1750, 1651, 1559, 1471, 1388, 1311, 1237, 1167, 1102, 1040, 982, 927,
     875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463,
     437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
     219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116,
     109, 103, 97, 92, 87, 82, 77, 73, 69, 65, 61, 58,
     55, 51, 48, 46, 43, 41, 38, 36, 34, 32, 30, 29,
     29},
    // finetune -2
    {3472, 3277, 3093, 2919, 2755, 2601, 2455, 2317, 2187, 2064, 1948, 1839,
     1736, 1638, 1546, 1459, 1377, 1300, 1227, 1158, 1093, 1032, 974, 919,
     868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460,
     434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
     217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115,
     108, 102, 96, 92, 86, 82, 77, 72, 68, 64, 61, 57,
     54, 51, 48, 46, 43, 40, 38, 36, 34, 32, 30, 28,
     28},
    // finetune -1
    {3448, 3254, 3071, 2899, 2736, 2583, 2438, 0, 2172, 2050, 1935, 1826,
     1724, 1627, 1535, 1449, 1368, 1291, 1219, 1150, 1086, 1025, 967, 913,
     862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457,
     431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
     216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114,
     108, 102, 96, 91, 85, 81, 76, 72, 68, 64, 60, 57,
     54, 51, 48, 45, 42, 40, 38, 36, 34, 32, 30, 28,
     28},
};
// clang-format on

TEST(PeriodTable, every_row_holds_the_amiga_periods) {
    // Rows are indexed by the four-bit finetune as stored, so rows 0 to 7 are finetunes 0 to +7
    // and rows 8 to 15 are -8 to -1.
    for (int r = 0; r < 16; ++r) {
        for (int j = 0; j < 85; ++j) {
            SCOPED_TRACE("row " + std::to_string(r) + " entry " + std::to_string(j));
            // A 0 in the expected table means that the exact value is not fixed. In the +5 row,
            // entry 3 may be anything strictly between 2943 and 2622. The zeros are neither first
            // nor last in their rows, so j - 1 and j + 1 stay inside the row.
            if (amiga_periods[r][j] != 0) {
                EXPECT_EQ(period_table[r][j], amiga_periods[r][j]);
            } else {
                EXPECT_LT(period_table[r][j], period_table[r][j - 1]);
                EXPECT_GT(period_table[r][j], period_table[r][j + 1]);
            }
        }
    }
}

} // namespace
