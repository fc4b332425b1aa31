#include "shell/frame.h"

#include <GL/gl.h>

#include "player/music.h"

bool frame_draw(float t, timeline_state& state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.33, 1.33, -1.0, 1.0, 3.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -3.0f);

    draw_timeline(t, state);

    // Read as unsigned: before the first row the position is negative, i.e. huge.
    bool done = static_cast<unsigned>(music_songpos()) > frame_end_songpos;
    // Both pulses run every frame so that no trigger is missed in scenes that ignore them.
    beat_pulse(18, t);
    beat_pulse(19, t);
    return done;
}
