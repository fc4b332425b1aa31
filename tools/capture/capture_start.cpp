#include "capture_start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture_checks.h"
#include "capture_encoder.h"
#include "capture_jobs.h"
#include "common/offscreen.h"
#include "common/output_file.h"
#include "gfx/data_path.h"
#include "gfx/images.h"
#include "gfx/viewport.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_setup.h"

namespace {

// Frames before --from (or --at) only move the timeline on; they are drawn this small.
constexpr int preroll_width = 16, preroll_height = 12;

// The frames folder: made, or one there already that holds no earlier frames and that no
// other run is writing into (a lock on the folder for the run's length).
bool open_frames_dir(const options& opt, capture_run& run) {
    const std::string& dir = opt.frames_dir;
    if (mkdir(dir.c_str(), 0777) == 0) {
        run.made_frames_dir = true;
    } else if (errno != EEXIST) {
        run.error = capture_errno_text(dir);
        return false;
    }
    // The processes of --jobs write into the folder their parent holds.
    if (!opt.part()) {
        run.frames_lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (run.frames_lock < 0) {
            run.error = capture_errno_text(dir);
            return false;
        }
        if (flock(run.frames_lock, LOCK_EX | LOCK_NB) != 0) {
            run.error = errno == EWOULDBLOCK
                            ? dir + ": another capture is writing its frames there; wait for it "
                                    "or name another folder"
                            : capture_errno_text(dir);
            return false;
        }
    }
    if (const long old = opt.part() ? 0 : capture_old_frames(dir); old > 0) {
        // Mixed with this run's, they would be encoded as one sequence.
        run.error = dir + " holds " + std::to_string(old) +
                    (old == 1 ? " frame of an earlier run (frame-NNNNNN.png); remove it"
                              : " frames of an earlier run (frame-NNNNNN.png); remove them") +
                    " or name another folder";
        return false;
    }
    run.frames_ours = true;
    return true;
}

} // namespace

// Chooses the outputs when none were asked for, as the help text says.
int capture_choose_outputs(options& opt) {
    const bool any = !opt.mp4.empty() || !opt.frames_dir.empty() || !opt.wav.empty();
    if (opt.at < 0 && !any) {
        if (capture_have_ffmpeg()) {
            opt.mp4 = "zarimo.mp4";
        } else {
            opt.frames_dir = "frames";
            opt.wav = "zarimo.wav";
        }
    } else if (!opt.mp4.empty() && !capture_have_ffmpeg()) {
        return capture_failure("an MP4 needs ffmpeg, which is not installed");
    }
    if (!opt.mp4.empty() &&
        !capture_encoder_takes(static_cast<int>(opt.width), static_cast<int>(opt.height)))
        return capture_usage_error(
            "--size " + std::to_string(opt.width) + "x" + std::to_string(opt.height) +
            " is larger than the MP4 encoder takes ((8 x width + 1024) x (height + 128) must stay "
            "below 2^31); --frames can hold it");
    return 0;
}

// Before the first frame: the run must fit in memory, with the encoder. A default --msaa 4 or
// --samples 2 that does not fit falls back to 1 sample a pixel.
bool capture_check_memory(const options& opt, capture_run& run) {
    // The sound of a whole demo, with room to spare; the limit stops a song that runs on.
    constexpr double sound_seconds = 240.0;
    frame_layout& l = run.layout;
    const bool single = opt.at >= 0;
    std::string why;
    for (;;) {
        capture_memory need;
        // Four samples a pixel take the memory of 2 x 2 pixels.
        const int factor = l.msaa ? 2 : l.samples;
        why = capture_memory_check(l.picture_w * factor, l.picture_h * factor, l.width, l.height,
                                   single ? 0 : capture_queue_frames(l), sound_seconds,
                                   !opt.mp4.empty(), need);
        if (why.empty()) {
            run.encoder_threads = need.encoder_threads;
            // A process of --jobs encodes with its share of the processors.
            if (opt.part_threads > 0 &&
                (run.encoder_threads == 0 || opt.part_threads < run.encoder_threads))
                run.encoder_threads = static_cast<int>(opt.part_threads);
            return true;
        }
        if (l.msaa && !opt.msaa_given) {
            l.msaa = 0;
            continue;
        }
        if (opt.samples_given || l.samples == 1) break;
        l.samples = 1;
    }
    run.error = why + (opt.samples_given && l.samples > 1 ? "; try a smaller --samples" : "");
    return false;
}

