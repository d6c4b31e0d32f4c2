// The voice recorder of the attachment row: recording from the microphone
// with a level meter and a time limit, the review before use, and the help
// shown when the microphone cannot be used.
'use strict';

var REC_MAX_MS = 300000;
var rec = { state: 'idle', recorder: null, stream: null, ctx: null, chunks: [], started: 0, levels: [],
  heardAt: 0, raf: 0, limit: 0, cancelled: false, blob: null, ms: 0, details: null, type: '' };

function recType() {
  if (typeof MediaRecorder === 'undefined' || !MediaRecorder.isTypeSupported) return '';
  var list = ['audio/webm;codecs=opus', 'audio/ogg;codecs=opus'];
  for (var i = 0; i < list.length; i++) if (MediaRecorder.isTypeSupported(list[i])) return list[i];
  return '';
}

function releaseMic() {
  if (rec.raf) cancelAnimationFrame(rec.raf);
  if (rec.limit) clearTimeout(rec.limit);
  rec.raf = 0; rec.limit = 0;
  if (rec.stream) rec.stream.getTracks().forEach(function (tr) { tr.stop(); });
  rec.stream = null;
  if (rec.ctx) { try { rec.ctx.close(); } catch (e) { /* closed */ } }
  rec.ctx = null;
}

function discardRecording() {
  if (rec.recorder && rec.recorder.state !== 'inactive') { rec.cancelled = true; rec.recorder.stop(); }
  releaseMic();
  stopPlayers();
  rec.recorder = null; rec.blob = null; rec.details = null; rec.chunks = [];
  rec.state = 'idle';
  $('recPanel').hidden = true;
  $('recPanel').innerHTML = '';
  $('recBtn').disabled = false;
}

async function startRecording() {
  var type = recType();
  if (!type || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    toast(t('This window cannot record sound. Attach an audio file instead.'), true);
    return;
  }
  discardRecording();
  $('micHelp').hidden = true;
  var stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: {
      channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  } catch (e) {
    showMicHelp(e);
    return;
  }
  var r;
  try { r = new MediaRecorder(stream, { mimeType: type, audioBitsPerSecond: 32000 }); }
  catch (e) {
    stream.getTracks().forEach(function (tr) { tr.stop(); });
    toast(t('This window cannot record sound. Attach an audio file instead.'), true);
    return;
  }
  rec.stream = stream; rec.recorder = r; rec.type = type; rec.chunks = []; rec.cancelled = false;
  rec.levels = []; rec.state = 'recording';
  r.ondataavailable = function (e) { if (e.data && e.data.size) rec.chunks.push(e.data); };
  r.onstop = function () { recordingStopped(r); };
  r.start(250);
  rec.started = Date.now();
  rec.heardAt = rec.started;
  $('recBtn').disabled = true;
  drawRecording();
  var Ctx = window.AudioContext || window.webkitAudioContext;
  var analyser = null, samples = null;
  try {
    rec.ctx = new Ctx();
    analyser = rec.ctx.createAnalyser();
    analyser.fftSize = 512;
    rec.ctx.createMediaStreamSource(stream).connect(analyser);
    samples = new Uint8Array(analyser.fftSize);
  } catch (e) { analyser = null; }
  rec.limit = setTimeout(function () { stopRecording(); }, REC_MAX_MS);
  var frame = function () {
    if (rec.state !== 'recording') return;
    var level = 0;
    if (analyser) {
      analyser.getByteTimeDomainData(samples);
      var peak = 0;
      for (var i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i] - 128));
      level = Math.min(100, peak * 160 / 128);
    }
    if (level > 6) rec.heardAt = Date.now();
    rec.levels.push(level);
    if (rec.levels.length > 60) rec.levels.shift();
    tickRecording();
    if (Date.now() - rec.started >= REC_MAX_MS) { stopRecording(); return; }
    rec.raf = requestAnimationFrame(frame);
  };
  rec.raf = requestAnimationFrame(frame);
}

function drawRecording() {
  var p = $('recPanel');
  p.hidden = false;
  p.innerHTML = '<div class="row"><span class="dot" aria-hidden="true"></span><span class="time" id="recTime">0:00</span>' +
    '<div class="meter" id="recMeter" aria-hidden="true"></div><span class="grow"></span>' +
    '<button type="button" class="btn small" id="recCancel">' + esc(t('Cancel')) + '</button>' +
    '<button type="button" class="btn small primary" id="recStop">' + esc(t('■ Stop')) + '</button></div>' +
    '<div class="rec-hint hint" id="recHint" aria-live="polite">' + esc(t('Recording… speak now')) + '</div>';
  $('recStop').addEventListener('click', function () { stopRecording(); });
  $('recCancel').addEventListener('click', function () { discardRecording(); });
}

function tickRecording() {
  var ms = Date.now() - rec.started, left = (REC_MAX_MS - ms) / 1000;
  var time = $('recTime'), hint = $('recHint'), meter = $('recMeter');
  if (!time) return;
  time.textContent = clock(ms / 1000);
  var text = t('Recording… speak now'), warn = false;
  if (Date.now() - rec.heardAt > 3000) { text = t('We cannot hear you. Check that the right microphone is on.'); warn = true; }
  else if (left <= 30) { text = t('{n} seconds left', { n: Math.max(0, Math.ceil(left)) }); warn = true; }
  if (hint.textContent !== text) hint.textContent = text;
  hint.classList.toggle('warn', warn);
  var html = '';
  for (var i = 0; i < rec.levels.length; i++) html += '<i style="height:' + Math.max(2, Math.round(rec.levels[i] * 0.3)) + 'px"></i>';
  meter.innerHTML = html;
}

