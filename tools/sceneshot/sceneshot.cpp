// sceneshot: plays the demo's timeline offscreen and saves the frames at chosen song positions
// as PNG files, to look at the scenes without a display or a sound device.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/offscreen.h"
#include "common/png.h"
#include "player/music.h"
#include "sceneshot/scene_textures.h"
#include "shell/frame.h"
#include "shell/timeline.h"

// Mesa keeps a few blocks of its own beyond the context's end; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its unmangled name, hence extern "C". The pattern hides
    // any leak with that library in its allocation stack, including ones reached through this
    // program's calls.
    return "leak:libOSMesa.so\n";
}

namespace {

constexpr char usage_text[] =
    "Usage: sceneshot [-C DIR] OUT_DIR SONGPOS...\n"
    "Runs the scene timeline from the song's first row, offscreen at 640 x 480, and writes the\n"
    "first frame at or after each SONGPOS (order x 100 + row) to OUT_DIR/scene_SONGPOS.png.\n"
    "\n"
    "  -C DIR  the directory holding data/ (default: the current one)\n"
    "\n"
    "With data/zari.mod the song is played through the demo's own player, without a sound\n"
    "device, so positions and beats are the music's; a frame is drawn every 3 sound buffers\n"
    "(about 14 frames a second). Without it the song is walked at 64 rows of 0.12 s an order,\n"
    "kick (sample 18) every 4 rows, clap (19) every 8. Missing pictures or font are replaced by\n"
    "generated stand-ins.\n";

constexpr int rate = 44100;
constexpr int buffer_frames = 1024;
// Three buffers are 3072 sample frames, or about 0.0697 s of song between pictures.
constexpr int buffers_per_frame = 3;
constexpr std::size_t module_capacity = 4000000;
// Static storage keeps these large arrays off the stack. It also starts zeroed, so whatever a
// shorter module file leaves unfilled reads as zero.
unsigned char module_buffer[module_capacity];
std::int16_t sound[buffer_frames * 2];
unsigned char pixels[offscreen_bytes];
// Three of every four bytes read back are kept, which is the size write_png is given below.
unsigned char rgb[offscreen_bytes / 4 * 3];

// The song as the player would report it, for a walk without a module.
struct walk {
    // Rows since the start, the sole state of the walk: time, order and row are all derived from
    // it, so they cannot drift apart.
    int rows = 0;
    float t() const { return static_cast<float>(rows) * 0.12f; }
    void step() {
        ++rows;
        // The row count splits into order and row: 63 is order 0, row 63, and 64 is order 1, row
        // 0.
        music_seek(rows / 64, rows % 64);
        const int row = rows % 64;
        // Ages as at the row's start; the walk draws one frame a row.
        sample_age[18].store(row % 4 == 0 ? 0 : 6 * (row % 4));
        // Both ages grow by 6 a row and return to 0 on the beat. At row 5 the kick's age is 6 and
        // the clap's 30.
        sample_age[19].store(row % 8 == 0 ? 0 : 6 * (row % 8));
    }
};

// Returns true only if the file opens, the player starts and it accepts the module; on false, main
// falls back to the walk. The player is opened before it is given the module, with the full
// capacity as the length.
bool open_song(const std::string& root) {
    std::FILE* file = std::fopen((root + "/data/zari.mod").c_str(), "rb");
    if (!file) return false;
    (void)std::fread(module_buffer, 1, module_capacity, file);
    std::fclose(file);
    return music_open_offline(rate, buffer_frames) &&
           music_take_module(module_buffer, module_capacity);
}

} // namespace

int main(int argc, char** argv) {
    std::string root = ".";
    int arg = 1;
    if (arg < argc && std::string(argv[arg]) == "--help") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (arg + 1 < argc && std::string(argv[arg]) == "-C") {
        root = argv[arg + 1];
        arg += 2;
    }
    // What remains must be the output directory and at least one position. Usage errors exit with
    // 2, failures while running with 1.
    if (argc - arg < 2) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    const std::string out_dir = argv[arg++];
    std::vector<int> wanted;
    for (; arg < argc; ++arg) {
        char* end = nullptr;
        const long p = std::strtol(argv[arg], &end, 10);
        // Anything after the digits is refused, as in "12x". A number too large for long comes
        // back as its limit and fails the range test, so the cast to int below cannot lose
        // anything.
        if (*end != '\0' || p < 0 || p > 9999) {
            std::fprintf(stderr, "sceneshot: not a song position: %s\n", argv[arg]);
            return 2;
        }
        wanted.push_back(static_cast<int>(p));
    }

    // The context has to exist before textures are created, so this precedes scene_textures_load.
    if (!offscreen_open()) {
        std::fputs("sceneshot: no offscreen GL context\n", stderr);
        return 1;
    }
    const bool real_data = scene_textures_load(root.c_str());
    const bool played = open_song(root);
    std::fprintf(stderr, "sceneshot: %s, %s\n",
                 real_data ? "pictures from data/" : "stand-in pictures",
                 played ? "song from data/zari.mod" : "song walked by rows");

    timeline_state state;
    beat_pulse_reset();
    walk song;
    music_seek(0, 0);
    long frames_played = 0;
    std::size_t written = 0;
    // One flag per request, so positions may be given in any order and each is saved once.
    std::vector<bool> done_pos(wanted.size(), false);
    // The frame limit ends the run if a wanted position is never reached and frame_draw never
    // reports the end; with a module it is nearly two hours of song.
    for (int frame = 0; written < wanted.size() && frame < 100000; ++frame) {
        float t = song.t();
        if (played) {
            for (int b = 0; b < buffers_per_frame; ++b) {
                // Calling the audio callback directly is what moves the song on, as no device does
                // so here. The length is in bytes: 1024 frames of two 16-bit samples make 4096.
                music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(sound), sizeof sound);
                frames_played += buffer_frames;
            }
            // Time comes from the total of sample frames, divided in double, so rounding does not
            // build up from picture to picture.
            t = static_cast<float>(static_cast<double>(frames_played) / rate);
        }
        // Read after the buffers are played and before the walk steps, so the position belongs to
        // the picture about to be drawn.
        const int p = music_songpos();
        const bool end = frame_draw(t, state);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            // A position that is skipped over is met by the next one reached: rows in the walk
            // stop at 63, so 170 is saved from 200. One picture may serve several requests, each
            // written to its own file name.
            if (done_pos[i] || p < wanted[i]) continue;
            offscreen_read(pixels);
            // The display has no alpha; the buffer's would only make viewers show it through.
            for (std::size_t k = 0; k < offscreen_bytes / 4; ++k) {
                for (std::size_t c = 0; c < 3; ++c) rgb[k * 3 + c] = pixels[k * 4 + c];
            }
            const std::string path = out_dir + "/scene_" + std::to_string(wanted[i]) + ".png";
            if (!write_png(path.c_str(), rgb, offscreen_width, offscreen_height, 3)) {
                std::fprintf(stderr, "sceneshot: cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("%s  songpos %d  t %.2f\n", path.c_str(), p, static_cast<double>(t));
            done_pos[i] = true;
            ++written;
        }
        // Tested after saving, so the last picture can still satisfy a request.
        if (end) break;
        // Stepping at the end lets row 0 be drawn first; with a module the callback has already
        // advanced the song.
        if (!played) song.step();
    }
    offscreen_close();
    if (written < wanted.size()) {
        std::fputs("sceneshot: the song ended before every position was reached\n", stderr);
        return 1;
    }
    return 0;
}