// --jobs N that the memory free now does not hold is cut to what it holds, with a line.
void capture_fit_jobs(options& opt, const frame_layout& l) {
    const long fit = capture_jobs_in_memory(opt, l);
    if (opt.jobs <= fit) return;
    std::fprintf(stderr,
                 "zarimo-capture: --jobs %ld would not fit in the memory free now; rendering in "
                 "%ld process%s\n",
                 opt.jobs, fit, fit == 1 ? "" : "es");
    opt.jobs = fit;
}

// The module and the player, as the demo starts them.
bool capture_start_music(std::string& error) {
    const char* module_path = data_path("data/zari.mod");
    if (!music_read_module(module_path)) {
        error = std::string(module_path) + ": " + music_read_error;
        return false;
    }
    music_open_offline(music_rate, music_buffer_frames);
    if (!music_take_read_module()) {
        error = std::string(module_path) + ": " + pt_error;
        return false;
    }
    return true;
}

// The music and the textures.
bool capture_start_demo(const frame_layout& layout, std::string& error) {
    if (!offscreen_open_size(preroll_width, preroll_height)) {
        error = "no offscreen OpenGL context";
        return false;
    }
    if (!capture_start_music(error)) return false;
    if (!load_pictures() || !load_font()) {
        // The loader's reason (a picture it cannot decode, or larger than a texture); none for
        // a file that is not there.
        error = std::string(load_failed_path) + ": " +
                (load_failed_reason ? load_failed_reason : std::strerror(ENOENT));
        return false;
    }
    if (layout.wide && !load_wide_pictures()) {
        error = std::string(load_failed_path) + ": " +
                (load_failed_reason ? load_failed_reason : std::strerror(ENOENT));
        return false;
    }
    viewport_set_presentation(layout.wide ? presentation::wide : presentation::standard,
                              static_cast<float>(layout.picture_w) /
                                  static_cast<float>(layout.picture_h));
    // From 1080 lines on, the text from the larger atlas and the HD pictures when their files
    // are there.
    (void)load_font_for_lines(layout.picture_h);
    (void)load_pictures_for_lines(layout.picture_h);
    return true;
}

// Opens every output before the first frame, so that a bad path stops the run at once.
bool capture_open_outputs(const options& opt, capture_run& run) {
    if (!opt.wav.empty() && !output_open(run.wav_out, opt.wav.c_str())) {
        run.error = output_error();
        return false;
    }
    // With --jobs the files beside the outputs are made again at the end, when they are
    // written: a whole run's process killed outright then leaves none of them behind (its
    // processes remove their own parts).
    if (opt.jobs > 1 && !run.wav_out.temp_path.empty()) output_abandon(run.wav_out);
    if (!opt.frames_dir.empty() && !open_frames_dir(opt, run)) return false;
    if (opt.mp4.empty()) return true;
    run.mp4 = true;
    if (opt.part()) {
        // The whole run's process made the file and takes it when this one has ended.
        run.video_only = opt.mp4;
        return capture_start_encoder(opt, run);
    }
    if (!output_open(run.mp4_out, opt.mp4.c_str())) {
        run.error = output_error();
        return false;
    }
    // Written in place (a pipe, a file with other names, a folder that takes no new file): the
    // muxer writes a file of ours, copied through at the end, and made now so that a folder
    // refusing it stops the run before the first frame.
    if (run.mp4_out.temp_path.empty() && (run.muxed = capture_encoder_temp(run, "muxed")).empty())
        return false;
    if (opt.jobs > 1) {
        // Each process encodes its own stretch.
        if (!run.mp4_out.temp_path.empty()) output_abandon(run.mp4_out);
        return true;
    }
    run.video_only = capture_encoder_temp(run, "video");
    if (run.video_only.empty()) return false;
    return capture_start_encoder(opt, run);
}
