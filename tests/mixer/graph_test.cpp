// The bus graph and block rendering: routing, sends and units as mix_init builds them, the
// 16-bit conversion, blocks of 0 frames, unconverted blocks, blocks longer than the buses, and
// the whole graph against a frame-by-frame model, with its output pinned.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "mixer/mix_frames.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_formant.h"
#include "mixer_support.h"
#include "reference_units.h"

namespace {

struct filter_deleter {
    void operator()(sdfx_filter* f) const { sdfx_filter_free(f); }
};
using filter_ptr = std::unique_ptr<sdfx_filter, filter_deleter>;

class Graph : public ::testing::Test {
  protected:
    void SetUp() override { fresh_mixer(); }
};

int bus_number(const mix_bus* b) {
    return b ? static_cast<int>(b - buses) : -1;
}

// The units a bus runs: its effects up to the first empty one.
int unit_count(const mix_bus& b) {
    int n = 0;
    while (n < bus_effect_count && b.effects[n]) ++n;
    return n;
}

// Which samples play where: on bus 1 the melodic samples heard dry and through delay B, on bus
// 2 the two heard through delay A and the formant filter as well, all others dry on bus 0.
TEST_F(Graph, samples_are_routed_to_buses_0_1_and_2) {
    struct row {
        int bus;
        std::vector<int> slots;
    };
    const row rows[] = {
        {1, {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 19, 21}},
        {2, {3, 4}},
    };
    for (int slot = 0; slot < 32; ++slot) {
        int bus = 0;
        for (const row& r : rows)
            if (std::count(r.slots.begin(), r.slots.end(), slot)) bus = r.bus;
        EXPECT_EQ(bus_number(sample_slots[slot].bus), bus) << "slot " << slot;
    }
}

// Where each bus is heard, as the sends mix_init built: bus from is added into bus to at gain.
// A bus adds its sources in rising order (the order of the additions is in the output's bits),
// and buses 5 and 6 take part in nothing.
TEST_F(Graph, each_bus_feeds_the_buses_it_is_heard_in) {
    struct feed {
        int from, to;
        float gain;
        bool operator==(const feed&) const = default;
    };
    const std::vector<feed> feeds = {
        {0, 7, 0.6f}, {1, 4, 1.0f}, {1, 7, 0.5f}, {2, 3, 1.0f},
        {2, 7, 0.5f}, {3, 4, 1.0f}, {3, 7, 0.5f}, {4, 7, 0.3f},
    };
    std::vector<feed> built;
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(buses[b].frames, 1024);
        EXPECT_EQ(buses[b].channels, 2);
        int last = -1;
        for (const bus_send& s : buses[b].sends) {
            if (!s.source) continue;
            built.push_back({bus_number(s.source), b, s.gain});
            EXPECT_GT(bus_number(s.source), last) << "sources of bus " << b << " out of order";
            last = bus_number(s.source);
        }
    }
    auto by_buses = [](const feed& x, const feed& y) {
        return std::pair(x.from, x.to) < std::pair(y.from, y.to);
    };
    std::sort(built.begin(), built.end(), by_buses);
    EXPECT_EQ(built, feeds);
}

// The units: bus 3 runs delay A and then the formant filter, bus 4 delay B, no other bus any.
TEST_F(Graph, delay_a_and_the_formant_run_on_bus_3_delay_b_on_bus_4) {
    struct delay_row {
        int bus;
        int lengthL, lengthR;       // samples
        float feedbackL, feedbackR; // into the left line, into the right line
        float dry, wet;
    };
    const delay_row delays[] = {
        {3, 440, 850, 0.5993f, 0.5398f, 0.5f, 0.5f},
        {4, 15140, 16850, 0.4393f, 0.4298f, 1.0f, 0.9f},
    };
    for (int b = 0; b < 8; ++b) {
        const int units = b == 3 ? 2 : b == 4 ? 1 : 0;
        // Stops here, before the units below are read through their pointers.
        ASSERT_EQ(unit_count(buses[b]), units) << "bus " << b;
        for (int k = units; k < bus_effect_count; ++k) EXPECT_EQ(buses[b].effects[k], nullptr);
    }
    for (const delay_row& r : delays) {
        SCOPED_TRACE(r.bus);
        ASSERT_EQ(buses[r.bus].effects[0]->process, sdfx_delay_process);
        const auto* d = reinterpret_cast<const sdfx_delay*>(buses[r.bus].effects[0]);
        EXPECT_EQ(d->lengthL, r.lengthL);
        EXPECT_EQ(d->lengthR, r.lengthR);
        EXPECT_EQ(d->feedbackL, r.feedbackL);
        EXPECT_EQ(d->feedbackR, r.feedbackR);
        EXPECT_EQ(d->dryL, r.dry);
        EXPECT_EQ(d->dryR, r.dry);
        EXPECT_EQ(d->wetL, r.wet);
        EXPECT_EQ(d->wetR, r.wet);
    }
    ASSERT_EQ(buses[3].effects[1]->process, sdfx_formant_process);
    EXPECT_EQ(reinterpret_cast<const sdfx_formant*>(buses[3].effects[1])->vowel, 3); // row O
}

