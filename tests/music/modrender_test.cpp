// The modrender tool, run as a program on modules the tests write: its WAV file, its trace, its
// errors, and that it plays exactly what the callback path plays.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/scratch_dir.h"
#include "playback.h"

namespace fs = std::filesystem;

namespace {

// Runs the modrender program as a child process on modules put in a scratch directory, and judges
// it by its exit status, its two output streams and the files it leaves. Small builders describe
// songs, mod_build turns them into images, and the images are written to disk for the tool to
// read. For the sound, wav_samples checks the header and decodes the data, which can then be
// compared with a render made inside the test process. Many tests run the tool in the scratch
// directory with relative names, so that messages can be matched as text and stray files found by
// counting entries.
const std::string modrender = MODRENDER_BINARY;

// A file that cannot be opened reads as an empty string, so a missing output shows up in the
// caller's comparison rather than here.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

process_result run(std::vector<std::string> args, const std::string& cwd = {}) {
    args.insert(args.begin(), modrender);
    return run_process(args, {}, cwd, 120);
}

// Each byte goes through unsigned char first, because where char is signed a byte such as 0xAC
// would be widened with ones and spoil the higher bytes. The bytes 44 AC 00 00 give 0xAC44, which
// is 44100.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
unsigned le16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// The samples of a WAV file's data, after checking its header describes frames frames of
// 16-bit stereo at 44100.
std::vector<std::int16_t> wav_samples(const std::string& wav, std::uint32_t frames) {
    // This check does not stop the function, so the next line has to: the header reads below would
    // run past the end of a shorter string.
    EXPECT_EQ(wav.size(), 44 + 4 * static_cast<std::size_t>(frames));
    if (wav.size() < 44) return {};
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data. One second gives
    // 36 + 176400 = 176436.
    EXPECT_EQ(le32(wav, 4), 36 + 4 * frames);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u); // PCM
    EXPECT_EQ(le16(wav, 22), 2u);
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le32(wav, 28), 44100u * 4);
    EXPECT_EQ(le16(wav, 32), 4u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), 4 * frames);
    std::vector<std::int16_t> out;
    // Samples alternate left and right, so the result holds two entries a frame. The condition
    // needs both bytes of a sample, and an odd last byte is not read.
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(le16(wav, i)));
    return out;
}

// A negative note gives period 0, which is a cell that carries only a command. Note 0 is a real
// note and goes through mod_period.
mod_cell_desc cell(int pattern, int row, int channel, int sample, int note, int command = 0,
                   int param = 0) {
    return {pattern, row, channel, sample, note < 0 ? 0 : mod_period(note), command, param};
}

// Needs the eight channels asked for here, since cells are placed on channels 4 and 7. Besides
// plain notes it uses commands 4, 0xA and 3, so that pitch and volume change between rows as well.
mod_desc busy_song() {
    mod_desc d = playback_song(8);
    d.samples[1] = playback_saw(1024, 64);
    d.samples[3] = playback_saw(1024, 100, 32);
    d.samples[13] = playback_saw(512, 32);
    d.samples[18] = playback_saw(256, 128);
    for (int r = 0; r < 64; r += 4) d.cells.push_back(cell(0, r, 4, 18, 12));
    d.cells.push_back(cell(0, 0, 0, 1, 24, 4, 0x46));
    d.cells.push_back(cell(0, 0, 1, 3, 31));
    d.cells.push_back(cell(0, 8, 2, 13, 36, 0xA, 0x01));
    d.cells.push_back(cell(0, 16, 7, 1, 28, 3, 0x08));
    return d;
}

// ---- the WAV file ----

struct length_case {
    const char* seconds;
    std::uint32_t frames;
};

class OutputLength : public testing::TestWithParam<length_case> {};

// The expected frame count is checked against the file size and both size fields of the header,
// all inside wav_samples. The returned samples are not needed.
TEST_P(OutputLength, header_and_data_follow_seconds) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("song.mod", mod_build(busy_song()));
    const process_result r = run({"-s", GetParam().seconds, "-o", dir.file("out.wav"), mod});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ""); // standard error is not a terminal here: no progress line
    wav_samples(read_file(dir.file("out.wav")), GetParam().frames);
}

// Frames are seconds times 44100, so 0.01 gives 441. Length 0 is valid and leaves a file of just
// the 44 header bytes.
INSTANTIATE_TEST_SUITE_P(Table, OutputLength,
                         testing::Values(length_case{"1", 44100}, length_case{"0.5", 22050},
                                         length_case{"0.01", 441}, length_case{"0", 0},
                                         length_case{"2.5", 110250}));

