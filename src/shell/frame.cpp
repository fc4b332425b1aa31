#include "shell/frame.h"

#include "gfx/camera.h"
#include "player/music_clock.h"

bool frame_end_reached(frame_end_watch& watch, unsigned songpos) {
    // Starved to a few frames a second, a frame may never fall in the 1.7 s the position
    // spends past 1549 before the song wraps to its restart; the wrap itself then ends it.
    const bool wrapped = watch.in_last_order && songpos < watch.previous;
    if (songpos / 100 == 15) watch.in_last_order = true;
    watch.previous = songpos;
    return songpos > frame_end_songpos || wrapped;
}

bool frame_draw(float t, timeline_state& state, frame_end_watch& watch) {
    draw_frame_begin();
    draw_timeline(t, state);

    // Read as unsigned: before the first row the position is negative, i.e. huge.
    const bool done = frame_end_reached(watch, static_cast<unsigned>(music_shown_songpos()));
    // Both pulses run every frame so that no trigger is missed in scenes that ignore them.
    beat_pulse(kick_sample, t);
    beat_pulse(snare_sample, t);
    return done;
}

bool frame_draw(float t, timeline_state& state) {
    frame_end_watch fresh;
    return frame_draw(t, state, fresh);
}
