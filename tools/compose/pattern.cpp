#include "pattern.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Finetune-0 row of the player's period table: seven octaves of twelve notes.
constexpr std::array<int, 84> periods = {
    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812, 1712, 1616,
    1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,  856,  808,  762,  720,
    678,  640,  604,  570,  538,  508,  480,  453,  428,  404,  381,  360,  339,  320,
    302,  285,  269,  254,  240,  226,  214,  202,  190,  180,  170,  160,  151,  143,
    135,  127,  120,  113,  107,  101,  95,   90,   85,   80,   75,   71,   67,   63,
    60,   56,   53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,   28};

// A decimal number at the start of text; used is set to the digits read.
int leading_int(const std::string& text, std::size_t& used, const std::string& token) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    used = static_cast<std::size_t>(end - text.c_str());
    if (used == 0) fail("number expected in " + token);
    return static_cast<int>(v);
}

int nibble(int v, const char* what) {
    if (v < 0 || v > 15) fail(std::string("nibble out of range in ") + what);
    return v;
}

void put_word(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

} // namespace

void fail(const std::string& what) {
    std::fprintf(stderr, "compose: %s\n", what.c_str());
    std::exit(1);
}

fx arp(int x, int y) {
    return {0x0, nibble(x, "arp") * 16 + nibble(y, "arp")};
}
fx slide_up(int speed) {
    return {0x1, speed};
}
fx slide_down(int speed) {
    return {0x2, speed};
}
fx porta(int speed) {
    return {0x3, speed};
}
fx vibrato(int speed, int depth) {
    return {0x4, nibble(speed, "vibrato") * 16 + nibble(depth, "vibrato")};
}
fx vol_slide(int up, int down) {
    if (up != 0 && down != 0) fail("volume slide both ways");
    return {0xA, nibble(up, "volume slide") * 16 + nibble(down, "volume slide")};
}
fx vibrato_fade(int down) {
    return {0x6, nibble(down, "vibrato fade")};
}
fx volume(int v) {
    if (v < 0 || v > 64) fail("volume above 64");
    return {0xC, v};
}
fx pan_default(int sixteenths) {
    return {0xE, 0x80 + nibble(sixteenths, "pan")};
}
fx fine_volume_up() {
    return {0xE, 0xA1};
}
fx fine_volume_down() {
    return {0xE, 0xB1};
}
fx retrigger(int ticks) {
    return {0xE, 0x90 + nibble(ticks, "retrigger")};
}
fx note_cut(int tick) {
    return {0xE, 0xC0 + nibble(tick, "note cut")};
}
fx note_delay(int tick) {
    return {0xE, 0xD0 + nibble(tick, "note delay")};
}

cell& pattern::at(int row, int ch) {
    if (row < 0 || row >= rows || ch < 0 || ch >= channels)
        fail("cell " + std::to_string(row) + "/" + std::to_string(ch) + " outside the pattern");
    return cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(ch)];
}