TEST(Modrender, default_length_is_120_seconds) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("song.mod", mod_build(playback_song()));
    const process_result r = run({"-o", dir.file("out.wav"), mod});
    ASSERT_EQ(r.status, 0) << r.err;
    // 120 s is 5292000 frames, so the file has 21168044 bytes.
    EXPECT_EQ(fs::file_size(dir.file("out.wav")), 44u + 4u * 44100 * 120);
}

TEST(Modrender, plays_what_the_callback_path_plays) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("song.mod", mod_build(busy_song()));
    // 66150 is 64 buffers of 1024 and 614 frames more, so both sides have to stop inside a buffer.
    constexpr std::uint32_t frames = 66150; // 1.5 s: the last buffer is cut
    const process_result r = run({"-s", "1.5", "-o", dir.file("out.wav"), mod});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::int16_t> tool = wav_samples(read_file(dir.file("out.wav")), frames);

    ASSERT_EQ(playback_start(busy_song()), 1);
    const std::vector<std::int16_t> here = playback_render(frames, 1024);
    ASSERT_EQ(tool.size(), here.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints this one message and not two vectors
    // of 132300 samples.
    EXPECT_TRUE(tool == here) << "modrender's output differs from the callback's";
    // Two silent renders would be equal as well. More than 66150 of the 132300 samples must be
    // non-zero, which is over half of them.
    long long loud = 0;
    for (std::int16_t s : here) loud += s != 0;
    EXPECT_GT(loud, frames);
}

TEST(Modrender, dash_writes_the_same_file_to_standard_output) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("song.mod", mod_build(busy_song()));
    const process_result to_file = run({"-s", "0.7", "-o", dir.file("out.wav"), mod});
    const process_result to_stdout = run({"-s", "0.7", "-o", "-", mod});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    // Standard output must hold the WAV and nothing else, as one extra byte of text would break
    // the equality.
    EXPECT_TRUE(to_stdout.out == read_file(dir.file("out.wav")));
    EXPECT_EQ(to_stdout.err, "");
}

// An output that is already open (a pipe, a descriptor the shell opened, appending or not) is
// written into as it is: the same bytes as a file, and what an appended file held stays.
TEST(Modrender, pipes_and_open_descriptors_take_the_wav_as_they_are) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("song.mod", mod_build(busy_song()));
    ASSERT_EQ(run({"-s", "0.7", "-o", dir.file("out.wav"), mod}).status, 0);
    const std::string wav = read_file(dir.file("out.wav"));

    const process_result piped = run({"-s", "0.7", "-o", "/dev/stdout", mod});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == wav) << piped.out.size() << " bytes";

    dir.write("log.txt", std::string("kept\n"));
    struct shell_case {
        const char* redirect;
        std::string file, expected;
    };
    // Appending must keep the five bytes already in log.txt, which opening the path with
    // truncation would lose. Descriptor 3 shows that the rule is not tied to standard output. In
    // the pipe case the shell reports the status of cat, so there the content check is the one
    // that speaks for modrender.
    for (const shell_case& c : {shell_case{"-o /dev/stdout >> log.txt", "log.txt", "kept\n" + wav},
                                shell_case{"-o /dev/fd/3 3> fd.wav", "fd.wav", wav},
                                shell_case{"-o /dev/stdout | cat > cat.wav", "cat.wav", wav}}) {
        SCOPED_TRACE(c.redirect);
        // The argument after the script becomes $0, and quoting it there keeps a program path with
        // spaces in one piece.
        const process_result r = run_process(
            {"sh", "-c", std::string("\"$0\" -s 0.7 song.mod ") + c.redirect, modrender}, {},
            dir.path.string(), 120);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.path / c.file) == c.expected);
    }
    // The five are song.mod, out.wav, log.txt, fd.wav and cat.wav.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 5)
        << "no temporary file beside them";
}

