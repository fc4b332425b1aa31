// The page: downloads the parts with their progress and checks them against the sizes the
// build wrote into the page, starts the program, and is the player viewers drive (pause, a
// timeline with the scenes, seeks, a link to a moment). A file of its own, so that a server's
// Content-Security-Policy of default-src 'self' runs it (the README names the rest it needs).
// Sections: the page's parts and what tests read; the presentation (4:3 or wide); the large
// font atlas; the canvas; what the viewer reads; the program; the player; input; downloads.
'use strict';
(function () {
  // --- the page's parts and what tests read -------------------------------------------------
  var stage = document.getElementById('stage');
  var overlay = document.getElementById('overlay');
  var message = document.getElementById('message');
  var detail = document.getElementById('detail');
  var canvas = document.getElementById('canvas');
  var playButton = document.getElementById('play');
  var silentButton = document.getElementById('silent');
  var againButton = document.getElementById('again');
  var timeline = document.getElementById('timeline');
  var playedBar = document.getElementById('played');
  var timeText = document.getElementById('time');
  var copyButton = document.getElementById('copylink');
  var params = new URLSearchParams(location.search);
  // Test-only: ?speed=N runs the song N times as fast (what is heard then skips).
  var speed = Math.max(1, Math.min(64, parseInt(params.get('speed') || '1', 10) || 1));
  // A touch screen as the main pointer: no keys, no hover.
  var touch = !!(window.matchMedia && matchMedia('(pointer: coarse)').matches);
  stage.classList.toggle('touch', touch);
  var click = touch ? 'tap' : 'click';
  // loading, ready, playing, paused, ended, nosound (an offer to play silently), failed
  var state = 'loading';
  // A download that brings nothing new for this long is given up.
  var stallMs = 10000;
  var canvasName = canvas.getAttribute('aria-label');

  // What tests read: the run's phase (0 waiting, 1 running, 2 ended), the song position,
  // the t the frame was drawn with (s), the seconds of sound heard since the run's first
  // frame, the page's clock (ms) at the last frame, frames drawn, the exit status, the code of
  // the program's failure, the downloads' progress, the large font atlas's file (none, fetching, written, failed) and
  // whether the last frame drew with it, the run's length and scenes (s), and a hook called
  // after every frame while its picture is still in the canvas.
  var zarimo = window.zarimo = {
    state: state, phase: -1, songpos: -37, t: 0, soundSeconds: 0, pageMs: 0, frames: 0,
    startedMs: 0, status: null, failure: null, onframe: null, errors: [], progress: {},
    backing: [640, 480], fontFile: 'none', fontLarge: false, picturesFile: 'none',
    picturesHd: false, wide: false, wideFile: 'none', length: 0, scenes: [], seeks: 0, seekMs: 0
  };

  // --- the presentation -----------------------------------------------------------------------

  // The wide presentation: ?wide, or the button, whose choice holds for the visit. Its pictures
  // are not in zarimo.data: they are fetched once it is chosen, and it is shown (zarimo.wide)
  // once the program has them.
  var wide = params.has('wide');
  try {
    if (!params.has('wide') && sessionStorage.getItem('zarimo-wide') === '1') wide = true;
  } catch (e) { /* no storage: the address decides */ }
  var shapeButton = document.getElementById('shape');
  // The twelve pictures' names, for the sets the page fetches beside zarimo.data.
  var pictureNames = ['lionmbo', 'jagmbo', 'girambo', 'bufmbo', 'elembo', 'flammbo', 'monkmbo',
                      'crocmbo', 'zebrmbo2', 'mboza', 'puu_small', 'oho_small'];
  // Each picture's file in folder/ beside the page, NAME + suffix + .jpg: their bytes, in order.
  function fetchPictures(folder, suffix) {
    return Promise.all(pictureNames.map(function (name) {
      var file = folder + '/' + name + suffix + '.jpg';
      return fetch(file).then(function (response) {
        if (!response.ok) throw new Error(file + ': ' + response.status);
        return response.arrayBuffer();
      });
    }));
  }
  var wideBuffers = null;
  function fetchWidePictures() {
    if (zarimo.wideFile !== 'none') return;
    zarimo.wideFile = 'fetching';
    fetchPictures('wide', '-wide').then(function (buffers) {
      wideBuffers = buffers;
      zarimo.wideFile = 'fetched';
      showShape();
    }).catch(function () { zarimo.wideFile = 'failed'; });
  }
  // Into the program's data/ once its file system is there; then the program is asked.
  function wideShown() {
    if (!wide || !started) return false;
    if (zarimo.wideFile === 'fetched') {
      Module.FS.mkdirTree('/data');
      wideBuffers.forEach(function (buffer, i) {
        Module.FS.writeFile('/data/' + pictureNames[i] + '-wide.jpg', new Uint8Array(buffer));
      });
      wideBuffers = null;
      zarimo.wideFile = 'written';
    }
    return zarimo.wideFile === 'written';
  }
  function showShape() {
    if (wide) fetchWidePictures();
    var shown = wideShown() && Module._zarimo_set_wide(1) === 1;
    if (started && !shown) Module._zarimo_set_wide(0);
    zarimo.wide = shown;
    stage.classList.toggle('wide', shown);
    shapeButton.setAttribute('aria-pressed', wide ? 'true' : 'false');
    shapeButton.textContent = wide ? '4:3' : 'wide';
    shapeButton.title = wide ? 'the 4:3 picture' : 'widescreen, composed for 16:9';
    if (started) fitCanvas();
  }
  showShape();

  // --- the large font atlas -------------------------------------------------------------------

  // The large font atlas, for pictures of many lines, is not in zarimo.data: it
  // is fetched once the backing store first reaches that size after start-up, beside the run,
  // and written whole into the program's file system, where the next frame takes it up. If it
  // does not come, the demo's own atlas stays.
  // Both come from the program once it is ready.
  var largeFontLines = Infinity;
  var largeFontFile = '';
  var started = false; // the program is ready: its file system is there
  function fetchLargeFont() {
    if (zarimo.fontFile !== 'none') return;
    zarimo.fontFile = 'fetching';
    var name = largeFontFile.replace(/^.*\//, ''); // published beside the page
    fetch(name).then(function (response) {
      if (!response.ok) throw new Error(name + ': ' + response.status);
      return response.arrayBuffer();
    }).then(function (buffer) {
      Module.FS.writeFile('/' + largeFontFile, new Uint8Array(buffer));
      zarimo.fontFile = 'written';
    }).catch(function () { zarimo.fontFile = 'failed'; });
  }
  // The HD pictures likewise, beside the page in hd/, written only once all twelve are in, so
  // that the set changes whole.
  function fetchHdPictures() {
    if (zarimo.picturesFile !== 'none') return;
    zarimo.picturesFile = 'fetching';
    fetchPictures('hd', '').then(function (buffers) {
      Module.FS.mkdirTree('/data/hd');
      buffers.forEach(function (buffer, i) {
        Module.FS.writeFile('/data/hd/' + pictureNames[i] + '.jpg', new Uint8Array(buffer));
      });
      zarimo.picturesFile = 'written';
    }).catch(function () { zarimo.picturesFile = 'failed'; });
  }

  // --- the canvas -----------------------------------------------------------------------------

  // The canvas's backing store is the 4:3 box in device pixels, as sharp as the screen. A
  // software renderer cannot fill that 60 times a second, so there it stops at 600 lines
  // (?size=device, for tests, lifts the cap) and draws without multisampling.
  var softwareLines = 600;
  // One look at WebGL, before the program makes its context: whether there is any, and
  // whether it is a software renderer.
  var webgl = null;
  function probeWebgl() {
    if (webgl) return webgl;
    webgl = {available: false, software: false};
    try {
      var c = document.createElement('canvas');
      var gl = window.WebGLRenderingContext && (c.getContext('webgl') || c.getContext('experimental-webgl'));
      if (gl) {
        var info = gl.getExtension('WEBGL_debug_renderer_info');
        var name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
        webgl = {available: true, software: /swiftshader|llvmpipe|softpipe|software/i.test(name)};
        var lose = gl.getExtension('WEBGL_lose_context');
        if (lose) lose.loseContext();
      }
    } catch (e) {
      webgl = {available: false, software: false};
    }
    return webgl;
  }
  function isSoftware() {
    return probeWebgl().software;
  }
  function fitCanvas() {
    var box = canvas.getBoundingClientRect();
    var lines = Math.max(1, Math.round(box.height * (window.devicePixelRatio || 1)));
    if (params.get('size') !== 'device' && isSoftware()) lines = Math.min(lines, softwareLines);
    // Even, as the program rounds its box.
    var columns = (Math.floor(lines * 4 / 3) + 1) & ~1;
    if (zarimo.wide) {
      var shape = Math.min(16 / 9, Math.max(4 / 3, box.width / Math.max(1, box.height)));
      columns = Math.round(lines * shape / 2) * 2;
    }
    if (canvas.width !== columns || canvas.height !== lines) {
      canvas.width = columns;
      canvas.height = lines;
    }
    zarimo.backing = [columns, lines];
    if (started && lines >= largeFontLines) {
      fetchLargeFont();
      fetchHdPictures();
    }
  }
  window.addEventListener('resize', fitCanvas);
  document.addEventListener('fullscreenchange', fitCanvas);

  // --- what the viewer reads ------------------------------------------------------------------

  function show(text, extra, cls) {
    message.textContent = text;
    detail.textContent = extra || '';
    overlay.className = cls || '';
  }
  function setState(s) {
    state = zarimo.state = s;
    var running = s === 'playing' || s === 'paused';
    stage.classList.toggle('playing', running);
    playButton.hidden = s !== 'ready';
    againButton.hidden = s !== 'ended';
    silentButton.hidden = s !== 'nosound';
    if (!running) hideControls();
  }

  // The one sentence a viewer sees when the page cannot go on; the details go to the console.
  function fail(sentence, why) {
    if (state === 'failed') return;
    zarimo.errors.push(sentence);
    if (why) console.error(String(why));
    if (state === 'playing' || state === 'paused') Module._zarimo_stop();
    setState('failed');
    show(sentence, '', 'failed');
    (downloads || []).forEach(function (d) { if (d.abort) d.abort.abort(); });
  }

  var lastError = ''; // the last line on standard error, for a failure the program did not name
  var noWebGL = 'This browser cannot draw the demo, as WebGL is off or missing: turn on ' +
                'hardware acceleration or try another browser.';
  // What each of the program's failures (Module.zarimoFailed, see shell/web.h) means for a
  // viewer; "first-row" is the sound that never started (see zarimoFailed below).
  var failureSentences = {
    video: noWebGL,
    sound: 'This browser cannot play sound (no Web Audio): try another browser.',
    data: 'zarimo.data lacks a file the demo needs: copy zarimo.data to the server again.',
    module: 'zarimo.data on the server is damaged (its module cannot be read): copy it to the ' +
            'server again.',
    'first-row': 'The sound did not start: reload the page and try again.'
  };
  function unnamedFailure(line) {
    return 'The demo could not start (' + line.trim() + '): reload the page to try again.';
  }
  var cspSentence = 'The web server\'s Content-Security-Policy forbids what the demo needs ' +
                    '(%): allow script-src \'self\' blob: \'wasm-unsafe-eval\' as the README says.';
  document.addEventListener('securitypolicyviolation', function (e) {
    fail(cspSentence.replace('%', e.effectiveDirective + ' ' + (e.blockedURI || 'inline')),
         e.violatedDirective);
  });

  function formatTime(seconds) {
    var s = Math.max(0, Math.floor(seconds));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  // --- the program ----------------------------------------------------------------------------

  window.Module = {
    canvas: canvas,
    // The page, not the demo, decides what keys do (see below); SDL would take them all.
    doNotCaptureKeyboard: true,
    zarimoSpeed: speed,
    print: function (text) { console.log(text); },
    printErr: function (text) {
      // The emulation's notice that it is in use says nothing to a viewer.
      if (/^WARNING: using emscripten GL (immediate mode )?emulation/.test(text)) return;
      lastError = text;
      console.warn(text);
    },
    onAbort: function (what) {
      if (/Content.Security.Policy|unsafe-eval|CSP/i.test(String(what))) {
        fail(cspSentence.replace('%', 'WebAssembly'), what);
      } else {
        fail('The demo stopped on an internal error: reload the page to try again.', what);
      }
    },
    postRun: [function () {
      // main has returned; without its ready call it failed, and zarimoFailed said why.
      if (state === 'loading') fail(unnamedFailure(lastError), lastError);
    }],
    zarimoFailed: function (code, detail) {
      zarimo.failure = code;
      // The audio clock never moved: no sound output works, or the song never started.
      if (code === 'first-row' && !Module.zarimoSound.clockMoved()) {
        noSoundOutput();
        return;
      }
      fail(failureSentences[code] || unnamedFailure(detail), detail);
    },
    // The run is rendered: its length (s), its scenes ("name=s,..."), the output rate, and from
    // how many lines on which file (in the program's data/) holds the large font atlas.
    zarimoReady: function (length, scenes, rate, fontLines, fontFile) {
      started = true;
      Module.zarimoSound.rate = rate;
      largeFontLines = fontLines;
      largeFontFile = fontFile;
      zarimo.length = length;
      zarimo.scenes = scenes.split(',').map(function (item) {
        var pair = item.split('=');
        return {name: pair[0], at: Number(pair[1])};
      });
      document.getElementById('length').textContent = formatTime(length);
      timeline.setAttribute('aria-valuemax', String(Math.round(length)));
      markScenes();
      showShape();
      fitCanvas();
      setState('ready');
      show(click + ' to start', touch ? 'sound on; a tap pauses'
                                      : 'sound on; Space pauses, \u2190 \u2192 move 5 s, F for full screen',
           '');
    },
    zarimoStatus: function (phase, songpos, tMs, soundSeconds, fontLarge, picturesHd) {
      zarimo.phase = phase;
      zarimo.fontLarge = !!fontLarge;
      zarimo.picturesHd = !!picturesHd;
      zarimo.songpos = songpos;
      zarimo.t = tMs / 1000;
      zarimo.soundSeconds = soundSeconds;
      zarimo.pageMs = performance.now();
      if (phase === 1) zarimo.frames++;
      if (phase === 1) showTime(zarimo.t);
      if (zarimo.onframe) zarimo.onframe(zarimo);
    },
    zarimoEnded: function (status) {
      zarimo.status = status;
      if (status !== 0) {
        // zarimoFailed has said why.
        if (state === 'playing' || state === 'paused') fail(unnamedFailure(lastError), lastError);
        return;
      }
      setState('ended');
      show('', '', 'ended');
      canvas.setAttribute('aria-label', canvasName);
      againButton.focus({preventScroll: true});
    }
  };
  // Smooth edges on a graphics processor; read by the program before it makes its context.
  Module.zarimoMultisample = !isSoftware();

  // The audio clock never moved: no sound output works (none connected, or no sound server).
  function noSoundOutput() {
    setState('nosound');
    show('No sound output was found: check that speakers or headphones are connected, or ' +
         'play without sound.', '', 'failed');
    silentButton.focus({preventScroll: true});
  }

  // --- the player -----------------------------------------------------------------------------

  function sceneAt(seconds) {
    var name = '';
    zarimo.scenes.forEach(function (s) { if (s.at <= seconds + 1e-3) name = s.name; });
    return name;
  }
  function showTime(t) {
    if (dragging) return;
    var length = zarimo.length || 1;
    playedBar.style.width = Math.min(100, 100 * t / length) + '%';
    timeText.textContent = formatTime(t) + ' / ' + formatTime(length) + ' \u00b7 ' + sceneAt(t);
    timeline.setAttribute('aria-valuenow', String(Math.floor(t)));
    timeline.setAttribute('aria-valuetext', formatTime(t) + ', ' + sceneAt(t));
    var name = canvasName + ', now: ' + sceneAt(t);
    if (canvas.getAttribute('aria-label') !== name) canvas.setAttribute('aria-label', name);
  }
  function markScenes() {
    zarimo.scenes.forEach(function (s) {
      var mark = document.createElement('div');
      mark.className = 'scene';
      mark.style.left = (100 * s.at / zarimo.length) + '%';
      mark.title = s.name + ' ' + formatTime(s.at);
      timeline.appendChild(mark);
    });
  }

  // The moment an address names: #t=75, #t=1:15 or a scene's name (#gallery); null for none.
  function hashMoment() {
    var hash = decodeURIComponent(location.hash.replace(/^#/, ''));
    if (!hash) return null;
    var m = /^t=(?:(\d+):)?(\d+(?:\.\d+)?)$/.exec(hash);
    if (m) return (m[1] ? Number(m[1]) * 60 : 0) + Number(m[2]);
    for (var i = 0; i < zarimo.scenes.length; ++i) {
      if (zarimo.scenes[i].name === hash) return zarimo.scenes[i].at;
    }
    return null;
  }

  // A second tab of the demo that starts pauses this one.
  var tabId = Math.random().toString(36).slice(2);
  var channel = window.BroadcastChannel ? new BroadcastChannel('zarimo') : null;
  if (channel) {
    channel.onmessage = function (e) {
      if (e.data && e.data.playing && e.data.playing !== tabId && state === 'playing') {
        pause('paused: the demo started in another tab', 'Space or a ' + click + ' goes on here');
      }
    };
  }
  function tellOtherTabs() {
    if (channel) channel.postMessage({playing: tabId});
  }

  function start() {
    if (state !== 'ready' && state !== 'ended') return;
    zarimo.frames = 0;
    zarimo.status = null;
    zarimo.startedMs = performance.now();
    setState('playing');
    show('', '', 'playing');
    // An address with a moment starts there.
    var at = hashMoment();
    if (Module._zarimo_play(at !== null && at > 0 ? at : 0) !== 0) {
      fail(unnamedFailure(lastError), lastError); // after zarimoFailed's, nothing
      return;
    }
    tellOtherTabs();
  }
  function playSilently() {
    if (state !== 'nosound') return;
    Module.zarimoSound.silent = true;
    setState('ready');
    start();
  }
  function pause(text, extra) {
    if (state !== 'playing') return;
    Module.zarimoSound.pause();
    setState('paused');
    show(text || 'paused', extra || (touch ? 'a tap goes on' : 'Space or a click goes on'), 'paused');
    showControls();
  }
  function resume() {
    if (state !== 'paused') return;
    Module.zarimoSound.resume();
    setState('playing');
    show('', '', 'playing');
    tellOtherTabs();
    showControls();
  }
  function seek(seconds) {
    if (state !== 'playing' && state !== 'paused') return;
    zarimo.seeks++;
    var begun = performance.now();
    var at = Module._zarimo_seek(seconds);
    zarimo.seekMs = performance.now() - begun;
    zarimo.seekedTo = at;
    if (at >= 0) showTime(at);
  }
  function stop() {
    if (state === 'playing' || state === 'paused') Module._zarimo_stop();
  }

  // The timeline: in sight while the pointer moves and for 2 s after, scrubbed with a pointer
  // or a finger (the seek follows the drag at most four times a second, and its end).
  var hideTimer = 0;
  var dragging = false;
  function hideControls() {
    clearTimeout(hideTimer);
    hideTimer = 0;
    stage.classList.remove('controls');
    stage.classList.toggle('idle', state === 'playing');
  }
  function showControls() {
    if (state !== 'playing' && state !== 'paused') return;
    stage.classList.add('controls');
    stage.classList.remove('idle');
    clearTimeout(hideTimer);
    hideTimer = setTimeout(function () {
      if (!dragging && state === 'playing') hideControls();
    }, 2000);
  }
  stage.addEventListener('pointermove', showControls);
  stage.addEventListener('pointerdown', showControls);
  function timeOfPointer(e) {
    var box = timeline.getBoundingClientRect();
    return Math.max(0, Math.min(1, (e.clientX - box.left) / box.width)) * zarimo.length;
  }
  var lastDragSeek = 0;
  function dragTo(e, final) {
    var t = timeOfPointer(e);
    playedBar.style.width = (100 * t / zarimo.length) + '%';
    timeText.textContent = formatTime(t) + ' / ' + formatTime(zarimo.length) + ' \u00b7 ' + sceneAt(t);
    if (final || performance.now() - lastDragSeek > 250) {
      lastDragSeek = performance.now();
      dragging = false;
      seek(t);
      dragging = !final;
    }
  }
  timeline.addEventListener('pointerdown', function (e) {
    if (state !== 'playing' && state !== 'paused') return;
    e.stopPropagation();
    dragging = true;
    timeline.setPointerCapture(e.pointerId);
    dragTo(e, false);
  });
  timeline.addEventListener('pointermove', function (e) { if (dragging) dragTo(e, false); });
  timeline.addEventListener('pointerup', function (e) {
    if (!dragging) return;
    dragTo(e, true);
    dragging = false;
    showControls();
  });
  timeline.addEventListener('pointercancel', function () { dragging = false; });
  window.addEventListener('hashchange', function () {
    var at = hashMoment();
    if (at !== null) seek(at);
  });

  // A link to the moment shown: the address with #t= the second, on the clipboard (where the
  // browser allows it) and in the address bar.
  copyButton.addEventListener('click', function (e) {
    e.stopPropagation();
    var link = location.href.replace(/#.*$/, '') + '#t=' + Math.floor(zarimo.t);
    zarimo.copiedLink = link;
    history.replaceState(null, '', link);
    var said = function (text) {
      copyButton.textContent = text;
      setTimeout(function () { copyButton.textContent = 'copy link'; }, 1500);
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(link).then(function () { said('link copied'); },
                                               function () { said('link in the address bar'); });
    } else {
      said('link in the address bar');
    }
  });

  // --- input ----------------------------------------------------------------------------------

  playButton.addEventListener('click', start);
  againButton.addEventListener('click', start);
  silentButton.addEventListener('click', playSilently);
  // A click or a tap on the picture or the bars starts, pauses and goes on; a swipe, a pinch or
  // a scroll makes no click. Links and buttons do their own.
  overlay.addEventListener('click', function (e) {
    if (e.target.closest('a, button')) return;
    if (state === 'ready' || state === 'ended') start();
    else if (state === 'playing') pause();
    else if (state === 'paused') resume();
  });
  overlay.addEventListener('contextmenu', function (e) {
    if (state === 'playing' || state === 'paused') e.preventDefault();
  });

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(function () {});
  }
  var fullscreenButton = document.getElementById('fullscreen');
  fullscreenButton.addEventListener('click', toggleFullscreen);
  shapeButton.addEventListener('click', function () {
    wide = !wide;
    try { sessionStorage.setItem('zarimo-wide', wide ? '1' : '0'); } catch (e) { /* none */ }
    showShape();
  });
  // The page's keys; any other key, and any key with Control, Alt or Meta, is the browser's.
  var running = function () { return state === 'playing' || state === 'paused'; };
  var keys = {
    'f': function () { toggleFullscreen(); return true; },
    ' ': function () {
      if (state === 'playing') pause();
      else if (state === 'paused') resume();
      else if (state === 'ready' || state === 'ended') start();
      else return false;
      return true;
    },
    'Enter': function () {
      if (state !== 'ready' && state !== 'ended') return false;
      start();
      return true;
    },
    'ArrowLeft': function () { if (running()) seek(zarimo.t - 5); return running(); },
    'ArrowRight': function () { if (running()) seek(zarimo.t + 5); return running(); },
    'Home': function () { if (running()) seek(0); return running(); },
    'End': function () { if (running()) stop(); return running(); }
  };
  keys.F = keys.f;
  window.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
    var key = e.key;
    if (key === 'Escape') {
      if (document.fullscreenElement) document.exitFullscreen();
      return;
    }
    // Enter and Space on a link or a button are theirs.
    if ((key === 'Enter' || key === ' ') && e.target.closest && e.target.closest('a, button')) return;
    var act = Object.prototype.hasOwnProperty.call(keys, key) ? keys[key] : null;
    if (!act) return;
    if (e.repeat && key !== 'ArrowLeft' && key !== 'ArrowRight') {
      e.preventDefault();
      return;
    }
    if (act()) {
      e.preventDefault();
      showControls();
    }
  });

  // --- downloads ------------------------------------------------------------------------------

  // Each part's size as the build wrote it into the page (0 where the page was not built).
  var sizes = {};
  (document.body.getAttribute('data-parts') || '').split(' ').forEach(function (item) {
    var pair = item.split(':');
    sizes[pair[0]] = Number(pair[1]) || 0;
  });
  var downloads = ['zarimo.js', 'zarimo.wasm', 'zarimo.data'].map(function (name) {
    return {name: name, size: sizes[name] || 0};
  });
  // Progress in the build's sizes, or else in what the server announced; under 100 % until
  // the last byte is in (a compressed or unannounced answer counts what has arrived).
  function showProgress() {
    var loaded = 0, total = 0;
    var parts = downloads.map(function (d) {
      var size = d.size || d.announced || 0;
      loaded += Math.min(d.loaded || 0, size || Infinity);
      total += size;
      var percent = d.complete ? 100 : size ? Math.min(99, Math.floor(100 * (d.loaded || 0) / size)) : 0;
      zarimo.progress[d.name] = percent;
      return d.name + ' ' + (size || d.complete ? percent + ' %' : Math.round((d.loaded || 0) / 1024) + ' kB');
    });
    var all = downloads.every(function (d) { return d.complete; });
    if (state === 'loading') {
      var percent = total ? Math.min(99, Math.floor(100 * loaded / total)) : 0;
      show(all ? 'starting\u2026' : 'loading\u2026 ' + percent + ' %',
           parts.join(' \u00b7 '), 'busy');
    }
  }
  function damaged(d, why) {
    return d.name + ' on the server is damaged (' + why + '): copy it to the server again.';
  }
  // What a part must be: its size, and a program or no web page.
  function checkPart(d, bytes) {
    var head = String.fromCharCode.apply(null, bytes.subarray(0, 64)).replace(/^[\s\ufeff]+/, '');
    if (/^<(!doctype|html|head|body|\?xml|!--)/i.test(head) ||
        (d.name !== 'zarimo.data' && head.charAt(0) === '<')) {
      return 'The server sent a web page in place of ' + d.name + ': copy ' + d.name +
             ' to the server again.';
    }
    if (d.size && bytes.length !== d.size) {
      return damaged(d, bytes.length + ' bytes instead of ' + d.size);
    }
    if (d.name === 'zarimo.wasm' && !WebAssembly.validate(bytes)) return damaged(d, 'it is no valid program');
    return '';
  }
  function download(d) {
    d.abort = new AbortController();
    var seen = Date.now();
    var watch = setInterval(function () {
      if (Date.now() - seen > stallMs) {
        d.stalled = true;
        d.abort.abort();
      }
    }, 500);
    function done(value) { clearInterval(watch); return value; }
    return fetch(d.name, {signal: d.abort.signal, cache: 'no-cache'}).then(function (response) {
      if (!response.ok) {
        throw {sentence: d.name + ' is missing on the server (' + response.status + ' ' +
               response.statusText + '): copy the whole published folder to it again.'};
      }
      // A compressed answer announces its compressed length: only an identity length counts.
      if (!response.headers.get('Content-Encoding')) {
        d.announced = Number(response.headers.get('Content-Length')) || 0;
      }
      var reader = response.body.getReader(), pieces = [];
      d.loaded = 0;
      function next() {
        return reader.read().then(function (r) {
          if (r.done) return;
          // Each piece that arrives holds the stall off.
          seen = Date.now();
          pieces.push(r.value);
          d.loaded += r.value.length;
          showProgress();
          return next();
        });
      }
      return next().then(function () {
        if (d.announced && d.loaded < d.announced) throw {sentence: brokenOff(d)};
        var bytes = new Uint8Array(d.loaded), at = 0;
        pieces.forEach(function (p) { bytes.set(p, at); at += p.length; });
        var fault = checkPart(d, bytes);
        if (fault) throw {sentence: fault};
        d.complete = true;
        showProgress();
        return done(bytes);
      });
    }).catch(function (e) {
      done();
      if (e && e.sentence) throw e;
      if (d.stalled) {
        throw {sentence: 'The server stopped sending ' + d.name + ' (nothing for ' + stallMs / 1000 +
               ' s): check the connection and reload the page.', why: e};
      }
      throw {sentence: brokenOff(d), why: e};
    });
  }
  function brokenOff(d) {
    return 'The download of ' + d.name + ' broke off: check the connection and reload the page.';
  }

  // zarimo.js that does not run (cut short past the size check, or refused) says so.
  var jsDamaged = damaged({name: 'zarimo.js'}, 'it does not run');
  window.addEventListener('error', function (e) {
    if (state === 'loading') fail(jsDamaged, e.message);
  });

  if (location.protocol === 'file:') {
    fail('Opened as a file, the page cannot load its parts: serve its folder with a web ' +
         'server (for example scripts/web --serve) and open the http:// address.');
    return;
  }
  if (!probeWebgl().available) {
    fail(noWebGL);
    return;
  }
  if (typeof WebAssembly !== 'object') {
    fail('This browser cannot run the demo (no WebAssembly): try a newer browser.');
    return;
  }
  showProgress();
  Promise.all(downloads.map(download)).then(function (parts) {
    if (state === 'failed') return;
    Module.wasmBinary = parts[1];
    Module.getPreloadedPackage = function () { return parts[2].buffer; };
    var script = document.createElement('script');
    script.src = URL.createObjectURL(new Blob([parts[0]], {type: 'text/javascript'}));
    script.onerror = function () { fail(jsDamaged, 'script error'); };
    document.body.appendChild(script);
  }).catch(function (e) {
    fail(e && e.sentence ? e.sentence : 'The demo could not load: reload the page to try again.',
         e && (e.why || e.sentence) || e);
  });
})();
