// The effect commands: what each sends on which tick, its memories and clamps, and the jumps,
// breaks, loops and speed changes through the whole tick flow.

#include <cstdio>
#include <ostream>

#include "case_name.h"
#include "player_fixture.h"

namespace {

using EffectCommands = Player;

// Sample 1 (volume 40) triggered at note 36 on tick 0.
const std::string trigger_36 = "vol 40, pan 0, smp 1, per 428, pos 0";

// ---- One handler call on a prepared channel ----

struct handler_case {
    // Also becomes part of the test's name through by_what, where characters other than letters
    // and digits turn into underscores.
    const char* what;
    int tick; // 0: effect_row_start, otherwise effect_tick on that tick
    pt_cell cell;
    // Designated initializers set the fields that matter to a case; the others keep the defaults
    // of pt_channel.
    pt_channel before;
    // Expected text of rec_all: calls in the order sent, joined by a comma and a space. An empty
    // string demands that the handler sends nothing.
    const char* calls;
    // A pointer to member lets one table check different int fields, such as the period in one
    // case and the vibrato depth in the next.
    int pt_channel::*field; // checked after the call, if not null
    int value;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// handler_case. Without it a failure would show the record as raw bytes.
void PrintTo(const handler_case& c, std::ostream* os) {
    *os << c.what;
}

class EffectHandler : public Player, public ::testing::WithParamInterface<handler_case> {};

// Calls one handler directly, with no module loaded and no tick flow around it, so a failure
// points at the handler's own arithmetic. It checks both what was sent and what stayed in the
// channel, since several effects send a value that they don't store.
TEST_P(EffectHandler, sends_and_keeps) {
    const handler_case& c = GetParam();
    // Reset comes before the tick is set and the recording is emptied last, so neither leftovers
    // of an earlier test nor calls made by the reset reach the comparison.
    pt_reset();
    rec_clear();
    pt.tick = c.tick;
    // The parameter is const and the handlers write to the channel they get, so each case works on
    // its own copy.
    pt_channel ch = c.before;
    if (c.tick == 0)
        effect_row_start(0, ch, c.cell);
    else
        effect_tick(0, ch, c.cell);
    EXPECT_EQ(rec_all(), c.calls);
    if (c.field) {
        // The dot binds tighter than the pointer-to-member operator, so this reads c.field first
        // and then applies it to ch.
        EXPECT_EQ(ch.*c.field, c.value);
    }
}

// Builds a cell whose first member is 0. The casts are needed because a braced list rejects
// narrowing from int, and they keep the low 8 bits of each argument. Without the third argument
// the cell carries no note.
constexpr pt_cell fx(int command, int param, int note = pt_no_note) {
    return {0, static_cast<unsigned char>(note), static_cast<unsigned char>(command),
            static_cast<unsigned char>(param)};
}
pt_channel with_period(int period) {
    return {.period = period};
}
pt_channel with_volume(int volume) {
    return {.volume = volume};
}

// Sliding up lowers the period and sliding down raises it, within 27 to 3628. From 40, 0x20 would
// give 8 and stops at 27; from 3500, 0xFF would give 3755 and stops at 3628. Commands 1 and 2 act
// after tick 0, E1x and E2x on tick 0. A fine slide already at its limit sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Slides, EffectHandler,
    ::testing::Values(handler_case{"slide up stops at 27", 1, fx(1, 0x20), with_period(40),
                                   "per 27", &pt_channel::period, 27},
                      handler_case{"slide up", 2, fx(1, 0x01), with_period(428), "per 427",
                                   &pt_channel::period, 427},
                      handler_case{"slide down stops at 3628", 1, fx(2, 0xFF), with_period(3500),
                                   "per 3628", &pt_channel::period, 3628},
                      handler_case{"slide down", 1, fx(2, 0x10), with_period(428), "per 444",
                                   &pt_channel::period, 444},
                      handler_case{"slides do nothing on tick 0", 0, fx(1, 0x10), with_period(428),
                                   "", &pt_channel::period, 428},
                      handler_case{"fine slide up, step 1", 0, fx(0xE, 0x1F), with_period(28),
                                   "per 27", &pt_channel::period, 27},
                      handler_case{"fine slide up at 27", 0, fx(0xE, 0x11), with_period(27), "",
                                   &pt_channel::period, 27},
                      handler_case{"fine slide down, step 1", 0, fx(0xE, 0x2F), with_period(3627),
                                   "per 3628", &pt_channel::period, 3628},
                      handler_case{"fine slide down at 3628", 0, fx(0xE, 0x21), with_period(3628),
                                   "", &pt_channel::period, 3628},
                      handler_case{"fine slides only on tick 0", 3, fx(0xE, 0x21), with_period(400),
                                   "", &pt_channel::period, 400}),
    by_what{});

// A nonzero high digit wins over the low one: 0x23 on 40 gives 42. The result is clamped even when
// it started out of range, so 80 - 1 = 79 becomes 64. Tremolo doubles its low digit: 0x08 stores
// depth 16, and 255 x 16 / 127 = 32 on top of 40 is clamped to 64. With depth 30 at entry 8, 180 x
// 30 / 127 = 42 turns volume 10 into 52. Tremolo leaves the stored volume alone.
INSTANTIATE_TEST_SUITE_P(
    Volume, EffectHandler,
    ::testing::Values(
        handler_case{"slide up by hi, lo ignored", 1, fx(0xA, 0x23), with_volume(40), "vol 42",
                     &pt_channel::volume, 42},
        handler_case{"slide down by lo", 1, fx(0xA, 0x03), with_volume(40), "vol 37",
                     &pt_channel::volume, 37},
        handler_case{"slide down stops at 0", 1, fx(0xA, 0x05), with_volume(0), "vol 0",
                     &pt_channel::volume, 0},
        handler_case{"slide up stops at 64", 1, fx(0xA, 0xF0), with_volume(60), "vol 64",
                     &pt_channel::volume, 64},
        handler_case{"parameter 0 still sends", 1, fx(0xA, 0x00), with_volume(40), "vol 40",
                     &pt_channel::volume, 40},
        handler_case{"slide from a set volume above 64", 1, fx(0xA, 0x01), with_volume(80),
                     "vol 64", &pt_channel::volume, 64},
        handler_case{"set volume is not clamped", 0, fx(0xC, 0x50), with_volume(10), "vol 80",
                     &pt_channel::volume, 80},
        handler_case{"set volume only on tick 0", 2, fx(0xC, 0x50), with_volume(10), "",
                     &pt_channel::volume, 10},
        handler_case{"fine volume up", 0, fx(0xE, 0xA5), with_volume(63), "vol 64",
                     &pt_channel::volume, 64},
        handler_case{"fine volume up at 64", 0, fx(0xE, 0xA5), with_volume(64), "",
                     &pt_channel::volume, 64},
        handler_case{"fine volume down", 0, fx(0xE, 0xBF), with_volume(1), "vol 0",
                     &pt_channel::volume, 0},
        handler_case{"fine volume down at 0", 0, fx(0xE, 0xB1), with_volume(0), "",
                     &pt_channel::volume, 0},
        handler_case{"tremolo depth lo x 2, clamped at 64",
                     1,
                     fx(7, 0x08),
                     {.volume = 40, .trem_pos = 16},
                     "vol 64",
                     &pt_channel::trem_depth,
                     16},
        handler_case{"tremolo clamped at 0",
                     1,
                     fx(7, 0x0F),
                     {.volume = 10, .trem_pos = 48},
                     "vol 0",
                     &pt_channel::volume,
                     10},
        handler_case{
            "tremolo swing", 1, fx(7, 0x0F), {.volume = 10, .trem_pos = 8}, "vol 52", nullptr, 0},
        handler_case{"tremolo swing in range",
                     1,
                     fx(7, 0x04),
                     {.volume = 32, .trem_pos = 8},
                     "vol 43",
                     nullptr,
                     0}),
    by_what{});

// Sine entries: 16 is 255, 48 is -255, 8 is 180, 4 is 97.
INSTANTIATE_TEST_SUITE_P(
    PitchAndPan, EffectHandler,
    ::testing::Values(
        handler_case{"vibrato depth 15 at the crest",
                     1,
                     fx(4, 0x0F),
                     {.period = 428, .vib_pos = 16},
                     "per 458",
                     &pt_channel::vib_depth,
                     15},
        handler_case{"vibrato advances by its speed",
                     1,
                     fx(4, 0x3F),
                     {.period = 428, .vib_pos = 62},
                     "per 423",
                     &pt_channel::vib_pos,
                     1},
        handler_case{"vibrato never sends below 1",
                     1,
                     fx(4, 0x0F),
                     {.period = 10, .vib_pos = 48},
                     "per 1",
                     &pt_channel::period,
                     10},
        handler_case{"arpeggio back on the base note at tick 0",
                     0,
                     fx(0, 0x37),
                     {.note = 36, .period = 500},
                     "per 428",
                     &pt_channel::period,
                     500},
        handler_case{"arpeggio 0 sends nothing", 0, fx(0, 0x00), {.note = 36}, "", nullptr, 0},
        handler_case{
            "arpeggio 0 sends nothing later", 1, fx(0, 0x00), {.note = 36}, "", nullptr, 0},
        handler_case{"arpeggio in the finetune row",
                     1,
                     fx(0, 0x37),
                     {.note = 24, .finetune = 3},
                     "per 704",
                     nullptr,
                     0},
        handler_case{"arpeggio past entry 84 reads the next row",
                     1,
                     fx(0, 0xF0),
                     {.note = 83, .finetune = 14},
                     "per 1627",
                     nullptr,
                     0},
        handler_case{"arpeggio past the last row stops at the last entry",
                     2,
                     fx(0, 0x0F),
                     {.note = 83, .finetune = 15},
                     "per 28",
                     nullptr,
                     0},
        handler_case{
            "tone portamento and volume slide never rounds to semitones",
            1,
            fx(5, 0x00),
            {.period = 400, .target_period = 856, .porta_speed = 13, .glissando = 1, .volume = 40},
            "per 413, vol 40", // 428 if it rounded
            &pt_channel::period,
            413},
        handler_case{"set panning", 0, fx(8, 0xC0), {.pan = 3}, "pan 192", &pt_channel::pan, 192},
        handler_case{"sample offset", 0, fx(9, 0x10), {}, "pos 4096", nullptr, 0},
        handler_case{"sample offset 0", 0, fx(9, 0x00), {}, "pos 0", nullptr, 0},
        handler_case{"glissando control", 0, fx(0xE, 0x31), {}, "", &pt_channel::glissando, 1},
        handler_case{
            "set finetune", 0, fx(0xE, 0x5D), {.finetune = 2}, "", &pt_channel::finetune, 13},
        handler_case{"pattern delay count", 0, fx(0xE, 0xE4), {}, "", &pt_channel::delay_count, 4},
        handler_case{"unused E0x", 0, fx(0xE, 0x0F), {.period = 400}, "", &pt_channel::period, 400},
        handler_case{
            "unused EFx", 2, fx(0xE, 0xFF), {.period = 400}, "", &pt_channel::period, 400}),
    by_what{});

// ---- Memories over several ticks ----

TEST_F(EffectCommands, tone_portamento_stops_at_the_target) {
    // Upward in period by 16 a tick: 400, 416, then 432 is cut back to the target 420. The third
    // tick shows that the command goes on sending after it has arrived.
    pt_reset();
    pt_channel ch{.period = 400, .target_period = 420};
    std::vector<std::string> sent;
    for (int t = 1; t <= 3; ++t) {
        rec_clear();
        pt.tick = t;
        effect_tick(0, ch, fx(3, 0x10));
        // Collected per tick, so one comparison covers the whole sequence and an extra or lost
        // call shows on its tick.
        sent.push_back(rec_all());
    }
    EXPECT_EQ(sent, (strings{"per 416", "per 420", "per 420"}));
    // A nonzero parameter is kept as the speed for later cells with parameter 0.
    EXPECT_EQ(ch.porta_speed, 16);

    // The direction follows from the target, not from the command: with the target below the
    // period the speed is subtracted. 856 - 300 = 556, and the next step to 256 would overshoot,
    // so it ends on 428.
    ch = {.period = 856, .target_period = 428, .porta_speed = 300};
    rec_clear();
    effect_tick(0, ch, fx(3, 0x00));
    EXPECT_EQ(rec_all(), "per 556") << "downward, with the stored speed";
    rec_clear();
    effect_tick(0, ch, fx(3, 0x00));
    EXPECT_EQ(rec_all(), "per 428");
}

TEST_F(EffectCommands, glissando_sends_table_entries) {
    // From 400 to 856 at 13 a tick takes 36 ticks: 35 steps reach 855 and the next is clamped. The
    // loop runs 39 ticks, so its last ones also check the sends made while resting on the target.
    pt_reset();
    pt_channel ch{.finetune = 5, .period = 400, .target_period = 856, .glissando = 1};
    // The row must match the channel's finetune, 5, because the handler rounds within that row.
    const std::uint16_t* row = period_table[5];
    for (int t = 1; t < 40; ++t) {
        rec_clear();
        pt.tick = t;
        effect_tick(0, ch, fx(3, 0x0D));
        int sent = 0;
        // Stops the test if no period was sent; otherwise the comparison below would run on the 0
        // from the line above.
        ASSERT_EQ(std::sscanf(rec_all().c_str(), "per %d", &sent), 1);
        // The nearest semitone at or below the sliding pitch: the smallest entry not below it.
        int want = row[0];
        // Periods fall as the index rises, so the first hit from the end is the smallest entry
        // that is not below the period. If none qualifies, want keeps entry 0. The search uses
        // ch.period after the handler's slide, which is the value the handler rounded.
        for (int k = 84; k >= 0; --k)
            if (row[k] >= ch.period) {
                want = row[k];
                break;
            }
        EXPECT_EQ(sent, want) << "period " << ch.period;
    }
    EXPECT_EQ(ch.period, 856) << "period itself slides smoothly to the target";
    // Period and target are equal, so nothing slides and only the rounding is tested, with a pitch
    // that no entry of the row reaches.
    ch = {.finetune = 0, .period = 4000, .target_period = 4000, .glissando = 1};
    rec_clear();
    effect_tick(0, ch, fx(3, 0x01));
    EXPECT_EQ(rec_all(), "per 3424") << "above the whole row: entry 0";
}

TEST_F(EffectCommands, portamento_speed_memory_serves_command_five) {
    // On row 1 the note only sets the target, so tick 0 is silent and nothing is retriggered. Row
    // 2 then goes on at speed 8: its 0x41 is a volume slide of 4 upward and must not be taken as a
    // portamento speed.
    mod_desc d = song();
    d.cells = {
        {.row = 0, .sample = 1, .period = note_36},
        {.row = 1, .period = note_24, .command = 3, .param = 0x08},
        {.row = 2, .command = 5, .param = 0x41},
    };
    load(d);
    // Plays row 0, which leaves the period at 428 and the volume at 40, the start values for the
    // sums below.
    ticks(6);
    EXPECT_EQ(ticks(6), (strings{"", "per 436", "per 444", "per 452", "per 460", "per 468"}));
    // Within a tick the period goes out before the volume, so the order inside these strings
    // matters.
    EXPECT_EQ(ticks(6), (strings{"", "per 476, vol 44", "per 484, vol 48", "per 492, vol 52",
                                 "per 500, vol 56", "per 508, vol 60"}));
    EXPECT_EQ(pt_channels[0].porta_speed, 8);
    // Row 2 has no note, so the target from row 1 (note 24, period 856) is still in force.
    EXPECT_EQ(pt_channels[0].target_period, 856);
}

TEST_F(EffectCommands, vibrato_memories) {
    pt_reset();
    pt_channel ch{.period = 428};
    struct step {
        int param;
        const char* sent;
        // The values after the call. The sent period comes from the entry at the position before
        // it, so pos_after is the index that the next step reads.
        int speed, depth, pos_after;
    };
    // A zero digit keeps its memory: 0x30 changes the speed and keeps depth 15, 0x02 changes the
    // depth and keeps speed 3.
    const step steps[] = {
        {0x4F, "per 428", 4, 15, 4},  // sine 0
        {0x00, "per 439", 4, 15, 8},  // sine 4: 97 x 15 / 127 = 11
        {0x30, "per 449", 3, 15, 11}, // sine 8: 180 x 15 / 127 = 21
        {0x02, "per 431", 3, 2, 14},  // sine 11: 224 x 2 / 127 = 3
    };
    // The steps share one channel and build on each other, so a row can't be moved or removed
    // without reworking those after it.
    for (const step& s : steps) {
        SCOPED_TRACE("vibrato " + std::to_string(s.param));
        rec_clear();
        pt.tick = 1;
        effect_tick(0, ch, fx(4, s.param));
        EXPECT_EQ(rec_all(), s.sent);
        EXPECT_EQ(ch.vib_speed, s.speed);
        EXPECT_EQ(ch.vib_depth, s.depth);
        EXPECT_EQ(ch.vib_pos, s.pos_after);
        // The swing is added to the sent value only; storing it would make the pitch drift from
        // tick to tick.
        EXPECT_EQ(ch.period, 428);
    }
    // Command 6 uses the memories and slides the volume; its parameter is not a memory.
    ch.volume = 30;
    rec_clear();
    // Were 0x0F read as vibrato, the depth would become 15. It is a volume slide down by 15
    // instead, from 30 to 15, while the vibrato continues at position 14, where the last step left
    // it.
    effect_tick(0, ch, fx(6, 0x0F));
    EXPECT_EQ(rec_all(), "per 431, vol 15"); // sine 14: 250 x 2 / 127 = 3
    EXPECT_EQ(ch.vib_speed, 3);
    EXPECT_EQ(ch.vib_depth, 2);
}

TEST_F(EffectCommands, tremolo_memories) {
    pt_reset();
    pt_channel ch{.volume = 32};
    rec_clear();
    effect_tick(0, ch, fx(7, 0x48));
    // The memory holds the doubled digit, 8 x 2.
    EXPECT_EQ(ch.trem_depth, 16);
    EXPECT_EQ(ch.trem_speed, 4);
    effect_tick(0, ch, fx(7, 0x30));
    // A low digit of 0 keeps the stored 16 as it is; doubling it again here would give 32.
    EXPECT_EQ(ch.trem_depth, 16);
    EXPECT_EQ(ch.trem_speed, 3);
    effect_tick(0, ch, fx(7, 0x05));
    EXPECT_EQ(ch.trem_depth, 10);
    EXPECT_EQ(ch.trem_speed, 3);
    // The position advances by the speed in force on each call: 4 + 3 + 3.
    EXPECT_EQ(ch.trem_pos, 10);
    EXPECT_EQ(ch.volume, 32);
}

// Tremolo on its own waveform (the ramp, chosen on another channel) while vibrato stays on the
// sine: each tick reads the entry at trem_pos and then advances, and negative swings round
// toward zero. Sample 1 has volume 40; 7D4 is speed 13, depth 8.
TEST_F(EffectCommands, tremolo_reads_its_own_wave_then_advances) {
    // The wave is chosen in row 0 and the tremolo starts in row 1, so the choice is already made
    // whatever the order of the channels.
    mod_desc d = song();
    d.cells = {{.row = 0, .channel = 0, .sample = 1, .period = note_36},
               {.row = 0, .channel = 1, .command = 0xE, .param = 0x71},
               {.row = 1, .channel = 0, .command = 7, .param = 0xD4}};
    load(d);
    ticks(6);
    // E7x must leave the vibrato's wave alone; E4x is the command that changes it.
    EXPECT_EQ(pt.vibrato_wave, waveforms[0]);
    EXPECT_EQ(ticks(6), (strings{
                            "",
                            "vol 56", // ramp[0]   255 x 8 / 127 =  16
                            "vol 49", // ramp[13]  151 x 8 / 127 =   9
                            "vol 42", // ramp[26]   47 x 8 / 127 =   2
                            "vol 37", // ramp[39]  -57 x 8 / 127 =  -3 (not -4)
                            "vol 30", // ramp[52] -161 x 8 / 127 = -10 (not -11)
                        }));
    // Five ticks of the row advance the position, tick 0 does not. 5 x 13 = 65 wraps around the 64
    // entries to 1.
    EXPECT_EQ(pt_channels[0].trem_pos, (5 * 13) & 63);
    EXPECT_EQ(pt_channels[0].volume, 40) << "the swing is only sent";
}

// A cut silences the voice but keeps the channel's volume: a later slide or retrigger starts
// from the volume before the cut.
TEST_F(EffectCommands, note_cut_keeps_the_channels_volume) {
    // Row 0 cuts on tick 2, row 1 slides down by 1 a tick, and row 2 retriggers on tick 3.
    mod_desc d = song();
    d.cells = {{.row = 0, .sample = 1, .period = note_36, .command = 0xE, .param = 0xC2},
               {.row = 1, .command = 0xA, .param = 0x01},
               {.row = 2, .period = note_36, .command = 0xE, .param = 0x93}};
    load(d);
    EXPECT_EQ(ticks(6), (strings{trigger_36, "", "vol 0", "", "", ""}));
    EXPECT_EQ(pt_channels[0].volume, 40);
    // Begins at 39, one below the kept 40. Had the cut stored its 0, this row would send 0
    // throughout.
    EXPECT_EQ(ticks(6), (strings{"", "vol 39", "vol 38", "vol 37", "vol 36", "vol 35"}));
    // The note has no sample beside it, so tick 0 sends no volume; the retrigger on tick 3 sends
    // the channel's 35.
    EXPECT_EQ(ticks(6), (strings{"per 428, pos 0", "", "", "vol 35, per 428, pos 0", "", ""}));
}

TEST_F(EffectCommands, waveform_selection_is_shared_by_all_channels) {
    struct wave_case {
        // The low two bits of the last digit choose the wave and the bit worth 4 suppresses the
        // reset: 0x46 gives wave 2 and leaves the position alone.
        int param; // E4x
        // Index into waveforms.
        int wave;
        // Whether the position belonging to the chosen wave returns to 0 on the channel that
        // carries the command.
        bool resets;
    };
    const wave_case cases[] = {
        {0x40, 0, true},  {0x41, 1, true},  {0x42, 2, true},  {0x43, 3, true},
        {0x45, 1, false}, {0x46, 2, false}, {0x4F, 3, false}, {0x44, 0, false},
    };
    for (const wave_case& c : cases) {
        SCOPED_TRACE("E" + std::to_string(c.param));
        // Both selections outlive a case, so they must be put back first; otherwise the check that
        // the tremolo wave is still waveforms[0] would see the choice of the case before.
        pt_reset();
        // Both positions start at 9, a nonzero value, so a reset of the wrong one would show.
        pt_channel vib{.vib_pos = 9, .trem_pos = 9};
        effect_row_start(0, vib, fx(0xE, c.param));
        EXPECT_EQ(pt.vibrato_wave, waveforms[c.wave]);
        EXPECT_EQ(pt.tremolo_wave, waveforms[0]);
        EXPECT_EQ(vib.vib_pos, c.resets ? 0 : 9);
        EXPECT_EQ(vib.trem_pos, 9);

        pt_channel trem{.vib_pos = 9, .trem_pos = 9};
        // Adding 0x30 turns E4x into E7x with the same low digit: 0x46 becomes 0x76.
        effect_row_start(0, trem, fx(0xE, c.param + 0x30));
        EXPECT_EQ(pt.tremolo_wave, waveforms[c.wave]);
        EXPECT_EQ(trem.trem_pos, c.resets ? 0 : 9);
        EXPECT_EQ(trem.vib_pos, 9);
    }
    // A ramp chosen on one channel shapes the vibrato of another: ramp entry 0 is 255.
    mod_desc d = song();
    // Depth 15 at ramp entry 0 gives 255 x 15 / 127 = 30, so 458 is sent. On the sine, entry 0 is
    // 0 and the period would be 428.
    d.cells = {{.channel = 0, .command = 0xE, .param = 0x41},
               {.channel = 1, .sample = 1, .period = note_36, .command = 4, .param = 0x1F}};
    load(d);
    // The argument of tick is the voice whose calls are returned, not a number of ticks. This one
    // is tick 0 of the row, before vibrato acts.
    tick(1);
    EXPECT_EQ(tick(1), "per 458");
    EXPECT_EQ(tick(1), "per 457") << "ramp entry 1 is 247: 247 x 15 / 127 = 29";
}

TEST_F(EffectCommands, coarse_panning_rewrites_the_channel_default) {
    // Eight channels, because the cells below use channel 5.
    mod_desc d = song(8, "8CHN");
    d.cells = {
        {.row = 0, .channel = 5, .sample = 1, .period = note_36, .command = 0xE, .param = 0x83},
        {.row = 1, .channel = 5, .sample = 1}};
    load(d);
    // The trigger first sends the old default, 144, and then E83 sends its own 3 x 16 = 48, so
    // both pannings appear in one tick.
    EXPECT_EQ(tick(5), "vol 40, pan 144, smp 1, per 428, pos 0, pan 48");
    EXPECT_EQ(pan_defaults[5], 3);
    // The channel's own pan is still the 144 from the trigger; the new default reaches it with the
    // next sample.
    EXPECT_EQ(pt_channels[5].pan, 144);
    // Ticks 1 to 5 of row 0; the call above already ran tick 0.
    ticks(5);
    // A sample without a note is enough to apply the default, now 3 x 16.
    EXPECT_EQ(tick(5), "vol 40, pan 48, smp 1");
}

TEST_F(EffectCommands, arpeggio_cycles_over_the_row) {
    mod_desc d = song();
    // The offsets are the two digits, 3 and 7, and the cycle of base, first and second offset
    // repeats every three ticks. On tick 0 the period goes out twice, once from the trigger and
    // once from the arpeggio.
    d.cells = {{.row = 0, .sample = 1, .period = note_36, .command = 0, .param = 0x37},
               {.row = 1, .command = 0, .param = 0x00}};
    load(d);
    // Notes 36, 39 and 43: 428, 360 and 285.
    EXPECT_EQ(ticks(6), (strings{"vol 40, pan 0, smp 1, per 428, pos 0, per 428", "per 360",
                                 "per 285", "per 428", "per 360", "per 285"}));
    // Arpeggio sends table periods without storing them, so the pitch needs no repair when it
    // ends.
    EXPECT_EQ(pt_channels[0].period, 428);
    EXPECT_EQ(ticks(6), (strings{"", "", "", "", "", ""}));
}

// ---- Note timing: retrigger, cut and delay at speed 6 ----

struct timing_case {
    const char* what;
    int param;      // E9x, ECx or EDx
    bool with_note; // sample 1 and note 36, else sample 1 alone
    strings calls;  // ticks 0 to 5 on voice 0
};
// Lets GoogleTest print the description for a failing case in place of the record's bytes.
void PrintTo(const timing_case& c, std::ostream* os) {
    *os << c.what;
}

class NoteTiming : public Player, public ::testing::WithParamInterface<timing_case> {};

// Runs a whole row through the tick flow, unlike the handler table above, because these effects
// depend on what tick 0 does with the note and the sample.
TEST_P(NoteTiming, ticks) {
    const timing_case& c = GetParam();
    mod_desc d = song();
    // A period of 0 means that the cell has no note.
    d.cells = {
        {.sample = 1, .period = c.with_note ? note_36 : 0, .command = 0xE, .param = c.param}};
    load(d);
    EXPECT_EQ(ticks(6), c.calls);
}

// Sample and note together on tick 0.
const std::string trigger = "vol 40, pan 0, smp 1, per 428, pos 0";
// The sample alone: volume, pan and sample are set, but no period or position is sent, so no note
// starts.
const std::string attach = "vol 40, pan 0, smp 1";
// A note started after tick 0 by retrigger or delay. Pan and sample were already sent on tick 0,
// so only the volume, period and position follow.
const std::string late = "vol 40, per 428, pos 0";

// Retrigger acts on later ticks divisible by its digit, so 3 hits tick 3 alone in a six-tick row.
// Cut and delay counts of 6 or more move to the last tick, 5, rather than being lost. A count of 0
// never acts, so with ED0 the note is not played at all. Cut works without a note, while retrigger
// and delay need one in the cell.
INSTANTIATE_TEST_SUITE_P(
    Table, NoteTiming,
    ::testing::Values(
        timing_case{"retrigger every 3 ticks", 0x93, true, {trigger, "", "", late, "", ""}},
        timing_case{"retrigger every tick", 0x91, true, {trigger, late, late, late, late, late}},
        timing_case{"retrigger 0 never", 0x90, true, {trigger, "", "", "", "", ""}},
        timing_case{"retrigger without a note", 0x92, false, {attach, "", "", "", "", ""}},
        timing_case{"cut on tick 3", 0xC3, true, {trigger, "", "", "vol 0", "", ""}},
        timing_case{"cut past the row: last tick", 0xC9, true, {trigger, "", "", "", "", "vol 0"}},
        timing_case{
            "cut at the row length: last tick", 0xC6, true, {trigger, "", "", "", "", "vol 0"}},
        timing_case{"cut 0 never", 0xC0, true, {trigger, "", "", "", "", ""}},
        timing_case{"cut without a note", 0xC1, false, {attach, "vol 0", "", "", "", ""}},
        timing_case{"delay to tick 2", 0xD2, true, {attach, "", late, "", "", ""}},
        timing_case{"delay past the row: last tick", 0xD8, true, {attach, "", "", "", "", late}},
        timing_case{"delay 0 never", 0xD0, true, {attach, "", "", "", "", ""}},
        timing_case{"delay without a note", 0xD2, false, {attach, "", "", "", "", ""}}),
    by_what{});

TEST_F(EffectCommands, retrigger_keeps_the_note_and_note_delay_sets_it) {
    // Neither row 1 nor row 2 names a sample, so their tick 0 sends no volume, pan or sample.
    mod_desc d = song();
    d.cells = {{.row = 0, .sample = 1, .period = note_36},
               {.row = 1, .period = note_24, .command = 0xE, .param = 0x92},
               {.row = 2, .period = note_24, .command = 0xE, .param = 0xD1}};
    load(d);
    ticks(6);
    EXPECT_EQ(tick(), "per 856, pos 0");
    EXPECT_EQ(pt_channels[0].note, 24) << "set by the tick-0 trigger";
    // Overwritten by hand so that a retrigger storing the cell's note would be seen; tick 0 has
    // already set 24, which would hide it.
    pt_channels[0].note = 36;
    // Ticks 1 to 5, with the retrigger on 2 and 4.
    EXPECT_EQ(ticks(5), (strings{"", "vol 40, per 856, pos 0", "", "vol 40, per 856, pos 0", ""}));
    EXPECT_EQ(pt_channels[0].note, 36) << "retrigger plays the cell's note without taking it";
    EXPECT_EQ(ticks(2), (strings{"", "vol 40, per 856, pos 0"}));
    EXPECT_EQ(pt_channels[0].note, 24) << "note delay takes the note on its tick";
}

// ---- Song flow through pt_tick ----

// Runs a module whose cells are `cells` (orders 0 to 4, so pattern = position) and returns the
// rows played at the first `rows` row starts, as pattern x 100 + row.
class SongFlow : public Player {
  protected:
    // Each call loads a fresh module, so a test can call it repeatedly. With rows at 0 it only
    // loads, and the caller runs the ticks itself.
    std::vector<int> rows_of(std::vector<mod_cell_desc> cells, int rows, int song_length = 5,
                             int restart = 0) {
        mod_desc d = song();
        d.orders = {0, 1, 2, 3, 4};
        d.song_length = song_length;
        d.restart = restart;
        d.cells = std::move(cells);
        load(d);
        std::vector<int> out;
        for (int i = 0; i < rows; ++i) {
            next_row();
            // Records the row that was really played. The song position can't serve here, since a
            // jump or break has already changed it by then.
            out.push_back(played_row());
        }
        return out;
    }
};

TEST_F(SongFlow, pattern_break_reads_two_decimal_digits) {
    struct break_case {
        int param, row;
    };
    // The digits count as tens and ones, and a result above 63 becomes row 0: 0x63 is 63, but 0x64
    // is 64 and gives 0.
    const break_case cases[] = {{0x12, 12}, {0x09, 9}, {0x00, 0}, {0x63, 63},
                                {0x64, 0},  {0x70, 0}, {0x99, 0}, {0xFF, 0}};
    for (const break_case& c : cases) {
        SCOPED_TRACE("D" + std::to_string(c.param));
        const std::vector<int> got =
            rows_of({{.pattern = 0, .row = 1, .command = 0xD, .param = c.param}}, 3);
        // Row 1 still plays to its end before the break, and the next pattern starts at the chosen
        // row.
        EXPECT_EQ(got, (std::vector<int>{0, 1, 100 + c.row}));
    }
}

// The break row serves one pattern start only: the next natural end starts at row 0 again.
TEST_F(SongFlow, break_row_is_used_once) {
    // Two rows of pattern 0, then rows 10 to 63 of pattern 1, which are 54, then two rows of
    // pattern 2.
    const std::vector<int> got =
        rows_of({{.pattern = 0, .row = 1, .command = 0xD, .param = 0x10}}, 2 + 54 + 2);
    EXPECT_EQ(got[2], 110);
    EXPECT_EQ(got[2 + 53], 163);
    EXPECT_EQ(got[2 + 54], 200);
    EXPECT_EQ(got[2 + 55], 201);
    EXPECT_EQ(pt.break_row, 0);
}

TEST_F(SongFlow, jumps_and_breaks_write_the_song_position_at_once) {
    // B05 at position 4 row 2: 463 until the next row start.
    mod_desc d = song();
    // Pattern 1 stands at position 4 alone, so the jump is met once and position and pattern
    // numbers differ.
    d.orders = {0, 0, 0, 0, 1, 0};
    d.song_length = 6;
    d.cells = {{.pattern = 1, .row = 2, .command = 0xB, .param = 5}};
    load(d);
    // Starts on the last row of position 3, so the next row start is position 4, row 0.
    pt.position = 3;
    pt.row = 63;
    EXPECT_EQ(next_row(), 400);
    next_row();
    // B05 stores the position before its target, 4, and row 63. The ordinary step to the next row
    // then lands on position 5, row 0.
    EXPECT_EQ(next_row(), 463);
    tick();
    EXPECT_EQ(songpos(), 463);
    EXPECT_EQ(next_row(), 500);

    // D at position 2: 263.
    EXPECT_EQ(rows_of({{.pattern = 2, .row = 5, .command = 0xD, .param = 0x10}}, 64 * 2 + 6).back(),
              205);
    // The row played is 205, but the break has already moved the row to 63 and kept position 2.
    EXPECT_EQ(songpos(), 263);
    tick();
    EXPECT_EQ(songpos(), 263);
    // The step past row 63 goes to position 3 and takes the break row, 10, in place of 0.
    EXPECT_EQ(next_row(), 310);
}

TEST_F(SongFlow, jump_and_break_combine) {
    // The jump supplies the position and the break supplies the row, so both channel orders must
    // give position 3, row 12.
    const std::vector<int> b_then_d =
        rows_of({{.row = 1, .channel = 0, .command = 0xB, .param = 3},
                 {.row = 1, .channel = 1, .command = 0xD, .param = 0x12}},
                3);
    EXPECT_EQ(b_then_d, (std::vector<int>{0, 1, 312}));
    const std::vector<int> d_then_b =
        rows_of({{.row = 1, .channel = 0, .command = 0xD, .param = 0x12},
                 {.row = 1, .channel = 3, .command = 0xB, .param = 3}},
                3);
    EXPECT_EQ(d_then_b, (std::vector<int>{0, 1, 312}));
    EXPECT_EQ(rows_of({{.row = 0, .command = 0xB, .param = 0}}, 3), (std::vector<int>{0, 0, 0}))
        << "B00 restarts at position 0";
    // Position 9 lies beyond a length of 5, so play goes on at restart 2, which is pattern 2.
    EXPECT_EQ(rows_of({{.row = 0, .command = 0xB, .param = 9}}, 2, 5, 2),
              (std::vector<int>{0, 200}))
        << "a jump past the song continues at the restart position";
    EXPECT_EQ(rows_of({{.row = 0, .command = 0xB, .param = 255}}, 2, 5, 1),
              (std::vector<int>{0, 100}));
}

TEST_F(SongFlow, pattern_loop_plays_the_section_three_times) {
    const std::vector<int> got = rows_of(
        {{.row = 4, .command = 0xE, .param = 0x60}, {.row = 7, .command = 0xE, .param = 0x62}}, 18);
    // E62 asks for two repeats after the first pass, hence three passes over rows 4 to 7 before
    // row 8.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9}));
    // The count is back at 0 when the loop is done, which lets the same loop end start counting
    // anew if it is met again.
    EXPECT_EQ(pt_channels[0].loop_count, 0);
}

// What the shell and capture read: after every tick a place the song has, even where a jump,
// break or loop leaves the replayer's own pair at position -1, row -1 or past the song.
TEST_F(SongFlow, published_positions_are_places_in_the_song) {
    struct flow_case {
        const char* name;
        std::vector<mod_cell_desc> cells;
    };
    const flow_case cases[] = {
        {"B00 on row 0", {{.row = 0, .command = 0xB, .param = 0}}},
        {"E60 E61 on row 0", {{.row = 0, .command = 0xE, .param = 0x61}}},
        {"E60 then E6F",
         {{.row = 0, .command = 0xE, .param = 0x60}, {.row = 1, .command = 0xE, .param = 0x6F}}},
        {"B00 mid-song", {{.pattern = 2, .row = 7, .command = 0xB, .param = 0}}},
        {"jump past the song", {{.pattern = 1, .row = 3, .command = 0xB, .param = 200}}},
    };
    for (const flow_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero rows: only loads the module, so the loop below sees the very first tick.
        rows_of(c.cells, 0);
        int bad_tick = -1, bad = 0;
        // Six patterns' worth of ticks at speed 6, more than the five positions of the song, so
        // the wrap at its end is covered where no jump prevents it. Ends at the first bad value.
        for (int t = 0; t < 6 * 64 * 6 && bad_tick < 0; ++t) {
            pt_tick();
            const int at = pt.songpos.load();
            // The negative test is needed by itself: -1 / 100 is 0 and -1 % 100 is -1, so -1 would
            // pass the other two checks.
            if (at < 0 || at / 100 >= 5 || at % 100 > 63) bad_tick = t, bad = at;
        }
        EXPECT_EQ(bad_tick, -1) << "songpos " << bad;
    }
}

TEST_F(SongFlow, loop_jump_to_row_zero_reads_299) {
    // The loop start is row 0, so the loop end sets the row to -1, and position 3 reads as 300 - 1
    // = 299. This is the fixture's songpos(), not pt.songpos, which the test above holds to rows 0
    // to 63.
    std::vector<int> got = rows_of({{.pattern = 3, .row = 0, .command = 0xE, .param = 0x60},
                                    {.pattern = 3, .row = 2, .command = 0xE, .param = 0x61}},
                                   64 * 3 + 3);
    EXPECT_EQ(got.back(), 302);
    EXPECT_EQ(songpos(), 299);
    tick();
    EXPECT_EQ(songpos(), 299);
    EXPECT_EQ(next_row(), 300);
}

TEST_F(SongFlow, each_channel_keeps_its_own_loop) {
    const std::vector<int> got = rows_of({{.row = 0, .channel = 0, .command = 0xE, .param = 0x60},
                                          {.row = 1, .channel = 0, .command = 0xE, .param = 0x61},
                                          {.row = 2, .channel = 1, .command = 0xE, .param = 0x60},
                                          {.row = 3, .channel = 1, .command = 0xE, .param = 0x61}},
                                         9);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 0, 1, 2, 3, 2, 3, 4}));
    // The start rows stay stored after the loops have finished.
    EXPECT_EQ(pt_channels[0].loop_row, 0);
    EXPECT_EQ(pt_channels[1].loop_row, 2);
}

