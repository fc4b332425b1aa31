'use strict';
// The browser build in a real browser, Debian's chromium (headless) or firefox-esr (under a
// virtual display, with a private sound server), served from 127.0.0.1 by this test. Every
// time is read from the page's own clocks (its audio clock and the buffers it starts on it),
// with margins, so that a loaded machine slows the page without failing it. In phases that
// share one context:
//   - the start screen: name, length, the viewers' credits, progress, live regions, the
//     canvas's name, the tags a shared link shows, no multisampling on a software renderer;
//   - real time: the song position and the clock t follow the sound heard; no gap with the CPU
//     throttled (chromium) and across a hidden tab; frames resemble the native capture;
//   - the player: Space and a click pause and go on in step, the arrows, Home, the timeline
//     (scenes marked, scrubbed, hidden after 2 s), the copy-link action, End;
//   - moments: #t=75 plays the whole run's sound from 75 s sample for sample and shows that
//     scene; #t=1:15 and #gallery start there;
//   - starts: six pages started in a row each play and still answer;
//   - the end at the test-only speed switch, "play again", silence after the end;
//   - faults: each broken part or policy in one sentence, a slow download that finishes, a
//     second tab, no sound output, browser keys and gestures left alone, multisampling.
// Usage: node browser_test.js --browser chromium|firefox --web BUILD_WEB
//          --capture ZARIMO_CAPTURE --modrender MODRENDER --source SOURCE_DIR
//          [--only start,realtime,player,moments,starts,end,sizes,failures,slow,inputs,neighbours,nosoundserver]
// Exit 77 (skipped) only when the browser or the browser build (no Emscripten) is missing.

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const SKIP = 77;
const rate = 44100; // the song's output rate
const lastPosition = 1549; // the run ends at the first row past it

function parseArgs(argv) {
  const out = {};
  for (let i = 2; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}
const args = parseArgs(process.argv);
const kind = args.browser || 'chromium';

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

const sleep = ms => new Promise(r => setTimeout(r, ms));

// Song positions to compare, one or two per scene in the first half minute: the opening's
// lines, the title with its picture, the shards, the gallery's first animals.
const shotPositions = [40, 130, 232, 310, 340];
// Frames are reduced to 160 x 120 (block averages: 4 x 4 at 640 x 480), as the golden frames
// are, whatever the size of the canvas's backing store.
const reducedW = 160, reducedH = 120;

// Frames reduced by blocks of png.width / w pixels, w x h of them.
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

function reduce(png) {
  return reduceTo(png, reducedW, reducedH);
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
  '.data': 'application/octet-stream', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png'
};
// What a server's fallback page or a captive portal sends in place of a file.
const fallbackPage = '<!DOCTYPE html><html><head><title>Welcome</title></head><body>Sign in</body></html>';
// The policy the README gives for the page.
const neededPolicy = "default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'";
// The policies the csp modes serve the page under.
const policies = {csp: "default-src 'self'", cspnowasm: "default-src 'self'; script-src 'self' blob:",
                  cspok: neededPolicy};
// How long the slow mode takes to send zarimo.data (steadily, in pieces): more than the page's
// stall limit in all.
const slowSeconds = 14;

// Serves root at /, and at /fault/MODE/ the same with one fault: nodata and nowasm answer 404
// for that file, badwasm sends bytes that are no program, abort breaks off zarimo.data half
// way, stall sends half of it and then nothing, htmljs and htmldata send a web page in place
// of that file, cutjs sends the first 60 % of zarimo.js, slow sends zarimo.data steadily over
// slowSeconds with no length given and zarimo.js compressed (its compressed length given), csp
// serves the page under default-src 'self', cspnowasm without WebAssembly allowed and cspok
// under the policy the README gives.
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
      const headers = {'Content-Type': mimeTypes[path.extname(file)], 'Cache-Control': 'no-store'};
      if (base === 'index.html' && policies[fault]) {
        headers['Content-Security-Policy'] = policies[fault];
      }
      if ((fault === 'htmljs' && base === 'zarimo.js') || (fault === 'htmldata' && base === 'zarimo.data')) {
        data = Buffer.from(fallbackPage);
        headers['Content-Type'] = mimeTypes['.html'];
      }
      if (fault === 'badwasm' && base === 'zarimo.wasm') data = Buffer.alloc(data.length, 0x5a);
      if (fault === 'cutjs' && base === 'zarimo.js') data = data.subarray(0, Math.floor(data.length * 0.6));
      if (fault === 'slow' && base === 'zarimo.data') {
        res.writeHead(200, headers);
        const piece = Math.ceil(data.length / (slowSeconds * 10));
        let at = 0;
        const timer = setInterval(() => {
          res.write(data.subarray(at, at + piece));
          at += piece;
          if (at >= data.length) {
            clearInterval(timer);
            server.slowDone = Date.now();
            res.end();
          }
        }, 100);
        return;
      }
      if (fault === 'slow' && base === 'zarimo.js') {
        data = zlib.gzipSync(data);
        headers['Content-Encoding'] = 'gzip';
      }
      headers['Content-Length'] = data.length;
      res.writeHead(200, headers);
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

const checkFailures = [];
const checks = {passed: 0};
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (ok) ++checks.passed;
  else checkFailures.push(what);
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
  // zarimoTestKeep: how many of the next buffers from output frame zarimoTestKeepFrom on to
  // keep as 16-bit samples (zarimoTestKept).
  window.zarimoTestKeep = 0;
  window.zarimoTestKeepFrom = 0;
  window.zarimoTestKept = [];
  // zarimoTestPlaying(): buffers started and not stopped that would still sound.
  const live = new Set();
  const stop = AudioBufferSourceNode.prototype.stop;
  AudioBufferSourceNode.prototype.stop = function (...a) {
    live.delete(this);
    return stop.apply(this, a);
  };
  window.zarimoTestPlaying = () => [...live].filter(n => n.zarimoTestEnd > n.context.currentTime).length;
  AudioBufferSourceNode.prototype.start = function (when, ...rest) {
    this.zarimoTestEnd = (when || 0) + this.buffer.duration;
    live.add(this);
    window.zarimoTestStarts.push({asked: this.context.currentTime, when: when || 0,
                                  length: this.buffer.duration, first: this.zarimoFirst});
    if (window.zarimoTestKeep > 0 && this.zarimoFirst >= window.zarimoTestKeepFrom) {
      --window.zarimoTestKeep;
      const l = this.buffer.getChannelData(0), r = this.buffer.getChannelData(1), pcm = [];
      for (let i = 0; i < l.length; ++i) pcm.push(Math.round(l[i] * 32768), Math.round(r[i] * 32768));
      window.zarimoTestKept.push({first: this.zarimoFirst, pcm: pcm});
    }
    return start.call(this, when, ...rest);
  };
  // The output's latency as the page reads it, rarely and never while the output starts: a
  // read then can hang a Firefox page.
  let latency = 0, latencyAt = -1;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = cb => raf(ts => {
    const a = window.zarimoTestAudio;
    if (a && a.currentTime > 2 && (latencyAt < 0 || a.currentTime - latencyAt > 10)) {
      latency = a.outputLatency || 0;
      latencyAt = a.currentTime;
    }
    window.zarimoTestFrame = a ? a.currentTime - (latency || a.baseLatency || 0) : -1;
    cb(ts);
  });
  // The attributes each WebGL context of the page's canvas was asked with.
  window.zarimoTestContexts = [];
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, attributes) {
    if (/webgl/.test(kind) && this.id === 'canvas') window.zarimoTestContexts.push(Object.assign({}, attributes));
    return getContext.apply(this, arguments);
  };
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

