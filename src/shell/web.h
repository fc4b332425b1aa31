#pragma once

// The browser's side of the run (Emscripten builds only): the page starts a run on a click,
// each animation frame runs one step, and the page hears of the position, the clock and the end.

// Called once start-up has opened the sound output and loaded module and textures; tells the
// page it may offer to start. prepare_again readies a later run (opens the sound output and
// takes the module again): 0, or an exit status after its message.
void web_ready(int (*prepare_again)());
