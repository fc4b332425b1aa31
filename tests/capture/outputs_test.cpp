// zarimo-capture's outputs at the edges: names ffmpeg would misread, folders with old frames,
// signals, pictures it cannot use, songs that never end, frames too large, and the sound against
// the picture.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_process.h"
#include "common/mod_builder.h"
#include "common/png.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample bytes of a WAV file capture wrote (its header is 44 bytes).
std::string wav_data(const std::string& path) {
    const std::string bytes = read_file(path);
    return bytes.size() >= 44 ? bytes.substr(44) : std::string();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// "codec_type|duration" of each stream.
std::vector<std::string> streams(const std::string& mp4) {
    return lines(run_process({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_type,duration", "-of", "compact=p=0:nk=1", mp4})
                     .out);
}

// A name that is a file for everyone but ffmpeg, which would read it as a protocol ("clip:",
// "12:", "file:") or an option, or a name as long as a folder takes; relative, as a user types it,
// so the run is in the scratch folder with links to the data.
TEST(CaptureNames, every_name_ffmpeg_would_misread_is_written_as_a_file) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // The longest name a folder takes leaves no room for a suffix on the encoder's files.
    const std::string longest = std::string(251, 'x') + ".mp4";
    struct {
        std::string given;
        std::string file;
    } const cases[] = {
        {"clip:1.mp4", "clip:1.mp4"}, {"12:30.mp4", "12:30.mp4"}, {"./-dash.mp4", "-dash.mp4"},
        {"file:y.mp4", "file:y.mp4"}, {longest, longest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        scratch_dir dir("capture");
        link_data(dir);
        const process_result r = capture_in(
            dir.path.string(), {"--fps", "10", "--from", "420", "--to", "420", "-o", c.given});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = {c.file, "data"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path), expected);
        const std::vector<std::string> kinds = streams(dir.file(c.file));
        ASSERT_EQ(kinds.size(), 2u) << dir.file(c.file);
        EXPECT_TRUE(kinds[0].starts_with("video|")) << kinds[0];
        EXPECT_TRUE(kinds[1].starts_with("audio|")) << kinds[1];
    }
}

// Names that would write over a file the demo reads, or that read as options, are refused in
// one line (status 2), and the files stay as they were. The data are copies in a scratch folder,
// so that a faulty run could only spoil those.
TEST(CaptureNames, inputs_and_names_that_read_as_options_are_refused) {
    scratch_dir dir("capture");
    link_data(dir, {}, true);
    const std::vector<std::string> before = names_in(dir.path / "data");
    const std::string song = read_file(dir.file("data/zari.mod"));
    const std::vector<std::vector<std::string>> cases = {
        {"--wav", "data/zari.mod"},
        {"--wav", "./data/../data/zari.mod"},
        {"--wav", dir.file("data/zari.mod")},
        {"-o", "data/fontsor2smuut.jpg"},
        {"--at", "5", "--png", "data/lionmbo.jpg"},
        {"-o", "-dash.mp4"},
        {"--wav", "-"},
        {"--frames", "-f"},
    };
    for (const auto& args : cases) {
        const std::string& name = args[args.size() - 1];
        SCOPED_TRACE(name);
        const process_result r = capture_in(dir.path.string(), args);
        EXPECT_EQ(r.status, 2);
        // The line, and for an option-like name the hint to --help.
        const std::vector<std::string> said = lines(r.err);
        ASSERT_EQ(said.size(), name[0] == '-' ? 2u : 1u) << r.err;
        EXPECT_TRUE(contains(said[0], name)) << said[0];
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"data"});
        EXPECT_EQ(names_in(dir.path / "data"), before);
    }
    EXPECT_EQ(read_file(dir.file("data/zari.mod")), song);
}