// A loop end on a later channel overrides a break on an earlier one in the same row (the last
// write to row wins); once the loop is done, the break takes effect.
TEST_F(SongFlow, loop_of_a_later_channel_wins_over_an_earlier_break) {
    // On the first pass the break sets row 63, then the loop end replaces it with 0, so row 1
    // follows. On the second pass the loop end writes nothing and the break leads to 110.
    const std::vector<int> got = rows_of({{.row = 1, .channel = 1, .command = 0xE, .param = 0x60},
                                          {.row = 3, .channel = 0, .command = 0xD, .param = 0x10},
                                          {.row = 3, .channel = 1, .command = 0xE, .param = 0x61}},
                                         9);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 110, 111}));
}

// An inner loop on one channel inside an outer loop on another: each keeps its own start row
// and count, and the inner loop plays again in full on each outer pass.
TEST_F(SongFlow, nested_loops_on_two_channels) {
    // The inner loop end finds its count at 0 again on the second outer pass, which is why it
    // repeats once more there.
    const std::vector<int> got = rows_of({{.row = 0, .channel = 0, .command = 0xE, .param = 0x60},
                                          {.row = 1, .channel = 1, .command = 0xE, .param = 0x60},
                                          {.row = 2, .channel = 1, .command = 0xE, .param = 0x61},
                                          {.row = 3, .channel = 0, .command = 0xE, .param = 0x61}},
                                         14);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 1, 2, 3, // outer pass 1, inner twice
                                     0, 1, 2, 1, 2, 3, // outer pass 2, inner twice again
                                     4, 5}));
}

