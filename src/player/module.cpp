/*
 * Turns a tracker module held in memory into the tables the replayer plays from, and hands its
 * samples to the mixer. pt_takemod walks the image once with a shared cursor: header, signature,
 * patterns, then sample data, each starting where the previous part ended. Pattern cells are
 * decoded in place and pattern_table points into the image, so the caller's buffer must stay alive
 * and unmoved while the song is in use. pt_module_bytes measures a module from its header alone
 * and touches neither the cursor nor the tables. The cursor and tables are plain globals, so one
 * load at a time.
 */
#include "player/module.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "player/replayer.h"

// Slots 1 to 31 are overwritten by every load, even one that is refused later; register_sample
// then narrows length and loop to what the buffer really holds.
pt_sample pt_samples[pt_sample_slots];
// Capped at 128, the size of order_table; 0 is possible and is not refused here.
unsigned char song_length;
int restart_position;
unsigned char order_table[128];
// Stays 0 until a load has passed all its checks, so a refused module leaves 0 channels behind.
int module_channels;
// Pointers into the image, not copies. Entries above the highest pattern in the order table are
// null.
unsigned char* pattern_table[128];
// Set when a load is refused and not cleared by a later success, so go by the return value and
// read this only after a 0.
const char* pt_error;

// Rows 0 to 7 are finetunes 0 to +7, rows 8 to 15 are -8 to -1. Within a row each entry is
// smaller than the one before, which the glissando rounding relies on.
const std::uint16_t period_table[16][85] = {
    // finetune 0
    {3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812, 1712, 1616, 1524,
     1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,  856,  808,  762,  720,  678,  640,
     604,  570,  538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302,  285,  269,
     254,  240,  226,  214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
     107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,   56,   53,   50,   47,
     45,   42,   40,   37,   35,   33,   31,   30,   28,   28},
    // finetune +1
    {3400, 3209, 3029, 2859, 2698, 2547, 2404, 2269, 2141, 2021, 1908, 1801, 1700, 1604, 1514,
     1429, 1349, 1273, 1202, 1134, 1070, 1010, 954,  900,  850,  802,  757,  715,  674,  637,
     601,  567,  535,  505,  477,  450,  425,  401,  379,  357,  337,  318,  300,  284,  268,
     253,  239,  225,  213,  201,  189,  179,  169,  159,  150,  142,  134,  126,  119,  113,
     106,  100,  94,   89,   84,   79,   75,   70,   66,   63,   59,   56,   53,   50,   47,
     44,   42,   39,   37,   35,   33,   31,   29,   28,   28},
    // finetune +2
    {3376, 3186, 3007, 2838, 2679, 2529, 2387, 2253, 2126, 2007, 1894, 1788, 1688, 1593, 1503,
     1419, 1339, 1264, 1193, 1126, 1063, 1003, 947,  894,  844,  796,  752,  709,  670,  632,
     597,  563,  532,  502,  474,  447,  422,  398,  376,  355,  335,  316,  298,  282,  266,
     251,  237,  224,  211,  199,  188,  177,  167,  158,  149,  141,  133,  125,  118,  112,
     106,  100,  94,   88,   83,   79,   74,   70,   66,   62,   59,   55,   53,   50,   47,
     44,   41,   39,   37,   35,   33,   31,   29,   28,   28},
    // finetune +3
    {3352, 3164, 2986, 2818, 2660, 2511, 2370, 2237, 2111, 1993, 1881, 1775, 1676, 1582, 1493,
     1409, 1330, 1255, 1185, 1118, 1055, 996,  940,  887,  838,  791,  746,  704,  665,  628,
     592,  559,  528,  498,  470,  444,  419,  395,  373,  352,  332,  314,  296,  280,  264,
     249,  235,  222,  209,  198,  187,  176,  166,  157,  148,  140,  132,  125,  118,  111,
     105,  99,   93,   88,   83,   78,   74,   70,   66,   62,   59,   55,   52,   49,   46,
     44,   41,   39,   37,   34,   32,   31,   29,   27,   27},
    // finetune +4
    {3328, 3141, 2964, 2798, 2641, 2493, 2353, 2221, 2096, 1978, 1867, 1762, 1664, 1570, 1482,
     1399, 1320, 1246, 1176, 1110, 1048, 989,  933,  881,  832,  785,  741,  699,  660,  623,
     588,  555,  524,  495,  467,  441,  416,  392,  370,  350,  330,  312,  294,  278,  262,
     247,  233,  220,  208,  196,  185,  175,  165,  156,  147,  139,  131,  124,  117,  110,
     104,  98,   92,   87,   82,   78,   73,   69,   65,   62,   58,   55,   52,   49,   46,
     43,   41,   39,   36,   34,   32,   31,   29,   27,   27},
    // finetune +5
    {3304, 3118, 2943, 2783, 2622, 2475, 2336, 2205, 2081, 1964, 1854, 1750, 1652, 1559, 1471,
     1389, 1311, 1237, 1168, 1102, 1040, 982,  927,  875,  826,  779,  736,  694,  655,  619,
     584,  551,  520,  491,  463,  437,  413,  390,  368,  347,  328,  309,  292,  276,  260,
     245,  232,  219,  206,  195,  184,  174,  164,  155,  146,  138,  130,  123,  116,  109,
     103,  97,   92,   87,   82,   77,   73,   69,   65,   61,   58,   54,   51,   48,   46,
     43,   41,   38,   36,   34,   32,   30,   29,   27,   27},
    // finetune +6
    {3280, 3096, 2922, 2758, 2603, 2457, 2319, 2189, 2066, 1950, 1840, 1737, 1640, 1548, 1461,
     1379, 1301, 1228, 1159, 1094, 1033, 975,  920,  868,  820,  774,  730,  689,  651,  614,
     580,  547,  516,  487,  460,  434,  410,  387,  365,  345,  325,  307,  290,  274,  258,
     244,  230,  217,  205,  193,  183,  172,  163,  154,  145,  137,  129,  122,  115,  109,
     102,  96,   91,   86,   81,   77,   72,   68,   64,   61,   57,   54,   51,   48,   45,
     43,   40,   38,   36,   34,   32,   30,   28,   27,   27},
    // finetune +7
    {3256, 3073, 2900, 2737, 2584, 2439, 2302, 2173, 2051, 1936, 1827, 1724, 1628, 1536, 1450,
     1368, 1292, 1219, 1151, 1086, 1025, 968,  913,  862,  814,  768,  725,  684,  646,  610,
     575,  543,  513,  484,  457,  431,  407,  384,  363,  342,  323,  305,  288,  272,  256,
     242,  228,  216,  204,  192,  181,  171,  161,  152,  144,  136,  128,  121,  114,  108,
     102,  96,   90,   85,   80,   76,   72,   68,   64,   60,   57,   54,   51,   48,   45,
     42,   40,   38,   36,   34,   32,   30,   28,   27,   27},
    // finetune -8
    {3628, 3424, 3232, 3050, 2879, 2717, 2565, 2421, 2285, 2157, 2036, 1921, 1814, 1712, 1616,
     1525, 1439, 1358, 1282, 1210, 1142, 1078, 1018, 960,  907,  856,  808,  762,  720,  678,
     640,  604,  570,  538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302,  285,
     269,  254,  240,  226,  214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,
     113,  106,  100,  95,   90,   85,   80,   75,   71,   67,   63,   60,   56,   53,   50,
     47,   44,   42,   40,   37,   35,   33,   31,   30,   30},
    // finetune -7
    {3600, 3398, 3207, 3027, 2857, 2696, 2545, 2402, 2267, 2140, 2020, 1907, 1800, 1699, 1603,
     1513, 1428, 1348, 1272, 1201, 1133, 1070, 1010, 953,  900,  850,  802,  757,  715,  675,
     636,  601,  567,  535,  505,  477,  450,  425,  401,  379,  357,  337,  318,  300,  284,
     268,  253,  238,  225,  212,  200,  189,  179,  169,  159,  150,  142,  134,  126,  119,
     112,  106,  100,  94,   89,   84,   79,   75,   71,   67,   63,   59,   56,   53,   50,
     47,   44,   42,   39,   37,   35,   33,   31,   30,   30},
    // finetune -6
    {3576, 3375, 3185, 3007, 2838, 2678, 2528, 2386, 2252, 2126, 2006, 1894, 1788, 1687, 1592,
     1503, 1409, 1339, 1264, 1193, 1126, 1063, 1003, 947,  894,  844,  796,  752,  709,  670,
     632,  597,  563,  532,  502,  474,  447,  422,  398,  376,  355,  335,  316,  298,  282,
     266,  251,  237,  223,  211,  199,  188,  177,  167,  158,  149,  141,  133,  125,  118,
     111,  105,  99,   93,   88,   83,   78,   74,   70,   66,   62,   59,   56,   52,   49,
     46,   44,   41,   39,   37,   35,   33,   31,   29,   29},
    // finetune -5
    {3548, 3348, 3160, 2983, 2816, 2657, 2508, 2368, 2235, 2109, 1994, 1879, 1774, 1674, 1580,
     1491, 1408, 1328, 1254, 1184, 1117, 1054, 995,  939,  887,  838,  791,  746,  704,  665,
     628,  592,  559,  528,  498,  470,  444,  419,  395,  373,  352,  332,  314,  296,  280,
     264,  249,  235,  222,  209,  198,  187,  176,  166,  157,  148,  140,  132,  125,  118,
     111,  104,  98,   93,   88,   83,   78,   74,   69,   66,   62,   58,   56,   52,   49,
     46,   44,   41,   39,   37,   34,   33,   31,   29,   29},
    // finetune -4
    {3524, 3326, 3139, 2963, 2797, 2640, 2491, 2351, 2219, 2095, 1977, 1866, 1762, 1663, 1569,
     1481, 1398, 1320, 1245, 1175, 1109, 1047, 988,  933,  881,  832,  785,  741,  699,  660,
     623,  588,  555,  524,  494,  467,  441,  416,  392,  370,  350,  330,  312,  294,  278,
     262,  247,  233,  220,  208,  196,  185,  175,  165,  156,  147,  139,  131,  123,  117,
     110,  104,  98,   92,   87,   82,   77,   73,   69,   65,   61,   58,   55,   52,   49,
     46,   43,   41,   38,   36,   34,   32,   30,   29,   29},
    // finetune -3
    {3500, 3303, 3118, 2943, 2777, 2622, 2474, 2335, 2204, 2081, 1964, 1854, 1750, 1651, 1559,
     1471, 1388, 1311, 1237, 1167, 1102, 1040, 982,  927,  875,  826,  779,  736,  694,  655,
     619,  584,  551,  520,  491,  463,  437,  413,  390,  368,  347,  328,  309,  292,  276,
     260,  245,  232,  219,  206,  195,  184,  174,  164,  155,  146,  138,  130,  123,  116,
     109,  103,  97,   92,   87,   82,   77,   73,   69,   65,   61,   58,   55,   51,   48,
     46,   43,   41,   38,   36,   34,   32,   30,   29,   29},
    // finetune -2
    {3472, 3277, 3093, 2919, 2755, 2601, 2455, 2317, 2187, 2064, 1948, 1839, 1736, 1638, 1546,
     1459, 1377, 1300, 1227, 1158, 1093, 1032, 974,  919,  868,  820,  774,  730,  689,  651,
     614,  580,  547,  516,  487,  460,  434,  410,  387,  365,  345,  325,  307,  290,  274,
     258,  244,  230,  217,  205,  193,  183,  172,  163,  154,  145,  137,  129,  122,  115,
     108,  102,  96,   92,   86,   82,   77,   72,   68,   64,   61,   57,   54,   51,   48,
     46,   43,   40,   38,   36,   34,   32,   30,   28,   28},
    // finetune -1
    {3448, 3254, 3071, 2899, 2736, 2583, 2438, 2305, 2172, 2050, 1935, 1826, 1724, 1627, 1535,
     1449, 1368, 1291, 1219, 1150, 1086, 1025, 967,  913,  862,  814,  768,  725,  684,  646,
     610,  575,  543,  513,  484,  457,  431,  407,  384,  363,  342,  323,  305,  288,  272,
     256,  242,  228,  216,  203,  192,  181,  171,  161,  152,  144,  136,  128,  121,  114,
     108,  102,  96,   91,   85,   81,   76,   72,   68,   64,   60,   57,   54,   51,   48,
     45,   42,   40,   38,   36,   34,   32,   30,   28,   28},
};

