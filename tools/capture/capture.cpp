// zarimo-capture: renders the whole demo offscreen on a virtual clock, frame k at t = k / fps,
// through the demo's own frame set-up, timeline and player. Before each frame the sound is
// rendered through the same audio callback up to that frame's own sample, so the song position
// and the trigger counters that the timeline reads follow the sound as they do live.
//
// A writer thread takes the finished frames from a short queue and hands them to ffmpeg or
// to PNG files while the next ones are drawn.
//
// Sections: the writer thread and its queue; the render loop; the end (sound, report,
// failure); main. The start is in capture_start, the MP4 in capture_encoder, --jobs in
// capture_jobs, the command line in capture_options.

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_checks.h"
#include "capture_encoder.h"
#include "capture_jobs.h"
#include "capture_options.h"
#include "capture_run.h"
#include "capture_start.h"
#include "common/child_process.h"
#include "common/offscreen.h"
#include "common/output_file.h"
#include "common/png.h"
#include "common/tool_run.h"
#include "common/wav.h"
#include "gfx/images.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "shell/frame.h"

namespace {

// The frames on their way from the renderer to the writer thread: a ring of frame buffers.
struct frame_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> slots; // 2 to queue_depth frames, bars stay black
    long pushed = 0;                               // frames handed over so far
    long taken = 0;                                // frames the writer has finished
    bool closed = false;                           // no more frames will come
    bool failed = false;                           // the writer stopped; error says why
    std::string error;
};

// The writer thread: each frame to the PNG files and to the encoder, in order.
void write_frames(const options& opt, capture_run& run, frame_queue& q) {
    for (long n = 0;; ++n) {
        std::unique_lock<std::mutex> hold(q.lock);
        q.changed.wait(hold, [&] { return q.pushed > n || q.closed; });
        if (q.pushed <= n) return;
        hold.unlock();
        const std::vector<unsigned char>& frame = q.slots[n % static_cast<long>(q.slots.size())];
        std::string error;
        if (!opt.frames_dir.empty()) {
            const std::string path =
                opt.frames_dir +
                capture_frame_name(opt.part() ? opt.part_first - opt.part_base + n : n);
            if (write_png(path.c_str(), frame.data(), run.layout.width, run.layout.height, 3))
                run.frames_bytes += capture_file_bytes(path);
            else
                error = png_write_error();
        }
        if (error.empty() && run.video_fd >= 0 &&
            !child_write_all(run.video_fd, frame.data(), frame.size())) {
            // The encoder has quit; its own last words say why.
            close(run.video_fd);
            run.video_fd = -1;
            error = capture_encoder_failed(opt, run.encoder);
        }
        const char tick = 1;
        // A parent that is gone ends this process: nobody would take its frames.
        if (error.empty() && opt.progress_fd >= 0 && write(opt.progress_fd, &tick, 1) < 0 &&
            errno == EPIPE)
            error = "the process that started this one for --jobs has ended";
        hold.lock();
        if (!error.empty()) {
            q.failed = true;
            q.error = error;
        }
        q.taken = n + 1;
        q.changed.notify_all();
        if (q.failed) return;
    }
}

// The frames before the first wanted one are drawn small; the context takes the full render
// size only then.
bool open_full_size(const frame_layout& l, std::string& error) {
    if (offscreen_open_frames(l.picture_w, l.picture_h, l.samples, l.msaa)) return true;
    error = "the offscreen OpenGL cannot render " + std::to_string(l.picture_w * l.samples) +
            " x " + std::to_string(l.picture_h * l.samples) + " pixels" +
            (l.msaa ? " with " + std::to_string(l.msaa) + " samples" : "");
    return false;
}

// Reads the oldest frame the GL has finished into its place in frame, between the bars (left
// black).
void read_frame(const frame_layout& l, unsigned char* frame) {
    const std::size_t stride = static_cast<std::size_t>(l.width) * 3;
    const std::size_t picture_offset =
        static_cast<std::size_t>(l.picture_y) * stride + static_cast<std::size_t>(l.picture_x) * 3;
    offscreen_frame_read(frame + picture_offset, stride);
}

// Waits for a free slot, reads the oldest finished frame into it and hands it to the writer.
// false when the writer has failed or a stop has come.
bool hand_to_writer(frame_queue& q, const frame_layout& l) {
    const long depth = static_cast<long>(q.slots.size());
    std::unique_lock<std::mutex> hold(q.lock);
    // A stop wakes no condition: it is looked for every tenth of a second.
    while (!q.changed.wait_for(hold, std::chrono::milliseconds(100),
                               [&] { return q.pushed - q.taken < depth || q.failed; }))
        if (capture_stopped()) return false;
    if (q.failed) return false;
    hold.unlock();
    // Only this thread moves pushed, and the writer keeps off slots it has finished.
    read_frame(l, q.slots[q.pushed % depth].data());
    hold.lock();
    ++q.pushed;
    q.changed.notify_all();
    return true;
}

void queue_close(frame_queue& q) {
    std::lock_guard<std::mutex> hold(q.lock);
    q.closed = true;
    q.changed.notify_all();
}

