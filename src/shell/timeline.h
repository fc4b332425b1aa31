#pragma once

#include <array>

// What the timeline keeps from frame to frame. The gallery fields start with the values of
// the gallery's first step.
//
// A scene's motion counts from its start: the t of the last frame the scene before it drew,
// which that scene writes on each of its frames. Two fields, so that a scene can read its own
// start while it writes the next one's.
struct timeline_state {
    // Written by the title and the gallery; read by the shards and the swirl. Until the title,
    // the opening keeps its zoom's first t here.
    float shards_swirl_start = 0.0f;
    // Written by the opening, the shards, the swirl and the greetings; read by the title, the
    // gallery and the finale (whose count the credits go on with).
    float title_gallery_finale_start = 0.0f;
    // Set by the credits at their first strong kick, never cleared: from then on the credits
    // stand on black with their rings spinning, and the finale draws no star grid.
    bool credits_on_black = false;
    float slide = 1.0f;
    float kick_time = 0.0f;
    int name_index = 0;
    int back_picture = 10;
    float figure_x = 0.6f;
    float figure_y = 0.8f;
};

void draw_timeline(float t, timeline_state& state);

// The scenes in the song's order, each from its first position to the position before the next
// drawn scene's first (the last to the end of the song). A scene without a draw function is
// drawn by the one before it, over it (the credits over the finale). draw_timeline walks the
// table; the frame-rate reports and the benches name the scenes by it.
struct timeline_scene {
    const char* name;
    unsigned first; // song position, order x 100 + row
    void (*draw)(float t, timeline_state& state);
};
extern const std::array<timeline_scene, 8> timeline_scenes;

// The samples whose row starts mark the song's beats and drive the two pulses.
constexpr int kick_sample = 18;
constexpr int snare_sample = 19;

// 0 to 1 after each trigger of the kick or the snare; 0 for any other sample. Calls with the
// same t give the same value, so all calls of one frame agree.
float beat_pulse(int sample, float t);
// Puts both pulses back to idle (tests and tools that start a run afresh).
void beat_pulse_reset();

// The gallery's kick capture and the front panel's slide value, for frame time t.
void gallery_slide(float t, timeline_state& state);

constexpr unsigned greeting_count = 17;
// Which greeting the song position shows: a new one every 26 positions from 900, at most 16.
unsigned greeting_index(unsigned songpos);
const char* greeting_text(unsigned index);

// Figures per side of the finale's star grid at the current song position.
int finale_grid_size();
