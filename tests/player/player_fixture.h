#pragma once

// Loads small modules built by the test and steps the replayer tick by tick, recording the
// voice operations. Restores the state that survives pt_reset (pan defaults, glissando, pan) so
// that tests do not leak into each other.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/mod_builder.h"
#include "player/effects.h"
#include "player/module.h"
#include "player/replayer.h"
#include "voice_recorder.h"

// Stored note periods (finetune 0): index 24 is 856, 36 is 428.
constexpr int note_24 = 856;
constexpr int note_36 = 428;

class Player : public ::testing::Test {
  protected:
    std::vector<unsigned char> image;
    unsigned char saved_pans[pt_max_channels];

    void SetUp() override {
        std::memcpy(saved_pans, pan_defaults, sizeof saved_pans);
        for (pt_channel& c : pt_channels) c = pt_channel{};
        rec_install();
    }
    void TearDown() override { std::memcpy(pan_defaults, saved_pans, sizeof saved_pans); }

    // Sample 1: volume 40, finetune 0. Sample 5: volume 50, finetune 3. Sample 7: volume 30,
    // finetune 2. Sample 9: volume 20, finetune 15.
    static mod_desc song(int channels = 4, const char* signature = "M.K.") {
        mod_desc d;
        d.signature = signature;
        d.channels = channels;
        d.samples[1] = {.length = 1000, .volume = 40};
        d.samples[5] = {.length = 200, .finetune = 3, .volume = 50};
        d.samples[7] = {.length = 200, .finetune = 2, .volume = 30};
        d.samples[9] = {.length = 200, .finetune = 15, .volume = 20};
        d.padding = 1;
        return d;
    }

    void load(const mod_desc& d) {
        image = mod_build(d);
        ASSERT_EQ(pt_takemod(image.data(), image.size()), 1);
        pt_reset();
        rec_clear();
    }

    // One pt_tick; the calls it made on voice v.
    std::string tick(int v = 0) {
        rec_clear();
        pt_tick();
        return rec_on(v);
    }

    // n ticks; the calls on voice v, one string per tick.
    std::vector<std::string> ticks(int n, int v = 0) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(tick(v));
        return out;
    }

    static int songpos() { return pt.position * 100 + pt.row; }

    // The row being played, from row_cells: pattern x 100 + row.
    static int played_row() {
        for (int p = 0; p < 128 && pattern_table[p]; ++p) {
            const long at = pt.row_cells - pattern_table[p];
            if (at >= 0 && at < module_channels * 256) return p * 100 + at / (module_channels * 4);
        }
        return -1;
    }

    // Ticks until the next tick 0 and returns the songpos after it.
    int next_row() {
        do pt_tick();
        while (pt.tick != 0);
        return songpos();
    }
};

using strings = std::vector<std::string>;
