// zarimo-capture's option table: what a process of --jobs is started with reads back as the
// whole run's options, and the usage text states each bound and default of the table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../tools/capture/capture_options.h"

namespace {

// Parses args as capture's command line; the status, or -1 to go on.
int parse(std::vector<std::string> args, options& opt) {
    args.insert(args.begin(), "zarimo-capture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::optional<int> status =
        capture_parse(static_cast<int>(args.size()), argv.data(), opt);
    return status ? *status : -1;
}

// The fields that shape every frame, which a process of --jobs must have as its parent has.
void expect_same_frames(const options& child, const options& parent) {
    EXPECT_EQ(child.width, parent.width);
    EXPECT_EQ(child.height, parent.height);
    EXPECT_EQ(child.samples, parent.samples);
    EXPECT_EQ(child.msaa, parent.msaa);
    EXPECT_EQ(child.crf, parent.crf);
    EXPECT_EQ(child.fps, parent.fps);
    EXPECT_EQ(child.frames_dir, parent.frames_dir);
}

TEST(CaptureOptionTable, a_childs_arguments_read_back_as_the_parents_options) {
    const std::vector<std::vector<std::string>> lines = {
        {"--wav", "w.wav"},
        {"--size", "1920x1080", "-o", "x.mp4", "--frames", "f"},
        {"--size", "1920x1080", "--samples", "2", "--frames", "f"},
        {"--size", "800x600", "--msaa", "0", "--crf", "30", "--fps", "25", "-o", "x.mp4"},
        {"--size", "3840x2160", "--fps", "7", "--jobs", "3", "--from", "200", "--to", "400",
         "--frames", "g"},
    };
    for (const auto& line : lines) {
        std::string shown;
        for (const std::string& a : line) shown += a + " ";
        SCOPED_TRACE(shown);
        options parent;
        ASSERT_EQ(parse(line, parent), -1);
        std::vector<std::string> args = capture_forwarded(parent);
        args.insert(args.end(), {"-o", "part.mp4"});
        options child;
        ASSERT_EQ(parse(args, child), -1);
        expect_same_frames(child, parent);
        // And again from the child: nothing is lost or added on the way.
        EXPECT_EQ(capture_forwarded(child), capture_forwarded(parent));
    }
}

TEST(CaptureOptionTable, the_usage_states_the_tables_bounds_and_defaults) {
    const std::string usage = capture_usage();
    for (const char* part : {"--crf N          H.264 quality, 1 (best) to 51 (default 16)",
                             "(default 1549, the demo's end)", "from 16 to 16384 (default 640x480)",
                             "1 to 3600 (default 1200)", "1 to 1000 (default 60)"})
        EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
    for (std::size_t at = 0, end; (end = usage.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 100u) << usage.substr(at, end - at);
}

// The stretch of a process of --jobs comes from its parent alone: not from a command line,
// nor from the variable set by hand.
TEST(CaptureOptionTable, the_hand_off_to_a_process_of_jobs_is_not_an_option) {
    options opt;
    EXPECT_EQ(parse({"--chunk", "0:5:0:3", "-o", "keep.mp4"}, opt), 2);
    setenv(capture_part_variable, "0:5:0:2:1", 1);
    EXPECT_EQ(parse({"-o", "keep.mp4"}, opt), 2);
    EXPECT_FALSE(opt.part());
    unsetenv(capture_part_variable);
}

} // namespace
