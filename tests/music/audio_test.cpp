// The SDL sound-output binding, on SDL's dummy and on a driver that does not exist.

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "audio/audio_driver.h"
#include "mixer/mixer.h"
#include "playback.h"
#include "player/music_clock.h"
#include "player/replayer.h"

namespace {

// Opens the SDL output and watches what that does to state shared across the program: the hook
// table, the voice operations, the mixer bus, the device status and the song position. The fixture
// names a driver and starts SDL before music_open, and shuts SDL down afterwards. The playback
// test then loads a module, starts and stops in that order, while SDL's thread moves the song
// position that the test thread polls. The latency table needs no device and calls
// audio_output_latency directly.
bool ops_bound() {
    return pt_ops.set_channels == mix_voice_ops.set_channels &&
           pt_ops.set_master_volume == mix_voice_ops.set_master_volume &&
           pt_ops.set_position == mix_voice_ops.set_position &&
           pt_ops.set_pan == mix_voice_ops.set_pan &&
           pt_ops.set_volume == mix_voice_ops.set_volume &&
           pt_ops.set_period == mix_voice_ops.set_period &&
           pt_ops.set_sample == mix_voice_ops.set_sample &&
           pt_ops.select_voice == mix_voice_ops.select_voice &&
           pt_ops.define_sample == mix_voice_ops.define_sample;
}

// Not the opposite of ops_bound: with a table bound in part, ops_bound is false and this is true.
// A failed open has to leave this one false, so a single stray pointer is enough to fail the
// check.
bool any_op_bound() {
    return pt_ops.set_channels == mix_voice_ops.set_channels ||
           pt_ops.set_master_volume == mix_voice_ops.set_master_volume ||
           pt_ops.set_position == mix_voice_ops.set_position ||
           pt_ops.set_pan == mix_voice_ops.set_pan ||
           pt_ops.set_volume == mix_voice_ops.set_volume ||
           pt_ops.set_period == mix_voice_ops.set_period ||
           pt_ops.set_sample == mix_voice_ops.set_sample ||
           pt_ops.select_voice == mix_voice_ops.select_voice ||
           pt_ops.define_sample == mix_voice_ops.define_sample;
}

class SdlOutput : public testing::Test {
  protected:
    // The variable must be set before SDL_Init, which reads it when it starts the audio subsystem.
    // The last argument of setenv replaces a value inherited from the environment.
    void use_driver(const char* name) {
        setenv("SDL_AUDIODRIVER", name, 1);
        SDL_Init(SDL_INIT_AUDIO);
    }
    // Runs after a failed ASSERT too, so the next test starts SDL afresh with its own driver name.
    void TearDown() override { SDL_Quit(); }
};

// What each of SDL's back ends is taken to hold between the callback and the loudspeaker.
TEST(OutputLatency, by_driver_or_as_asked) {
    struct latency_case {
        const char* driver;
        const char* asked_ms; // ZARIMO_AUDIO_LATENCY_MS, null for unset
        int frames;
    };
    // A number in range overrides the driver's own figure: 100 ms at 44100 is 4410 frames, and "0"
    // counts as a real answer of no latency. "-5" and "5000" are out of range, so alsa falls back
    // to its four buffers of 1024.
    const latency_case cases[] = {
        {"dummy", nullptr, 1024},    {"pulseaudio", nullptr, 1024 + 617},
        {"alsa", nullptr, 4 * 1024}, {"something new", nullptr, 1024},
        {"pulseaudio", "100", 4410}, {"alsa", "0", 0},
        {"alsa", "-5", 4 * 1024},    {"alsa", "5000", 4 * 1024},
    };
    for (const latency_case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + (c.asked_ms ? c.asked_ms : "unset"));
        if (c.asked_ms)
            setenv("ZARIMO_AUDIO_LATENCY_MS", c.asked_ms, 1);
        else
            unsetenv("ZARIMO_AUDIO_LATENCY_MS");
        EXPECT_EQ(audio_output_latency(c.driver, 1024, 44100), c.frames);
    }
    // The environment belongs to the whole process, and a value left here would change the latency
    // that later opens in it compute.
    unsetenv("ZARIMO_AUDIO_LATENCY_MS");
}

