// Shared helpers of the page: element lookup, escaping, browser storage, the
// screens' registry, API calls, toasts, the one modal dialog, busy buttons, and
// the numbers, times, statuses and account names every screen shows. Loaded
// first; t, tMsg, LOCALE and S are looked up when used.
'use strict';

function $(id) { return document.getElementById(id); }
function on(el, type, fn) { if (el) el.addEventListener(type, fn); return el; }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

function store(kind, key, value) {
  try {
    var st = kind === 'local' ? localStorage : sessionStorage;
    if (value === undefined) return st.getItem(key);
    if (value === null) st.removeItem(key); else st.setItem(key, String(value));
  } catch (e) { /* storage unavailable: private mode */ }
  return null;
}

// Each screen registers its hooks here by name; shell.js lists them and when
// it calls them. A screen that is not there is skipped.
var screens = {};
function screenCall(name, fn) {
  var s = screens[name];
  if (!s || typeof s[fn] !== 'function') return Promise.resolve();
  try { return Promise.resolve(s[fn].apply(s, Array.prototype.slice.call(arguments, 2))); }
  catch (e) { return Promise.reject(e); }
}

function esc(v) {
  return (v === null || v === undefined ? '' : String(v))
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

var offlineText = 'No answer from the server. Check the connection and try again.';

function isOffline(e) {
  return !!e && e.name === 'TypeError' && /fetch|load failed|networkerror/i.test(e.message || '');
}

async function api(method, path, body) {
  var opts = { method: method, headers: { 'Content-Type': 'application/json', 'X-Quillomar': '1' } };
  if (body !== undefined) opts.body = JSON.stringify(body);
  var res;
  try {
    res = await fetch(path, opts);
  } catch (e) {
    var off = new Error(offlineText);
    off.offline = true;
    throw off;
  }
  var data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (data === null || typeof data !== 'object') data = { value: data };
  if (!res.ok) {
    var err = new Error((data && data.error) || res.statusText || 'Something went wrong');
    err.status = res.status;
    throw err;
  }
  return data;
}

function toast(text, bad) {
  var box = $('toasts');
  if (!box) return;
  var el = document.createElement('div');
  el.className = 'toast' + (bad ? ' bad' : '');
  // Bad news interrupts a screen reader; the rest waits for a pause.
  el.setAttribute('role', bad ? 'alert' : 'status');
  el.textContent = text;
  box.appendChild(el);
  setTimeout(function () { el.remove(); }, bad ? 7000 : 4000);
}

function errText(e) {
  if (e && (e.offline || isOffline(e))) return offlineText;
  var m = e && e.message !== undefined ? e.message : String(e === undefined || e === null ? '' : e);
  return typeof tMsg === 'function' ? tMsg(m) : m;
}

function fail(e) { toast(errText(e), true); }

// The dialog answers one question at a time; a second ask replaces the first.
var dlgState = { resolve: null, running: false, opener: null, lastFocus: null };

function dlgClose(answer) {
  var d = $('dlg');
  if (d.open) d.close();
  d.classList.remove('wide');
  var from = dlgState.opener;
  dlgState.opener = null;
  if (from) focusBack(from);
  var r = dlgState.resolve;
  dlgState.resolve = null;
  if (r) r(answer);
}

// Keyboard users carry on from where they opened the dialog. The button may
// still be disabled by busy() for a moment, and the reload after a change may
// draw its row again: for a while the focus follows it to its twin. It only
// ever takes a focus nobody holds, and only one such wish stands at a time: a
// later one, a click, or the focus moved anywhere else ends it, so a slow
// reload on a busy PC can take half a minute and still land right.
var focusWish = null;
function focusBack(el) {
  var d = $('dlg'), twin = twinOf(el);
  var wish = { until: Date.now() + 30000 };
  if (focusWish) focusWish.until = 0;
  focusWish = wish;
  function target() { return el.isConnected ? el : twin ? document.querySelector(twin) : null; }
  function end() {
    wish.until = 0;
    document.removeEventListener('pointerdown', end, true);
    document.removeEventListener('focusin', moved, true);
  }
  function moved(ev) {
    var t = ev.target;
    if (t !== el && !d.contains(t) && !(twin && t.matches && t.matches(twin))) end();
  }
  document.addEventListener('pointerdown', end, true);
  document.addEventListener('focusin', moved, true);
  (function again() {
    if (Date.now() >= wish.until) return end();
    var now = document.activeElement, to = target();
    var free = !now || now === document.body || (!d.open && d.contains(now));
    if (!free && now !== to) return end();
    if (free && to && !to.disabled && typeof to.focus === 'function') to.focus({ preventScroll: to !== el });
    setTimeout(again, 50);
  })();
}
// The same control drawn again: the same id, or the same action on the same record.
function twinOf(el) {
  if (el.id) return '#' + CSS.escape(el.id);
  var act = el.dataset && el.dataset.act;
  if (!act) return '';
  var keys = ['ct', 'row', 'camp', 'acc'];
  for (var i = 0; i < keys.length; i++) {
    var holder = el.closest('[data-' + keys[i] + ']');
    if (holder) return '[data-' + keys[i] + '="' + CSS.escape(holder.dataset[keys[i]]) + '"] [data-act="' + CSS.escape(act) + '"]';
  }
  return '';
}

function dlgLock(on) {
  var d = $('dlg');
  $('dlgOk').disabled = on;
  $('dlgCancel').disabled = on;
  d.querySelectorAll('input, textarea').forEach(function (el) {
    if (on) {
      if (!el.readOnly) { el.readOnly = true; el.dataset.lockedByDialog = '1'; }
    } else if (el.dataset.lockedByDialog) {
      el.readOnly = false;
      delete el.dataset.lockedByDialog;
    }
  });
}

function ask(title, bodyHTML, okText, danger, action) {
  var d = $('dlg');
  var opener = d.open ? dlgState.opener : document.activeElement;
  // busy() disables the button that asks, which takes the focus off it; and a
  // dialog that follows another returns to where the first was opened.
  if (!opener || opener === document.body || d.contains(opener)) opener = dlgState.lastFocus;
  if (dlgState.resolve) dlgClose(false);
  dlgState.opener = opener || null;
  okText = okText || 'OK';
  $('dlgTitle').textContent = title;
  $('dlgBody').innerHTML = bodyHTML || '';
  d.classList.toggle('wide', !!$('dlgBody').querySelector('table'));
  var ok = $('dlgOk');
  ok.textContent = okText;
  ok.className = 'btn ' + (danger ? 'danger' : 'primary');
  ok.disabled = false;
  $('dlgCancel').disabled = false;
  dlgState.running = false;
  return new Promise(function (resolve) {
    dlgState.resolve = resolve;
    ok.onclick = async function (ev) {
      ev.preventDefault();
      if (dlgState.running || ok.disabled) return;
      if (!action) return dlgClose(true);
      dlgState.running = true;
      dlgLock(true);
      ok.textContent = okText + '…';
      var done = false;
      try { done = (await action()) === true; } catch (e) { done = false; }
      dlgState.running = false;
      ok.textContent = okText;
      dlgLock(false);
      if (done) dlgClose(true);
    };
    $('dlgCancel').onclick = function (ev) {
      ev.preventDefault();
      if (!dlgState.running) dlgClose(false);
    };
    if (!d.open) d.showModal();
    var first = $('dlgBody').querySelector('input:not([type=checkbox]):not([disabled]), textarea, select');
    (first || ok).focus();
  });
}

document.addEventListener('DOMContentLoaded', function () {
  var d = $('dlg');
  if (!d) return;
  // Escape closes the dialog with "no", except while its action runs.
  d.addEventListener('cancel', function (ev) {
    ev.preventDefault();
    if (!dlgState.running) dlgClose(false);
  });
  document.addEventListener('focusin', function (ev) { if (!d.contains(ev.target)) dlgState.lastFocus = ev.target; });
  d.addEventListener('keydown', function (ev) {
    if (ev.key === 'Tab') { keepFocusIn(d, ev); return; }
    if (ev.key !== 'Enter' || ev.isComposing || ev.keyCode === 229) return;
    var el = ev.target;
    if (el.tagName !== 'INPUT') return;
    var type = (el.getAttribute('type') || '').toLowerCase();
    if (type && type !== 'text' && type !== 'search') return;
    ev.preventDefault();
    if (!$('dlgOk').disabled) $('dlgOk').click();
  });
});

// The modal dialog makes the page inert, but Tab would still leave it for the
// browser's own controls; it wraps round instead.
function keepFocusIn(d, ev) {
  var all = Array.prototype.filter.call(d.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'), function (el) {
    return !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0;
  });
  if (!all.length) return;
  var first = all[0], last = all[all.length - 1];
  if (ev.shiftKey && (document.activeElement === first || !d.contains(document.activeElement))) { ev.preventDefault(); last.focus(); }
  else if (!ev.shiftKey && document.activeElement === last) { ev.preventDefault(); first.focus(); }
}