TEST_F(SongFlow, speed_and_tempo) {
    struct speed_case {
        int param, speed, tempo;
    };
    // Parameters below 0x20 set the speed and the rest set the tempo; the other value keeps its
    // start, 6 or 125.
    const speed_case cases[] = {{0x1F, 31, 125}, {0x20, 6, 32}, {0x01, 1, 125}, {0xFF, 6, 255}};
    for (const speed_case& c : cases) {
        SCOPED_TRACE("F" + std::to_string(c.param));
        mod_desc d = song();
        d.cells = {{.row = 0, .command = 0xF, .param = c.param}};
        load(d);
        tick();
        EXPECT_EQ(pt.speed, c.speed);
        EXPECT_EQ(pt.tempo, c.tempo);
        // Tick 0 has run already, so this finishes the row with speed - 1 more ticks; at speed 1
        // there are none.
        for (int t = 1; t < c.speed; ++t) pt_tick();
        EXPECT_EQ(songpos(), 0);
        pt_tick();
        EXPECT_EQ(songpos(), 1) << "the row lasts the new speed";
    }
    // Several channels in one row: the last write wins.
    mod_desc d = song();
    // Two speeds and two tempos, interleaved: each kind keeps its own last write, 5 from channel 2
    // and 0x90 from channel 3.
    d.cells = {{.channel = 0, .command = 0xF, .param = 3},
               {.channel = 1, .command = 0xF, .param = 0x80},
               {.channel = 2, .command = 0xF, .param = 5},
               {.channel = 3, .command = 0xF, .param = 0x90}};
    load(d);
    tick();
    EXPECT_EQ(pt.speed, 5);
    EXPECT_EQ(pt.tempo, 0x90);
}

} // namespace
