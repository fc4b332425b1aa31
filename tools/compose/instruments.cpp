#include "instruments.h"

#include <algorithm>
#include <cmath>

#include "detmath.h"

namespace {

using wave = std::vector<double>;

// Nearest integer, halves away from zero, on doubles only.
double round_half(double v) {
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

// Scales w so that its largest magnitude becomes peak (of 127) and stores it as bytes.
std::vector<std::int8_t> quantise(const wave& w, double peak) {
    double top = 0;
    for (double v : w) top = std::fmax(top, std::fabs(v));
    double scale = top > 0 ? peak / top : 0;
    std::vector<std::int8_t> out;
    out.reserve(w.size() + 1);
    for (double v : w) {
        double q = round_half(v * scale);
        out.push_back(static_cast<std::int8_t>(std::fmax(-127.0, std::fmin(127.0, q))));
    }
    return out;
}

// A one-shot sample starts and ends in silence: the mixer has no volume ramp, so a first byte
// far from zero clicks, and a voice that runs off the end reads on into the next sample unless
// the last bytes are zero. The attack rises over 8 bytes. Bytes of 1 to 3 are heard as grit,
// so the sample ends with its last stretch at an RMS of tail_floor or more, and its last eighth (at
// most 1024 bytes) falls along a raised cosine.
constexpr double tail_floor = 18;

sample one_shot(const char* name, wave w, double peak, int vol) {
    double top = 0;
    for (double v : w) top = std::fmax(top, std::fabs(v));
    // The end: the last 128-byte stretch whose RMS reaches the floor.
    const std::size_t window = 128;
    std::size_t end = w.size();
    double energy = 0;
    for (std::size_t i = w.size(); i-- > 0;) {
        energy += w[i] * w[i];
        if (i + window < w.size()) energy -= w[i + window] * w[i + window];
        end = i + window;
        if (energy / window * peak * peak >= tail_floor * tail_floor * top * top) break;
    }
    w.resize(std::min(w.size(), end));
    const int n = static_cast<int>(w.size()), attack = 8, tail = std::min(n / 8, 1024);
    for (int i = 0; i < attack && i < n; ++i) w[static_cast<std::size_t>(i)] *= i / double(attack);
    for (int i = 0; i < tail; ++i)
        w[static_cast<std::size_t>(n - tail + i)] *= 0.5 + 0.5 * det_cos(det_pi * i / tail);
    sample s{name, quantise(w, peak), vol, 0, 0};
    s.data[0] = s.data[1] = 0;
    if (s.data.size() % 2) s.data.push_back(0);
    s.data.push_back(0);
    s.data.push_back(0);
    return s;
}

// w holds the attack (attack bytes) and then exactly one loop; both lengths even.
sample looped(const char* name, const wave& w, int attack, double peak, int vol) {
    sample s{name, quantise(w, peak), vol, attack, static_cast<int>(w.size()) - attack};
    s.data.push_back(s.data[static_cast<std::size_t>(attack)]);
    s.data.push_back(s.data[static_cast<std::size_t>(attack) + 1]);
    return s;
}

// One period of sine over n entries, for components that make whole cycles in n samples.
wave sine_table(int n) {
    wave t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = det_sin(2.0 * det_pi * i / n);
    return t;
}

// sin(2 pi * cycles * i / n) by table: exact for whole cycles, any i.
double tsin(const wave& table, long long cycles, long long i) {
    long long n = static_cast<long long>(table.size());
    return table[static_cast<std::size_t>(((cycles * i) % n + n) % n)];
}

// Softer rolloff of the upper harmonics.
double lowpass_weight(double k, double corner) {
    return 1.0 / (1.0 + (k / corner) * (k / corner));
}

struct biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

enum class band { low, high, pass };

biquad make_biquad(band kind, double freq, double q, double rate) {
    double w0 = 2.0 * det_pi * freq / rate, c = det_cos(w0), alpha = det_sin(w0) / (2.0 * q);
    double a0 = 1.0 + alpha, b0, b1, b2;
    if (kind == band::low)
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
    else if (kind == band::high)
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
    else
        b0 = alpha, b1 = 0, b2 = -alpha;
    return {b0 / a0, b1 / a0, b2 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// Soft saturation, odd and smooth (a rational tanh).
double soft_clip(double x) {
    if (x > 3) return 1;
    if (x < -3) return -1;
    return x * (27 + x * x) / (27 + 9 * x * x);
}

// Noise shaped by a filter and an envelope.
template <typename Env>
wave filtered_noise(std::uint32_t seed, int n, biquad f, Env env) {
    noise_gen g(seed);
    wave w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) w[static_cast<std::size_t>(i)] = f.step(g.uniform()) * env(i);
    return w;
}

// The cymbals' top octave brightens the mix far more than it adds to its loudness. Driven a
// little, their noise is denser: fewer bytes near zero, where 8 bits turn to grit.
wave top_cut(wave w, double rate, double drive = 1.0, double corner = 9000) {
    biquad f = make_biquad(band::low, corner, 0.7, rate);
    double top = 0;
    for (double v : w) top = std::fmax(top, std::fabs(v));
    for (double& v : w) v = f.step(drive > 1.0 ? soft_clip(drive * v / top) : v);
    return w;
}

int frames(double seconds, double rate) {
    return static_cast<int>(seconds * rate) & ~1;
}

constexpr double lead_fundamental = 0.2; // of a plain pulse's

// Every pitched sound is made about 5 cents sharp of its nominal cycle (24 bytes short in 8192),
// which with the samples' finetune of +1 puts the period table's notes at A440.
constexpr int loop_short = 24;
constexpr double tune = 8192.0 / (8192 - loop_short);

} // namespace

sample make_lead() {
    // 256 cycles of 16 bytes, the pulse width swinging once per loop. The short cycle puts the
    // melody at long periods, where a vibrato step of one is only a few cents. The fundamental
    // is held back and the upper harmonics roll off gently: a thin, bright voice, since its
    // fundamental would sit in the mix's crowded 640-1280 Hz octave.
    const int cycles = 256, loop = 16 * cycles - loop_short / 2, attack = 128;
    wave w(static_cast<std::size_t>(attack + loop));
    for (int i = 0; i < attack + loop; ++i) {
        int j = (i - attack + loop) % loop; // position in the loop
        double width = 0.5 + 0.3 * det_sin(2.0 * det_pi * j / loop);
        double turns = static_cast<double>(j) * cycles / loop;
        double phase = turns - std::floor(turns), v = 0;
        for (int k = 1; k <= 7; ++k) {
            double a = (k == 1 ? lead_fundamental : 1.0) * lowpass_weight(k, 4.0) / k;
            v += a * (det_sin(2 * det_pi * k * phase) - det_sin(2 * det_pi * k * (phase - width)));
        }
        double env = i < 32 ? i / 32.0 : 1.0;
        w[static_cast<std::size_t>(i)] = v * env;
    }
    return looped("lead", w, attack, 118, 28);
}

sample make_mallet() {
    const double f0 = rate_high / 32 * tune;
    const int n = frames(0.9, rate_high);
    wave w(static_cast<std::size_t>(n));
    noise_gen g(11);
    for (int i = 0; i < n; ++i) {
        double t = i / rate_high, ph = 2 * det_pi * f0 * t;
        // The bar rings for a quarter second: a low note is nearly silent when the broken
        // chords strike again three rows later.
        double v = det_sin(ph) * det_exp(-t / 0.16) +
                   0.4 * det_sin(3.99 * ph) * det_exp(-t / 0.07) +
                   0.15 * det_sin(9.85 * ph) * det_exp(-t / 0.025) +
                   0.2 * g.uniform() * det_exp(-t / 0.002);
        double attack = t < 0.002 ? t / 0.002 : 1.0;
        w[static_cast<std::size_t>(i)] = v * attack;
    }
    return one_shot("mallet", w, 122, 36);
}

sample make_pad() {
    // A major triad of detuned saws: root saws make 127, 128 and 129 cycles in the loop, third
    // saws 160 to 162, fifth saws 191 to 193; every component closes on itself, so the loop
    // needs no crossfade. Over a minor chord's third it sounds the minor seventh chord.
    const int loop = 64 * 128 - loop_short, attack = 512;
    const wave table = sine_table(loop);
    struct voice {
        int cycles;
        double gain;
        int harmonics; // below the loop's Nyquist limit
        int offset;
    };
    const voice voices[] = {{127, 1.0, 31, 1000}, {128, 1.0, 31, 0},    {129, 1.0, 31, 5000},
                            {160, 0.6, 25, 2300}, {161, 0.6, 25, 6100}, {162, 0.6, 25, 400},
                            {191, 0.7, 21, 3100}, {192, 0.7, 21, 7000}, {193, 0.7, 21, 200}};
    wave w(static_cast<std::size_t>(attack + loop));
    for (int i = 0; i < attack + loop; ++i) {
        double v = 0;
        for (const voice& vc : voices)
            for (int k = 1; k <= vc.harmonics; ++k)
                v += vc.gain * lowpass_weight(k, 14.0) / k *
                     tsin(table, k * vc.cycles, i + vc.offset);
        double env = i < attack ? static_cast<double>(i) / attack : 1.0;
        w[static_cast<std::size_t>(i)] = v * env;
    }
    return looped("pad", w, attack, 120, 5); // the opening starts it softly
}

sample make_choir() {
    const int loop = 64 * 128 - loop_short, attack = 2048;
    const wave table = sine_table(loop);
    const int cycles[] = {126, 127, 128, 129, 130};
    // Starting points where the five voices seldom peak together: a crest of 6.8 dB, not 8.3,
    // so the choir is as loud under a lower peak.
    const int offsets[] = {0, 5100, 4800, 7800, 2500};
    wave w(static_cast<std::size_t>(attack + loop));
    for (int i = 0; i < attack + loop; ++i) {
        double v = 0;
        for (int c = 0; c < 5; ++c)
            for (int k = 1; k <= 31; ++k) {
                // A gentle hump around the 3rd to 6th harmonics gives an open, sung colour.
                double shape = lowpass_weight(k, 5.0) * (1.0 + 0.6 * lowpass_weight(k - 1.0, 1.0));
                v += shape / k * tsin(table, k * cycles[c], i + offsets[c]);
            }
        double env = i < attack ? static_cast<double>(i) / attack : 1.0;
        w[static_cast<std::size_t>(i)] = v * env * env;
    }
    return looped("choir", w, attack, 100, 10); // 100: the crest saved lowers the peak
}

sample make_chip() {
    // A square that dies away by itself: stabs and arpeggios end without a cut.
    const int cycle = 32, n = cycle * 224;
    wave w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = 0;
        for (int k = 1; k <= 15; k += 2)
            v += lowpass_weight(k, 6.0) / k * det_sin(2 * det_pi * k * tune * i / cycle);
        double x = static_cast<double>(i) / n;
        double env = det_exp(-i / 1400.0) * (1.0 - x) * (1.0 - x);
        if (i < 16) env *= i / 16.0;
        w[static_cast<std::size_t>(i)] = v * env;
    }
    return one_shot("chip", w, 120, 26);
}

sample make_bell() {
    const double f0 = rate_high / 32 * tune;
    const int n = frames(1.2, rate_high);
    wave w(static_cast<std::size_t>(n));
    const double ratio[] = {1.0, 2.76, 5.40, 8.93};
    const double gain[] = {1.0, 0.5, 0.25, 0.12};
    const double decay[] = {0.6, 0.3, 0.12, 0.05};
    for (int i = 0; i < n; ++i) {
        double t = i / rate_high, v = 0;
        for (int p = 0; p < 4; ++p)
            v += gain[p] * det_sin(2 * det_pi * f0 * ratio[p] * t) * det_exp(-t / decay[p]);
        w[static_cast<std::size_t>(i)] = v * (t < 0.001 ? t / 0.001 : 1.0);
    }
    return one_shot("bell", w, 120, 32);
}

sample make_riser() {
    // A short fade-in ahead of the loop: the sample before this one reads its first byte.
    const int loop = 16384, attack = 256;
    noise_gen g(23);
    biquad f = make_biquad(band::pass, 1500, 0.6, rate_high);
    wave w(static_cast<std::size_t>(attack + loop));
    for (int i = 0; i < attack + loop; ++i)
        w[static_cast<std::size_t>(i)] = f.step(g.uniform()) + 0.15 * g.uniform();
    for (int i = 0; i < attack; ++i) w[static_cast<std::size_t>(i)] *= i / double(attack);
    return looped("riser", w, attack, 110, 32);
}

namespace {

constexpr double bass_sub = 1.0; // the sub octave's amplitude; the saw's peak is about 1
constexpr double kick_sub = 0.4, kick_sub_decay = 0.15; // the kick's, over its saturated peak of 1

// The bass's sine table: 255 entries, two of its cycles of 127.5 bytes (a little sharp, as
// tune makes the others).
constexpr int bass_cycle2 = 255;
const wave& bass_table() {
    static const wave table = sine_table(bass_cycle2);
    return table;
}

// One bass cycle of about 128 bytes: a saw, rounded above the corner harmonic and driven a little,
// so that its harmonics carry the line on speakers that drop the fundamental; under it a sine
// an octave down, 256 bytes long, for the speakers that do play the bottom octave.
double bass_body(int i, double corner) {
    const wave& table = bass_table();
    double v = 0.5 * tsin(table, 2, i);
    for (int k = 1; k <= 48; ++k) v += lowpass_weight(k, corner) / k * tsin(table, 2 * k, i);
    return soft_clip(1.6 * v);
}
// Its zero crossings sit on the saw's jumps, where it adds least to the peak, and it falls
// first: the saw's first, loudest cycle starts at its top, and a rising sine would add a lump
// below 40 Hz to every note's start.
double bass_sub_wave(int i) {
    return -bass_sub * tsin(bass_table(), 1, i);
}

} // namespace

sample make_bass() {
    // Harmonic k fades from a bright to a warm weight over the attack and holds the warm one.
    const int loop = bass_cycle2 * 2, attack = bass_cycle2 * 4;
    wave w(static_cast<std::size_t>(attack + loop));
    for (int i = 0; i < attack + loop; ++i) {
        double x = i < attack ? 1.0 - static_cast<double>(i) / attack : 0.0;
        w[static_cast<std::size_t>(i)] =
            (bass_body(i, 9.0 + 16.0 * x * x) + bass_sub_wave(i)) * (i < 8 ? i / 8.0 : 1.0);
    }
    return looped("bass", w, attack, 127, 40); // 127: the saw keeps its level over the sub
}

sample make_bass_pluck() {
    // The bass with its gate baked in: it falls to silence within 16 cycles, a little under
    // two rows at E2 and one at E3, so short notes end without a cut.
    const int n = bass_cycle2 * 8;
    wave w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double x = static_cast<double>(i) / n;
        double corner = 8.0 + 18.0 * det_exp(-i / 300.0);
        // The sub holds while the saw's knock decays: the peak stays where both start. Turned
        // over, its first swing runs against those of the kick, snare and hats struck with it.
        double gate = 1.0 - x * x * x, env = gate * (0.55 + 0.45 * det_exp(-i / 500.0));
        w[static_cast<std::size_t>(i)] = -(bass_body(i, corner) * env + bass_sub_wave(i) * gate);
    }
    return one_shot("bass pluck", w, 127, 44); // 127: the saw keeps its level over the sub
}

