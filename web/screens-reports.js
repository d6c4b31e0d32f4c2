// The Reports tab with its chart, the Settings tab (version and updates,
// clearing data, the support file), the update banner, the automatic update at
// load and the "Updates unavailable" pill.
'use strict';

var SVGNS = 'http://www.w3.org/2000/svg';
var reportsData = null;

function pctOf(part, whole) {
  whole = Number(whole) || 0;
  return whole ? Math.round(100 * (Number(part) || 0) / whole) + '%' : '–';
}

function dayLabel(day) {
  var d = new Date(String(day) + 'T12:00:00');
  if (isNaN(d)) return String(day);
  return d.toLocaleDateString(LOCALE, { day: 'numeric', month: 'short' });
}

var STEPS = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000, 10000];
function axisOf(highest) {
  var step = 0;
  for (var i = 0; i < STEPS.length; i++) if (STEPS[i] * 4 >= highest) { step = STEPS[i]; break; }
  if (!step) step = Math.ceil(highest / 4);
  return { step: step, top: Math.max(step, step * Math.ceil(highest / step)) };
}
function axisText(v) { return v >= 10000 ? fmtNum(v / 1000) + 'K' : fmtNum(v); }

function svgEl(name, attrs, text) {
  var el = document.createElementNS(SVGNS, name);
  Object.keys(attrs || {}).forEach(function (k) { el.setAttribute(k, attrs[k]); });
  if (text !== undefined) el.textContent = text;
  return el;
}

function drawChart(daily) {
  var box = $('chartBox');
  box.innerHTML = '';
  var total = 0, highest = 0, hi = -1;
  daily.forEach(function (d, i) {
    var s = Number(d.sent) || 0;
    total += s;
    if (s > highest) { highest = s; hi = i; }
  });
  if (!total) { box.innerHTML = '<p class="muted">' + esc(t('No messages sent in the last 30 days.')) + '</p>'; return; }
  var W = Math.max(280, box.clientWidth || 600), H = 200, L = 36, R = 8, T = 18, B = 22;
  var pw = W - L - R, ph = H - T - B;
  var ax = axisOf(highest);
  var svg = svgEl('svg', { width: W, height: H, viewBox: '0 0 ' + W + ' ' + H, role: 'img', class: 'chart',
    'aria-label': t('Messages sent per day, last 30 days. Total {n}.', { n: fmtNum(total) }) });
  for (var v = 0; v <= ax.top; v += ax.step) {
    var y = T + ph - ph * v / ax.top;
    svg.appendChild(svgEl('line', { x1: L, x2: W - R, y1: y, y2: y, class: 'grid' }));
    svg.appendChild(svgEl('text', { x: L - 6, y: y + 4, 'text-anchor': 'end', class: 'axis' }, axisText(v)));
  }
  var slot = pw / daily.length;
  var bw = Math.max(2, Math.min(24, slot * 0.6));
  var tip = $('chartTip');
  daily.forEach(function (d, i) {
    var s = Number(d.sent) || 0, x = L + slot * i;
    // A focusable group needs a role of its own to carry a name.
    var g = svgEl('g', { tabindex: '0', class: 'slot', role: 'img', 'aria-label': t('{day}: {sent} sent, {replies} replies', { day: dayLabel(d.day), sent: fmtNum(s), replies: fmtNum(d.replies) }) });
    g.appendChild(svgEl('rect', { x: x, y: T, width: slot, height: ph, class: 'hit' }));
    if (s > 0) {
      var h = ph * s / ax.top, bx = x + (slot - bw) / 2, by = T + ph - h, r = Math.min(4, bw / 2, h);
      g.appendChild(svgEl('path', { class: 'bar', d: 'M' + bx + ',' + (by + h) + 'V' + (by + r) + 'Q' + bx + ',' + by + ' ' + (bx + r) + ',' + by +
        'H' + (bx + bw - r) + 'Q' + (bx + bw) + ',' + by + ' ' + (bx + bw) + ',' + (by + r) + 'V' + (by + h) + 'Z' }));
      if (i === hi) g.appendChild(svgEl('text', { x: x + slot / 2, y: by - 4, 'text-anchor': 'middle', class: 'peak' }, fmtNum(s)));
    }
    if ((i + 1) % 5 === 0 || (i === daily.length - 1 && daily.length % 5 !== 0))
      g.appendChild(svgEl('text', { x: x + slot / 2, y: H - 6, 'text-anchor': 'middle', class: 'axis' }, dayLabel(d.day)));
    var show = function () {
      tip.innerHTML = '<b>' + esc(dayLabel(d.day)) + '</b><br>' + esc(fmtNum(s) + ' ' + t('sent')) + '<br>' +
        esc(plural(Number(d.replies) || 0, '{n} reply', '{n} replies', { n: fmtNum(d.replies) }));
      tip.hidden = false;
      var left = Math.min(Math.max(0, x + slot / 2 - tip.offsetWidth / 2), W - tip.offsetWidth);
      tip.style.left = left + 'px';
      tip.style.top = '0px';
    };
    var hide = function () { tip.hidden = true; };
    g.addEventListener('mouseenter', show);
    g.addEventListener('focus', show);
    g.addEventListener('mouseleave', hide);
    g.addEventListener('blur', hide);
    svg.appendChild(g);
  });
  box.appendChild(svg);
  keepLabelsInside(svg, W);
}

