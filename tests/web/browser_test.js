'use strict';
// The browser build in Debian's headless chromium, served from 127.0.0.1 by this test. Every
// time is read from the page's own clocks (its audio clock and the buffers it starts on it), so
// that a loaded machine slows the page without failing it:
//   - a click starts it; the song position and the run's clock t follow the sound heard, the
//     audio clock less the output latency (against the rows' start times from modrender);
//   - no gap in the sound: the buffers follow one another on the audio clock with the CPU
//     throttled 4x and across a hidden tab; t stands still while the sound is held;
//   - frames at several song positions show what the native capture shows there;
//   - at the test-only speed switch: the end state with "play again", silence after the end,
//     and a second run whose clock follows its own sound.
// Usage: node browser_test.js --web BUILD_WEB --capture ZARIMO_CAPTURE --modrender MODRENDER
//                             --source SOURCE_DIR
// Exit 77 (skipped) only when there is no chromium or no browser build (no Emscripten).

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const SKIP = 77;

function parseArgs(argv) {
  const out = {};
  for (let i = 2; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}
const args = parseArgs(process.argv);

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(SKIP);
}

function which(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch (e) { /* next */ }
  }
  return null;
}

// Song positions to compare, one or two per scene in the first half minute: the opening's
// lines, the title with its picture, the shards, the gallery's first animals.
const shotPositions = [40, 130, 232, 310, 340];
// Frames are reduced to 160 x 120 (block averages: 4 x 4 at 640 x 480), as the golden frames
// are, whatever the size of the canvas's backing store.
const reducedW = 160, reducedH = 120;

function reduce(png) {
  const block = Math.floor(png.width / reducedW);
  const out = new Float64Array(reducedW * reducedH * 3);
  for (let y = 0; y < reducedH; ++y) {
    for (let x = 0; x < reducedW; ++x) {
      for (let c = 0; c < 3; ++c) {
        let sum = 0;
        for (let dy = 0; dy < block; ++dy) {
          for (let dx = 0; dx < block; ++dx) {
            sum += png.data[((y * block + dy) * png.width + x * block + dx) * 4 + c];
          }
        }
        out[(y * reducedW + x) * 3 + c] = sum / (block * block);
      }
    }
  }
  return out;
}

function meanDifference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; ++i) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

function litShare(reduced) {
  let lit = 0;
  for (let i = 0; i < reduced.length; i += 3) {
    if (reduced[i] > 12 || reduced[i + 1] > 12 || reduced[i + 2] > 12) ++lit;
  }
  return lit / (reduced.length / 3);
}

function run(command, argv, options) {
  return new Promise((resolve, reject) => {
    childProcess.execFile(command, argv, Object.assign({maxBuffer: 64 << 20}, options),
      (error, stdout, stderr) => {
        if (error) reject(new Error(command + ' ' + argv.join(' ') + ': ' + error.message + stderr));
        else resolve(stdout);
      });
  });
}

const mimeTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.txt': 'text/plain; charset=utf-8', '.jpg': 'image/jpeg'
};

// Serves root at /, and at /fault/MODE/ the same with one fault: nodata and nowasm answer 404
// for that file, badwasm sends bytes that are no program, abort breaks off zarimo.data half
// way and stall sends half of it and then nothing.
function serve(root) {
  const hanging = [];
  const server = http.createServer((req, res) => {
    let name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    let fault = '';
    const m = /^\/fault\/([a-z]+)(\/.*)$/.exec(name);
    if (m) [fault, name] = [m[1], m[2]];
    const file = path.join(root, name === '/' ? 'index.html' : path.normalize(name));
    const base = path.basename(file);
    if (!file.startsWith(root + path.sep) || !mimeTypes[path.extname(file)] ||
        (fault === 'nodata' && base === 'zarimo.data') || (fault === 'nowasm' && base === 'zarimo.wasm')) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      if (fault === 'badwasm' && base === 'zarimo.wasm') data = Buffer.alloc(data.length, 0x5a);
      res.writeHead(200, {'Content-Type': mimeTypes[path.extname(file)], 'Cache-Control': 'no-store',
                          'Content-Length': data.length});
      if ((fault === 'abort' || fault === 'stall') && base === 'zarimo.data') {
        res.write(data.subarray(0, data.length >> 1));
        if (fault === 'abort') setTimeout(() => res.destroy(), 200);
        else hanging.push(res);
        return;
      }
      res.end(data);
    });
  });
  server.hanging = hanging;
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