TEST(Modrender, default_output_is_the_modules_name_with_wav) {
    scratch_dir dir("modrender");
    const std::vector<unsigned char> image = mod_build(playback_song());
    struct naming {
        std::string module, output;
    };
    // Only a final ".mod" is replaced; any other name gets ".wav" added. The dot in the folder
    // "v1.2" is therefore not taken for an extension, and "old.wav" becomes "old.wav.wav", which
    // keeps the tool from writing over its own input.
    for (const naming& n : {naming{"song.mod", "song.wav"}, naming{"tune", "tune.wav"},
                            naming{"v1.2/tune", "v1.2/tune.wav"}, naming{"a.b.mod", "a.b.wav"},
                            naming{"old.wav", "old.wav.wav"}}) {
        dir.write(n.module, image);
        const process_result r = run({"-s", "0.1", n.module}, dir.path.string());
        ASSERT_EQ(r.status, 0) << n.module << ": " << r.err;
        EXPECT_TRUE(fs::exists(dir.path / n.output)) << n.module;
        // 0.1 s is 4410 frames, so each file has 17684 bytes.
        EXPECT_EQ(fs::file_size(dir.path / n.output), 44u + 4u * 4410) << n.module;
    }
    // The module named like its output is left alone.
    EXPECT_EQ(read_file(dir.path / "old.wav").size(), image.size());
}

// ---- the trace ----

// Row 1 holds one extra row (EE1), row 3 jumps to position 1 (B01), whose row 0 sets speed 3
// and row 2 speed 0, which freezes the song.
mod_desc flow_song() {
    mod_desc d = playback_song();
    // The orders map position 0 to pattern 0 and position 1 to pattern 1, so the pattern number in
    // a cell below is also the position the trace prints.
    d.song_length = 2;
    d.orders = {0, 1};
    d.cells = {cell(0, 1, 0, 0, -1, 0xE, 0xE1), cell(0, 3, 1, 0, -1, 0xB, 0x01),
               cell(1, 0, 2, 0, -1, 0xF, 0x03), cell(1, 2, 3, 0, -1, 0xF, 0x00)};
    return d;
}

TEST(ModrenderTrace, one_line_per_row_start_at_its_first_frame) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("flow.mod", mod_build(flow_song()));
    // The repeated pass of row 1 gets no line of its own. The row that sets speed 0 is still
    // listed, at 31752, and nothing follows it although the render goes on to frame 44100.
    const process_result r = run({"--trace", "-s", "1", "-o", dir.file("out.wav"), mod});
    ASSERT_EQ(r.status, 0) << r.err;
    // 882 frames a tick, 6 ticks a row; the held row counts 6 more ticks; speed 3 from 1 0.
    EXPECT_EQ(r.out, "0 0 0\n"
                     "5292 0 1\n"
                     "15876 0 2\n"
                     "21168 0 3\n"
                     "26460 1 0\n"
                     "29106 1 1\n"
                     "31752 1 2\n");
}

TEST(ModrenderTrace, rows_starting_past_the_end_are_left_out) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("flow.mod", mod_build(flow_song()));
    // 5292 frames: row 1 would start at the first frame after the end.
    const process_result r = run({"-s", "0.12", "--trace", "-o", dir.file("out.wav"), mod});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 0 0\n");
}

TEST(ModrenderTrace, frame_is_where_the_row_is_heard) {
    // Silence until row 5 plays a dry note of constant bytes.
    mod_desc d = playback_song();
    // The bytes are constant and not zero, so the note can be heard from its very first frame. A
    // wave that began at zero would make the onset look late.
    d.samples[13].length = 2048;
    d.samples[13].loop_length = 2048;
    d.samples[13].data.assign(2048, 100);
    // A tick lasts 44100 * 2.5 / 146 = 755.1 frames, cut to 755. The tempo has to hold from the
    // first tick of row 0 for row 5 to start after 30 such ticks, at frame 22650.
    d.cells = {cell(0, 5, 0, 13, 24), cell(0, 0, 1, 0, -1, 0xF, 0x92)}; // tempo 146: 755 frames
    scratch_dir dir("modrender");
    const std::string mod = dir.write("onset.mod", mod_build(d));
    const process_result r = run({"--trace", "-s", "1", "-o", dir.file("out.wav"), mod});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    long long frame = -1;
    int position = -1, row = -1;
    // Stops at the first line for row 5 or when the text runs out. In the second case row keeps
    // another value, which the assertion below catches.
    while (lines >> frame >> position >> row && row != 5) {
    }
    ASSERT_EQ(row, 5);
    EXPECT_EQ(frame, 5LL * 6 * 755);
    const std::vector<std::int16_t> s = wav_samples(read_file(dir.file("out.wav")), 44100);
    // Stays -1 if the file is silent, which cannot equal the traced frame. Dividing the index by 2
    // turns a sample into its frame, so sound on either side counts.
    long long first = -1;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) {
            first = static_cast<long long>(i / 2);
            break;
        }
    EXPECT_EQ(first, frame);
}

