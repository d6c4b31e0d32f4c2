// Screens of the page, part one: the Accounts tab with the connection pill and
// the setup banner, and the Send tab with the composer and the campaign list.
// Loaded before the page's inline script: everything here runs on call, when
// the shell (S, every, ask, busy, …) is in place.
'use strict';

var screens = window.screens || {};
window.screens = screens;

// Whether the page opened with a remembered tab; the shell remembers Send at
// once, so it is read before the shell starts.
var hadTab = (function () { try { return !!sessionStorage.getItem('tab'); } catch (e) { return true; } })();

// ---- shared by the screens ----

var STATUS = {
  starting: ['Starting…', '', 'Starting up…'],
  connecting: ['Connecting…', '', 'Connecting to WhatsApp…'],
  ready: ['Connected', 'ok', 'Your number is linked and ready to send.'],
  scan_qr: ['Not linked yet', 'warn', 'Link your WhatsApp number to start sending:'],
  disconnected: ['Reconnecting…', 'warn', 'Connection lost. Trying again automatically…'],
  error: ['Connection problem', 'bad', 'Could not reach WhatsApp. Check your internet connection; trying again automatically…'],
  restricted: ['Restricted by WhatsApp', 'bad', ''],
  outdated: ['Update needed', 'bad', 'WhatsApp no longer accepts this version of Quillomar. Update the app (Settings → Check for updates) to reconnect.']
};
function statusText(s) { return STATUS[s] ? t(STATUS[s][0]) : String(s || ''); }
function statusClass(s) { return STATUS[s] ? STATUS[s][1] : ''; }
function pillHTML(text, cls) { return '<span class="pill' + (cls ? ' ' + cls : '') + '">' + esc(text) + '</span>'; }

function capFirst(s) { s = String(s || ''); return s.charAt(0).toUpperCase() + s.slice(1); }
function lowFirst(s) { s = String(s || ''); return s.charAt(0).toLocaleLowerCase() + s.slice(1); }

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

// ---- header pill and setup banner ----

function drawPill() {
  var pill = $('connPill');
  var live = liveAccounts();
  if (!S.acc) {
    pill.className = 'pill bad';
    pill.textContent = t('App is not running');
    return;
  }
  if (live.length <= 1) {
    var a = live[0];
    if (!a) { pill.className = 'pill'; pill.textContent = t('Starting…'); return; }
    pill.className = 'pill' + (statusClass(a.status) ? ' ' + statusClass(a.status) : '');
    pill.innerHTML = esc(statusText(a.status)) +
      (a.status === 'ready' && a.me ? '<span class="hide-sm"> · +' + esc(a.me) + '</span>' : '');
    return;
  }
  var ready = live.filter(function (x) { return x.status === 'ready'; }).length;
  pill.className = 'pill ' + (ready === live.length ? 'ok' : ready ? 'warn' : 'bad');
  pill.innerHTML = t('{ready} of {all}<span class="hide-sm"> numbers</span> connected', { ready: ready, all: live.length });
}

screens.setup = {
  banner: function () {
    var b = $('setupBanner');
    if (!S.acc || !S.contacts) { b.hidden = true; return; }
    var live = liveAccounts();
    var anyReady = live.some(function (a) { return a.status === 'ready'; });
    var waitsQr = live.some(function (a) { return a.status === 'scan_qr'; });
    var html = '';
    if (!anyReady && waitsQr) {
      html = currentTab === 'accounts' ? esc(t('Step 1: link your WhatsApp number. Scan the QR code below with your phone.')) :
        esc(t('Step 1: link your WhatsApp number.')) + ' <button type="button" class="btn small primary" data-go="accounts">' + esc(t('Show QR code')) + '</button>';
    } else if (!Number(S.contacts.total)) {
      html = currentTab === 'contacts' ? esc(t('Next step: add the people you want to message, below.')) :
        esc(t('Next step: add the people you want to message.')) + ' <button type="button" class="btn small primary" data-go="contacts">' + esc(t('Add contacts')) + '</button>';
    }
    if (b.dataset.html !== html) { b.innerHTML = html; b.dataset.html = html; }
    b.hidden = !html;
  }
};

// ---- Accounts tab ----

var accLastJSON = '';
var accFirstSettled = false;
var accWasSeveral = null;