// The output's time line from the buffers started since index from (with no seek among them):
// the run's seconds heard at audio time a (a gap holds the last frame before it), and the gaps
// and late starts.
function soundLine(starts, from) {
  const line = starts.slice(from).map(s => ({when: s.when, song: s.first / rate, length: s.length,
                                               late: s.when < s.asked}));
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
// Firefox labels a late meter block with the time it was handed over, so there the meter can
// seem loud after the end while nothing plays; the buffers themselves are checked everywhere.
async function silenceAfterEnd(page, what) {
  await sleep(1500);
  const end = await page.evaluate(() => ({endAudio: window.zarimo.endAudio, peaks: window.zarimoTestPeaks,
                                          playing: window.zarimoTestPlaying()}));
  // A block's playback time is later than its input's time in the graph by the meter's latency.
  const before = end.peaks.filter(p => p[0] < end.endAudio && p[0] > end.endAudio - 1);
  const after = end.peaks.filter(p => p[0] > end.endAudio + 0.3);
  const loud = Math.max(0, ...after.map(p => p[1]));
  console.log(`${what}: loudest sample ${Math.max(0, ...before.map(p => p[1])).toFixed(3)} in the ` +
              `last second, ${loud.toFixed(4)} in ${after.length} blocks from 0.3 s after the end; ` +
              `${end.playing} buffers left to play`);
  check(before.some(p => p[1] > 0.01) && end.playing === 0 &&
        (kind !== 'chromium' || (after.length >= 10 && loud === 0)),
        `${what}: the page is silent once the run has ended`);
}

// t against the sound heard at each frame, and t's spread while the sound was held.
function clockChecks(samples, line, hold, what) {
  // Frames before the first buffer sounds (after a seek they hold its moment) are left out.
  const offsets = samples.filter(s => s[3] > 0 && line.heard(s[3]) >= 0).map(s => Math.abs(s[1] - line.heard(s[3])));
  const during = hold ? samples.filter(s => s[0] > hold[0] + 100 && s[0] < hold[1] - 100) : [];
  const spread = during.length ? Math.max(...during.map(s => s[1])) - Math.min(...during.map(s => s[1])) : NaN;
  console.log(`${what}: |t - sound heard| median ${(percentile(offsets, 0.5) * 1000).toFixed(1)} ms, ` +
              `p95 ${(percentile(offsets, 0.95) * 1000).toFixed(1)} ms over ${offsets.length} frames; ` +
              `t moved ${(spread * 1000).toFixed(0)} ms in ${during.length} frames of a ` +
              `${hold ? ((hold[1] - hold[0]) / 1000).toFixed(1) : 0} s hold`);
  check(offsets.length > 20 && percentile(offsets, 0.5) < 0.02 && percentile(offsets, 0.95) < 0.035,
        `${what}: t follows the sound heard (median within 20 ms, p95 within 35 ms)`);
  if (hold) check(during.length >= 3 && spread < 0.05, `${what}: t stands still while the sound is held`);
}

// The whole run's trace and sound from the native modrender: the row start frames, in order
// ([frame, songpos]), and the 16-bit samples.
function readWav(file) {
  const b = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= b.length && b.toString('ascii', at, at + 4) !== 'data') at += 8 + b.readUInt32LE(at + 4);
  return new Int16Array(b.buffer.slice(b.byteOffset + at + 8, b.byteOffset + b.length));
}
function songposAt(rows, seconds) {
  let p = -37;
  for (const [frame, songpos] of rows) if (frame / rate <= seconds) p = songpos;
  return p;
}
async function nativeCapture(ctx, songpos) {
  const file = path.join(ctx.scratch, 'native-at-' + songpos + '.png');
  if (!fs.existsSync(file)) await run(args.capture, ['--at', String(songpos), '--png', file], {cwd: ctx.source});
  return reduce(ctx.PNG.sync.read(fs.readFileSync(file)));
}
function shotOf(ctx, shot, name) {
  const buffer = Buffer.from(shot.png.split(',')[1], 'base64');
  fs.writeFileSync(path.join(ctx.scratch, 'web-' + name + '.png'), buffer);
  return reduce(ctx.PNG.sync.read(buffer));
}

async function newPage(ctx, init) {
  const page = await ctx.browser.newPage();
  await page.evaluateOnNewDocument(pageProbe);
  if (init) await page.evaluateOnNewDocument(init);
  page.on('console', m => {
    if (m.type() === 'error') ctx.consoleErrors.push(m.text());
    if (/GL (immediate mode )?emulation|glShadeModel/.test(m.text())) ctx.notices.push(m.text());
  });
  page.on('pageerror', e => ctx.consoleErrors.push(String(e)));
  return page;
}
async function openReady(ctx, address, init) {
  const page = await newPage(ctx, init);
  await page.goto(address, {waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  return page;
}
const state = page => page.evaluate(() => window.zarimo.state);
// Waits for fn; on a timeout says where the page was, so a slow machine and a stuck page differ.
async function waitPlaying(page, fn, ms, arg) {
  try {
    await page.waitForFunction(fn, {timeout: ms, polling: 100}, arg);
  } catch (e) {
    const at = await page.evaluate(() => {
      const z = window.zarimo, a = window.zarimoTestAudio, last = z.samples[z.samples.length - 1];
      return `state ${z.state}, ${z.samples.length} frames, last ${JSON.stringify(last)}, shots ` +
             `[${Object.keys(z.shots)}], ${window.zarimoTestKept.length} buffers kept, ` +
             `${window.zarimoTestStarts.length} started, audio ${a ? a.state + ' ' + a.currentTime : 'none'}`;
    }).catch(x => 'the page did not answer: ' + x.message);
    throw new Error(`${e.message} (${at})`);
  }
}
const waitState = (page, s, ms) =>
  page.waitForFunction(s => window.zarimo.state === s, {timeout: ms || 10000, polling: 50}, s);
// A key event as the browser hands it to the page: whether the page cancelled it.
const keyPrevented = (page, init) => page.evaluate(init => {
  const e = new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true}, init));
  (document.activeElement || document.body).dispatchEvent(e);
  return e.defaultPrevented;
}, init);

// The start screen, before anything plays.
async function startScreen(ctx, page) {
  const about = await page.evaluate(() => ({
    text: document.getElementById('overlay').innerText, progress: window.zarimo.progress,
    credits: document.getElementById('credits').href,
    meta: [...document.querySelectorAll('meta[name], meta[property]')]
      .map(m => [m.getAttribute('name') || m.getAttribute('property'), m.content]),
    icon: document.querySelector('link[rel=icon]').href,
    live: ['message', 'detail'].map(id => document.getElementById(id).getAttribute('aria-live')),
    role: document.getElementById('canvas').getAttribute('role'),
    label: document.getElementById('canvas').getAttribute('aria-label'),
    contexts: window.zarimoTestContexts
  }));
  const length = /(\d+):(\d\d)/.exec(about.text);
  const credits = await fetch(about.credits).then(r => r.ok ? r.text() : '');
  check(/Dr\.Mbozi goes Zarimo/.test(about.text) && /nalumo crew/.test(about.text) && length &&
        Math.abs(length[1] * 60 + Number(length[2]) - ctx.songEnd) < 1,
        `the page says what it is: name, crew, length ${length && length[0]} (the song ends at ` +
        `${ctx.songEnd.toFixed(1)} s), a link to the credits`);
  check(/<title>Credits/.test(credits) && /page\.css/.test(credits) && /Music/.test(credits) &&
        /Art4Apps/.test(credits) && /CC BY-SA/.test(credits) && /DejaVu/.test(credits) &&
        !/cmake|build\/|Regenerate|Credits for data/.test(credits),
        `the credits link opens a page for viewers in the page's style (${about.credits.replace(/.*\//, '')}, ` +
        `who made what, sources and licences, no build commands)`);
  check(['zarimo.js', 'zarimo.wasm', 'zarimo.data'].every(n => about.progress[n] === 100),
        'each download\'s progress reached 100 % (' + JSON.stringify(about.progress) + ')');
  const published = fs.readdirSync(ctx.site).sort().join(' ');
  check(published === 'credits.html fontsor2smuut-2048.jpg hd icon.png index.html page.css page.js ' +
        'preview.jpg wide zarimo.data zarimo.js zarimo.wasm',
        `the folder to publish holds the page alone: ${published}`);
  const meta = new Map(about.meta);
  const image = meta.get('og:image') ? await fetch(new URL(meta.get('og:image'), ctx.url)) : null;
  const imageBytes = image && image.ok ? Buffer.from(await image.arrayBuffer()) : Buffer.alloc(0);
  const icon = await fetch(about.icon).then(r => r.ok ? r.arrayBuffer() : null);
  const iconLit = icon ? litShare(reduce(upscale(ctx.PNG.sync.read(Buffer.from(icon))))) : 0;
  const wanted = ['description', 'og:title', 'og:description', 'og:image', 'og:type', 'twitter:card',
                  'twitter:title', 'twitter:image'];
  check(wanted.every(n => (meta.get(n) || '').length > 3) && imageBytes.length > 10000 &&
        imageBytes[0] === 0xff && imageBytes[1] === 0xd8 && iconLit > 0.3,
        `the head describes the link (${wanted.filter(n => meta.get(n)).length} of ${wanted.length} ` +
        `tags), its preview picture is a frame of the demo (${imageBytes.length} bytes of JPEG) and ` +
        `the icon too (${(iconLit * 100).toFixed(0)} % lit)`);
  check(about.live.every(v => v === 'polite') && about.role === 'img' && /Zarimo/.test(about.label || ''),
        `the texts are live regions (${about.live.join(', ')}) and the canvas is an image named "${about.label}"`);
  check(about.contexts.length === 1 && about.contexts[0].antialias === false,
        `on a software renderer the canvas is made without multisampling (${JSON.stringify(about.contexts)})`);
}

