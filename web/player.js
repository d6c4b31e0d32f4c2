// The voice player: a play button over the sound's waveform, used by the
// attachment preview and the recorder's review. One plays at a time.
'use strict';

var waveCache = {};
var measuring = {};
var players = new Set();
function stopPlayers(except) { players.forEach(function (p) { if (p !== except) p.pause(); }); }

function voicePlayer(src, opts) {
  opts = opts || {};
  var el = document.createElement('div');
  el.className = 'player';
  el.innerHTML = '<button type="button" aria-label="' + esc(t('Play')) + '">▶</button><canvas width="220" height="34"></canvas>' +
    '<span class="ptime">0:00</span>' + (opts.voice ? '<span aria-hidden="true">🎤</span>' : '');
  var btn = el.querySelector('button'), cv = el.querySelector('canvas'), time = el.querySelector('.ptime');
  var audio = new Audio();
  audio.preload = 'metadata';
  audio.src = src;
  var known = opts.id && waveCache[opts.id];
  var wave = opts.wave || (known && known.wave) || null;
  var seconds = opts.seconds || (known && known.seconds) || 0;
  var ctl = { pause: function () { audio.pause(); } };
  players.add(ctl);

  function length() { return isFinite(audio.duration) && audio.duration > 0 ? audio.duration : seconds; }
  function draw() {
    var dpr = window.devicePixelRatio || 1, W = 220, H = 34;
    if (cv.width !== W * dpr) { cv.width = W * dpr; cv.height = H * dpr; }
    var g = cv.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, W, H);
    var st = getComputedStyle(document.documentElement);
    var on = st.getPropertyValue('--accent').trim() || '#0a7750', off = st.getPropertyValue('--muted').trim() || '#999';
    var bars = wave && wave.length ? wave : new Array(40).fill(40);
    var slot = W / bars.length, bw = Math.max(1, slot * 0.6), len = length();
    var played = len ? audio.currentTime / len : 0;
    for (var i = 0; i < bars.length; i++) {
      var h = Math.max(3, bars[i] / 100 * H), x = i * slot + (slot - bw) / 2, y = (H - h) / 2;
      g.fillStyle = (i + 0.5) / bars.length <= played ? on : off;
      g.beginPath();
      if (g.roundRect) g.roundRect(x, y, bw, h, bw / 2); else g.rect(x, y, bw, h);
      g.fill();
    }
    var atStart = audio.paused && audio.currentTime === 0;
    time.textContent = clock(atStart ? Math.round(len) : audio.currentTime);
  }
  btn.addEventListener('click', function () {
    if (audio.paused) { stopPlayers(ctl); audio.play().catch(function () {}); } else audio.pause();
  });
  audio.addEventListener('play', function () { btn.textContent = '❚❚'; btn.setAttribute('aria-label', t('Pause')); });
  audio.addEventListener('pause', function () { btn.textContent = '▶'; btn.setAttribute('aria-label', t('Play')); draw(); });
  audio.addEventListener('ended', function () { audio.currentTime = 0; draw(); });
  audio.addEventListener('timeupdate', draw);
  audio.addEventListener('loadedmetadata', draw);
  cv.addEventListener('click', function (ev) {
    var len = length();
    if (!len) return;
    var r = cv.getBoundingClientRect();
    audio.currentTime = Math.max(0, Math.min(len, (ev.clientX - r.left) / r.width * len));
    draw();
  });
  if (!wave && opts.id && !measuring[opts.id]) {
    measuring[opts.id] = fetch(src).then(function (r) { return r.ok ? r.blob() : null; })
      .then(function (b) { return b ? audioDetails(b) : {}; })
      .then(function (d) {
        if (d.wave) waveCache[opts.id] = d;
        return d;
      }).catch(function () { return {}; });
  }
  if (!wave && opts.id && measuring[opts.id]) {
    measuring[opts.id].then(function (d) {
      if (d && d.wave) { wave = d.wave; seconds = seconds || d.seconds; draw(); }
    });
  }
  requestAnimationFrame(draw);
  return el;
}