TEST(Bus, a_seventh_send_and_an_eleventh_unit_are_dropped) {
    mix_bus bus{};
    bus_init(&bus, 16, 2);
    mix_bus sources[7]{};
    sdfx_unit units[11]{};
    for (int k = 0; k < 7; ++k) bus_add_send(&bus, &sources[k], 0.1f * k);
    for (int k = 0; k < 11; ++k) bus_add_effect(&bus, &units[k]);
    for (int k = 0; k < bus_send_count; ++k) {
        EXPECT_EQ(bus.sends[k].source, &sources[k]);
        EXPECT_EQ(bus.sends[k].gain, 0.1f * k);
    }
    for (int k = 0; k < bus_effect_count; ++k) EXPECT_EQ(bus.effects[k], &units[k]);
    bus_clear(&bus);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bus.buffer[i], 0.0f);
    std::free(bus.buffer);
}

TEST(Conversion, clips_at_0_9999_and_truncates) {
    struct row {
        float in;
        std::int16_t out;
    };
    const row rows[] = {
        {2.0f, 32763},
        {-2.0f, -32763},
        {0.5f, 16383},
        {-0.5f, -16383},
        {1.0f, 32763},
        {0.9999f, 32763},
        {0.0f, 0},
        {-0.00001f, 0},
        {0.00004f, 1},
        {-0.00004f, -1},
        {std::numeric_limits<float>::infinity(), 32763},
        {-std::numeric_limits<float>::infinity(), -32763},
        {std::numeric_limits<float>::quiet_NaN(), 0}, // no sample value: silence
    };
    std::vector<float> in;
    for (const row& r : rows) in.push_back(r.in);
    in.push_back(0.25f); // an odd count of rows: the last frame's right value
    std::vector<std::int16_t> out(in.size() + 2, 7);
    mix_to_s16(in.data(), out.data(), static_cast<int>(in.size() / 2));
    for (std::size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(out[k], rows[k].out) << rows[k].in;
    EXPECT_EQ(out[in.size()], 7); // nothing past 2 x frames
}

// The clip as written, compared in double, for values a few steps of a float around the clip
// and across the range, both in the converter's eight-value rounds and in its tail.
TEST(Conversion, equals_the_clip_as_written_around_its_edges) {
    std::vector<float> in;
    for (float edge : {0.9999f, -0.9999f, 1.0f, -1.0f, 0.0f}) {
        float f = edge;
        for (int k = 0; k < 20; ++k) f = std::nextafter(f, -2.0f);
        for (int k = 0; k < 40; ++k, f = std::nextafter(f, 2.0f)) in.push_back(f);
    }
    lcg rng(8);
    for (int k = 0; k < 3001; ++k) in.push_back(rng.unit() * 1.2f);
    const int frames = static_cast<int>(in.size() / 2);
    std::vector<std::int16_t> out(in.size());
    mix_to_s16(in.data(), out.data(), frames);
    for (int k = 0; k < 2 * frames; ++k) {
        float x = in[k];
        if (x < -0.9999) x = -0.9999f;
        if (x > 0.9999) x = 0.9999f;
        ASSERT_EQ(out[k], static_cast<std::int16_t>(static_cast<int>(x * 32767.0f))) << in[k];
    }
}

// Sample bytes that are all 64 give y = 0.5 at every position.
std::vector<signed char> level_sample(int length, signed char value) {
    return std::vector<signed char>(length + 2, value);
}

TEST_F(Graph, a_voice_on_slot_13_gives_4991_and_4915) {
    const auto data = level_sample(20000, 64);
    ops.define_sample(13, data.data(), 20000, 0, 0, 0);
    ops.set_master_volume(64);
    start_voice(0, 13, 64, 127, 428);
    std::vector<std::int16_t> out(2 * 512);
    mix_render(out.data(), 512, 1, 0);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(buses[0].buffer[2 * i], 0.5f * (65 / 128.0f));
        ASSERT_EQ(buses[0].buffer[2 * i + 1], 0.5f * (64 / 128.0f));
        ASSERT_EQ(buses[7].buffer[2 * i], 0.5f * (65 / 128.0f) * 0.6f);
        ASSERT_EQ(out[2 * i], 4991) << i;
        ASSERT_EQ(out[2 * i + 1], 4915) << i;
    }
    // Nothing reaches the other buses; the delays' filters leave their tiny constant offset.
    for (int b = 1; b < 7; ++b)
        for (int i = 0; i < 1024; ++i)
            ASSERT_LE(std::fabs(buses[b].buffer[i]), b == 3 || b == 4 ? 1e-15f : 0.0f) << b;
}

