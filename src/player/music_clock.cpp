// The song as it is heard: tick records and callback stamps from the sound thread, the heard
// frame and the picture's view on the main thread. Every word the two threads share is atomic;
// the sound thread only stores.

#include "player/music_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "player/music.h"
#include "player/music_setup.h"

const music_view* music_shown = nullptr;
int music_output_latency = 0;

namespace {

// One tick, written by the sound thread into a ring the main thread reads behind it.
struct tick_record {
    std::atomic<std::int64_t> frame{0};
    std::atomic<int> songpos{0};
    std::atomic<std::uint32_t> marked{0};
};
// Ticks last at least 9.8 ms (tempo 255): 4096 hold 40 s of ticks, far more than a frame
// loop falls behind.
constexpr std::uint64_t tick_capacity = 4096;
std::array<tick_record, tick_capacity> ticks;
std::atomic<std::uint64_t> ticks_written{0}; // released after the record it counts

// The last callback's stamp, under a sequence count (odd while it is being written). Every
// access in this sequence lock is sequentially consistent, which orders it without fences.
std::atomic<std::uint32_t> stamp_sequence{0};
std::atomic<std::int64_t> stamp_handed{0}; // frames handed over once that callback returns
std::atomic<std::int64_t> stamp_frames{0}; // that callback's frames
std::atomic<std::int64_t> stamp_ns{0};     // when it started

// Sound thread only: the frames rendered, and those rendered ahead and not yet handed over.
std::int64_t sound_thread_frames = 0;
std::int64_t handed_frames = 0;
constexpr int ahead_capacity = music_ahead_frames + music_output_max_frames;
std::int16_t ahead[2 * ahead_capacity];
int ahead_count = 0;
// Main thread only.
double heard_last = 0.0;
std::uint64_t ticks_read = 0;

} // namespace

int music_shown_songpos() {
    return music_shown ? music_shown->songpos : music_songpos();
}

int music_shown_sample_age(int sample) {
    return music_shown ? music_shown->age[sample]
                       : sample_age[sample].load(std::memory_order_relaxed);
}

std::int64_t music_frames_rendered() {
    return sound_thread_frames;
}

void music_clock_stamp(std::int64_t handed, std::int64_t frames, std::int64_t now_ns) {
    const std::uint32_t s = stamp_sequence.load();
    stamp_sequence.store(s + 1);
    stamp_handed.store(handed);
    stamp_frames.store(frames);
    stamp_ns.store(now_ns);
    stamp_sequence.store(s + 2);
}

void music_clock_tick(std::int64_t frame, int songpos, std::uint32_t marked) {
    const std::uint64_t n = ticks_written.load(std::memory_order_relaxed);
    tick_record& r = ticks[n % tick_capacity];
    r.frame.store(frame, std::memory_order_relaxed);
    r.songpos.store(songpos, std::memory_order_relaxed);
    r.marked.store(marked, std::memory_order_relaxed);
    ticks_written.store(n + 1, std::memory_order_release);
}

void music_clock_rendered(std::int64_t frames) {
    sound_thread_frames += frames;
}

void music_clock_reset() {
    sound_thread_frames = 0;
    handed_frames = 0;
    ahead_count = 0;
    stamp_handed.store(0);
    stamp_frames.store(0);
    stamp_ns.store(0);
    ticks_written.store(0, std::memory_order_release);
    heard_last = 0.0;
    ticks_read = 0;
}

std::int64_t music_clock_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double music_heard_frame(std::int64_t now_ns) {
    std::int64_t handed = 0, frames = 0, at = 0;
    for (;;) {
        const std::uint32_t s = stamp_sequence.load();
        handed = stamp_handed.load();
        frames = stamp_frames.load();
        at = stamp_ns.load();
        if (!(s & 1) && s == stamp_sequence.load()) break;
    }
    if (handed <= 0) return heard_last;
    // Past one callback's frames the output has stopped asking: the sound stands still.
    const double since = std::clamp(static_cast<double>(now_ns - at) * 1e-9 * music_rate, 0.0,
                                    static_cast<double>(frames));
    double heard = static_cast<double>(handed - music_output_latency) + since;
    heard = std::min(heard, static_cast<double>(handed));
    heard_last = std::max(heard_last, heard);
    return heard_last;
}

void music_view_tick(music_view& view, int songpos, std::uint32_t marked) {
    view.songpos = songpos;
    for (int s = 0; s < pt_sample_slots; ++s) {
        int& age = view.age[s];
        age = (marked >> s & 1) ? 0 : (age < INT_MAX ? age + 1 : age);
    }
}

void music_view_advance(music_view& view, double frame) {
    const std::uint64_t written = ticks_written.load(std::memory_order_acquire);
    if (written - ticks_read > tick_capacity / 2) ticks_read = written - tick_capacity / 2;
    while (ticks_read < written) {
        const tick_record& r = ticks[ticks_read % tick_capacity];
        if (static_cast<double>(r.frame.load(std::memory_order_relaxed)) > frame) break;
        music_view_tick(view, r.songpos.load(std::memory_order_relaxed),
                        r.marked.load(std::memory_order_relaxed));
        ++ticks_read;
    }
}

void music_output_callback(void*, std::uint8_t* stream, int len) {
    const std::int64_t now = music_clock_now_ns();
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    // Before the start nothing here is the sound thread's yet.
    if (!music_started()) {
        std::fill(out, out + (len / 4) * 2, std::int16_t{0});
        return;
    }
    const int frames = std::clamp(len / 4, 0, music_output_max_frames);
    while (ahead_count < frames + music_ahead_frames) {
        const int n = std::min(music_buffer_frames, ahead_capacity - ahead_count);
        std::int16_t* block = ahead + 2 * ahead_count;
        // Silence where the song has not started (the callback renders nothing then).
        std::fill(block, block + 2 * n, std::int16_t{0});
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(block), n * 4);
        ahead_count += n;
    }
    std::copy(ahead, ahead + 2 * frames, out);
    std::copy(ahead + 2 * frames, ahead + 2 * ahead_count, ahead);
    ahead_count -= frames;
    // A longer request than the output was opened for gets silence past what is kept.
    std::fill(out + 2 * frames, out + (len / 4) * 2, std::int16_t{0});
    handed_frames += frames;
    music_clock_stamp(handed_frames, frames, now);
}
