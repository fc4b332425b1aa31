# The sources of each library, for the desktop build and the browser build alike. Files that
# belong to one platform only compile to nothing on the other. Paths are below the root.
set(zarimo_mixer_sources
  src/mixer/mix_check.cpp
  src/mixer/mix_frames.cpp
  src/mixer/mix_frames_avx.cpp    # the schedule again with AVX2 where the build can
  src/mixer/mix_frames_avx512.cpp # and with AVX-512
  src/mixer/mix_plan.cpp
  src/mixer/mix_simd.cpp
  src/mixer/mixer.cpp
  src/mixer/sdfx_delay.cpp
  src/mixer/sdfx_filter.cpp
  src/mixer/sdfx_formant.cpp
  src/mixer/sdfx_unit.cpp
  src/mixer/voice.cpp
  src/mixer/voice_avx2.cpp    # the resampler's eight-frame loop with AVX2 where the build can
  src/mixer/voice_avx512.cpp) # and with AVX-512
# The sound-output binding: it knows the player and the mixer, so it links both.
set(zarimo_audio_sources
  src/audio/audio_driver.cpp  # what every back end shares, and the offline one
  src/audio/audio_sdl.cpp)    # the SDL device
set(zarimo_player_sources
  src/player/effects.cpp
  src/player/module.cpp
  src/player/music.cpp
  src/player/music_clock.cpp
  src/player/music_setup.cpp
  src/player/music_start.cpp # the one SDL call, apart so that renderers link without SDL
  src/player/replayer.cpp)
set(zarimo_gfx_sources
  src/gfx/camera.cpp
  src/gfx/data_path.cpp # where data/ is: the working folder's, else the installed one
  src/gfx/figures.cpp
  src/gfx/gl_web.cpp   # browser only
  src/gfx/images.cpp   # load_jpeg on libjpeg, unless ZARIMO_STB_JPEG
  src/gfx/jpeg_stb.cpp # load_jpeg on stb_image, with ZARIMO_STB_JPEG
  src/gfx/picture.cpp
  src/gfx/props.cpp
  src/gfx/text.cpp
  src/gfx/viewport.cpp)
set(zarimo_shell_sources
  src/shell/advice.cpp  # desktop only: what to do when it cannot start
  src/shell/desktop.cpp # desktop only
  src/shell/frame.cpp
  src/shell/step.cpp
  src/shell/timeline.cpp
  src/shell/version.cpp # the version and the song's checksum
  src/shell/web.cpp) # browser only
set(zarimo_main_source src/shell/main.cpp)
# modrender and the toolkit files it needs, for the desktop's tools and the browser's modrender.
set(zarimo_modrender_source tools/modrender/modrender.cpp)
set(zarimo_sound_tool_sources
  tools/common/output_file.cpp
  tools/common/tool_args.cpp
  tools/common/tool_run.cpp
  tools/common/wav.cpp)

# Prefixes each listed path with dir: zarimo_sources_in(OUT dir LIST...).
function(zarimo_sources_in out dir)
  set(result)
  foreach(f ${ARGN})
    list(APPEND result ${dir}/${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
