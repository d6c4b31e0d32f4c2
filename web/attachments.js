// The attachment row of the Send tab: checking, converting and uploading a
// file, the row and the preview of the chosen attachment, and dropping files on
// the page. The recorder and the player are beside it, in recorder.js and
// player.js.
'use strict';

var MEDIA_LIMIT = 16777216;
var KIND_ICON = { image: '🖼️', video: '🎬', gif: '🎞️', voice: '🎤', audio: '🎵', document: '📄' };
var ACCEPT_EXT = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'mp4', 'mp3', 'm4a', 'aac', 'ogg', 'opus',
  'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt'];
var AUDIO_EXT = ['mp3', 'm4a', 'aac', 'ogg', 'opus'];

function isAudio(m) { return !!m && (m.kind === 'voice' || m.kind === 'audio'); }
function kindIcon(kind) { return KIND_ICON[kind] || KIND_ICON.document; }

// Returns the refusal text, or '' when the file may be attached.
function attachmentProblem(file, dropped) {
  var ext = extOf(file.name), type = String(file.type || '').toLowerCase();
  if (ext === 'csv') return 'A CSV file cannot be attached. To import contacts from it, use the Contacts tab.';
  if (ext === 'xlsx' && dropped) return 'To import contacts from this file, drop it on the Contacts tab. To send it as an attachment, use the “Attach a file” button.';
  if (!(type.indexOf('image/') === 0 || type === 'video/mp4' || ACCEPT_EXT.indexOf(ext) >= 0))
    return 'This kind of file cannot be attached. Use a picture, a GIF, an MP4 video, an MP3, M4A or OGG audio file, or a PDF, Word, Excel, PowerPoint or text file.';
  if (file.size > MEDIA_LIMIT) return 'The file is too large. The limit is 16 MB.';
  return '';
}
function acceptAttachment(file, dropped) {
  var p = attachmentProblem(file, dropped);
  if (p) toast(t(p), true);
  return !p;
}

function renameExt(name, ext) {
  var base = String(name || 'file').replace(/\.[^.\\/]*$/, '');
  return (base || 'file') + ext;
}

function loadImage(blob) {
  return new Promise(function (resolve, reject) {
    var url = URL.createObjectURL(blob), img = new Image();
    img.onload = function () { URL.revokeObjectURL(url); resolve(img); };
    img.onerror = function () { URL.revokeObjectURL(url); reject(new Error('picture')); };
    img.src = url;
  });
}

// Draws a picture on white, never larger than `limit` on its longer side.
function drawOnWhite(src, w, h, limit) {
  var scale = Math.min(1, limit / Math.max(w, h, 1));
  var c = document.createElement('canvas');
  c.width = Math.max(1, Math.round(w * scale));
  c.height = Math.max(1, Math.round(h * scale));
  var g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, c.width, c.height);
  g.drawImage(src, 0, 0, c.width, c.height);
  return c;
}
function canvasJpeg(c, quality) {
  return new Promise(function (resolve, reject) {
    c.toBlob(function (b) { b ? resolve(b) : reject(new Error('jpeg')); }, 'image/jpeg', quality);
  });
}
async function pictureToJpeg(file) {
  var img = await loadImage(file);
  var blob = await canvasJpeg(drawOnWhite(img, img.naturalWidth, img.naturalHeight, 4096), 0.9);
  return new File([blob], renameExt(file.name, '.jpg'), { type: 'image/jpeg' });
}
function previewOf(src, w, h) { return canvasJpeg(drawOnWhite(src, w, h, 100), 0.7); }