// Installed in the page before its own scripts: the test's view of the sound and the frames.
//   zarimoTestAudio: the page's audio context; zarimoTestStarts: every buffer started on it
//   (the audio clock when asked, when it starts, its length); zarimoTestPeaks: the loudest
//   sample of each block that reached the output; zarimoTestFrame: the audio clock as each
//   animation frame began; zarimoTestListeners: the event listeners the page holds.
function pageProbe() {
  const Base = window.AudioContext;
  window.zarimoTestStarts = [];
  window.zarimoTestPeaks = [];
  window.AudioContext = class extends Base {
    constructor(...a) {
      super(...a);
      window.zarimoTestAudio = this;
      const out = Reflect.get(Base.prototype, 'destination', this);
      this.testTap = this.createGain();
      this.testTap.connect(out);
      const meter = this.createScriptProcessor(2048, 2, 2);
      meter.onaudioprocess = e => {
        let peak = 0;
        for (let c = 0; c < 2; ++c) {
          const d = e.inputBuffer.getChannelData(c);
          for (let i = 0; i < d.length; ++i) peak = Math.max(peak, Math.abs(d[i]));
        }
        window.zarimoTestPeaks.push([e.playbackTime, peak]);
      };
      this.testTap.connect(meter);
      meter.connect(out);
    }
    get destination() { return this.testTap; }
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, ...rest) {
    window.zarimoTestStarts.push({asked: this.context.currentTime, when: when || 0,
                                  length: this.buffer.duration});
    return start.call(this, when, ...rest);
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = cb => raf(ts => {
    const a = window.zarimoTestAudio;
    window.zarimoTestFrame = a ? a.currentTime - (a.outputLatency || a.baseLatency || 0) : -1;
    cb(ts);
  });
  const listeners = window.zarimoTestListeners = [];
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  const same = (e, t, type, f, o) => e[0] === t && e[1] === type && e[2] === f &&
    e[3] === !!(o === true || (o && o.capture));
  EventTarget.prototype.addEventListener = function (type, f, o) {
    if (f && !listeners.some(e => same(e, this, type, f, o))) {
      listeners.push([this, type, f, !!(o === true || (o && o.capture))]);
    }
    return add.call(this, type, f, o);
  };
  EventTarget.prototype.removeEventListener = function (type, f, o) {
    const i = listeners.findIndex(e => same(e, this, type, f, o));
    if (i >= 0) listeners.splice(i, 1);
    return remove.call(this, type, f, o);
  };
}

// The output's time line from the buffers started since index from: the song's seconds heard
// at audio time a (a gap holds the last frame before it), and the gaps and late starts.
function soundLine(starts, from) {
  const line = [];
  let song = 0;
  for (const s of starts.slice(from)) {
    line.push({when: s.when, song: song, length: s.length, late: s.when < s.asked});
    song += s.length;
  }
  const heard = a => {
    let h = -1;
    for (const b of line) if (b.when <= a) h = b.song + Math.min(b.length, a - b.when);
    return h;
  };
  let gaps = 0, late = 0;
  line.forEach((b, i) => {
    if (b.late) ++late;
    if (i && Math.abs(b.when - (line[i - 1].when + line[i - 1].length)) > 1e-4) ++gaps;
  });
  // How far ahead buffers were queued once the first second had been heard.
  const steady = starts.slice(from).filter(s => line.length && s.asked > line[0].when + 1);
  return {heard: heard, gaps: gaps, late: late, buffers: line.length,
          lead: Math.min(...steady.map(s => s.when - s.asked))};
}

function percentile(values, p) {
  const s = values.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN;
}

// Frames recorded by the page's hook: [page ms, t, songpos, audio time at the frame's start].
function recordFrames(page, targets) {
  return page.evaluate(targets => {
    const z = window.zarimo, canvas = document.getElementById('canvas'), left = targets.slice();
    z.samples = [];
    z.shots = {};
    z.endAudio = null;
    z.onframe = s => {
      if (s.phase === 2 && z.endAudio === null) z.endAudio = window.zarimoTestAudio.currentTime;
      if (s.phase !== 1) return;
      z.samples.push([s.pageMs, s.t, s.songpos, window.zarimoTestFrame]);
      // In the step's own call, while the frame is still in the drawing buffer.
      while (left.length && s.songpos >= left[0]) {
        z.shots[left.shift()] = {songpos: s.songpos, t: s.t, png: canvas.toDataURL('image/png')};
      }
    };
  }, targets);
}

// Holds the page's sound output for ms (as a stalled output would): the page times of the hold.
async function holdSound(page, ms) {
  const from = await page.evaluate(() => window.zarimoTestAudio.suspend().then(() => performance.now()));
  await new Promise(r => setTimeout(r, ms));
  const to = await page.evaluate(() => performance.now());
  await page.evaluate(() => window.zarimoTestAudio.resume());
  return [from, to];
}

// The output's loudest sample in the second before the run ended and after it.
async function silenceAfterEnd(page, what) {
  await new Promise(r => setTimeout(r, 1500));
  const end = await page.evaluate(() => ({endAudio: window.zarimo.endAudio, peaks: window.zarimoTestPeaks}));
  // A block's playback time is later than its input's time in the graph by the meter's latency.
  const before = end.peaks.filter(p => p[0] < end.endAudio && p[0] > end.endAudio - 1);
  const after = end.peaks.filter(p => p[0] > end.endAudio + 0.3);
  const loud = Math.max(0, ...after.map(p => p[1]));
  console.log(`${what}: loudest sample ${Math.max(0, ...before.map(p => p[1])).toFixed(3)} in the ` +
              `last second, ${loud.toFixed(4)} in ${after.length} blocks from 0.3 s after the end`);
  check(before.some(p => p[1] > 0.01) && after.length >= 10 && loud === 0,
        `${what}: the page is silent once the run has ended`);
}

// t against the sound heard at each frame, and t's spread while the sound was held.
function clockChecks(samples, line, hold, what) {
  const offsets = samples.filter(s => s[3] > 0).map(s => Math.abs(s[1] - line.heard(s[3])));
  const during = samples.filter(s => s[0] > hold[0] + 100 && s[0] < hold[1] - 100);
  const spread = during.length ? Math.max(...during.map(s => s[1])) - Math.min(...during.map(s => s[1])) : NaN;
  console.log(`${what}: |t - sound heard| median ${(percentile(offsets, 0.5) * 1000).toFixed(1)} ms, ` +
              `p95 ${(percentile(offsets, 0.95) * 1000).toFixed(1)} ms over ${offsets.length} frames; ` +
              `t moved ${(spread * 1000).toFixed(0)} ms in ${during.length} frames of a ` +
              `${((hold[1] - hold[0]) / 1000).toFixed(1)} s hold`);
  check(offsets.length > 20 && percentile(offsets, 0.5) < 0.02 && percentile(offsets, 0.95) < 0.035,
        `${what}: t follows the sound heard (median within 20 ms, p95 within 35 ms)`);
  check(during.length >= 3 && spread < 0.05, `${what}: t stands still while the sound is held`);
}

// Each way the page can fail to start: one plain sentence within 15 s that names the fault.
async function failureChecks(browser, url, site) {
  const noWebGL = () => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...a) {
      return /webgl/.test(kind) ? null : get.call(this, kind, ...a);
    };
  };
  const cases = [
    {what: 'no WebGL', url: url, init: noWebGL, says: /WebGL/},
    {what: 'zarimo.data answered 404', url: url + 'fault/nodata/', says: /zarimo\.data.*404/},
    {what: 'zarimo.wasm answered 404', url: url + 'fault/nowasm/', says: /zarimo\.wasm.*404/},
    {what: 'a corrupt zarimo.wasm', url: url + 'fault/badwasm/', says: /zarimo\.wasm.*damaged/},
    {what: 'an aborted download', url: url + 'fault/abort/', says: /zarimo\.data broke off/},
    {what: 'a stalled download', url: url + 'fault/stall/', says: /stopped sending zarimo\.data/},
    {what: 'opened as a file', url: 'file://' + path.join(site, 'index.html'), says: /serve.*scripts\/web --serve/},
  ];
  for (const c of cases) {
    const page = await browser.newPage();
    if (c.init) await page.evaluateOnNewDocument(c.init);
    const begun = Date.now();
    await page.goto(c.url, {waitUntil: 'domcontentloaded'});
    let text = '';
    try {
      await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'failed', {timeout: 15000, polling: 100});
      text = await page.evaluate(() => document.getElementById('message').textContent +
                                       document.getElementById('detail').textContent);
    } catch (e) { text = '(nothing after 15 s: ' + await page.evaluate(() => document.body.innerText) + ')'; }
    const seconds = (Date.now() - begun) / 1000;
    // One sentence: a single full stop, at the end, once file names are set aside.
    const plain = /^[^.]+\.$/.test(text.replace(/zarimo\.\w+|scripts\/web|http:\/\//g, 'x')) &&
                  !/Abort|Error|undefined|object/.test(text);
    check(c.says.test(text) && plain && seconds < 15, `${c.what}: "${text}" after ${seconds.toFixed(1)} s`);
    await page.close();
  }
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(url, {waitUntil: 'load'});
  const text = await page.evaluate(() => document.getElementById('overlay').innerText);
  check(/needs JavaScript/.test(text) && !/loading/.test(text), `JavaScript off: "${text.replace(/\s+/g, ' ').trim()}"`);
  await page.close();
}