sample make_sub_bass() {
    const int loop = bass_cycle2 * 2, attack = bass_cycle2 * 2;
    const wave& table = bass_table();
    wave w(static_cast<std::size_t>(attack + loop));
    for (int i = 0; i < attack + loop; ++i) {
        double v = tsin(table, 2, i) + 0.45 * tsin(table, 4, i) + 0.3 * tsin(table, 6, i) +
                   0.15 * tsin(table, 8, i) + 0.08 * tsin(table, 10, i);
        double env = i < attack ? static_cast<double>(i) / attack : 1.0;
        w[static_cast<std::size_t>(i)] = v * env;
    }
    return looped("sub bass", w, attack, 120, 40);
}

sample make_tom() {
    const int n = frames(0.1, rate_low);
    wave w(static_cast<std::size_t>(n));
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = i / rate_low, f = 95 + 90 * det_exp(-t / 0.05);
        phase += 2 * det_pi * f / rate_low;
        // Silent within a row, so that the next tom or kick on the channel cuts nothing.
        const double fall = det_cos(0.5 * det_pi * t / 0.1);
        w[static_cast<std::size_t>(i)] = det_sin(phase) * det_exp(-t / 0.05) * fall * fall;
    }
    return one_shot("tom", w, 120, 48);
}

sample make_crash() {
    const int n = frames(1.6, rate_top);
    // It rings long and loud enough that its tail is no grit under the last chord.
    wave w = filtered_noise(31, n, make_biquad(band::high, 3000, 0.7, rate_top), [](int i) {
        double t = i / rate_top;
        return det_exp(-t / 0.6) * (t < 0.003 ? t / 0.003 : 1.0);
    });
    return one_shot("crash", top_cut(w, rate_top, 3.0), 110, 32);
}