// A dialog action's failure, shown inside the dialog, which stays open.
function dlgFail(e) {
  var body = $('dlgBody');
  var p = body.querySelector('p.dlg-error');
  if (!p) {
    p = document.createElement('p');
    p.className = 'alert dlg-error';
    p.setAttribute('role', 'alert');
  }
  body.appendChild(p);
  p.textContent = typeof e === 'string' ? tMsg(e) : errText(e);
  p.scrollIntoView({ block: 'nearest' });
}

async function busy(btn, action) {
  if (btn.disabled) return;
  btn.disabled = true;
  try { return await action(); } finally { btn.disabled = false; }
}

// ---- numbers and times ----

function fmtNum(n) { return Number(n || 0).toLocaleString(LOCALE); }
function plural(n, one, many, values) {
  var v = Object.assign({ n: n }, values || {});
  return t(Number(n) === 1 ? one : many, v);
}
// SQLite's datetime('now') text, which is UTC without saying so.
function utc(text) {
  if (!text) return '';
  var d = new Date(String(text).replace(' ', 'T') + (/Z$|[+-]\d\d:?\d\d$/.test(text) ? '' : 'Z'));
  if (isNaN(d)) return String(text);
  return shownTime(d);
}
// Unix seconds, or a time text as the server or the page wrote it.
function localTime(v) {
  if (!v) return '';
  var d = new Date(typeof v === 'number' ? v * 1000 : v);
  if (isNaN(d)) return String(v);
  return shownTime(d);
}
function shownTime(d) { return d.toLocaleString(LOCALE, { dateStyle: 'medium', timeStyle: 'short' }); }

