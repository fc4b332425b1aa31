#pragma once

// The nine operations through which the replayer drives the mixer, in their fixed order.
// Operations 2 to 6 act on the voice chosen last with select_voice.
struct voice_ops {
    void (*set_channels)(int n);
    void (*set_master_volume)(int v);
    void (*set_position)(unsigned offset);
    void (*set_pan)(int pan);
    void (*set_volume)(int volume);
    void (*set_period)(int period);
    void (*set_sample)(int slot);
    void (*select_voice)(int voice);
    void (*define_sample)(int slot, const signed char* data, int length, int loop_start,
                          int loop_end, int looping);
};

// The mixer's own table (voice.cpp).
extern const voice_ops mix_voice_ops;