sample make_open_hat() {
    const int n = frames(0.4, rate_top);
    wave w = filtered_noise(37, n, make_biquad(band::high, 3000, 0.7, rate_top),
                            [](int i) { return det_exp(-i / rate_top / 0.12); });
    return one_shot("open hat", top_cut(w, rate_top, 4.5, 5000), 116, 36);
}

sample make_kick() {
    // A sweep from 240 down to 75 Hz with a knock near 2 kHz at its start, then saturated:
    // the punch sits between 100 Hz and 4 kHz, where small speakers still play it. Under it,
    // clean, a sine falling from 70 to 50 Hz for the bottom octave.
    const int n = frames(0.4, rate_low);
    wave w(static_cast<std::size_t>(n));
    noise_gen g(41);
    biquad knock = make_biquad(band::pass, 1900, 1.2, rate_low);
    double phase = 0, sub_phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = i / rate_low, f = 75 + 165 * det_exp(-t / 0.03);
        phase += 2 * det_pi * f / rate_low;
        sub_phase += 2 * det_pi * (50 + 20 * det_exp(-t / 0.05)) / rate_low;
        double body = det_sin(phase) * det_exp(-t / 0.09);
        double second = 0.8 * det_sin(2 * phase + 0.5) * det_exp(-t / 0.07);
        double click = 3.0 * knock.step(g.uniform()) * det_exp(-t / 0.006);
        double sub = det_sin(sub_phase) * det_exp(-t / kick_sub_decay);
        w[static_cast<std::size_t>(i)] = soft_clip(3.5 * (body + second + click)) + kick_sub * sub;
    }
    return one_shot("kick", w, 127, 36);
}

