#pragma once

// The browser's side of the run (Emscripten builds only): the page starts a run on a click,
// each animation frame runs one step, and the page hears of the position, the clock and the end.
//
// Every call between the page (web/page.js, web/sound.js) and the program; the program's are
// exported in web/CMakeLists.txt.
//   page -> program  _zarimo_play(from s)       start a run there (0: the start); 0, or 1 once
//                                               zarimoFailed has said why
//                    _zarimo_seek(s)            move a playing run there; the moment reached (s)
//                    _zarimo_resume_at(frame)   go on after a pause from the frame held
//                    _zarimo_stop()             end the run at the next step
//                    _zarimo_feed()             keep the sound's lead (the page's timer)
//                    _zarimo_set_wide(on)       the presentation from the next frame; 1 if wide
//   program -> page  Module.zarimoReady(length s, "name=s,...", rate, lines, atlas file)
//                      the figures the page needs: the run's length and scenes, the output
//                      rate, and from how many lines on which file holds the large atlas
//                    Module.zarimoStatus(phase, songpos, t ms, sound heard s, large atlas, HD)
//                    Module.zarimoEnded(status)
//                    Module.zarimoFailed(code, detail)  start-up or the run failed, before
//                      main returns or zarimoEnded: code "video", "sound", "data", "module"
//                      or "first-row" (the song never started); detail the line on stderr
//                    Module.zarimoScenes = [[name, first position], ...] (for the benches)
//                    Module.zarimoSound.open() / queue(ptr, frames, first) / seek(frame) /
//                    heard() / stop() (its pause() and resume() are the page's)
//   read by it       Module.zarimoSpeed (test speed), Module.zarimoMultisample

// Before the video mode is set: asks for multisampling where the page found no software
// renderer.
void web_video_attributes();

// Tells the page of a failure (see above): code, and the message and detail (or null) written
// on standard error.
void web_failed(const char* code, const char* message, const char* detail);

// Called once start-up has loaded module and textures: renders the whole run's sound (the
// page's ?speed=N applies) and tells the page it may offer to start.
void web_ready();
