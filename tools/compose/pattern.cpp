/*
 * Turns short texts of notes into cells of a pattern and writes a finished song out as the bytes
 * of a MOD file. A line of text is split into tokens, each name becomes a pitch number, and the
 * note and its effects land in cells through the bounds check of the pattern. Notes stay table
 * indices until the song is written, when they are looked up as periods. A cell holds one effect,
 * so a later write replaces an earlier one and the order of writes matters. Input that breaks a
 * check ends the program with a message.
 */
#include "pattern.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "player/module.h"

namespace {

// A decimal number at the start of text; used is set to the digits read.
int leading_int(const std::string& text, std::size_t& used, const std::string& token) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    used = static_cast<std::size_t>(end - text.c_str());
    if (used == 0) fail("number expected in " + token);
    return static_cast<int>(v);
}

// Two of these share one parameter byte, so a value of 16 would spill into its neighbour's four
// bits.
int nibble(int v, const char* what) {
    if (v < 0 || v > 15) fail(std::string("nibble out of range in ") + what);
    return v;
}

// High byte first, as the module format stores its words.
void put_word(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// The pitch class of each note letter, A to G.
constexpr int letter_class[7] = {9, 11, 0, 2, 4, 5, 7};

// Longer text is cut at size, shorter text padded with zeros; text that fills the field gets no
// terminator.
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

} // namespace

// Does not return, so callers carry on after a failed check without an error path of their own.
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
// The parameter carries only the slide. Speed and depth are those of the channel's last vibrato,
// so one must have run before.
fx vibrato_slide(int up, int down) {
    if (up != 0 && down != 0) fail("vibrato slide both ways");
    return {0x6, nibble(up, "vibrato slide") * 16 + nibble(down, "vibrato slide")};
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
fx note_delay(int tick) {
    return {0xE, 0xD0 + nibble(tick, "note delay")};
}

cell& pattern::at(int row, int ch) {
    if (row < 0 || row >= rows || ch < 0 || ch >= channels)
        fail("cell " + std::to_string(row) + "/" + std::to_string(ch) + " outside the pattern");
    return cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(ch)];
}

// Semitones counted from C1 = 0: A4 is 3 * 12 + 9 = 45. Accidentals are not wrapped, so B#3 equals
// C4 and Cb1 is -1, which only an instrument's transposition can bring back into range.
int pitch(const std::string& name) {
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') fail("bad note name " + name);
    int pc = letter_class[name[0] - 'A'];
    std::size_t i = 1;
    if (name[i] == '#')
        ++pc, ++i;
    else if (name[i] == 'b')
        --pc, ++i;
    // Exactly one character, the octave digit, may remain. The length is tested first, so a name
    // such as C# fails before anything past its end is looked at.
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
    // An empty effect leaves the one already in the cell alone.
    if (!e.empty()) c.effect = e;
}

void put_fx(pattern& pat, int row, int ch, fx e) {
    pat.at(row, ch).effect = e;
}

// Rounds down: period 428 gives 2996 / 1000 = 2, and periods below 143 give 0, which line() takes
// as no vibrato at all.
int vibrato_depth(int period) {
    // Depth d swings the period by up to 2d, mostly by d: d = 0.007 period keeps the peaks
    // within 25 cents and the usual swing near 12, as much as a listener hears.
    return std::min(15, period * 7 / 1000);
}

namespace {

struct token {
    std::string name; // pitch name or "r"
    int length = 0;   // rows
    bool glide = false;
    fx on_note; // from a suffix
};

// Reads [~]name:length[suffixes]. From ~G4:8v40 come the name G4, glide set, length 8 and a volume
// of 40. The name itself is not checked here; pitch() does that later.
token parse_token(const std::string& text) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) fail("token without length: " + text);
    token t;
    t.name = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    std::size_t used = 0;
    t.length = leading_int(rest, used, text);
    if (t.length <= 0) fail("empty note in " + text);
    rest = rest.substr(used);
    if (!t.name.empty() && t.name[0] == '~') t.glide = true, t.name = t.name.substr(1);
    // Each pass cuts one letter and its number. There is room for one effect, so the last suffix
    // wins: after v30d2 only the delay is left.
    while (!rest.empty()) {
        char kind = rest[0];
        int value = leading_int(rest.substr(1), used, text);
        rest = rest.substr(1 + used);
        if (kind == 'v')
            t.on_note = volume(value);
        else if (kind == 'd')
            t.on_note = note_delay(value);
        else
            fail("unknown suffix in " + text);
    }
    return t;
}