// Where a voice is heard depends on its sample's bus: slot 3 dry through bus 2, through delay A
// and the formant filter on bus 3, and through delay B on bus 4; slot 1 dry through bus 1 and
// through delay B only.
TEST_F(Graph, voices_reach_the_buses_of_their_samples) {
    struct row {
        int slot;
        std::array<bool, 8> sounding;
    };
    const row rows[] = {
        {3, {false, false, true, true, true, false, false, true}},
        {1, {false, true, false, false, true, false, false, true}},
        {20, {true, false, false, false, false, false, false, true}},
    };
    const auto data = level_sample(5000, 90);
    for (const row& r : rows) {
        fresh_mixer();
        ops.define_sample(r.slot, data.data(), 5000, 0, 0, 0);
        start_voice(0, r.slot, 64, 100, 300);
        std::vector<std::int16_t> out(2 * 256);
        mix_render(out.data(), 256, 1, 0);
        for (int b = 0; b < 8; ++b) {
            const bool any = std::any_of(buses[b].buffer, buses[b].buffer + 512,
                                         [](float x) { return std::fabs(x) > 1e-6f; });
            EXPECT_EQ(any, r.sounding[b]) << "slot " << r.slot << " bus " << b;
        }
        // The output bus is the five sends added in order.
        for (int k = 0; k < 512; ++k) {
            float x = 0.0f;
            x += buses[0].buffer[k] * 0.6f;
            x += buses[1].buffer[k] * 0.5f;
            x += buses[2].buffer[k] * 0.5f;
            x += buses[3].buffer[k] * 0.5f;
            x += buses[4].buffer[k] * 0.3f;
            ASSERT_EQ(float_bits(buses[7].buffer[k]), float_bits(x)) << k;
        }
    }
}