namespace {

// The loader's cursor into the image. Bytes past the capacity read as 0, as they would in the
// zero-filled buffer the demo loads into.
unsigned char* pt_image;
std::size_t pt_capacity;
// May run past pt_capacity: reads and skips keep advancing it, so it follows the layout the header
// describes even where the buffer has ended. Compare it with pt_capacity before forming a pointer
// from it.
std::size_t pt_offset;

unsigned read_byte() {
    const unsigned v = pt_offset < pt_capacity ? pt_image[pt_offset] : 0;
    ++pt_offset;
    return v;
}

// Big-endian.
unsigned read_word() {
    // The high byte is read in its own statement because C++ does not fix the order in which the
    // two operands of | are evaluated, and both calls move the cursor.
    const unsigned hi = read_byte();
    return hi << 8 | read_byte();
}

// No bounds check here; the users of the cursor make their own.
void skip_bytes(std::size_t n) {
    pt_offset += n;
}

struct signature {
    // Four characters and the terminating zero; only the four are compared, since the signature in
    // the image has no terminator.
    char text[5];
    int channels;
};

// Matched in this order; "STOP" ends the walk with 0 channels.
constexpr std::array<signature, 22> signatures = {{
    {"2CHN", 2},  {"4CHN", 4},  {"M.K.", 4},  {"M!K!", 4},  {"FLT4", 4},  {"FLT8", 8},
    {"OCTA", 8},  {"6CHN", 6},  {"8CHN", 8},  {"10CH", 10}, {"12CH", 12}, {"14CH", 14},
    {"16CH", 16}, {"18CH", 18}, {"20CH", 20}, {"22CH", 22}, {"24CH", 24}, {"26CH", 26},
    {"28CH", 28}, {"30CH", 30}, {"32CH", 32}, {"STOP", 0},
}};

// The names are text for trackers; the player reads past them.
constexpr std::size_t song_name_bytes = 20;
constexpr std::size_t sample_name_bytes = 22;
constexpr int max_sample_number = pt_sample_slots - 1;
constexpr int max_song_length = 128;
constexpr int max_pattern_number = 127;
constexpr std::size_t pattern_rows = 64;

// Returns the channel count, or 0 for an unknown signature. The end mark is tested before the
// comparison, so an image that carries the text STOP is unknown too.
int channels_of(const unsigned char sig[4]) {
    for (const signature& s : signatures) {
        if (std::memcmp(s.text, "STOP", 4) == 0) return 0;
        if (std::memcmp(s.text, sig, 4) == 0) return s.channels;
    }
    return 0;
}

// The smallest note whose row-0 period is not above the stored one: an exact period gives its
// own note, one in between the higher-pitched neighbour, 0 to 27 no note.
int note_of(int period) {
    // Row 0 falls from left to right, so the first entry not above the period is the nearest one
    // from below. Period 428 gives note 36 exactly; 430 is below 453 (note 35) but not below 428,
    // so it gives 36 as well. Anything above 3424 gives note 0. The repeated last entry, index 84,
    // is left out because that index means no note.
    for (int j = 0; j < pt_no_note; ++j)
        if (period_table[0][j] <= period) return j;
    return pt_no_note;
}

// Registers sample s, whose data starts at the cursor, keeping every byte the mixer may read
// inside the buffer: it interpolates towards data[pos + 1] and a looping voice plays up to
// pos == loop_end, so one byte after the sample and two after the loop end must be readable.
void register_sample(int s) {
    pt_sample& smp = pt_samples[s];
    // The cursor may already be past the end, where a plain unsigned subtraction would wrap to a
    // huge count.
    const std::size_t left = pt_capacity > pt_offset ? pt_capacity - pt_offset : 0;
    // Holds back one byte for the interpolation. With 1000 bytes left, a stored length of 1200
    // becomes 999, so the last index read is 999.
    const int length = static_cast<int>(std::min<std::size_t>(smp.length, left > 0 ? left - 1 : 0));
    int loop_end = std::min(smp.loop_start + smp.loop_length, length);
    // The loop needs one byte more than the plain end. Continuing with 1000 bytes left, a loop
    // from 400 to 1200 is first cut to 999 and here to 998, so data[999] is the last byte touched.
    // Testing left < 2 first keeps left - 2 from wrapping.
    if (left < 2 || static_cast<std::size_t>(loop_end) > left - 2)
        loop_end = left < 2 ? 0 : static_cast<int>(left - 2);
    // A loop that starts beyond the clipped end collapses to length 0 instead of going negative.
    const int loop_start = std::min(smp.loop_start, loop_end);
    // This replaces the stored length, which is why pt_takemod saves that value before calling.
    smp.length = length;
    smp.loop_start = loop_start;
    smp.loop_length = loop_end - loop_start;
    // Nothing of this sample is in the buffer, so there is no data to register; the table fields
    // above are already clipped.
    if (length == 0) return;
    // The format marks an unlooped sample with a loop of one word, so lengths of 0 to 2 bytes play
    // once.
    const int looping = smp.loop_length > 2 ? 1 : 0;
    pt_ops.define_sample(s, reinterpret_cast<const signed char*>(pt_image + pt_offset), length,
                         loop_start, loop_end, looping);
}

// Rewrites the 64 rows of module_channels cells that start at cells into pt_cell form.
void convert_pattern(unsigned char* cells) {
    // Uses module_channels for the row width, so that must be set first. Run it once per pattern:
    // a second pass would read decoded notes as period bits.
    for (std::size_t i = 0; i < pattern_rows * static_cast<std::size_t>(module_channels); ++i) {
        unsigned char* b = cells + i * pt_cell_bytes;
        // The sample number is split over the high halves of bytes 0 and 2, and the period over
        // the low half of byte 0 and byte 1. All are read before anything is written back. Bytes
        // 01 AC 1C 40 hold sample 1, period 0x1AC = 428, command 12 and parameter 0x40, and become
        // 01 24 0C 40, 0x24 being note 36.
        int sample = (b[0] & 0xF0) + (b[2] >> 4);
        const int period = ((b[0] & 0x0F) << 8) + b[1];
        if (sample > max_sample_number) sample = 0; // no slot to name; play the note bare
        b[0] = static_cast<unsigned char>(sample);
        b[1] = static_cast<unsigned char>(note_of(period));
        // Drops the sample bits and leaves the command; byte 3, the parameter, is already in its
        // final form.
        b[2] = b[2] & 0x0F;
    }
}

} // namespace

