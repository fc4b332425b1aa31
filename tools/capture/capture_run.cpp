/*
 * Ties the sound and the picture of a capture to one clock, the count of stereo frames rendered,
 * and holds the rules for which video frames are written. Rendering the sound fills a list of
 * ticks, each with the song view at that moment. A video frame's number gives its sample, and the
 * sample picks the tick whose view that frame takes. The sound must therefore be rendered up to a
 * frame's sample before the frame is looked up. The rest words messages and shows progress.
 */
#include "capture_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/tool_run.h"
#include "gfx/viewport.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "shell/frame.h"

namespace {

// Off a terminal, a progress line at most this often.
constexpr double log_seconds = 5.0;

// The song as the timeline reads it after one tick, from the stereo frame where the tick began.
// The sound is rendered in whole buffers, as the demo's callback is called, ahead of the
// frame; each frame is drawn with the view of the last tick at or before its own sample.
struct tick_view {
    long sample = 0;
    music_view view;
};
std::vector<tick_view> ticks;
long block_start = 0;  // the first stereo frame of the buffer being rendered
std::size_t shown = 0; // the tick whose view the frame being drawn takes

void note_tick(int frame) {
    tick_view& tick = ticks.emplace_back();
    // The offset within the buffer becomes a position in the whole sound: offset 300 in a buffer
    // that starts at 1024 is 1324.
    tick.sample = block_start + frame;
    tick.view.songpos = music_songpos();
    for (int s = 0; s < pt_sample_slots; ++s) tick.view.age[s] = sample_age[s].load();
}

// The view of the sample: of the last tick that began at or before it.
const tick_view& view_at(long sample) {
    // Needs at least one tick, which the callers test, and ticks in rising order. The search goes
    // on from the previous answer, so rising samples are cheap, and an earlier sample starts again
    // at 0. With ticks at 0, 900 and 1800, sample 1000 gives the one at 900.
    if (shown >= ticks.size() || ticks[shown].sample > sample) shown = 0;
    while (shown + 1 < ticks.size() && ticks[shown + 1].sample <= sample) ++shown;
    return ticks[shown];
}

} // namespace

frame_layout layout_for(const options& opt) {
    frame_layout l;
    l.width = static_cast<int>(opt.width);
    l.height = static_cast<int>(opt.height);
    l.samples = static_cast<int>(opt.samples);
    l.msaa = static_cast<int>(opt.msaa);
    l.wide = opt.wide != 0;
    const picture_box box =
        viewport_box_for(l.wide ? presentation::wide : presentation::standard, l.width, l.height);
    l.picture_x = box.x;
    l.picture_y = box.y;
    l.picture_w = box.width;
    l.picture_h = box.height;
    return l;
}

int capture_stopped() {
    return tool_stop_pending();
}

int capture_failure(const std::string& message) {
    std::fprintf(stderr, "zarimo-capture: %s\n", message.c_str());
    return 1;
}

std::string capture_errno_text(const std::string& path) {
    // Reads errno, so it must come before another call can change it.
    return path + ": " + std::strerror(errno);
}

std::string capture_size_text(double bytes) {
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    else if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    return text;
}

double capture_file_bytes(const std::string& path) {
    struct stat st;
    // A file that cannot be examined counts as 0 bytes, the same as an empty one.
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
}

std::string capture_frame_name(long n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06ld.png", n);
    return name;
}

bool capture_wanted_frame(const options& opt, long k, unsigned songpos) {
    // The second test lets a song that ends before --at still give a frame.
    if (opt.at >= 0)
        return songpos >= static_cast<unsigned long>(opt.at) || songpos > frame_end_songpos;
    if (opt.part()) return k >= opt.part_first && k <= opt.part_last;
    return songpos >= static_cast<unsigned long>(opt.from);
}

bool capture_last_frame(const options& opt, long k, unsigned songpos) {
    if (opt.part() && k >= opt.part_last) return true;
    return songpos > frame_end_songpos || songpos > static_cast<unsigned long>(opt.to);
}

void capture_sound_until(std::vector<std::int16_t>& sound, long until) {
    std::int16_t block[music_buffer_frames * 2];
    music_tick_observer = note_tick;
    // The sound must hold more than `until` frames for that index to exist. With buffers of 512
    // and nothing rendered yet, until = 512 takes two buffers.
    while (static_cast<long>(sound.size() / 2) <= until) {
        // Set before the callback, because note_tick adds it to each tick's offset.
        block_start = static_cast<long>(sound.size() / 2);
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(block), sizeof block);
        sound.insert(sound.end(), block, block + music_buffer_frames * 2);
    }
}

