// The run's sound on the page's audio clock (ahead of zarimo.js). The program renders the song
// seconds ahead in chunks; each chunk is played by a buffer source that starts on the audio
// clock exactly where the one before ends, so slow frames or a hidden tab leave no gap as long
// as the lead lasts. The picture asks which output frame is being heard.
Module.zarimoSound = (function () {
  'use strict';
  var rate = 44100;
  var ctx = null;
  var chunks = []; // {when (s on the audio clock), first (output frame), frames, node}, in order
  var next = 0; // audio clock time at which the next chunk starts
  var frames = 0; // output frames queued this run
  var timer = 0;
  // What a test or a curious viewer can read: gaps, and how far ahead chunks were queued.
  var stats = {dropouts: 0, minLead: Infinity, chunks: 0};

  function outputLatency() {
    return ctx.outputLatency || ctx.baseLatency || 0;
  }

  function stop() {
    chunks.forEach(function (c) {
      c.node.stop();
      c.node.disconnect();
    });
    chunks = [];
    if (timer) clearInterval(timer);
    timer = 0;
  }

  return {
    stats: stats,
    // From the click that starts a run, where browsers let sound start. False without Web Audio.
    open: function () {
      var Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return false;
      if (!ctx) {
        // At the song's own rate where the browser allows it, so that no chunk is resampled.
        try { ctx = new Context({sampleRate: rate}); } catch (e) { ctx = null; }
        if (!ctx) {
          try { ctx = new Context(); } catch (e) { return false; }
        }
      }
      if (ctx.state === 'suspended') ctx.resume();
      stop();
      frames = 0;
      stats.dropouts = 0;
      stats.minLead = Infinity;
      stats.chunks = 0;
      // Keeps the lead while no animation frame comes: hidden tabs still run timers.
      timer = setInterval(function () { Module._zarimo_feed(); }, 250);
      return true;
    },
    // frames of interleaved 16-bit stereo at ptr in the program's memory, to play next.
    queue: function (ptr, count) {
      var buffer = ctx.createBuffer(2, count, rate);
      var left = buffer.getChannelData(0), right = buffer.getChannelData(1);
      var base = ptr >> 1;
      for (var i = 0; i < count; ++i) {
        left[i] = HEAP16[base + 2 * i] / 32768;
        right[i] = HEAP16[base + 2 * i + 1] / 32768;
      }
      var node = ctx.createBufferSource();
      node.buffer = buffer;
      node.connect(ctx.destination);
      var now = ctx.currentTime;
      if (frames === 0) {
        next = now + 0.05;
      } else if (next < now + 0.01) {
        // Too late to follow on: a gap, and the picture holds through it.
        stats.dropouts++;
        next = now + 0.05;
      }
      stats.minLead = Math.min(stats.minLead, next - now);
      stats.chunks++;
      node.start(next);
      chunks.push({when: next, first: frames, frames: count, node: node});
      next += count / rate;
      frames += count;
      // Chunks heard long ago are let go.
      while (chunks.length > 2 && chunks[1].when + chunks[1].frames / rate < now - 1) chunks.shift();
    },
    // The output frame of this run being heard now: what the clock says is played, less what
    // the output still holds; -1 before the first frame. In a gap, the last frame before it.
    heard: function () {
      if (!ctx || !chunks.length) return -1;
      var time = ctx.currentTime - outputLatency();
      for (var i = chunks.length - 1; i >= 0; --i) {
        var c = chunks[i];
        if (c.when <= time) return c.first + Math.min(c.frames, (time - c.when) * rate);
      }
      return chunks[0].first > 0 ? chunks[0].first : -1;
    },
    stop: stop,
    context: function () { return ctx; }
  };
})();
