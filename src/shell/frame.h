#pragma once

#include "shell/timeline.h"

// One frame of the demo up to the swap: clear, camera, timeline, end test and the two beat
// pulses. Returns true when the song has passed its end. Shared by the demo, the tests and
// the capture tool.
bool frame_draw(float t, timeline_state& state);

// Song positions above this end the run.
constexpr unsigned frame_end_songpos = 1549;