// Louder on the bar's first row, a little on its middle and on notes pushed off the beat.
int accented(int vol, int row) {
    // The first match counts: row 4 gets nothing, row 5 gets 2. The sum stops at 64, the loudest
    // volume() accepts.
    int lift = row % rows_per_bar == 0 ? 6 : row % 8 == 0 ? 3 : row % 2 ? 2 : 0;
    return std::min(64, vol + lift);
}

} // namespace

// Returns the row after the last token, so that calls can be chained; empty text returns first
// unchanged. The whole text is parsed before any cell is written, because how a note ends depends
// on the token after it.
int line(pattern& pat, int ch, int first, const instrument& i, const std::string& text,
         const line_style& style) {
    std::istringstream in(text);
    std::vector<token> tokens;
    for (std::string word; in >> word;) tokens.push_back(parse_token(word));
    int row = first;
    bool sounding = false; // a note of the line is still playing
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const token& t = tokens[k];
        const int length = t.length, last = row + length - 1;
        const bool next_note = k + 1 < tokens.size() && tokens[k + 1].name != "r";
        // The same test that makes the next note a glide or a joined one below. Such a note keeps
        // the current volume, so fading this one would leave the next too quiet.
        const bool next_glides =
            next_note && (tokens[k + 1].glide || (style.legato && tokens[k + 1].on_note.empty()));
        if (t.name == "r") {
            // A quick fade rather than a cut: a looping sample stopped mid-wave clicks, and so
            // do large volume steps from tick to tick. 40 down over two rows.
            for (int r = row; r < row + std::min(length, 2); ++r)
                put_fx(pat, r, ch, vol_slide(0, length == 1 ? 8 : 4));
            row += length;
            // After a rest there is nothing to slide from, so the next legato note is struck
            // afresh.
            sounding = false;
            continue;
        }
        const int p = pitch(t.name) + style.transpose;
        fx on_note = t.on_note;
        // A suffix prevents joining, since the slide and the suffix would need the same effect
        // slot.
        const bool joined = style.legato && sounding && !t.glide && on_note.empty();
        // A long plain note starts 5 below its volume and regains it on its second row: with
        // volume 40 at the start of a bar, 46 is the goal and 41 is set. Eight rows leave that
        // second row free of the vibrato and the fade.
        const bool swell = style.phrased && on_note.empty() && !t.glide && !joined && length >= 8;
        if (t.glide) on_note = porta(style.porta_speed);
        if (joined) on_note = porta(style.legato);
        // A negative style volume sets none, and the note starts at its sample's own volume.
        // Glides and joined notes already carry an effect and skip this.
        if (on_note.empty() && style.vol >= 0) {
            int v = style.phrased ? accented(style.vol, row) : style.vol;
            on_note = volume(swell ? std::max(0, v - 5) : v);
        }
        put_note(pat, row, ch, i, p, on_note);
        sounding = true;
        if (t.glide) {
            row += length;
            continue;
        }
        if (swell) put_fx(pat, row + 1, ch, vol_slide(1, 0)); // +5 over the row
        const bool fade = style.phrased && length >= 4 && !next_glides;
        // Taken from the transposed note, the one whose period is really played.
        const int depth = vibrato_depth(period_table[0][note_index(i, p)]);
        if (style.sung && length >= 6 && depth > 0) {
            // A little late in the note, as a singer does: from its first third on.
            for (int r = row + std::max(2, length / 3); r <= last; ++r)
                put_fx(pat, r, ch, vibrato(style.vib_speed, depth));
            // Replaces the vibrato written just above on the last row, so that the wavering goes
            // on while the volume falls.
            if (fade) put_fx(pat, last, ch, vibrato_slide(0, 1));
        } else if (fade) {
            put_fx(pat, last, ch, vol_slide(0, 1));
        }
        row += length;
    }
    // The next pattern's first note restarts the wave: the last one breathes out first.
    if (style.legato && sounding)
        for (int r = std::max(first, row - 2); r < row; ++r) put_fx(pat, r, ch, vol_slide(0, 4));
    return row;
}

