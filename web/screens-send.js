// The Send tab's composer: the fields, placeholders and preview, the sender
// and the tags, the recipient count, the draft, templates and sending. The
// sending hours and the estimate are in screens-hours.js, the campaign list in
// screens-campaigns.js. Loaded before shell.js: everything here runs on call.
'use strict';

// ---- speeds ----

var SPEEDS = [[3, '20 per minute (fastest)'], [6, '10 per minute'], [10, '6 per minute'], [20, '3 per minute'],
  [30, '2 per minute'], [60, '1 per minute'], [120, '1 every 2 minutes'], [180, '1 every 3 minutes'],
  [300, '1 every 5 minutes'], [600, '1 every 10 minutes'], [1800, '1 every 30 minutes'], [3600, '1 every 60 minutes (slowest)']];

function snapGap(gap) {
  gap = Number(gap) || 0;
  if (gap <= 0) return 10;
  var best = SPEEDS[0][0], dist = Infinity;
  SPEEDS.forEach(function (s) {
    var d = Math.abs(Math.log(gap / s[0]));
    if (d < dist - 1e-12) { dist = d; best = s[0]; }
  });
  return best;
}
function speedLabel(gap) {
  gap = Number(gap) || 10;
  if (gap >= 120) return t('1 every {n} minutes', { n: Math.round(gap / 60) });
  return t('{n} per minute', { n: Math.round(60 / gap) });
}

// ---- Send tab: the composer ----

var EXAMPLE = { name: 'Aisyah', phone: '60123456789', tags: 'VIP' };
var PH_RE = /\{([\p{L}\p{M}\p{N}_]+)\}/gu;
var templateChosen = null;
var senderChosen = '';
var draftFrom = null;
var recipientsSeq = 0;

function knownVars() {
  var v = ['name', 'phone', 'tags'];
  ((S.contacts && S.contacts.variables) || []).forEach(function (x) { if (v.indexOf(x) < 0) v.push(x); });
  return v;
}
function sampleContact() {
  var s = S.contacts && S.contacts.sample;
  if (s && Object.keys(s).length && Number(S.contacts.total) > 0) return s;
  return null;
}

function buildComposer() {
  var speedOpts = SPEEDS.map(function (s) { return '<option value="' + s[0] + '">' + esc(t(s[1])) + '</option>'; }).join('');
  $('composeFields').innerHTML =
    '<div class="field"><label for="tplSel">' + esc(t('Start from a saved template')) + ' <span class="hint">' + esc(t('(optional)')) + '</span></label>' +
    '<select id="tplSel"><option value="">' + esc(t('— none —')) + '</option></select></div>' +
    '<div class="field"><label for="campName">' + esc(t('Campaign name')) + ' <span class="hint">' + esc(t('(only you see this)')) + '</span></label>' +
    '<input type="text" id="campName" maxlength="80" placeholder="' + esc(t('e.g. December promo')) + '" style="width:100%"></div>' +
    '<div class="field"><label for="campBody">' + esc(t('Message')) + ' <span class="hint" id="bodyCount"></span></label>' +
    '<textarea id="campBody" placeholder="' + esc(t('Hi {name}, …')) + '"></textarea>' +
    '<div class="row chips" id="phChips"></div><div class="notice" id="phWarn" hidden></div></div>';
  $('composeActions').innerHTML =
    '<div class="field" id="fromField" hidden><label for="fromSel">' + esc(t('Send from')) + ' <span class="hint">' + esc(t('(your WhatsApp number for this campaign)')) + '</span></label>' +
    '<select id="fromSel"></select></div>' +
    '<div class="field"><label id="tagPickLabel">' + esc(t('Send to')) + ' <span class="hint">' + esc(t('(pick tags, or leave on Everyone)')) + '</span></label>' +
    '<div class="row" id="tagPick" role="group" aria-labelledby="tagPickLabel"></div></div>' +
    '<div class="field"><label for="speedSel">' + esc(t('Speed')) + ' <span class="hint">' + esc(t('(slower is safer for a new number)')) + '</span></label>' +
    '<select id="speedSel">' + speedOpts + '</select>' +
    '<p class="hint">' + esc(t('Built-in variable-interval pacing varies message timing; the selected speed remains the minimum interval.')) + '</p>' +
    '<p id="estimate"></p></div>' +
    '<div class="field"><label id="whenLabel">' + esc(t('When to send')) + '</label><div class="row" role="group" aria-labelledby="whenLabel">' +
    '<label><input type="radio" name="when" id="whenNow" value="now" checked> ' + esc(t('Now')) + '</label>' +
    '<label><input type="radio" name="when" id="whenLater" value="later"> ' + esc(t('Later')) + '</label>' +
    '<input type="datetime-local" id="whenAt" aria-label="' + esc(t('Send at')) + '" hidden></div>' +
    '<label class="row" id="winRow" style="font-weight:normal;margin-top:6px"><input type="checkbox" id="winOn"> ' + t('Only send between {from} and {until}', {
      from: '<input type="time" id="winFrom" value="09:00" aria-label="' + esc(t('From')) + '" disabled>',
      until: '<input type="time" id="winUntil" value="20:00" aria-label="' + esc(t('Until')) + '" disabled>'
    }) + '</label></div>' +
    '<div class="row send-buttons"><button type="button" class="btn primary" id="sendBtn">' + esc(t('Send')) + '</button>' +
    '<button type="button" class="btn" id="testBtn" title="' + esc(t('Sends this message once to your own linked number')) + '">' + esc(t('Send test to my number')) + '</button>' +
    '<button type="button" class="btn" id="saveTplBtn" title="' + esc(t('Saves the name, message, attachment and speed')) + '">' + esc(t('Save as template')) + '</button>' +
    '<button type="button" class="btn ghost-danger" id="delTplBtn" hidden>' + esc(t('Delete template')) + '</button></div>';
  $('speedSel').value = '10';
  var h3 = document.querySelector('#previewCol h3');
  if (h3 && !$('previewWho')) {
    var span = document.createElement('span');
    span.id = 'previewWho';
    span.className = 'hint';
    h3.appendChild(document.createTextNode(' '));
    h3.appendChild(span);
  }
}