TEST_F(Graph, a_block_of_no_frames_latches_runs_the_units_and_writes_nothing) {
    const auto data = level_sample(1000, 10);
    ops.define_sample(13, data.data(), 1000, 0, 0, 0);
    start_voice(1, 13, 64, 127, 428, 300);
    std::int16_t out[4] = {1, 2, 3, 4};
    mix_render(out, 0, 1, 1204);
    EXPECT_EQ(live_voices[1].pos_set, 0);
    EXPECT_EQ(live_voices[1].step_set, 0);
    EXPECT_EQ(render_voices[1].pos, 300u);
    ASSERT_EQ(unit_count(buses[3]), 2);
    ASSERT_EQ(buses[3].effects[1]->process, sdfx_formant_process);
    EXPECT_EQ(reinterpret_cast<const sdfx_formant*>(buses[3].effects[1])->vowel, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

// Plays a fixed scene: eight voices on samples of every bus, notes and volume changes between
// blocks of tick-sized lengths. Returns every block's output.
struct scene {
    std::vector<signed char> image;
    int offsets[32] = {};
    scene() {
        lcg rng(99);
        int at = 0;
        for (int s = 1; s < 32; ++s) {
            offsets[s] = at;
            at += 600 + 97 * s + 2;
        }
        image.resize(at + 2);
        for (int s = 1; s < 32; ++s) {
            const int length = 600 + 97 * s;
            for (int i = 0; i < length; ++i)
                image[offsets[s] + i] = static_cast<signed char>(
                    100 * std::sin(i * (0.02 + 0.01 * s)) + (rng.byte() >> 4));
        }
    }
    void define() const {
        for (int s = 1; s < 32; ++s) {
            const int length = 600 + 97 * s;
            const bool loops = s % 3 != 0;
            ops.define_sample(s, image.data() + offsets[s], length, loops ? length / 3 : 0,
                              loops ? length : 0, loops ? 1 : 0);
        }
    }
};

const int tick_lengths[] = {882, 142, 740, 284, 598, 426, 456, 568, 314, 710};

// Drives the mixer through voice operations between blocks, as the replayer would.
template <class Render>
void play(int blocks, Render render) {
    lcg rng(1234);
    ops.set_channels(8);
    ops.set_master_volume(64);
    int songpos = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int v = 0; v < 8; ++v) {
            const std::uint32_t r = rng.next();
            ops.select_voice(v);
            if (r % 5 == 0) {
                ops.set_sample(1 + static_cast<int>((r >> 8) % 31));
                ops.set_period(113 + static_cast<int>((r >> 13) % 700));
                ops.set_position((r >> 20) % 300);
            }
            if (r % 7 == 1) ops.set_volume(static_cast<int>((r >> 4) % 65));
            if (r % 11 == 2) ops.set_pan(static_cast<int>((r >> 6) % 256));
            if (r % 13 == 3) ops.set_period(113 + static_cast<int>((r >> 9) % 800));
        }
        render(tick_lengths[b % std::size(tick_lengths)], songpos);
        if (b % 6 == 5) songpos = songpos % 100 == 63 ? songpos + 37 : songpos + 1;
    }
}

// The whole graph written out plainly from a graph table: voices through the mixer's own latch,
// gains and resampler (tested on their own), then bus by bus the sends in order and the units
// frame by frame.
struct reference_graph {
    const mix_graph_desc& g;
    mix_voice render[32];
    std::vector<float> bus[8];
    std::vector<reference_delay> delays;
    std::vector<reference_formant> formants;
    std::vector<std::pair<bool, std::size_t>> units[8]; // (is a delay, index)
    reference_graph(const mix_graph_desc& graph, const sdfx_filter* f) : g(graph) {
        std::copy(std::begin(render_voices), std::end(render_voices), render);
        for (int b = 0; b < 8; ++b)
            for (int k = 0; k < g.buses[b].unit_count; ++k) {
                const mix_unit_desc& u = g.buses[b].units[k];
                if (u.kind == mix_unit_kind::delay) {
                    units[b].push_back({true, delays.size()});
                    delays.emplace_back(u.lengthL, u.lengthR, u.feedbackL, u.feedbackR, u.dry,
                                        u.wet, f);
                } else {
                    units[b].push_back({false, formants.size()});
                    formants.emplace_back(u.vowel);
                }
            }
    }
    // live: a copy of the live records taken just before mix_render sees them.
    void block(mix_voice* live, std::int16_t* out, int frames, int songpos) {
        const int voices = std::clamp(channel_count, 0, 32);
        for (int i = 0; i < voices; ++i) latch_voice(&render[i], &live[i]);
        for (auto& x : bus) x.assign(2 * frames, 0.0f);
        for (int i = 0; i < voices; ++i) {
            const mix_gains gains = mix_voice_gains(&render[i], master_volume);
            if (render[i].length && render[i].volume)
                render_voice(&render[i], bus[g.slot_bus[render[i].slot]].data(), frames, gains.left,
                             gains.right);
        }
        for (int b = 0; b < 8; ++b) {
            for (int k = 0; k < g.buses[b].send_count; ++k) {
                const mix_send_desc& s = g.buses[b].sends[k];
                for (int v = 0; v < 2 * frames; ++v) bus[b][v] += bus[s.source][v] * s.gain;
            }
            for (auto [is_delay, index] : units[b]) {
                float* x = bus[b].data();
                if (is_delay)
                    for (int i = 0; i < frames; ++i) delays[index].frame(x + 2 * i, x + 2 * i);
                else
                    formants[index].block(x, x, frames, songpos);
            }
        }
        for (int k = 0; k < 2 * frames; ++k) {
            float x = bus[7][k];
            if (x < -0.9999) x = -0.9999f;
            if (x > 0.9999) x = 0.9999f;
            out[k] = static_cast<std::int16_t>(
                std::clamp(static_cast<int>(x * 32767.0f), -32768, 32767));
        }
    }
};

