// The child processes the capture runs ffmpeg in: what a failed one is reported as.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child_process.h"

namespace {

std::string ended(const std::string& script) {
    child_process c = child_spawn({"/bin/sh", "-c", script}, nullptr, true);
    return child_wait(c);
}

// ffmpeg's first error line usually says why and its last what it gave up on: both are kept,
// without the bracketed names and addresses of its parts.
TEST(ChildProcess, a_failure_is_told_in_the_childs_own_words) {
    struct {
        const char* script;
        const char* said;
    } const cases[] = {
        {"exit 0", ""},
        {"echo '[rawvideo @ 0x55d1] Picture size 16384x16384 is invalid' >&2; "
         "echo 'pipe:: Invalid argument' >&2; exit 1",
         "Picture size 16384x16384 is invalid; pipe:: Invalid argument"},
        {"echo '[Parsed_color_0 @ 0x1] [IMGUTILS @ 0x2] Picture size 1x1 is invalid' >&2; exit 1",
         "Picture size 1x1 is invalid"},
        {"echo same >&2; echo same >&2; exit 1", "same"},
        {"exit 3", "exit status 3"},
        {"kill -s XFSZ $$", "killed by SIGXFSZ (File size limit exceeded)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(ended(c.script), c.said);
    }
}

TEST(ChildProcess, a_program_that_is_not_there_could_not_be_started) {
    child_process c = child_spawn({"/nonexistent/ffmpeg"}, nullptr, true);
    EXPECT_EQ(child_wait(c), "it could not be started");
}

} // namespace
