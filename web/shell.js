// The page's shell: the page state, tabs, timers, the server watch, Quit,
// window renewal, the company and guide links, and the start of the page.
// Loaded last: the start at its end calls the screens, the attachment row and
// the recorder, which register themselves in `screens` or are called by name.
'use strict';

// Hooks a screen may offer, by screen name, and when the shell calls them:
//   every screen: setup() once at start, after the shell is wired;
//   accounts.load() at start and every 2 s; contacts.load() at start and every
//   15 s (not while an input with data-contact-search has focus);
//   contacts.settings(answer of GET /api/settings); contacts.dropFile(file);
//   send.restoreDraft(), send.loadTemplates(), send.loadCampaigns() (every 3 s),
//   send.attachmentChanged(media); inbox.load() (every 5 s), inbox.enter() on
//   opening the tab; reports.load() on opening the tab and every 30 s while shown;
//   settings.checkUpdate(first) at start and hourly, settings.serverState() every
//   10 s, settings.serverPill() when the page loses or regains the program,
//   settings.loadData() on opening the tab; setup.banner() on every tab change.
var S = {
  acc: null, contacts: null, templates: [], campaigns: [], inbox: [], inboxView: 0,
  newest: 0, fresh: {}, incoming: 0, open: new Set(), details: {}, lastCamp: '',
  media: null, sendTags: new Set(), recipients: 0
};
offlineText = t('Quillomar is not running. Start it again.');

// ---- timers and stopping ----

var timers = [];
var pageStopped = false;
function every(fn, ms) {
  var id = setInterval(function () { if (!pageStopped) fn(); }, ms);
  timers.push(id);
  return id;
}
function stopTimers() { timers.forEach(clearInterval); timers = []; }
function stopPage(html) {
  stopTimers();
  pageStopped = true;
  document.body.innerHTML = html;
  document.documentElement.classList.remove('loading');
}
function coverHTML(title, text) {
  return '<div class="cover" id="cover"><div class="card"><h2>' + esc(title) + '</h2><p>' + esc(text) + '</p></div></div>';
}

// ---- tabs ----

var currentTab = '';
function showTab(name) {
  var section = $(name);
  if (!section || !section.classList.contains('tab')) return;
  var changed = currentTab !== name;
  currentTab = name;
  store('session', 'tab', name);
  document.querySelectorAll('#tabs button').forEach(function (b) {
    var here = b.dataset.tab === name;
    b.classList.toggle('on', here);
    b.setAttribute('aria-selected', here ? 'true' : 'false');
    b.tabIndex = here ? 0 : -1;
  });
  document.querySelectorAll('section.tab').forEach(function (s) { s.classList.toggle('on', s.id === name); });
  var work = null;
  if (name === 'inbox') work = screenCall('inbox', 'enter');
  else if (name === 'connection') work = screenCall('settings', 'loadData');
  else if (name === 'reports') work = screenCall('reports', 'load');
  if (work) work.catch(function () { /* a refresh that fails keeps what is shown */ });
  screenCall('setup', 'banner').catch(function () {});
  if (changed) window.scrollTo(0, 0);
}

