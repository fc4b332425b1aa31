// zarimo: plays its module and draws the scenes in step with it.

#include <SDL.h>

#include <cstdio>

#include "gfx/images.h"
#include "player/module.h"
#include "player/music.h"
#include "shell/frame.h"

namespace {

constexpr std::size_t module_capacity = 4000000;
unsigned char module_buffer[module_capacity];

int fail(const char* message, const char* detail = nullptr) {
    SDL_Quit();
    std::fputs(message, stderr);
    if (detail) {
        std::fputs(detail, stderr);
        std::fputc('\n', stderr);
    }
    return 1;
}

bool wants_to_stop(const SDL_Event& event) {
    return event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_QUIT;
}

} // namespace

int main(int, char**) {
    timeline_state state;
    bool done = false;

    // The result is not looked at: it also fails when only the sound driver is missing,
    // and that case must reach music_open.
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    if (!SDL_SetVideoMode(640, 480, 32, SDL_OPENGL | SDL_DOUBLEBUF | SDL_FULLSCREEN))
        return fail("Video failure\n");
    SDL_ShowCursor(SDL_DISABLE);
    SDL_WM_SetCaption("Dr.Mbozi goes Zarimo", nullptr);

    if (!music_open(44100, 1024)) return fail("QVB failure\n");

    std::FILE* file = std::fopen("data/zari.mod", "rb");
    if (!file) return fail("Mod not found\n");
    // A shorter file leaves the rest of the buffer zero; a longer one is cut.
    (void)std::fread(module_buffer, 1, module_capacity, file);
    std::fclose(file);

    if (!music_take_module(module_buffer, module_capacity))
        return fail(pt_error ? pt_error : "", "");
    if (!load_pictures() || !load_font()) return fail("Picture not found: ", load_failed_path);

    music_start(1);
    // Spin until the first row plays: before it the position is negative, huge as unsigned.
    while (static_cast<unsigned>(music_songpos()) > 200) {
    }
    const Uint32 start_ticks = SDL_GetTicks();

    SDL_Event event;
    while (!done) {
        const Uint32 elapsed = SDL_GetTicks() - start_ticks;
        const float t =
            static_cast<float>(static_cast<double>(static_cast<float>(elapsed)) * 0.001);
        if (frame_draw(t, state)) done = true;
        SDL_GL_SwapBuffers();
        while (SDL_PollEvent(&event) > 0) {
            if (wants_to_stop(event)) done = true;
        }
    }

    music_stop();
    SDL_Quit();
    return 0;
}
