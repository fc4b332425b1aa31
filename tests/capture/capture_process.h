#pragma once

// zarimo-capture run as a program, and what it said; for the capture tests.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"

namespace fs = std::filesystem;

// From the source folder, or from cwd; shell_prefix (e.g. "ulimit -f 100") runs first in a
// shell that then becomes capture.
inline process_result capture_in(const std::string& cwd, std::vector<std::string> args,
                                 const std::string& shell_prefix = {},
                                 const std::vector<std::string>& env = {}, int timeout = 540) {
    args.insert(args.begin(), CAPTURE_BINARY);
    if (!shell_prefix.empty()) {
        // A shell sets the limits first; "$@" is the command line.
        args.insert(args.begin(), {"/bin/sh", "-c", shell_prefix + " && exec \"$@\"", "sh"});
    }
    return run_process(args, env, cwd, timeout);
}

inline process_result capture(std::vector<std::string> args, const std::string& shell_prefix = {}) {
    return capture_in(ZARIMO_SOURCE_DIR, std::move(args), shell_prefix);
}

inline bool have_ffmpeg() {
    return run_process({"ffmpeg", "-version"}).status == 0;
}

// The lines of text, without empty ones.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The progress bar redraws with carriage returns; only its last state counts.
        std::string line = text.substr(start, end - start);
        if (const std::size_t cr = line.rfind('\r'); cr != std::string::npos)
            line = line.substr(cr + 1);
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// The messages after the progress bar's lines.
inline std::vector<std::string> messages(const process_result& r) {
    std::vector<std::string> out;
    for (const std::string& line : lines(r.err))
        if (line[0] != '[') out.push_back(line);
    return out;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A data/ folder in dir that links to the source's files, but for those named in except; copies
// of them where a faulty run could write over them.
inline void link_data(const scratch_dir& dir, const std::vector<std::string>& except = {},
                      bool copy = false) {
    const fs::path data = fs::path(ZARIMO_SOURCE_DIR) / "data";
    fs::create_directory(dir.path / "data");
    for (const auto& entry : fs::directory_iterator(data)) {
        if (std::find(except.begin(), except.end(), entry.path().filename()) != except.end())
            continue;
        const fs::path to = dir.path / "data" / entry.path().filename();
        if (copy)
            fs::copy(entry.path(), to, fs::copy_options::recursive); // data/hd/ is a folder
        else
            fs::create_symlink(entry.path(), to);
    }
}