unsigned capture_songpos_at(long sample) {
    return ticks.empty() ? 0u : static_cast<unsigned>(view_at(sample).view.songpos);
}

capture_song_view::capture_song_view(long sample) {
    if (ticks.empty()) return;
    // Copied, because the tick list may move in memory as it grows while music_shown still points
    // here.
    view = view_at(sample).view;
    music_shown = &view;
}

capture_song_view::~capture_song_view() {
    // Clears the pointer whatever it held, so two of these must not overlap.
    music_shown = nullptr;
}

long capture_frame_sample(const options& opt, long k) {
    // Counted from frame 0 each time, so rounding down never adds up: at 44100 Hz and 24 fps,
    // frames 1 and 2 start at 1837 and 3675.
    return k * music_rate / opt.fps;
}

void capture_sound_span(const options& opt, capture_run& run, std::size_t& begin,
                        std::size_t& count) {
    // Start of the frame after the last one written; first_written must be set by now.
    const long end = capture_frame_sample(opt, run.first_written + run.written);
    if (end > 0) capture_sound_until(run.sound, end - 1);
    begin = static_cast<std::size_t>(capture_frame_sample(opt, run.first_written));
    // Whole buffers can run past the end, and the surplus is left out.
    count = std::min(run.sound.size() / 2, static_cast<std::size_t>(end)) - begin;
}

void capture_keep_temp(capture_run& run, const std::string& path) {
    run.temp_files.push_back(path);
    run.temp_slots.push_back(tool_temp_add(path.c_str()));
}

bool capture_past_limit(const options& opt, capture_run& run) {
    char played[32];
    std::snprintf(played, sizeof played, "%ld:%02ld", opt.limit_seconds / 60,
                  opt.limit_seconds % 60);
    // A run up to --to ends only once the position is beyond it, so with --to 63 the missing
    // position is 64.
    const long goal = opt.at >= 0 ? opt.at : opt.to + 1;
    run.error = "the song has not reached position " + std::to_string(goal) + " after " + played +
                " of song time (at " + std::to_string(std::max(music_songpos(), 0)) +
                "): it stops or loops for ever (--limit sets the time)";
    return false;
}

progress_bar::progress_bar() : tty(isatty(STDERR_FILENO) != 0) {}

void progress_bar::begin(int songpos) {
    start = shown = std::chrono::steady_clock::now();
    start_songpos = songpos;
}

void progress_bar::show(long frames, int songpos, bool last) {
    if (quiet) return;
    const auto now = std::chrono::steady_clock::now();
    if (!tty && !last) {
        if (std::chrono::duration<double>(now - shown).count() < log_seconds) return;
        shown = now;
    }
    // At least 1, so that equal start and end positions do not divide by zero.
    const int span = std::max(1, end_songpos - start_songpos);
    const double done =
        frames == 0 ? 0.0 : std::clamp((songpos - start_songpos) / double(span), 0.0, 1.0);
    const double spent = frames == 0 ? 0.0 : std::chrono::duration<double>(now - start).count();
    // Assumes the rest goes at the same pace: a quarter done after 30 s leaves 90 s. Near the
    // start the share is too small to divide by, and 0 is shown.
    const double left = done > 0.01 ? spent * (1.0 - done) / done : 0.0;
    const double fps = spent > 0.0 ? frames / spent : 0.0;
    char bar[31];
    const int filled = static_cast<int>(done * 30);
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
    bar[30] = 0;
    std::fprintf(stderr, "%s[%s] %ld frames, %.1f fps, position %04d, %d:%02d left%s",
                 tty ? "\r" : "", bar, frames, fps, std::max(songpos, 0),
                 static_cast<int>(left) / 60, static_cast<int>(left) % 60,
                 tty && !last ? "" : "\n");
}

// The frames in the writer's queue at this layout: as many as queue_bytes allows, within 2 to
// queue_depth.
long capture_queue_frames(const frame_layout& l) {
    // A 16384x16384 frame takes 805306368 bytes, so only one fits in queue_bytes and the lower
    // bound makes it 2; at 1920x1080 the upper bound applies.
    return std::clamp(static_cast<long>(queue_bytes / l.bytes()), 2L, queue_depth);
}