// A label centred on the first or last slot of a narrow chart reaches past its
// edge and is cut ("Dec 3" for Dec 31); it is moved in just far enough. Day
// labels that would then run into the one to their right are left out, so the
// last day always keeps its label.
function keepLabelsInside(svg, W) {
  var boxOf = function (tx) { try { return tx.getBBox(); } catch (e) { return null; } };
  var days = [];
  svg.querySelectorAll('text[text-anchor="middle"]').forEach(function (tx) {
    var b = boxOf(tx);
    if (!b || !b.width) return;
    var x = Number(tx.getAttribute('x'));
    if (b.x + b.width > W) tx.setAttribute('x', x - (b.x + b.width - W));
    else if (b.x < 0) tx.setAttribute('x', x - b.x);
    if (tx.classList.contains('axis')) days.push(tx);
  });
  var limit = Infinity;
  for (var i = days.length - 1; i >= 0; i--) {
    var b = boxOf(days[i]);
    if (b.x + b.width + 4 > limit) days[i].remove();
    else limit = b.x;
  }
}

function pctCount(part, whole) { return esc(pctOf(part, whole)) + ' <span class="hint">' + esc(aside(fmtNum(part)).trim()) + '</span>'; }

function drawReports() {
  var r = reportsData;
  if (!r) return;
  var s = r.summary || {};
  var sent = Number(s.sent) || 0;
  var n = Number(r.campaignCount) || 0;
  $('repFigures').innerHTML =
    '<div class="figure"><b>' + esc(fmtNum(sent)) + '</b><span>' + esc(plural(n, 'sent in {n} campaign', 'sent in {n} campaigns', { n: fmtNum(n) })) + '</span></div>' +
    '<div class="figure"><b>' + esc(pctOf(s.delivered, sent)) + '</b><span>' + esc(t('delivered')) + '</span></div>' +
    '<div class="figure"><b>' + esc(pctOf(s.read, sent)) + '</b><span>' + esc(t('read')) + '</span></div>' +
    '<div class="figure"><b>' + esc(pctOf(s.replied, sent)) + '</b><span>' + esc(t('replied')) + '</span></div>' +
    '<div class="figure"><b>' + esc(fmtNum(s.optedOut)) + '</b><span>' + esc(t('opted out')) + '</span></div>';
  var daily = r.daily || [];
  drawChart(daily);
  $('dayTable').innerHTML = '<table><thead><tr><th>' + esc(t('Day')) + '</th><th>' + esc(t('Sent')) + '</th><th>' + esc(t('Replies')) + '</th></tr></thead><tbody>' +
    daily.slice().reverse().map(function (d) {
      return '<tr><td>' + esc(dayLabel(d.day)) + '</td><td>' + esc(fmtNum(d.sent)) + '</td><td>' + esc(fmtNum(d.replies)) + '</td></tr>';
    }).join('') + '</tbody></table>';
  var camps = r.campaigns || [];
  var showNum = severalNumbers() && screens.inbox.view() === 0;
  if (!camps.length) { $('repCamps').innerHTML = '<p class="muted">' + esc(t('No campaigns yet.')) + '</p>'; return; }
  var h = '<div class="scroll-x" tabindex="0"><table><thead><tr><th>' + esc(t('Campaign')) + '</th>' + (showNum ? '<th>' + esc(t('Number')) + '</th>' : '') +
    ['Started', 'To', 'Sent', 'Delivered', 'Read', 'Replied', 'Opted out', 'Failed'].map(function (x) { return '<th>' + esc(t(x)) + '</th>'; }).join('') + '</tr></thead><tbody>';
  camps.forEach(function (c) {
    var cs = Number(c.sent) || 0;
    var started = c.date ? new Date(String(c.date).replace(' ', 'T') + (/Z$|[+-]\d\d:?\d\d$|^\d{4}-\d\d-\d\d$/.test(c.date) ? '' : 'Z')) : null;
    h += '<tr><td>' + esc(c.name) + '</td>' + (showNum ? '<td>' + esc(accountName(c.account_id)) + '</td>' : '') +
      '<td class="nowrap">' + esc(started && !isNaN(started) ? started.toLocaleDateString(LOCALE, { dateStyle: 'medium' }) : (c.date || '')) + '</td>' +
      '<td>' + esc(c.tags || t('everyone')) + '</td><td class="nowrap">' + esc(t('{sent} of {total}', { sent: fmtNum(cs), total: fmtNum(c.total) })) + '</td>' +
      '<td class="nowrap">' + pctCount(c.delivered, cs) + '</td><td class="nowrap">' + pctCount(c.read, cs) + '</td><td class="nowrap">' + pctCount(c.replied, cs) + '</td>' +
      '<td>' + esc(fmtNum(c.optedOut)) + '</td><td>' + esc(fmtNum(c.failed)) + '</td></tr>';
  });
  $('repCamps').innerHTML = h + '</tbody></table></div>';
}