// Full-scale square waves on the buses that feed the delays, sixteen voices at full volume
// retriggered between blocks: the delays' line inputs go past the limiter's thresholds.
struct loud_scene {
    static constexpr int length = 1000;
    static constexpr int slots[4] = {3, 4, 1, 2}; // two on bus 2, two on bus 1
    std::vector<signed char> image = std::vector<signed char>(4 * (length + 2));
    loud_scene() {
        for (int s = 0; s < 4; ++s)
            for (int i = 0; i < length + 2; ++i)
                image[s * (length + 2) + i] = (i / (10 + 7 * s)) % 2 ? 127 : -128;
    }
    void define() const {
        for (int s = 0; s < 4; ++s)
            ops.define_sample(slots[s], image.data() + s * (length + 2), length, 0, length, 1);
    }
    template <class Render>
    void play(int blocks, Render render) const {
        ops.set_channels(16);
        ops.set_master_volume(64);
        int songpos = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int v = 0; v < 16; ++v) {
                if ((b + v) % 9 != 0 && b != 0) continue;
                start_voice(v, slots[v % 4], 64, (v * 53 + b * 11) % 256, 113 + 29 * v + b % 7);
            }
            render(tick_lengths[b % std::size(tick_lengths)], songpos);
            if (b % 6 == 5) songpos = songpos % 100 == 63 ? songpos + 37 : songpos + 1;
        }
    }
};

// Renders with the mixer as built now and with the model of the table, the blocks as drive
// plays them, and compares the output and every bus, bit for bit. Returns the furthest
// limiter stage (see reference_limit) any of the model's delays reached.
template <class Drive>
int expect_renders_like_the_table(const mix_graph_desc& table, Drive drive) {
    const filter_ptr filter(sdfx_filter_new(0.01f, 0.0f, 0.12f, 0.0f));
    reference_graph model(table, filter.get());
    std::vector<std::int16_t> out(2 * 1024), expect(2 * 1024);
    int block = 0;
    drive([&](int frames, int songpos) {
        mix_voice live[32];
        std::copy(std::begin(live_voices), std::end(live_voices), live);
        model.block(live, expect.data(), frames, songpos);
        mix_render(out.data(), frames, 1, songpos);
        for (int k = 0; k < 2 * frames; ++k)
            ASSERT_EQ(out[k], expect[k]) << "block " << block << " value " << k;
        for (int bus = 0; bus < 8; ++bus)
            for (int k = 0; k < 2 * frames; ++k)
                ASSERT_EQ(float_bits(buses[bus].buffer[k]), float_bits(model.bus[bus][k]))
                    << "block " << block << " bus " << bus << " value " << k;
        ++block;
    });
    int reached = 0;
    for (const reference_delay& d : model.delays)
        reached = std::max({reached, d.left.reached, d.right.reached});
    return reached;
}

// The fixed scene of eight voices over blocks.
int expect_renders_like_the_table(const mix_graph_desc& table, int blocks) {
    const scene s;
    s.define();
    return expect_renders_like_the_table(table, [&](auto render) { play(blocks, render); });
}

// Runs check with each build of the mixer's loops that this build has and the processor runs.
template <class Check>
void in_every_build(Check check) {
    in_every_isa(check);
}

// Both builds of the schedule where the processor runs both.
TEST_F(Graph, renders_like_the_graph_written_out) {
    EXPECT_EQ(mix_graph_scheduled(), mix_frames_available());
    in_every_build([] {
        fresh_mixer();
        expect_renders_like_the_table(mix_graph, 120);
    });
}

// The loud scene takes the delays' line inputs through every halving of the limiter (its clamp
// beyond them is the limiter test's); its output is pinned too.
TEST_F(Graph, a_loud_scene_renders_like_the_graph_written_out_through_the_limiter) {
    const loud_scene s;
    in_every_build([&] {
        fresh_mixer();
        s.define();
        fnv1a hash;
        const int reached = expect_renders_like_the_table(mix_graph, [&](auto render) {
            s.play(150, [&](int frames, int songpos) {
                render(frames, songpos);
                hash.add(buses[7].buffer, 2 * frames);
            });
        });
        EXPECT_EQ(reached, 5);
        EXPECT_EQ(hash.h, 0x06732b52ca52e200ull);
    });
}