// A moving GIF becomes an MP4 of at most 30 s; answers {result:'video'|'still'|'cannot convert'}.
async function gifToVideo(file) {
  var mp4 = 'video/mp4;codecs=avc1.42E01E';
  if (typeof ImageDecoder === 'undefined') return { result: 'cannot convert' };
  var dec;
  try {
    dec = new ImageDecoder({ data: await file.arrayBuffer(), type: 'image/gif' });
    await dec.tracks.ready;
    await dec.completed;
  } catch (e) { return { result: 'cannot convert' }; }
  var count = dec.tracks.selectedTrack ? dec.tracks.selectedTrack.frameCount : 0;
  // A still GIF is a picture on any browser; only moving ones need the recorder.
  if (count < 2) { dec.close(); return { result: 'still' }; }
  if (typeof MediaRecorder === 'undefined' || !MediaRecorder.isTypeSupported(mp4)) {
    dec.close();
    return { result: 'cannot convert' };
  }
  try {
    var first = (await dec.decode({ frameIndex: 0 })).image;
    var fw = first.displayWidth, fh = first.displayHeight;
    var scale = Math.min(1, 640 / Math.max(fw, fh, 1));
    var w = Math.max(2, Math.floor(fw * scale / 2) * 2), h = Math.max(2, Math.floor(fh * scale / 2) * 2);
    first.close();
    var c = document.createElement('canvas');
    c.width = w; c.height = h;
    var g = c.getContext('2d');
    var stream = c.captureStream(0), track = stream.getVideoTracks()[0];
    var rec = new MediaRecorder(stream, { mimeType: mp4, videoBitsPerSecond: 2500000 });
    var chunks = [];
    rec.ondataavailable = function (e) { if (e.data && e.data.size) chunks.push(e.data); };
    var stopped = new Promise(function (r) { rec.onstop = r; });
    rec.start();
    var total = 0, thumb = null;
    for (var i = 0; i < count && total < 30000; i++) {
      var fr = (await dec.decode({ frameIndex: i })).image;
      g.fillStyle = '#fff';
      g.fillRect(0, 0, w, h);
      g.drawImage(fr, 0, 0, w, h);
      var ms = fr.duration ? fr.duration / 1000 : 100;
      fr.close();
      if (i === 0) thumb = await previewOf(c, w, h);
      track.requestFrame();
      ms = Math.max(20, ms);
      await sleep(ms);
      total += ms;
    }
    track.requestFrame();
    await sleep(80);
    rec.stop();
    await stopped;
    track.stop();
    dec.close();
    var out = new File(chunks, renameExt(file.name, '.mp4'), { type: 'video/mp4' });
    return { result: 'video', file: out, width: w, height: h, seconds: Math.max(1, Math.round(total / 1000)), thumb: thumb, gif: true };
  } catch (e) {
    try { dec.close(); } catch (x) { /* already closed */ }
    return { result: 'cannot convert' };
  }
}

// Width, height, whole seconds and a preview picture of an MP4; {} when it does not load in 8 s.
function measureVideo(file) {
  return new Promise(function (resolve) {
    var v = document.createElement('video'), url = URL.createObjectURL(file), done = false;
    v.muted = true; v.preload = 'auto'; v.playsInline = true;
    v.style.cssText = 'position:fixed;left:-9999px;width:1px;height:1px;opacity:0';
    function finish(r) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      v.remove();
      URL.revokeObjectURL(url);
      resolve(r);
    }
    var timer = setTimeout(function () { finish({}); }, 8000);
    v.onerror = function () { finish({}); };
    v.onloadeddata = function () {
      var info = { width: v.videoWidth, height: v.videoHeight, seconds: isFinite(v.duration) ? Math.ceil(v.duration) : 0 };
      previewOf(v, v.videoWidth, v.videoHeight).then(function (b) { info.thumb = b; finish(info); },
        function () { finish(info); });
    };
    document.body.appendChild(v);
    v.src = url;
  });
}