screens.reports = {
  setup: function () {
    $('reportsScreen').innerHTML = '<div class="row rep-head"><p class="hint grow-h">' + esc(t('Campaigns started in the last 30 days. A reply or opt-out counts when it came within 7 days of the message.')) + '</p>' +
      '<select class="acc-picker" data-picker="reports" id="reportsPicker" aria-label="' + esc(t('Number to show')) + '" hidden></select></div>' +
      '<div class="figures" id="repFigures"></div>' +
      '<div class="card"><h2>' + esc(t('Messages sent per day')) + '</h2><p class="hint">' + esc(t('Last 30 days. Point at a day for its numbers.')) + '</p>' +
      '<div class="chart-wrap"><div id="chartBox"></div><div id="chartTip" class="chart-tip" hidden></div></div>' +
      '<details><summary>' + esc(t('Show the numbers')) + '</summary><div id="dayTable"></div></details></div>' +
      '<div class="card"><h2>' + esc(t('Campaigns')) + '</h2><div id="repCamps"></div></div>';
    var resizeTimer = null;
    window.addEventListener('resize', function () {
      if (currentTab !== 'reports') return;
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () { screens.reports.load().catch(function () {}); }, 200);
    });
  },
  load: async function () {
    var view = screens.inbox.view();
    var r = await api('GET', '/api/reports' + (view ? '?account=' + view : ''));
    reportsData = r;
    drawReports();
  }
};

// ---- Settings ----

var updateInfo = null;
var dataInfo = null;
var DATA_ITEMS = [
  ['campaigns', 'Campaign history', 'All campaigns and their results. Messages still waiting are cancelled.', 'Clear campaign history?'],
  ['inbox', 'Replies', 'Every reply in the Inbox.', 'Clear replies?'],
  ['contacts', 'Contacts', 'Every contact. People who replied STOP stay blocked if they are added again. CSV and Excel files in the app folder load again at the next start.', 'Clear contacts?'],
  ['templates', 'Saved templates', 'Every saved template.', 'Clear saved templates?']
];