int pitch(const std::string& name) {
    static const int classes[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') fail("bad note name " + name);
    int pc = classes[name[0] - 'A'];
    std::size_t i = 1;
    if (name[i] == '#')
        ++pc, ++i;
    else if (name[i] == 'b')
        --pc, ++i;
    if (i + 1 != name.size() || name[i] < '1' || name[i] > '7') fail("bad note name " + name);
    return (name[i] - '1') * 12 + pc;
}

int note_index(const instrument& i, int p) {
    int n = p + i.transpose;
    if (n < 1 || n > 83)
        fail("note " + std::to_string(p) + " leaves the table on slot " + std::to_string(i.slot));
    return n;
}

void put_note(pattern& pat, int row, int ch, const instrument& i, int p, fx e) {
    cell& c = pat.at(row, ch);
    // A glide keeps the sounding note's sample and volume: naming the sample would reset both.
    c.sample = e.cmd == 0x3 ? 0 : i.slot;
    c.note = note_index(i, p);
    if (!e.empty()) c.effect = e;
}

void put_fx(pattern& pat, int row, int ch, fx e) {
    pat.at(row, ch).effect = e;
}

int line(pattern& pat, int ch, int first, const instrument& i, const std::string& text,
         const line_style& style) {
    std::istringstream in(text);
    std::string token;
    int row = first;
    while (in >> token) {
        std::size_t colon = token.find(':');
        if (colon == std::string::npos) fail("token without length: " + token);
        std::string name = token.substr(0, colon);
        std::string rest = token.substr(colon + 1);
        std::size_t used = 0;
        int length = leading_int(rest, used, token);
        rest = rest.substr(used);
        fx on_note;
        bool glide = false;
        if (!name.empty() && name[0] == '~') glide = true, name = name.substr(1);
        while (!rest.empty()) {
            char kind = rest[0];
            int value = leading_int(rest.substr(1), used, token);
            rest = rest.substr(1 + used);
            if (kind == 'v')
                on_note = volume(value);
            else if (kind == 'd')
                on_note = note_delay(value);
            else
                fail("unknown suffix in " + token);
        }
        if (name == "r") {
            put_fx(pat, row, ch, volume(0));
        } else {
            int p = pitch(name);
            if (glide) on_note = porta(style.porta_speed);
            if (on_note.empty() && style.vol >= 0) on_note = volume(style.vol);
            put_note(pat, row, ch, i, p, on_note);
            if (style.vib_depth > 0 && length >= style.vib_from)
                for (int r = row + 2; r < row + length; ++r)
                    put_fx(pat, r, ch, vibrato(style.vib_speed, style.vib_depth));
            if (style.gate_rows >= 0 && style.gate_rows < length) {
                if (style.gate_rows == 0 && !on_note.empty()) fail("gate on a busy note");
                put_fx(pat, row + style.gate_rows, ch, note_cut(style.gate_tick));
            }
        }
        row += length;
    }
    return row;
}

chord parse_chord(const std::string& name) {
    static const int classes[7] = {9, 11, 0, 2, 4, 5, 7};
    if (name.empty() || name[0] < 'A' || name[0] > 'G') fail("bad chord " + name);
    chord c{classes[name[0] - 'A'], 4, 7};
    std::size_t i = 1;
    if (i < name.size() && name[i] == '#') c.root = (c.root + 1) % 12, ++i;
    if (i < name.size() && name[i] == 'b') c.root = (c.root + 11) % 12, ++i;
    if (i < name.size() && name[i] == 'm') c.third = 3, ++i;
    if (i != name.size()) fail("bad chord " + name);
    return c;
}

int place(int pc, int low) {
    int p = low - low % 12 + pc;
    while (p < low) p += 12;
    while (p >= low + 12) p -= 12;
    return p;
}

std::vector<std::uint8_t> module_bytes(const song& s) {
    std::vector<std::uint8_t> out;
    put_text(out, s.title, 20);
    for (const sample& smp : s.samples) {
        if (smp.data.size() % 2 != 0 || smp.data.size() > 131070) fail("bad length " + smp.name);
        if (smp.loop_length > 0 &&
            (smp.loop_start % 2 != 0 || smp.loop_length % 2 != 0 ||
             smp.loop_start + smp.loop_length > static_cast<int>(smp.data.size())))
            fail("bad loop " + smp.name);
        put_text(out, smp.name, 22);
        put_word(out, static_cast<int>(smp.data.size() / 2));
        out.push_back(0); // finetune
        out.push_back(static_cast<std::uint8_t>(smp.volume));
        put_word(out, smp.loop_length > 0 ? smp.loop_start / 2 : 0);
        put_word(out, smp.loop_length > 0 ? smp.loop_length / 2 : 1);
    }
    if (s.orders.empty() || s.orders.size() > 128) fail("bad order count");
    out.push_back(static_cast<std::uint8_t>(s.orders.size()));
    out.push_back(static_cast<std::uint8_t>(s.restart));
    for (std::size_t i = 0; i < 128; ++i)
        out.push_back(static_cast<std::uint8_t>(i < s.orders.size() ? s.orders[i] : 0));
    put_text(out, "8CHN", 4);
    for (const pattern& pat : s.patterns)
        for (const auto& row : pat.cells)
            for (const cell& c : row) {
                int period = c.note == no_note ? 0 : periods[static_cast<std::size_t>(c.note)];
                out.push_back(static_cast<std::uint8_t>((c.sample & 0xf0) | (period >> 8)));
                out.push_back(static_cast<std::uint8_t>(period & 0xff));
                out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0f) << 4) | c.effect.cmd));
                out.push_back(static_cast<std::uint8_t>(c.effect.param));
            }
    for (const sample& smp : s.samples)
        for (std::int8_t b : smp.data) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}