// ffmpeg gets its pipe, /dev/null and its message file, and none of the files capture has
// open: a stand-in that lists its descriptors before it becomes the real ffmpeg.
TEST(CaptureNames, ffmpeg_inherits_none_of_the_open_outputs) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const process_result where = run_process({"/bin/sh", "-c", "command -v ffmpeg"});
    ASSERT_EQ(where.status, 0);
    const std::string real = lines(where.out).at(0);
    scratch_dir bin("capture-bin"), dir("capture");
    const std::string log = bin.file("descriptors");
    const std::string stand_in = bin.write("ffmpeg", "#!/bin/sh\n"
                                                     "for fd in /proc/$$/fd/*; do\n"
                                                     "  readlink \"$fd\" >> " +
                                                         log + "\ndone\necho run >> " + log +
                                                         "\nexec " + real + " \"$@\"\n");
    ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
    const process_result r =
        capture_in(ZARIMO_SOURCE_DIR,
                   {"--fps", "10", "--from", "420", "--to", "420", "-o", dir.file("x.mp4"), "--wav",
                    dir.file("x.wav")},
                   {}, {"PATH=" + bin.path.string() + ":" + std::getenv("PATH")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> seen = lines(read_file(log));
    // At least the probe, the encoder and the muxer (with --jobs, each process probes too).
    EXPECT_GE(std::count(seen.begin(), seen.end(), "run"), 3) << read_file(log);
    for (const std::string& target : seen)
        EXPECT_FALSE(contains(target, dir.path.string())) << target;
}

// Outputs that cannot be replaced by a rename are written into: the sound to a pipe (standard
// output), the MP4 to a pipe and to a file with a second name (a hard link), which keeps it.
TEST(CaptureOutputs, pipes_and_files_with_other_names_are_written_into) {
    scratch_dir dir("capture");
    const std::vector<std::string> run = {"--fps", "10", "--from", "420", "--to", "420"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), run.begin(), run.end());
        return capture(more);
    };
    const process_result file = with({"--wav", dir.file("x.wav")});
    const process_result piped = with({"--wav", "/dev/stdout"});
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == read_file(dir.file("x.wav"))) << piped.out.size() << " bytes";
    if (!have_ffmpeg()) return;
    const process_result video = with({"-o", "/dev/stdout"});
    ASSERT_EQ(video.status, 0) << video.err;
    const std::string copy = dir.write("piped.mp4", video.out);
    EXPECT_EQ(streams(copy).size(), 2u) << video.out.size() << " bytes";
    const std::string linked = dir.write("linked.mp4", "old"), other = dir.file("other.mp4");
    ASSERT_EQ(link(linked.c_str(), other.c_str()), 0);
    const process_result in_place = with({"-o", linked});
    ASSERT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_TRUE(fs::equivalent(linked, other));
    EXPECT_EQ(streams(other).size(), 2u) << fs::file_size(other) << " bytes";
    EXPECT_EQ(names_in(dir.path),
              (std::vector<std::string>{"linked.mp4", "other.mp4", "piped.mp4", "x.wav"}));
}