function settingsHTML() {
  return '<div class="card"><h2>' + esc(t('About Quillomar')) + '</h2><table class="about"><tbody>' +
    '<tr><th>' + esc(t('Version')) + '</th><td id="aboutVersion"></td></tr>' +
    '<tr><th>' + esc(t('Latest available')) + '</th><td id="aboutLatest"></td></tr>' +
    '<tr><th>' + esc(t('Server')) + '</th><td id="aboutServer"></td></tr></tbody></table>' +
    '<div class="row"><button type="button" class="btn" id="checkUpdBtn">' + esc(t('Check for updates')) + '</button>' +
    '<button type="button" class="btn primary" id="aboutUpdBtn" hidden>' + esc(t('Update now')) + '</button></div></div>' +
    '<div class="card"><h2>' + esc(t('Clear data')) + '</h2><p>' + esc(t('Free up space or start fresh.')) + '</p><div id="dataTable"></div>' +
    '<div class="row"><button type="button" class="btn danger" id="resetBtn">' + esc(t('Reset everything')) + '</button></div>' +
    '<p class="hint" id="dataFolder"></p>' +
    '<div class="row"><button type="button" class="btn" id="openDataBtn">' + esc(t('Open the data folder')) + '</button>' +
    '<button type="button" class="btn" id="openProgramBtn">' + esc(t('Open the program\'s folder')) + '</button></div>' +
    '<p class="hint">' + esc(t('Put contact files (CSV or Excel) in the program\'s folder to import them.')) + '</p></div>' +
    '<div class="card"><h2>' + esc(t('Need help?')) + '</h2><p>' + esc(t('The support file holds the app\'s log, its version and the state of your numbers. It does not hold your contacts, messages or WhatsApp login, and phone numbers in it are shortened to their last 4 digits. Send it to Ovenbird Studio with your question.')) + '</p>' +
    '<a class="btn" id="supportLink" href="/api/support.zip" download>' + esc(t('Save a support file')) + '</a></div>' +
    '<div class="card"><h2>' + esc(t('Good to know')) + '</h2><ul class="notes">' +
    '<li>' + esc(t('This is an unofficial tool. WhatsApp can ban a number that uses it, especially when messaging people who do not know you.')) + '</li>' +
    '<li>' + t('Everything is stored in the <b>Quillomar-data</b> folder next to the app. Never share that folder: it contains your WhatsApp login.') + '</li>' +
    '<li>' + t('Closing the Quillomar window (or its browser tab) stops the app after a few seconds, unless a campaign is still sending. <b>Quit</b> stops it immediately.') + '</li></ul></div>';
}

function drawData() {
  var d = dataInfo || {};
  $('dataTable').innerHTML = '<table><tbody>' + DATA_ITEMS.map(function (it) {
    var n = Number(d[it[0]]) || 0;
    return '<tr><td>' + esc(t(it[1])) + '</td><td>' + esc(fmtNum(n)) + '</td><td><button type="button" class="btn small danger" data-clear="' + it[0] + '"' + (n ? '' : ' disabled') + '>' + esc(t('Clear')) + '</button></td></tr>';
  }).join('') + '</tbody></table>';
  $('dataFolder').textContent = dataInfo ? t('Data folder: {folder} ({mb} MB)', { folder: d.folder || '', mb: ((Number(d.bytes) || 0) / 1048576).toLocaleString(LOCALE, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) }) : '';
}

async function clearData(what) {
  var title, body, okText;
  if (what === 'everything') {
    title = t('Reset everything?');
    body = t('<p>Deletes all contacts, campaigns, replies and templates, unlinks your WhatsApp number, and stops CSV and Excel files in the app folder from loading by themselves.</p>') +
      t('<p>People who replied STOP stay blocked. This cannot be undone.</p>');
    okText = t('Reset everything');
  } else {
    var it = DATA_ITEMS.filter(function (x) { return x[0] === what; })[0];
    title = t(it[3]);
    body = '<p>' + esc(t(it[2])) + '</p><p>' + esc(t('This cannot be undone.')) + '</p>';
    okText = t('Clear');
  }
  if (!await ask(title, body, okText, true)) return;
  try {
    await api('POST', '/api/data/clear', { what: what });
    toast(t(what === 'everything' ? 'Everything was reset. Link your number again to send.' : 'Cleared.'));
    if (what === 'everything') screenCall('send', 'clear').catch(function () {});
  } catch (e) { fail(e); }
  var quiet = function (p) { return p.catch(function () {}); };
  await Promise.all([quiet(screens.settings.loadData()), quiet(screenCall('contacts', 'load')), quiet(screenCall('send', 'loadCampaigns')),
    quiet(screenCall('inbox', 'load')), quiet(screenCall('send', 'loadTemplates')), quiet(screenCall('accounts', 'load'))]);
  screenCall('send', 'checkAttachment').catch(function () {});
}

// The pill speaks of the update server only: while this page cannot reach
// Quillomar itself, the connection pill and the stopped cover say so, and a
// second warning would read as if the updates were the trouble.
var srvState = null;
function drawSrvPill() {
  var pill = $('srvPill');
  var unreachable = !S.acc || (typeof watch !== 'undefined' && watch.errorAt);
  pill.hidden = !(srvState && srvState.configured && srvState.status !== 'ok') || !!unreachable;
  pill.title = srvState && srvState.detail ? tMsg(srvState.detail) : '';
}