// --at: the one frame straight to its PNG file.
bool write_single_png(const options& opt, capture_run& run) {
    const frame_layout& l = run.layout;
    std::vector<unsigned char> frame(l.bytes(), 0);
    read_frame(l, frame.data());
    if (write_png(opt.png.c_str(), frame.data(), l.width, l.height, 3)) return true;
    run.error = png_write_error();
    return false;
}

// The verdict once the writer has finished: a stop signal, the writer's failure, or a run
// that wrote nothing.
bool render_outcome(const options& opt, capture_run& run, const frame_queue& q, bool ok) {
    // Stopped from a terminal, ffmpeg has had the signal too: the stop is the news.
    if (capture_stopped()) return false;
    if (q.failed) {
        run.error = q.error;
        return false;
    }
    if (ok && run.written == 0) {
        run.error = "no frame reached position " + std::to_string(opt.from) +
                    " before the demo ended; nothing written";
        return false;
    }
    return ok;
}

// Draws the frames and hands the wanted ones on: to the writer thread, or for --at straight
// to the PNG file. The sound of every frame is kept in run.sound.
bool render_frames(const options& opt, capture_run& run) {
    const frame_layout& l = run.layout;
    const bool single = opt.at >= 0;
    frame_queue q;
    std::thread writer;
    if (!single) {
        q.slots.assign(capture_queue_frames(l), std::vector<unsigned char>(l.bytes(), 0));
        writer = std::thread([&] { write_frames(opt, run, q); });
    }
    timeline_state state;
    beat_pulse_reset();
    progress_bar bar;
    bar.quiet = opt.part(); // the whole run's process shows the bar
    bar.end_songpos = static_cast<int>(single ? opt.at : opt.to + 1);
    bool full_size = false;
    bool ok = true;
    // The demo waits for the first row; the first tick plays it, and that moment is t = 0.
    for (long k = 0; !capture_stopped(); ++k) {
        const long sample = capture_frame_sample(opt, k);
        capture_sound_until(run.sound, sample);
        if (k >= opt.limit_seconds * opt.fps) {
            ok = capture_past_limit(opt, run);
            break;
        }
        const float t = static_cast<float>(static_cast<double>(k) / static_cast<double>(opt.fps));
        // Offline the position holds still while a frame is drawn, so whether this frame is
        // wanted (or the last) is known before drawing it.
        const unsigned songpos = capture_songpos_at(sample);
        const bool wanted = capture_wanted_frame(opt, k, songpos);
        if (wanted && !full_size) {
            if (!(ok = open_full_size(l, run.error))) break;
            full_size = true;
            bar.begin(static_cast<int>(songpos));
        }
        bool done = false;
        {
            const capture_song_view view(sample);
            done = frame_draw(t, state);
        }
        if (wanted) {
            // The GL finishes this frame while the next is drawn; the one before is read now.
            offscreen_frame_end();
            if (single) {
                ok = write_single_png(opt, run);
            } else if (offscreen_frames_pending() == 2 && !hand_to_writer(q, l)) {
                break;
            }
            if (run.first_written < 0) run.first_written = k;
            ++run.written;
            if (single) break;
        }
        // On a terminal the bar redraws in place; into a log it adds a line every few seconds.
        if (k % 5 == 0) bar.show(run.written, static_cast<int>(songpos), false);
        if (done || capture_last_frame(opt, k, songpos)) break;
    }
    while (ok && !single && offscreen_frames_pending() > 0 && hand_to_writer(q, l)) {
    }
    bar.show(run.written, music_songpos(), true);
    if (writer.joinable()) {
        queue_close(q);
        writer.join();
    }
    return render_outcome(opt, run, q, ok);
}

bool finish_wav(const options& opt, capture_run& run) {
    if (opt.wav.empty()) return true;
    if (!run.wav_out.file && !output_open(run.wav_out, opt.wav.c_str())) {
        run.error = output_error();
        return false;
    }
    std::size_t begin = 0, count = 0;
    capture_sound_span(opt, run, begin, count);
    errno = 0;
    const bool ok =
        wav_write_header(run.wav_out.file, music_rate, 2, static_cast<std::uint32_t>(count)) &&
        wav_write_frames(run.wav_out.file, run.sound.data() + begin * 2, count, 2);
    if (!ok) {
        run.error = errno ? capture_errno_text(opt.wav) : opt.wav + ": cannot write";
        output_abandon(run.wav_out);
        return false;
    }
    if (!output_commit(run.wav_out)) {
        run.error = output_error();
        return false;
    }
    run.wav_bytes = 44.0 + 4.0 * static_cast<double>(count);
    return true;
}