function setupTabs() {
  // The brand is left alone by translateStatic, its tooltips are not.
  $('brand').title = t('Go to Send');
  $('verTag').title = t('Go to Settings');
  var bar = $('tabs');
  bar.setAttribute('role', 'tablist');
  bar.setAttribute('aria-label', t('Sections'));
  var buttons = Array.prototype.slice.call(bar.querySelectorAll('button'));
  buttons.forEach(function (b) {
    var panel = $(b.dataset.tab);
    b.id = 'tab-' + b.dataset.tab;
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-controls', b.dataset.tab);
    if (panel) { panel.setAttribute('role', 'tabpanel'); panel.setAttribute('aria-labelledby', b.id); }
    b.addEventListener('click', function () { showTab(b.dataset.tab); });
  });
  // One tab stop for the whole bar; the arrows, Home and End move and open.
  bar.addEventListener('keydown', function (ev) {
    var i = buttons.indexOf(ev.target), n = buttons.length, to = -1;
    if (i < 0 || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    if (ev.key === 'ArrowRight') to = (i + 1) % n;
    else if (ev.key === 'ArrowLeft') to = (i - 1 + n) % n;
    else if (ev.key === 'Home') to = 0;
    else if (ev.key === 'End') to = n - 1;
    if (to < 0) return;
    ev.preventDefault();
    buttons[to].focus();
    showTab(buttons[to].dataset.tab);
  });
  $('brand').addEventListener('click', function (ev) {
    if (ev.target.closest('#verTag')) return;
    showTab('send');
  });
  $('verTag').addEventListener('click', function (ev) { ev.stopPropagation(); showTab('connection'); });
  $('connPill').addEventListener('click', function () { showTab('accounts'); });
}

// ---- cut texts ----

// A select shows only as much of its chosen option as fits, and a long number
// or tag name is cut in a narrow window: the whole text goes in its tooltip.
// Titles given on purpose are left alone.
var measureCtx = null;
function tipIfCut(sel) {
  if (sel.title && !sel.dataset.cutTip) return;
  var opt = sel.options[sel.selectedIndex], text = opt ? opt.text.trim() : '';
  var cut = false;
  if (text && sel.clientWidth) {
    measureCtx = measureCtx || document.createElement('canvas').getContext('2d');
    var cs = getComputedStyle(sel);
    measureCtx.font = cs.font;
    // The drop-down arrow takes about 20 px beside the padding.
    cut = measureCtx.measureText(text).width > sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 20;
  }
  if (cut) { sel.title = text; sel.dataset.cutTip = '1'; }
  else if (sel.dataset.cutTip) { sel.removeAttribute('title'); delete sel.dataset.cutTip; }
}
function setupCutTips() {
  // Sizes change with the window and when a tab is shown; options change when
  // a screen redraws them.
  var sized = new ResizeObserver(function (entries) { entries.forEach(function (e) { tipIfCut(e.target); }); });
  var watched = new Set(), queued = false;
  var check = function () {
    queued = false;
    // Redrawn dialogs and screens leave their old selects behind.
    watched.forEach(function (sel) { if (!sel.isConnected) { sized.unobserve(sel); watched.delete(sel); } });
    document.querySelectorAll('select').forEach(function (sel) {
      if (!watched.has(sel)) { watched.add(sel); sized.observe(sel); }
      tipIfCut(sel);
    });
  };
  new MutationObserver(function () {
    if (!queued) { queued = true; requestAnimationFrame(check); }
  }).observe(document.body, { childList: true, subtree: true });
  document.addEventListener('change', function (ev) { if (ev.target.tagName === 'SELECT') tipIfCut(ev.target); });
  check();
}

// ---- company and guide links ----

var MAKER = 'Ovenbird Studio';
var NO_LINK = 'a, button, .brand, td, th, input, textarea, select, option, pre, code, .bubble, #preview, script, style, .jc, [data-nolink]';

function linkMaker(root) {
  if (!root || root.nodeType !== 1 && root.nodeType !== 11) return;
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
  var hits = [];
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeValue.indexOf(MAKER) < 0) continue;
    var p = n.parentElement;
    if (!p || p.closest(NO_LINK)) continue;
    hits.push(n);
  }
  hits.forEach(function (node) {
    var text = node.nodeValue, out = document.createDocumentFragment(), from = 0, at, plain = '';
    while ((at = text.indexOf(MAKER, from)) >= 0) {
      plain += text.slice(from, at);
      from = at + MAKER.length;
      // "by Ovenbird Studio" is the maker's signature, not an invitation to write.
      var lead = plain || prevText(node);
      if (/\bby\s*$/i.test(lead)) { plain += MAKER; continue; }
      if (plain) out.appendChild(document.createTextNode(plain));
      plain = '';
      var a = document.createElement('a');
      a.className = 'jc';
      a.href = '#';
      a.title = t('Message Ovenbird Studio on WhatsApp');
      a.textContent = MAKER;
      out.appendChild(a);
    }
    plain += text.slice(from);
    if (plain === text) return;
    if (plain) out.appendChild(document.createTextNode(plain));
    node.parentNode.replaceChild(out, node);
  });
}
function prevText(node) {
  var p = node.previousSibling;
  return p && p.nodeType === 3 ? p.nodeValue : '';
}