// ---- failures ----

TEST(ModrenderErrors, unreadable_files_and_rejected_modules_exit_with_1) {
    scratch_dir dir("modrender");
    mod_desc bad = playback_song();
    // One wrong character in the signature is enough for the loader to refuse the module, while
    // the rest of the image stays well formed.
    bad.signature = "M.K!";
    dir.write("bad.mod", mod_build(bad));
    dir.write("empty.mod", std::vector<unsigned char>{});
    fs::create_directories(dir.path / "folder.mod");
    struct failing {
        std::vector<std::string> args;
        std::string message;
    };
    // The last case has two things wrong, a bad module and an output folder that does not exist.
    // The module's message is expected, so the module must be judged before the output is opened.
    for (const failing& f : {
             failing{{"missing.mod"}, "missing.mod: No such file or directory"},
             failing{{"bad.mod"}, "bad.mod: pt_takemod error: unknown module type!"},
             failing{{"empty.mod"}, "empty.mod: pt_takemod error: unknown module type!"},
             failing{{"folder.mod"}, "folder.mod: Is a directory"},
             failing{{"-o", "no/such/dir/out.wav", "bad.mod"}, "pt_takemod error"},
         }) {
        const process_result r = run(f.args, dir.path.string());
        EXPECT_EQ(r.status, 1) << f.args.back();
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Nothing was written for them.
    for (const char* name : {"missing.wav", "bad.wav", "empty.wav", "folder.wav"})
        EXPECT_FALSE(fs::exists(dir.path / name)) << name;

    dir.write("good.mod", mod_build(playback_song()));
    // Linux lets /dev/full be opened but fails writes to it for lack of space, so this reaches the
    // error path of writing. The missing folder below reaches that of opening, this time with a
    // module that loads.
    const process_result full = run({"-s", "2", "-o", "/dev/full", "good.mod"}, dir.path.string());
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("/dev/full: No space left on device"), std::string::npos) << full.err;

    const process_result r = run({"-o", "no/such/dir/out.wav", "good.mod"}, dir.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/dir/out.wav: No such file or directory"), std::string::npos)
        << r.err;
}

// A module the file holds only in part plays no silence: one line, exit 1, no WAV. The check
// is the loader's, which the demo and the capture share.
TEST(ModrenderErrors, modules_cut_short_are_refused) {
    scratch_dir dir("modrender");
    const std::string song = read_file(std::string(ZARIMO_SOURCE_DIR) + "/data/zari.mod");
    // Makes sure that taking 20000 bytes really shortens the song.
    ASSERT_GT(song.size(), 20000u);
    const std::string whole = std::to_string(song.size());
    dir.write("cut.mod", song.substr(0, 20000));
    // 1084 bytes are the whole header: 20 for the title, 31 * 30 for the samples, 2 for length and
    // restart, 128 for the orders and 4 for the signature. Every size is known from it, yet no
    // pattern or sample data follows. short.mod is the other extreme and lacks a single byte.
    dir.write("header.mod", song.substr(0, 1084));
    dir.write("short.mod", song.substr(0, song.size() - 1));
    struct refused {
        const char* module;
        std::string said;
    };
    for (const refused& c : {
             refused{"cut.mod", "cut.mod: cut short: its header describes " + whole +
                                    " bytes, the file has 20000\n"},
             refused{"header.mod", "header.mod: cut short: its header describes " + whole +
                                       " bytes, the file has 1084\n"},
             refused{"short.mod", "short.mod: cut short: its header describes " + whole +
                                      " bytes, the file has " + std::to_string(song.size() - 1) +
                                      "\n"},
         }) {
        const process_result r = run({"-s", "1", c.module}, dir.path.string());
        EXPECT_EQ(r.status, 1) << c.module;
        // The whole of standard error is compared, so a second line would fail as well.
        EXPECT_EQ(r.err, "modrender: " + c.said);
    }
    // The three are the cut modules themselves. No output name was given, so a WAV would have
    // appeared next to them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3)
        << "no WAV was written";
}

// The largest modules the format describes fit the buffer; bytes after a complete module are
// played past and mentioned once, also where the file is longer than any module could be.
TEST(ModrenderErrors, large_modules_play_and_trailing_bytes_are_mentioned_once) {
    scratch_dir dir("modrender");
    const std::string song = read_file(std::string(ZARIMO_SOURCE_DIR) + "/data/zari.mod");
    // 31 samples of 65535 words and one pattern: 4,065,278 bytes, all of them the module's.
    std::string largest(1084 + 1024 + 31 * 131070, '\0');
    // Each sample has a 30-byte entry from offset 20 on, with its length at bytes 22 and 23 as a
    // big-endian count of words. 0xFFFF is 65535 words, or 131070 bytes.
    for (int s = 0; s < 31; ++s) {
        largest[20 + s * 30 + 22] = '\xFF';
        largest[20 + s * 30 + 23] = '\xFF';
        largest[20 + s * 30 + 25] = 64; // volume
    }
    // The order table after this byte stays zero, so pattern 0 is the only one. With the four
    // channels of "M.K." it takes 64 * 4 * 4 = 1024 bytes.
    largest[950] = 1; // song length
    largest.replace(1080, 4, "M.K.");
    ASSERT_EQ(largest.size(), 4065278u);
    dir.write("largest.mod", largest);
    // The tail is not zero, so the render would differ from the plain song's if these bytes were
    // played.
    dir.write("tail.mod", song + std::string(4000000, '\x55'));
    dir.write("huge.mod", song + std::string(6000000, '\0'));
    struct played {
        const char* module;
        std::string said; // standard error
    };
    // For tail.mod the count is exact. huge.mod goes past the 5112830 bytes the message is based
    // on, so it says "at least" and gives that figure less the song's size, not 6000000.
    for (const played& c : {
             played{"largest.mod", ""},
             played{"tail.mod", "modrender: tail.mod: 4000000 bytes after the module's end are "
                                "ignored\n"},
             played{"huge.mod", "modrender: huge.mod: at least " +
                                    std::to_string(5112830 - song.size()) +
                                    " bytes after the module's end are ignored\n"},
         }) {
        SCOPED_TRACE(c.module);
        const process_result r = run({"-s", "1", "-o", "out.wav", c.module}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.said);
        EXPECT_TRUE(fs::exists(dir.path / "out.wav"));
        // Removed so that the next case cannot pass on the file this one wrote.
        fs::remove(dir.path / "out.wav");
    }
    // The tail is not played: the same sound as the song alone.
    dir.write("song.mod", song);
    ASSERT_EQ(run({"-s", "3", "-o", "a.wav", "song.mod"}, dir.path.string()).status, 0);
    ASSERT_EQ(run({"-s", "3", "-o", "b.wav", "tail.mod"}, dir.path.string()).status, 0);
    EXPECT_EQ(read_file((dir.path / "a.wav").string()), read_file((dir.path / "b.wav").string()));
}

TEST(ModrenderErrors, wrong_command_lines_exit_with_2) {
    scratch_dir dir("modrender");
    dir.write("song.mod", mod_build(playback_song()));
    // The last two are refused because the trace is printed on standard output, where it would mix
    // with the WAV. Naming it /dev/stdout has to be recognised just like the dash.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"-x", "song.mod"},
                                               {"-s", "abc", "song.mod"},
                                               {"-s", "-1", "song.mod"},
                                               {"-s", "1e9", "song.mod"},
                                               {"-s"},
                                               {"song.mod", "song.mod"},
                                               {"--trace", "-o", "-", "song.mod"},
                                               {"--trace", "-o", "/dev/stdout", "song.mod"}}) {
        const process_result r = run(args, dir.path.string());
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("modrender --help"), std::string::npos) << r.err;
    }
    // The RIFF size field has 32 bits: (4294967295 - 36) / 176400 is about 24347.89 s, shown cut
    // to one decimal. 30000 s would need 5292000000 bytes of data.
    const process_result too_long = run({"-s", "30000", "song.mod"}, dir.path.string());
    EXPECT_EQ(too_long.status, 2);
    EXPECT_NE(too_long.err.find("-s 30000: longer than a WAV file can hold (at most 24347.8 "
                                "seconds"),
              std::string::npos)
        << too_long.err;
    EXPECT_FALSE(fs::exists(dir.path / "song.wav"));
}

