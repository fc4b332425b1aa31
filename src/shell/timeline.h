#pragma once

// What the timeline keeps from frame to frame. The gallery fields start with the values of
// the gallery's first step.
struct timeline_state {
    float mark_a = 0.0f;
    float mark_b = 0.0f;
    bool finale_flag = false;
    float slide = 1.0f;
    float kick_time = 0.0f;
    int name_index = 0;
    int back_picture = 10;
    float figure_x = 0.6f;
    float figure_y = 0.8f;
};

void draw_timeline(float t, timeline_state& state);
float beat_pulse(int sample, float t);
// Puts both pulses back to idle (tests and tools that start a run afresh).
void beat_pulse_reset();