function localInputValue(d) {
  function p(n) { return String(n).padStart(2, '0'); }
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + 'T' + p(d.getHours()) + ':' + p(d.getMinutes());
}

function drawChips() {
  $('phChips').innerHTML = '<span class="hint">' + esc(t('Insert:')) + '</span>' + knownVars().map(function (v) {
    return '<button type="button" class="chip" data-var="' + esc(v) + '">' + esc(v) + '</button>';
  }).join('');
}

// The one rule of the page for filling a body, as the server sends it: a
// placeholder that names a column (name, phone, tags, a variable of the list,
// or one of this contact's own) becomes the contact's text value, or nothing
// when it has none; any other stays as written. Gives the pieces, so the
// preview can mark them.
function placeholderParts(body, values, columns) {
  var parts = [], last = 0;
  body = String(body || '');
  values = values || {};
  body.replace(PH_RE, function (all, name, at) {
    if (at > last) parts.push({ text: body.slice(last, at) });
    var own = Object.prototype.hasOwnProperty.call(values, name);
    if (own || columns.indexOf(name) >= 0) {
      var v = own ? values[name] : '';
      parts.push({ text: typeof v === 'string' ? v : '', column: name });
    } else parts.push({ text: all, unknown: name });
    last = at + all.length;
    return all;
  });
  if (last < body.length) parts.push({ text: body.slice(last) });
  return parts;
}
function fillPlaceholders(body, values, columns) {
  return placeholderParts(body, values, columns).map(function (p) { return p.text; }).join('');
}

// What the composer warns about: doubled braces, a column written in other
// letters, and words that are no column at all.
function placeholderNotes(body, columns) {
  var doubled = [], cased = [], unknown = [];
  body = String(body || '');
  body.replace(/\{\{([\p{L}\p{M}\p{N}_]+)\}\}/gu, function (all, name) {
    var fix = '{' + name + '}';
    if (doubled.indexOf(fix) < 0) doubled.push(fix);
    return all;
  });
  placeholderParts(body, {}, columns).forEach(function (p) {
    if (!p.unknown) return;
    var all = '{' + p.unknown + '}';
    var hit = columns.filter(function (c) { return c.toLowerCase() === p.unknown.toLowerCase(); })[0];
    if (hit && cased.indexOf('{' + hit + '}') < 0) cased.push('{' + hit + '}');
    if (unknown.indexOf(all) < 0) unknown.push(all);
  });
  return { doubled: doubled, cased: cased, unknown: unknown };
}
function unknownPlaceholders(body) { return placeholderNotes(body, knownVars()).unknown; }

