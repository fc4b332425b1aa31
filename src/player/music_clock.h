#pragma once

#include <array>
#include <cstdint>

#include "player/module.h"

// The song as it is heard. The sound thread renders a buffer or more ahead of the loudspeaker,
// and the replayer's own position and sample ages run that far ahead. So the callback records
// each tick at the output frame where its sound starts and stamps each callback with the
// frames handed over so far; the main thread estimates from these the frame being heard and
// replays the ticks up to it into a view that the picture reads.

// A sample's age before any row named it.
constexpr int music_initial_age = 999999;

constexpr std::array<int, pt_sample_slots> music_initial_ages() {
    std::array<int, pt_sample_slots> ages{};
    for (int& a : ages) a = music_initial_age;
    return ages;
}

// The song as the picture reads it: the position and every sample's age, as before the song.
struct music_view {
    int songpos = -37; // position x 100 + row, as music_songpos
    std::array<int, pt_sample_slots> age = music_initial_ages();
};

// The view the timeline, the end rule and the beat pulses read; null for the replayer's live
// values (tools and tests that drive the replayer themselves).
extern const music_view* music_shown;
int music_shown_songpos();
int music_shown_sample_age(int sample);

// Frames between the frame handed to the output and the frame heard, from the callback's
// start: the library's buffer plus the device's, as far as the binding can tell (0 to any).
// Set by the binding before the output starts.
extern int music_output_latency;

// ---- The sound thread's side ----

// The sound output's callback (SDL 1.2's signature, len bytes of 16-bit stereo): renders
// through music_audio_callback music_ahead_frames ahead of what it hands over, so that the
// ticks the picture needs are known before it is drawn (a slow frame is drawn for a moment up
// to a tenth of a second ahead), and stamps the clock. Requests past music_output_max_frames
// are filled with silence beyond that.
void music_output_callback(void* userdata, std::uint8_t* stream, int len);
constexpr int music_ahead_frames = 8192;
constexpr int music_output_max_frames = 16384;

// Output frames the callback has rendered since the song was taken.
std::int64_t music_frames_rendered();
// The output's callback at now_ns (on the steady clock, taken as it started) handed over frames,
// handed in all since the song was taken.
void music_clock_stamp(std::int64_t handed, std::int64_t frames, std::int64_t now_ns);
// A tick at output frame frame: the position after it and the samples whose age it set to 0.
void music_clock_tick(std::int64_t frame, int songpos, std::uint32_t marked);
// A callback ends, having rendered frames in all.
void music_clock_rendered(std::int64_t frames);
// A new song: nothing rendered, nothing heard.
void music_clock_reset();

// ---- The main thread's side ----

// The steady clock in nanoseconds, as the stamps take it.
std::int64_t music_clock_now_ns();
// The output frame being heard at now_ns: the frames handed over at the last callback, less
// the output latency, plus the time since that callback (at most one callback's frames), never
// past what was rendered and never below an earlier answer. 0 before the first callback, and
// it stands still while the output asks for nothing (held or stalled).
double music_heard_frame(std::int64_t now_ns);
// One tick into view, as update_sample_age did it: the position after it, and the ages of the
// samples it marked back to 0, the others one older.
void music_view_tick(music_view& view, int songpos, std::uint32_t marked);
// Replays into view every tick recorded at or before frame (music_view_tick). A
// reader that fell more than the record's capacity behind starts from the oldest tick kept.
void music_view_advance(music_view& view, double frame);