// The picture needs a 160 x 120 reduction; the icon is smaller, so it is scaled up first.
function upscale(png) {
  if (png.width >= reducedW) return png;
  const k = Math.ceil(reducedW / png.width);
  const out = {width: png.width * k, height: png.height * k, data: Buffer.alloc(png.width * k * png.height * k * 4)};
  for (let y = 0; y < out.height; ++y) {
    for (let x = 0; x < out.width; ++x) {
      png.data.copy(out.data, (y * out.width + x) * 4, (Math.floor(y / k) * png.width + Math.floor(x / k)) * 4,
                    (Math.floor(y / k) * png.width + Math.floor(x / k)) * 4 + 4);
    }
  }
  return out;
}

// Real time from the click: the clock, the rows, the sound's line and the frames.
async function realTime(ctx, page) {
  await recordFrames(page, shotPositions);
  await page.click('#overlay');
  await waitPlaying(page, () => window.zarimo.songpos >= 160, 60000);
  const hold = await holdSound(page, 2000);
  const last = shotPositions[shotPositions.length - 1];
  await page.waitForFunction(p => window.zarimo.songpos >= p && window.zarimo.shots[p],
                             {timeout: 120000, polling: 250}, last);
  // After the shots, so that no shot waits for a slow frame: the CPU throttled (where the
  // browser lets a test do that), then the tab hidden for longer than the sound is queued ahead.
  let throttled = 'not throttled: no such control in ' + kind;
  if (kind === 'chromium') {
    const cdp = await page.target().createCDPSession();
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 4});
    const framesBefore = await page.evaluate(() => window.zarimo.frames);
    await sleep(6000);
    throttled = (await page.evaluate(() => window.zarimo.frames) - framesBefore) + ' in 6 s at 4x throttling';
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 1});
  }
  const other = await ctx.browser.newPage();
  await other.bringToFront();
  const hidden = await page.evaluate(() => document.visibilityState);
  await sleep(5000);
  await page.bringToFront();
  await other.close();
  await sleep(1000);
  const result = await page.evaluate(() => ({samples: window.zarimo.samples, shots: window.zarimo.shots,
                                             state: window.zarimo.state, starts: window.zarimoTestStarts,
                                             label: document.getElementById('canvas').getAttribute('aria-label')}));
  check(result.state === 'playing', 'the click on the overlay started the demo');
  check(/now: \w+/.test(result.label), `during play the canvas's name says the scene: "${result.label}"`);
  const samples = result.samples;
  const line = soundLine(result.starts, 0);
  const pageSeconds = (samples[samples.length - 1][0] - samples[0][0]) / 1000;
  console.log(`frames: ${samples.length} in ${pageSeconds.toFixed(1)} s of page time ` +
              `(${throttled}); the tab was ${hidden} for 5 s`);
  console.log(`sound: ${line.buffers} buffers, ${line.gaps} gaps, ${line.late} late starts, ` +
              `queued at least ${line.lead.toFixed(2)} s ahead`);
  check(hidden === 'hidden' && line.buffers > 20 && line.gaps === 0 && line.late === 0,
        'the sound has no gap' + (kind === 'chromium' ? ', with the CPU throttled 4x' : '') +
        ' and across a hidden tab');
  clockChecks(samples, line, hold, 'first run');
  rowChecks(ctx, samples, line);

  const native = await ctx.natives;
  // A loaded machine can skip the frame at a position: then the frame drawn is held against
  // the native one at the row it showed.
  const shown = await Promise.all(shotPositions.map((p, i) => {
    const at = result.shots[p].songpos;
    return at === p ? native[i] : nativeCapture(ctx, at);
  }));
  shotPositions.forEach((p, i) => {
    const shot = result.shots[p];
    const mine = shotOf(ctx, shot, p);
    const own = meanDifference(mine, shown[i]);
    const others = native.filter((_, j) => j !== i).map(n => meanDifference(mine, n));
    console.log(`shot at ${p} (frame at ${shot.songpos}, t ${shot.t.toFixed(2)} s): mean difference ` +
                `${own.toFixed(1)} from the native frame there, nearest other ` +
                `${Math.min(...others).toFixed(1)}; lit ${(litShare(mine) * 100).toFixed(0)} %`);
    check(own < 24 && own < Math.min(...others),
          `the frame at ${p} resembles the native capture there and no other`);
  });
}

// The row each frame shows against the song's time heard then: 0 inside the row's span.
function rowChecks(ctx, samples, line) {
  const errors = [];
  for (const s of samples) {
    const h = line.heard(s[3]), i = ctx.rowIndex.get(s[2]);
    if (h < 0 || i === undefined) continue;
    const from = ctx.rows[i][0] / rate, to = i + 1 < ctx.rows.length ? ctx.rows[i + 1][0] / rate : Infinity;
    errors.push(h < from ? from - h : h > to ? h - to : 0);
  }
  console.log(`rows: the row drawn against the song heard: median ${(percentile(errors, 0.5) * 1000).toFixed(1)} ms, ` +
              `p95 ${(percentile(errors, 0.95) * 1000).toFixed(1)} ms outside its span over ${errors.length} frames`);
  check(errors.length > samples.length * 0.9 && percentile(errors, 0.5) < 0.02 &&
        percentile(errors, 0.95) < 0.035, 'each frame draws the row being heard');
}

