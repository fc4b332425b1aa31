// Playback control: opens the output, takes the module, and paces the replayer against the
// frames being rendered on the sound thread.

#include "player/music.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "player/module.h"
#include "player/music_clock.h"
#include "player/music_setup.h"
#include "player/replayer.h"

namespace {

// 2 once music_open has run; the callback renders only then. music_start stores it again
// with release order and the callback loads it with acquire order, so everything the main
// thread set up (mixer, module, replayer) is visible to the sound thread however the audio
// library orders its own start.
std::atomic<int> music_state{0};
// Length of the current tick in output frames, and what is left of it.
int tick_frames = 0;
int frames_left = 0;
// The song position handed with the piece being rendered.
int block_songpos = 0;
// The mixer's capacity per block: no piece handed to mix_render is longer.
int mixer_frames = 0;

// Ticks last 2.5 / tempo seconds at 44100 frames per second, whatever the output rate.
constexpr int tick_constant = 44100 * 125;
constexpr int initial_age = music_initial_age;

} // namespace

audio_hooks music_hooks = {};
void (*music_render)(std::int16_t* out, int frames, int convert, int songpos) = nullptr;

// clang-format off
std::atomic<int> sample_age[pt_sample_slots] = {
    initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age,
    initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age,
    initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age,
    initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age, initial_age};
// clang-format on

void (*music_tick_observer)(int frame) = nullptr;

int music_open_with(int (*bind)(int, int), int rate, int frames) {
    music_state.store(2, std::memory_order_relaxed);
    if (!bind(rate, frames)) return 0;
    mixer_frames = frames;
    music_hooks.init_mixer(rate, frames);
    pt_ops.set_master_volume(64);
    music_hooks.after_open();
    return 1;
}

int music_take_module(unsigned char* image, std::size_t capacity) {
    // A new song starts on a fresh clock: its first callback ticks at once.
    frames_left = 0;
    music_clock_reset();
    for (auto& age : sample_age) age.store(initial_age, std::memory_order_relaxed);
    music_seek(0, 0);
    // The loader rewrites pattern cells in place, also those past the end of a cut file.
    if (image == module_buffer) module_zero_from = module_capacity;
    if (!pt_takemod(image, capacity)) {
        // Nothing of an earlier song may play on: the position stays at 0 for good.
        pt.speed = 0;
        pt.row_cells = nullptr;
        return 0;
    }
    pt_reset();
    return 1;
}

std::size_t music_read_trailing = 0;

int music_take_read_module() {
    music_read_trailing = 0;
    const std::size_t read = music_read_bytes;
    // The header as the file has it: the loader rewrites the cells in place.
    const std::size_t described = pt_module_bytes(module_buffer, read);
    if (!music_take_module(module_buffer, module_capacity)) return 0;
    if (described > read) {
        static char reason[160];
        std::snprintf(reason, sizeof reason,
                      "cut short: its header describes %zu bytes, the file has %zu", described,
                      read);
        pt_error = reason;
        // Nothing of an earlier song may play on, as after any refusal.
        pt.speed = 0;
        pt.row_cells = nullptr;
        return 0;
    }
    if (described > 0) music_read_trailing = read - described;
    return 1;
}

void music_publish_start() {
    music_state.store(2, std::memory_order_release);
}

bool music_started() {
    return music_state.load(std::memory_order_acquire) == 2 && mixer_frames > 0 && music_render;
}

int music_songpos() {
    return pt.songpos.load(std::memory_order_acquire);
}

void music_stop() {
    if (music_hooks.before_close) music_hooks.before_close();
    if (music_hooks.close_output) music_hooks.close_output();
}

void music_seek(int position, int row) {
    pt.position = position;
    pt.row = row;
    pt.played_position = position;
    pt.played_row = row;
    pt_publish_songpos();
}

void set_tick_length() {
    // The replayer keeps tempo within 32..255; before any module was taken it is still 0.
    const int tempo = pt.tempo > 0 ? pt.tempo : 125;
    tick_frames = std::max(1, tick_constant / (tempo * 50));
}

std::uint32_t update_sample_age() {
    // One store per entry, so a reader never sees a mark half done.
    static_assert(pt_sample_slots <= 32, "one bit per sample");
    std::uint32_t marked = 0;
    if (pt.tick == 0 && pt.row_cells) {
        for (int ch = 0; ch < pt_channel_count(); ++ch) {
            const pt_cell cell = pt_cell_at(pt.row_cells, ch);
            // Any note byte but 0 counts, 84 (no note) included.
            if (cell.note != 0 && !pt_only_retargets(cell) && cell.sample < pt_sample_slots)
                marked |= std::uint32_t{1} << cell.sample;
        }
    }
    for (int s = 0; s < pt_sample_slots; ++s) {
        const int age = sample_age[s].load(std::memory_order_relaxed);
        const int next = (marked >> s & 1) ? 0 : (age < INT_MAX ? age + 1 : age);
        sample_age[s].store(next, std::memory_order_relaxed);
    }
    return marked;
}

void music_audio_callback(void*, std::uint8_t* stream, int len) {
    // Frames left untouched still count: the clock numbers the output, heard or silent.
    if (!music_started()) {
        music_clock_rendered(len / 4);
        return;
    }
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const int frames = len / 4;
    const std::int64_t first = music_frames_rendered();
    int done = 0;
    while (done < frames) {
        block_songpos = music_songpos();
        if (frames_left <= 0) {
            pt_tick();
            block_songpos = music_songpos();
            music_clock_tick(first + done, block_songpos, update_sample_age());
            set_tick_length();
            frames_left = tick_frames;
            if (music_tick_observer) music_tick_observer(done);
        }
        // SDL may ask for more than the buffer it was opened with; the mixer holds no more.
        const int n = std::min({frames - done, frames_left, mixer_frames});
        music_render(out + 2 * done, n, 1, block_songpos);
        frames_left -= n;
        done += n;
    }
    music_clock_rendered(frames);
}
