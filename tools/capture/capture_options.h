#pragma once

// zarimo-capture's command line: one table of its options (capture_options.cpp) makes the usage
// text, the parsing and the arguments a process of --jobs is started with: a new option is a field
// here and a row there.

#include <optional>
#include <string>
#include <vector>

// Every value as read, with the defaults the table gives; samples, msaa and jobs are chosen
// later where the table's default is "not given" (0, -1, 0).
struct options {
    long fps = 0;          // frames per second of the virtual clock
    long from = 0, to = 0; // song positions
    long at = -1;          // song position of the single frame, -1 without --at
    long width = 0;        // frame size, even
    long height = 0;
    long samples = 0;           // 1, 2, 4 or 8; 0 until the default is chosen
    bool samples_given = false; // --samples, else the default that fits
    long msaa = -1;             // 0 or offscreen_max_msaa; -1 until the default is chosen
    bool msaa_given = false;    // --msaa, else the default that fits
    long crf = 0;               // H.264 quality
    long jobs = 0;              // processes; 0 until chosen
    long limit_seconds = 0;     // song time after which a song that has not ended never will
    long wide = 0;              // 1: the wide presentation
    std::string png, mp4, frames_dir, wav; // empty when not asked for
    // A process of --jobs: write frames part_first to part_last (frame numbers from the first
    // row) only, the PNGs numbered from part_base, the video alone into -o's file (made by the
    // whole run's process), and one byte to descriptor 3 for each frame written. Handed over
    // in the environment (capture_part_variable), never on the command line.
    long part_first = -1, part_last = -1, part_base = 0;
    long part_threads = 0; // the encoder's share of the processors, 0 for its own choice
    int progress_fd = -1;
    bool part() const { return part_first >= 0; }
};

constexpr long capture_max_jobs = 64;

// The variable that tells a process of --jobs its stretch: FIRST:LAST:BASE:THREADS:PARENT.
constexpr char capture_part_variable[] = "ZARIMO_CAPTURE_PART";

// Reads the command line (and, for a process of --jobs, its stretch) into opt, the defaults
// chosen. Nothing to go on; else the exit status, 0 after --help.
std::optional<int> capture_parse(int argc, char** argv, options& opt);

// The options a process of --jobs is started with: every row marked as forwarded, as the
// whole run's process has them (after the defaults were chosen).
std::vector<std::string> capture_forwarded(const options& opt);

// The usage text, from the table.
std::string capture_usage();

// "zarimo-capture: MESSAGE (see --help)" and 2.
int capture_usage_error(const std::string& message);
