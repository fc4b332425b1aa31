#pragma once

// A voice_ops table that writes down what the replayer and the loader ask of the mixer, so the
// tests can compare call sequences. Operations 2 to 6 are filed under the voice selected last.

#include <string>
#include <vector>

#include "player/replayer.h"

struct recorded_sample {
    int slot;
    const signed char* data;
    int length, loop_start, loop_end, looping;
};

struct voice_recorder {
    int voice = -1;
    std::vector<std::string> log; // every call, "sel 2" included, in order
    std::vector<int> voices;      // the selected voice for each entry of log
    std::vector<recorded_sample> samples;
    std::vector<int> channel_counts; // set_channels arguments
};

inline voice_recorder rec;

inline void rec_note(const std::string& what) {
    rec.log.push_back(what);
    rec.voices.push_back(rec.voice);
}

inline void rec_install() {
    rec = {};
    pt_ops = {
        [](int n) {
            rec.channel_counts.push_back(n);
            rec_note("chn " + std::to_string(n));
        },
        [](int v) { rec_note("master " + std::to_string(v)); },
        [](unsigned offset) { rec_note("pos " + std::to_string(offset)); },
        [](int pan) { rec_note("pan " + std::to_string(pan)); },
        [](int volume) { rec_note("vol " + std::to_string(volume)); },
        [](int period) { rec_note("per " + std::to_string(period)); },
        [](int slot) { rec_note("smp " + std::to_string(slot)); },
        [](int voice) {
            rec.voice = voice;
            rec_note("sel " + std::to_string(voice));
        },
        [](int slot, const signed char* data, int length, int loop_start, int loop_end,
           int looping) {
            rec.samples.push_back({slot, data, length, loop_start, loop_end, looping});
            rec_note("def " + std::to_string(slot));
        },
    };
}

inline void rec_clear() {
    rec.log.clear();
    rec.voices.clear();
    rec.samples.clear();
    rec.channel_counts.clear();
}

inline std::string rec_join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The calls made on voice v since the last clear, select_voice left out.
inline std::string rec_on(int v) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < rec.log.size(); ++i)
        if (rec.voices[i] == v && rec.log[i].rfind("sel ", 0) != 0) parts.push_back(rec.log[i]);
    return rec_join(parts);
}

inline std::string rec_all() {
    return rec_join(rec.log);
}
