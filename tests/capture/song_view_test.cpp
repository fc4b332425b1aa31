// The capture's song view: each frame sees the song as of its own sample, as the replayer
// left it after the last tick at or before that sample, even though the sound is rendered
// ahead in the demo's whole buffers. Checked against modrender --trace, which gives the
// stereo frame at which each row starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../tools/capture/capture_run.h"
#include "common/process.h"
#include "player/module.h"
#include "player/music.h"
#include "player/music_clock.h"
#include "player/music_setup.h"

namespace {

struct row_start {
    long frame;
    int songpos;
};

// The row starts of the demo's song in its first seconds.
std::vector<row_start> traced_rows(double seconds) {
    const process_result r =
        run_process({MODRENDER_BINARY, "--trace", "-s", std::to_string(seconds), "-o", "/dev/null",
                     std::string(ZARIMO_SOURCE_DIR) + "/data/zari.mod"});
    std::vector<row_start> rows;
    std::istringstream in(r.out);
    for (long frame = 0, position = 0, row = 0; in >> frame >> position >> row;)
        rows.push_back({frame, static_cast<int>(position * 100 + row)});
    return rows;
}

TEST(CaptureSongView, each_frame_shows_the_rows_that_started_by_its_own_sample) {
    ASSERT_EQ(chdir(ZARIMO_SOURCE_DIR), 0);
    ASSERT_TRUE(music_read_module("data/zari.mod")) << music_read_error;
    music_open_offline(music_rate, music_buffer_frames);
    ASSERT_TRUE(music_take_module(module_buffer, module_capacity));
    const std::vector<row_start> rows = traced_rows(12.0);
    ASSERT_GT(rows.size(), 40u);
    options opt;
    opt.fps = 60;
    std::vector<std::int16_t> sound;
    // A table of rows: the first frame at or after each row's start shows it, the frame before
    // shows the row before.
    struct seen {
        int songpos;
        long first_frame; // the first video frame that shows it
    };
    std::vector<seen> table;
    for (long k = 0; capture_frame_sample(opt, k) < rows.back().frame; ++k) {
        const long sample = capture_frame_sample(opt, k);
        capture_sound_until(sound, sample);
        const int songpos = static_cast<int>(capture_songpos_at(sample));
        {
            const capture_song_view view(sample);
            ASSERT_EQ(music_shown_songpos(), songpos) << "frame " << k;
        }
        // The replayer's own again, which the view never changed.
        ASSERT_EQ(music_shown_songpos(), music_songpos()) << "frame " << k;
        if (table.empty() || table.back().songpos != songpos) table.push_back({songpos, k});
    }
    ASSERT_GE(table.size(), rows.size() - 1);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(rows[i].songpos) + " from frame " +
                     std::to_string(rows[i].frame));
        EXPECT_EQ(table[i].songpos, rows[i].songpos);
        // The first video frame whose sample is at or past the row's start.
        const long first = (rows[i].frame * opt.fps + music_rate - 1) / music_rate;
        EXPECT_EQ(table[i].first_frame, first);
    }
}

} // namespace