function drawBodyNotes() {
  var body = $('campBody').value;
  $('bodyCount').textContent = body ? t('({n} characters)', { n: Array.from(body).length }) : '';
  var notes = placeholderNotes(body, knownVars()), lines = [];
  if (notes.doubled.length) lines.push(t('Use single braces: {vars}', { vars: notes.doubled.join(', ') }));
  if (notes.unknown.length) lines.push(t('{vars} is not a column in your contacts, so it will be sent exactly as written.', { vars: notes.unknown.join(', ') }));
  if (notes.cased.length) lines.push(t('Write the column as it is spelt: {vars}', { vars: notes.cased.join(', ') }));
  $('phWarn').hidden = !lines.length;
  $('phWarn').textContent = lines.join(' ');
}

function drawPreview() {
  var box = $('preview');
  if (!box || !$('campBody')) return;
  box.querySelectorAll('.preview-text').forEach(function (el) { el.remove(); });
  var sample = sampleContact();
  var who = $('previewWho');
  if (who) {
    who.textContent = sample ? t('· as {who} sees it', { who: sample.name ? sample.name : '+' + (sample.phone || '') }) : t('· example');
  }
  var vals = sample || EXAMPLE;
  var body = $('campBody').value;
  var mediaBubble = box.querySelector('.preview-media');
  $('previewEmpty').hidden = !!(body || S.media);
  if (!body && !mediaBubble) return;
  var now = new Date().toLocaleTimeString(LOCALE, { hour: 'numeric', minute: '2-digit' });
  var html = placeholderParts(body, vals, knownVars()).map(function (p) {
    if (p.unknown) return '<mark class="ph bad">' + esc(p.text) + '</mark>';
    return p.column ? '<mark class="ph">' + esc(p.text) + '</mark>' : esc(p.text);
  }).join('');
  var stamp = '<span class="stamp">' + esc(now) + ' ✓✓</span>';
  if (mediaBubble && !isAudio(S.media)) {
    var part = document.createElement('div');
    part.className = 'preview-text';
    part.innerHTML = (body ? '<div>' + html + '</div>' : '') + stamp;
    mediaBubble.appendChild(part);
  } else if (body) {
    var b = document.createElement('div');
    b.className = 'bubble preview-text';
    b.innerHTML = html + stamp;
    box.appendChild(b);
  }
}

function drawSender() {
  var live = liveAccounts();
  var field = $('fromField'), sel = $('fromSel');
  if (!sel) return;
  field.hidden = live.length < 2;
  var want = draftFrom !== null ? String(draftFrom) : (senderChosen || sel.value);
  var h = '<option value="">' + esc(t('— choose a number —')) + '</option>';
  live.forEach(function (a) {
    h += '<option value="' + esc(a.id) + '">' + esc(shownLabel(a.label) + (a.status === 'ready' && a.me ? ' · +' + a.me : ' · ' + lowFirst(statusText(a.status))) + todayText(a, ' · ')) + '</option>';
  });
  sel.innerHTML = h;
  sel.value = live.some(function (a) { return String(a.id) === want; }) ? want : '';
  senderChosen = sel.value;
  if (draftFrom !== null && live.length) draftFrom = null;
}
// Today's sending against the number's daily limit; empty without a limit.
function todayText(a, sep) {
  var cap = Number(a && a.dailyCap) || 0, sent = Number(a && a.sentToday) || 0;
  if (!cap) return '';
  return sep + (sent >= cap ? t('limit reached today') : t('sent {n} of {cap} today', { n: fmtNum(sent), cap: fmtNum(cap) }));
}
function senderAccount() {
  var live = liveAccounts();
  if (live.length === 1) return live[0];
  return live.filter(function (a) { return String(a.id) === $('fromSel').value; })[0] || null;
}

function drawTagPick() {
  var c = S.contacts || {};
  var tags = c.tags || [];
  var names = tags.map(function (x) { return x.tag; });
  S.sendTags.forEach(function (tg) { if (names.indexOf(tg) < 0) S.sendTags.delete(tg); });
  var h = '<button type="button" class="chip' + (S.sendTags.size ? '' : ' on') + '" aria-pressed="' + !S.sendTags.size + '" data-tag="">' + esc(t('Everyone')) + ' ' + esc(fmtNum(c.optedIn)) + '</button>';
  tags.forEach(function (x) {
    h += '<button type="button" class="chip' + (S.sendTags.has(x.tag) ? ' on' : '') + '" aria-pressed="' + S.sendTags.has(x.tag) + '" data-tag="' + esc(x.tag) + '">' + esc(x.tag) + ' ' + esc(fmtNum(x.optedIn)) + '</button>';
  });
  if (!tags.length) h += '<span class="hint">' + esc(t('Tag contacts in the Contacts tab to send to some of them.')) + '</span>';
  $('tagPick').innerHTML = h;
}