sample make_snare() {
    const int n = frames(0.32, rate_high);
    wave w(static_cast<std::size_t>(n));
    noise_gen g(43);
    biquad band_f = make_biquad(band::pass, 1800, 0.7, rate_high);
    biquad high_f = make_biquad(band::high, 4500, 0.7, rate_high);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = i / rate_high;
        // Three claps 10 ms apart, then the tail.
        double env = 0;
        for (int b = 0; b < 3; ++b) {
            double tb = t - 0.010 * b;
            if (tb >= 0) env = std::fmax(env, det_exp(-tb / 0.004));
        }
        if (t >= 0.022) env = std::fmax(env, 0.8 * det_exp(-(t - 0.022) / 0.09));
        double noise = g.uniform();
        double hiss = band_f.step(noise) * 1.6 + high_f.step(noise) * 0.4;
        phase += 2 * det_pi * (180 + 30 * det_exp(-t / 0.02)) / rate_high;
        double body = 0.7 * det_sin(phase) * det_exp(-t / 0.05);
        w[static_cast<std::size_t>(i)] = soft_clip(1.2 * (hiss * env + body));
    }
    return one_shot("snare clap", w, 124, 52);
}

sample make_closed_hat() {
    const int n = frames(0.08, rate_top);
    wave w = filtered_noise(47, n, make_biquad(band::high, 3200, 0.7, rate_top),
                            [](int i) { return det_exp(-i / rate_top / 0.022); });
    for (double& v : w) v = soft_clip(2.5 * v); // denser, so it cuts through at a low level
    return one_shot("closed hat", top_cut(w, rate_top, 1.5, 5000), 116, 48);
}

sample make_rim() {
    const int n = frames(0.08, rate_high);
    wave w(static_cast<std::size_t>(n));
    noise_gen g(53);
    biquad f = make_biquad(band::pass, 2500, 1.5, rate_high);
    for (int i = 0; i < n; ++i) {
        double t = i / rate_high;
        w[static_cast<std::size_t>(i)] = det_sin(2 * det_pi * 1700 * t) * det_exp(-t / 0.012) +
                                         0.8 * f.step(g.uniform()) * det_exp(-t / 0.006);
    }
    return one_shot("rim", w, 120, 32);
}

sample make_shaker() {
    const int n = frames(0.12, rate_top);
    return one_shot("shaker",
                    top_cut(filtered_noise(59, n, make_biquad(band::pass, 6000, 1.2, rate_top),
                                           [](int i) {
                                               double t = i / rate_top;
                                               return t < 0.008 ? t / 0.008
                                                                : det_exp(-(t - 0.008) / 0.04);
                                           }),
                            rate_top, 2.5),
                    110, 24);
}
