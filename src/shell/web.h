#pragma once

// The browser's side of the run (Emscripten builds only): the page starts a run on a click,
// each animation frame runs one step, and the page hears of the position, the clock and the end.

// Before the video mode is set: asks for multisampling where the page found no software
// renderer.
void web_video_attributes();

// Called once start-up has loaded module and textures: renders the whole run's sound (the
// page's ?speed=N applies) and tells the page it may offer to start.
void web_ready();
