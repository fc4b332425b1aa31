#include "shell/frame.h"

#include "gfx/camera.h"
#include "player/music.h"

bool frame_draw(float t, timeline_state& state) {
    draw_frame_begin();
    draw_timeline(t, state);

    // Read as unsigned: before the first row the position is negative, i.e. huge.
    bool done = static_cast<unsigned>(music_songpos()) > frame_end_songpos;
    // Both pulses run every frame so that no trigger is missed in scenes that ignore them.
    beat_pulse(18, t);
    beat_pulse(19, t);
    return done;
}
