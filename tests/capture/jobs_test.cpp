// zarimo-capture --jobs: a run split into processes gives the frames, the sound and the video
// of a run in one process.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

process_result capture(std::vector<std::string> args) {
    args.insert(args.begin(), CAPTURE_BINARY);
    return run_process(args, {}, ZARIMO_SOURCE_DIR, 540);
}

bool have_ffmpeg() {
    return run_process({"ffmpeg", "-version"}).status == 0;
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The MP4's sound decoded to 16-bit stereo samples.
std::vector<std::int16_t> decoded_sound(const std::string& mp4) {
    const process_result r = run_process(
        {"ffmpeg", "-v", "error", "-i", mp4, "-map", "0:a", "-f", "s16le", "-"}, {}, {}, 120);
    std::vector<std::int16_t> samples(r.out.size() / 2);
    std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

// Signal to difference ratio in dB of b against a over their common length.
double match_db(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The presentation times of the video's frames, in its time base.
std::vector<long> frame_times(const std::string& mp4) {
    const process_result r =
        run_process({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts",
                     "-of", "default=nw=1:nk=1", mp4},
                    {}, {}, 120);
    std::vector<long> times;
    std::istringstream in(r.out);
    for (long t = 0; in >> t;) times.push_back(t);
    return times;
}

// Three processes against one, over about 230 frames of the gallery (stretches whose lengths
// are no whole number of milliseconds), at 640 x 480 and above it, where the default smoothing
// is multisampling that each process must be given: the same PNG files byte for byte, the same
// WAV; the MP4's sound is the WAV's (as AAC: equal to the single run's MP4 sound bit for bit,
// and close to the WAV at no offset) and its frames follow each other at one step all through,
// across the joins. Off a terminal the progress is a line every few seconds at most.
void three_processes_against_one(const std::string& size) {
    scratch_dir dir("capture-jobs");
    const bool mp4 = have_ffmpeg();
    auto run = [&](const std::string& name, const char* jobs) {
        std::vector<std::string> args = {"--fps",    "60",
                                         "--from",   "400",
                                         "--to",     "450",
                                         "--size",   size,
                                         "--jobs",   jobs,
                                         "--frames", dir.file(name),
                                         "--wav",    dir.file(name + ".wav")};
        if (mp4) args.insert(args.end(), {"-o", dir.file(name + ".mp4")});
        const auto start = std::chrono::steady_clock::now();
        const process_result r = capture(args);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << r.err;
        const long bars = std::count(r.err.begin(), r.err.end(), '[');
        EXPECT_LE(bars, 2 + static_cast<long>(seconds / 5)) << jobs << " jobs, " << seconds << " s";
    };
    run("one", "1");
    run("three", "3");
    const std::vector<std::string> frames = names_in(dir.file("one"));
    ASSERT_GE(frames.size(), 180u) << "enough for three stretches of 60";
    ASSERT_EQ(names_in(dir.file("three")), frames);
    for (const std::string& name : frames)
        ASSERT_EQ(bytes_of(dir.file("three/" + name)), bytes_of(dir.file("one/" + name))) << name;
    const std::string wav = bytes_of(dir.file("one.wav"));
    EXPECT_EQ(bytes_of(dir.file("three.wav")), wav);
    if (!mp4) return;

    // Nothing but the outputs is left.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"one", "one.mp4", "one.wav", "three",
                                                            "three.mp4", "three.wav"}));
    const std::vector<std::int16_t> sound = decoded_sound(dir.file("three.mp4"));
    EXPECT_EQ(sound, decoded_sound(dir.file("one.mp4")));
    std::vector<std::int16_t> pcm((wav.size() - 44) / 2);
    std::memcpy(pcm.data(), wav.data() + 44, pcm.size() * 2);
    EXPECT_NEAR(static_cast<double>(sound.size()), static_cast<double>(pcm.size()), 2 * 2048);
    EXPECT_GT(match_db(pcm, sound), 20.0);
    // Half a millisecond late already loses the match.
    std::vector<std::int16_t> late(pcm.begin() + 2 * 22, pcm.end());
    EXPECT_LT(match_db(late, sound), 12.0);

    const std::vector<long> times = frame_times(dir.file("three.mp4"));
    ASSERT_EQ(times.size(), frames.size());
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_EQ(times[i] - times[i - 1], times[1] - times[0]) << "frame " << i;
}

TEST(CaptureJobs, three_processes_give_the_single_runs_frames_and_sound) {
    three_processes_against_one("640x480");
}

TEST(CaptureJobs, three_processes_give_the_single_runs_smoothed_frames_above_640x480) {
    three_processes_against_one("800x600");
}

TEST(CaptureJobs, bad_counts_and_choices_are_refused_in_one_line) {
    scratch_dir dir("capture-jobs");
    const std::string w = dir.file("a.wav");
    const std::vector<std::vector<std::string>> cases = {
        {"--jobs", "0", "--wav", w},
        {"--jobs", "65", "--wav", w},
        {"--msaa", "2", "--wav", w},
        {"--msaa", "4", "--samples", "2", "--wav", w},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const process_result r = capture(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

} // namespace
