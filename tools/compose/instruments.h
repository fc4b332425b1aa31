#pragma once

// Every sound of the module, synthesised. Each function returns a finished 8-bit sample.
// Looping samples carry two bytes past the loop's end that repeat its start, because the
// player's interpolation reads one byte beyond the loop; one-shot samples begin with two zero
// bytes, because a voice that has run off the end keeps sounding those two.

#include "pattern.h"

// Playback rates: period 428 reads 8287 bytes a second, period 214 twice that.
constexpr double rate_low = 8287.0;
constexpr double rate_high = 16574.0;
constexpr double rate_top = 33148.0;

// The cycles named are nominal: every pitched sound is about 5 cents sharp of it, for A440.
sample make_lead();       // pulse wave, slowly changing width; 16-byte cycle
sample make_mallet();     // marimba-like bar; 32-byte cycle, plays once
sample make_pad();        // detuned saws on a major triad; 64-byte cycle
sample make_choir();      // five detuned saws, slow attack; 64-byte cycle
sample make_chip();       // square that dies away; 32-byte cycle, plays once
sample make_bell();       // inharmonic bell; 32-byte cycle, plays once
sample make_riser();      // band of noise, looped, for rising sweeps
sample make_bass();       // saw whose brightness falls to a warm sustain; 128-byte cycle
sample make_bass_pluck(); // the bass, falling silent within 16 cycles; plays once
sample make_sub_bass();   // round bass for drones; 128-byte cycle
sample make_tom();        // at 8287 Hz
sample make_crash();      // at 33148 Hz
sample make_open_hat();   // at 33148 Hz
sample make_kick();       // at 8287 Hz
sample make_snare();      // snare and clap in one, at 16574 Hz
sample make_closed_hat(); // at 33148 Hz
sample make_rim();        // at 16574 Hz
sample make_shaker();     // at 16574 Hz