// The module itself, under its own name or through a link, is never the output.
TEST(ModrenderErrors, output_that_is_the_module_is_refused) {
    scratch_dir dir("modrender");
    const std::vector<unsigned char> image = mod_build(playback_song());
    dir.write("copy.mod", image);
    fs::create_symlink("copy.mod", dir.path / "soft.wav");
    fs::create_hard_link(dir.path / "copy.mod", dir.path / "hard.wav");
    // The four reach the same file by its name, by another spelling, through a symbolic link and
    // through a hard link. Comparing path names cannot find the last, since a hard link is an
    // equal name for the file and does not point to the other.
    for (const char* out : {"copy.mod", "./copy.mod", "soft.wav", "hard.wav"}) {
        const process_result r = run({"-s", "1", "-o", out, "copy.mod"}, dir.path.string());
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(std::string("modrender: ") + out + ": "), std::string::npos) << r.err;
    }
    // The refusal has to come before the output is opened for writing, because truncating any of
    // these names would empty the module.
    EXPECT_EQ(read_file(dir.path / "copy.mod"), std::string(image.begin(), image.end()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3)
        << "nothing but the module and its two links";
}

// A write that fails half-way (here at a file-size limit) leaves the output as it was before:
// absent, or the earlier complete file, and no temporary file beside it.
TEST(ModrenderErrors, failed_write_leaves_no_half_file) {
    scratch_dir dir("modrender");
    dir.write("song.mod", mod_build(playback_song()));
    // The unit of ulimit -f is 512 or 1024 bytes depending on the shell, so the limit is 32 or 64
    // KiB. Either is far below the 352844 bytes of a 2 s file. The text ends in "-o " for the
    // callers to add the output name.
    const std::string limited = "ulimit -f 64; exec '" + modrender + "' -s 2 -o ";
    const process_result fresh =
        run_process({"sh", "-c", limited + "new.wav song.mod"}, {}, dir.path.string(), 120);
    // Passing the limit raises SIGXFSZ, which ends a process by default. A normal exit with 1 and
    // this message requires that the signal does not do so and that the write returns its error.
    EXPECT_EQ(fresh.status, 1);
    EXPECT_NE(fresh.err.find("new.wav: File too large"), std::string::npos) << fresh.err;

    dir.write("old.wav", std::string("an earlier complete file"));
    const process_result over =
        run_process({"sh", "-c", limited + "old.wav song.mod"}, {}, dir.path.string(), 120);
    EXPECT_EQ(over.status, 1);
    // The earlier file can only survive if the new data does not go straight into it.
    EXPECT_EQ(read_file(dir.path / "old.wav"), "an earlier complete file");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before comparing. The list
    // also shows that new.wav is absent.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.wav", "song.mod"}));
}