function setupLinks() {
  linkMaker(document.body);
  new MutationObserver(function (list) {
    list.forEach(function (m) {
      m.addedNodes.forEach(function (n) {
        if (n.nodeType === 3) { if (n.parentElement && n.nodeValue.indexOf(MAKER) >= 0) linkMaker(n.parentElement); }
        else if (n.nodeType === 1 && !n.classList.contains('jc')) linkMaker(n);
      });
    });
  }).observe(document.body, { childList: true, subtree: true });
  document.addEventListener('click', function (ev) {
    var a = ev.target.closest && ev.target.closest('a.jc, a.guide');
    if (!a) return;
    ev.preventDefault();
    var call = a.classList.contains('jc') ? api('POST', '/api/contact') :
      api('POST', '/api/guide?lang=' + encodeURIComponent(LANG));
    call.catch(fail);
  });
}

// ---- browser chrome: developer keys and the context menu ----

function blockDevKeys() {
  document.addEventListener('keydown', function (ev) {
    var k = (ev.key || '').toUpperCase();
    var mod = ev.ctrlKey || ev.metaKey;
    if (k === 'F12' ||
        (mod && ev.shiftKey && (k === 'I' || k === 'J' || k === 'C')) ||
        (mod && !ev.shiftKey && !ev.altKey && k === 'U') ||
        (ev.metaKey && ev.altKey && (k === 'I' || k === 'J' || k === 'C' || k === 'U'))) {
      ev.preventDefault();
    }
  }, true);
}

var inOwnWindow = !!(window.chrome && window.chrome.webview && window.chrome.webview.hostObjects);

function setupContextMenu() {
  var menu = null;
  function close() { if (menu) { menu.remove(); menu = null; } }
  document.addEventListener('mousedown', function (ev) { if (menu && !menu.contains(ev.target)) close(); }, true);
  document.addEventListener('keydown', function (ev) { if (ev.key === 'Escape') close(); });
  window.addEventListener('blur', close);
  document.addEventListener('contextmenu', function (ev) {
    var el = ev.target.closest && ev.target.closest('input, textarea');
    if (!el) { ev.preventDefault(); return; }
    if (!inOwnWindow) return;
    var type = (el.getAttribute('type') || 'text').toLowerCase();
    if (el.tagName === 'INPUT' && ['text', 'search', 'tel', 'url', 'email', 'number', 'password'].indexOf(type) < 0) return;
    ev.preventDefault();
    close();
    menu = document.createElement('div');
    menu.className = 'ctx-menu';
    [['Cut', 'cut'], ['Copy', 'copy'], ['Paste', 'paste'], ['Select all', 'all']].forEach(function (item) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = t(item[0]);
      b.addEventListener('click', function () { close(); editField(el, item[1]); });
      menu.appendChild(b);
    });
    document.body.appendChild(menu);
    menu.style.left = Math.min(ev.clientX, innerWidth - menu.offsetWidth - 4) + 'px';
    menu.style.top = Math.min(ev.clientY, innerHeight - menu.offsetHeight - 4) + 'px';
  });
}