// Only a deliberate press ends a run; the buttons are reachable with Tab and work with Enter;
// on a touch screen the page speaks of taps, a tap on the black bars works and the full-screen
// button stays visible. Listeners do not pile up over replays.
async function inputChecks(browser, url) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(pageProbe);
  await page.setViewport({width: 1000, height: 600});
  await page.goto(url + '?speed=4', {waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const ready = await page.evaluate(() => document.getElementById('overlay').innerText);
  check(/click to start/.test(ready), `the start says click: "${ready.replace(/\s+/g, ' ').trim()}"`);
  const reached = [];
  for (let i = 0; i < 4; ++i) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.id));
  }
  check(reached.includes('play') && reached.includes('fullscreen'), `Tab reaches the buttons (${reached.join(', ')})`);
  await page.focus('#play');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 50});
  const playing = () => page.evaluate(() => window.zarimo.state === 'playing');
  for (const [what, act] of [
    ['Shift alone', () => page.keyboard.press('Shift')],
    ['Control alone', () => page.keyboard.press('Control')],
    ['the mouse wheel', () => page.mouse.move(500, 300).then(() => page.mouse.wheel({deltaY: 120}))],
    ['a right click', () => page.mouse.click(500, 300, {button: 'right'})],
  ]) {
    await act();
    await new Promise(r => setTimeout(r, 300));
    check(await playing(), `${what} does not end the demo`);
  }
  const listeners = [];
  for (let run = 0; run < 3; ++run) {
    listeners.push(await page.evaluate(() => window.zarimoTestListeners.length));
    // A click on the black bar beside the picture ends it; Enter on "play again" starts anew.
    await page.mouse.click(30, 300);
    await page.waitForFunction(() => window.zarimo.state === 'ended', {timeout: 5000, polling: 50});
    const focused = await page.evaluate(() => document.activeElement.id);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.zarimo.state === 'playing' && window.zarimo.frames > 5,
                               {timeout: 5000, polling: 50});
    if (run === 0) check(focused === 'again', 'a click on the black bar ends it; Enter on "play again" starts it anew');
  }
  check(listeners[2] === listeners[1], `no listener piles up over replays (${listeners.join(', ')})`);
  await page.evaluate(() => window.Module.printErr('a line on standard error'));
  await new Promise(r => setTimeout(r, 300));
  check(await playing(), 'a line on standard error does not stop the page');
  await page.close();

  const phone = await browser.newPage();
  await phone.emulate({viewport: {width: 600, height: 900, hasTouch: true, isMobile: true, deviceScaleFactor: 1},
                       userAgent: await browser.userAgent()});
  await phone.goto(url + '?speed=4', {waitUntil: 'load'});
  await phone.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const text = await phone.evaluate(() => document.getElementById('overlay').innerText);
  await phone.touchscreen.tap(300, 60);
  await phone.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 50});
  const opacity = await phone.evaluate(() => Number(getComputedStyle(document.getElementById('fullscreen')).opacity));
  await phone.touchscreen.tap(300, 850);
  await phone.waitForFunction(() => window.zarimo.state === 'ended', {timeout: 5000, polling: 50}).catch(() => {});
  const ended = await phone.evaluate(() => window.zarimo.state);
  check(/tap to start/.test(text) && !/click|key/.test(text) && opacity > 0.3 && ended === 'ended',
        `touch: "${text.replace(/\s+/g, ' ').trim()}", taps on the black bars start and end it ` +
        `(${ended}), the full-screen button in sight while it plays (opacity ${opacity})`);
  await phone.close();
}