// The parts are taken in a fixed order: m, 7, sus, then a slash and the bass. F#m7/C# gives root
// 6, third 3, seventh 10 and bass 1, while Csus7 fails because the 7 is left over.
chord parse_chord(const std::string& name) {
    auto letter = [&](std::size_t at) {
        if (at >= name.size() || name[at] < 'A' || name[at] > 'G') fail("bad chord " + name);
        int pc = letter_class[name[at] - 'A'];
        // Yields the pitch class and the characters used. Unlike in pitch(), the class wraps: B#
        // is 0 and Cb is 11.
        if (at + 1 < name.size() && name[at + 1] == '#') return std::pair{(pc + 1) % 12, 2};
        if (at + 1 < name.size() && name[at + 1] == 'b') return std::pair{(pc + 11) % 12, 2};
        return std::pair{pc, 1};
    };
    auto [root, used] = letter(0);
    chord c{root, 4, 7};
    std::size_t i = static_cast<std::size_t>(used);
    auto take = [&](const char* word) {
        std::string w = word;
        // At the end of the name this compares an empty remainder, which matches no word, so i
        // never passes the end.
        if (name.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    };
    if (take("m")) c.third = 3;
    if (take("7")) c.seventh = 10;
    if (take("sus")) c.sus = true;
    if (take("/")) {
        auto [bass, bass_used] = letter(i);
        c.bass = bass;
        i += static_cast<std::size_t>(bass_used);
    }
    if (i != name.size()) fail("bad chord " + name);
    return c;
}

chord transposed(chord c, int semitones) {
    // The remainder of a negative number is negative in C++, hence the second step: root 2 moved
    // by -5 gives -3, then 9.
    c.root = ((c.root + semitones) % 12 + 12) % 12;
    if (c.bass >= 0) c.bass = ((c.bass + semitones) % 12 + 12) % 12;
    return c;
}

// The pitch of class pc in the octave that starts at low: for class 2 and low 33 the first try is
// 26, and one octave up gives 38.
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
        // Lengths are stored as 16-bit counts of byte pairs, so 131070 bytes, or 65535 pairs, is
        // the most that fits.
        if (smp.data.size() % 2 != 0 || smp.data.size() > 131070) fail("bad length " + smp.name);
        if (smp.loop_length > 0 &&
            (smp.loop_start % 2 != 0 || smp.loop_length % 2 != 0 ||
             smp.loop_start + smp.loop_length > static_cast<int>(smp.data.size())))
            fail("bad loop " + smp.name);
        put_text(out, smp.name, 22);
        put_word(out, static_cast<int>(smp.data.size() / 2));
        if (smp.finetune < -8 || smp.finetune > 7) fail("bad finetune " + smp.name);
        // A signed value in four bits: -1 is stored as 15 and -8 as 8.
        out.push_back(static_cast<std::uint8_t>(smp.finetune & 15));
        out.push_back(static_cast<std::uint8_t>(smp.volume));
        put_word(out, smp.loop_length > 0 ? smp.loop_start / 2 : 0);
        // A loop of one pair at the start is how the format marks a sample that plays once.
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
                int period = c.note == no_note ? 0 : period_table[0][c.note];
                // The sample number is split around the period, whose top four bits share the
                // first byte. Sample 18 with period 428 and volume 64 becomes 0x11 0xAC 0x2C 0x40.
                out.push_back(static_cast<std::uint8_t>((c.sample & 0xf0) | (period >> 8)));
                out.push_back(static_cast<std::uint8_t>(period & 0xff));
                out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0f) << 4) | c.effect.cmd));
                out.push_back(static_cast<std::uint8_t>(c.effect.param));
            }
    // Must follow the order of the headers: the file holds no offsets, and a reader finds each
    // sample by adding up the lengths before it.
    for (const sample& smp : s.samples)
        for (std::int8_t b : smp.data) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}