function stopRecording() {
  if (rec.state !== 'recording' || !rec.recorder) return;
  rec.ms = Date.now() - rec.started;
  rec.state = 'stopping';
  if (rec.recorder.state !== 'inactive') rec.recorder.stop();
  releaseMic();
}

async function recordingStopped(r) {
  if (r !== rec.recorder) return;
  releaseMic();
  $('recBtn').disabled = false;
  if (rec.cancelled) return;
  var blob = new Blob(rec.chunks, { type: r.mimeType || rec.type });
  if (!rec.ms) rec.ms = Date.now() - rec.started;
  if (rec.ms < 700 || blob.size < 1000) {
    rec.state = 'idle';
    rec.recorder = null;
    $('recPanel').hidden = true;
    $('recPanel').innerHTML = '';
    toast(t('That recording was too short. Hold on a moment longer.'), true);
    return;
  }
  var d = await audioDetails(blob);
  if (!d.seconds) d.seconds = Math.max(1, Math.round(rec.ms / 1000));
  rec.blob = blob; rec.details = d; rec.state = 'review';
  drawReview();
}

function drawReview() {
  var p = $('recPanel'), url = URL.createObjectURL(rec.blob);
  p.hidden = false;
  p.innerHTML = '<div class="row" id="recReview"></div><div class="row" style="margin-top:8px">' +
    '<button type="button" class="btn small" id="recAgain">' + esc(t('↺ Record again')) + '</button>' +
    '<button type="button" class="btn small ghost-danger" id="recDelete">' + esc(t('Delete')) + '</button>' +
    '<button type="button" class="btn small primary" id="recUse">' + esc(t('✓ Use this voice note')) + '</button></div>';
  $('recReview').appendChild(voicePlayer(url, { wave: rec.details.wave, seconds: rec.details.seconds, voice: true }));
  $('recAgain').addEventListener('click', function () { startRecording(); });
  $('recDelete').addEventListener('click', function () { discardRecording(); });
  $('recUse').addEventListener('click', function () { busy(this, useRecording); });
}

async function useRecording() {
  if (rec.state !== 'review' || !rec.blob) return;
  var before = S.media;
  attachStatus(t('Preparing the voice note…'));
  var stamp = new Date().toLocaleString(LOCALE).replace(/[\\/:]/g, '-');
  var name = t('Voice note') + ' ' + stamp + '.webm';
  try {
    var ref = await uploadMedia(rec.blob, { name: name, voice: true, seconds: rec.details.seconds, wave: rec.details.wave });
    discardRecording();
    setAttachment(ref);
    toast(t('Voice note ready. It will arrive as a real WhatsApp voice note.'));
  } catch (e) {
    setAttachment(before);
    fail(e);
  }
}

var MIC_TEXTS = [
  [['NotFoundError', 'DevicesNotFoundError', 'OverconstrainedError'], 'No microphone was found. Plug one in and try again.'],
  [['NotReadableError', 'TrackStartError', 'AbortError'], 'The microphone could not be started. Close other apps that may be using it, such as Zoom or Teams, and try again. If it still fails, open the microphone settings and check that apps may use it.']
];

function micMessage(e) {
  var name = (e && e.name) || '';
  for (var i = 0; i < MIC_TEXTS.length; i++) if (MIC_TEXTS[i][0].indexOf(name) >= 0) return MIC_TEXTS[i][1];
  if (['NotAllowedError', 'PermissionDeniedError', 'SecurityError'].indexOf(name) >= 0) {
    return windowHost().inWindow ?
      'Your computer is blocking the microphone. Open the microphone settings, turn on "Microphone access" and "Let desktop apps access your microphone", then try again.' :
      'The browser blocked the microphone. Allow it in the browser’s site settings for this page, then try again.';
  }
  return 'The microphone could not be used. Try again, or attach an audio file instead.';
}

function showMicHelp(e) {
  var box = $('micHelp');
  var detail = [e && e.name, e && e.message].filter(Boolean).join(': ');
  var desktop = /Win|Mac/i.test(navigator.platform || navigator.userAgent || '');
  box.innerHTML = '<div>' + esc(t(micMessage(e))) + (detail ? '<span class="small">' + esc(aside(detail)) + '</span>' : '') + '</div>' +
    '<div class="row" style="margin-top:8px">' +
    (desktop ? '<button type="button" class="btn small" id="micSettings">' + esc(t('Open microphone settings')) + '</button>' : '') +
    '<button type="button" class="btn small" id="micRetry">' + esc(t('Try again')) + '</button></div>';
  box.hidden = false;
  if ($('micSettings')) $('micSettings').addEventListener('click', function () {
    busy(this, function () { return api('POST', '/api/microphone-settings').catch(fail); });
  });
  $('micRetry').addEventListener('click', function () { startRecording(); });
}