// The player on the running page: pause and go on in step, seeks, the timeline, a link.
async function player(ctx, page) {
  // Space pauses: the clock t stands still and the output falls silent together.
  await page.keyboard.press(' ');
  await waitState(page, 'paused', 5000);
  await sleep(300);
  const before = await page.evaluate(() => [window.zarimo.t, window.zarimoTestAudio.currentTime, performance.now(),
                                            window.zarimoTestStarts.length]);
  await sleep(1500);
  const during = await page.evaluate(() => [window.zarimo.t, window.zarimoTestAudio.currentTime, performance.now(),
                                            window.zarimoTestStarts.length,
                                            document.getElementById('message').textContent, window.zarimoTestPeaks]);
  const quiet = during[5].filter(p => p[0] > before[1] && p[0] < during[1] - 0.1);
  const loudest = Math.max(0, ...quiet.map(p => p[1]));
  check(Math.abs(during[0] - before[0]) < 0.005 && during[3] === before[3] && quiet.length >= 10 && loudest === 0,
        `Space pauses: over ${((during[2] - before[2]) / 1000).toFixed(1)} s t moved ` +
        `${((during[0] - before[0]) * 1000).toFixed(0)} ms, ${during[3] - before[3]} buffers started, the ` +
        `loudest sample ${loudest} in ${quiet.length} blocks ("${during[4]}")`);
  const starts = await page.evaluate(() => window.zarimoTestStarts.length);
  await recordFrames(page, []);
  await page.keyboard.press(' ');
  await waitState(page, 'playing', 5000);
  await sleep(2500);
  const resumed = await page.evaluate(() => ({samples: window.zarimo.samples, starts: window.zarimoTestStarts}));
  // The buffers queued afresh from the moment held.
  const line = soundLine(resumed.starts, starts);
  const after = resumed.samples.filter(s => s[3] > 0 && line.heard(s[3]) >= 0)
    .map(s => Math.abs(s[1] - line.heard(s[3])));
  console.log(`after Space again: |t - sound heard| median ${(percentile(after, 0.5) * 1000).toFixed(1)} ms, ` +
              `p95 ${(percentile(after, 0.95) * 1000).toFixed(1)} ms over ${after.length} frames; ` +
              `${resumed.starts.length - starts} buffers since`);
  const goesOnFrom = resumed.starts.length > starts ? resumed.starts[starts].first / rate : NaN;
  check(after.length > 20 && percentile(after, 0.5) < 0.02 && percentile(after, 0.95) < 0.035 &&
        line.gaps === 0 && Math.abs(goesOnFrom - during[0]) < 0.005,
        `Space goes on: the sound from ${goesOnFrom.toFixed(3)} s, where it was paused ` +
        `(t ${during[0].toFixed(3)} s), ` +
        'and the picture with it (median within 20 ms)');
  // A click on the picture does the same.
  await page.mouse.click(400, 300);
  await waitState(page, 'paused', 5000).catch(() => {});
  const clicked = await state(page);
  await page.mouse.click(400, 300);
  await waitState(page, 'playing', 5000).catch(() => {});
  check(clicked === 'paused' && await state(page) === 'playing', 'a click on the picture pauses and goes on');

  // The arrows move 5 s, Home goes to the start.
  const seekBy = async (key, want) => {
    const t = await page.evaluate(() => window.zarimo.t);
    await page.keyboard.press(key);
    await page.waitForFunction(n => window.zarimo.seekedTo !== undefined && window.zarimo.seeks >= n,
                               {timeout: 5000, polling: 50}, ctx.seeks + 1);
    ctx.seeks++;
    const to = await page.evaluate(() => window.zarimo.seekedTo);
    return [t, to, want(t, to)];
  };
  const right = await seekBy('ArrowRight', (t, to) => to - t > 4.7 && to - t < 5.8);
  const left = await seekBy('ArrowLeft', (t, to) => t - to > 4.2 && t - to < 5.3);
  const home = await seekBy('Home', (t, to) => to === 0);
  await sleep(1000);
  const atHome = await page.evaluate(() => [window.zarimo.t, window.zarimo.songpos]);
  check(right[2] && left[2] && home[2] && atHome[0] < 3 && atHome[1] < 100,
        `→ moves from ${right[0].toFixed(2)} to ${right[1].toFixed(2)} s, ← from ${left[0].toFixed(2)} to ` +
        `${left[1].toFixed(2)} s, Home to ${home[1]} s (then t ${atHome[0].toFixed(2)} s, position ${atHome[1]})`);

  // The timeline: in sight on pointer movement, the scenes marked, scrubbed with the pointer.
  await page.mouse.move(300, 200);
  await page.mouse.move(320, 210);
  const bar = await page.evaluate(() => {
    const box = document.getElementById('timeline').getBoundingClientRect();
    return {shown: document.getElementById('stage').classList.contains('controls'),
            box: [box.left, box.top, box.width, box.height], length: window.zarimo.length,
            marks: [...document.querySelectorAll('#timeline .scene')].map(m => parseFloat(m.style.left)),
            scenes: window.zarimo.scenes};
  });
  const marksRight = bar.marks.length === 8 &&
                     bar.scenes.every((s, i) => Math.abs(bar.marks[i] - 100 * s.at / bar.length) < 0.01);
  const y = bar.box[1] + bar.box[3] / 2;
  await page.mouse.move(bar.box[0] + bar.box[2] * 0.3, y);
  await page.mouse.down();
  await page.mouse.move(bar.box[0] + bar.box[2] * 0.5, y, {steps: 5});
  await page.mouse.move(bar.box[0] + bar.box[2] * 0.6, y, {steps: 5});
  await page.mouse.up();
  await sleep(300);
  const [dragged, seekMs] = await page.evaluate(() => [window.zarimo.seekedTo, window.zarimo.seekMs]);
  ctx.seeks = await page.evaluate(() => window.zarimo.seeks);
  await sleep(1200);
  const there = await page.evaluate(() => [window.zarimo.t, window.zarimo.songpos]);
  const want = songposAt(ctx.rows, there[0]);
  check(bar.shown && marksRight && Math.abs(dragged - 0.6 * bar.length) < 1.5 && Math.abs(there[1] - want) <= 1,
        `the timeline shows on pointer movement with the ${bar.marks.length} scenes marked; dragged to ` +
        `60 % it seeks to ${dragged.toFixed(2)} s of ${bar.length.toFixed(1)} in ${seekMs.toFixed(0)} ms ` +
        `(then at ${there[0].toFixed(2)} s ` +
        `position ${there[1]}, the native run's ${want})`);
  await sleep(2500);
  const hiddenBar = await page.evaluate(() => !document.getElementById('stage').classList.contains('controls'));
  check(hiddenBar, 'the timeline hides 2 s after the pointer stops');
  // The copy-link action names the moment shown.
  await page.mouse.move(330, 220);
  await page.click('#copylink');
  const link = await page.evaluate(() => [window.zarimo.copiedLink, window.zarimo.t, location.hash]);
  const second = /#t=(\d+)$/.exec(link[0] || '');
  check(second && Math.abs(Number(second[1]) - link[1]) < 2 && link[2] === '#t=' + second[1],
        `"copy link" gives ${link[0]} at ${link[1].toFixed(1)} s, also in the address bar`);
  // End ends the run.
  await page.keyboard.press('End');
  await waitState(page, 'ended', 10000);
  await silenceAfterEnd(page, 'End');
}

// #t=75 starts there: the whole run's sound from 75 s, sample for sample, and that scene.
async function moments(ctx) {
  const at = 75;
  const page = await openReady(ctx, ctx.url + '#t=' + at);
  const position = songposAt(ctx.rows, at);
  await page.evaluate(from => {
    window.zarimoTestKeep = 24;
    window.zarimoTestKeepFrom = from;
  }, at * rate);
  await recordFrames(page, [position]);
  await page.click('#overlay');
  await waitPlaying(page, p => window.zarimo.shots[p] && window.zarimoTestKept.length >= 24, 60000, position);
  await sleep(1500);
  const r = await page.evaluate(() => ({kept: window.zarimoTestKept, shots: window.zarimo.shots,
                                        samples: window.zarimo.samples, starts: window.zarimoTestStarts}));
  const kept = r.kept;
  let compared = 0, differ = 0;
  for (const k of kept) {
    for (let i = 0; i < k.pcm.length; ++i, ++compared) if (k.pcm[i] !== ctx.wav[2 * k.first + i]) ++differ;
  }
  const contiguous = kept.every((k, i) => i === 0 || k.first === kept[i - 1].first + kept[i - 1].pcm.length / 2);
  check(kept.length > 4 && kept[0].first === at * rate && contiguous && differ === 0,
        `#t=${at}: the sound from output frame ${kept.length ? kept[0].first : '-'} equals the native ` +
        `whole run's from ${at * rate}: ${differ} of ${compared} samples differ over ${kept.length} buffers ` +
        `(${(compared / 2 / rate).toFixed(2)} s)`);
  const from = r.starts.findIndex(s => s.first === at * rate);
  clockChecks(r.samples, soundLine(r.starts, from), null, `#t=${at}`);
  const firstT = r.samples.length ? r.samples[0][1] : NaN;
  const picture = await pictureCheck(ctx, r.shots[position], 'at-' + at);
  check(firstT >= at - 0.01 && firstT < at + 1 && picture.ok,
        `#t=${at}: the first frame is at ${firstT.toFixed(3)} s, position ${r.samples[0][2]} (the native run's ` +
        `${position}); ${picture.says}`);
  await page.close();
  // 16 rows (1.9 s) into the swirl its figure and lines are still coming in, from where the
  // scene began: a moment at that row's start, where the native frame falls too.
  const swirl = ctx.rows.find(([, p]) => p >= 616)[0] / rate;
  for (const [hash, seconds] of [['t=1:15', 75], ['gallery', ctx.sceneStart('gallery')],
                                 ['t=' + swirl.toFixed(3), swirl]]) {
    const other = await openReady(ctx, ctx.url + '#' + hash);
    const want = songposAt(ctx.rows, seconds);
    await recordFrames(other, [want]);
    await other.click('#overlay');
    await waitPlaying(other, p => window.zarimo.samples.length > 5 && window.zarimo.shots[p], 60000, want);
    const got = await other.evaluate(p => ({first: window.zarimo.samples[0], shot: window.zarimo.shots[p]}), want);
    const s = got.first;
    const shown = await pictureCheck(ctx, got.shot, hash.replace(/[=:]/g, '-'));
    check(s[1] >= seconds - 0.01 && s[1] < seconds + 1 && Math.abs(s[2] - want) <= 1 && shown.ok,
          `#${hash} starts at ${s[1].toFixed(3)} s, position ${s[2]} (want ${seconds.toFixed(2)} s, ` +
          `position ${want}); ${shown.says}`);
    await other.close();
  }
}

