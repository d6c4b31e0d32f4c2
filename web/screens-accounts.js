// The Accounts tab, with the connection pill in the header and the setup
// banner. Loaded before shell.js: everything here runs on call, when the shell
// (S, showTab, currentTab, …) is in place.
'use strict';

// Whether the page opened with a remembered tab; the shell remembers Send at
// once, so it is read before the shell starts.
var hadTab = (function () { try { return !!sessionStorage.getItem('tab'); } catch (e) { return true; } })();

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
      var asked = ask(t('Rename this number'), '<input type="text" id="accName" maxlength="40" aria-label="' + esc(t('Name')) + '">', t('Save'), false, async function () {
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
    '</p><input type="text" id="accName" maxlength="40" aria-label="' + esc(t('Name')) + '" placeholder="' + esc(t('e.g. Shop B')) + '">', t('Add'), false, async function () {
    try {
      await api('POST', '/api/accounts', { label: storedLabel($('accName').value) });
      screens.accounts.load().catch(function () {});
      return true;
    } catch (e) { dlgFail(e); return false; }
  }).then(function () { screens.accounts.load().catch(function () {}); });
}