function restrictionText(a) {
  var until = a.until ? localTime(a.until) : '';
  var reason = a.error ? tMsg(a.error) : '';
  var s;
  if (until && reason) s = t('WhatsApp has temporarily restricted this number until {until}, because {reason}.', { until: until, reason: reason });
  else if (until) s = t('WhatsApp has temporarily restricted this number until {until}.', { until: until });
  else if (reason) s = t('WhatsApp has temporarily restricted this number, because {reason}.', { reason: reason });
  else s = t('WhatsApp has temporarily restricted this number.');
  return s + GAP + t('Quillomar will not send from it or reconnect it until then, and its campaigns wait. When it is back, send to fewer people at a slower speed.');
}

function accountCard(a, liveCount) {
  var label = shownLabel(a.label);
  var h = '<div class="card acc-card" data-acc="' + esc(a.id) + '"><div class="row acc-head"><h3>' + esc(label) + '</h3>' +
    pillHTML(statusText(a.status), statusClass(a.status));
  if (a.status === 'ready' && a.me) h += '<span class="muted acc-me">+' + esc(a.me) + '</span>';
  h += '</div>';
  var explain = a.status === 'restricted' ? restrictionText(a) : (STATUS[a.status] ? t(STATUS[a.status][2]) : '');
  if (a.error && a.status !== 'scan_qr' && a.status !== 'restricted') explain += aside(tMsg(a.error));
  if (explain) h += '<p class="acc-explain">' + esc(explain) + '</p>';
  if (a.status === 'scan_qr' && a.error) h += '<div class="notice">' + esc(tMsg(a.error)) + '</div>';
  if (a.qr) {
    h += '<div class="qr-box"><ol class="qr-steps"><li>' + esc(t('Open WhatsApp on the phone with this number.')) + '</li><li>' +
      t('Go to <b>Settings → Linked devices → Link a device</b>.') + '</li><li>' + esc(t('Point the phone at this code.')) +
      '</li></ol><img class="qr" width="300" height="300" src="' + esc(a.qr) + '" alt="' + esc(t('QR code to link {label}', { label: label })) + '"></div>';
  }
  h += dailyLimitRow(a);
  h += '<div class="row acc-actions"><button type="button" class="btn small" data-act="rename">' + esc(t('Rename')) + '</button>';
  if (a.status !== 'scan_qr' && a.status !== 'starting')
    h += '<button type="button" class="btn small" data-act="unlink" title="' + esc(t('Log this phone out, to scan again or link a different phone')) + '">' + esc(t('Unlink this number')) + '</button>';
  if (liveCount > 1)
    h += '<button type="button" class="btn small ghost-danger" data-act="remove" title="' + esc(t('Unlink it and take it off this list')) + '">' + esc(t('Remove')) + '</button>';
  return h + '</div></div>';
}

function dailyLimitRow(a) {
  var cap = Number(a.dailyCap) || 0, sent = Number(a.sentToday) || 0, id = 'cap' + esc(a.id);
  var today = cap ? t('Sent today: {n} of {cap}', { n: fmtNum(sent), cap: fmtNum(cap) }) : t('Sent today: {n}', { n: fmtNum(sent) });
  return '<div class="row acc-cap"><label for="' + id + '"><b>' + esc(t('Daily limit')) + '</b></label>' +
    '<input type="number" class="cap-input" id="' + id + '" min="0" max="10000" step="1" style="width:7em" value="' + esc(cap) + '">' +
    '<span class="hint">' + esc(t('messages a day; 0 means no limit')) + '</span><span class="muted acc-today">' + esc(today) + '</span>' +
    (cap && sent >= cap ? pillHTML(t('Limit reached; its campaigns go on after midnight'), 'warn') : '') + '</div>';
}

async function saveDailyLimit(input) {
  var card = input.closest('[data-acc]');
  if (!card) return;
  var v = input.value.trim();
  try {
    if (v === '') throw new Error(t('The daily limit must be a whole number from 0 to 10000'));
    await api('PATCH', '/api/accounts/' + card.dataset.acc, { dailyCap: Number(v) });
    toast(t('Daily limit saved.'));
  } catch (e) { fail(e); }
  input.blur();
  screens.accounts.load().catch(function () {});
}