// Leaves no temporary file and no running encoder behind.
void clean_up(capture_run& run) {
    if (run.video_fd >= 0) close(run.video_fd);
    run.video_fd = -1;
    if (run.encoder.pid > 0) {
        // Whatever it has left to encode is not wanted now.
        kill(run.encoder.pid, SIGKILL);
        (void)child_wait(run.encoder);
    }
    // A process of --jobs leaves its finished video to the process that started it.
    if (!run.video_only.empty() && !run.keep_video) unlink(run.video_only.c_str());
    for (std::size_t i = 0; i < run.temp_files.size(); ++i) {
        unlink(run.temp_files[i].c_str());
        tool_temp_drop(run.temp_slots[i]);
    }
    output_abandon(run.mp4_out);
    output_abandon(run.wav_out);
}

// The size of what was written: the file's own where it is one (a pipe or a device holds
// nothing afterwards), else the bytes sent.
double output_bytes(const std::string& name, double sent) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<double>(st.st_size);
    return sent;
}

void report(const options& opt, const capture_run& run) {
    const double seconds = static_cast<double>(run.written) / static_cast<double>(opt.fps);
    std::string files;
    auto add = [&](const std::string& path, double bytes) {
        files += (files.empty() ? "" : ", ") + path + " (" + capture_size_text(bytes) + ")";
    };
    if (!opt.png.empty()) add(opt.png, output_bytes(opt.png, 0.0));
    if (!opt.mp4.empty()) add(opt.mp4, output_bytes(opt.mp4, run.mp4_bytes));
    if (!opt.frames_dir.empty()) add(opt.frames_dir + "/", run.frames_bytes);
    if (!opt.wav.empty()) add(opt.wav, output_bytes(opt.wav, run.wav_bytes));
    std::fprintf(stderr, "zarimo-capture: %ld frame%s, %d:%05.2f, %d x %d: %s\n", run.written,
                 run.written == 1 ? "" : "s", static_cast<int>(seconds) / 60,
                 seconds - 60 * (static_cast<int>(seconds) / 60), run.layout.width,
                 run.layout.height, files.c_str());
}

// What is left of a failed run's frames: only a folder that held no frames before has this
// run's frames, and all of them. "" when none.
std::string frames_left(const options& opt, capture_run& run) {
    const long left = run.frames_ours && !opt.part() ? capture_old_frames(opt.frames_dir) : 0;
    if (left > 0)
        return "; " + std::to_string(left) +
               (left == 1 ? " frame of this run is in " : " frames of this run are in ") +
               opt.frames_dir + "/";
    if (run.made_frames_dir) (void)rmdir(opt.frames_dir.c_str());
    return "";
}

// Says why the run failed and how many frames it left and where; a stop ends the process by
// its signal. The exit status.
int failed(const options& opt, capture_run& run) {
    const std::string left = frames_left(opt, run);
    if (const int stopped = capture_stopped()) tool_stop_end(stopped, left.c_str());
    capture_failure(run.error + left);
    return 1;
}

// A process of --jobs ends with its parent, and knows it has one.
void follow_parent() {
    if (!std::getenv(capture_part_variable)) return;
    (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

int main(int argc, char** argv) {
    // Closed standard descriptors opened on /dev/null; SIGXFSZ ignored, so that a file past
    // the size limit fails as "File too large" with its name (in ffmpeg too).
    tool_start("zarimo-capture");
    // A stop ends the threads and the encoder first, and says what is left.
    tool_stop_on_own();
    tool_on_stop(child_stop_all);
    // A failed encoder shows as a failed write, reported with the encoder's own message.
    signal(SIGPIPE, SIG_IGN);
    follow_parent();
    options opt;
    if (const std::optional<int> status = capture_parse(argc, argv, opt)) return *status;
    if (const int status = capture_choose_outputs(opt)) return status;

    capture_run run;
    run.layout = layout_for(opt);
    if (opt.at >= 0 || opt.part()) opt.jobs = 1;
    if (!opt.jobs) opt.jobs = capture_default_jobs(opt, run.layout);
    bool ok = false;
    if (opt.jobs > 1) {
        std::vector<capture_part> parts;
        if (!capture_start_music(run.error) || !capture_check_memory(opt, run))
            return capture_failure(run.error);
        // Its processes render with the samples that fit, as many as fit.
        opt.samples = run.layout.samples;
        opt.msaa = run.layout.msaa;
        capture_fit_jobs(opt, run.layout);
        ok = capture_open_outputs(opt, run) && capture_run_jobs(opt, run, parts) &&
             !capture_stopped() && finish_wav(opt, run) && !capture_stopped() &&
             capture_join_mp4(opt, run, parts);
    } else {
        if (!capture_start_demo(run.layout, run.error) || !capture_check_memory(opt, run)) {
            offscreen_close();
            return capture_failure(run.error);
        }
        ok = capture_open_outputs(opt, run) && render_frames(opt, run);
        // Mesa's renderer threads are ended here, with no frame in flight: left to the exit,
        // they can deadlock there when the last frames are still being drawn.
        offscreen_close();
        ok = ok && !capture_stopped() && finish_wav(opt, run) && !capture_stopped() &&
             capture_finish_mp4(opt, run);
    }
    run.keep_video = ok && opt.part();
    clean_up(run);
    if (!ok) return failed(opt, run);
    if (!opt.part()) report(opt, run);
    return 0;
}
