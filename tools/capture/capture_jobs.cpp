#include "capture_jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture_encoder.h"
#include "common/tool_run.h"
#include "player/music.h"
#include "player/music_setup.h"
#include "shell/frame.h"

namespace {

// Short stretches are not worth a process's start and the frames it draws before them.
constexpr long min_part_frames = 60;

// A rough count of the bytes a process keeps (render buffers, queue, and an encoder with two
// threads: 0.9 GB at 3840 x 2160, measured).
double bytes_per_job(const options& opt, const frame_layout& l) {
    const double pixels = static_cast<double>(l.width) * l.height;
    const double render = static_cast<double>(l.picture_w) * l.picture_h * l.samples * l.samples *
                          (l.msaa ? l.msaa : 1);
    return render * 16 + std::min(double(queue_bytes), queue_depth * pixels * 3) +
           (opt.mp4.empty() ? 0.0 : pixels * 110);
}

// Finds the wanted frames as the render does, without drawing: the sound alone moves the
// song position. Leaves the run's sound, first_written and written as a single run would.
// false past --limit.
bool plan_frames(const options& opt, capture_run& run, std::vector<int>& positions) {
    for (long k = 0; !capture_stopped(); ++k) {
        const long sample = capture_frame_sample(opt, k);
        capture_sound_until(run.sound, sample);
        if (k >= opt.limit_seconds * opt.fps) return capture_past_limit(opt, run);
        const unsigned songpos = capture_songpos_at(sample);
        if (capture_wanted_frame(opt, k, songpos)) {
            if (run.first_written < 0) run.first_written = k;
            ++run.written;
            positions.push_back(static_cast<int>(songpos));
        }
        if (capture_last_frame(opt, k, songpos)) break;
    }
    return true;
}

struct part_job {
    long first = 0, last = 0; // frame numbers
    std::string video;        // its video file, with -o
    child_process process;
    int progress = -1; // reading end of its progress pipe, -1 once closed
    long done = 0;     // frames it has written
};

// The program's own path, so that the processes run this very binary.
std::string own_program() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "zarimo-capture";
}

bool start_part(const options& opt, const capture_run& run, part_job& job,
                const std::string& program, long threads) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    (void)fcntl(fds[0], F_SETFL, O_NONBLOCK); // watch_parts reads every pipe in turn
    // The writing end reaches the process as its descriptor 3 (child_spawn closes the rest),
    // also where it is 3 here already.
    (void)fcntl(fds[1], F_SETFD, 0);
    std::vector<std::string> args = {program};
    const std::vector<std::string> same = capture_forwarded(opt);
    args.insert(args.end(), same.begin(), same.end());
    if (!job.video.empty()) args.insert(args.end(), {"-o", job.video});
    const std::string part = std::string(capture_part_variable) + "=" + std::to_string(job.first) +
                             ":" + std::to_string(job.last) + ":" +
                             std::to_string(run.first_written) + ":" + std::to_string(threads) +
                             ":" + std::to_string(getpid());
    job.process = child_spawn(args, nullptr, true, fds[1], {part});
    close(fds[1]);
    job.progress = fds[0];
    if (job.process.pid > 0) {
        child_mark_ends_itself(job.process);
        return true;
    }
    close(fds[0]);
    job.progress = -1;
    return false;
}

// Splits the planned frames into count stretches of nearly equal length and starts them.
bool start_parts(const options& opt, capture_run& run, std::vector<part_job>& jobs, long count,
                 long threads) {
    const std::string program = own_program();
    for (long i = 0; i < count; ++i) {
        part_job& job = jobs.emplace_back();
        job.first = run.first_written + run.written * i / count;
        job.last = run.first_written + run.written * (i + 1) / count - 1;
        if (run.mp4) {
            job.video = capture_encoder_temp(run, ("part" + std::to_string(i)).c_str());
            if (job.video.empty()) return false;
        }
        if (!start_part(opt, run, job, program, threads)) {
            run.error = "cannot start a process of its own for --jobs";
            return false;
        }
    }
    return true;
}

// Stops every process still running; their outputs are abandoned.
void stop_parts(std::vector<part_job>& jobs) {
    for (part_job& job : jobs)
        if (job.process.pid > 0) kill(job.process.pid, SIGTERM);
}

// The process's message about its own files, told about what the user named: its video is
// a part of -o.
std::string as_users(const options& opt, const part_job& job, std::string why) {
    const std::string own = "zarimo-capture: ";
    if (why.compare(0, own.size(), own) == 0) why = why.substr(own.size());
    if (!job.video.empty())
        for (std::size_t at = 0; (at = why.find(job.video, at)) != std::string::npos;
             at += opt.mp4.size())
            why.replace(at, job.video.size(), opt.mp4);
    return why;
}