function drawAccounts() {
  var box = $('accountsScreen');
  var live = liveAccounts();
  var max = (S.acc && S.acc.max) || 100;
  var h = '<p class="intro">' + esc(t('The WhatsApp numbers linked to this copy of Quillomar. Each campaign is sent from one number, which you choose on the Send tab. Contacts, tags, templates and opt-outs are shared; Inbox and Reports can be shown per number.')) + '</p>';
  live.forEach(function (a) { h += accountCard(a, live.length); });
  var full = live.length >= max;
  h += '<div class="card row"><button type="button" class="btn primary" id="addAccBtn"' + (full ? ' disabled' : '') + '>' + esc(t('Add a number')) +
    '</button><span class="muted" id="accUsed">' + esc(full ? t('Quillomar links {n} numbers at most.', { n: max }) :
      t('{used} of {limit} numbers used.', { used: live.length, limit: max })) + '</span></div>';
  box.innerHTML = h;
}

async function accountAction(id, act) {
  var a = findAccount(id);
  if (!a) return;
  var label = shownLabel(a.label);
  try {
    if (act === 'rename') {
      var asked = ask(t('Rename this number'), '<input type="text" id="accName" maxlength="40">', t('Save'), false, async function () {
        try {
          await api('PATCH', '/api/accounts/' + a.id, { label: storedLabel($('accName').value) });
          return true;
        } catch (e) { dlgFail(e); return false; }
      });
      // Filled after the dialog is built, so the name is never read as HTML.
      $('accName').value = label;
      $('accName').select();
      await asked;
    } else if (act === 'unlink') {
      if (!await ask(t('Unlink {label}?', { label: label }), t('<p>Its campaigns wait in the queue until you scan a QR code for it again. If you then link a <b>different</b> phone number, its unfinished campaigns are paused, so nothing goes out from the new number unless you press Resume.</p>'), t('Unlink'), true)) return;
      await api('POST', '/api/accounts/' + a.id + '/logout');
    } else if (act === 'remove') {
      if (!await ask(t('Remove {label}?', { label: label }), t('<p>The number is unlinked and taken off this list. Its past campaigns and messages stay in Reports and Inbox.</p>'), t('Remove'), true)) return;
      await api('DELETE', '/api/accounts/' + a.id);
    }
  } catch (e) { fail(e); }
  screens.accounts.load().catch(function () {});
}

screens.accounts = {
  setup: function () {
    on($('accountsScreen'), 'click', function (ev) {
      var b = ev.target.closest('button');
      if (!b) return;
      if (b.id === 'addAccBtn') { addAccount(); return; }
      var card = b.closest('[data-acc]');
      if (card && b.dataset.act) accountAction(card.dataset.acc, b.dataset.act);
    });
    on($('accountsScreen'), 'change', function (ev) {
      if (ev.target.classList.contains('cap-input')) saveDailyLimit(ev.target);
    });
    on($('setupBanner'), 'click', function (ev) {
      var b = ev.target.closest('[data-go]');
      if (b) showTab(b.dataset.go);
    });
  },
  load: async function () {
    var data = null;
    try { data = await api('GET', '/api/accounts'); } catch (e) { data = null; }
    if (!data) {
      S.acc = null;
      drawPill();
      screens.setup.banner();
      return;
    }
    S.acc = data;
    drawPill();
    var json = JSON.stringify(data);
    if (json !== accLastJSON) {
      // A limit being typed is not drawn over; the cards follow once it is left.
      var typing = document.activeElement && document.activeElement.classList.contains('cap-input');
      if (!typing) {
        accLastJSON = json;
        drawAccounts();
      }
      screenCall('send', 'accountsChanged').catch(function () {});
      screenCall('inbox', 'accountsChanged').catch(function () {});
      var several = severalNumbers();
      if (accWasSeveral !== null && several !== accWasSeveral && currentTab === 'reports')
        screenCall('reports', 'load').catch(function () {});
      accWasSeveral = several;
      if (!accFirstSettled) {
        var live = liveAccounts();
        if (live.some(function (a) { return a.status !== 'starting' && a.status !== 'connecting'; })) {
          accFirstSettled = true;
          if (!hadTab && !live.some(function (a) { return a.status === 'ready'; })) showTab('accounts');
        }
      }
    }
    screens.setup.banner();
  }
};