// The question the server's estimate answers, as a query: the count, the
// speed, the number's daily limit and the hours, by the send loop's rules.
function estimateQuery(body) {
  var acc = senderAccount(), win = sendWindow(), at = $('whenLater') && $('whenLater').checked ? startDate() : null;
  var q = '/api/recipients?tags=' + encodeURIComponent(Array.from(S.sendTags).join(',')) +
    '&gap=' + encodeURIComponent($('speedSel').value || '10') + '&account=' + (acc ? encodeURIComponent(acc.id) : '0');
  if (win) q += '&from=' + encodeURIComponent($('winFrom').value) + '&until=' + encodeURIComponent($('winUntil').value);
  if (at) q += '&at=' + encodeURIComponent(at.toISOString());
  // Only the placeholders matter for what recipients lack, and they keep the address short.
  if (body !== undefined) q += '&body=' + encodeURIComponent((String(body).match(PH_RE) || []).join(''));
  return q;
}

async function countRecipients() {
  var seq = ++recipientsSeq;
  if (!S.sendTags.size) S.recipients = Number((S.contacts && S.contacts.optedIn) || 0);
  drawEstimate();
  var q = estimateQuery();
  try {
    var r = await api('GET', q);
    if (seq !== recipientsSeq) return;
    S.recipients = Number(r.count) || 0;
    S.estimate = r.estimate || null;
    S.estimateFor = q;
    S.estimateCount = S.recipients;
  } catch (e) { return; }
  drawEstimate();
}

// ---- draft, templates and sending ----

function saveDraft() {
  if (!$('campName')) return;
  var d = {
    name: $('campName').value, body: $('campBody').value, gap: Number($('speedSel').value),
    later: $('whenLater').checked, when: $('whenAt').value, tags: Array.from(S.sendTags),
    file: !!S.media, from: $('fromSel').value ? Number($('fromSel').value) : 0,
    win: $('winOn').checked, winFrom: $('winFrom').value, winUntil: $('winUntil').value
  };
  store('session', 'draft', JSON.stringify(d));
}

function setLater(later) {
  $('whenLater').checked = !!later;
  $('whenNow').checked = !later;
  $('whenAt').hidden = !later;
  if (later && !$('whenAt').value) $('whenAt').value = localInputValue(new Date(Date.now() + 3600000));
}

