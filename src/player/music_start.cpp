// music_start, the one call of the playback control that reaches the sound device, in a file
// of its own: programs that never start a device (modrender, the tests) then link without SDL,
// whose start-up costs every run milliseconds.

#include <SDL.h>

#include "player/music.h"

void music_start(int) {
    music_publish_start();
    SDL_PauseAudio(0);
}
