'use strict';
// Frame rate and WebGL draw calls per frame for each scene of the browser build, played in
// real time in Debian's headless chromium (SwiftShader, a software renderer).
// Usage: node bench/web/scene_fps.js BUILD_WEB [--size WxH] [--seconds S] [--query QUERY]
//   NODE_PATH must hold puppeteer-core (scripts/test installs it in build-web/test-node).
// Prints one line per scene: frames, frames per second, median draws per frame.

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const argv = process.argv.slice(2);
const web = path.resolve(argv[0] || 'build-web');
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : fallback;
};
const [width, height] = option('--size', '800x600').split('x').map(Number);
const seconds = Number(option('--seconds', '140'));
const query = option('--query', '');

// The scenes as the program publishes them once ready: [[name, first position], ...].
let scenes = [];
const sceneOf = pos => scenes.filter(s => pos >= s[1]).pop()[0];

// The large font atlas and the HD pictures too: at 1080 lines the page draws with them.
const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
               '.data': 'application/octet-stream', '.css': 'text/css', '.jpg': 'image/jpeg',
               '.png': 'image/png'};

async function main() {
  const puppeteer = require('puppeteer-core');
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname;
    const file = path.join(web, name === '/' ? 'index.html' : path.normalize(name));
    if (!file.startsWith(web) || !types[path.extname(file)]) return res.writeHead(404).end();
    fs.readFile(file, (err, data) => err ? res.writeHead(404).end()
                                         : res.writeHead(200, {'Content-Type': types[path.extname(file)]}).end(data));
  });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarimo-fps-'));
  const flags = ['--headless=new', '--enable-unsafe-swiftshader', '--no-first-run',
                 '--autoplay-policy=no-user-gesture-required', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: process.env.ZARIMO_CHROMIUM || '/usr/bin/chromium',
                                          headless: false, args: flags,
                                          defaultViewport: {width, height}});
  try {
    const page = await browser.newPage();
    // Count the WebGL draws of every frame.
    await page.evaluateOnNewDocument(() => {
      window.zarimoDraws = 0;
      for (const proto of [WebGLRenderingContext.prototype]) {
        for (const name of ['drawArrays', 'drawElements']) {
          const base = proto[name];
          proto[name] = function (...a) { window.zarimoDraws++; return base.apply(this, a); };
        }
      }
    });
    await page.goto('http://127.0.0.1:' + server.address().port + '/' + query, {waitUntil: 'load'});
    await page.waitForFunction(() => window.zarimo && window.zarimo.state === 'ready', {timeout: 60000});
    scenes = await page.evaluate(() => window.Module.zarimoScenes);
    await page.evaluate(() => {
      const z = window.zarimo;
      z.log = [];
      z.onframe = s => {
        if (s.phase !== 1) return;
        z.log.push([performance.now(), s.songpos, window.zarimoDraws]);
        window.zarimoDraws = 0;
      };
    });
    await page.click('#overlay');
    await page.waitForFunction(() => window.zarimo.state !== 'playing', {timeout: seconds * 1000, polling: 500})
      .catch(() => {});
    const log = await page.evaluate(() => window.zarimo.log);
    const gl = await page.evaluate(() => {
      const c = document.createElement('canvas').getContext('webgl');
      const info = c && c.getExtension('WEBGL_debug_renderer_info');
      return info ? c.getParameter(info.UNMASKED_RENDERER_WEBGL) : 'unknown';
    });
    const backing = await page.evaluate(() => {
      const c = document.getElementById('canvas');
      return c.width + 'x' + c.height;
    });
    console.log(`window ${width}x${height}, canvas ${backing}, renderer ${gl}`);
    for (const [name] of scenes) {
      const frames = log.filter(f => sceneOf(f[1]) === name);
      if (frames.length < 3) continue;
      const span = (frames[frames.length - 1][0] - frames[0][0]) / 1000;
      const draws = frames.map(f => f[2]).sort((a, b) => a - b);
      console.log(`${name.padEnd(10)} ${String(frames.length).padStart(5)} frames ` +
                  `${((frames.length - 1) / span).toFixed(1).padStart(6)} fps ` +
                  `${String(draws[draws.length >> 1]).padStart(5)} draws per frame (median)`);
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}
main().catch(e => { console.error(e); process.exit(1); });