async function editField(el, what) {
  el.focus();
  var s = el.selectionStart, e = el.selectionEnd, sel = '';
  try { sel = el.value.slice(s, e); } catch (x) { sel = ''; }
  if (what === 'all') { el.select(); return; }
  if (what === 'copy' || what === 'cut') {
    if (!sel) return;
    try { await navigator.clipboard.writeText(sel); } catch (x) { return; }
    if (what === 'cut' && !el.readOnly) el.setRangeText('', s, e, 'end');
  } else if (what === 'paste') {
    if (el.readOnly) return;
    var text;
    try { text = await navigator.clipboard.readText(); } catch (x) { toast(t('Use Ctrl+V to paste.'), true); return; }
    el.setRangeText(text, s, e, 'end');
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

// ---- window renewal after an update ----

function windowHost() {
  var o = {};
  try {
    var h = window.chrome && window.chrome.webview && window.chrome.webview.hostObjects;
    o.close = typeof window.quillomarClose === 'function' ? window.quillomarClose : null;
    o.version = typeof window.quillomarWindowVersion === 'function' ? window.quillomarWindowVersion : null;
    o.inWindow = !!h || !!o.close;
  } catch (e) { o.inWindow = false; }
  return o;
}

function renewWindow() {
  var w = windowHost();
  if (!w.inWindow || !w.close || w.version) return;
  var last = Number(store('local', 'windowRenewed')) || 0;
  if (Date.now() - last <= 120000) return;
  store('local', 'windowRenewed', Date.now());
  api('POST', '/api/window/renew').then(function () {
    stopPage(coverHTML(t('Opening the new window…'),
      t('Quillomar is reopening its window for the new version. This takes a few seconds.')));
    setTimeout(function () { try { w.close(); } catch (e) { /* the window is going anyway */ } }, 300);
  }).catch(function () { /* the old window stays usable */ });
}

// ---- server watch ----

// One tab of the browser holds the event stream and tells the others what it
// sees: a stream holds one of the few connections a browser opens to one
// host, so a stream in every tab left the sixth tab waiting and the seventh
// without any. The lock passes to another tab when the holder closes; that
// tab reconnects at once, well within the server's idle-stop grace.
var watch = { es: null, errorAt: 0, opened: false, checking: false, overlay: false, channel: null, leading: false };
var STREAM_LOCK = 'quillomar-events';

function streamOpened() {
  watch.errorAt = 0;
  if ((pageStopped || watch.overlay) && watch.opened) { location.reload(); return; }
  watch.opened = true;
  screenCall('settings', 'serverPill').catch(function () {});
}

function streamFailed() {
  if (!watch.errorAt) watch.errorAt = Date.now();
  screenCall('settings', 'serverPill').catch(function () {});
}

function tellTabs(state) {
  if (!watch.channel || !state) return;
  try { watch.channel.postMessage({ stream: state }); } catch (e) { /* the other tabs ask again on load */ }
}

function streamState() {
  if (watch.es && watch.es.readyState === EventSource.OPEN) return 'open';
  return watch.errorAt ? 'error' : '';
}

function openStream() {
  var es = new EventSource('/api/events');
  watch.es = es;
  // The others hear first: the holder may reload on what it heard.
  es.onopen = function () { tellTabs('open'); streamOpened(); };
  es.onerror = function () { tellTabs('error'); streamFailed(); };
}

// Whether this tab opens the stream itself when the browser gave up on it.
function holdsStream() { return watch.leading || !watch.channel; }

function shareStream() {
  var ch = new BroadcastChannel(STREAM_LOCK);
  watch.channel = ch;
  ch.onmessage = function (ev) {
    var m = ev.data || {};
    if (m.hello) { if (watch.leading) tellTabs(streamState()); return; }
    if (watch.leading) return;
    if (m.stream === 'open') streamOpened();
    else if (m.stream === 'error') streamFailed();
  };
  navigator.locks.request(STREAM_LOCK, function () {
    watch.leading = true;
    openStream();
    // Held for the tab's life; the browser lets go when the tab closes.
    return new Promise(function () {});
  }).catch(function () {
    // No lock for this page: it holds a stream of its own, as a lone tab would.
    watch.leading = false;
    watch.channel = null;
    try { ch.close(); } catch (e) { /* closing is all that is left */ }
    if (!watch.es) openStream();
  });
  // A tab that comes late learns the stream's state from its holder.
  ch.postMessage({ hello: true });
}

async function checkServer() {
  if (!watch.errorAt || watch.checking) return;
  watch.checking = true;
  var ok = false;
  try {
    var r = await fetch('/api/update', { headers: { 'X-Quillomar': '1' }, cache: 'no-store' });
    ok = r.ok;
  } catch (e) { ok = false; }
  watch.checking = false;
  if (ok) {
    if (pageStopped || watch.overlay) { location.reload(); return; }
    watch.errorAt = 0;
    if (holdsStream() && (!watch.es || watch.es.readyState === EventSource.CLOSED)) openStream();
    screenCall('settings', 'serverPill').catch(function () {});
    return;
  }
  if (pageStopped || watch.overlay || Date.now() - watch.errorAt < 20000) return;
  watch.overlay = true;
  stopTimers();
  var cover = document.createElement('div');
  cover.innerHTML = coverHTML(t('Quillomar has stopped'),
    t('Close this window and start Quillomar again to continue. Your contacts and campaigns are kept.'));
  document.body.appendChild(cover.firstChild);
  document.documentElement.classList.remove('loading');
}

function startWatch() {
  var canShare = typeof BroadcastChannel === 'function' && navigator.locks && typeof navigator.locks.request === 'function';
  if (canShare) shareStream(); else openStream();
  // Not a recorded timer: it must outlive stopPage to notice the server's return.
  setInterval(checkServer, 3000);
}

// ---- Quit ----

function setupQuit() {
  $('quitBtn').addEventListener('click', async function () {
    var yes = await ask(t('Stop Quillomar?'),
      '<p>' + esc(t('Your contacts and campaigns are kept. Unsent messages stay in the queue and continue the next time you open the app.')) + '</p>',
      t('Quit'), true);
    if (!yes) return;
    try { await api('POST', '/api/quit'); } catch (e) { /* it is stopping either way */ }
    var w = windowHost();
    stopPage(coverHTML(t('Quillomar has stopped'), t('You can close this window. Start Quillomar again to continue.')));
    if (w.close) { try { w.close(); } catch (e) { /* nothing more to do */ } }
    else { try { window.close(); } catch (e) { /* a browser tab may refuse */ } }
  });
}

// ---- start ----

function settle(promises, ms) {
  return Promise.race([Promise.allSettled(promises), sleep(ms)]);
}

(function start() {
  translateStatic(document.body);
  setupLangButton($('langBtn'));
  blockDevKeys();
  setupContextMenu();
  setupLinks();
  setupTabs();
  setupCutTips();
  setupQuit();
  setupAttachments();
  Object.keys(screens).forEach(function (name) { screenCall(name, 'setup').catch(function () {}); });
  renewWindow();
  startWatch();
  api('GET', '/api/settings').then(function (s) { screenCall('contacts', 'settings', s); }).catch(function () {});
  screenCall('send', 'restoreDraft').catch(function () {});
  screenCall('settings', 'checkUpdate', true).catch(function () {});

  var remembered = store('session', 'tab');
  if (remembered && $(remembered) && $(remembered).classList.contains('tab')) showTab(remembered);
  else showTab('send');

  // The update pill waits on the first answer of the program itself.
  var accountsLoad = function () {
    return screenCall('accounts', 'load').finally(function () { screenCall('settings', 'serverPill').catch(function () {}); });
  };
  var first = [
    accountsLoad(), screenCall('contacts', 'load'), screenCall('send', 'loadTemplates'),
    screenCall('send', 'loadCampaigns'), screenCall('inbox', 'load')
  ];
  if (remembered === 'reports') first.push(screenCall('reports', 'load'));
  if (remembered === 'connection') first.push(screenCall('settings', 'loadData'));
  first.forEach(function (p) { p.catch(function () {}); });
  settle(first, 1000).then(function () { document.documentElement.classList.remove('loading'); });

  var bg = function (name, fn) { return function () { screenCall(name, fn).catch(function () {}); }; };
  every(function () { accountsLoad().catch(function () {}); }, 2000);
  every(bg('send', 'loadCampaigns'), 3000);
  every(bg('inbox', 'load'), 5000);
  every(bg('settings', 'serverState'), 10000);
  every(function () {
    var q = document.activeElement;
    if (q && q.dataset && q.dataset.contactSearch) return;
    screenCall('contacts', 'load').catch(function () {});
  }, 15000);
  every(function () { if (currentTab === 'reports') screenCall('reports', 'load').catch(function () {}); }, 30000);
  every(bg('settings', 'checkUpdate'), 3600000);
})();