// Frames reduced by blocks of png.width / w pixels, w x h of them: for frames of other shapes.
function reduceTo(png, w, h) {
  const block = Math.floor(png.width / w);
  const out = new Float64Array(w * h * 3);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      for (let c = 0; c < 3; ++c) {
        let sum = 0;
        for (let dy = 0; dy < block; ++dy) {
          for (let dx = 0; dx < block; ++dx) {
            sum += png.data[((y * block + dy) * png.width + x * block + dx) * 4 + c];
          }
        }
        out[(y * w + x) * 3 + c] = sum / (block * block);
      }
    }
  }
  return out;
}

// The wide presentation: the button turns it on and the choice holds when the page is loaded
// again in the same visit; ?wide asks for it. The backing store of a 960 x 540 window is then
// 960 x 540 (no bars), and frames at several positions show what the native capture shows
// there with --wide at that size (reduced to 160 x 90, blocks of 6 x 6): a mean difference of 3
// to 4.3 where right, 24 to 28 when the program draws the 4:3 composition into the wide canvas.
async function wideChecks(browser, url, scratch, source) {
  const {PNG} = require('pngjs');
  const positions = [130, 232, 310];
  const natives = Promise.all(positions.map(p => {
    const file = path.join(scratch, 'native-wide-' + p + '.png');
    return run(args.capture, ['--size', '960x540', '--wide', '--at', String(p), '--png', file], {cwd: source})
      .then(() => reduceTo(PNG.sync.read(fs.readFileSync(file)), 160, 90));
  }));
  const backing = p => p.evaluate(() => {
    const c = document.getElementById('canvas'), b = document.getElementById('shape');
    return {size: [c.width, c.height], wide: window.zarimo.wide, pressed: b.getAttribute('aria-pressed')};
  });
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(pageProbe);
  await page.setViewport({width: 960, height: 540});
  await page.goto(url, {waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const before = await backing(page);
  await page.click('#shape');
  const after = await backing(page);
  const stateAfter = await page.evaluate(() => window.zarimo.state);
  await page.reload({waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const reloaded = await backing(page);
  check(!before.wide && before.size.join('x') === '720x540' && after.wide && after.pressed === 'true' &&
        after.size.join('x') === '960x540' && stateAfter === 'ready' && reloaded.wide &&
        reloaded.size.join('x') === '960x540',
        `the button turns the wide presentation on without starting the demo and the visit keeps it ` +
        `(backing store ${before.size.join(' x ')}, then ${after.size.join(' x ')}, reloaded ` +
        `${reloaded.size.join(' x ')})`);
  await page.close();

  const fresh = await browser.createBrowserContext ? await browser.createBrowserContext()
                                                   : await browser.createIncognitoBrowserContext();
  const wide = await fresh.newPage();
  await wide.evaluateOnNewDocument(pageProbe);
  await wide.setViewport({width: 960, height: 540});
  await wide.goto(url + '?wide', {waitUntil: 'load'});
  await wide.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const asked = await backing(wide);
  check(asked.wide && asked.size.join('x') === '960x540', `?wide in a new visit: backing store ${asked.size.join(' x ')}`);
  await recordFrames(wide, positions);
  await wide.click('#overlay');
  const last = positions[positions.length - 1];
  await wide.waitForFunction(p => window.zarimo.songpos >= p && window.zarimo.shots[p],
                             {timeout: 120000, polling: 250}, last);
  const shots = await wide.evaluate(() => window.zarimo.shots);
  const native = await natives;
  for (const [i, p] of positions.entries()) {
    const shot = shots[p];
    let own = native[i];
    if (shot.songpos !== p) {
      const file = path.join(scratch, 'native-wide-at-' + shot.songpos + '.png');
      await run(args.capture, ['--size', '960x540', '--wide', '--at', String(shot.songpos), '--png', file], {cwd: source});
      own = reduceTo(PNG.sync.read(fs.readFileSync(file)), 160, 90);
    }
    const buffer = Buffer.from(shot.png.split(',')[1], 'base64');
    fs.writeFileSync(path.join(scratch, 'web-wide-' + p + '.png'), buffer);
    const png = PNG.sync.read(buffer);
    const mine = reduceTo(png, 160, 90);
    const diff = meanDifference(mine, own);
    const others = native.filter((_, j) => j !== i).map(n => meanDifference(mine, n));
    console.log(`wide shot at ${p} (frame at ${shot.songpos}, ${png.width} x ${png.height}): mean difference ` +
                `${diff.toFixed(1)} from the native wide frame there, nearest other ${Math.min(...others).toFixed(1)}`);
    check(png.width === 960 && png.height === 540 && diff < 12 && diff < Math.min(...others),
          `the wide frame at ${p} resembles the native wide capture there and no other`);
  }
  await fresh.close();
}

async function main() {
  const chromium = process.env.ZARIMO_CHROMIUM || which('chromium');
  if (!chromium) skip('no chromium on PATH (scripts/bootstrap installs Debian\'s chromium)');
  const web = args.web ? path.resolve(args.web) : '';
  if (!web || !fs.existsSync(path.join(web, 'site', 'zarimo.wasm'))) {
    skip('no browser build in ' + (web || '(no ZARIMO_WEB_BUILD_DIR)') +
         '; scripts/web builds it once Emscripten is installed');
  }
  const puppeteer = require('puppeteer-core');
  const {PNG} = require('pngjs');
  const source = path.resolve(args.source);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarimo-browser-'));

  // The native frames and the rows' start times, made while the browser runs.
  const natives = Promise.all(shotPositions.map(p => {
    const file = path.join(scratch, 'native-' + p + '.png');
    return run(args.capture, ['--at', String(p), '--png', file], {cwd: source})
      .then(() => reduce(PNG.sync.read(fs.readFileSync(file))));
  }));
  const trace = run(args.modrender, ['-s', '40', '--trace', '-o', path.join(scratch, 'trace.wav'),
                                     path.join(source, 'data', 'zari.mod')]).then(text => {
    const rowStart = new Map();
    for (const line of text.split('\n')) {
      const [frame, position, row] = line.split(' ').map(Number);
      if (line && !rowStart.has(position * 100 + row)) rowStart.set(position * 100 + row, frame / 44100);
    }
    return rowStart;
  });

  const site = path.join(web, 'site');
  // Where the run ends: the first row past order 15, row 49.
  const songLength = run(args.modrender, ['-s', '130', '--trace', '-o', path.join(scratch, 'whole.wav'),
                                          path.join(source, 'data', 'zari.mod')]).then(text => {
    for (const line of text.split('\n')) {
      const [frame, position, row] = line.split(' ').map(Number);
      if (position * 100 + row > 1549) return frame / 44100;
    }
    return NaN;
  });
  const server = await serve(site);
  const url = 'http://127.0.0.1:' + server.address().port + '/';
  const flags = ['--headless=new', '--enable-unsafe-swiftshader', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-quic', '--autoplay-policy=no-user-gesture-required',
                 '--user-data-dir=' + path.join(scratch, 'profile')];
  // Chromium refuses to start as root with its sandbox; other users keep it.
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium, headless: false, args: flags,
                                          defaultViewport: {width: 800, height: 600}});
  try {
    console.log('browser: ' + await browser.version() + ', page at ' + url);
    const consoleErrors = [], notices = [];
    const page = await browser.newPage();
    page.on('console', m => {
      if (m.type() === 'error') consoleErrors.push(m.text());
      if (/GL (immediate mode )?emulation|glShadeModel/.test(m.text())) notices.push(m.text());
    });
    page.on('pageerror', e => consoleErrors.push(String(e)));
    await page.evaluateOnNewDocument(pageProbe);
    const cdp = await page.target().createCDPSession();

    // Real time, with the sound held, the CPU throttled and the tab hidden on the way.
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    const about = await page.evaluate(() => ({text: document.getElementById('overlay').innerText,
                                              progress: window.zarimo.progress,
                                              credits: document.getElementById('credits').href}));
    const songEnd = await songLength;
    const length = /(\d+):(\d\d)/.exec(about.text);
    const creditsText = await fetch(about.credits).then(r => r.ok ? r.text() : '');
    check(/Dr\.Mbozi goes Zarimo/.test(about.text) && /nalumo crew/.test(about.text) && length &&
          Math.abs(length[1] * 60 + Number(length[2]) - songEnd) < 1 && /^# Credits/.test(creditsText),
          `the page says what it is: name, crew, length ${length && length[0]} (the song ends at ` +
          `${songEnd.toFixed(1)} s), a link to the credits`);
    check(['zarimo.js', 'zarimo.wasm', 'zarimo.data'].every(n => about.progress[n] === 100),
          'each download\'s progress reached 100 % (' + JSON.stringify(about.progress) + ')');
    const published = fs.readdirSync(site).sort().join(' ');
    check(published === 'credits.txt fontsor2smuut-2048.jpg hd index.html zarimo.data zarimo.js zarimo.wasm',
          `the folder to publish holds the page alone: ${published}`);
    await recordFrames(page, shotPositions);
    await page.click('#overlay');
    await page.waitForFunction(() => window.zarimo.songpos >= 160, {timeout: 60000, polling: 50});
    const hold = await holdSound(page, 2000);
    const last = shotPositions[shotPositions.length - 1];
    await page.waitForFunction(p => window.zarimo.songpos >= p && window.zarimo.shots[p],
                               {timeout: 120000, polling: 250}, last);
    // After the shots, so that no shot waits for a slow frame: the CPU throttled, then the tab
    // hidden for longer than the sound is queued ahead (only the page's timers keep it going).
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 4});
    const framesBefore = await page.evaluate(() => window.zarimo.frames);
    await new Promise(r => setTimeout(r, 6000));
    const throttledFrames = await page.evaluate(() => window.zarimo.frames) - framesBefore;
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 1});
    const other = await browser.newPage();
    await other.bringToFront();
    const hidden = await page.evaluate(() => document.visibilityState);
    await new Promise(r => setTimeout(r, 5000));
    await page.bringToFront();
    await other.close();
    await new Promise(r => setTimeout(r, 1000));
    const result = await page.evaluate(() => ({samples: window.zarimo.samples, shots: window.zarimo.shots,
                                               state: window.zarimo.state, starts: window.zarimoTestStarts}));
    check(result.state === 'playing', 'the click on the overlay started the demo');

    const rowStart = await trace;
    const samples = result.samples;
    const line = soundLine(result.starts, 0);
    const pageSeconds = (samples[samples.length - 1][0] - samples[0][0]) / 1000;
    console.log(`frames: ${samples.length} in ${pageSeconds.toFixed(1)} s of page time ` +
                `(${throttledFrames} in 6 s at 4x throttling); the tab was ${hidden} for 5 s`);
    console.log(`sound: ${line.buffers} buffers, ${line.gaps} gaps, ${line.late} late starts, ` +
                `queued at least ${line.lead.toFixed(2)} s ahead`);
    check(hidden === 'hidden' && line.buffers > 20 && line.gaps === 0 && line.late === 0,
          'the sound has no gap, with the CPU throttled 4x and across a hidden tab');
    clockChecks(samples, line, hold, 'first run');
    // The row each frame shows against the song's time heard then: 0 inside the row's span.
    const rowErrors = [];
    for (const s of samples) {
      const h = line.heard(s[3]), from = rowStart.get(s[2]);
      if (h < 0 || from === undefined) continue;
      const later = [...rowStart.values()].filter(v => v > from);
      const to = later.length ? Math.min(...later) : Infinity;
      rowErrors.push(h < from ? from - h : h > to ? h - to : 0);
    }
    console.log(`rows: the row drawn against the song heard: median ${(percentile(rowErrors, 0.5) * 1000).toFixed(1)} ms, ` +
                `p95 ${(percentile(rowErrors, 0.95) * 1000).toFixed(1)} ms outside its span over ${rowErrors.length} frames`);
    check(rowErrors.length > samples.length * 0.9 && percentile(rowErrors, 0.5) < 0.02 &&
          percentile(rowErrors, 0.95) < 0.035, 'each frame draws the row being heard');

    const native = await natives;
    // A loaded machine can skip the frame at a position: then the frame drawn is held against
    // the native one at the row it showed.
    const shown = await Promise.all(shotPositions.map((p, i) => {
      const at = result.shots[p].songpos;
      if (at === p) return native[i];
      const file = path.join(scratch, 'native-at-' + at + '.png');
      return run(args.capture, ['--at', String(at), '--png', file], {cwd: source})
        .then(() => reduce(PNG.sync.read(fs.readFileSync(file))));
    }));
    shotPositions.forEach((p, i) => {
      const shot = result.shots[p];
      const buffer = Buffer.from(shot.png.split(',')[1], 'base64');
      fs.writeFileSync(path.join(scratch, 'web-' + p + '.png'), buffer);
      const mine = reduce(PNG.sync.read(buffer));
      const own = meanDifference(mine, shown[i]);
      const others = native.filter((_, j) => j !== i).map(n => meanDifference(mine, n));
      console.log(`shot at ${p} (frame at ${shot.songpos}, t ${shot.t.toFixed(2)} s): mean difference ` +
                  `${own.toFixed(1)} from the native frame there, nearest other ` +
                  `${Math.min(...others).toFixed(1)}; lit ${(litShare(mine) * 100).toFixed(0)} %`);
      check(own < 24 && own < Math.min(...others),
            `the frame at ${p} resembles the native capture there and no other`);
    });
    if (process.env.ZARIMO_KEEP_SHOTS) {
      console.log('frames kept in ' + scratch);
    }
    await page.keyboard.press('x');
    await page.waitForFunction(() => window.zarimo.state === 'ended', {timeout: 30000, polling: 50});
    await silenceAfterEnd(page, 'a key press');

    // The backing store follows the screen's pixels: the 4:3 box of a 1920 x 1080 window at
    // two device pixels per CSS pixel is 2880 x 2160 (?size=device); SwiftShader, a software
    // renderer, is held to 600 lines without the switch. From 1080 lines on the page fetches
    // the large font atlas and the frames draw with it; below, it is not even asked for.
    for (const [query, want, large] of [['?size=device', [2880, 2160], true], ['', [800, 600], false]]) {
      const sized = await browser.newPage();
      const fontRequests = [];
      const hdRequests = [];
      sized.on('request', r => { if (/fontsor2smuut-2048\.jpg$/.test(r.url())) fontRequests.push(r.url()); });
      sized.on('request', r => { if (/\/hd\/[^/]+\.jpg$/.test(r.url())) hdRequests.push(r.url()); });
      await sized.setViewport({width: 1920, height: 1080, deviceScaleFactor: 2});
      await sized.goto(url + query, {waitUntil: 'load'});
      await sized.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
      const backing = await sized.evaluate(() => {
        const c = document.getElementById('canvas');
        return [c.width, c.height];
      });
      check(backing[0] === want[0] && backing[1] === want[1],
            `at 1920 x 1080, 2 device pixels a pixel${query ? ', ' + query : ''}: backing store ` +
            `${backing.join(' x ')} (want ${want.join(' x ')})`);
      await sized.click('#overlay');
      // Drawing with it takes the file's arrival and then one frame; without it, a few frames.
      await sized.waitForFunction(large => window.zarimo.frames > 5 &&
                                  (!large || (window.zarimo.fontLarge && window.zarimo.picturesHd)),
                                  {timeout: 60000, polling: 100}, large).catch(() => {});
      const font = await sized.evaluate(() => ({file: window.zarimo.fontFile, large: window.zarimo.fontLarge,
                                                frames: window.zarimo.frames, state: window.zarimo.state}));
      check(font.state === 'playing' && font.large === large && fontRequests.length === (large ? 1 : 0) &&
            font.file === (large ? 'written' : 'none'),
            `at ${want[1]} lines the large font atlas is ${large ? '' : 'not '}fetched and ` +
            `${large ? '' : 'not '}drawn with (${fontRequests.length} requests, file ${font.file}, ` +
            `${font.large ? 'large' : 'small'} atlas after ${font.frames} frames)`);
      const pictures = await sized.evaluate(() => ({file: window.zarimo.picturesFile, hd: window.zarimo.picturesHd}));
      check(pictures.hd === large && hdRequests.length === (large ? 12 : 0) &&
            pictures.file === (large ? 'written' : 'none'),
            `at ${want[1]} lines the HD pictures are ${large ? '' : 'not '}fetched and ` +
            `${large ? '' : 'not '}drawn with (${hdRequests.length} requests, files ${pictures.file}, ` +
            `${pictures.hd ? 'HD' : 'small'} set)`);
      await sized.close();
    }

    // Fast: the whole song through the test-only switch, to the end state and back.
    await page.goto(url + '?speed=16', {waitUntil: 'load'});
    await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    await recordFrames(page, []);
    await page.click('#overlay');
    await page.waitForFunction(() => window.zarimo.state === 'ended' || window.zarimo.state === 'failed',
                               {timeout: 120000, polling: 50});
    const end = await page.evaluate(() => ({state: window.zarimo.state, status: window.zarimo.status,
                                            songpos: window.zarimo.songpos,
                                            again: !document.getElementById('again').hidden}));
    check(end.state === 'ended' && end.status === 0 && end.again && end.songpos > 1549,
          `the page reaches its end state after the credits (position ${end.songpos}, "play again")`);
    await silenceAfterEnd(page, 'end of the song');
    const endShot = path.join(scratch, 'end.png');
    await page.screenshot({path: endShot});
    const endLit = litShare(reduce(PNG.sync.read(fs.readFileSync(endShot))));
    check(endLit > 0.01, `the last frame stays on the canvas (${(endLit * 100).toFixed(1)} % lit)`);

    // The second run: its clock follows its own sound, held too.
    const firstStarts = await page.evaluate(() => window.zarimoTestStarts.length);
    await recordFrames(page, []);
    await page.click('#again');
    await page.waitForFunction(() => window.zarimo.state === 'playing' && window.zarimo.frames > 10,
                               {timeout: 30000, polling: 100});
    const again = await page.evaluate(() => window.zarimo.songpos);
    check(again >= 0 && again < 400, `"play again" starts the song anew (position ${again})`);
    const hold2 = await holdSound(page, 1000);
    await new Promise(r => setTimeout(r, 1000));
    const second = await page.evaluate(() => ({samples: window.zarimo.samples, starts: window.zarimoTestStarts}));
    clockChecks(second.samples, soundLine(second.starts, firstStarts), hold2, 'second run');

    await wideChecks(browser, url, scratch, source);
    await failureChecks(browser, url, site);
    await inputChecks(browser, url);

    check(notices.length === 0, 'no notice of the GL emulation in the console' +
          (notices.length ? ': ' + notices.join(' | ') : ''));
    check(consoleErrors.length === 0, 'no error in the console' +
          (consoleErrors.length ? ': ' + consoleErrors.join(' | ') : ''));
  } finally {
    await browser.close();
    server.hanging.forEach(r => r.destroy());
    server.close();
    if (!process.env.ZARIMO_KEEP_SHOTS) fs.rmSync(scratch, {recursive: true, force: true});
  }
  if (failures.length) {
    console.log(failures.length + ' check(s) failed');
    process.exit(1);
  }
}

main().catch(e => {
  console.log('FAIL ' + (e && e.stack || e));
  process.exit(1);
});
