#pragma once

#include "shell/timeline.h"

// What the end rule keeps from one frame to the next.
struct frame_end_watch {
    unsigned previous = 0;      // the previous frame's song position, read as unsigned
    bool in_last_order = false; // the song has been in order 15 (positions 1500 to 1599)
};

// Song positions above this end the run.
constexpr unsigned frame_end_songpos = 1549;

// The end rule for a frame whose end test read songpos (as unsigned): past 1549, or back
// below the previous frame's position after having been in order 15, i.e. the song wrapped
// while too few frames ran to see it past 1549. Updates the watch.
bool frame_end_reached(frame_end_watch& watch, unsigned songpos);

// One frame of the demo up to the swap: clear, camera, timeline, end test and the two beat
// pulses. Returns true when the run ends after this frame. The watch carries the end rule
// across frames.
bool frame_draw(float t, timeline_state& state, frame_end_watch& watch);

// The same frame with only the position test (past 1549) as its end rule: for callers that
// drive the song on a virtual clock, which cannot miss the end (the capture tool).
bool frame_draw(float t, timeline_state& state);
