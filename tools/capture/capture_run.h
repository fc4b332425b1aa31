#pragma once

// One capture run: its layout, its outputs and where it stands, shared by the render loop, the
// encoder and --jobs.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture_options.h"
#include "common/child_process.h"
#include "common/output_file.h"
#include "player/music_clock.h"

// Where the 4:3 picture sits in the frame, and how it is rendered.
struct frame_layout {
    int width = 0, height = 0;        // the frame
    int picture_x = 0, picture_y = 0; // top-left corner of the picture in the frame
    int picture_w = 0, picture_h = 0; // the picture, even
    int samples = 1;                  // render pixels per frame pixel in each direction
    int msaa = 0;                     // samples a pixel when multisampled instead, else 0
    bool wide = false;                // the wide presentation
    std::size_t bytes() const { return static_cast<std::size_t>(width) * height * 3; }
};

frame_layout layout_for(const options& opt);

// Everything one run writes, and where it stands.
struct capture_run {
    frame_layout layout;
    bool mp4 = false;       // -o given
    output_file mp4_out;    // the MP4, in place only when complete
    std::string video_only; // the encoder's file, muxed with the sound at the end
    std::string muxed;      // the muxer's file where the MP4 is not written by rename
    child_process encoder;
    int video_fd = -1; // the encoder's standard input
    bool made_frames_dir = false;
    bool frames_ours = false;                // --frames held no frames before: all there are ours
    int frames_lock = -1;                    // the folder, locked against another run writing there
    output_file wav_out;                     // open only with --wav
    double frames_bytes = 0.0;               // of the PNG files written by the writer thread
    double mp4_bytes = 0.0, wav_bytes = 0.0; // of the outputs, once written
    int encoder_threads = 0;         // 0: the encoder's own choice; else what fits in memory
    std::vector<std::int16_t> sound; // everything rendered, from the first row on
    long written = 0;                // frames handed to the outputs
    long first_written = -1;         // frame number of the first one, -1 before
    std::string error;               // why the run failed
    // Files of ours besides the outputs (the encoder's, --jobs's parts and their list),
    // removed at the end; each on the list that a stop clears, in temp_slots.
    std::vector<std::string> temp_files;
    std::vector<int> temp_slots;
    bool keep_video = false; // the video file is this process's whole output (a --jobs part)
};

// Frames in the writer's queue: enough to ride out a slow write, few enough at 4K.
constexpr long queue_depth = 6;
// ...but no more than this many bytes of them, for the largest sizes.
constexpr std::size_t queue_bytes = std::size_t{1} << 30;

// The frames in the writer's queue at this layout: as many as queue_bytes allows, within 2 to
// queue_depth.
long capture_queue_frames(const frame_layout& l);

// The signal that stops the run, once one has come (capture_stop_pending from tool_run).
int capture_stopped();

// "zarimo-capture: MESSAGE" and 1.
int capture_failure(const std::string& message);

// "path: reason" from errno.
std::string capture_errno_text(const std::string& path);

// "7.3 MB".
std::string capture_size_text(double bytes);
double capture_file_bytes(const std::string& path);

// The name of frame n in the frames folder, "/frame-000012.png".
std::string capture_frame_name(long n);

// Whether frame k, whose song position is songpos, is written; and whether it is the last one
// drawn (the demo or --to has ended). The one rule for the plan of --jobs and the render.
bool capture_wanted_frame(const options& opt, long k, unsigned songpos);
bool capture_last_frame(const options& opt, long k, unsigned songpos);

// Renders the sound on through the demo's audio callback, in the demo's buffers, until it
// holds stereo frame `until` (counted from the first row), noting each tick's song view.
void capture_sound_until(std::vector<std::int16_t>& sound, long until);

// The song position as of stereo frame `sample`, rendered already: after the last tick that
// began at or before it.
unsigned capture_songpos_at(long sample);

// While it lives, the song position and the sample ages that the timeline reads are those as
// of stereo frame `sample` (music_shown); the replayer's own again at its end.
class capture_song_view {
  public:
    explicit capture_song_view(long sample);
    ~capture_song_view();
    capture_song_view(const capture_song_view&) = delete;
    capture_song_view& operator=(const capture_song_view&) = delete;

  private:
    music_view view;
};

// The first stereo frame of video frame k.
long capture_frame_sample(const options& opt, long k);

// The range of run.sound that belongs to the frames written, in stereo frames: the whole of
// each, the last one too.
void capture_sound_span(const options& opt, capture_run& run, std::size_t& begin,
                        std::size_t& count);

// A file of the run's own besides its outputs: removed at the end, and by a stop.
void capture_keep_temp(capture_run& run, const std::string& path);

// The song has played --limit seconds without getting past --to (or to --at). false.
bool capture_past_limit(const options& opt, capture_run& run);

// The progress on standard error: a bar redrawn in place on a terminal; into a log, a line
// every few seconds at most.
struct progress_bar {
    bool tty = false;
    bool quiet = false;
    std::chrono::steady_clock::time_point start; // when the first frame was written
    std::chrono::steady_clock::time_point shown; // when a line last went into the log
    int start_songpos = 0;                       // the song position then
    int end_songpos = 0;                         // where the bar is full

    progress_bar();
    void begin(int songpos);
    void show(long frames, int songpos, bool last);
};
