// The run's sound on the page's audio clock (ahead of zarimo.js). The program keeps the whole
// run's sound and hands it over seconds ahead in chunks, each with its first output frame;
// each chunk is played by a buffer source that starts on the audio clock exactly where the one
// before ends, so slow frames or a hidden tab leave no gap as long as the lead lasts. The
// picture asks which output frame is being heard. A pause holds that frame and lets the chunks
// go. Without a sound output the page can play silently: a clock of its own then stands in for
// the audio clock.
Module.zarimoSound = (function () {
  'use strict';
  var ctx = null;
  var chunks = []; // {when (s on the clock), first (output frame), frames, node}, in order
  var next = 0; // clock time at which the next chunk starts
  var started = false; // a chunk was queued since the last open or seek
  var timer = 0;
  var paused = false;
  var held = 0; // the output frame heard when paused
  var silentFrom = 0; // the stand-in clock's start (page ms)
  var latency = 0; // the output's latency (s) as last read
  var latencyAt = -1; // clock time of that read, -1 before the first
  // What a test or a curious viewer can read: gaps, and how far ahead chunks were queued.
  var stats = {dropouts: 0, minLead: Infinity, chunks: 0};
  var self;

  function now() {
    if (self.silent) return (performance.now() - silentFrom) / 1000;
    return ctx.currentTime;
  }

  // Read once the clock has run two seconds, then every ten: in one engine a read while the
  // output is still starting can hang the page for good, and it hardly changes.
  function outputLatency() {
    if (self.silent) return 0;
    var t = ctx.currentTime;
    if (t > 2 && (latencyAt < 0 || t - latencyAt > 10)) {
      latency = ctx.outputLatency || 0;
      latencyAt = t;
    }
    return latency || ctx.baseLatency || 0;
  }

  function drop() {
    chunks.forEach(function (c) {
      if (!c.node) return;
      c.node.stop();
      c.node.disconnect();
    });
    chunks = [];
    started = false;
  }

  function stop() {
    drop();
    if (timer) clearInterval(timer);
    timer = 0;
  }

  self = {
    rate: 0, // output frames a second, from the program once it is ready
    stats: stats,
    silent: false, // set by the page when the viewer chose to play without sound
    // From the click that starts a run, where browsers let sound start. False without Web Audio.
    open: function () {
      if (!self.silent) {
        var Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return false;
        if (!ctx) {
          // At the song's own rate where the browser allows it, so that no chunk is resampled.
          try { ctx = new Context({sampleRate: self.rate}); } catch (e) { ctx = null; }
          if (!ctx) {
            try { ctx = new Context(); } catch (e) { return false; }
          }
        }
      }
      if (ctx && ctx.state === 'suspended') ctx.resume();
      stop();
      paused = false;
      silentFrom = performance.now();
      stats.dropouts = 0;
      stats.minLead = Infinity;
      stats.chunks = 0;
      // Keeps the lead while no animation frame comes: hidden tabs still run timers.
      timer = setInterval(function () { Module._zarimo_feed(); }, 250);
      return true;
    },
    // count frames of interleaved 16-bit stereo at ptr in the program's memory, output frames
    // first to first + count of the run, to play next.
    queue: function (ptr, count, first) {
      // Paused, nothing sounds: going on queues afresh from the moment held.
      if (paused) return;
      var t = now();
      if (!started) {
        next = t + 0.05;
        started = true;
      } else if (next < t + 0.01) {
        // Too late to follow on: a gap, and the picture holds through it.
        stats.dropouts++;
        next = t + 0.05;
      }
      var node = null;
      if (!self.silent) {
        var buffer = ctx.createBuffer(2, count, self.rate);
        var left = buffer.getChannelData(0), right = buffer.getChannelData(1);
        var base = ptr >> 1;
        for (var i = 0; i < count; ++i) {
          left[i] = HEAP16[base + 2 * i] / 32768;
          right[i] = HEAP16[base + 2 * i + 1] / 32768;
        }
        node = ctx.createBufferSource();
        node.buffer = buffer;
        node.zarimoFirst = first; // for tests: the run's output frame it begins with
        node.connect(ctx.destination);
        node.start(next);
      }
      stats.minLead = Math.min(stats.minLead, next - t);
      stats.chunks++;
      chunks.push({when: next, first: first, frames: count, node: node});
      next += count / self.rate;
      // Chunks heard long ago are let go.
      while (chunks.length > 2 && chunks[1].when + chunks[1].frames / self.rate < t - 1) chunks.shift();
    },
    // The next chunk queued is output frame frame's: what was queued is dropped.
    seek: function (frame) {
      drop();
      self.seekFrame = frame;
      held = frame;
    },
    seekFrame: -1,
    // The output frame of this run being heard now: what the clock says is played, less what
    // the output still holds; -1 before the first frame. In a gap, the last frame before it;
    // after a seek, before its first chunk sounds, the seek's frame.
    heard: function () {
      if (paused) return held;
      if (!ctx && !self.silent) return -1;
      if (!chunks.length) return self.seekFrame > 0 ? self.seekFrame : -1;
      var time = now() - outputLatency();
      for (var i = chunks.length - 1; i >= 0; --i) {
        var c = chunks[i];
        if (c.when <= time) return c.first + Math.min(c.frames, (time - c.when) * self.rate);
      }
      return chunks[0].first > 0 ? chunks[0].first : -1;
    },
    // Holds the frame heard, and so the picture, and lets the sound go at once; resume queues
    // the run's sound afresh from that frame, so both go on together. (Suspending the audio
    // context instead takes up to a second to undo in some browsers.)
    pause: function () {
      if (paused) return;
      held = Math.max(0, self.heard());
      paused = true;
      drop();
    },
    resume: function () {
      if (!paused) return;
      paused = false;
      self.seekFrame = held;
      Module._zarimo_resume_at(Math.floor(held));
    },
    paused: function () { return paused; },
    // Whether the audio clock has moved since the run began: without a working output it
    // does not.
    clockMoved: function () { return self.silent || (ctx && ctx.currentTime > 0.02); },
    stop: function () {
      stop();
      self.seekFrame = -1;
      paused = false;
    },
    context: function () { return ctx; }
  };
  return self;
})();