function insertAtCursor(el, text) {
  var s = el.selectionStart, e = el.selectionEnd;
  el.focus();
  el.setRangeText(text, s, e, 'end');
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

// Puts an audio attachment back only while its file is still there.
async function checkVoiceStillThere(m) {
  if (!isAudio(m)) return;
  try {
    var r = await fetch('/api/media/' + encodeURIComponent(m.id), { method: 'HEAD' });
    if (r.status === 404 && S.media && S.media.id === m.id) {
      setAttachment(null);
      toast(t('The voice note was deleted from this computer after it was sent. Record or attach it again.'), true);
    }
  } catch (e) { /* offline: leave it */ }
}
function mediaOf(x) {
  var m = x && x.media;
  return m && m.id ? { id: m.id, name: m.name, kind: m.kind, mime: m.mime } : null;
}

function drawTemplates() {
  var sel = $('tplSel');
  if (!sel) return;
  var keep = templateChosen;
  sel.innerHTML = '<option value="">' + esc(t('— none —')) + '</option>' + S.templates.map(function (x) {
    return '<option value="' + esc(x.id) + '">' + esc(x.name) + '</option>';
  }).join('');
  if (keep !== null && S.templates.some(function (x) { return String(x.id) === String(keep); })) sel.value = String(keep);
  else { sel.value = ''; templateChosen = null; }
  $('delTplBtn').hidden = !sel.value;
}

function useTemplate(id) {
  var x = S.templates.filter(function (y) { return String(y.id) === String(id); })[0];
  templateChosen = x ? x.id : null;
  $('delTplBtn').hidden = !x;
  if (!x) return;
  $('campName').value = x.name || '';
  $('campBody').value = x.body || '';
  $('speedSel').value = String(snapGap(x.gap_sec));
  var m = mediaOf(x);
  setAttachment(m);
  checkVoiceStillThere(m);
  composerChanged();
}

function composerChanged() {
  drawBodyNotes();
  drawPreview();
  drawEstimate();
  saveDraft();
}

function clearComposer(keepTags) {
  $('campName').value = '';
  $('campBody').value = '';
  $('tplSel').value = '';
  templateChosen = null;
  $('delTplBtn').hidden = true;
  $('whenAt').value = '';
  setLater(false);
  if (!keepTags) { S.sendTags.clear(); drawTagPick(); countRecipients(); }
  setAttachment(null);
  composerChanged();
}

function validateSend() {
  var name = $('campName').value.trim();
  if (!name) { toast(t('Give the campaign a name.'), true); $('campName').focus(); return null; }
  if (!$('campBody').value.trim() && !S.media) { toast(t('Write a message or attach a file first.'), true); $('campBody').focus(); return null; }
  var acc = senderAccount();
  if (!acc) { toast(t('Choose which number to send from.'), true); $('fromSel').focus(); return null; }
  var at = null;
  if ($('whenLater').checked) {
    if (!$('whenAt').value) { toast(t('Choose when to send.'), true); $('whenAt').focus(); return null; }
    at = new Date($('whenAt').value);
    if (isNaN(at) || at.getTime() < Date.now()) { toast(t('That time is in the past.'), true); $('whenAt').focus(); return null; }
  }
  var win = null;
  if ($('winOn').checked) {
    var f = clockMinutes($('winFrom').value), u = clockMinutes($('winUntil').value);
    if (f === null || u === null) { toast(t('Choose both times to send between.'), true); $(f === null ? 'winFrom' : 'winUntil').focus(); return null; }
    if (f === u) { toast(t('The sending hours must start and end at different times'), true); $('winUntil').focus(); return null; }
    win = { from: f, until: u };
  }
  return { name: name, acc: acc, at: at, win: win };
}

async function sendCampaign() {
  var v = validateSend();
  if (!v) return;
  var gap = Number($('speedSel').value);
  var sep = ' · ';
  var ans = null;
  try { ans = await api('GET', estimateQuery($('campBody').value)); } catch (e) { ans = null; }
  var n = ans ? Number(ans.count) || 0 : S.recipients;
  var est = ans && ans.estimate ? { minutes: Number(ans.estimate.seconds) / 60, finish: ans.estimate.finishAt, first: ans.estimate.firstAt,
    perDay: Number(ans.estimate.perDay), capRules: !!ans.estimate.capRules } : currentEstimate(n, gap);
  var tags = Array.from(S.sendTags);
  var people = plural(n, '{n} person', '{n} people', { n: fmtNum(n) });
  var p = '<p class="confirm-who">' + esc(tags.length ? t('To {tags}: {people}', { tags: tags.join(', '), people: people }) : t('To everyone: {people}', { people: people })) +
    (S.media ? '<span class="hint">' + esc(sep + t('with {file}', { file: S.media.name })) + '</span>' : '') + '</p>';
  var missing = (ans && ans.missing) || {};
  Object.keys(missing).forEach(function (k) {
    var m = Number(missing[k]) || 0;
    if (m > 0) p += '<div class="notice">' + esc(plural(m, '{n} person has no {column}, so their message has nothing there.', '{n} people have no {column}, so their message has nothing there.', { n: fmtNum(m), column: k })) + '</div>';
  });
  p += '<p>' + t('From: <b>{label}</b>', { label: esc(shownLabel(v.acc.label)) }) +
    (v.acc.status === 'ready' && v.acc.me ? esc(aside('+' + v.acc.me)) : '') + esc(todayText(v.acc, sep)) + '</p>';
  p += '<p>' + esc(speedLabel(gap) + sep + estimateTime(est)) + '</p>';
  var start = v.at || new Date();
  var outside = v.win && !inWindow(v.win, start.getHours() * 60 + start.getMinutes());
  if (v.win) {
    var hours = { from: clockLabel(v.win.from), until: clockLabel(v.win.until), time: clockLabel(v.win.from) };
    p += '<p>' + esc(outside ? t('Only sends between {from} and {until}, so the first message goes out at {time}.', hours) : t('Only sends between {from} and {until}.', hours)) + '</p>';
  }
  if (v.at) p += '<p>' + esc(t('Starts {when}. Keep the app open at that time.', { when: localTime(v.at.toISOString()) })) + '</p>';
  else if (!outside) p += '<p>' + esc(t('Starts right away.')) + '</p>';
  if (est.finish) p += '<p>' + esc(t('Should finish around {when}.', { when: localTime(est.finish) })) + '</p>';
  if (est.minutes > 7 * 1440) p += '<div class="notice">' + esc(t('That is more than a week: send to fewer people, or raise the daily limit of the number on the Accounts tab.')) + '</div>';
  else if (est.minutes >= 12 * 60) p += '<div class="notice">' + esc(t('This takes a long time. Keep this computer on and Quillomar open until it finishes.')) + '</div>';
  if (v.acc.status !== 'ready') {
    p += '<div class="notice">' + esc(t(v.acc.status === 'restricted' ? 'WhatsApp has restricted this number. Messages will wait in the queue until the restriction ends.' :
      'This number is not connected. Messages will wait in the queue until it is.')) + '</div>';
  }
  var body = {
    name: v.name, body: $('campBody').value, gapSeconds: gap, scheduledAt: v.at ? v.at.toISOString() : null,
    media: S.media || null, tags: Array.from(S.sendTags), account: Number(v.acc.id),
    sendFrom: v.win ? $('winFrom').value : null, sendUntil: v.win ? $('winUntil').value : null
  };
  var answer = null;
  var ok = await ask(t('Send “{camp}”?', { camp: v.name }), p, t('Send'), false, async function () {
    try { answer = await api('POST', '/api/campaigns', body); return true; } catch (e) { dlgFail(e); return false; }
  });
  if (!ok || !answer) return;
  toast(t('Queued for {n} contact(s).', { n: fmtNum(answer.recipients) }));
  clearComposer(true);
  screens.send.loadCampaigns().catch(function () {});
}

async function testSend() {
  var acc = senderAccount();
  if (!acc) { toast(t('Choose which number to send from.'), true); $('fromSel').focus(); return; }
  try {
    var r = await api('POST', '/api/test-send', { body: $('campBody').value, media: S.media || null, account: Number(acc.id) });
    toast(t('Test sent to your own number (+{to}). Check WhatsApp on your phone.', { to: r.to }));
  } catch (e) { fail(e); }
}

async function saveTemplate() {
  var name = $('campName').value.trim();
  try {
    var r = await api('POST', '/api/templates', { name: name, body: $('campBody').value, gapSeconds: Number($('speedSel').value), media: S.media || null });
    toast(t(r.replaced ? 'Template “{tpl}” updated.' : 'Template “{tpl}” saved.', { tpl: name }));
    await screens.send.loadTemplates();
    var x = S.templates.filter(function (y) { return String(y.name).toLowerCase() === name.toLowerCase(); })[0];
    if (x) { templateChosen = x.id; $('tplSel').value = String(x.id); $('delTplBtn').hidden = false; }
  } catch (e) { fail(e); }
}

async function deleteTemplate() {
  var x = S.templates.filter(function (y) { return String(y.id) === String(templateChosen); })[0];
  if (!x) return;
  if (!await ask(t('Delete this template?'), '<p>' + esc(t('“{tpl}” will be removed. Campaigns already sent are not affected.', { tpl: x.name })) + '</p>', t('Delete'), true)) return;
  try {
    await api('DELETE', '/api/templates/' + x.id);
    toast(t('Template deleted.'));
    templateChosen = null;
    await screens.send.loadTemplates();
  } catch (e) { fail(e); }
}

screens.send = {
  setup: function () {
    buildComposer();
    drawChips();
    drawTagPick();
    drawEstimate();
    var send = $('send');
    on(send, 'input', function (ev) {
      if (ev.target.closest('#composer')) { if (ev.target.id === 'campBody') { drawBodyNotes(); drawPreview(); } saveDraft(); }
    });
    on(send, 'change', function (ev) {
      var id = ev.target.id;
      if (id === 'tplSel') { if (ev.target.value) useTemplate(ev.target.value); else { templateChosen = null; $('delTplBtn').hidden = true; } }
      else if (id === 'whenNow' || id === 'whenLater') setLater($('whenLater').checked);
      else if (id === 'fromSel') senderChosen = ev.target.value;
      else if (id === 'winOn') setWindow(ev.target.checked);
      if (['speedSel', 'winOn', 'winFrom', 'winUntil', 'whenNow', 'whenLater', 'whenAt', 'fromSel'].indexOf(id) >= 0) countRecipients();
      if (ev.target.closest('#composer')) saveDraft();
    });
    on($('phChips'), 'click', function (ev) {
      var b = ev.target.closest('[data-var]');
      if (b) { insertAtCursor($('campBody'), '{' + b.dataset.var + '}'); saveDraft(); }
    });
    on($('tagPick'), 'click', function (ev) {
      var b = ev.target.closest('[data-tag]');
      if (!b) return;
      var tg = b.dataset.tag;
      if (!tg) S.sendTags.clear();
      else if (S.sendTags.has(tg)) S.sendTags.delete(tg);
      else S.sendTags.add(tg);
      var focused = document.activeElement === b;
      drawTagPick();
      // The toggles are drawn anew; a keyboard user stays on the one pressed.
      if (focused) { var again = $('tagPick').querySelector('[data-tag="' + CSS.escape(tg) + '"]'); if (again) again.focus(); }
      countRecipients();
      saveDraft();
    });
    // busy() enables the button again; the recipient count decides.
    on($('sendBtn'), 'click', function () { busy(this, sendCampaign).then(drawEstimate, drawEstimate); });
    on($('testBtn'), 'click', function () { busy(this, testSend); });
    on($('saveTplBtn'), 'click', function () { busy(this, saveTemplate); });
    on($('delTplBtn'), 'click', function () { busy(this, deleteTemplate); });
    on($('campaignList'), 'click', function (ev) {
      var b = ev.target.closest('button[data-act]');
      var card = b && b.closest('[data-camp]');
      if (card) busy(b, function () { return campaignAction(card.dataset.camp, b.dataset.act); });
    });
  },
  restoreDraft: function () {
    var d = null;
    try { d = JSON.parse(store('session', 'draft') || 'null'); } catch (e) { d = null; }
    if (!d || typeof d !== 'object') return;
    $('campName').value = d.name || '';
    $('campBody').value = d.body || '';
    $('speedSel').value = String(snapGap(d.gap));
    if (d.when) $('whenAt').value = d.when;
    setLater(!!d.later);
    setWindow(!!d.win, clockMinutes(d.winFrom) !== null ? d.winFrom : '', clockMinutes(d.winUntil) !== null ? d.winUntil : '');
    (Array.isArray(d.tags) ? d.tags : []).forEach(function (tg) { S.sendTags.add(String(tg)); });
    if (d.from) draftFrom = d.from;
    drawBodyNotes();
    drawPreview();
    if (d.file) setTimeout(function () { toast(t('Your attachment was not kept. Attach the file again.'), true); }, 800);
  },
  attachmentChanged: function () { drawPreview(); saveDraft(); },
  accountsChanged: function () { drawSender(); drawCampaigns(); },
  contactsChanged: function () {
    drawChips();
    drawTagPick();
    drawBodyNotes();
    drawPreview();
    countRecipients();
  },
  loadTemplates: async function () {
    var r = await api('GET', '/api/templates');
    S.templates = Array.isArray(r) ? r : (r.templates || r.rows || []);
    drawTemplates();
  },
  loadCampaigns: async function () {
    var r = await api('GET', '/api/campaigns');
    S.campaigns = Array.isArray(r) ? r : (r.campaigns || r.rows || []);
    var ids = S.campaigns.map(function (c) { return Number(c.id); });
    S.open.forEach(function (id) { if (ids.indexOf(id) < 0) { S.open.delete(id); delete S.details[id]; } });
    await Promise.all(Array.from(S.open).map(async function (id) {
      try {
        var m = await api('GET', '/api/campaigns/' + id + '/messages');
        S.details[id] = Array.isArray(m) ? m : (m.rows || m.messages || []);
      } catch (e) { /* keep the last rows */ }
    }));
    drawCampaigns();
  },
  clear: function () { clearComposer(false); },
  checkAttachment: function () { if (S.media) checkMediaGone(S.media); }
};

// After a data reset the composer's attachment may be gone.
async function checkMediaGone(m) {
  try {
    var r = await fetch('/api/media/' + encodeURIComponent(m.id), { method: 'HEAD' });
    if (r.status === 404 && S.media && S.media.id === m.id) setAttachment(null);
  } catch (e) { /* offline: leave it */ }
}