TEST(Modrender, help_says_how_to_use_it) {
    // Help that was asked for goes to standard output with status 0, unlike a wrong command line,
    // which reports on standard error with 2.
    const process_result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* text : {"Usage: modrender [-s SECONDS] [-o OUT.wav] [--trace] FILE.mod",
                             "default 120", "'-' writes the WAV to standard output", ".wav",
                             "FRAME POSITION ROW", "exit status 1", "terminal"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Runs modrender with standard error on a pseudo-terminal and returns what appeared there.
std::string run_with_terminal_stderr(const std::vector<std::string>& args, int& status) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // status is not written on this path, so the caller's initial value has to count as a failure.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(slave.c_str(), O_RDWR);
        const int null_fd = open("/dev/null", O_RDWR);
        // Only standard error becomes the terminal. Standard output goes to /dev/null, so what the
        // master side reads came from standard error.
        dup2(fd, 2);
        dup2(null_fd, 1);
        // execv takes pointers to non-const char but does not change the strings, so the casts
        // only satisfy its signature. The array must end in a null pointer.
        std::vector<char*> argv{const_cast<char*>(modrender.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves without flushing stdio buffers copied from
        // the parent, which would print their content twice.
        _exit(127);
    }
    // Nothing is read until the child has ended, so its output must fit the terminal's buffer. A
    // child that filled it would block on its write, and this wait would not return.
    waitpid(pid, &status, 0);
    std::string seen;
    // With the child gone, the loop drains what is buffered. Non-blocking mode makes the read
    // after the last byte fail instead of wait, and that ends the loop.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<std::size_t>(n));
    close(master);
    return seen;
}

TEST(Modrender, shows_progress_when_standard_error_is_a_terminal) {
    scratch_dir dir("modrender");
    const std::string mod = dir.write("song.mod", mod_build(playback_song()));
    // If the terminal or the fork is not to be had, -1 can remain here, and WIFEXITED is false for
    // it on Linux.
    int status = -1;
    const std::string seen =
        run_with_terminal_stderr({"-s", "3", "-o", dir.file("out.wav"), mod}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Checks the final state of the progress line, where the time done has reached the full
    // length. The intermediate steps depend on speed and are not fixed.
    EXPECT_NE(seen.find("3.0 of 3.0 s"), std::string::npos) << seen;
}

} // namespace