// Starts as a visitor coming back makes them: each page plays and still answers 3 s on, while
// its output starts (a latency read then hung Firefox pages on two cores, half the runs).
async function starts(ctx) {
  const answered = [];
  for (let i = 0; i < 6; ++i) {
    const page = await openReady(ctx, ctx.url + '#t=' + (10 * i));
    // Busy as the moments' pages are while the output starts: their sound kept, a shot taken.
    await page.evaluate(from => {
      window.zarimoTestKeep = 24;
      window.zarimoTestKeepFrom = from;
    }, 10 * i * rate);
    await recordFrames(page, [songposAt(ctx.rows, 10 * i)]);
    await page.click('#overlay');
    await sleep(3000);
    const r = await Promise.race([page.evaluate(() => window.zarimo.state), sleep(10000).then(() => 'no answer')]);
    answered.push(r);
    // A page that hangs stays: closing it would hang too.
    if (r === 'no answer') break;
    await page.close();
  }
  check(answered.length === 6 && answered.every(r => r === 'playing'),
        `six starts in a row each play and answer 3 s on (${answered})`);
}

// A frame against the native capture at its position, and against frames of other scenes.
const sceneFirsts = [0, 100, 200, 300, 600, 900, 1200, 1500];
const sceneOf = p => sceneFirsts.filter(f => f <= p).length;
async function pictureCheck(ctx, shot, name) {
  const mine = shotOf(ctx, shot, name);
  const own = meanDifference(mine, await nativeCapture(ctx, shot.songpos));
  const others = [130, 340, 700, 1000, 1300].filter(p => sceneOf(p) !== sceneOf(shot.songpos));
  const differences = await Promise.all(others.map(p => nativeCapture(ctx, p).then(n => meanDifference(mine, n))));
  const nearest = Math.min(...differences);
  return {ok: own < 24 && own < nearest,
          says: `its picture differs ${own.toFixed(1)} from the native frame there, ${nearest.toFixed(1)} from ` +
                `the nearest other scene's`};
}

// The whole song through the test-only switch, to the end state and back.
async function toTheEnd(ctx, page) {
  await page.goto(ctx.url + '?speed=16', {waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  await recordFrames(page, []);
  await page.click('#overlay');
  await page.waitForFunction(() => window.zarimo.state === 'ended' || window.zarimo.state === 'failed',
                             {timeout: 120000, polling: 50});
  const end = await page.evaluate(() => ({state: window.zarimo.state, status: window.zarimo.status,
                                          songpos: window.zarimo.songpos,
                                          again: !document.getElementById('again').hidden}));
  check(end.state === 'ended' && end.status === 0 && end.again && end.songpos > lastPosition,
        `the page reaches its end state after the credits (position ${end.songpos}, "play again")`);
  await silenceAfterEnd(page, 'end of the song');
  const endShot = path.join(ctx.scratch, 'end.png');
  await page.screenshot({path: endShot});
  const endLit = litShare(reduce(ctx.PNG.sync.read(fs.readFileSync(endShot))));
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
  await sleep(1000);
  const second = await page.evaluate(() => ({samples: window.zarimo.samples, starts: window.zarimoTestStarts}));
  clockChecks(second.samples, soundLine(second.starts, firstStarts), hold2, 'second run');
}

// The backing store follows the screen's pixels (chromium sets the device pixel ratio).
async function sizes(ctx) {
  for (const [query, want, large] of [['?size=device', [2880, 2160], true], ['', [800, 600], false]]) {
    const sized = await ctx.browser.newPage();
    const fontRequests = [];
    const hdRequests = [];
    sized.on('request', r => { if (/fontsor2smuut-2048\.jpg$/.test(r.url())) fontRequests.push(r.url()); });
    sized.on('request', r => { if (/\/hd\/[^/]+\.jpg$/.test(r.url())) hdRequests.push(r.url()); });
    await sized.setViewport({width: 1920, height: 1080, deviceScaleFactor: 2});
    await sized.goto(ctx.url + query, {waitUntil: 'load'});
    await sized.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    const backing = await sized.evaluate(() => {
      const c = document.getElementById('canvas');
      return [c.width, c.height];
    });
    check(backing[0] === want[0] && backing[1] === want[1],
          `at 1920 x 1080, 2 device pixels a pixel${query ? ', ' + query : ''}: backing store ` +
          `${backing.join(' x ')} (want ${want.join(' x ')})`);
    await sized.click('#overlay');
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
}

// Each way the page can fail to start: one plain sentence that names the fault, within 5 s
// (15 s where the fault is a stall).
async function failures(ctx) {
  const noWebGL = () => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...a) {
      return /webgl/.test(kind) ? null : get.call(this, kind, ...a);
    };
  };
  const url = ctx.url;
  const cases = [
    {what: 'no WebGL', url: url, init: noWebGL, says: /WebGL/},
    {what: 'zarimo.data answered 404', url: url + 'fault/nodata/', says: /zarimo\.data.*404/},
    {what: 'zarimo.wasm answered 404', url: url + 'fault/nowasm/', says: /zarimo\.wasm.*404/},
    {what: 'a corrupt zarimo.wasm', url: url + 'fault/badwasm/', says: /zarimo\.wasm.*damaged/},
    {what: 'a web page in place of zarimo.js', url: url + 'fault/htmljs/', says: /web page in place of zarimo\.js/},
    {what: 'zarimo.js cut short', url: url + 'fault/cutjs/', says: /zarimo\.js on the server is damaged/},
    {what: 'a web page in place of zarimo.data', url: url + 'fault/htmldata/',
     says: /web page in place of zarimo\.data/},
    {what: 'a Content-Security-Policy of default-src \'self\'', url: url + 'fault/csp/',
     says: /Content-Security-Policy.*README/},
    {what: 'a Content-Security-Policy without \'wasm-unsafe-eval\'', url: url + 'fault/cspnowasm/',
     says: /Content-Security-Policy.*README/},
    {what: 'an aborted download', url: url + 'fault/abort/', says: /zarimo\.data broke off/},
    {what: 'a stalled download', url: url + 'fault/stall/', says: /stopped sending zarimo\.data/, limit: 15},
    {what: 'opened as a file', url: 'file://' + path.join(ctx.site, 'index.html'), says: /serve.*scripts\/web --serve/},
  ];
  for (const c of cases) {
    const page = await ctx.browser.newPage();
    if (c.init) await page.evaluateOnNewDocument(c.init);
    const begun = Date.now();
    await page.goto(c.url, {waitUntil: 'domcontentloaded'});
    const limit = c.limit || 5;
    let text = '';
    try {
      await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'failed',
                                 {timeout: limit * 1000 + 2000, polling: 100});
      text = await page.evaluate(() => document.getElementById('message').textContent +
                                       document.getElementById('detail').textContent);
    } catch (e) { text = '(nothing: ' + await page.evaluate(() => document.body.innerText) + ')'; }
    const seconds = (Date.now() - begun) / 1000;
    // One sentence: a single full stop, at the end, once file names are set aside.
    const plain = /^[^.]+\.$/.test(text.replace(/zarimo\.\w+|scripts\/web|http:\/\//g, 'x')) &&
                  !/Abort|Error|undefined|object|pt_takemod/.test(text);
    check(c.says.test(text) && plain && seconds < limit, `${c.what}: "${text}" after ${seconds.toFixed(1)} s`);
    await page.close();
  }
  // The policy the README gives lets it play.
  const allowed = await openReady(ctx, url + 'fault/cspok/').catch(() => null);
  let played = false;
  if (allowed) {
    await allowed.click('#overlay');
    played = await allowed.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 100})
      .then(() => true, () => false);
    await allowed.close();
  }
  check(played, `under the README's policy (${neededPolicy}) the page plays`);
  const page = await ctx.browser.newPage();
  try {
    await page.setJavaScriptEnabled(false);
    await page.goto(url, {waitUntil: 'load'});
    const text = await page.evaluate(() => document.getElementById('overlay').innerText);
    check(/needs JavaScript/.test(text) && !/loading/.test(text),
          `JavaScript off: "${text.replace(/\s+/g, ' ').trim()}"`);
  } catch (e) {
    console.log(`skip JavaScript off: ${kind} cannot turn it off through puppeteer (${e.message.split('\n')[0]})`);
  }
  await page.close();
}