// A run writes what it was asked for and nothing else: a --wav run (with the processes of
// --jobs or without) draws no video into the default zarimo.mp4 or frames/, and a process of
// --jobs given no video and no frames is refused instead of writing the defaults.
TEST(CaptureOutputs, a_run_writes_only_the_outputs_it_was_asked_for) {
    struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> names; // in the folder afterwards
    } const cases[] = {
        {{"--wav", "x.wav"}, 0, {"data", "x.wav", "zarimo.mp4"}},
        {{"--wav", "x.wav", "--jobs", "2"}, 0, {"data", "x.wav", "zarimo.mp4"}},
        {{"--wav", "x.wav", "--jobs", "1"}, 0, {"data", "x.wav", "zarimo.mp4"}},
        {{"--chunk", "0:2:0:3"}, 2, {"data", "zarimo.mp4"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        scratch_dir dir("capture");
        link_data(dir);
        const std::string earlier = dir.write("zarimo.mp4", "an earlier, longer video");
        std::vector<std::string> args = {"--fps", "10", "--from", "420", "--to", "420"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const process_result r = capture_in(dir.path.string(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(names_in(dir.path), c.names);
        EXPECT_TRUE(read_file(earlier) == "an earlier, longer video") << "zarimo.mp4 replaced";
    }
}

// The refusal counts the earlier frames and claims none of them for this run, which wrote none.
// A writable MP4 in a folder that takes no new file is written in place, as the WAV is: the
// encoder's files go to the temporary folder and nothing is left there or beside the MP4. A new
// file there is refused before the first frame, naming the folder. Root stands as another user,
// for whom the folder is read-only.
TEST(CaptureOutputs, a_writable_file_in_a_folder_that_takes_no_new_file_is_written_in_place) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const bool root = geteuid() == 0;
    if (root && run_process({"setpriv", "--version"}).status != 0) GTEST_SKIP() << "no setpriv";
    scratch_dir dir("capture");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string shut = dir.file("shut"), temp = dir.file("temp");
    const std::string mp4 = dir.write("shut/open.mp4", "old"), wav = dir.write("shut/open.wav", "");
    fs::create_directories(temp);
    for (const std::string& path : {mp4, wav, temp}) ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    struct {
        std::vector<std::string> args;
        std::string refused; // the message, or empty when the run writes the MP4
    } const cases[] = {
        {{"-o", mp4}, ""},
        {{"-o", mp4, "--jobs", "1"}, ""},
        {{"-o", mp4, "--wav", wav}, ""},
        {{"-o", shut + "/new.mp4"},
         "zarimo-capture: " + shut + "/new.mp4: Permission denied (no file can be made in the " +
             "folder " + shut + ")"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {CAPTURE_BINARY, "--fps", "10", "--from",
                                         "420",          "--to",  "420"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (root)
            args.insert(args.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const process_result r = run_process(args, {"TMPDIR=" + temp}, ZARIMO_SOURCE_DIR, 540);
        if (c.refused.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(streams(mp4).size(), 2u) << fs::file_size(mp4) << " bytes";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(messages(r), std::vector<std::string>{c.refused});
        }
        EXPECT_EQ(names_in(shut), (std::vector<std::string>{"open.mp4", "open.wav"}));
        EXPECT_TRUE(names_in(temp).empty());
    }
    EXPECT_TRUE(read_file(wav).starts_with("RIFF"));
}

// Started with standard descriptors closed, capture's progress bar and report go nowhere
// instead of into the WAV, which would otherwise take descriptor 2: the WAV is the same as one
// written with them open, in one process and with the processes of --jobs.
TEST(CaptureOutputs, closed_standard_descriptors_take_no_output) {
    scratch_dir dir("capture");
    const std::vector<std::string> run = {"--fps", "10", "--from", "420", "--to", "420", "--wav"};
    std::vector<std::string> open = run;
    open.insert(open.end(), {dir.file("open.wav"), "--jobs", "1"});
    const process_result reference = capture(open);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string sound = read_file(dir.file("open.wav"));
    const std::string frames = dir.file("frames");
    const std::vector<std::string> modes[] = {{"--jobs", "1"}, {"--jobs", "2", "--frames", frames}};
    for (const auto& mode : modes)
        for (const char* closing : {"2>&-", "2>&- >&-", "<&- >&- 2>&-"}) {
            SCOPED_TRACE(mode[1] + " jobs, " + closing);
            fs::remove_all(frames);
            std::vector<std::string> args = {
                "sh", "-c", std::string("exec \"$0\" \"$@\" ") + closing, CAPTURE_BINARY};
            args.insert(args.end(), run.begin(), run.end());
            args.push_back(dir.file("closed.wav"));
            args.insert(args.end(), mode.begin(), mode.end());
            const process_result r = run_process(args, {}, ZARIMO_SOURCE_DIR, 540);
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string written = read_file(dir.file("closed.wav"));
            EXPECT_TRUE(written == sound) << written.size() << " bytes, not " << sound.size();
        }
}

TEST(CaptureFrames, a_folder_with_frames_of_an_earlier_run_is_refused) {
    struct {
        std::vector<std::string> old;
        std::string says; // after the folder's name
    } const cases[] = {
        {{"frame-000154.png"},
         " holds 1 frame of an earlier run (frame-NNNNNN.png); remove it or name another folder"},
        {{"frame-000000.png", "frame-000001.png"},
         " holds 2 frames of an earlier run (frame-NNNNNN.png); remove them or name another "
         "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old.size());
        scratch_dir dir("capture");
        const std::string frames = dir.file("frames");
        for (const std::string& name : c.old) dir.write("frames/" + name, "an earlier frame");
        dir.write("frames/notes.txt", "kept");
        std::vector<std::string> before = c.old;
        before.push_back("notes.txt");
        const process_result r =
            capture({"--fps", "10", "--from", "420", "--to", "420", "--frames", frames});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(messages(r), std::vector<std::string>{"zarimo-capture: " + frames + c.says});
        EXPECT_EQ(names_in(frames), before);
        for (const std::string& name : c.old)
            EXPECT_EQ(read_file(dir.file("frames/" + name)), "an earlier frame");
        // Other files do not stand in the way.
        for (const std::string& name : c.old) fs::remove(dir.file("frames/" + name));
        const process_result again =
            capture({"--fps", "10", "--from", "420", "--to", "420", "--frames", frames});
        EXPECT_EQ(again.status, 0) << again.err;
    }
}

// A frame that cannot grow past a file-size limit ends the run: the line names the file, the
// reason, and how many of this run's frames are left, and where.
TEST(CaptureFrames, a_failed_run_says_how_many_frames_it_left_and_where) {
    scratch_dir dir("capture");
    const std::string frames = dir.file("frames");
    // The opening's frames fit in 200 kB, the title's do not.
    const process_result r =
        capture({"--fps", "10", "--to", "140", "--frames", frames, "--wav", dir.file("x.wav")},
                "ulimit -f 400");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 1u) << r.err;
    const std::vector<std::string> left = names_in(frames);
    ASSERT_FALSE(left.empty());
    EXPECT_TRUE(contains(said[0], "File too large")) << said[0];
    EXPECT_TRUE(contains(said[0], "frame-")) << said[0];
    EXPECT_TRUE(contains(said[0], "; " + std::to_string(left.size()) +
                                      " frames of this run are in " + frames + "/"))
        << said[0];
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"frames"});
}

// INT, TERM and HUP each stop a run once it writes: every output but the frames already
// written is gone, one line says which signal and where the frames are, and the status is
// 128 + the signal.
TEST(CaptureStop, each_stop_signal_removes_the_outputs_and_says_so) {
    struct {
        const char* name;
        int number;
        const char* words;
    } const cases[] = {{"INT", 2, "SIGINT (interrupt)"},
                       {"TERM", 15, "SIGTERM (terminate)"},
                       {"HUP", 1, "SIGHUP (hang-up)"}};
    const bool mp4 = have_ffmpeg();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("capture");
        const std::string frames = dir.file("frames");
        std::vector<std::string> args = {"--fps", "10",       "--from", "420",   "--to",
                                         "1549",  "--frames", frames,   "--wav", dir.file("x.wav")};
        if (mp4) args.insert(args.end(), {"-o", dir.file("x.mp4")});
        // Once the third frame is there, the outputs are open and the handlers in place.
        const process_result r = capture(
            args, "( until [ -e " + frames + "/frame-000002.png ]; do sleep 0.05; done; kill -s " +
                      c.name + " $$ ) & true");
        EXPECT_EQ(r.status, 128 + c.number);
        const std::vector<std::string> said = messages(r);
        ASSERT_EQ(said.size(), 1u) << r.err;
        const std::vector<std::string> left = names_in(frames);
        EXPECT_EQ(said[0], "zarimo-capture: stopped by " + std::string(c.words) + "; " +
                               std::to_string(left.size()) + " frames of this run are in " +
                               frames + "/");
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"frames"});
    }
}

// A song that never gets past --to: one that loops (a single pattern, played again and again)
// and one that stops (F00 on its second row). Each meets --limit in song time and fails
// in one line, with no output left.
TEST(CaptureSong, a_song_that_never_ends_meets_the_limit) {
    mod_desc loops;
    mod_desc stops;
    stops.cells.push_back({.pattern = 0, .row = 1, .channel = 0, .command = 0xF, .param = 0});
    struct {
        const char* name;
        const mod_desc& module;
        std::vector<std::string> args;
        std::string says;
    } const cases[] = {
        {"loops", loops, {"--wav", "x.wav"}, "has not reached position 1550 after 0:05"},
        {"stops",
         stops,
         {"--wav", "x.wav"},
         "has not reached position 1550 after 0:05 of song time (at 1)"},
        {"loops, one frame",
         loops,
         {"--at", "1500", "--png", "x.png"},
         "has not reached position 1500 after 0:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("capture");
        link_data(dir, {"zari.mod"});
        const std::vector<unsigned char> image = mod_build(c.module);
        dir.write("data/zari.mod", std::string(image.begin(), image.end()));
        std::vector<std::string> args = {"--fps", "10", "--size", "16x16", "--limit", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const process_result r = capture_in(dir.path.string(), args, {}, {}, 120);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> said = messages(r);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_TRUE(contains(said[0], c.says)) << said[0];
        EXPECT_TRUE(contains(said[0], "stops or loops for ever")) << said[0];
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"data"});
    }
}

// A song cut short is refused before a frame is drawn, by the loader the demo shares.
TEST(CaptureInputs, a_module_cut_short_is_refused) {
    const std::string song = read_file(std::string(ZARIMO_SOURCE_DIR) + "/data/zari.mod");
    scratch_dir dir("capture");
    link_data(dir, {"zari.mod"});
    const std::size_t kept = song.size() * 3 / 4;
    dir.write("data/zari.mod", song.substr(0, kept));
    const process_result r = capture_in(dir.path.string(), {"--wav", "x.wav"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_TRUE(contains(said[0], "data/zari.mod: cut short: its header describes " +
                                      std::to_string(song.size()) + " bytes, the file has " +
                                      std::to_string(kept)))
        << said[0];
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"data"});
}

// A picture the demo cannot use stops the run in one line with the file and the loader's own
// reason, in one process and through the processes of --jobs.
TEST(CaptureInputs, a_picture_that_cannot_be_used_is_named_with_the_reason) {
    std::string huge = read_file(std::string(ZARIMO_SOURCE_DIR) + "/data/jagmbo.jpg");
    // Its header (the SOF0 segment) says 20000 x 20000.
    const std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge.replace(sof + 5, 4, "\x4E\x20\x4E\x20");
    const std::string broken = "\xC4\x5F no picture";
    const std::vector<std::string> one = {"--at", "420", "--png", "x.png"};
    struct {
        const char* name;
        std::string bytes; // empty: no file
        std::vector<std::string> args;
        std::string says; // after "data/jagmbo.jpg: "
    } const cases[] = {
        {"missing", "", one, "No such file or directory"},
        {"not a JPEG", broken, one, "Not a JPEG file: starts with 0xc4 0x5f"},
        {"too large", huge, one, "20000 x 20000 pixels, larger than the"},
        {"not a JPEG, --jobs",
         broken,
         {"--from", "420", "--to", "420", "--jobs", "2", "--frames", "fr"},
         "Not a JPEG file: starts with 0xc4 0x5f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("capture");
        link_data(dir, {"jagmbo.jpg"});
        if (!c.bytes.empty()) dir.write("data/jagmbo.jpg", c.bytes);
        std::vector<std::string> args = {"--fps", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const process_result r = capture_in(dir.path.string(), args);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> said = messages(r);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_TRUE(said[0].starts_with("zarimo-capture: data/jagmbo.jpg: " + c.says)) << said[0];
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"data"});
    }
}

// Frames the encoder cannot take are refused before anything is drawn, in one line.
TEST(CaptureLimits, a_frame_larger_than_the_encoder_takes_is_refused_at_once) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    scratch_dir dir("capture");
    const process_result r = capture({"--size", "16384x16384", "-o", dir.file("x.mp4")});
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_TRUE(contains(said[0], "16384x16384 is larger than the MP4 encoder takes")) << said[0];
    EXPECT_TRUE(names_in(dir.path).empty());
}