// The schedule is derived from the table: other gains and delay settings in the same shape are
// rendered by it with the new values; a table of another shape is declined, with the reason, and
// rendered bus by bus. Both must sound as the table says.
TEST(GraphTable, the_schedule_follows_the_table_or_declines_it) {
    using why = mix_plan_decline;
    struct row {
        const char* name;
        void (*change)(mix_graph_desc&);
        mix_plan_decline declined;
    };
    const row rows[] = {
        {.name = "as built", .change = [](mix_graph_desc&) {}, .declined = why::none},
        {.name = "other gains and delays",
         .change =
             [](mix_graph_desc& g) {
                 g.buses[7].sends[0].gain = 0.7f;
                 g.buses[7].sends[3].gain = 0.25f;
                 g.buses[4].sends[1].gain = 0.8f;
                 g.buses[3].sends[0].gain = 1.5f;
                 g.buses[3].units[0].lengthL = 300;
                 g.buses[3].units[0].wet = 0.7f;
                 g.buses[4].units[0].feedbackR = 0.6f;
                 g.buses[3].units[1].vowel = 1;
                 g.slot_bus[20] = 2;
             },
         .declined = why::none},
        {.name = "three sends into the output",
         .change =
             [](mix_graph_desc& g) {
                 g.buses[7].send_count = 3;
                 g.buses[7].sends[0] = {4, 0.5f};
                 g.buses[7].sends[1] = {0, 0.4f};
                 g.buses[7].sends[2] = {3, 0.3f};
             },
         .declined = why::none},
        {.name = "formant before delay A",
         .change = [](mix_graph_desc& g) { std::swap(g.buses[3].units[0], g.buses[3].units[1]); },
         .declined = why::no_bus_a},
        {.name = "a second bus like A",
         .change = [](mix_graph_desc& g) { g.buses[5] = g.buses[3]; },
         .declined = why::two_buses_a},
        {.name = "no delay B",
         .change = [](mix_graph_desc& g) { g.buses[4].unit_count = 0; },
         .declined = why::no_bus_b},
        {.name = "a second bus like B",
         .change = [](mix_graph_desc& g) { g.buses[6] = g.buses[4]; },
         .declined = why::two_buses_b},
        {.name = "the output bus runs a unit",
         .change =
             [](mix_graph_desc& g) {
                 g.buses[7].unit_count = 1;
                 g.buses[7].units[0] = g.buses[3].units[1];
             },
         .declined = why::output_bus},
        {.name = "a voice bus through a unit",
         .change =
             [](mix_graph_desc& g) {
                 g.buses[5].unit_count = 1;
                 g.buses[5].units[0] = g.buses[3].units[1];
                 g.slot_bus[14] = 5;
                 g.buses[7].sends[5] = {5, 0.5f};
                 g.buses[7].send_count = 6;
             },
         .declined = why::other_bus},
        {.name = "a sample played on bus A",
         .change = [](mix_graph_desc& g) { g.slot_bus[14] = 3; },
         .declined = why::slot_bus},
        {.name = "the output adds itself",
         .change =
             [](mix_graph_desc& g) {
                 g.buses[7].sends[5] = {7, 0.5f};
                 g.buses[7].send_count = 6;
             },
         .declined = why::output_source},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mix_graph_desc table = mix_graph;
        r.change(table);
        const mix_plan_decline declined = mix_frames_plan(table).declined;
        EXPECT_EQ(declined, r.declined) << mix_plan_decline_text(declined);
        in_every_build([&] {
            mix_init_graph(44100, 1024, table);
            channel_count = 4;
            master_volume = 63;
            for (sample_slot& s : sample_slots) s.length = 0;
            for (mix_voice& v : live_voices) v.length = 0;
            for (mix_voice& v : render_voices) v.length = 0;
            EXPECT_EQ(mix_graph_scheduled(), r.declined == why::none && mix_frames_available());
            expect_renders_like_the_table(table, 60);
        });
    }
    fresh_mixer();
}