function addAccount() {
  ask(t('Add a number'), '<p>' + esc(t('Give it a name you will recognise, e.g. the business it belongs to. A QR code to link it comes next.')) +
    '</p><input type="text" id="accName" maxlength="40" placeholder="' + esc(t('e.g. Shop B')) + '">', t('Add'), false, async function () {
    try {
      await api('POST', '/api/accounts', { label: storedLabel($('accName').value) });
      screens.accounts.load().catch(function () {});
      return true;
    } catch (e) { dlgFail(e); return false; }
  }).then(function () { screens.accounts.load().catch(function () {}); });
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
    '<div class="field"><label>' + esc(t('Send to')) + ' <span class="hint">' + esc(t('(pick tags, or leave on Everyone)')) + '</span></label>' +
    '<div class="row" id="tagPick"></div></div>' +
    '<div class="field"><label for="speedSel">' + esc(t('Speed')) + ' <span class="hint">' + esc(t('(slower is safer for a new number)')) + '</span></label>' +
    '<select id="speedSel">' + speedOpts + '</select>' +
    '<p class="hint">' + esc(t('Built-in variable-interval pacing varies message timing; the selected speed remains the minimum interval.')) + '</p>' +
    '<p id="estimate"></p></div>' +
    '<div class="field"><label>' + esc(t('When to send')) + '</label><div class="row">' +
    '<label><input type="radio" name="when" id="whenNow" value="now" checked> ' + esc(t('Now')) + '</label>' +
    '<label><input type="radio" name="when" id="whenLater" value="later"> ' + esc(t('Later')) + '</label>' +
    '<input type="datetime-local" id="whenAt" hidden></div>' +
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
  var h = '<button type="button" class="chip' + (S.sendTags.size ? '' : ' on') + '" data-tag="">' + esc(t('Everyone')) + ' ' + esc(fmtNum(c.optedIn)) + '</button>';
  tags.forEach(function (x) {
    h += '<button type="button" class="chip' + (S.sendTags.has(x.tag) ? ' on' : '') + '" data-tag="' + esc(x.tag) + '">' + esc(x.tag) + ' ' + esc(fmtNum(x.optedIn)) + '</button>';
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

// ---- sending hours ----

function clockMinutes(v) {
  var m = /^(\d\d):(\d\d)$/.exec(String(v || ''));
  return m && Number(m[1]) < 24 && Number(m[2]) < 60 ? Number(m[1]) * 60 + Number(m[2]) : null;
}
function clockLabel(minute) {
  return new Date(2000, 0, 1, Math.floor(minute / 60), minute % 60).toLocaleTimeString(LOCALE, { hour: 'numeric', minute: '2-digit' });
}
function inWindow(win, minute) {
  return win.from < win.until ? minute >= win.from && minute < win.until : minute >= win.from || minute < win.until;
}
// The chosen hours, or null when they are off or not both valid and different.
function sendWindow() {
  if (!$('winOn') || !$('winOn').checked) return null;
  var f = clockMinutes($('winFrom').value), u = clockMinutes($('winUntil').value);
  return f === null || u === null || f === u ? null : { from: f, until: u };
}
function setWindow(on, from, until) {
  $('winOn').checked = !!on;
  if (from) $('winFrom').value = from;
  if (until) $('winUntil').value = until;
  $('winFrom').disabled = $('winUntil').disabled = !on;
}
// Minutes from the first message to the last when only the minutes inside the
// hours send; the wait for the first opening is not counted.
function windowSpan(minutes, win, startMinute) {
  if (!win) return minutes;
  var len = (win.until - win.from + 1440) % 1440;
  var m = ((Math.floor(startMinute) % 1440) + 1440) % 1440;
  if (!inWindow(win, m)) m = win.from;
  var left = (win.until - m + 1440) % 1440;
  if (minutes <= left) return minutes;
  var rest = minutes - left, days = Math.floor(rest / len), part = rest - days * len;
  var total = left + (1440 - len) + days * 1440;
  return part ? total + part : total - (1440 - len);
}
function startDate() {
  var at = $('whenLater') && $('whenLater').checked && $('whenAt').value ? new Date($('whenAt').value) : null;
  return at && !isNaN(at) ? at : new Date();
}
// Minutes that sending n messages at the gap takes, inside the chosen hours.
function sendingMinutes(n, gap) {
  var d = startDate();
  return windowSpan(n * gap / 60, sendWindow(), d.getHours() * 60 + d.getMinutes());
}

// The server's figures while they answer the composer as it stands, else the
// pace and the hours alone.
function currentEstimate(n, gap) {
  var e = S.estimate && S.estimateFor === estimateQuery() && S.estimateCount === n ? S.estimate : null;
  if (e) return { minutes: Number(e.seconds) / 60, finish: e.finishAt, first: e.firstAt, perDay: Number(e.perDay), capRules: !!e.capRules };
  return { minutes: sendingMinutes(n, gap), finish: null, first: null, perDay: 0, capRules: false };
}
function estimateTime(e) {
  var time = duration(e.minutes);
  if (e.minutes > 1440 && e.capRules) time = t('{time}: the number sends {n} a day', { time: time, n: fmtNum(e.perDay) });
  return time;
}
function estimateTail(e) {
  var text = '';
  if (e.minutes > 1440 && e.finish) text += GAP + t('It should finish around {when}.', { when: localTime(e.finish) });
  if (e.minutes > 7 * 1440) text += GAP + t('That is more than a week: send to fewer people, or raise the daily limit of the number on the Accounts tab.');
  else if (e.minutes >= 12 * 60) text += GAP + t('Keep this computer on and Quillomar open until it finishes.');
  return text;
}

function drawEstimate() {
  var n = S.recipients, gap = Number($('speedSel').value) || 10;
  var est = $('estimate');
  if (!n) {
    est.className = 'hint';
    est.textContent = t(S.sendTags.size ? 'Nobody with these tags can receive messages.' : 'Add contacts first.');
  } else {
    var e = currentEstimate(n, gap);
    est.className = e.minutes > 7 * 1440 ? 'notice' : 'hint';
    est.textContent = plural(n, '{n} message at {speed} takes {time}.', '{n} messages at {speed} takes {time}.',
      { n: fmtNum(n), speed: speedLabel(gap), time: estimateTime(e) }) + estimateTail(e);
  }
  var btn = $('sendBtn');
  btn.disabled = !n;
  btn.textContent = n ? plural(n, 'Send to {n} contact', 'Send to {n} contacts', { n: fmtNum(n) }) : t('Send');
}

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

// ---- Send tab: the campaign list ----

function campaignPill(c) {
  var a = findAccount(c.account_id);
  var label = accountName(c.account_id);
  var waiting = Number(c.queued) > 0;
  if (c.status === 'running') {
    if (c.scheduled_at && new Date(c.scheduled_at).getTime() > Date.now()) return [t('Scheduled · {when}', { when: localTime(c.scheduled_at) }), 'warn'];
    if (a && a.removed) return [t('Stopped · its number was removed'), 'bad'];
    if (waiting && a && a.status === 'restricted') return [t('Waiting · {label} is restricted by WhatsApp', { label: label }), 'bad'];
    if (waiting && a && a.status === 'outdated') return [t('Waiting · update Quillomar to reconnect'), 'bad'];
    if (waiting && (!a || a.status !== 'ready')) return [t('Waiting for {label}', { label: label }), 'warn'];
    if (waiting && c.waitReason === 'limit') {
      return [t('Waiting · {label} reached its daily limit of {n}; sends again tomorrow', { label: label, n: fmtNum(a ? a.dailyCap : 0) }), 'warn'];
    }
    if (waiting && c.waitReason === 'window') {
      var again = new Date(c.waitingUntil).toLocaleTimeString(LOCALE, { hour: 'numeric', minute: '2-digit' });
      // Nothing went out yet: it has not stopped, it has not started.
      if (!Number(c.sent) && !Number(c.failed) && !Number(c.skipped)) return [t('Waits for its sending hours (from {time})', { time: again }), 'warn'];
      return [t('Waiting · sends again at {time}', { time: again }), 'warn'];
    }
    return [t('Sending'), 'info'];
  }
  if (c.status === 'paused') return [t('Paused'), 'warn'];
  if (Number(c.failed) > 0) return [t('Completed · some failed'), 'bad'];
  return [t('Completed'), 'ok'];
}

function pct(part, total) { return total ? (100 * part / total).toFixed(2) : '0.00'; }

function recipientsTable(id) {
  var rows = S.details[id];
  if (!rows) return '<p class="hint">' + esc(t('Loading…')) + '</p>';
  var h = '<div class="scroll-x"><table class="recips"><thead><tr><th>' + esc(t('Phone')) + '</th><th>' + esc(t('Name')) + '</th><th>' + esc(t('Status')) +
    '</th><th>' + esc(t('Sent')) + '</th></tr></thead><tbody>';
  rows.forEach(function (r) {
    h += '<tr><td>+' + esc(r.phone) + '</td><td>' + esc(r.name) + '</td><td>' + esc(t(capFirst(r.status)) + (r.error ? ' · ' + tMsg(r.error) : '')) +
      '</td><td>' + esc(utc(r.sent_at)) + '</td></tr>';
  });
  h += '</tbody></table></div>';
  if (rows.length >= 500) h += '<p class="hint">' + esc(t('First 500 shown. Use Export for the full list.')) + '</p>';
  return h;
}

function campaignCard(c) {
  var pill = campaignPill(c);
  var a = findAccount(c.account_id);
  var removed = !!(a && a.removed);
  var total = Number(c.total) || 0;
  var bits = [];
  if (severalNumbers()) bits.push(esc(t('from {label}', { label: accountName(c.account_id) })));
  bits.push(esc(speedLabel(c.gap_sec)));
  bits.push(esc(t('to {who}', { who: c.tags ? c.tags : t('everyone') })));
  var f = clockMinutes(c.send_from), u = clockMinutes(c.send_until);
  if (f !== null && u !== null) bits.push(esc(t('between {from} and {until}', { from: clockLabel(f), until: clockLabel(u) })));
  var m = mediaOf(c);
  if (m) bits.push(esc(kindIcon(m.kind) + ' ' + m.name));
  if (c.status === 'running' && Number(c.queued) > 0 && c.finishAt) {
    var leftMin = (new Date(c.finishAt).getTime() - Date.now()) / 60000;
    bits.push(esc(t('{time} left', { time: duration(leftMin) }) + (leftMin > 1440 ? ' (' + localTime(c.finishAt) + ')' : '')));
  }
  var h = '<div class="camp" data-camp="' + esc(c.id) + '"><div class="row"><b class="camp-name">' + esc(c.name) + '</b>' + pillHTML(pill[0], pill[1]) + '</div>' +
    '<div class="hint">' + bits.join(' · ') + '</div>' +
    '<div class="progress" title="' + esc(t('{sent} of {total} sent', { sent: fmtNum(c.sent), total: fmtNum(total) })) + '">' +
    '<i class="p-sent" style="width:' + pct(c.sent, total) + '%"></i><i class="p-failed" style="width:' + pct(c.failed, total) + '%"></i>' +
    '<i class="p-skipped" style="width:' + pct(c.skipped, total) + '%"></i></div>' +
    '<div class="row camp-counts small"><span>' + t('Sent <b>{sent}</b> of {total}', { sent: esc(fmtNum(c.sent)), total: esc(fmtNum(total)) }) + '</span>' +
    '<span>' + esc(t('Delivered')) + ' ' + esc(fmtNum(c.delivered)) + '</span><span>' + esc(t('Read')) + ' ' + esc(fmtNum(c.read)) + '</span>' +
    '<span>' + esc(t('Failed')) + ' ' + esc(fmtNum(c.failed)) + '</span><span>' + esc(t('Skipped')) + ' ' + esc(fmtNum(c.skipped)) + '</span>' +
    '<span>' + esc(t('Waiting')) + ' ' + esc(fmtNum(c.queued)) + '</span></div><div class="row camp-actions">';
  if (c.status === 'running') h += '<button type="button" class="btn small" data-act="pause">' + esc(t('Pause')) + '</button>';
  if (c.status === 'paused' && !removed) h += '<button type="button" class="btn small" data-act="resume">' + esc(t('Resume')) + '</button>';
  // Only the failures a new try can mend; the recipients table says why the others failed.
  var retryable = c.retryable === undefined ? Number(c.failed) : Number(c.retryable);
  if (retryable > 0 && !removed) h += '<button type="button" class="btn small" data-act="retry">' + esc(t('Retry {n} failed', { n: fmtNum(retryable) })) + '</button>';
  h += '<button type="button" class="btn small" data-act="recips">' + esc(t(S.open.has(Number(c.id)) ? 'Hide recipients' : 'Show recipients')) + '</button>' +
    '<button type="button" class="btn small" data-act="again">' + esc(t('Use again')) + '</button>' +
    '<a class="btn small" href="/api/campaigns/' + esc(c.id) + '/export.csv">' + esc(t('Export')) + '</a>' +
    '<button type="button" class="btn small ghost-danger" data-act="delete">' + esc(t('Delete')) + '</button></div>';
  if (S.open.has(Number(c.id))) h += recipientsTable(c.id);
  return h + '</div>';
}

function drawCampaigns(force) {
  var key = JSON.stringify([S.campaigns, Array.from(S.open), S.details, accLastJSON, LANG]);
  if (!force && key === S.lastCamp) return;
  S.lastCamp = key;
  var h = '<div class="card"><h2>' + esc(t('Campaigns')) + '</h2>';
  if (!S.campaigns.length) h += '<p class="muted">' + esc(t('No campaigns yet. Write a message above and press Send.')) + '</p>';
  else h += S.campaigns.map(campaignCard).join('');
  $('campaignList').innerHTML = h + '</div>';
}

async function campaignAction(id, act) {
  var c = S.campaigns.filter(function (x) { return String(x.id) === String(id); })[0];
  if (!c) return;
  try {
    if (act === 'pause' || act === 'resume') await api('POST', '/api/campaigns/' + c.id + '/' + act);
    else if (act === 'retry') {
      var r = await api('POST', '/api/campaigns/' + c.id + '/retry');
      toast(t('Trying {n} failed message(s) again.', { n: fmtNum(r.requeued) }));
    } else if (act === 'recips') {
      var key = Number(c.id);
      if (S.open.has(key)) { S.open.delete(key); delete S.details[key]; } else S.open.add(key);
      drawCampaigns();
    } else if (act === 'again') { useAgain(c); return; }
    else if (act === 'delete') {
      var body = esc(t('“{camp}” and its results will be removed.', { camp: c.name }));
      if (Number(c.queued) > 0) body += ' ' + t('<b>{n}</b> unsent message(s) will be cancelled.', { n: esc(fmtNum(c.queued)) });
      if (!await ask(t('Delete this campaign?'), '<p>' + body + '</p>', t('Delete'), true)) return;
      await api('DELETE', '/api/campaigns/' + c.id);
      S.open.delete(Number(c.id));
    }
  } catch (e) { fail(e); }
  screens.send.loadCampaigns().catch(function () {});
}

function useAgain(c) {
  $('campName').value = c.name || '';
  $('campBody').value = c.body || '';
  $('speedSel').value = String(snapGap(c.gap_sec));
  setWindow(!!(c.send_from && c.send_until), c.send_from, c.send_until);
  $('tplSel').value = '';
  templateChosen = null;
  $('delTplBtn').hidden = true;
  var m = mediaOf(c);
  setAttachment(m);
  checkVoiceStillThere(m);
  var existing = ((S.contacts && S.contacts.tags) || []).map(function (x) { return x.tag; });
  var gone = [];
  S.sendTags.clear();
  String(c.tags || '').split(',').map(function (x) { return x.trim(); }).filter(Boolean).forEach(function (tg) {
    var hit = existing.filter(function (e) { return e.toLowerCase() === tg.toLowerCase(); })[0];
    if (hit) S.sendTags.add(hit); else gone.push('“' + tg + '”');
  });
  var a = findAccount(c.account_id);
  if (a && !a.removed && $('fromSel')) { $('fromSel').value = String(a.id); senderChosen = $('fromSel').value; }
  drawTagPick();
  countRecipients();
  composerChanged();
  window.scrollTo(0, 0);
  toast(t('Copied into the form above.'));
  if (gone.length) {
    toast(t(S.sendTags.size ? 'The tag {tags} no longer exists, so Send to is set to the other tags only. Check it before sending.' :
      'The tag {tags} no longer exists, so Send to is set to Everyone. Check it before sending.', { tags: gone.join(', ') }), true);
  }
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
      drawTagPick();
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

// Shown recipients are reloaded right away when opened.
document.addEventListener('click', function (ev) {
  var b = ev.target.closest && ev.target.closest('#campaignList button[data-act="recips"]');
  if (b) setTimeout(function () { screens.send.loadCampaigns().catch(function () {}); }, 0);
});