// Without --samples, a size where 2 would render more than the renderer holds takes 1: the run
// goes on (here to find no frame past the demo's end) instead of refusing a --samples 2 that
// nobody asked for.
TEST(CaptureLimits, the_default_samples_shrink_to_what_the_renderer_holds) {
    scratch_dir dir("capture");
    const process_result r = capture({"--fps", "10", "--size", "16384x12288", "--from", "1600",
                                      "--to", "1700", "--wav", dir.file("x.wav")});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> said = messages(r);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_TRUE(contains(said[0], "no frame reached position 1600")) << said[0];
}

// Under an address-space limit, frames that cannot fit are refused in one line before the
// first is drawn, with or without --samples. Sanitizers reserve more address space than any
// such limit allows: the test command runs this from the release tree too.
TEST(CaptureLimits, frames_larger_than_the_memory_limit_are_refused_in_one_line) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer no address-space limit can be set";
#endif
    for (const std::vector<std::string>& samples :
         {std::vector<std::string>{"--samples", "1"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(samples.empty() ? "default samples" : "--samples 1");
        scratch_dir dir("capture");
        std::vector<std::string> args = {"--size", "16384x12288", "--wav", dir.file("x.wav")};
        args.insert(args.end(), samples.begin(), samples.end());
        // Two renderer threads keep the program's own share of the limit small.
        const process_result r =
            capture_in(ZARIMO_SOURCE_DIR, args, "ulimit -v 4000000", {"LP_NUM_THREADS=2"});
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> said = messages(r);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_TRUE(contains(said[0], "frames of 16384 x 12288 need about")) << said[0];
        EXPECT_TRUE(contains(said[0], "the limit (ulimit -v) is 4.1 GB")) << said[0];
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

// The sound of a --from/--to run is the same stretch of a run from the start, to the sample,
// and the MP4's sound lasts as long as its picture.
TEST(CaptureSound, a_stretch_sounds_as_in_the_whole_run_and_lasts_as_its_video) {
    scratch_dir dir("capture");
    const std::vector<std::string> common = {"--fps", "30", "--size", "16x16", "--to", "300"};
    std::vector<std::string> whole = common, part = common;
    whole.insert(whole.end(), {"--wav", dir.file("whole.wav")});
    part.insert(part.end(), {"--from", "200", "--wav", dir.file("part.wav")});
    const bool mp4 = have_ffmpeg();
    if (mp4) part.insert(part.end(), {"-o", dir.file("part.mp4")});
    const process_result a = capture(whole), b = capture(part);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string all = wav_data(dir.file("whole.wav")), tail = wav_data(dir.file("part.wav"));
    ASSERT_GT(tail.size(), 0u);
    // Positions 200 to 300 are well under half of 0 to 300.
    ASSERT_LT(tail.size(), all.size() / 2);
    EXPECT_TRUE(all.ends_with(tail)) << "the stretch's sound is not the whole run's end";
    if (!mp4) return;
    double video = -1, audio = -1;
    for (const std::string& s : streams(dir.file("part.mp4"))) {
        if (s.starts_with("video|")) video = std::atof(s.c_str() + 6);
        if (s.starts_with("audio|")) audio = std::atof(s.c_str() + 6);
    }
    ASSERT_GT(video, 0.0);
    // One frame, and an AAC frame of 1024 samples either way.
    EXPECT_NEAR(audio, video, 1.0 / 30 + 1024.0 / 44100) << "audio " << audio << " s";
    EXPECT_NEAR(static_cast<double>(tail.size()) / 4 / 44100, video, 1.0 / 30);
}

// The default smoothing: none up to 640 x 480; above, 4 samples a pixel, or 2 x 2 pixels with
// --msaa 0. The frame rendered by default equals the one with the rule's options and differs
// from the one without smoothing (or with it, at 640 x 480).
TEST(CaptureFrame, default_smoothing_is_none_up_to_640x480_and_multisampling_above) {
    using options = std::vector<std::string>;
    struct {
        const char* size;
        options given, rule, other;
    } const cases[] = {
        {"1280x960", {}, {"--msaa", "4"}, {"--samples", "1"}},
        {"1280x960", {"--msaa", "0"}, {"--samples", "2"}, {"--samples", "1"}},
        {"640x480", {}, {"--samples", "1"}, {"--samples", "2"}},
    };
    scratch_dir dir("capture");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + (c.given.empty() ? "" : " " + c.given[0]));
        std::vector<png_pixels> images(3);
        const options* const extra[] = {&c.given, &c.rule, &c.other};
        for (int i = 0; i < 3; ++i) {
            const std::string out = dir.file(std::to_string(i) + ".png");
            options args = {"--fps", "20", "--size", c.size, "--at", "420", "--png", out};
            args.insert(args.end(), extra[i]->begin(), extra[i]->end());
            const process_result r = capture(args);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(read_png(out.c_str(), &images[i]), 1);
        }
        EXPECT_TRUE(images[0].data == images[1].data) << "default is not " << c.rule[0];
        EXPECT_FALSE(images[0].data == images[2].data) << "default is " << c.other[0];
    }
}

} // namespace