// The loudness of a sound in 64 bars and its length; {} when it cannot be decoded.
async function audioDetails(blob) {
  var Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return {};
  var ctx = new Ctx();
  try {
    var buf = await ctx.decodeAudioData(await blob.arrayBuffer());
    var data = buf.getChannelData(0), bars = 64, size = Math.max(1, Math.floor(data.length / bars));
    var levels = [];
    for (var b = 0; b < bars; b++) {
      var sum = 0, n = 0;
      for (var i = b * size; i < Math.min(data.length, (b + 1) * size); i++) { sum += data[i] * data[i]; n++; }
      levels.push(n ? Math.sqrt(sum / n) : 0);
    }
    var top = Math.max.apply(null, levels.concat([0.0001]));
    return { seconds: Math.max(1, Math.round(buf.duration)), wave: levels.map(function (l) { return Math.round(l / top * 100); }) };
  } catch (e) {
    return {};
  } finally {
    try { ctx.close(); } catch (e) { /* already closed */ }
  }
}

function waveBase64(wave) {
  var s = '';
  (wave || []).forEach(function (v) { s += String.fromCharCode(Math.max(0, Math.min(100, v | 0))); });
  return btoa(s);
}

async function uploadMedia(file, info) {
  info = info || {};
  var name = info.name || file.name || 'file';
  var h = {
    'X-Quillomar': '1',
    'Content-Type': file.type || 'application/octet-stream',
    'X-File-Name': encodeURIComponent(name)
  };
  if (info.gif) h['X-Media-Gif'] = '1';
  if (info.width) h['X-Media-Width'] = String(Math.round(info.width));
  if (info.height) h['X-Media-Height'] = String(Math.round(info.height));
  if (info.seconds) h['X-Media-Seconds'] = String(Math.round(info.seconds));
  if (info.voice) h['X-Media-Voice'] = '1';
  if (info.wave && info.wave.length) h['X-Media-Wave'] = waveBase64(info.wave);
  var res;
  try { res = await fetch('/api/media', { method: 'POST', headers: h, body: file }); }
  catch (e) { var off = new Error(offlineText); off.offline = true; throw off; }
  var data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (!res.ok || !data || !data.id) throw new Error((data && data.error) || 'Upload failed');
  var ref = { id: data.id, name: data.name, kind: data.kind, mime: data.mime };
  if (info.thumb && (ref.kind === 'video' || ref.kind === 'gif')) {
    fetch('/api/media/' + encodeURIComponent(ref.id) + '/thumb', {
      method: 'POST', headers: { 'X-Quillomar': '1', 'Content-Type': 'image/jpeg' }, body: info.thumb
    }).catch(function () { /* the preview is optional */ });
  }
  if (info.wave && info.wave.length) waveCache[ref.id] = { wave: info.wave, seconds: info.seconds };
  return ref;
}

function setAttachment(m) {
  S.media = m || null;
  drawAttachment();
  screenCall('send', 'attachmentChanged', S.media).catch(function () {});
}

function attachStatus(text) { $('attachInfo').textContent = text; }

function drawAttachment() {
  var m = S.media;
  $('attachBtn').textContent = t(m ? 'Change file' : 'Attach a file');
  $('attachRemove').hidden = !m;
  $('attachNote').hidden = !isAudio(m);
  attachStatus(m ? kindIcon(m.kind) + ' ' + m.name : t('or drag a file onto this page'));
  drawPreviewMedia();
}

// The preview shows the attachment on top; the send screen adds the text.
function drawPreviewMedia() {
  var box = $('preview');
  if (!box) return;
  var old = box.querySelector('.preview-media');
  if (old) old.remove();
  var m = S.media;
  $('previewEmpty').hidden = !!m;
  if (!m) return;
  var wrap = document.createElement('div');
  wrap.className = 'bubble preview-media';
  var src = '/api/media/' + encodeURIComponent(m.id);
  if (m.kind === 'image') wrap.innerHTML = '<img alt="" style="max-width:100%;border-radius:6px" src="' + esc(src) + '">';
  else if (m.kind === 'gif') wrap.innerHTML = '<video muted loop autoplay playsinline style="max-width:100%;border-radius:6px" src="' + esc(src) + '"></video>';
  else if (m.kind === 'video') wrap.innerHTML = '<video controls style="max-width:100%;border-radius:6px" src="' + esc(src) + '"></video>';
  else if (isAudio(m)) wrap.appendChild(voicePlayer(src, { id: m.id, voice: m.kind === 'voice' }));
  else wrap.textContent = '📄 ' + m.name;
  box.insertBefore(wrap, box.firstChild);
}