// A download at a few hundred kbit/s, longer than the stall limit in all, with no length and a
// compressed part: the progress stays under 100 % until the last byte, then it plays.
async function slowDownload(ctx) {
  const page = await newPage(ctx);
  const begun = Date.now();
  ctx.server.slowDone = 0;
  await page.goto(ctx.url + 'fault/slow/', {waitUntil: 'domcontentloaded'});
  const seen = [];
  for (;;) {
    const s = await page.evaluate(() => window.zarimo ? [window.zarimo.state, window.zarimo.progress['zarimo.data'],
                                                        window.zarimo.progress['zarimo.js'],
                                                        document.getElementById('message').textContent] : null);
    if (s) seen.push([Date.now(), ...s]);
    if (s && s[0] !== 'loading') break;
    if (Date.now() - begun > 60000) break;
    await sleep(250);
  }
  const last = seen[seen.length - 1];
  const beforeEnd = seen.filter(s => ctx.server.slowDone && s[0] < ctx.server.slowDone - 100);
  const early = beforeEnd.filter(s => s[2] >= 100 || /100 %/.test(s[4]));
  const seconds = ((ctx.server.slowDone || Date.now()) - begun) / 1000;
  const kbits = fs.statSync(path.join(ctx.site, 'zarimo.data')).size * 8 / 1000 / seconds;
  let played = false;
  if (last[1] === 'ready') {
    await page.click('#overlay');
    played = await page.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 100})
      .then(() => true, () => false);
  }
  check(last[1] === 'ready' && played && seconds > 11 && beforeEnd.length > 20 && early.length === 0,
        `a slow download (zarimo.data in ${seconds.toFixed(1)} s at ${kbits.toFixed(0)} kbit/s, no length; ` +
        `zarimo.js compressed) finishes and plays (${last[1]}, ${played ? 'played' : 'did not play'}); ` +
        `progress under 100 % in ${beforeEnd.length - early.length} of ${beforeEnd.length} looks before the last ` +
        `byte (highest ${Math.max(0, ...beforeEnd.map(s => s[2]))} %, ` +
        `"${beforeEnd.length ? beforeEnd[beforeEnd.length - 1][4] : ''}")`);
  await page.close();
}

// Keys and gestures: the browser's stay the browser's, the page's do what they say.
async function inputs(ctx) {
  const page = await openReady(ctx, ctx.url + '?speed=4');
  const ready = await page.evaluate(() => document.getElementById('overlay').innerText);
  check(/click to start/.test(ready), `the start says click: "${ready.replace(/\s+/g, ' ').trim()}"`);
  const reached = [];
  for (let i = 0; i < 4; ++i) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.id));
  }
  check(reached.includes('play') && reached.includes('fullscreen') && reached.includes('credits'),
        `Tab reaches the link and the buttons (${reached.join(', ')})`);
  // Enter on the credits link opens the credits, and the demo waits.
  await page.focus('#credits');
  const opened = ctx.browser.waitForTarget(t => /credits\.html$/.test(t.url()), {timeout: 8000}).catch(() => null);
  await page.keyboard.press('Enter');
  const credits = await opened;
  await sleep(300);
  check(credits && await state(page) === 'ready', `Enter on "credits" opens the credits ` +
        `(${credits ? credits.url().replace(/.*\//, '') : 'nothing opened'}) and the demo stays at its start ` +
        `(${await state(page)})`);
  if (credits) {
    const p = await credits.page();
    if (p) await p.close();
  }
  await page.bringToFront();
  const shortcuts = [{key: 'f', ctrlKey: true}, {key: 'F5'}, {key: 'r', ctrlKey: true}, {key: 'l', ctrlKey: true},
                     {key: '=', ctrlKey: true}, {key: 'ArrowLeft', altKey: true}, {key: 'F11'},
                     {key: 'c', metaKey: true}];
  const name = k => (k.ctrlKey ? 'Ctrl+' : k.altKey ? 'Alt+' : k.metaKey ? 'Meta+' : '') + k.key;
  const taken = async () => {
    const out = [];
    for (const k of shortcuts) if (await keyPrevented(page, k)) out.push(name(k));
    return out;
  };
  const readyTaken = await taken();
  await page.focus('#play');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 50});
  const playTaken = await taken();
  check(readyTaken.length === 0 && playTaken.length === 0 && await state(page) === 'playing',
        `the browser's keys reach the browser (${shortcuts.map(name).join(', ')}; cancelled at the start: ` +
        `${readyTaken.join(', ') || 'none'}, in play: ${playTaken.join(', ') || 'none'}; ${await state(page)})`);
  for (const [what, act] of [
    ['Shift alone', () => page.keyboard.press('Shift')],
    ['Control alone', () => page.keyboard.press('Control')],
    ['the mouse wheel', () => page.mouse.move(500, 300).then(() => page.mouse.wheel({deltaY: 120}))],
    ['a right click', () => page.mouse.click(500, 300, {button: 'right'})],
  ]) {
    await act();
    await sleep(300);
    check(await state(page) === 'playing', `${what} neither pauses nor ends the demo`);
  }
  if (kind === 'chromium') {
    // A swipe and a pinch on a touch screen: no tap, so the demo plays on.
    const cdp = await page.target().createCDPSession();
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {type: type,
      touchPoints: points.map(([x, y], id) => ({x: x, y: y, id: id}))});
    await touch('touchStart', [[400, 150]]);
    for (let i = 1; i <= 8; ++i) await touch('touchMove', [[400, 150 + 40 * i]]);
    await touch('touchEnd', []);
    await sleep(400);
    const afterSwipe = await state(page);
    await touch('touchStart', [[400, 300], [420, 300]]);
    for (let i = 1; i <= 8; ++i) await touch('touchMove', [[400 - 20 * i, 300], [420 + 20 * i, 300]]);
    await touch('touchEnd', []);
    await sleep(400);
    const afterPinch = await state(page);
    check(afterSwipe === 'playing' && afterPinch === 'playing',
          `a swipe and a pinch neither pause nor end it (${afterSwipe}, ${afterPinch})`);
  } else {
    console.log(`skip swipe and pinch: ${kind} cannot emulate touch through puppeteer`);
  }
  const listeners = [];
  for (let run = 0; run < 3; ++run) {
    listeners.push(await page.evaluate(() => window.zarimoTestListeners.length));
    // End ends it; Enter on "play again" starts anew.
    await page.keyboard.press('End');
    await waitState(page, 'ended', 5000);
    const focused = await page.evaluate(() => document.activeElement.id);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.zarimo.state === 'playing' && window.zarimo.frames > 5,
                               {timeout: 5000, polling: 50});
    if (run === 0) check(focused === 'again', 'End ends it; Enter on "play again" starts it anew');
  }
  check(listeners[2] === listeners[1], `no listener piles up over replays (${listeners.join(', ')})`);
  await page.evaluate(() => window.Module.printErr('a line on standard error'));
  await sleep(300);
  check(await state(page) === 'playing', 'a line on standard error does not stop the page');
  await page.close();

  if (kind !== 'chromium') return;
  const phone = await ctx.browser.newPage();
  await phone.emulate({viewport: {width: 600, height: 900, hasTouch: true, isMobile: true, deviceScaleFactor: 1},
                       userAgent: await ctx.browser.userAgent()});
  await phone.goto(ctx.url + '?speed=4', {waitUntil: 'load'});
  await phone.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const text = await phone.evaluate(() => document.getElementById('overlay').innerText);
  await phone.touchscreen.tap(300, 60);
  await phone.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 50});
  const opacity = await phone.evaluate(() => Number(getComputedStyle(document.getElementById('fullscreen')).opacity));
  await phone.touchscreen.tap(300, 850);
  await waitState(phone, 'paused', 5000).catch(() => {});
  const paused = await state(phone);
  // Paused, the timeline is in sight: a finger drags it.
  const box = await phone.evaluate(() => {
    const b = document.getElementById('timeline').getBoundingClientRect();
    return [b.left, b.top + b.height / 2, b.width, window.zarimo.length];
  });
  await phone.touchscreen.touchStart(box[0] + box[2] * 0.2, box[1]);
  for (let i = 1; i <= 6; ++i) await phone.touchscreen.touchMove(box[0] + box[2] * (0.2 + 0.05 * i), box[1]);
  await phone.touchscreen.touchEnd();
  await sleep(300);
  const dragged = await phone.evaluate(() => [window.zarimo.seekedTo, window.zarimo.state]);
  check(Math.abs(dragged[0] - 0.5 * box[3]) < 1 && dragged[1] === 'paused',
        `a finger drags the timeline to 50 %: ${dragged[0].toFixed(2)} s of ${box[3].toFixed(2)} (${dragged[1]})`);
  check(/tap to start/.test(text) && !/click|key/.test(text) && opacity > 0.3 && paused === 'paused',
        `touch: "${text.replace(/\s+/g, ' ').trim()}", taps on the black bars start and pause it ` +
        `(${paused}), the full-screen button in sight while it plays (opacity ${opacity})`);
  await phone.close();
}