// One process has closed its progress pipe, i.e. ended: its verdict, the first failure kept.
void end_part(const options& opt, part_job& job, std::vector<part_job>& jobs, capture_run& run) {
    close(job.progress);
    job.progress = -1;
    std::string why = child_wait(job.process);
    // Numbered as the frames files are, from the run's first.
    const std::string which = "the process of --jobs for frames " +
                              std::to_string(job.first - run.first_written) + " to " +
                              std::to_string(job.last - run.first_written);
    if (why.starts_with("killed by ")) why = which + " was " + why;
    if (why.empty() && job.done != job.last - job.first + 1)
        why = which + " wrote " + std::to_string(job.done) + " of " +
              std::to_string(job.last - job.first + 1) + " frames";
    if (why.empty() || !run.error.empty()) return;
    run.error = as_users(opt, job, why);
    stop_parts(jobs);
}

long frames_done(const std::vector<part_job>& jobs) {
    long done = 0;
    for (const part_job& job : jobs) done += job.done;
    return done;
}

// Reads the processes' progress until all have ended, with the bar.
bool watch_parts(const options& opt, const std::vector<int>& positions, capture_run& run,
                 std::vector<part_job>& jobs) {
    progress_bar bar;
    bar.end_songpos = positions.back();
    bar.begin(positions.front());
    bool stopping = false;
    for (;;) {
        std::vector<pollfd> fds;
        for (const part_job& job : jobs)
            if (job.progress >= 0) fds.push_back({job.progress, POLLIN, 0});
        if (fds.empty()) break;
        if (capture_stopped() && !stopping) {
            stopping = true;
            stop_parts(jobs);
        }
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        for (part_job& job : jobs) {
            if (job.progress < 0) continue;
            char ticks[256];
            const ssize_t n = read(job.progress, ticks, sizeof ticks);
            if (n > 0) {
                job.done += n;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                end_part(opt, job, jobs, run);
            }
        }
        const long done = frames_done(jobs);
        bar.show(done, positions[std::min<std::size_t>(done, positions.size() - 1)], false);
    }
    bar.show(frames_done(jobs), positions.back(), true);
    return run.error.empty() && !capture_stopped();
}

// The frames of all the processes, and the bytes of their PNG files.
double frames_bytes(const options& opt, const capture_run& run) {
    double bytes = 0.0;
    for (long n = 0; n < run.written && !opt.frames_dir.empty(); ++n)
        bytes += capture_file_bytes(opt.frames_dir + capture_frame_name(n));
    return bytes;
}

} // namespace

long capture_jobs_in_memory(const options& opt, const frame_layout& l) {
    const double memory =
        static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    return std::max(1L, static_cast<long>(memory * 0.75 / bytes_per_job(opt, l)));
}

long capture_default_jobs(const options& opt, const frame_layout& l) {
    // Two renderer threads each.
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    return std::clamp(std::min(cores / 2, capture_jobs_in_memory(opt, l)), 1L, 8L);
}

bool capture_run_jobs(const options& opt, capture_run& run, std::vector<capture_part>& parts) {
    std::vector<int> positions;
    if (!plan_frames(opt, run, positions) || capture_stopped()) return false;
    if (run.written == 0) {
        run.error = "no frame reached position " + std::to_string(opt.from) +
                    " before the demo ended; nothing written";
        return false;
    }
    // The plan has rendered the whole sound: without video or frames no process is needed.
    if (opt.mp4.empty() && opt.frames_dir.empty()) return true;
    const long count = std::clamp(run.written / min_part_frames, 1L, opt.jobs);
    // The processors shared out between the processes' renderers (unless set already) and
    // their encoders.
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const long share = std::max(1L, cores / count);
    (void)setenv("LP_NUM_THREADS", std::to_string(share).c_str(), 0);
    // The encoders side by side would not fit in memory with threads (and frames held) for
    // every processor each (4K: 2.7 GB against 0.9 GB at 2).
    long threads = std::max(2L, share);
    if (run.encoder_threads > 0) threads = std::min<long>(threads, run.encoder_threads);
    std::vector<part_job> jobs;
    const bool started = start_parts(opt, run, jobs, count, threads);
    if (!started) stop_parts(jobs);
    const bool ok = watch_parts(opt, positions, run, jobs) && started;
    run.frames_bytes = frames_bytes(opt, run);
    for (const part_job& job : jobs) parts.push_back({job.video, job.last - job.first + 1});
    return ok;
}