// Returns 1 on success, or 0 with pt_error set. A refusal comes before any cell is rewritten or
// sample registered, but the header tables already hold the new module's values.
int pt_takemod(unsigned char* image, std::size_t capacity) {
    pt_image = image;
    // A null image gets capacity 0, so every read gives 0, no signature matches and the load is
    // refused without the pointer being used.
    pt_capacity = image ? capacity : 0;
    pt_offset = 0;
    module_channels = 0;
    // Clears what an earlier module left, since the new one may have fewer patterns.
    std::fill(std::begin(pattern_table), std::end(pattern_table), nullptr);

    skip_bytes(song_name_bytes);
    for (int s = 1; s <= max_sample_number; ++s) {
        pt_sample& smp = pt_samples[s];
        skip_bytes(sample_name_bytes);
        // The header counts in 16-bit words and the tables in bytes, so the largest length is
        // 65535 * 2 = 131070.
        smp.length = static_cast<int>(read_word() * 2);
        smp.finetune = static_cast<unsigned char>(read_byte() & 15);
        smp.volume = std::min<int>(static_cast<int>(read_byte()), 64);
        smp.loop_start = static_cast<int>(read_word() * 2);
        smp.loop_length = static_cast<int>(read_word() * 2);
    }
    // This byte and the next precede the 128 orders and the signature: 20 + 31 * 30 + 2 + 128 + 4
    // = 1084 bytes, which is pt_header_bytes.
    song_length = static_cast<unsigned char>(std::min<unsigned>(read_byte(), max_song_length));
    restart_position = static_cast<int>(read_byte());
    if (restart_position > 126) restart_position = 0;
    for (unsigned char& o : order_table) o = static_cast<unsigned char>(read_byte());
    unsigned char sig[4];
    for (unsigned char& b : sig) b = static_cast<unsigned char>(read_byte());

    const int channels = channels_of(sig);
    if (channels == 0) {
        pt_error = "pt_takemod error: unknown module type!";
        return 0;
    }
    // Looks at all 128 orders, including those past song_length, because the number of stored
    // patterns follows from the highest one and the sample data begins right after them.
    const int highest = *std::max_element(std::begin(order_table), std::end(order_table));
    // Must come before the loop below, which uses each number up to highest as an index into the
    // 128 entries of pattern_table.
    if (highest > max_pattern_number) {
        pt_error = "pt_takemod error: pattern number out of range!";
        return 0;
    }
    const std::size_t pattern_bytes =
        pattern_rows * static_cast<std::size_t>(channels) * pt_cell_bytes;
    // convert_pattern writes straight into the image with no check of its own, so the whole
    // pattern area is checked here. With 4 channels a pattern takes 64 * 4 * 4 = 1024 bytes; a
    // highest pattern of 9 then needs 1084 + 10 * 1024 = 11324 bytes.
    if (pt_offset + static_cast<std::size_t>(highest + 1) * pattern_bytes > pt_capacity) {
        pt_error = "pt_takemod error: patterns run past the end of the module!";
        return 0;
    }

    // Set only now that nothing can fail any more, and before convert_pattern, which reads it.
    module_channels = channels;
    for (int p = 0; p <= highest; ++p) {
        pattern_table[p] = pt_image + pt_offset;
        convert_pattern(pattern_table[p]);
        skip_bytes(pattern_bytes);
    }
    for (int s = 1; s <= max_sample_number; ++s) {
        // The length as stored in the header, kept because register_sample may shorten the table's
        // copy. The next sample starts after the stored length, so skipping the shortened one
        // would misplace all that follow.
        const std::size_t stored = static_cast<std::size_t>(pt_samples[s].length);
        if (stored == 0) continue;
        register_sample(s);
        skip_bytes(stored);
    }
    // Reached only by an accepted module, so a refused one leaves the mixer's channel count alone.
    pt_ops.set_channels(module_channels);
    return 1;
}