TEST_F(SdlOutput, opens_paused_for_signed_16_bit_stereo_at_the_requested_rate) {
    use_driver("dummy");
    ASSERT_EQ(music_open(22050, 1024), 1);
    EXPECT_EQ(audio_spec.freq, 22050);
    EXPECT_EQ(audio_spec.format, AUDIO_S16SYS);
    EXPECT_EQ(audio_spec.channels, 2);
    EXPECT_EQ(audio_spec.samples, 1024);
    EXPECT_EQ(audio_spec.callback, &music_output_callback);
    // The dummy driver plays nothing: one buffer, the callback's own pace, is the latency.
    EXPECT_EQ(music_output_latency, 1024);
    EXPECT_EQ(audio_spec.userdata, nullptr);
    EXPECT_EQ(sdl_audio_driver.rate, 22050);
    EXPECT_STREQ(driver_name, "SDL audio");
    // SDL does not call the callback while the device is paused, so the globals checked here are
    // not changing under the test.
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);

    // Bound: the five hooks, the nine operations; then the mixer built and the master set.
    EXPECT_EQ(music_hooks.close_output, sdl_audio_driver.hooks.close_output);
    EXPECT_EQ(music_hooks.before_close, sdl_audio_driver.hooks.before_close);
    EXPECT_EQ(music_hooks.after_open, sdl_audio_driver.hooks.after_open);
    EXPECT_EQ(music_hooks.spare, sdl_audio_driver.hooks.spare);
    EXPECT_EQ(music_hooks.init_mixer, &mix_init);
    EXPECT_TRUE(ops_bound());
    EXPECT_EQ(mix_rate, 22050);
    EXPECT_EQ(buses[mix_output_bus].frames, 1024);
    EXPECT_EQ(master_volume, 64);

    music_stop();
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_STOPPED);
}

// Exits with 1 and names the first check that fails.
void require(bool ok, const char* what) {
    // _Exit ends the process at once, without exit handlers or static destructors, and its status
    // 1 is what makes the parent's check for 0 fail.
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::_Exit(1);
}

// Runs as the body of the death test and has to end the process itself. Status 0 is reached only
// when every require has passed.
void open_on_a_missing_driver() {
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    SDL_Init(SDL_INIT_AUDIO);
    require(music_open(44100, 1024) == 0, "music_open fails");
    require(std::strcmp(driver_error, "SDL audio error") == 0, "driver_error is set");
    require(std::strcmp(driver_name, "") == 0, "driver_name stays empty");
    require(!music_hooks.close_output && !music_hooks.before_close && !music_hooks.after_open &&
                !music_hooks.spare && !music_hooks.init_mixer,
            "no hook is bound");
    require(!any_op_bound(), "no voice operation is bound");
    require(buses[mix_output_bus].buffer == nullptr, "no hook ran: the mixer is not built");
    // The callback renders nothing without a mixer.
    std::int16_t stream[64];
    // A non-zero pattern tells a buffer left alone from one cleared to silence.
    std::fill(std::begin(stream), std::end(stream), 0x1234);
    music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(stream), sizeof stream);
    for (std::int16_t s : stream) require(s == 0x1234, "the stream is left alone");
    SDL_Quit();
    std::exit(0);
}

// In a process of its own, so that no earlier open has bound anything.
TEST(SdlOutputFailure, failed_open_binds_nothing_and_music_open_fails) {
    // In this style the child runs the test binary again from its start instead of going on from a
    // fork, so the hook and operation tables hold their initial values.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_on_a_missing_driver(), testing::ExitedWithCode(0), "");
}

TEST_F(SdlOutput, plays_the_song_on_sdls_thread_until_stopped) {
    use_driver("dummy");
    ASSERT_EQ(music_open(44100, 1024), 1);
    mod_desc d = playback_song();
    d.samples[1] = playback_saw();
    d.cells = {{0, 0, 0, 1, mod_period(24), 0, 0}};
    const std::vector<unsigned char> image = mod_build(d);
    std::copy(image.begin(), image.end(), playback_image);
    ASSERT_EQ(music_take_module(playback_image, sizeof playback_image), 1);
    EXPECT_EQ(music_songpos(), -37);
    // Paused: nothing plays before music_start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(music_songpos(), -37);

    music_start(1);
    // A row lasts 6 ticks of 882 frames, 0.12 s at 44100, so position 2 is due after about 0.24 s.
    // The deadline only keeps a song that never moves from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (music_songpos() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read once, so that both bounds judge the same value while SDL's thread moves on. Below 64
    // means still within the first pattern.
    const int reached = music_songpos();
    EXPECT_GE(reached, 2);
    EXPECT_LT(reached, 64);

    music_stop();
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_STOPPED);
    const int stopped_at = music_songpos();
    // 300 ms is longer than two rows, so a callback that was still running would show as a changed
    // position.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(music_songpos(), stopped_at);
}

} // namespace
