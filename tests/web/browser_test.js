'use strict';
// The browser build in Debian's headless chromium, served from 127.0.0.1 by this test:
//   - a click on the overlay starts it, and the console shows no error;
//   - the song position advances in step with the page's clock, and the run's clock t
//     follows the song (the drift is measured against the rows' start times), also across
//     two seconds in which the test holds the page's sound output (as a busy page stalls it);
//   - frames at several song positions show what the native capture shows there;
//   - a run at the test-only speed switch reaches the end state, with "play again".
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
  '.data': 'application/octet-stream'
};

function serve(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : path.normalize(name));
    if (!file.startsWith(root + path.sep) || !mimeTypes[path.extname(file)]) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
      } else {
        res.writeHead(200, {'Content-Type': mimeTypes[path.extname(file)], 'Cache-Control': 'no-store'});
        res.end(data);
      }
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

function median(values) {
  const s = values.slice().sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
}

async function main() {
  const chromium = process.env.ZARIMO_CHROMIUM || which('chromium');
  if (!chromium) skip('no chromium on PATH (scripts/bootstrap installs Debian\'s chromium)');
  const web = args.web ? path.resolve(args.web) : '';
  if (!web || !fs.existsSync(path.join(web, 'zarimo.wasm'))) {
    skip('no browser build in ' + (web || '(no ZARIMO_WEB_BUILD_DIR)') +
         '; scripts/web builds it once Emscripten is installed');
  }
  const puppeteer = require('puppeteer-core');
  const {PNG} = require('pngjs');
  const source = path.resolve(args.source);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zarimo-browser-'));

  // The native frames and the rows' start frames, made while the browser runs.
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

  const server = await serve(web);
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
    const consoleErrors = [];
    const page = await browser.newPage();
    page.on('console', m => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    page.on('pageerror', e => consoleErrors.push(String(e)));

    // The test's own handle on the page's sound output, to stall it.
    await page.evaluateOnNewDocument(() => {
      const Base = window.AudioContext;
      window.AudioContext = class extends Base {
        constructor(...a) {
          super(...a);
          window.zarimoTestAudio = this;
        }
      };
    });

    // Real time: the clock, the frame rate and the frames at the shot positions.
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    await page.evaluate(targets => {
      const z = window.zarimo, canvas = document.getElementById('canvas'), left = targets.slice();
      z.samples = [];
      z.shots = {};
      z.onframe = s => {
        if (s.phase !== 1) return;
        z.samples.push([s.pageMs, s.t, s.songpos, s.soundSeconds]);
        // In the step's own call, while the frame is still in the drawing buffer.
        while (left.length && s.songpos >= left[0]) {
          z.shots[left.shift()] = {songpos: s.songpos, t: s.t, png: canvas.toDataURL('image/png')};
        }
      };
    }, shotPositions);
    await page.click('#overlay');
    // In the title scene the sound stops for two seconds: the song position stands still,
    // and so must t.
    await page.waitForFunction(() => window.zarimo.songpos >= 160, {timeout: 60000, polling: 50});
    const stallMs = await page.evaluate(() => window.zarimoTestAudio.suspend().then(() => performance.now()));
    await new Promise(r => setTimeout(r, 2000));
    await page.evaluate(() => window.zarimoTestAudio.resume());
    const last = shotPositions[shotPositions.length - 1];
    await page.waitForFunction(p => window.zarimo.songpos >= p && window.zarimo.shots[p],
                               {timeout: 120000, polling: 250}, last);
    const result = await page.evaluate(() => ({samples: window.zarimo.samples, shots: window.zarimo.shots,
                                               state: window.zarimo.state}));
    check(result.state === 'playing', 'the click on the overlay started the demo');

    const rowStart = await trace;
    const samples = result.samples;
    const first = samples[0], lastSample = samples[samples.length - 1];
    const pageSeconds = (lastSample[0] - first[0]) / 1000;
    const fps = (samples.length - 1) / pageSeconds;
    // The song's advance against the page's clock, up to the stall.
    const beforeStall = samples.filter(s => s[0] < stallMs);
    const lastBefore = beforeStall[beforeStall.length - 1];
    const songAdvance = rowStart.get(lastBefore[2]) - rowStart.get(first[2]);
    const rate = songAdvance / ((lastBefore[0] - first[0]) / 1000);
    // t against the start time of the row the frame saw: within a row and the sound queue.
    const drift = samples.filter(s => rowStart.has(s[2])).map(s => s[1] - rowStart.get(s[2]));
    const held = pageSeconds - (lastSample[1] - first[1]);
    console.log(`frames: ${samples.length} in ${pageSeconds.toFixed(1)} s of page time, ` +
                `${fps.toFixed(1)} per second`);
    console.log(`song: ${songAdvance.toFixed(2)} s of rows in ${((lastBefore[0] - first[0]) / 1000).toFixed(2)} s ` +
                `(rate ${rate.toFixed(3)}); t minus the row's start: median ${median(drift).toFixed(3)} s, ` +
                `from ${Math.min(...drift).toFixed(3)} to ${Math.max(...drift).toFixed(3)} s; ` +
                `the clock held back ${held.toFixed(3)} s for the sound`);
    check(rate > 0.97 && rate < 1.03, 'the song position advances with the page\'s clock');
    check(drift.length > samples.length * 0.9 && Math.max(...drift.map(Math.abs)) < 0.4,
          't stays within 0.4 s of the start of the row the frame shows');
    check(held > 1.5 && held < 2.6, 'the run\'s clock waited for the stalled sound');

    const native = await natives;
    shotPositions.forEach((p, i) => {
      const shot = result.shots[p];
      const buffer = Buffer.from(shot.png.split(',')[1], 'base64');
      fs.writeFileSync(path.join(scratch, 'web-' + p + '.png'), buffer);
      const mine = reduce(PNG.sync.read(buffer));
      const distances = native.map(n => meanDifference(mine, n));
      const others = distances.filter((_, j) => j !== i);
      console.log(`shot at ${p} (frame at ${shot.songpos}, t ${shot.t.toFixed(2)} s): mean difference ` +
                  `${distances[i].toFixed(1)} from the native frame, nearest other ` +
                  `${Math.min(...others).toFixed(1)}; lit ${(litShare(mine) * 100).toFixed(0)} %`);
      check(distances[i] < 24 && distances[i] < Math.min(...others),
            `the frame at ${p} resembles the native capture there and no other`);
    });
    if (process.env.ZARIMO_KEEP_SHOTS) {
      console.log('frames kept in ' + scratch);
    }

    // The backing store follows the screen's pixels: the 4:3 box of a 1920 x 1080 window at
    // two device pixels per CSS pixel is 2880 x 2160 (?size=device); SwiftShader, a software
    // renderer, is held to 600 lines without the switch.
    for (const [query, want] of [['?size=device', [2880, 2160]], ['', [800, 600]]]) {
      const sized = await browser.newPage();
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
      await sized.close();
    }

    // Fast: the whole song through the test-only switch, to the end state and back.
    await page.goto(url + '?speed=16', {waitUntil: 'load'});
    await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    await page.click('#overlay');
    await page.waitForFunction(() => window.zarimo.state === 'ended' || window.zarimo.state === 'failed',
                               {timeout: 120000, polling: 250});
    const end = await page.evaluate(() => ({state: window.zarimo.state, status: window.zarimo.status,
                                            songpos: window.zarimo.songpos,
                                            again: !!document.getElementById('again')}));
    check(end.state === 'ended' && end.status === 0 && end.again && end.songpos > 1549,
          `the page reaches its end state after the credits (position ${end.songpos}, "play again")`);
    const endShot = path.join(scratch, 'end.png');
    await page.screenshot({path: endShot});
    const endLit = litShare(reduce(PNG.sync.read(fs.readFileSync(endShot))));
    check(endLit > 0.01, `the last frame stays on the canvas (${(endLit * 100).toFixed(1)} % lit)`);
    await page.click('#again');
    await page.waitForFunction(() => window.zarimo.state === 'playing' && window.zarimo.frames > 10,
                               {timeout: 30000, polling: 100});
    const again = await page.evaluate(() => window.zarimo.songpos);
    check(again >= 0 && again < 400, `"play again" starts the song anew (position ${again})`);

    check(consoleErrors.length === 0, 'no error in the console' +
          (consoleErrors.length ? ': ' + consoleErrors.join(' | ') : ''));
  } finally {
    await browser.close();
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