// A second tab that starts pauses the first; a page without a working sound output says so
// and offers to play silently; multisampling where the renderer is no software one.
async function neighbours(ctx) {
  const first = await openReady(ctx, ctx.url);
  await first.click('#overlay');
  await first.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 50});
  const second = await openReady(ctx, ctx.url);
  await second.click('#overlay');
  await second.waitForFunction(() => window.zarimo.frames > 5, {timeout: 20000, polling: 50});
  await waitState(first, 'paused', 5000).catch(() => {});
  const told = await first.evaluate(() => [window.zarimo.state, document.getElementById('message').textContent]);
  check(told[0] === 'paused' && /another tab/.test(told[1]) && await state(second) === 'playing',
        `a second tab that starts pauses the first (${told[0]}: "${told[1]}")`);
  await second.close();
  await first.close();

  // The audio clock never moves, as without a sound output.
  const silentOutput = () => {
    Object.defineProperty(BaseAudioContext.prototype, 'currentTime', {get() { return 0; }});
  };
  const mute = await openReady(ctx, ctx.url, silentOutput);
  const begun = Date.now();
  await mute.click('#overlay');
  await waitState(mute, 'nosound', 10000).catch(() => {});
  const said = await mute.evaluate(() => [window.zarimo.state, document.getElementById('message').textContent,
                                          !document.getElementById('silent').hidden, window.zarimo.failure]);
  const seconds = (Date.now() - begun) / 1000;
  let silent = [0, 0];
  if (said[2]) {
    await mute.click('#silent');
    await mute.waitForFunction(() => window.zarimo.frames > 5, {timeout: 10000, polling: 50}).catch(() => {});
    const t0 = await mute.evaluate(() => window.zarimo.t);
    await sleep(1500);
    silent = [t0, await mute.evaluate(() => window.zarimo.t)];
  }
  check(said[0] === 'nosound' && /No sound output/.test(said[1]) && said[2] && said[3] === 'first-row' &&
        silent[1] - silent[0] > 1.0,
        `without a sound output: "${said[1]}" (the program's failure: ${said[3]}) after ${seconds.toFixed(1)} s; ` +
        `"play without sound" plays (t ${silent[0].toFixed(2)} to ${silent[1].toFixed(2)} s in 1.5 s)`);
  await mute.close();

  // No Web Audio: the program names the failure by its code, the page says it in a sentence.
  const noAudio = () => {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  };
  // Not through newPage: the failure's line in the console is expected here.
  const deaf = await ctx.browser.newPage();
  await deaf.evaluateOnNewDocument(noAudio);
  await deaf.goto(ctx.url, {waitUntil: 'load'});
  await deaf.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  await deaf.click('#overlay');
  await waitState(deaf, 'failed', 5000).catch(() => {});
  const refused = await deaf.evaluate(() => [window.zarimo.state, window.zarimo.failure,
                                             document.getElementById('message').textContent]);
  check(refused[0] === 'failed' && refused[1] === 'sound' &&
        /cannot play sound .*: try another browser/.test(refused[2]),
        `without Web Audio: "${refused[2]}" (${refused[0]}, the program's failure: ${refused[1]})`);
  await deaf.close();

  // A renderer that names a graphics processor: the canvas asks for multisampling.
  const gpu = () => {
    const get = WebGLRenderingContext.prototype.getParameter;
    WebGLRenderingContext.prototype.getParameter = function (p) {
      return p === 0x9246 || p === 0x1F01 ? 'ANGLE (NVIDIA GeForce GTX 1080)' : get.call(this, p);
    };
  };
  const onGpu = await openReady(ctx, ctx.url, gpu);
  const contexts = await onGpu.evaluate(() => window.zarimoTestContexts);
  check(contexts.length === 1 && contexts[0].antialias === true,
        `on a graphics processor the canvas asks for multisampling (${JSON.stringify(contexts)})`);
  await onGpu.close();
}

// Firefox with no sound server at all, as on a machine without a working output: the page
// names the cause and plays silently when asked.
async function noSoundServer(ctx) {
  const browser = await launch(ctx.scratch, false);
  try {
    const page = await browser.newPage();
    await page.goto(ctx.url, {waitUntil: 'load'});
    await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    const begun = Date.now();
    await page.click('#overlay');
    await waitState(page, 'nosound', 15000).catch(() => {});
    const said = await page.evaluate(() => [window.zarimo.state, document.getElementById('message').textContent]);
    const seconds = (Date.now() - begun) / 1000;
    let moved = 0;
    if (said[0] === 'nosound') {
      await page.click('#silent');
      await page.waitForFunction(() => window.zarimo.frames > 5, {timeout: 10000, polling: 50}).catch(() => {});
      const t0 = await page.evaluate(() => window.zarimo.t);
      await sleep(1500);
      moved = await page.evaluate(() => window.zarimo.t) - t0;
    }
    check(said[0] === 'nosound' && moved > 1.0,
          `firefox with no sound server: "${said[1]}" after ${seconds.toFixed(1)} s; without sound t moved ` +
          `${moved.toFixed(2)} s in 1.5 s`);
  } finally {
    await browser.close();
  }
}