// Works on the header only, so size may be smaller than the result; that is how
// music_take_read_module notices a file that was cut short.
std::size_t pt_module_bytes(const unsigned char* image, std::size_t size) {
    // This one test covers all the reads below, which stay within the first 1084 bytes.
    if (!image || size < pt_header_bytes) return 0;
    const int channels = channels_of(image + pt_header_bytes - 4);
    if (channels == 0) return 0;
    const unsigned char* orders = image + pt_header_bytes - 4 - 128;
    // Not limited to 127 as in pt_takemod: a higher number is simply counted here, and the refusal
    // is left to the loader.
    const int highest = *std::max_element(orders, orders + 128);
    std::size_t bytes = pt_header_bytes + static_cast<std::size_t>(highest + 1) * pattern_rows *
                                              static_cast<std::size_t>(channels) * pt_cell_bytes;
    for (int s = 0; s < max_sample_number; ++s) {
        // Here s counts from 0, so sample 1 has its length at byte 42, after the 20-byte song name
        // and its own 22-byte name. Each sample header takes 30 bytes.
        const unsigned char* length = image + 20 + s * 30 + 22;
        // Big-endian words turned into bytes: 0x12 0x34 is 4660 words, or 9320 bytes.
        bytes += (static_cast<std::size_t>(length[0]) << 8 | length[1]) * 2;
    }
    return bytes;
}