function duration(minutes) {
  if (!(minutes >= 1)) return t('under a minute');
  var m = Math.ceil(minutes);
  if (m >= 48 * 60) return t('about {n} days', { n: Math.round(m / 1440) });
  if (m >= 60) {
    var h = Math.floor(m / 60), r = m % 60;
    return r ? t('about {h} h {m} min', { h: h, m: r }) : t('about {h} h', { h: h });
  }
  return t('about {n} min', { n: m });
}
// Minutes and seconds of a recording or a sound being played.
function clock(sec) {
  sec = Math.max(0, Math.floor(sec));
  return Math.floor(sec / 60) + ':' + String(sec % 60).padStart(2, '0');
}

// ---- texts, file names and statuses ----

function capFirst(s) { s = String(s || ''); return s.charAt(0).toUpperCase() + s.slice(1); }
function lowFirst(s) { s = String(s || ''); return s.charAt(0).toLocaleLowerCase() + s.slice(1); }
function extOf(name) {
  var m = /\.([^.\\/]+)$/.exec(String(name || ''));
  return m ? m[1].toLowerCase() : '';
}

// An account's connection state: the pill's text and class, and what its card says.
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

// ---- account names ----

function accList() { return (S.acc && S.acc.accounts) || []; }
function liveAccounts() { return accList().filter(function (a) { return !a.removed; }); }
function severalNumbers() { return accList().length > 1; }
function findAccount(id) {
  id = Number(id);
  return accList().filter(function (a) { return Number(a.id) === id; })[0] || null;
}

// Default names are stored in English and shown in the page's language.
function shownLabel(label) {
  var m = /^My Number (\d+)$/.exec(String(label || ''));
  return m ? t('My Number {n}', { n: m[1] }) : String(label || '');
}
function storedLabel(typed) {
  var s = String(typed || '').trim().replace(/\s+/g, ' ');
  var tpl = t('My Number {n}', { n: '\u0000' }).replace(/\s+/g, ' ');
  var at = tpl.indexOf('\u0000');
  if (at >= 0) {
    var head = tpl.slice(0, at), tail = tpl.slice(at + 1);
    var rest = s.slice(head.length, s.length - tail.length);
    if (s.length > head.length + tail.length && s.indexOf(head) === 0 && s.slice(s.length - tail.length) === tail &&
        /^\s*\d+\s*$/.test(rest)) return 'My Number ' + rest.trim();
  }
  return s;
}
function accountName(id) {
  var a = findAccount(id);
  if (!a) return t('Number {n}', { n: id });
  var label = shownLabel(a.label);
  return a.removed ? t('{label} (removed)', { label: label }) : label;
}