async function launch(scratch, sound = true) {
  const puppeteer = require('puppeteer-core');
  if (kind === 'firefox') {
    const firefox = process.env.ZARIMO_FIREFOX || which('firefox-esr') || which('firefox');
    if (!firefox) skip('no firefox-esr on PATH (scripts/bootstrap installs Debian\'s firefox-esr)');
    // Headless Firefox has no WebGL here: it runs on a virtual display.
    if (!process.env.DISPLAY) skip('no display for firefox (run it under xvfb-run)');
    // Without sound, a server address where none listens, so that no system one is found.
    const pulse = sound ? await startSoundServer(scratch) : 'unix:' + path.join(scratch, 'no-sound-server');
    return puppeteer.launch({
      browser: 'firefox', executablePath: firefox, headless: false, protocolTimeout: 60000,
      userDataDir: fs.mkdtempSync(path.join(scratch, 'firefox-')),
      defaultViewport: {width: 800, height: 600},
      env: Object.assign({}, process.env, pulse ? {PULSE_SERVER: pulse} : {}),
      extraPrefsFirefox: {'webgl.force-enabled': true, 'media.autoplay.default': 0,
                          'media.autoplay.blocking_policy': 0, 'full-screen-api.allow-trusted-requests-only': false,
                          'dom.disable_open_during_load': false, 'browser.link.open_newwindow': 3}});
  }
  const chromium = process.env.ZARIMO_CHROMIUM || which('chromium');
  if (!chromium) skip('no chromium on PATH (scripts/bootstrap installs Debian\'s chromium)');
  const flags = ['--headless=new', '--enable-unsafe-swiftshader', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-quic', '--autoplay-policy=no-user-gesture-required',
                 '--user-data-dir=' + path.join(scratch, 'profile')];
  // Chromium refuses to start as root with its sandbox; other users keep it.
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  return puppeteer.launch({executablePath: chromium, headless: false, args: flags,
                           defaultViewport: {width: 800, height: 600}});
}

// Firefox plays Web Audio only through a sound server: a private one with a null sink. Its
// address, or '' without pulseaudio (the page then has no sound output).
let soundServer = null;
async function startSoundServer(scratch) {
  const pulseaudio = which('pulseaudio');
  if (!pulseaudio) return '';
  const dir = fs.mkdtempSync(path.join(scratch, 'pulse-'));
  const socket = path.join(dir, 'native');
  soundServer = childProcess.spawn(pulseaudio, ['-n', '--daemonize=no', '--exit-idle-time=-1',
    '--use-pid-file=no', '-L', 'module-null-sink',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
  {env: Object.assign({}, process.env, {HOME: dir, XDG_RUNTIME_DIR: dir}), stdio: 'ignore'});
  for (let i = 0; i < 50 && !fs.existsSync(socket); ++i) await sleep(100);
  return fs.existsSync(socket) ? 'unix:' + socket : '';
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
  const wideRequests = [];
  page.on('request', r => { if (/\/wide\/[^/]+-wide\.jpg$/.test(r.url())) wideRequests.push(r.url()); });
  await page.evaluateOnNewDocument(pageProbe);
  await page.setViewport({width: 960, height: 540});
  await page.goto(url, {waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  const before = await backing(page);
  const requestsBefore = wideRequests.length;
  await page.click('#shape');
  // Shown once its pictures have come.
  const shownWide = () => window.zarimo.wide && document.getElementById('canvas').width === 960;
  await page.waitForFunction(shownWide, {timeout: 20000, polling: 50}).catch(() => {});
  const after = await backing(page);
  const requestsAfter = wideRequests.length;
  const stateAfter = await page.evaluate(() => window.zarimo.state);
  check(requestsBefore === 0 && requestsAfter === 12,
        `the wide pictures are fetched only once the wide presentation is chosen (${requestsBefore} ` +
        `requests before, ${requestsAfter} after)`);
  await page.reload({waitUntil: 'load'});
  await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
  await page.waitForFunction(shownWide, {timeout: 20000, polling: 50}).catch(() => {});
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
  await wide.waitForFunction(shownWide, {timeout: 20000, polling: 50}).catch(() => {});
  const asked = await backing(wide);
  check(asked.wide && asked.size.join('x') === '960x540',
        `?wide in a new visit: backing store ${asked.size.join(' x ')}`);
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
      await run(args.capture, ['--size', '960x540', '--wide', '--at', String(shot.songpos), '--png', file],
                {cwd: source});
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
  const web = args.web ? path.resolve(args.web) : '';
  if (!web || !fs.existsSync(path.join(web, 'site', 'zarimo.wasm'))) {
    skip('no browser build in ' + (web || '(no ZARIMO_WEB_BUILD_DIR)') +
         '; scripts/web builds it once Emscripten is installed');
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarimo-browser-'));
  const ctx = {source: path.resolve(args.source), scratch: scratch, site: path.join(web, 'site'),
               PNG: require('pngjs').PNG, consoleErrors: [], notices: [], seeks: 0};
  // The native frames and the whole run's rows and sound, made while the browser runs.
  ctx.natives = Promise.all(shotPositions.map(p => nativeCapture(ctx, p)));
  const whole = path.join(scratch, 'whole.wav');
  const trace = run(args.modrender, ['-s', '130', '--trace', '-o', whole, path.join(ctx.source, 'data', 'zari.mod')]);
  ctx.server = await serve(ctx.site);
  ctx.url = 'http://127.0.0.1:' + ctx.server.address().port + '/';
  const browser = ctx.browser = await launch(scratch);
  try {
    console.log(`browser: ${kind} ${await browser.version()}, page at ${ctx.url}`);
    const text = await trace;
    ctx.rows = [];
    for (const line of text.split('\n')) {
      const [frame, position, row] = line.split(' ').map(Number);
      if (line && (!ctx.rows.length || ctx.rows[ctx.rows.length - 1][1] !== position * 100 + row)) {
        ctx.rows.push([frame, position * 100 + row]);
      }
    }
    ctx.rowIndex = new Map();
    ctx.rows.forEach(([, p], i) => { if (!ctx.rowIndex.has(p)) ctx.rowIndex.set(p, i); });
    ctx.songEnd = ctx.rows.find(([, p]) => p > lastPosition)[0] / rate;
    ctx.sceneStart = name => ctx.rows.find(([, p]) => p >= {gallery: 300, swirl: 600}[name])[0] / rate;
    ctx.wav = readWav(whole);

    // --only NAME,... runs those phases alone (the player's needs the real-time one's run).
    const only = args.only ? args.only.split(',') : null;
    const want = name => !only || only.includes(name);
    const page = await openReady(ctx, ctx.url);
    if (want('start')) await startScreen(ctx, page);
    if (want('realtime') || want('player')) await realTime(ctx, page);
    if (want('player')) await player(ctx, page);
    if (want('moments')) await moments(ctx);
    if (want('starts')) await starts(ctx);
    if (want('end')) await toTheEnd(ctx, page);
    await page.close();
    if (want('sizes') && kind === 'chromium') await sizes(ctx);
    else if (want('sizes')) console.log(`skip the device pixel ratio's sizes: set through puppeteer in chromium only`);
    if (want('wide')) await wideChecks(browser, ctx.url, ctx.scratch, ctx.source);
    if (want('failures')) await failures(ctx);
    if (want('slow')) await slowDownload(ctx);
    if (want('inputs')) await inputs(ctx);
    if (want('neighbours')) await neighbours(ctx);
    if (want('nosoundserver') && kind === 'firefox') await noSoundServer(ctx);

    check(ctx.notices.length === 0, 'no notice of the GL emulation in the console' +
          (ctx.notices.length ? ': ' + ctx.notices.join(' | ') : ''));
    check(ctx.consoleErrors.length === 0, 'no error in the console' +
          (ctx.consoleErrors.length ? ': ' + ctx.consoleErrors.join(' | ') : ''));
  } finally {
    await browser.close();
    if (soundServer) soundServer.kill();
    ctx.server.hanging.forEach(r => r.destroy());
    ctx.server.close();
    if (process.env.ZARIMO_KEEP_SHOTS) console.log('frames kept in ' + scratch);
    else fs.rmSync(scratch, {recursive: true, force: true});
  }
  const total = checks.passed + checkFailures.length;
  console.log(`${kind}: ${checks.passed} passed, ${checkFailures.length} failed`);
  if (checkFailures.length || !total) process.exit(1);
}

main().catch(e => {
  console.log('FAIL ' + (e && e.stack || e));
  process.exit(1);
});