function drawUpdate() {
  var u = updateInfo;
  if (!u) return;
  if (u.current) {
    $('verTag').textContent = '· v' + u.current;
    document.title = 'Quillomar v' + u.current + ' by Ovenbird Studio';
    $('aboutVersion').textContent = u.current;
  }
  $('aboutLatest').textContent = u.off ? t('Updates are off in this build') : u.latest ? t(u.available ? '{v} (update available)' : '{v} (you are up to date)', { v: u.latest }) : t('Could not check (no internet?)');
  $('aboutUpdBtn').hidden = !u.available;
  var b = $('updBanner');
  if (u.available) {
    b.innerHTML = '<span>' + esc(t('A new version of Quillomar is available ({v}).', { v: u.latest })) + '</span>' +
      (u.notes ? '<span class="muted">' + esc(u.notes) + '</span>' : '') +
      '<button type="button" class="btn small primary" id="updNowBtn">' + esc(t('Update now')) + '</button>';
    b.hidden = false;
  } else { b.hidden = true; b.innerHTML = ''; }
}

async function updateNow(btn) {
  if (!await ask(t('Update Quillomar?'), t('<p>The app will download the new version and restart. Your data and login are kept.</p>'), t('Update'))) return;
  btn.disabled = true;
  toast(t('Downloading update…'));
  try {
    await api('POST', '/api/update');
    stopPage(coverHTML(t('Updating…'), t('Quillomar is restarting with the new version. This page will reconnect in a few seconds.')));
    setTimeout(function () { location.reload(); }, 6000);
  } catch (e) {
    fail(e);
    btn.disabled = false;
  }
}

function autoUpdate() {
  var tried = true;
  try { tried = sessionStorage.getItem('updTried') !== null; sessionStorage.setItem('updTried', '1'); } catch (e) { tried = true; }
  if (tried || !updateInfo || !updateInfo.available) return;
  stopPage(coverHTML(t('Updating Quillomar to version {v}…', { v: updateInfo.latest }),
    t('The new version is being downloaded. Quillomar restarts by itself in a moment. Your data and login are kept.')));
  api('POST', '/api/update').then(function () {
    setTimeout(function () { location.reload(); }, 6000);
  }, function () { location.reload(); });
}

screens.settings = {
  setup: function () {
    $('settingsScreen').innerHTML = settingsHTML();
    on($('checkUpdBtn'), 'click', function () {
      var btn = this;
      busy(btn, async function () {
        var ok = await screens.settings.checkUpdate(false);
        var u = updateInfo;
        if (!ok) toast(t('Could not check for updates.'), true);
        else if (u.off) toast(t('Updates are off in this build'));
        else if (u.available) toast(t('Version {v} is available. Click Update now.', { v: u.latest }));
        else if (u.latest) toast(t('You have the latest version ({v}).', { v: u.current }));
        else toast(t('Could not reach the update server. Check your internet connection.'), true);
      });
    });
    on($('aboutUpdBtn'), 'click', function () { var b = $('updNowBtn'); if (b) b.click(); });
    on($('updBanner'), 'click', function (ev) { var b = ev.target.closest('#updNowBtn'); if (b && !b.disabled) updateNow(b); });
    on($('dataTable'), 'click', function (ev) { var b = ev.target.closest('[data-clear]'); if (b) busy(b, function () { return clearData(b.dataset.clear); }); });
    on($('resetBtn'), 'click', function () { busy(this, function () { return clearData('everything'); }); });
    // Opened by the program in the computer's file manager; nothing comes back to the page.
    on($('openDataBtn'), 'click', function () { busy(this, function () { return api('POST', '/api/data/open').catch(fail); }); });
    on($('openProgramBtn'), 'click', function () { busy(this, function () { return api('POST', '/api/program/open').catch(fail); }); });
    screens.settings.serverState().catch(function () {});
  },
  // Answers whether the check reached the program; the first one may update.
  checkUpdate: async function (first) {
    try { updateInfo = await api('GET', '/api/update'); } catch (e) { return false; }
    drawUpdate();
    if (first === true) autoUpdate();
    return true;
  },
  serverState: async function () {
    var s = await api('GET', '/api/server');
    var text = !s.configured ? t('Not set up') : s.status === 'ok' ? t('Connected') : s.status === 'responded' ? t('Server problem') : t('No connection');
    $('aboutServer').textContent = text;
    srvState = s;
    drawSrvPill();
  },
  serverPill: drawSrvPill,
  loadData: async function () {
    dataInfo = await api('GET', '/api/data');
    drawData();
  }
};