var attaching = false;
async function attachFile(file, dropped) {
  if (attaching || !acceptAttachment(file, dropped)) return;
  attaching = true;
  var before = S.media, ext = extOf(file.name), type = String(file.type || '').toLowerCase();
  var info = {}, stillGif = false, body = file;
  try {
    if (type === 'image/gif' || ext === 'gif') {
      attachStatus(t('Converting GIF…'));
      var g = await gifToVideo(file);
      if (g.result === 'video') { body = g.file; info = g; }
      else {
        stillGif = g.result === 'cannot convert';
        try { body = await pictureToJpeg(file); } catch (e) { body = file; }
      }
    } else if (type.indexOf('image/') === 0 && type !== 'image/jpeg' && type !== 'image/png' ||
               (!type && ['webp', 'bmp'].indexOf(ext) >= 0)) {
      try { body = await pictureToJpeg(file); } catch (e) { body = file; }
    } else if (type === 'video/mp4' || ext === 'mp4') {
      info = await measureVideo(file);
    } else if (type.indexOf('audio/') === 0 || AUDIO_EXT.indexOf(ext) >= 0) {
      attachStatus(t('Reading the audio…'));
      info = await audioDetails(file);
    }
    attachStatus(t('Uploading…'));
    var ref = await uploadMedia(body, { name: body.name, gif: info.gif, width: info.width, height: info.height,
      seconds: info.seconds, wave: info.wave, thumb: info.thumb });
    setAttachment(ref);
    if (stillGif) toast(t('This browser cannot convert moving GIFs, so it was attached as a still picture. Use Chrome or Edge for moving GIFs.'), true);
  } catch (e) {
    setAttachment(before);
    fail(e);
  } finally {
    attaching = false;
  }
}

function setupAttachments() {
  $('attachBtn').addEventListener('click', function () { $('attachInput').click(); });
  $('attachInput').addEventListener('change', function () {
    var f = this.files && this.files[0];
    this.value = '';
    if (f) attachFile(f, false);
  });
  $('attachRemove').addEventListener('click', function () { setAttachment(null); });
  $('recBtn').addEventListener('click', function () { startRecording(); });
  setupDrop('send', 'sendDrop', function (f) { attachFile(f, true); });
  setupDrop('contacts', 'contactsDrop', function (f) { screenCall('contacts', 'dropFile', f).catch(fail); });
  // A file dropped elsewhere must not make the browser leave the page.
  ['dragover', 'drop'].forEach(function (n) {
    window.addEventListener(n, function (ev) { if (ev.dataTransfer) ev.preventDefault(); });
  });
  drawAttachment();
}

function setupDrop(sectionId, overlayId, take) {
  var sec = $(sectionId), ov = $(overlayId), depth = 0;
  function hasFiles(ev) { return ev.dataTransfer && Array.prototype.indexOf.call(ev.dataTransfer.types || [], 'Files') >= 0; }
  sec.addEventListener('dragenter', function (ev) { if (!hasFiles(ev)) return; depth++; ov.hidden = false; });
  sec.addEventListener('dragleave', function () { if (--depth <= 0) { depth = 0; ov.hidden = true; } });
  sec.addEventListener('dragover', function (ev) { if (hasFiles(ev)) { ev.preventDefault(); ev.dataTransfer.dropEffect = 'copy'; } });
  sec.addEventListener('drop', function (ev) {
    ev.preventDefault();
    ev.stopPropagation();
    depth = 0;
    ov.hidden = true;
    var f = ev.dataTransfer && ev.dataTransfer.files && ev.dataTransfer.files[0];
    if (f) take(f);
  });
}