// The output of the fixed scene, so that any change in what the mixer computes, however it is
// organised inside, shows here, in either build of the schedule.
TEST_F(Graph, output_of_a_fixed_scene_is_pinned) {
    const scene s;
    in_every_build([&] {
        fresh_mixer();
        s.define();
        fnv1a hash;
        std::vector<std::int16_t> out(2 * 1024);
        long long energy = 0;
        play(400, [&](int frames, int songpos) {
            mix_render(out.data(), frames, 1, songpos);
            hash.add(out.data(), 2 * frames);
            hash.add(buses[7].buffer, 2 * frames);
            for (int k = 0; k < 2 * frames; ++k) energy += std::abs(out[k]);
        });
        EXPECT_GT(energy, 400LL * 500 * 2 * 100); // the scene is not silent
        EXPECT_EQ(hash.h, 0x5646c8644ece228eull);
    });
}

// mix_render runs the graph mix_init built stretch by stretch with its units interleaved; any
// other graph goes bus by bus. A do-nothing unit on bus 6, which nothing reads, changes the
// graph but not the sound, so both ways must give the same bits: for the buses as built, and
// with send gains changed on the buses after mix_init.
TEST_F(Graph, the_interleaved_graph_equals_the_graph_bus_by_bus) {
    const scene s;
    sdfx_unit idle{sdfx_nothing, sdfx_nothing};
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "gains changed" : "as built");
        in_every_build([&] {
            std::vector<std::int16_t> runs[2];
            std::vector<float> buses3[2];
            for (int run = 0; run < 2; ++run) {
                fresh_mixer();
                s.define();
                if (changed) {
                    buses[3].sends[0].gain = 1.5f;
                    buses[4].sends[1].gain = 0.8f;
                    buses[7].sends[3].gain = 0.25f;
                }
                if (run == 1) bus_add_effect(&buses[6], &idle);
                EXPECT_EQ(mix_graph_scheduled(), run == 0 && mix_frames_available());
                std::vector<std::int16_t> out(2 * 1024);
                play(150, [&](int frames, int songpos) {
                    mix_render(out.data(), frames, 1, songpos);
                    runs[run].insert(runs[run].end(), out.begin(), out.begin() + 2 * frames);
                    buses3[run].insert(buses3[run].end(), buses[3].buffer,
                                       buses[3].buffer + 2 * frames);
                });
            }
            ASSERT_EQ(runs[0].size(), runs[1].size());
            EXPECT_EQ(runs[0], runs[1]);
            for (std::size_t k = 0; k < buses3[0].size(); ++k)
                ASSERT_EQ(float_bits(buses3[0][k]), float_bits(buses3[1][k])) << k;
        });
    }
}

TEST_F(Graph, unconverted_blocks_advance_as_if_heard) {
    const scene s;
    std::vector<std::int16_t> heard, skipped;
    for (int run = 0; run < 2; ++run) {
        fresh_mixer();
        s.define();
        std::vector<std::int16_t> out(2 * 1024, 0);
        int block = 0;
        play(12, [&](int frames, int songpos) {
            const bool convert = !(run == 1 && block < 6);
            std::fill(out.begin(), out.end(), 0x5a5a);
            mix_render(out.data(), frames, convert, songpos);
            if (!convert) {
                for (std::int16_t v : out) ASSERT_EQ(v, 0x5a5a);
            }
            std::vector<std::int16_t>& kept = run ? skipped : heard;
            if (block >= 6) kept.insert(kept.end(), out.begin(), out.begin() + 2 * frames);
            ++block;
        });
    }
    EXPECT_EQ(heard, skipped);
}

TEST(LongBlocks, are_rendered_in_pieces_of_the_buses_capacity) {
    const scene s;
    std::vector<std::int16_t> whole, pieces;
    for (int run = 0; run < 2; ++run) {
        fresh_mixer(256);
        s.define();
        std::vector<std::int16_t> out(2 * 3000 + 2, 0x1234);
        int block = 0;
        play(8, [&](int frames, int songpos) {
            if (block++ != 5) return mix_render(out.data(), std::min(frames, 256), 1, songpos);
            if (run == 0) {
                mix_render(out.data(), 1000, 1, songpos);
                whole.assign(out.begin(), out.end());
            } else {
                for (int at = 0; at < 1000; at += 256)
                    mix_render(out.data() + 2 * at, std::min(256, 1000 - at), 1, songpos);
                pieces.assign(out.begin(), out.end());
            }
        });
    }
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole[2 * 1000], 0x1234); // nothing past the frames asked for
    EXPECT_NE(std::count(whole.begin(), whole.begin() + 2000, 0x1234), 2000);
}

} // namespace
