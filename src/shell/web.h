#pragma once

// The browser's side of the run (Emscripten builds only): the page starts a run on a click,
// each animation frame runs one step, and the page hears of the position, the clock and the end.
//
// The calls between the page (web/page.js, web/sound.js) and the program:
//   page -> program  _zarimo_play(from s)       start a run there (0: the start); 0 or a status
//                    _zarimo_seek(s)            move a playing run there; the moment reached (s)
//                    _zarimo_resume_at(frame)   go on after a pause from the frame held
//                    _zarimo_stop()             end the run at the next step
//                    _zarimo_feed()             keep the sound's lead (the page's timer)
//   program -> page  Module.zarimoReady(length s, "name=s,...", rate, lines, atlas file)
//                    Module.zarimoStatus(phase, songpos, t ms, sound heard s, large atlas)
//                    Module.zarimoEnded(status)
//                    Module.zarimoSound.open() / queue(ptr, frames, first) / seek(frame) /
//                    heard() / stop() (its pause() and resume() are the page's)
//   read by it       Module.zarimoSpeed (test speed), Module.zarimoMultisample

// Before the video mode is set: asks for multisampling where the page found no software
// renderer.
void web_video_attributes();

// Called once start-up has loaded module and textures: renders the whole run's sound (the
// page's ?speed=N applies) and tells the page it may offer to start.
void web_ready();
