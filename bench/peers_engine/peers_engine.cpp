// peers_engine [--graph] [--isa SET] -s SECONDS -o OUT.wav FILE.mod: modrender's work with the
// effect graph taken out. The voices go into the same three voice buses, which the output bus
// sums with the same gains; no delay, formant or limiter runs, so the blocks go bus by bus.
// bench/peers measures it beside modrender to tell the engine's cost from the graph's.
// --graph keeps the graph (modrender's sound) and --isa caps the mixer's loops at an
// instruction set (portable, SSE2, AVX2, AVX-512), so that bench/isa_hashes can compare every
// build's output; a set the processor or the build lacks is refused.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/output_file.h"
#include "common/wav.h"
#include "mixer/mix_simd.h"
#include "mixer/mixer.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "player/replayer.h"

namespace {

std::int16_t buffer[music_buffer_frames * 2];
char out_buffer[256 * 1024]; // as modrender's

mix_graph_desc voices_only() {
    mix_graph_desc g = mix_graph;
    for (mix_bus_desc& b : g.buses) b = {};
    g.buses[mix_output_bus] = {
        .send_count = 3, .sends = {{0, 0.6f}, {1, 0.5f}, {2, 0.5f}}, .unit_count = 0, .units = {}};
    return g;
}

int fail(const char* what, const char* why) {
    std::fprintf(stderr, "peers_engine: %s: %s\n", what, why);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool graph = false;
    for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        if (std::strcmp(argv[1], "--graph") == 0) {
            graph = true;
            continue;
        }
        if (std::strcmp(argv[1], "--isa") != 0 || argc < 3) break;
        bool known = false;
        for (mix_isa isa : mix_isa_list)
            if (std::strcmp(argv[2], mix_isa_name(isa)) == 0) {
                if (const char* why = mix_isa_missing(isa)) return fail(argv[2], why);
                mix_isa_cap = isa;
                known = true;
            }
        if (!known) return fail(argv[2], "no such instruction set");
        --argc, ++argv;
    }
    if (argc != 6 || std::strcmp(argv[1], "-s") != 0 || std::strcmp(argv[3], "-o") != 0) {
        std::fprintf(stderr,
                     "usage: peers_engine [--graph] [--isa SET] -s SECONDS -o OUT.wav FILE.mod\n");
        return 2;
    }
    const auto total = static_cast<std::uint32_t>(std::atof(argv[2]) * music_rate + 0.5);
    if (!music_read_module(argv[5])) return fail(argv[5], music_read_error);
    music_open_offline(music_rate, music_buffer_frames);
    if (!graph) mix_init_graph(music_rate, music_buffer_frames, voices_only());
    pt_ops.set_master_volume(64);
    if (!music_take_module(module_buffer, module_capacity))
        return fail(argv[5], pt_error ? pt_error : "the module was rejected");
    output_file file;
    if (!output_open(file, argv[4])) return fail("output", output_error());
    std::setvbuf(file.file, out_buffer, _IOFBF, sizeof out_buffer);
    bool ok = wav_write_header(file.file, music_rate, 2, total);
    for (std::uint32_t done = 0; ok && done < total;) {
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
        const std::uint32_t n =
            total - done < music_buffer_frames ? total - done : music_buffer_frames;
        ok = wav_write_frames(file.file, buffer, n, 2);
        done += n;
    }
    if (!ok) {
        output_abandon(file);
        return fail(argv[4], "write failed");
    }
    if (!output_commit(file)) return fail("output", output_error());
    return 0;
}
